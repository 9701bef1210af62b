/*
 * Reads and writes the tagged byte format: RecordDecoder walks a span with a cursor, and
 * RecordEncoder appends the same layout to a vector. Multi-byte numbers are little-endian at a
 * fixed width, texts carry a two-byte length, and arrays and objects carry a one-byte count
 * followed by their elements. Past the end, every byte the decoder reads is zero and tag 0 is
 * kNull, so a truncated input decodes to nulls, zeros and empty texts instead of failing.
 */
#include "fuzz/record_decoder.h"

#include <bit>
#include <limits>

namespace velmora::fuzz {

namespace {

// The tag order is the encoding itself. A byte is read modulo kTagCount (10), so byte 13 reads as
// kSmallInt, and reordering or adding a tag changes what every stored seed means.
enum Tag : std::uint8_t {
    kNull,
    kFalse,
    kTrue,
    kSmallInt,  // two bytes: the weight and speed thresholds live here
    kInt64,
    kUint64,
    kDouble,
    kText,
    kArray,
    kObject,
    kTagCount,
};

// Deep nesting adds nothing the records could react to, and keeps the
// recursion of both the decoder and the code under test shallow.
constexpr int kMaxDepth = 6;

}  // namespace

// At the end the cursor stays where it is and zero is returned.
std::uint8_t RecordDecoder::byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }

// Little-endian: the bytes 0x34 0x12 with width 2 give 0x1234.
std::uint64_t RecordDecoder::fixed(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        v |= static_cast<std::uint64_t>(byte()) << (8 * i);
    }
    return v;
}

std::string RecordDecoder::text() {
    const std::size_t wanted = fixed(2);
    // The length is clamped to the bytes that are left, so a wanted length of 300 with 5 bytes
    // remaining yields a 5-character text.
    const std::size_t length = std::min(wanted, bytes_.size() - std::min(at_, bytes_.size()));
    std::string s(reinterpret_cast<const char*>(bytes_.data()) + std::min(at_, bytes_.size()),
                  length);
    at_ += length;
    return s;
}

boost::json::value RecordDecoder::value(int depth) {
    switch (byte() % kTagCount) {
        case kNull:
            return nullptr;
        case kFalse:
            return false;
        case kTrue:
            return true;
        case kSmallInt:
            // The two bytes are read as signed, so 0xFF 0xFF gives -1.
            return static_cast<std::int16_t>(fixed(2));
        case kInt64:
            return static_cast<std::int64_t>(fixed(8));
        case kUint64:
            return fixed(8);
        case kDouble:
            // Any bit pattern is accepted, NaN and infinities included.
            return std::bit_cast<double>(fixed(8));
        case kText:
            return boost::json::string(text());
        case kArray: {
            boost::json::array array;
            // At the depth limit no count byte is read and the container stays empty.
            const int count = depth < kMaxDepth ? byte() : 0;
            for (int i = 0; i < count; ++i) {
                array.push_back(value(depth + 1));
            }
            return array;
        }
        default: {
            boost::json::object object;
            const int count = depth < kMaxDepth ? byte() : 0;
            for (int i = 0; i < count; ++i) {
                std::string key = text();
                // A repeated key overwrites the earlier value and keeps its position, so the
                // object can end up with fewer members than the count.
                object[key] = value(depth + 1);
            }
            return object;
        }
    }
}

void RecordEncoder::fixed(std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void RecordEncoder::text(std::string_view s) {
    fixed(s.size(), 2);
    out_.insert(out_.end(), s.begin(), s.end());
}

void RecordEncoder::value(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null:
            byte(kNull);
            break;
        case boost::json::kind::bool_:
            byte(v.get_bool() ? kTrue : kFalse);
            break;
        case boost::json::kind::int64: {
            const std::int64_t i = v.get_int64();
            // Values that fit in 16 bits take the short tag: 650 is written as kSmallInt followed
            // by 0x8A 0x02.
            if (i >= std::numeric_limits<std::int16_t>::min() &&
                i <= std::numeric_limits<std::int16_t>::max()) {
                byte(kSmallInt);
                fixed(static_cast<std::uint16_t>(i), 2);
            } else {
                byte(kInt64);
                fixed(static_cast<std::uint64_t>(i), 8);
            }
            break;
        }
        case boost::json::kind::uint64:
            byte(kUint64);
            fixed(v.get_uint64(), 8);
            break;
        case boost::json::kind::double_:
            byte(kDouble);
            fixed(std::bit_cast<std::uint64_t>(v.get_double()), 8);
            break;
        case boost::json::kind::string:
            byte(kText);
            text(v.get_string());
            break;
        case boost::json::kind::array:
            byte(kArray);
            byte(static_cast<std::uint8_t>(v.get_array().size()));
            for (const auto& element : v.get_array()) {
                value(element);
            }
            break;
        case boost::json::kind::object:
            byte(kObject);
            byte(static_cast<std::uint8_t>(v.get_object().size()));
            for (const auto& member : v.get_object()) {
                // Each key is written before its value, which is the order in which the decoder
                // reads them.
                text(member.key());
                value(member.value());
            }
            break;
    }
}

}  // namespace velmora::fuzz
