// The Windows backend in a Wine prefix that has a drive letter of type cdrom
// but no disc hardware behind it: WMI lists the drive, and device 0 opens.

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "probe/windows_io.h"

namespace velmora::windows_io {
namespace {

constexpr std::uint32_t kLockVolume = 0x90018;
constexpr std::uint32_t kDismountVolume = 0x90020;
constexpr std::uint32_t kScsiPassThrough = 0x4D004;
constexpr std::uint32_t kUnlockVolume = 0x9001C;

TEST(WineCdrom, DriveWithoutCaptionEndsTheQueryWithAFailure) {
    // Wine's Win32_CDROMDrive has no Caption at all, so the read fails the way
    // any failed property read must: as a Failure that names what was read.
    try {
        const auto caption = first_optical_drive_caption();
        FAIL() << "Wine gave a caption: "
               << (caption ? caption->text : std::string("no drive listed"));
    } catch (const Failure& failure) {
        const std::string text = failure.what();
        EXPECT_EQ(text.rfind("Caption: ", 0), 0u) << text;
        EXPECT_NE(text.find("0x80020006"), std::string::npos) << text;  // DISP_E_UNKNOWNNAME
    }
}

// One request's outcome, the error read before anything else can change it.
struct Answer {
    bool ok;
    DWORD error;
};

Answer send(DeviceHandle handle, std::uint32_t code, void* buffer = nullptr,
            std::uint32_t size = 0) {
    std::uint32_t returned = 0;
    SetLastError(ERROR_SUCCESS);
    const bool ok = device_io_control(handle, code, buffer, size, buffer, size, &returned);
    return {ok, GetLastError()};
}

TEST(WineCdrom, ScanSequenceRunsWithWinesAnswers) {
    const DeviceHandle handle = open_device(R"(\\.\CDROM0)");
    ASSERT_NE(handle.value, 0u);

    EXPECT_TRUE(send(handle, kLockVolume).ok);

    // Wine answers ERROR_NOT_SUPPORTED for these two on a drive without hardware,
    // which also shows that the handle reached the drive: a stale one gives
    // ERROR_INVALID_HANDLE.
    const Answer dismount = send(handle, kDismountVolume);
    EXPECT_FALSE(dismount.ok);
    EXPECT_EQ(dismount.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    // The READ TOC/PMA/ATIP request as the probe lays it out.
    std::array<std::uint8_t, 156> buffer{};
    buffer[0] = 56;
    buffer[6] = 10;
    buffer[8] = 1;
    buffer[12] = 100;
    buffer[16] = 15;
    buffer[24] = 56;
    buffer[36] = 0x43;
    buffer[37] = 0x02;
    buffer[44] = 0x64;
    const Answer pass_through = send(handle, kScsiPassThrough, buffer.data(), 156);
    EXPECT_FALSE(pass_through.ok);
    EXPECT_EQ(pass_through.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    EXPECT_TRUE(send(handle, kUnlockVolume).ok);
    EXPECT_NO_THROW(close_device(handle));
}

}  // namespace
}  // namespace velmora::windows_io
