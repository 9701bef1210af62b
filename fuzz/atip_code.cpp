// find_atip_code on data areas of any length, for both request kinds. The
// expected answer is worked out here by a plain walk over the bytes, and the
// returned code is read back into its numbers, so a fault in the search or in
// the formatting of either form shows as a mismatch.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "probe/atip_code.h"

namespace {

struct LeadIn {
    int minutes;
    int seconds;
    int frames;  // -1: not part of the code
};

std::optional<LeadIn> first_lead_in(std::span<const std::uint8_t> data, bool disc_information) {
    // Only positions that leave four bytes behind them are minutes candidates.
    for (std::size_t p = 0; p + 4 < data.size(); ++p) {
        const int m = data[p];
        const int s = data[p + 1];
        const int f = data[p + 2];
        if ((m == 97 || m == 98) && s < 60 && (disc_information || f < 75)) {
            return LeadIn{m, s, disc_information ? -1 : f};
        }
    }
    return std::nullopt;
}

// Reads a plain decimal without leading zeros ("0" itself allowed) up to `unit`.
std::optional<int> read_number(const std::string& code, std::size_t& at, char unit) {
    const std::size_t start = at;
    int n = 0;
    while (at < code.size() && code[at] >= '0' && code[at] <= '9' && at - start < 3) {
        n = n * 10 + (code[at] - '0');
        ++at;
    }
    if (at == start || at >= code.size() || code[at] != unit) {
        return std::nullopt;
    }
    if (code[start] == '0' && at - start > 1) {
        return std::nullopt;
    }
    ++at;
    return n;
}

std::optional<LeadIn> read_code(const std::string& code, bool disc_information) {
    std::size_t at = 0;
    const auto m = read_number(code, at, 'm');
    const auto s = m ? read_number(code, at, 's') : std::nullopt;
    if (!s) {
        return std::nullopt;
    }
    if (disc_information) {
        // This form names frame 01 literally, leading zero and all.
        if (code.substr(at) != "01f") {
            return std::nullopt;
        }
        return LeadIn{*m, *s, -1};
    }
    const auto f = read_number(code, at, 'f');
    if (!f || at != code.size()) {
        return std::nullopt;
    }
    return LeadIn{*m, *s, *f};
}

[[noreturn]] void fail(const char* what, const std::string& code) {
    std::fprintf(stderr, "find_atip_code: %s (got \"%s\")\n", what, code.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool disc_information = (bytes[0] & 1) != 0;
    const std::span<const std::uint8_t> data(bytes + 1, size - 1);
    const auto request = disc_information ? velmora::RequestKind::ReadDiscInformation
                                          : velmora::RequestKind::ReadTocPmaAtip;

    const auto code = velmora::find_atip_code(data, request);
    const auto expected = first_lead_in(data, disc_information);
    if (!expected) {
        if (code) {
            fail("a code where no position matches", *code);
        }
        return 0;
    }
    if (!code) {
        fail("nothing although a position matches", "");
    }
    const auto got = read_code(*code, disc_information);
    if (!got) {
        fail("a code of the wrong form", *code);
    }
    if (got->minutes != expected->minutes || got->seconds != expected->seconds ||
        got->frames != expected->frames) {
        fail("numbers that are not the first matching position's bytes", *code);
    }
    return 0;
}
