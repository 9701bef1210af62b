#pragma once

// The SCSI pass-through request of a scan: the header laid over the request
// buffer, the two command blocks and the read of the lead-in time.
//
// The Windows SDK spells several of these names as macros (winioctl.h,
// ntddscsi.h); a file that includes <windows.h> must not include this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "probe/windows_io.h"

namespace velmora {

inline constexpr std::uint32_t IOCTL_SCSI_PASS_THROUGH = 0x4D004;
inline constexpr std::uint32_t FSCTL_LOCK_VOLUME = 0x90018;
inline constexpr std::uint32_t FSCTL_DISMOUNT_VOLUME = 0x90020;
inline constexpr std::uint32_t FSCTL_UNLOCK_VOLUME = 0x9001C;

// Data direction of a pass-through header: from the device to the host.
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;

inline constexpr std::uint8_t READ_TOC_PMA_ATIP = 0x43;
inline constexpr std::uint8_t READ_DISC_INFORMATION = 0x51;

inline constexpr std::uint32_t DATA_BUFFER_SIZE = 100;
inline constexpr std::uint32_t TIMEOUT_SECONDS = 15;

// Optical device 0, whatever drive the WMI query named.
inline constexpr const char* target_device = "\\\\.\\CDROM0";

// The SDK's pass-through header with its natural 64-bit layout. The data
// buffer offset is pointer-sized there; it is 64-bit here on every platform so
// that the bytes sent are the same wherever the probe is built.
struct SCSI_PASS_THROUGH {
    std::uint16_t Length;
    std::uint8_t ScsiStatus;
    std::uint8_t PathId;
    std::uint8_t TargetId;
    std::uint8_t Lun;
    std::uint8_t CdbLength;
    std::uint8_t SenseInfoLength;
    std::uint8_t DataIn;
    std::uint32_t DataTransferLength;
    std::uint32_t TimeOutValue;
    std::uint64_t DataBufferOffset;
    std::uint32_t SenseInfoOffset;
    std::uint8_t Cdb[16];
};

static_assert(sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH, Length) == 0);
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36);

inline constexpr std::uint32_t spt_size = sizeof(SCSI_PASS_THROUGH);
inline constexpr std::uint32_t total_size = spt_size + DATA_BUFFER_SIZE;
static_assert(total_size == 156);

// Header and data area, in and out of one request.
using RequestBuffer = std::array<std::uint8_t, total_size>;
using CommandBlock = std::array<std::uint8_t, 10>;

// MSF addresses, format 0 (the formatted table of contents), 100 bytes.
inline constexpr CommandBlock READ_TOC_PMA_ATIP_CDB{READ_TOC_PMA_ATIP, 0x02, 0, 0, 0, 0, 0, 0,
                                                    DATA_BUFFER_SIZE,  0};
// Standard disc information, 100 bytes.
inline constexpr CommandBlock READ_DISC_INFORMATION_CDB{READ_DISC_INFORMATION, 0, 0, 0, 0, 0, 0, 0,
                                                        DATA_BUFFER_SIZE,      0};

// Lays the header of a data-in request with `cdb` over the start of
// `full_buffer`; the caller zeroes the buffer first.
void lay_request(RequestBuffer& full_buffer, const CommandBlock& cdb);

// Opens optical device 0, locks and dismounts it, asks for the lead-in time
// (READ TOC/PMA/ATIP, then READ DISC INFORMATION only when the first answer
// held none), unlocks and closes the device. `handle` must be empty on entry;
// it holds the device from the open until the close, so that a failure in
// between leaves it for the caller to close.
std::optional<std::string> read_atip_code(std::optional<windows_io::DeviceHandle>& handle);

}  // namespace velmora
