#include "probe/drive_identification.h"

#include <boost/json/object.hpp>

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

// Upper case at the even code point of a pair, lower case at the odd one.
bool in_even_odd_pairs(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last && (c - first) % 2 == 0;
}

char32_t to_lower(char32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    }
    // Latin-1 Supplement and Latin Extended-A.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    if (c == 0x130) {
        return 'i';
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (in_even_odd_pairs(c, 0x100, 0x12F) || in_even_odd_pairs(c, 0x132, 0x137) ||
        in_even_odd_pairs(c, 0x14A, 0x177)) {
        return c + 1;
    }
    if (in_even_odd_pairs(c, 0x139, 0x148) || in_even_odd_pairs(c, 0x179, 0x17E)) {
        return c + 1;
    }
    // Greek.
    if (c == 0x370 || c == 0x372 || c == 0x376) {
        return c + 1;
    }
    if (c == 0x37F) {
        return 0x3F3;
    }
    if (c == 0x386) {
        return 0x3AC;
    }
    if (c >= 0x388 && c <= 0x38A) {
        return c + 0x25;
    }
    if (c == 0x38C) {
        return 0x3CC;
    }
    if (c == 0x38E || c == 0x38F) {
        return c + 0x3F;
    }
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) {
        return c + 0x20;
    }
    if (c == 0x3CF) {
        return 0x3D7;
    }
    if (in_even_odd_pairs(c, 0x3D8, 0x3EF) || c == 0x3F7 || c == 0x3FA) {
        return c + 1;
    }
    if (c == 0x3F4) {
        return 0x3B8;
    }
    if (c == 0x3F9) {
        return 0x3F2;
    }
    if (c >= 0x3FD && c <= 0x3FF) {
        return c - 0x82;
    }
    // Cyrillic and Cyrillic Supplement.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    if (c >= 0x410 && c <= 0x42F) {
        return c + 0x20;
    }
    if (in_even_odd_pairs(c, 0x460, 0x481) || in_even_odd_pairs(c, 0x48A, 0x4BF) ||
        in_even_odd_pairs(c, 0x4D0, 0x52F)) {
        return c + 1;
    }
    if (c == 0x4C0) {
        return 0x4CF;
    }
    if (c >= 0x4C1 && c <= 0x4CE && (c - 0x4C1) % 2 == 0) {
        return c + 1;
    }
    // Armenian.
    if (c >= 0x531 && c <= 0x556) {
        return c + 0x30;
    }
    // Latin Extended Additional.
    if (in_even_odd_pairs(c, 0x1E00, 0x1E95) || in_even_odd_pairs(c, 0x1EA0, 0x1EFF)) {
        return c + 1;
    }
    if (c == 0x1E9E) {
        return 0xDF;
    }
    // Full-width Latin.
    if (c >= 0xFF21 && c <= 0xFF3A) {
        return c + 0x20;
    }
    return c;
}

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
        append_utf8(lower, to_lower(c));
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
