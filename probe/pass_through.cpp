#include "probe/pass_through.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "probe/atip_code.h"

namespace velmora {

namespace {

constexpr std::uint8_t SCSI_STATUS_GOOD = 0;
constexpr std::uint8_t SCSI_STATUS_CHECK_CONDITION = 2;

// One request on the whole buffer; the data area when the answer is accepted.
std::optional<std::array<std::uint8_t, DATA_BUFFER_SIZE>> send_request(
    windows_io::DeviceHandle handle, RequestBuffer& full_buffer, std::uint32_t& bytes_returned) {
    const bool ok =
        windows_io::device_io_control(handle, IOCTL_SCSI_PASS_THROUGH, full_buffer.data(),
                                      total_size, full_buffer.data(), total_size, &bytes_returned);
    if (!ok) {
        return std::nullopt;
    }
    // Drives answer READ TOC on a blank disc with CHECK CONDITION and still
    // fill the data area, so that status counts as an answer too.
    const std::uint8_t status = full_buffer[offsetof(SCSI_PASS_THROUGH, ScsiStatus)];
    if (status != SCSI_STATUS_GOOD && status != SCSI_STATUS_CHECK_CONDITION) {
        return std::nullopt;
    }
    std::array<std::uint8_t, DATA_BUFFER_SIZE> raw_data{};
    std::copy_n(full_buffer.begin() + spt_size, DATA_BUFFER_SIZE, raw_data.begin());
    return raw_data;
}

// Stores `value` at `offset` of the header with the field's own size and byte
// order, as a SCSI_PASS_THROUGH in memory would hold it.
template <typename Field>
void put(RequestBuffer& full_buffer, std::size_t offset, Field value) {
    std::memcpy(full_buffer.data() + offset, &value, sizeof value);
}

}  // namespace

void lay_request(RequestBuffer& full_buffer, const CommandBlock& cdb) {
    // Each field goes into the zeroed buffer at its own offset, never a whole
    // SCSI_PASS_THROUGH: C++ leaves a struct's padding bytes unspecified, and
    // they would reach the driver as whatever this compiler left in them.
    using Spt = SCSI_PASS_THROUGH;
    put<decltype(Spt::Length)>(full_buffer, offsetof(Spt, Length), spt_size);
    put<decltype(Spt::CdbLength)>(full_buffer, offsetof(Spt, CdbLength), cdb.size());
    put<decltype(Spt::DataIn)>(full_buffer, offsetof(Spt, DataIn), SCSI_IOCTL_DATA_IN);
    put<decltype(Spt::DataTransferLength)>(full_buffer, offsetof(Spt, DataTransferLength),
                                           DATA_BUFFER_SIZE);
    put<decltype(Spt::TimeOutValue)>(full_buffer, offsetof(Spt, TimeOutValue), TIMEOUT_SECONDS);
    put<decltype(Spt::DataBufferOffset)>(full_buffer, offsetof(Spt, DataBufferOffset), spt_size);
    std::copy(cdb.begin(), cdb.end(), full_buffer.begin() + offsetof(Spt, Cdb));
}

std::optional<std::string> read_atip_code(std::optional<windows_io::DeviceHandle>& handle) {
    handle = windows_io::open_device(target_device);
    const windows_io::DeviceHandle device = *handle;

    std::uint32_t bytes_returned = 0;
    // Windows refuses the lock while anything else has the volume open; the
    // pass-through requests work without it, so neither result is looked at.
    windows_io::device_io_control(device, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0,
                                  &bytes_returned);
    windows_io::device_io_control(device, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0,
                                  &bytes_returned);

    RequestBuffer full_buffer{};
    std::optional<std::string> atip_string;

    lay_request(full_buffer, READ_TOC_PMA_ATIP_CDB);
    if (const auto raw_data = send_request(device, full_buffer, bytes_returned)) {
        atip_string = find_atip_code(*raw_data, RequestKind::ReadTocPmaAtip);
    }

    if (!atip_string) {
        // Nothing of the first answer may reach the second search.
        full_buffer.fill(0);
        lay_request(full_buffer, READ_DISC_INFORMATION_CDB);
        if (const auto raw_data = send_request(device, full_buffer, bytes_returned)) {
            atip_string = find_atip_code(*raw_data, RequestKind::ReadDiscInformation);
        }
    }

    windows_io::device_io_control(device, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0,
                                  &bytes_returned);

    // The platform releases a handle even when its close reports a failure, so
    // the handle counts as closed from here on and is never closed again.
    handle.reset();
    windows_io::close_device(device);
    return atip_string;
}

}  // namespace velmora
