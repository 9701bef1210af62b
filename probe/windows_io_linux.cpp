// The platform seam on Linux: optical drives are the SCSI CD-ROM devices srN,
// named from sysfs and driven through SG_IO on /dev/srN.

#include "probe/windows_io_linux.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "probe/pass_through.h"

namespace velmora::windows_io {

namespace {

std::string errno_text(int error) { return std::system_category().message(error); }

}  // namespace

namespace linux_detail {

namespace {

constexpr std::string_view WINDOWS_CDROM_PREFIX = "\\\\.\\CDROM";
constexpr std::string_view SR_PREFIX = "sr";

// The number of a name "<prefix><digits>", or nothing.
std::optional<unsigned> trailing_number(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size());
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

// sysfs pads INQUIRY strings with blanks and ends them with a line break.
std::string read_trimmed(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<DriveCaption> first_optical_drive_caption(const std::filesystem::path& block_root) {
    std::error_code error;
    std::filesystem::directory_iterator entries(block_root, error);
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        throw Failure(block_root.string() + ": " + error.message());
    }

    std::optional<unsigned> lowest;
    for (const auto& entry : entries) {
        const auto number = trailing_number(entry.path().filename().string(), SR_PREFIX);
        if (number && (!lowest || *number < *lowest)) {
            lowest = number;
        }
    }
    if (!lowest) {
        return std::nullopt;
    }

    const auto device = block_root / ("sr" + std::to_string(*lowest)) / "device";
    std::string caption;
    for (const char* part : {"vendor", "model"}) {
        const std::string text = read_trimmed(device / part);
        if (!text.empty()) {
            caption += caption.empty() ? text : " " + text;
        }
    }
    return DriveCaption{DriveCaption::Kind::Text, caption};
}

std::filesystem::path device_path(std::string_view windows_name,
                                  const std::filesystem::path& dev_root) {
    const auto number = trailing_number(windows_name, WINDOWS_CDROM_PREFIX);
    if (!number) {
        throw Failure(std::string(windows_name) + ": " + errno_text(ENODEV));
    }
    return dev_root / ("sr" + std::to_string(*number));
}

DeviceHandle open_device(std::string_view windows_name, const std::filesystem::path& dev_root) {
    const auto path = device_path(windows_name, dev_root);
    // Non-blocking, so that an empty tray does not hold the open.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw Failure(path.string() + ": " + errno_text(errno));
    }
    return DeviceHandle{static_cast<std::uintptr_t>(fd)};
}

std::optional<SgIoPlan> plan_sg_io(std::span<const std::uint8_t> in, std::size_t out_size) {
    if (in.size() < spt_size || out_size < spt_size) {
        return std::nullopt;
    }
    SCSI_PASS_THROUGH spt;
    std::memcpy(&spt, in.data(), spt_size);
    if (spt.Length != spt_size || spt.CdbLength == 0 || spt.CdbLength > sizeof spt.Cdb) {
        return std::nullopt;
    }
    // Sense data is never carried back, so a header that asks for it is refused
    // rather than answered without it.
    if (spt.SenseInfoLength != 0) {
        return std::nullopt;
    }

    SgIoPlan plan;
    std::copy(std::begin(spt.Cdb), std::end(spt.Cdb), plan.cdb.begin());
    plan.cdb_length = spt.CdbLength;
    plan.transfer_length = spt.DataTransferLength;
    if (plan.transfer_length == 0) {
        plan.direction = SG_DXFER_NONE;
    } else {
        // The header stays at the start of the out buffer for the status, so
        // the data area must lie wholly behind it.
        if (spt.DataIn != SCSI_IOCTL_DATA_IN || spt.DataBufferOffset < spt_size ||
            spt.DataBufferOffset > out_size ||
            plan.transfer_length > out_size - spt.DataBufferOffset) {
            return std::nullopt;
        }
        plan.direction = SG_DXFER_FROM_DEV;
        plan.data_offset = static_cast<std::uint32_t>(spt.DataBufferOffset);
    }
    plan.timeout_ms = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{spt.TimeOutValue} * 1000, UINT_MAX));
    return plan;
}

bool finish_sg_io(const sg_io_hdr_t& io, const SgIoPlan& plan, std::span<std::uint8_t> out,
                  std::uint32_t* bytes_returned) {
    // DRIVER_SENSE (0x08) only says that sense data exists, as it does with
    // CHECK CONDITION; the low bits are the driver's own errors.
    constexpr unsigned DRIVER_ERROR_MASK = 0x07;
    if (io.host_status != 0 || (io.driver_status & DRIVER_ERROR_MASK) != 0 ||
        out.size() < spt_size) {
        return false;
    }
    out[offsetof(SCSI_PASS_THROUGH, ScsiStatus)] = io.status;
    const auto resid = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(io.resid, 0, std::int64_t{plan.transfer_length}));
    const std::uint32_t transferred = plan.transfer_length - resid;
    std::memcpy(out.data() + offsetof(SCSI_PASS_THROUGH, DataTransferLength), &transferred,
                sizeof transferred);
    if (bytes_returned != nullptr) {
        *bytes_returned = (plan.transfer_length != 0 ? plan.data_offset : spt_size) + transferred;
    }
    return true;
}

bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned, const SgIoCall& sg_io) {
    // Volume locking has no counterpart for an unmounted sr device; like any
    // other unknown code it reports failure, which the scan ignores.
    if (control_code != IOCTL_SCSI_PASS_THROUGH || in_buffer == nullptr || out_buffer == nullptr) {
        return false;
    }
    const auto plan = plan_sg_io({static_cast<const std::uint8_t*>(in_buffer), in_size}, out_size);
    if (!plan) {
        return false;
    }
    auto* out = static_cast<std::uint8_t*>(out_buffer);
    if (out != in_buffer) {
        std::memmove(out, in_buffer, spt_size);
    }

    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = plan->direction;
    io.cmd_len = plan->cdb_length;
    auto cdb = plan->cdb;
    io.cmdp = cdb.data();
    io.dxfer_len = plan->transfer_length;
    io.dxferp = plan->transfer_length != 0 ? out + plan->data_offset : nullptr;
    io.timeout = plan->timeout_ms;

    int rc = 0;
    do {
        rc = sg_io(static_cast<int>(handle.value), io);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return false;
    }
    return finish_sg_io(io, *plan, {out, out_size}, bytes_returned);
}

}  // namespace linux_detail

std::optional<DriveCaption> first_optical_drive_caption() {
    return linux_detail::first_optical_drive_caption("/sys/class/block");
}

DeviceHandle open_device(std::string_view windows_name) {
    return linux_detail::open_device(windows_name, "/dev");
}

bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned) {
    return linux_detail::device_io_control(
        handle, control_code, in_buffer, in_size, out_buffer, out_size, bytes_returned,
        [](int fd, sg_io_hdr_t& io) { return ::ioctl(fd, SG_IO, &io); });
}

void close_device(DeviceHandle handle) {
    // Linux releases the descriptor even when close reports an error.
    if (::close(static_cast<int>(handle.value)) != 0) {
        throw Failure(errno_text(errno));
    }
}

}  // namespace velmora::windows_io
