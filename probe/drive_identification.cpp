#include "probe/drive_identification.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "databases/failure.h"
#include "databases/records.h"
#include "probe/windows_io.h"

namespace velmora {

const boost::json::value DEFAULT_DRIVE_INFO = boost::json::object{
    {"vendor", "Неизвестен (Стандартный)"},
    {"type", "Универсальный"},
    {"weight_g", 650},
    {"interface", "Не определен"},
    {"vibration_risk", "СРЕДНИЙ"},
    {"max_safe_audio_speed", 16},
    {"notes", ""},
};

namespace {

constexpr const char* FALLBACK_DRIVE_NAME = "CD-ROM Drive";

// Code points first, first + step, ..., last lower-case to code point + delta.
struct LowerRange {
    char32_t first;
    char32_t last;
    char32_t step;
    std::int32_t delta;
};

// A code point whose lower-case form is several code points.
struct LowerExpansion {
    char32_t code;
    std::u32string_view lower;
};

// LOWER_RANGES and LOWER_EXPANSIONS, generated from the Unicode Character
// Database by tools/unicode_lower_gen.cpp.
#include "probe/unicode_lower_table.inc"

// The code point starting at `pos` and its length in bytes; length 0 when the
// bytes there are not a valid, shortest-form UTF-8 sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    if (pos + length > text.size()) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return {0, 0};
        }
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return {0, 0};
    }
    return {c, length};
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends the lower-case form of `c`. Capital sigma always becomes σ: the
// final-sigma rule (ς at the end of a word) would lower a key differently
// inside a name than on its own, and the match is a substring test.
void append_lower(std::string& out, char32_t c) {
    for (const LowerExpansion& expansion : LOWER_EXPANSIONS) {
        if (expansion.code == c) {
            for (const char32_t lower : expansion.lower) {
                append_utf8(out, lower);
            }
            return;
        }
    }
    const auto* range = std::upper_bound(
        std::begin(LOWER_RANGES), std::end(LOWER_RANGES), c,
        [](char32_t code, const LowerRange& candidate) { return code < candidate.first; });
    if (range != std::begin(LOWER_RANGES)) {
        --range;
        if (c <= range->last && (c - range->first) % range->step == 0) {
            c = static_cast<char32_t>(static_cast<std::int32_t>(c) + range->delta);
        }
    }
    append_utf8(out, c);
}

}  // namespace

std::string to_lower_unicode(std::string_view utf8) {
    std::string lower;
    lower.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const auto [c, length] = decode(utf8, pos);
        if (length == 0) {
            lower += utf8[pos++];
            continue;
        }
        append_lower(lower, c);
        pos += length;
    }
    return lower;
}

std::optional<DriveName> query_drive_name() {
    const auto caption = windows_io::first_optical_drive_caption();
    if (!caption) {
        return std::nullopt;
    }
    using Kind = windows_io::DriveCaption::Kind;
    if (caption->kind == Kind::Null || (caption->kind == Kind::Text && caption->text.empty())) {
        return DriveName{FALLBACK_DRIVE_NAME};
    }
    return DriveName{caption->text, caption->kind == Kind::Text};
}

boost::json::value match_drive_record(const DriveName& name, const boost::json::value& drives_db) {
    const boost::json::object& drives = as_map(drives_db);
    if (drives.empty()) {
        return DEFAULT_DRIVE_INFO;
    }
    if (!name.is_text) {
        throw Failure("название привода не является текстом: " + name.text);
    }
    const std::string lower_name = to_lower_unicode(name.text);
    for (const auto& [key, record] : drives) {
        if (lower_name.find(to_lower_unicode(key)) != std::string::npos) {
            return record;
        }
    }
    return DEFAULT_DRIVE_INFO;
}

}  // namespace velmora
