/*
 * Checks find_atip_code, which scans a byte area for the first position holding 97 or 98, followed
 * by a seconds byte below 60 and, for READ TOC/PMA/ATIP answers only, a frames byte below 75, and
 * formats the match as a code. TOC answers print every field in plain decimal. READ DISC
 * INFORMATION answers ignore the frames byte and always print frame 01. Only positions with at
 * least four bytes after them are examined, so in a 100-byte answer the last one is 95.
 */
#include "probe/atip_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {
namespace {

constexpr RequestKind kToc = RequestKind::ReadTocPmaAtip;
constexpr RequestKind kDiscInfo = RequestKind::ReadDiscInformation;

using Bytes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// A 100-byte answer, zero but for the listed positions.
std::array<std::uint8_t, 100> answer(const Bytes& bytes) {
    // Value-initialised, so every unlisted position is zero and can never start a match.
    std::array<std::uint8_t, 100> data{};
    for (const auto& [position, value] : bytes) {
        // at throws for a position past 99, so a mistyped case fails loudly instead of writing
        // outside the array.
        data.at(position) = value;
    }
    return data;
}

struct SearchCase {
    const char* name;
    RequestKind request;
    Bytes bytes;
    // nullopt when no position in the area matches.
    std::optional<std::string> expected;
};

// Lets failure messages show the case name instead of the raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class AtipSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(AtipSearch, FindsTheFirstLeadInTime) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(find_atip_code(answer(c.bytes), c.request), c.expected);
}

// For example, RejectedMinutesReexaminedAsMinutes fails at position 7 because its seconds byte is
// 97. It then matches at 8 as 97, 10 and a zero frames byte, giving 97m10s0f.
const SearchCase kSearchCases[] = {
    // Worked examples.
    {"TocWritesPlainDecimals", kToc, {{4, 97}, {5, 24}, {6, 1}}, "97m24s1f"},
    {"DiscInfoAlwaysFrame01", kDiscInfo, {{4, 97}, {5, 24}, {6, 1}}, "97m24s01f"},
    {"SecondsSeventyFiveSkipped",
     kToc,
     {{2, 97}, {3, 75}, {4, 10}, {10, 98}, {11, 59}, {12, 74}},
     "98m59s74f"},
    {"TocFramesEightySkipped",
     kToc,
     {{0, 98}, {1, 10}, {2, 80}, {3, 97}, {4, 30}, {5, 21}},
     "97m30s21f"},
    {"DiscInfoIgnoresFrames",
     kDiscInfo,
     {{0, 98}, {1, 10}, {2, 80}, {3, 97}, {4, 30}, {5, 21}},
     "98m10s01f"},
    {"RejectedMinutesReexaminedAsMinutes", kToc, {{7, 97}, {8, 97}, {9, 10}}, "97m10s0f"},
    {"LastExaminedPosition", kToc, {{95, 97}}, "97m0s0f"},
    {"TocPosition96NotExamined", kToc, {{96, 97}, {97, 24}, {98, 1}}, std::nullopt},
    {"DiscInfoPosition96NotExamined", kDiscInfo, {{96, 97}, {97, 24}, {98, 1}}, std::nullopt},
    {"TocAllZero", kToc, {}, std::nullopt},
    {"DiscInfoAllZero", kDiscInfo, {}, std::nullopt},
    // Boundaries of the match test.
    {"DiscInfoLastExaminedPosition", kDiscInfo, {{95, 98}, {96, 59}}, "98m59s01f"},
    {"TocSecondsAndFramesAtLimit", kToc, {{20, 97}, {21, 59}, {22, 74}}, "97m59s74f"},
    {"TocSecondsSixtyFails", kToc, {{20, 97}, {21, 60}, {22, 0}}, std::nullopt},
    {"TocFramesSeventyFiveFails", kToc, {{20, 97}, {21, 0}, {22, 75}}, std::nullopt},
    {"DiscInfoSecondsSixtyFails", kDiscInfo, {{20, 97}, {21, 60}, {22, 0}}, std::nullopt},
    {"DiscInfoFrames75Ignored", kDiscInfo, {{20, 97}, {21, 0}, {22, 75}}, "97m0s01f"},
    {"DiscInfoFrames255Ignored", kDiscInfo, {{20, 98}, {21, 5}, {22, 255}}, "98m5s01f"},
    {"MinutesOtherThan97Or98Ignored",
     kToc,
     {{1, 96}, {2, 10}, {3, 10}, {5, 99}, {6, 10}},
     std::nullopt},
    // Field widths.
    {"TocOneDigitFields", kToc, {{30, 97}, {31, 5}, {32, 7}}, "97m5s7f"},
    {"TocNinetyEightWithZeroFrames", kToc, {{30, 98}, {31, 5}, {32, 0}}, "98m5s0f"},
    // Two matches.
    {"LowerOfTwoMatchesWins",
     kToc,
     {{40, 98}, {41, 1}, {42, 2}, {10, 97}, {11, 30}, {12, 22}},
     "97m30s22f"},
};

// Names each instance after its case, so the names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Answers, AtipSearch, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AtipSearchArea, ShortAreasHoldNoPositionToExamine) {
    // Every byte could start a lead-in time, yet nothing is examined.
    const std::array<std::uint8_t, 4> full{97, 10, 10, 97};
    // Sizes 0 through 4 leave no position with four bytes after it.
    for (std::size_t size = 0; size <= full.size(); ++size) {
        const std::span<const std::uint8_t> area(full.data(), size);
        EXPECT_EQ(find_atip_code(area, kToc), std::nullopt) << "size " << size;
        EXPECT_EQ(find_atip_code(area, kDiscInfo), std::nullopt) << "size " << size;
    }
}

TEST(AtipSearchArea, FiveBytesExamineOnlyTheFirst) {
    const std::array<std::uint8_t, 5> first{97, 10, 10, 0, 0};
    // With exactly five bytes only position 0 is examined; the match at 1 in the second array has
    // just three bytes after it and is skipped.
    EXPECT_EQ(find_atip_code(first, kToc), "97m10s10f");
    const std::array<std::uint8_t, 5> second{0, 97, 10, 10, 0};
    EXPECT_EQ(find_atip_code(second, kToc), std::nullopt);
}

}  // namespace
}  // namespace velmora
