/*
 * Tests how the drive is named and then matched to a database record. query_drive_name turns the
 * caption scripted into fake_io into a name with an is_text flag, or into nothing when no drive is
 * present. match_drive_record looks for each database key inside that name, ignoring case through
 * to_lower_unicode. It returns the first matching record in the database's own order, or
 * DEFAULT_DRIVE_INFO when none matches. Platform failures and malformed databases surface as
 * Failure.
 */
#include "probe/drive_identification.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <optional>
#include <string>

#include "databases/failure.h"
#include "tests/fake/fake_windows_io.h"

namespace velmora {
namespace {

using Kind = windows_io::DriveCaption::Kind;

struct CaptionCase {
    const char* name;
    bool drive_present;
    windows_io::DriveCaption caption;
    // A plain pointer, not std::optional<std::string>: with that, GCC 12 at -O2
    // warns (-Wmaybe-uninitialized) about the strings of these rows, which
    // stops the Release build, where warnings are errors.
    const char* text;  // null: no drive
    bool is_text;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const CaptionCase& c, std::ostream* os) { *os << c.name; }

class QueryDriveName : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(QueryDriveName, NamesTheFirstDrive) {
    const CaptionCase& c = GetParam();
    fake_io::Script script;
    script.drive_present = c.drive_present;
    script.caption = c.caption;
    // The script has to be installed before query_drive_name runs, since the query reads its
    // caption through fake_io.
    fake_io::reset(script);

    const auto name = query_drive_name();
    ASSERT_EQ(name.has_value(), c.text != nullptr);
    if (name) {
        EXPECT_EQ(name->text, c.text);
        EXPECT_EQ(name->is_text, c.is_text);
    }
}

// A null caption and an empty text caption both fall back to "CD-ROM Drive", while blanks are kept
// as they are. A NotText caption keeps its text but comes back with is_text false. With no drive
// the caption is never used, hence "ignored".
INSTANTIATE_TEST_SUITE_P(
    Captions, QueryDriveName,
    ::testing::Values(CaptionCase{"NoDrive", false, {Kind::Text, "ignored"}, nullptr, true},
                      CaptionCase{"Text",
                                  true,
                                  {Kind::Text, "HL-DT-ST DVDRAM GH24NSD1"},
                                  "HL-DT-ST DVDRAM GH24NSD1",
                                  true},
                      CaptionCase{"Null", true, {Kind::Null, ""}, "CD-ROM Drive", true},
                      CaptionCase{"Empty", true, {Kind::Text, ""}, "CD-ROM Drive", true},
                      CaptionCase{"BlanksKept", true, {Kind::Text, "   "}, "   ", true},
                      CaptionCase{"NotText", true, {Kind::NotText, "42"}, "42", false}),
    [](const auto& info) { return info.param.name; });

TEST(QueryDriveNameFailure, PlatformFailurePassesThrough) {
    fake_io::Script script;
    // The query's failure text must reach the caller unchanged rather than being read as a missing
    // drive.
    script.caption_failure = "WMI unavailable";
    fake_io::reset(script);
    try {
        query_drive_name();
        FAIL() << "the query failure was swallowed";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "WMI unavailable");
    }
}

TEST(DefaultDriveInfo, HoldsItsFieldsInOrder) {
    // boost::json keeps an object's insertion order when serializing, so this one string pins the
    // field order as well as every default value.
    const std::string expected =
        R"j({"vendor":"Неизвестен (Стандартный)","type":"Универсальный","weight_g":650,)j"
        R"j("interface":"Не определен","vibration_risk":"СРЕДНИЙ",)j"
        R"j("max_safe_audio_speed":16,"notes":""})j";
    EXPECT_EQ(boost::json::serialize(DEFAULT_DRIVE_INFO), expected);
}

// Each record names itself in `vendor`, so a match shows which key won.
const boost::json::value DRIVES = boost::json::parse(R"({
    "SDRW-08D2S-U": {"vendor": "asus"},
    "PREMIUM": {"vendor": "plextor"},
    "DVD": {"vendor": "short"},
    "DVD-RW DRIVE": {"vendor": "long"},
    "привод": {"vendor": "cyrillic lower"},
    "ДИСКОВОД Ё": {"vendor": "cyrillic upper"},
    "ЂЋЏ": {"vendor": "serbian"},
    "ȘTEFAN": {"vendor": "latin extended-b upper"},
    "țară": {"vendor": "latin extended-b lower"},
    "ἈΛΦΑ": {"vendor": "greek extended upper"},
    "ᾠδή": {"vendor": "greek extended lower"},
    "4\u212A": {"vendor": "kelvin sign"}
})");

struct MatchCase {
    const char* name;
    std::string drive_name;
    std::optional<std::string> vendor;  // nothing: DEFAULT_DRIVE_INFO
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchDriveRecord : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchDriveRecord, FirstKeyInTheNameWins) {
    const MatchCase& c = GetParam();
    // The name is always passed with is_text true, so only the matching rules are under test here;
    // a name that is not text has its own test below.
    const boost::json::value record = match_drive_record({c.drive_name, true}, DRIVES);
    if (c.vendor) {
        EXPECT_EQ(record.at("vendor").as_string(), *c.vendor);
    } else {
        EXPECT_EQ(record, DEFAULT_DRIVE_INFO);
    }
}

// In EarlierKeyBeatsLongerKey, "TSST DVD-RW DRIVE" holds both "DVD" and "DVD-RW DRIVE"; "DVD"
// comes first in DRIVES, so "short" wins over the longer key. DifferentCyrillicLetterMisses shows
// that ё and е are not folded together. The Kelvin sign rows show that the sign lower-cases to an
// ASCII k on either side.
INSTANTIATE_TEST_SUITE_P(
    Names, MatchDriveRecord,
    ::testing::Values(MatchCase{"ExactKey", "ASUS SDRW-08D2S-U USB Device", "asus"},
                      MatchCase{"LowerCaseName", "asus sdrw-08d2s-u", "asus"},
                      MatchCase{"MixedCaseName", "PLEXTOR PrEmIuM", "plextor"},
                      MatchCase{"KeyInsideAWord", "XPREMIUMX", "plextor"},
                      MatchCase{"EarlierKeyBeatsLongerKey", "TSST DVD-RW DRIVE", "short"},
                      MatchCase{"LowerKeyUpperName", "ПРИВОД CD", "cyrillic lower"},
                      MatchCase{"UpperKeyLowerName", "внешний дисковод ё", "cyrillic upper"},
                      MatchCase{"CyrillicBeyondBasic", "ђћџ", "serbian"},
                      MatchCase{"DifferentCyrillicLetterMisses", "дисковод е", std::nullopt},
                      MatchCase{"UpperKeyLatinExtendedB", "unitate ștefan",
                                "latin extended-b upper"},
                      MatchCase{"LowerKeyLatinExtendedB", "ȚARĂ CD-RW", "latin extended-b lower"},
                      MatchCase{"UpperKeyGreekExtended", "δίσκος ἀλφα", "greek extended upper"},
                      MatchCase{"LowerKeyGreekExtended", "ΝΈΑ ᾨΔΉ", "greek extended lower"},
                      MatchCase{"KelvinSignKeyAsciiName", "Ultra 4k Blu-ray", "kelvin sign"},
                      MatchCase{"KelvinSignName", "ULTRA 4\u212A BLU-RAY", "kelvin sign"},
                      MatchCase{"NoKey", "HL-DT-ST BD-RE", std::nullopt},
                      MatchCase{"FallbackName", "CD-ROM Drive", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(MatchDriveRecordOrder, EmptyKeyTakesEveryDriveWhenFirst) {
    // The empty key is a substring of every name, the empty name included, and it sits first in
    // the object. It therefore takes both lookups ahead of "PREMIUM".
    const auto drives = boost::json::parse(R"({"": {"vendor": "any"}, "PREMIUM": {}})");
    EXPECT_EQ(match_drive_record({"Plextor PREMIUM", true}, drives).at("vendor"), "any");
    EXPECT_EQ(match_drive_record({"", true}, drives).at("vendor"), "any");
}

TEST(MatchDriveRecordOrder, EmptyDatabaseGivesTheDefault) {
    EXPECT_EQ(match_drive_record({"PREMIUM", true}, boost::json::object{}), DEFAULT_DRIVE_INFO);
}

TEST(MatchDriveRecordFailures, DatabaseThatIsNotAnObjectFails) {
    // Arrays, strings and null all fail, even an array that holds a usable object, so the top
    // level itself must be an object.
    for (const char* text : {"[]", R"([{"PREMIUM": {}}])", R"("PREMIUM")", "null"}) {
        EXPECT_THROW(match_drive_record({"PREMIUM", true}, boost::json::parse(text)), Failure)
            << text;
    }
}

TEST(MatchDriveRecordFailures, NameThatIsNotTextFailsOnlyWhenThereIsAKeyToMatch) {
    // A name that is not text fails against a database that has keys. An empty database still
    // returns the default, without the name ever being looked at.
    EXPECT_THROW(match_drive_record({"42", false}, DRIVES), Failure);
    EXPECT_EQ(match_drive_record({"42", false}, boost::json::object{}), DEFAULT_DRIVE_INFO);
}

TEST(ToLowerUnicode, MapsUpperCaseLetters) {
    // Each pair is input then expected output. Characters already lower case or with no case, such
    // as ×, ß, ÿ, ı, ĸ, ſ and ς, must come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"ASUS SDRW-08D2S-U [x] 09", "asus sdrw-08d2s-u [x] 09"},
        {"ÀÉÎÕÖØÞ × ß ÿ", "àéîõöøþ × ß ÿ"},
        {"ĀĆĚĞĮĲĹŁŃŊŒŠŸŹŽ ı ĸ ſ", "āćěğįĳĺłńŋœšÿźž ı ĸ ſ"},
        {"ΑΒΓΔΆΈΉΊΌΎΏΣΩ ς", "αβγδάέήίόύώσω ς"},
        {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюя"},
        {"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ", "ѐёђѓєѕіїјљњћќѝўџ"},
        {"ѢѲҐҒҚӀӁӃӐӘӨԀ", "ѣѳґғқӏӂӄӑәөԁ"},
        {"ԱԲ ẞ ḀẠỸ ＡＺ", "աբ ß ḁạỹ ａｚ"},
        {"already lower: привод ё", "already lower: привод ё"},
        // Beyond the blocks above: Latin Extended-B, Greek Extended, Georgian,
        // Cherokee, Glagolitic, Deseret, Cyrillic Extended-B, letterlike
        // symbols, Roman numerals, circled letters.
        {"ȘȚƁǄ ἈᾈῼΌ ႠᎠ ⰀⰮ 𐐀𐐧 Ꙁ", "șțɓǆ ἀᾀῳό ⴀꭰ ⰰⱞ 𐐨𐑏 ꙁ"},
        {"\u212A \u2126 \u212B ⅫⅠ ⒶⓏ", "k ω å ⅻⅰ ⓐⓩ"},
    };
    for (const auto& [upper, lower] : cases) {
        EXPECT_EQ(to_lower_unicode(upper), lower) << upper;
    }
}

TEST(ToLowerUnicode, DottedCapitalIBecomesIAndCombiningDot) {
    // This is the one mapping here that grows: İ becomes i followed by a combining dot above, so
    // one code point turns into two.
    EXPECT_EQ(to_lower_unicode("İSTANBUL"), "i\u0307stanbul");
}

// No final-sigma rule: a key lower-cases the same inside a name as on its own.
TEST(ToLowerUnicode, CapitalSigmaAlwaysBecomesSmallSigma) {
    // Both word-final capitals, the one in ΟΔΟΣ and the lone Σ, still come out as σ.
    EXPECT_EQ(to_lower_unicode("ΟΔΟΣ ΣΑΣ. Σ"), "οδοσ σασ. σ");
    EXPECT_EQ(to_lower_unicode("ς"), "ς");
}

TEST(ToLowerUnicode, KeepsBytesThatAreNotUtf8) {
    // Invalid sequences are copied byte for byte, while the ASCII letters around them are still
    // lowered. The last row shows decoding starting again at the byte right after a broken lead
    // byte.
    const std::pair<std::string, std::string> cases[] = {
        {"A\xC0\xAF"
         "B",
         "a\xC0\xAF"
         "b"},  // overlong '/'
        {"A\xED\xA0\x80"
         "B",
         "a\xED\xA0\x80"
         "b"},  // surrogate
        {"\xFF"
         "A\xD0",
         "\xFF"
         "a\xD0"},                         // stray and truncated lead bytes
        {"\xD0\xD0\x90", "\xD0\xD0\xB0"},  // a broken sequence, then А
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_lower_unicode(input), expected);
    }
}

}  // namespace
}  // namespace velmora
