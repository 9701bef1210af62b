/*
 * Checks the built-in database templates and the record accessors: the ATIP template's key order,
 * exact-match lookup and generated records, the literal drive and ATIP entries, the Failure each
 * accessor raises on missing members or non-object records, the min_speed default, and how truthy
 * and to_text treat every JSON kind.
 */
#include "databases/records.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <string>
#include <vector>

#include "databases/templates.h"

namespace velmora {
namespace {

// Collects member keys in the order as_map iterates them, so the tests can check the order the
// templates were built in; a non-object makes as_map throw Failure.
std::vector<std::string> keys_of(const boost::json::value& database) {
    std::vector<std::string> keys;
    for (const auto& member : as_map(database)) {
        keys.emplace_back(member.key());
    }
    return keys;
}

TEST(Templates, AtipKeysInBuildOrder) {
    const std::vector<std::string> keys = keys_of(*TEMPLATE_ATIP);
    // Only the first two keys carry literal records (checked in LiteralRecords); the sampled later
    // codes must resolve to the shared GENERATED_ATIP_RECORD.
    ASSERT_EQ(keys.size(), 142u);
    EXPECT_EQ(keys[0], "97m24s01f");
    EXPECT_EQ(keys[1], "97m15s01f");
    EXPECT_EQ(keys[2], "97m30s21f");
    EXPECT_EQ(keys[3], "97m30s22f");
    EXPECT_EQ(keys[4], "97m31s21f");
    EXPECT_EQ(keys[141], "97m99s22f");

    for (const char* code : {"97m60s21f", "97m99s21f", "97m45s22f"}) {
        const boost::json::value* record = find_record(*TEMPLATE_ATIP, code);
        ASSERT_NE(record, nullptr) << code;
        EXPECT_EQ(*record, GENERATED_ATIP_RECORD) << code;
    }
    // Lookup is exact: an absent code, a missing leading zero, different case, a trailing space
    // and the empty string all give nullptr.
    for (const char* code : {"97m29s21f", "97m30s23f", "97m30s01f", "97m100s21f", "97m24s1f",
                             "97M24S01F", "97m24s01f ", ""}) {
        EXPECT_EQ(find_record(*TEMPLATE_ATIP, code), nullptr) << code;
    }
}

TEST(Templates, LiteralRecords) {
    const boost::json::value& taiyo = *find_record(*TEMPLATE_ATIP, "97m24s01f");
    EXPECT_EQ(taiyo.at("vendor"), "Taiyo Yuden (Japan)");
    EXPECT_EQ(taiyo.at("min_speed"), 4);
    EXPECT_EQ(taiyo.at("rec"), "\u26A1 АУДИОФИЛЬСКИЙ СТАНДАРТ.");
    EXPECT_EQ(find_record(*TEMPLATE_ATIP, "97m15s01f")->at("vendor"), "Moser Baer (India)");
    EXPECT_EQ(GENERATED_ATIP_RECORD.at("max_speed"), 24);
    EXPECT_EQ(GENERATED_ATIP_RECORD.at("rec"), "\u26A0\uFE0F Масс-маркет болванка.");

    // The drive template holds exactly these two keys, in this order.
    EXPECT_EQ(keys_of(*TEMPLATE_DRIVES), (std::vector<std::string>{"SDRW-08D2S-U", "PREMIUM"}));
    const boost::json::value& asus = TEMPLATE_DRIVES->at("SDRW-08D2S-U");
    EXPECT_EQ(asus.at("notes"), "\u26A0\uFE0F Склонен к резонансу. Писать строго на 8\u0445.");
    EXPECT_EQ(TEMPLATE_DRIVES->at("PREMIUM").at("type"), "Рекордер 5.25\u2033");
    EXPECT_EQ(TEMPLATE_DRIVES->at("PREMIUM").at("notes"), "\U0001F451 ЭТАЛОН.");
}

// A member that is present but empty still counts as present; a missing one throws Failure whose
// text is just the quoted key.
TEST(RecordAccess, MissingRequiredMemberNamesIt) {
    const boost::json::value drive = boost::json::parse(R"({"vendor": "ASUS", "notes": ""})");
    EXPECT_EQ(required_member(drive, "vendor"), "ASUS");
    EXPECT_EQ(required_member(drive, "notes"), "");
    EXPECT_EQ(find_member(drive, "notes"), &drive.at("notes"));
    EXPECT_EQ(find_member(drive, "type"), nullptr);
    try {
        required_member(boost::json::parse(R"({"vendor": "ASUS"})"), "notes");
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "'notes'");
    }
}

// Every accessor throws Failure for a record that is not an object, while find_record only reports
// nullptr.
TEST(RecordAccess, RecordThatIsNoObjectFailsWithADescription) {
    for (const char* json : {"[1]", R"("text")", "8", "null"}) {
        SCOPED_TRACE(json);
        const boost::json::value record = boost::json::parse(json);
        EXPECT_THROW(required_member(record, "vendor"), Failure);
        EXPECT_THROW(find_member(record, "rec"), Failure);
        EXPECT_THROW(min_speed_of(record), Failure);
        EXPECT_THROW(as_map(record), Failure);
        EXPECT_EQ(find_record(record, "97m24s01f"), nullptr);
    }
    // For a non-object, the message describes the value's kind, here naming an array, instead of
    // only quoting the key.
    try {
        required_member(boost::json::parse("[1]"), "vendor");
    } catch (const Failure& failure) {
        EXPECT_STRNE(failure.what(), "'vendor'");
        EXPECT_NE(std::string(failure.what()).find("массив"), std::string::npos);
    }
}

// The default of 8 applies only when min_speed is absent; any present value, even null, zero,
// negative, fractional or a string, comes back unchanged.
TEST(RecordAccess, MinSpeedDefaultsOnlyWhenAbsent) {
    EXPECT_EQ(min_speed_of(boost::json::parse(R"({"vendor": "x"})")), 8);
    for (const char* present : {"0", "4", "-1", "2.5", R"("12")", "null", "[]"}) {
        SCOPED_TRACE(present);
        const boost::json::value value = boost::json::parse(present);
        boost::json::object record{{"min_speed", value}};
        EXPECT_EQ(min_speed_of(record), value);
    }
}

// Falsy values are the empty string, numeric zero including -0.0, false, null and empty
// containers, while the string "0" is truthy; to_text gives strings without quotes and other
// values serialized compactly with member order kept, so 1e21 reads 1e+21.
TEST(RecordAccess, TruthAndTextOfEveryKind) {
    struct Case {
        const char* json;
        bool truthy;
        std::string text;
    };
    const Case cases[] = {
        {R"("")", false, ""},      {R"("⚡ x")", true, "⚡ x"},
        {R"("0")", true, "0"},     {"0", false, "0"},
        {"-40", true, "-40"},      {"18446744073709551615", true, "18446744073709551615"},
        {"0.0", false, "0"},       {"-0.0", false, "-0"},
        {"2.5", true, "2.5"},      {"0.1", true, "0.1"},
        {"1e21", true, "1e+21"},   {"true", true, "true"},
        {"false", false, "false"}, {"null", false, "null"},
        {"[]", false, "[]"},       {R"([1, "a"])", true, R"([1,"a"])"},
        {"{}", false, "{}"},       {R"({"b": 1, "a": "х"})", true, R"({"b":1,"a":"х"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const boost::json::value value = boost::json::parse(c.json);
        EXPECT_EQ(truthy(value), c.truthy);
        EXPECT_EQ(to_text(value), c.text);
    }
}

}  // namespace
}  // namespace velmora
