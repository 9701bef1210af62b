/*
 * Checks serialize_database and parse_database in both directions. Written files use four spaces
 * per nesting level, CR LF line ends and no newline after the last brace, and they read back to
 * the same text. Only the quote, the backslash and control characters are escaped. Values that
 * JSON cannot spell either still read back or become null. The parser refuses any ill-formed
 * UTF-8, a leading byte-order mark and non-JSON number forms, and it keeps integers apart from
 * doubles.
 */
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cmath>
#include <limits>
#include <string>

#include "databases/load_databases.h"

namespace velmora {
namespace {

TEST(WriteDatabase, EscapesExactlyTheCharactersThatNeedIt) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\drive", R"("C:\\drive")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"a/b\x7f", "\"a/b\x7f\""},
        {"8\u0445 \u26A0\uFE0F \U0001F451 5.25\u2033",
         "\"8\u0445 \u26A0\uFE0F \U0001F451 5.25\u2033\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(serialize_database(boost::json::value(c.text)), c.written);
        // Member names take the same escapes as values.
        const boost::json::object named{{c.text, 1}};
        // A single member puts the escaped name on its own line, indented four spaces, with ": "
        // before the value.
        EXPECT_EQ(serialize_database(named), "{\r\n    " + c.written + ": 1\r\n}");
    }
}

TEST(WriteDatabase, LaysOutEveryKindReadableBackUnchanged) {
    // Empty objects and arrays stay on one line. A whole double keeps its ".0", a large one uses
    // an exponent, and the uint64 maximum is kept exact.
    const std::string file =
        "{\r\n"
        "    \"empty\": {},\r\n"
        "    \"none\": [],\r\n"
        "    \"list\": [\r\n"
        "        1,\r\n"
        "        {\r\n"
        "            \"x\": null\r\n"
        "        }\r\n"
        "    ],\r\n"
        "    \"numbers\": {\r\n"
        "        \"negative\": -1200,\r\n"
        "        \"huge\": 18446744073709551615,\r\n"
        "        \"whole fraction\": 8.0,\r\n"
        "        \"fraction\": 0.1,\r\n"
        "        \"large\": 1e+300,\r\n"
        "        \"flags\": [\r\n"
        "            true,\r\n"
        "            false\r\n"
        "        ]\r\n"
        "    }\r\n"
        "}";
    const std::optional<boost::json::value> parsed = parse_database(file);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(serialize_database(*parsed), file);
    EXPECT_TRUE(parsed->at("numbers").at("whole fraction").is_double());
    EXPECT_TRUE(parsed->at("numbers").at("huge").is_uint64());
    EXPECT_EQ(serialize_database(boost::json::object{}), "{}");
}

TEST(WriteDatabase, NumbersWithoutJsonSpellingStillReadBack) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Infinities are written in a form that parses back to the same value. NaN parses back as
    // null, and negative zero keeps its sign bit.
    EXPECT_EQ(*parse_database(serialize_database(infinity)), infinity);
    EXPECT_EQ(*parse_database(serialize_database(-infinity)), -infinity);
    EXPECT_TRUE(parse_database(serialize_database(std::nan("")))->is_null());
    const boost::json::value negative_zero = *parse_database(serialize_database(-0.0));
    ASSERT_TRUE(negative_zero.is_double());
    EXPECT_TRUE(std::signbit(negative_zero.get_double()));
}

TEST(ParseDatabase, ChecksUtf8AtTheBoundaries) {
    struct Case {
        const char* what;
        std::string bytes;
        bool usable;
    };
    // Rows come in pairs that sit just inside and just outside each UTF-8 limit. The mark is
    // refused only at the very start of the input, not inside a string.
    const Case cases[] = {
        {"last before surrogates", "\"\xED\x9F\xBF\"", true},
        {"first surrogate", "\"\xED\xA0\x80\"", false},
        {"last surrogate", "\"\xED\xBF\xBF\"", false},
        {"last code point", "\"\xF4\x8F\xBF\xBF\"", true},
        {"beyond last code point", "\"\xF4\x90\x80\x80\"", false},
        {"lead byte F5", "\"\xF5\x80\x80\x80\"", false},
        {"overlong two bytes", "\"\xC1\xBF\"", false},
        {"overlong three bytes", "\"\xE0\x9F\xBF\"", false},
        {"overlong four bytes", "\"\xF0\x8F\xBF\xBF\"", false},
        {"lone continuation", "\"\x80\"", false},
        {"cut sequence", "\"\xE2\x82\"", false},
        {"cut at the end", "\"\xE2\x82", false},
        {"outside a text", "{}\xC2\xA0", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"byte-order mark inside a text", "\"\xEF\xBB\xBF\"", true},
        {"escaped lone surrogate", R"("\ud800")", false},
        {"escaped pair", R"("\ud83d\udc51")", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_database(c.bytes).has_value(), c.usable);
    }
    EXPECT_EQ(parse_database(R"("\ud83d\udc51")")->as_string(), "\U0001F451");
}

TEST(ParseDatabase, NumbersKeepTheirKind) {
    // A literal with a fraction or an exponent reads as a double even when its value is whole. NaN
    // and a leading zero are not JSON and are refused.
    EXPECT_TRUE(parse_database("8")->is_int64());
    EXPECT_TRUE(parse_database("-8")->is_int64());
    EXPECT_TRUE(parse_database("8.0")->is_double());
    EXPECT_TRUE(parse_database("8e0")->is_double());
    EXPECT_FALSE(parse_database("NaN").has_value());
    EXPECT_FALSE(parse_database("08").has_value());
}

}  // namespace
}  // namespace velmora
