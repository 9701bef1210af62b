#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora {

// Which request a device answer belongs to: it decides the match test and the
// form of the code.
enum class RequestKind {
    ReadTocPmaAtip,       // 0x43: seconds < 60 and frames < 75; "97m24s1f"
    ReadDiscInformation,  // 0x51: seconds < 60 only; always ends in "s01f"
};

// The ATIP code of the first position in `data` that holds a lead-in time, or
// nothing. Positions 0 to size - 5 are examined as minutes.
std::optional<std::string> find_atip_code(std::span<const std::uint8_t> data, RequestKind request);

}  // namespace velmora
