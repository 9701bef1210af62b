#pragma once

// Pieces of the Linux backend that its tests reach directly: the seam
// functions use them with "/sys/class/block", "/dev" and the SG_IO ioctl.

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "probe/windows_io.h"

namespace velmora::windows_io::linux_detail {

// The caption of the lowest-numbered srN under `block_root`: the trimmed
// vendor and model of its SCSI device, joined by one blank.
std::optional<DriveCaption> first_optical_drive_caption(const std::filesystem::path& block_root);

// "\\.\CDROMn" as /dev/srn under `dev_root`. Throws Failure for any other name.
std::filesystem::path device_path(std::string_view windows_name,
                                  const std::filesystem::path& dev_root);

// Opens the device path of `windows_name` under `dev_root`.
DeviceHandle open_device(std::string_view windows_name, const std::filesystem::path& dev_root);

// What an SG_IO request needs from a pass-through header.
struct SgIoPlan {
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdb_length = 0;
    int direction = 0;  // SG_DXFER_NONE or SG_DXFER_FROM_DEV
    std::uint32_t transfer_length = 0;
    std::uint32_t data_offset = 0;  // where the data area starts in the out buffer
    std::uint32_t timeout_ms = 0;
};

// Reads the pass-through header at the start of `in` and checks it against
// the out buffer of `out_size` bytes. Nothing for a header this backend cannot
// carry out, or one that would reach outside either buffer.
std::optional<SgIoPlan> plan_sg_io(std::span<const std::uint8_t> in, std::size_t out_size);

// Carries a finished SG_IO request back into the out buffer as the pass-through
// call leaves it (SCSI status, transferred length). False, with the buffer
// untouched, when the transport reported an error.
bool finish_sg_io(const sg_io_hdr_t& io, const SgIoPlan& plan, std::span<std::uint8_t> out,
                  std::uint32_t* bytes_returned);

// The SG_IO call itself on descriptor `fd`: what ::ioctl(fd, SG_IO, &io)
// returns, with errno set when that is negative.
using SgIoCall = std::function<int(int fd, sg_io_hdr_t& io)>;

// device_io_control of windows_io.h with `sg_io` in place of the SG_IO ioctl.
bool device_io_control(DeviceHandle handle, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned, const SgIoCall& sg_io);

}  // namespace velmora::windows_io::linux_detail
