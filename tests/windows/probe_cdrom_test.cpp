// The probe's own steps on top of the Windows backend, in the Wine prefix with
// a CD drive letter: the device opens, but nothing behind it answers a SCSI
// request. No <windows.h> here: the probe's constants share names with its macros.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "databases/failure.h"
#include "probe/drive_identification.h"
#include "probe/pass_through.h"

namespace velmora {
namespace {

TEST(ProbeOnWineCdrom, UnansweredRequestsGiveNoCodeAndCloseTheDevice) {
    // Twice, as two scans would: the first must have let go of the device.
    for (int scan = 0; scan < 2; ++scan) {
        std::optional<windows_io::DeviceHandle> handle;
        EXPECT_EQ(read_atip_code(handle), std::nullopt) << "scan " << scan;
        EXPECT_FALSE(handle.has_value()) << "scan " << scan;
    }
}

TEST(ProbeOnWineCdrom, DriveNameReadFailureReachesTheCaller) {
    try {
        query_drive_name();
        FAIL() << "Wine's drive has no Caption, yet the query gave a result";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("Caption: ", 0), 0u) << failure.what();
    }
}

}  // namespace
}  // namespace velmora
