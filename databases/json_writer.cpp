/*
 * Turns a Boost.JSON value into text through a recursive walk. serialize_database makes one
 * Writer, calls value at level 0 and then takes the finished string. value dispatches on the kind;
 * object and array recurse one level deeper, and line starts each member on a new CR LF line
 * indented four spaces per level. Everything is appended to one string, so take must come last.
 */
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "databases/load_databases.h"

namespace velmora {

namespace {

class Writer {
  public:
    // Moves the text out, so it is meant to be called once, after value has finished.
    std::string take() { return std::move(out_); }

    void value(const boost::json::value& value, int level) {
        switch (value.kind()) {
            case boost::json::kind::object:
                object(value.get_object(), level);
                break;
            case boost::json::kind::array:
                array(value.get_array(), level);
                break;
            case boost::json::kind::string:
                text(value.get_string());
                break;
            case boost::json::kind::int64:
                number(value.get_int64());
                break;
            case boost::json::kind::uint64:
                number(value.get_uint64());
                break;
            case boost::json::kind::double_:
                fraction(value.get_double());
                break;
            case boost::json::kind::bool_:
                out_ += value.get_bool() ? "true" : "false";
                break;
            case boost::json::kind::null:
                out_ += "null";
                break;
        }
    }

  private:
    // Level 2 gives CR LF followed by eight spaces; the members of the top-level object sit at
    // level 1.
    void line(int level) {
        out_ += "\r\n";
        out_.append(static_cast<std::size_t>(level) * 4, ' ');
    }

    // An empty object stays on one line as {}. Otherwise a comma goes before every member but the
    // first, and the closing brace goes on its own line at the parent's level, so {"a":1} at level
    // 0 becomes {, a CR LF, four spaces, "a": 1, a CR LF, and }.
    void object(const boost::json::object& object, int level) {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& member : object) {
            if (!first) {
                out_ += ',';
            }
            first = false;
            line(level + 1);
            text(member.key());
            out_ += ": ";
            value(member.value(), level + 1);
        }
        line(level);
        out_ += '}';
    }

    // Hand-edited files may hold arrays; they follow the object layout so that
    // a parsed file can be written back in the same style.
    void array(const boost::json::array& array, int level) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first) {
                out_ += ',';
            }
            first = false;
            line(level + 1);
            value(element, level + 1);
        }
        line(level);
        out_ += ']';
    }

    // Runs of ordinary bytes are copied with one append each, and plain_from marks where the
    // pending run starts. Bytes 0x80 and above count as ordinary, which is why non-ASCII UTF-8 is
    // written unescaped.
    void text(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        std::size_t plain_from = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') {
                continue;
            }
            out_.append(text, plain_from, i - plain_from);
            plain_from = i + 1;
            switch (byte) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                default:
                    out_ += "\\u00";
                    out_ += kHex[byte >> 4];
                    out_ += kHex[byte & 0x0F];
                    break;
            }
        }
        out_.append(text, plain_from, text.size() - plain_from);
        out_ += '"';
    }

    template <typename Integer>
    void number(Integer number) {
        // 24 characters are enough for any 64-bit integer; the longest, the int64 minimum with its
        // sign, takes 20.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out_.append(buffer, result.ptr);
    }

    void fraction(double number) {
        // JSON has no words for these; an overflowing exponent reads back as
        // infinity, and null is the nearest thing to "not a number".
        if (std::isnan(number)) {
            out_ += "null";
            return;
        }
        if (std::isinf(number)) {
            out_ += number < 0 ? "-1e99999" : "1e99999";
            return;
        }
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
        out_ += digits;
        // Without a point or exponent the number would read back as an integer.
        if (digits.find_first_of(".e") == std::string_view::npos) {
            out_ += ".0";
        }
    }

    std::string out_;
};

}  // namespace

// Starting at level 0 leaves the closing brace unindented and puts no line end after it.
std::string serialize_database(const boost::json::value& database) {
    Writer writer;
    writer.value(database, 0);
    return writer.take();
}

}  // namespace velmora
