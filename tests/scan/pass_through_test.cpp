/*
 * Tests read_atip_code end to end against fake_io, scripted with one answer per pass-through
 * request. read_atip_code opens TARGET, locks and dismounts it, and sends one request, or a second
 * when the first yields no code. It then unlocks and closes. The handle goes through an
 * out-parameter, so a failure after open leaves it with the caller. call_sequence checks the order
 * of calls, and fake_io's counters check that nothing stays open and nothing unopened is closed.
 */
#include "probe/pass_through.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake/fake_windows_io.h"
#include "tests/scan/call_sequence.h"

namespace velmora {
namespace {

using test::call_sequence;
using test::data_area;
using test::hex_bytes;
using test::TARGET;

// Expected header bytes of the first and second request, compared byte for byte with what the fake
// received.
const std::vector<std::uint8_t> FIRST_HEADER = hex_bytes(
    "38 00 00 00 00 00 0A 00 01 00 00 00 64 00 00 00 0F 00 00 00 00 00 00 00 "
    "38 00 00 00 00 00 00 00 00 00 00 00 43 02 00 00 00 00 00 00 64 00 00 00 "
    "00 00 00 00 00 00 00 00");
const std::vector<std::uint8_t> SECOND_HEADER = hex_bytes(
    "38 00 00 00 00 00 0A 00 01 00 00 00 64 00 00 00 0F 00 00 00 00 00 00 00 "
    "38 00 00 00 00 00 00 00 00 00 00 00 51 00 00 00 00 00 00 00 64 00 00 00 "
    "00 00 00 00 00 00 00 00");

// Lock and dismount come before any request, and unlock and close come after the last one.
const std::vector<std::string> ONE_REQUEST{"open " + TARGET, "lock",   "dismount",
                                           "pass",           "unlock", "close"};
const std::vector<std::string> TWO_REQUESTS{"open " + TARGET, "lock",   "dismount", "pass",
                                            "pass",           "unlock", "close"};

// Minutes 97, seconds 30, frames 21: a code in either answer.
const std::vector<std::uint8_t> LEAD_IN = data_area(4, {97, 30, 21});
// An answer from which no code is read: in FirstAnswerWithoutCode it sends the scan on to a second
// request.
const std::vector<std::uint8_t> NO_LEAD_IN = data_area(0, {1, 2, 3, 4, 5});

struct Scenario {
    const char* name;
    std::vector<fake_io::Answer> answers;
    std::optional<std::string> code;
    std::vector<std::string> sequence;
    // When true, lock, dismount and unlock are all scripted to fail.
    bool volume_requests_refused = false;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ReadAtipCode : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReadAtipCode, SendsTheRequestsAndClosesTheDevice) {
    const Scenario& scenario = GetParam();
    fake_io::Script script;
    script.answers = scenario.answers;
    if (scenario.volume_requests_refused) {
        script.lock_ok = script.dismount_ok = script.unlock_ok = false;
    }
    fake_io::reset(script);

    // Starts empty; read_atip_code fills it while the device is open and must leave it empty after
    // closing.
    std::optional<windows_io::DeviceHandle> handle;
    EXPECT_EQ(read_atip_code(handle), scenario.code);

    EXPECT_EQ(call_sequence(), scenario.sequence);
    EXPECT_FALSE(handle.has_value());
    // No handle may be left open, and none may be closed that was not open.
    EXPECT_EQ(fake_io::open_handles(), 0);
    EXPECT_EQ(fake_io::stray_closes(), 0);
}

// A first answer is used with status 0 or CHECK CONDITION (2). It is not used when the call fails
// or the status is BUSY (8), and then the second request decides. Every code from a second answer
// ends in "01f" whatever frame byte it carried (21, 99 or 200), and seconds are not padded, as in
// "98m5s01f". With neither answer usable, or with no data at all, there is no code.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadAtipCode,
    ::testing::Values(
        Scenario{"FirstAnswerHoldsCode", {{true, 0, LEAD_IN, {}}}, "97m30s21f", ONE_REQUEST},
        Scenario{"FirstAnswerCheckCondition", {{true, 2, LEAD_IN, {}}}, "97m30s21f", ONE_REQUEST},
        Scenario{"FirstAnswerWithoutCode",
                 {{true, 0, NO_LEAD_IN, {}}, {true, 0, LEAD_IN, {}}},
                 "97m30s01f",
                 TWO_REQUESTS},
        // The fake writes status and data even for a failed call; they must
        // not be looked at.
        Scenario{"FirstCallFails",
                 {{false, 0, LEAD_IN, {}}, {true, 0, data_area(10, {98, 5, 99}), {}}},
                 "98m5s01f",
                 TWO_REQUESTS},
        Scenario{"FirstStatusBusy",
                 {{true, 8, LEAD_IN, {}}, {true, 2, data_area(10, {97, 24, 200}), {}}},
                 "97m24s01f",
                 TWO_REQUESTS},
        Scenario{"CheckConditionWithEmptyData",
                 {{true, 2, {}, {}}, {true, 2, {}, {}}},
                 std::nullopt,
                 TWO_REQUESTS},
        Scenario{"NeitherAccepted",
                 {{false, 0, LEAD_IN, {}}, {true, 1, LEAD_IN, {}}},
                 std::nullopt,
                 TWO_REQUESTS},
        Scenario{"SecondCallFails",
                 {{true, 0, NO_LEAD_IN, {}}, {false, 0, LEAD_IN, {}}},
                 std::nullopt,
                 TWO_REQUESTS},
        Scenario{
            "VolumeRequestsRefused", {{true, 0, LEAD_IN, {}}}, "97m30s21f", ONE_REQUEST, true}),
    [](const auto& info) { return info.param.name; });

TEST(ReadAtipCodeRequests, HeadersAreByteExactAndTheSecondBufferStartsClean) {
    fake_io::Script script;
    // A first answer that fills the whole data area without a lead-in time and
    // leaves a status in the header: none of it may reach the second request.
    script.answers = {{true, 8, std::vector<std::uint8_t>(100, 0xFF), {}}, {true, 0, {}, {}}};
    fake_io::reset(script);

    std::optional<windows_io::DeviceHandle> handle;
    // The result is not checked here, only the bytes handed to the fake.
    read_atip_code(handle);

    const auto passes = fake_io::controls_with(IOCTL_SCSI_PASS_THROUGH);
    ASSERT_EQ(passes.size(), 2u);
    const std::vector<std::uint8_t> zeros(DATA_BUFFER_SIZE, 0);
    const std::vector<std::vector<std::uint8_t>> headers{FIRST_HEADER, SECOND_HEADER};
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto& sent = passes[i].sent;
        // Each request is spt_size bytes of header followed by DATA_BUFFER_SIZE zero bytes for the
        // answer.
        ASSERT_EQ(sent.size(), total_size);
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + spt_size), headers[i])
            << "request " << i;
        EXPECT_EQ(std::vector<std::uint8_t>(sent.begin() + spt_size, sent.end()), zeros)
            << "request " << i;
    }
}

TEST(ReadAtipCodeRequests, EveryRequestGoesToTheOpenedHandle) {
    fake_io::reset({});
    std::optional<windows_io::DeviceHandle> handle;
    read_atip_code(handle);

    const auto opens = fake_io::calls_of(fake_io::Function::Open);
    ASSERT_EQ(opens.size(), 1u);
    // Every recorded call, the open included, must name the handle that the open returned.
    for (const auto& call : fake_io::calls()) {
        EXPECT_EQ(call.handle, opens[0].handle);
    }
}

TEST(ReadAtipCodeFailures, FailedOpenSendsNothingAndClosesNothing) {
    fake_io::Script script;
    script.open_failure = "/dev/sr0: Permission denied";
    fake_io::reset(script);

    std::optional<windows_io::DeviceHandle> handle;
    try {
        read_atip_code(handle);
        FAIL() << "the open failure was swallowed";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "/dev/sr0: Permission denied");
    }
    // Only the open is recorded: no lock, request or close follows a failed open.
    EXPECT_EQ(call_sequence(), std::vector<std::string>{"open " + TARGET});
    EXPECT_FALSE(handle.has_value());
}

TEST(ReadAtipCodeFailures, FailedCloseIsRaisedWithTheHandleCountedAsClosed) {
    fake_io::Script script;
    script.answers = {{true, 0, LEAD_IN, {}}};
    script.close_failure = "Input/output error";
    fake_io::reset(script);

    std::optional<windows_io::DeviceHandle> handle;
    EXPECT_THROW(read_atip_code(handle), Failure);
    // The full sequence ran, close included, and the handle is cleared even though close threw, so
    // the caller will not close it a second time.
    EXPECT_EQ(call_sequence(), ONE_REQUEST);
    EXPECT_FALSE(handle.has_value());
}

TEST(ReadAtipCodeFailures, FailureAfterOpenLeavesTheHandleForTheCaller) {
    fake_io::Script script;
    script.answers = {{true, 0, {}, "device gone"}};
    fake_io::reset(script);

    std::optional<windows_io::DeviceHandle> handle;
    EXPECT_THROW(read_atip_code(handle), Failure);
    // The request throws, so unlock and close are never attempted. The handle stays set and open
    // for the caller to close.
    EXPECT_EQ(call_sequence(),
              (std::vector<std::string>{"open " + TARGET, "lock", "dismount", "pass"}));
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->value, fake_io::calls_of(fake_io::Function::Open).at(0).handle);
    EXPECT_EQ(fake_io::open_handles(), 1);
}

}  // namespace
}  // namespace velmora
