/*
 * Tests the Linux back end that carries Windows-style SCSI pass-through requests through the SG_IO
 * ioctl. plan_sg_io checks the SCSI_PASS_THROUGH header laid by lay_request and derives the SG_IO
 * fields from it. finish_sg_io writes the kernel's answer back into that same buffer.
 * device_io_control runs planning, the kernel call and finishing in that order, and takes the
 * kernel call as an SgIoCall. Further tests cover mapping \\.\CDROMn names to device files,
 * opening and closing them, and naming the first optical drive from a block-device tree, with
 * temporary directories passed as the roots.
 */
#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "databases/failure.h"
#include "probe/pass_through.h"
#include "probe/windows_io_linux.h"
#include "tests/scan/temp_directory.h"

namespace velmora::windows_io {
namespace {

using linux_detail::plan_sg_io;

// Starts from a zeroed buffer and lets lay_request write the header and CDB, so every test begins
// from the layout lay_request produces.
RequestBuffer request(const CommandBlock& cdb) {
    RequestBuffer buffer{};
    lay_request(buffer, cdb);
    return buffer;
}

TEST(SgIoPlan, CarriesBothRequestsOfAScan) {
    for (const auto& cdb : {READ_TOC_PMA_ATIP_CDB, READ_DISC_INFORMATION_CDB}) {
        const RequestBuffer buffer = request(cdb);
        // Both CDBs give the same plan: a 10-byte CDB and a 100-byte read from the device at
        // offset 56, right after the header. The time-out is 15 seconds.
        const auto plan = plan_sg_io(buffer, buffer.size());
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->cdb_length, 10);
        EXPECT_TRUE(std::equal(cdb.begin(), cdb.end(), plan->cdb.begin()));
        EXPECT_EQ(plan->direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(plan->transfer_length, 100u);
        EXPECT_EQ(plan->data_offset, 56u);
        EXPECT_EQ(plan->timeout_ms, 15000u);
    }
}

TEST(SgIoPlan, RequestWithoutDataHasNoTransfer) {
    RequestBuffer buffer = request(READ_DISC_INFORMATION_CDB);
    SCSI_PASS_THROUGH spt;
    std::memcpy(&spt, buffer.data(), sizeof spt);
    // With no data length, the zero offset lies inside the header, yet the plan is still accepted
    // because nothing is transferred. DataOverTheHeader shows that offset 8 is refused once 100
    // bytes would be.
    spt.DataTransferLength = 0;
    spt.DataBufferOffset = 0;
    std::memcpy(buffer.data(), &spt, sizeof spt);

    const auto plan = plan_sg_io(buffer, spt_size);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->direction, SG_DXFER_NONE);
    EXPECT_EQ(plan->transfer_length, 0u);
}

// Describes one way a header or buffer size can be wrong. edit changes the laid header, and both
// sizes default to a full buffer, so each row differs from a good request in one respect only.
struct BadHeader {
    const char* name;
    void (*edit)(SCSI_PASS_THROUGH&);
    std::size_t in_size = total_size;
    std::size_t out_size = total_size;
};

void PrintTo(const BadHeader& h, std::ostream* os) { *os << h.name; }

class SgIoPlanRefuses : public ::testing::TestWithParam<BadHeader> {};

TEST_P(SgIoPlanRefuses, HeaderThatWouldReachOutsideTheBuffers) {
    RequestBuffer buffer = request(READ_TOC_PMA_ATIP_CDB);
    SCSI_PASS_THROUGH spt;
    std::memcpy(&spt, buffer.data(), sizeof spt);
    GetParam().edit(spt);
    std::memcpy(buffer.data(), &spt, sizeof spt);

    // The in size is applied by shrinking the span and the out size through the second argument;
    // either one being too small must yield no plan.
    EXPECT_FALSE(plan_sg_io({buffer.data(), GetParam().in_size}, GetParam().out_size));
}

// The size rows refuse buffers too small for the header or, on the out side, for the 100-byte data
// area. The edited rows refuse a Length other than the laid one, CDB lengths of 0 and 17, and data
// overlapping the header or ending past the buffer. They also refuse an offset whose sum with the
// length would wrap, a transfer of ~0u, a write to the device, and any request for sense data.
INSTANTIATE_TEST_SUITE_P(
    Headers, SgIoPlanRefuses,
    ::testing::Values(
        BadHeader{"ShortInBuffer", [](SCSI_PASS_THROUGH&) {}, spt_size - 1},
        BadHeader{"ShortOutBuffer", [](SCSI_PASS_THROUGH&) {}, total_size, spt_size - 1},
        BadHeader{"DataPastTheOutBuffer", [](SCSI_PASS_THROUGH&) {}, total_size, total_size - 1},
        BadHeader{"WrongLength", [](SCSI_PASS_THROUGH& h) { h.Length = 44; }},
        BadHeader{"NoCdb", [](SCSI_PASS_THROUGH& h) { h.CdbLength = 0; }},
        BadHeader{"CdbTooLong", [](SCSI_PASS_THROUGH& h) { h.CdbLength = 17; }},
        BadHeader{"DataOverTheHeader", [](SCSI_PASS_THROUGH& h) { h.DataBufferOffset = 8; }},
        BadHeader{"OffsetPastTheBuffer", [](SCSI_PASS_THROUGH& h) { h.DataBufferOffset = 157; }},
        BadHeader{"OffsetThatWrapsAround",
                  [](SCSI_PASS_THROUGH& h) { h.DataBufferOffset = ~std::uint64_t{0} - 50; }},
        BadHeader{"HugeTransfer", [](SCSI_PASS_THROUGH& h) { h.DataTransferLength = ~0u; }},
        BadHeader{"DataOut", [](SCSI_PASS_THROUGH& h) { h.DataIn = 0; }},
        BadHeader{"SenseRequested",
                  [](SCSI_PASS_THROUGH& h) {
                      h.SenseInfoLength = 18;
                      h.SenseInfoOffset = 56;
                  }}),
    [](const auto& info) { return info.param.name; });

// One SG_IO completion as finish_sg_io sees it, with whether it must succeed and the data length
// it must then report.
struct Completion {
    const char* name;
    unsigned char status;
    unsigned short host_status;
    unsigned short driver_status;
    int resid;
    bool ok;
    std::uint32_t transferred;  // what the header's DataTransferLength then says
};

void PrintTo(const Completion& c, std::ostream* os) { *os << c.name; }

class FinishSgIo : public ::testing::TestWithParam<Completion> {};

TEST_P(FinishSgIo, WritesStatusAndLengthBackOnlyWithoutTransportError) {
    const Completion& c = GetParam();
    RequestBuffer buffer = request(READ_TOC_PMA_ATIP_CDB);
    const auto plan = plan_sg_io(buffer, buffer.size());
    ASSERT_TRUE(plan.has_value());
    // Taken before finish_sg_io runs, so the test can show that a refused completion leaves the
    // buffer untouched and an accepted one changes only the header.
    const RequestBuffer before = buffer;

    sg_io_hdr_t io{};
    io.status = c.status;
    io.host_status = c.host_status;
    io.driver_status = c.driver_status;
    io.resid = c.resid;
    io.dxfer_len = plan->transfer_length;
    std::uint32_t bytes_returned = 0;
    // The length transferred is 100 minus resid, kept between 0 and 100. ShortTransfer gives 100 -
    // 60 = 40, a resid of 500 gives 0 and a resid of -4 gives 100. CHECK CONDITION and BUSY still
    // succeed with their status written back. Any host status fails, and so does any driver status
    // beyond the sense flag.
    EXPECT_EQ(linux_detail::finish_sg_io(io, *plan, buffer, &bytes_returned), c.ok);

    if (!c.ok) {
        EXPECT_EQ(buffer, before);
        return;
    }
    SCSI_PASS_THROUGH after;
    std::memcpy(&after, buffer.data(), sizeof after);
    EXPECT_EQ(after.ScsiStatus, c.status);
    EXPECT_EQ(after.DataTransferLength, c.transferred);
    EXPECT_EQ(bytes_returned, spt_size + c.transferred);
    // The data area is never written here, because the kernel fills it in place. Only ScsiStatus
    // and DataTransferLength may change.
    EXPECT_TRUE(std::equal(buffer.begin() + spt_size, buffer.end(), before.begin() + spt_size));
}

// Status bytes are the full SCSI byte: 2 is CHECK CONDITION, 8 BUSY. Host
// status 3 is a time-out on the bus; driver status 6 a time-out in the driver,
// 0x08 only the flag that sense data exists.
INSTANTIATE_TEST_SUITE_P(
    Completions, FinishSgIo,
    ::testing::Values(Completion{"Good", 0, 0, 0, 0, true, 100},
                      Completion{"CheckConditionWithSense", 2, 0, 0x08, 100, true, 0},
                      Completion{"Busy", 8, 0, 0, 100, true, 0},
                      Completion{"ShortTransfer", 0, 0, 0, 60, true, 40},
                      Completion{"ResidBeyondTheTransfer", 0, 0, 0, 500, true, 0},
                      Completion{"NegativeResid", 0, 0, 0, -4, true, 100},
                      Completion{"HostTimeOut", 0, 3, 0, 0, false, 0},
                      Completion{"DriverTimeOut", 0, 0, 6, 0, false, 0},
                      Completion{"DriverErrorWithSense", 2, 0, 0x08 | 0x04, 0, false, 0}),
    [](const auto& info) { return info.param.name; });

// One SG_IO call as the kernel would meet it: the request it is handed, and
// what it writes back for the device.
struct KernelAnswer {
    const char* name;
    CommandBlock cdb;
    int interruptions;               // calls refused with EINTR before the last one
    int error;                       // errno of the last call; 0 when the kernel carries it out
    std::vector<std::uint8_t> data;  // what the device writes at the start of the data area
    unsigned char status;
    unsigned short driver_status;
    int resid;
};

void PrintTo(const KernelAnswer& a, std::ostream* os) { *os << a.name; }

// `size` bytes counting up from `first`.
std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first) {
    // Each value is first + i cut to a byte, so a run that passes 0xFF wraps to 0. For example,
    // counting(34, 0x80) gives 0x80 to 0xA1.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

class SgIoCallOfDeviceIoControl : public ::testing::TestWithParam<KernelAnswer> {};

TEST_P(SgIoCallOfDeviceIoControl, KernelGetsTheRequestAndItsAnswerReachesTheCaller) {
    const KernelAnswer& a = GetParam();
    constexpr int FD = 7;
    RequestBuffer buffer = request(a.cdb);
    const RequestBuffer sent = buffer;

    std::vector<sg_io_hdr_t> seen;
    std::vector<std::vector<std::uint8_t>> seen_cdbs;
    // Takes the kernel's part. It records each header and CDB it receives and fails the first
    // `interruptions` calls with EINTR. It then either fails with `error` or writes the scripted
    // answer as SG_IO would.
    const linux_detail::SgIoCall kernel = [&](int fd, sg_io_hdr_t& io) {
        EXPECT_EQ(fd, FD);
        seen.push_back(io);
        seen_cdbs.emplace_back(io.cmdp, io.cmdp + io.cmd_len);
        if (seen.size() <= static_cast<std::size_t>(a.interruptions)) {
            errno = EINTR;
            return -1;
        }
        if (a.error != 0) {
            errno = a.error;
            return -1;
        }
        // A transfer outside the caller's memory would be EFAULT, not a write.
        const auto first = reinterpret_cast<std::uintptr_t>(io.dxferp);
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        // Bounds are checked with io.dxfer_len rather than the expected 100. A request pointing
        // anywhere outside the buffer, or one too short for the scripted data, gets EFAULT.
        if (first < begin || first + io.dxfer_len > begin + buffer.size() ||
            a.data.size() > io.dxfer_len) {
            errno = EFAULT;
            return -1;
        }
        std::memcpy(io.dxferp, a.data.data(), a.data.size());
        io.status = a.status;
        io.masked_status = static_cast<unsigned char>(a.status >> 1);
        io.driver_status = a.driver_status;
        io.host_status = 0;
        io.resid = a.resid;
        io.duration = 3;
        return 0;
    };

    std::uint32_t bytes_returned = 0;
    // One buffer serves as both the in buffer and the out buffer, and the lambda takes the place
    // of the ioctl.
    const bool ok = linux_detail::device_io_control(DeviceHandle{FD}, IOCTL_SCSI_PASS_THROUGH,
                                                    buffer.data(), total_size, buffer.data(),
                                                    total_size, &bytes_returned, kernel);

    // One call per interruption plus a final one, so EINTR is retried, while the single call of
    // CallFails shows EIO is not.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(a.interruptions) + 1);
    // Every attempt, retries included, must carry the same header and CDB. It must point at the
    // data area right after the header and ask for no sense buffer.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const sg_io_hdr_t& io = seen[i];
        EXPECT_EQ(io.interface_id, 'S');
        EXPECT_EQ(io.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(io.cmd_len, 10u);
        EXPECT_EQ(seen_cdbs[i], std::vector<std::uint8_t>(a.cdb.begin(), a.cdb.end()));
        EXPECT_EQ(io.dxferp, static_cast<void*>(buffer.data() + spt_size));
        EXPECT_EQ(io.dxfer_len, 100u);
        EXPECT_EQ(io.iovec_count, 0u);
        EXPECT_EQ(io.timeout, 15000u);
        EXPECT_EQ(io.mx_sb_len, 0u);
        EXPECT_EQ(io.sbp, nullptr);
        EXPECT_EQ(io.flags, 0u);
    }

    RequestBuffer expected = sent;
    if (a.error == 0) {
        // In ReadDiscInformation, resid 66 leaves 100 - 66 = 34 bytes, exactly the scripted data,
        // and bytes_returned becomes spt_size + 34.
        const std::uint32_t transferred = DATA_BUFFER_SIZE - static_cast<std::uint32_t>(a.resid);
        expected[offsetof(SCSI_PASS_THROUGH, ScsiStatus)] = a.status;
        std::memcpy(expected.data() + offsetof(SCSI_PASS_THROUGH, DataTransferLength), &transferred,
                    sizeof transferred);
        std::copy(a.data.begin(), a.data.end(), expected.begin() + spt_size);
        EXPECT_TRUE(ok);
        EXPECT_EQ(bytes_returned, spt_size + transferred);
    } else {
        EXPECT_FALSE(ok);
    }
    // On failure the whole buffer, header included, must be exactly as sent.
    EXPECT_EQ(buffer, expected);
}

// Both requests of a scan, the second answered short with CHECK CONDITION and
// the sense flag; a call interrupted before the kernel took it is made again.
INSTANTIATE_TEST_SUITE_P(
    Answers, SgIoCallOfDeviceIoControl,
    ::testing::Values(KernelAnswer{"ReadTocPmaAtip", READ_TOC_PMA_ATIP_CDB, 0, 0, counting(100, 1),
                                   0, 0, 0},
                      KernelAnswer{"ReadDiscInformation", READ_DISC_INFORMATION_CDB, 0, 0,
                                   counting(34, 0x80), 2, 0x08, 66},
                      KernelAnswer{"InterruptedThenAnswered", READ_TOC_PMA_ATIP_CDB, 2, 0,
                                   counting(100, 0x40), 0, 0, 0},
                      KernelAnswer{"CallFails", READ_DISC_INFORMATION_CDB, 0, EIO, {}, 0, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceIoControl, VolumeCodesAreRefusedWithoutTouchingTheDevice) {
    std::uint32_t bytes_returned = 0;
    for (const std::uint32_t code :
         {FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}) {
        // The handle is all ones and the buffers are null, so the volume codes must be turned down
        // before either one is used.
        EXPECT_FALSE(device_io_control(DeviceHandle{~std::uintptr_t{0}}, code, nullptr, 0, nullptr,
                                       0, &bytes_returned));
    }
}

TEST(DeviceIoControl, DeviceThatIsNotSgCapableFailsAndLeavesTheAnswerAlone) {
    test::TempDirectory dev;
    dev.write("sr0", "not a drive");
    // open_device maps the name into the temporary directory. The regular file sr0 opens there but
    // cannot take an SG_IO request.
    const DeviceHandle handle = linux_detail::open_device("\\\\.\\CDROM0", dev.path());

    RequestBuffer buffer = request(READ_TOC_PMA_ATIP_CDB);
    const RequestBuffer sent = buffer;
    std::uint32_t bytes_returned = 0;
    EXPECT_FALSE(device_io_control(handle, IOCTL_SCSI_PASS_THROUGH, buffer.data(), total_size,
                                   buffer.data(), total_size, &bytes_returned));
    // Nothing of the refused request, not even ScsiStatus, may be written back.
    EXPECT_EQ(buffer, sent);
    close_device(handle);
}

// Files are written under the temporary block root, and a path ending in '/' makes an empty
// directory. A caption of nothing means no drive must be found.
struct SysfsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    std::optional<std::string> caption;
};

void PrintTo(const SysfsCase& c, std::ostream* os) { *os << c.name; }

class FirstOpticalDrive : public ::testing::TestWithParam<SysfsCase> {};

TEST_P(FirstOpticalDrive, IsTheLowestNumberedSrDevice) {
    test::TempDirectory block;
    for (const auto& [path, content] : GetParam().files) {
        if (path.ends_with('/')) {
            std::filesystem::create_directories(block.path() / path);
        } else {
            block.write(path, content);
        }
    }
    const auto caption = linux_detail::first_optical_drive_caption(block.path());
    ASSERT_EQ(caption.has_value(), GetParam().caption.has_value());
    if (caption) {
        EXPECT_EQ(caption->kind, DriveCaption::Kind::Text);
        EXPECT_EQ(caption->text, *GetParam().caption);
    }
}

// Only names made of sr and digits count, and the digits compare as numbers, so sr2 beats sr10.
// The caption is vendor and model joined by one blank, each trimmed at both ends, with inner
// double blanks kept. A missing vendor leaves the model alone, and a drive with nothing readable
// still gives an empty caption rather than none.
INSTANTIATE_TEST_SUITE_P(
    Trees, FirstOpticalDrive,
    ::testing::Values(
        SysfsCase{"Empty", {}, std::nullopt},
        SysfsCase{"NoSrDevice",
                  {{"sda/device/model", "Disk"}, {"loop0/", ""}, {"sr/", ""}, {"srx/", ""}},
                  std::nullopt},
        SysfsCase{"LowestNumberWins",
                  {{"sr1/device/vendor", "B"},
                   {"sr1/device/model", "Second"},
                   {"sr0/device/vendor", "A"},
                   {"sr0/device/model", "First"}},
                  "A First"},
        SysfsCase{"NumericNotTextOrder",
                  {{"sr10/device/vendor", "TEN"}, {"sr2/device/vendor", "TWO"}},
                  "TWO"},
        SysfsCase{"PaddingTrimmed",
                  {{"sr0/device/vendor", "HL-DT-ST\n"},
                   {"sr0/device/model", "DVDRAM GH24NSD1 \n"},
                   {"sda/device/model", "Disk"}},
                  "HL-DT-ST DVDRAM GH24NSD1"},
        SysfsCase{"VendorMissing", {{"sr0/device/model", " BD-RE  WH16NS40\n"}}, "BD-RE  WH16NS40"},
        SysfsCase{"NothingReadable", {{"sr0/", ""}}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(FirstOpticalDriveRoot, MissingRootMeansNoDriveAndAFileRootFails) {
    test::TempDirectory tmp;
    // A root that does not exist reads as no drive, but a root that exists as a plain file is an
    // error.
    EXPECT_FALSE(linux_detail::first_optical_drive_caption(tmp.path() / "absent").has_value());
    tmp.write("block", "");
    EXPECT_THROW(linux_detail::first_optical_drive_caption(tmp.path() / "block"), Failure);
}

TEST(DevicePath, MapsWindowsCdromNamesOnly) {
    // The number after CDROM is carried over as written: CDROM12 under /x gives /x/sr12.
    EXPECT_EQ(linux_detail::device_path("\\\\.\\CDROM0", "/dev"), "/dev/sr0");
    EXPECT_EQ(linux_detail::device_path("\\\\.\\CDROM12", "/x"), "/x/sr12");
    for (const char* name : {"\\\\.\\CDROM", "CDROM0", "\\\\.\\CDROM-1", "\\\\.\\CDROM0x",
                             "\\\\.\\CDROM0/../sda", "\\\\.\\PhysicalDrive0", ""}) {
        EXPECT_THROW(linux_detail::device_path(name, "/dev"), Failure) << name;
    }
}

TEST(OpenDevice, MissingDeviceFailsWithPathAndSystemText) {
    test::TempDirectory dev;
    const std::string path = (dev.path() / "sr0").string();
    try {
        linux_detail::open_device("\\\\.\\CDROM0", dev.path());
        FAIL() << "opened a missing device";
    } catch (const Failure& failure) {
        // The message is the device path, a colon and a blank, then strerror's text for the errno.
        EXPECT_EQ(std::string(failure.what()), path + ": " + std::strerror(ENOENT));
    }
}

TEST(CloseDevice, RefusedCloseFailsWithSystemText) {
    test::TempDirectory dev;
    dev.write("sr0", "");
    const DeviceHandle handle = linux_detail::open_device("\\\\.\\CDROM0", dev.path());
    close_device(handle);
    try {
        // A second close of the same descriptor must fail, and its message is strerror's text
        // alone, with no path.
        close_device(handle);
        FAIL() << "closed a descriptor twice without complaint";
    } catch (const Failure& failure) {
        EXPECT_EQ(std::string(failure.what()), std::strerror(EBADF));
    }
}

}  // namespace
}  // namespace velmora::windows_io
