/*
 * Checks compose_recommendation, which takes a disc code, a disc database, a drive record and a
 * ScanResult already holding that code, and fills the result's vendor, grade and report text.
 * Whole-report tests pin the exact texts for a listed disc, a conflicting disc and an unlisted
 * one. The SpeedRule suite compares only the chosen speed and the text after the explanation
 * heading, rebuilt from the fragment constants and helpers. The CompositionFailure suite expects a
 * Failure and checks which fields were stored before it. Drives and databases are built by editing
 * copies of the built-in records, so each case differs only in the members it names.
 */
#include "probe/recommendation.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "databases/failure.h"
#include "databases/records.h"
#include "databases/templates.h"
#include "probe/drive_identification.h"
#include "probe/scan_result.h"

namespace velmora {
namespace {

namespace json = boost::json;

// Report texts as the user reads them, spelled out in full. Formatting is off
// because the formatter cannot measure the emoji and keeps re-splitting them.
// clang-format off
constexpr std::string_view kLightHead =
    "Для легкого портативного привода запись на высоких скоростях (16х) ЗАПРЕЩЕНА — "
    "микровибрации пластика создадут критический джиттер. Скорость снижена до ";
constexpr std::string_view kLightTail = "x для стабилизации луча. ";
constexpr std::string_view kMakerText =
    "Ниже 8х опускать также нельзя: современный лазер на сверхмалой скорости оплавит "
    "фталоцианиновый слой.";
constexpr std::string_view kHeavyHead =
    "Тяжелое стабильное шасси привода позволяет выполнить качественный глубокий прожиг на "
    "стабильных ";
constexpr std::string_view kHeavyTail = "x.";
// Both note headings begin with a blank line, which separates each note from the text before it;
// the disc note comes before the drive note.
constexpr std::string_view kDiscNoteHead = "\n\n📋 Справка по матрице из atip_db.json:\n";
constexpr std::string_view kDriveNoteHead = "\n\nℹ️ Из файла drives_db.json: ";
constexpr std::string_view kConflictHead =
    "⚠️ ВНИМАНИЕ: Физический конфликт прожига! Матрице требуется минимум ";
constexpr std::string_view kConflictMid1 = "x (свойства слоя), но ваш легкий привод (";
constexpr std::string_view kConflictMid2 = "г) на скоростях выше ";
constexpr std::string_view kConflictTail = "x начнет вибрировать и портить питы.";
// Starts with the x that ends the speed line, so a searched speed of 8 cannot match the start of a
// longer number such as 80.
constexpr std::string_view kWhy = "x\n\n💡 ПОЧЕМУ ТАК:\n";
constexpr std::string_view kAsusNotes = "⚠️ Склонен к резонансу. Писать строго на 8х.";
constexpr std::string_view kPremiumNotes = "👑 ЭТАЛОН.";
constexpr std::string_view kTaiyoRec = "⚡ АУДИОФИЛЬСКИЙ СТАНДАРТ.";
constexpr std::string_view kMoserRec = "⚠️ ТИПИЧНЫЙ МАСС-МАРКЕТ.";

// The slim drive weighs 250 g, so the light text applies. Taiyo's minimum of 4 is raised to the
// floor of 8 that drives under 400 g get. No maker text follows because the vendor holds neither
// CMC nor Moser Baer.
const std::string kTaiyoOnAsusReport =
    "📊 ТЕХНИЧЕСКИЙ КРОСС-АНАЛИЗ ОБОРУДОВАНИЯ:\n"
    "• Ваш привод: ASUS (Внешний Slim)\n"
    "• Физика: Вес 250г, шина USB 2.0.\n"
    "• Риск резонанса корпуса привода: КРИТИЧЕСКИ ВЫСОКИЙ\n"
    "• Свойства слоя CD-R: Cyanine (Зеленый) (Taiyo Yuden (Japan))\n"
    "\n"
    "🎯 ОПТИМАЛЬНАЯ АУДИОФИЛЬСКАЯ СКОРОСТЬ: 8x\n"
    "\n"
    "💡 ПОЧЕМУ ТАК:\n"
    "Для легкого портативного привода запись на высоких скоростях (16х) ЗАПРЕЩЕНА — "
    "микровибрации пластика создадут критический джиттер. Скорость снижена до 8x для "
    "стабилизации луча. \n"
    "\n"
    "📋 Справка по матрице из atip_db.json:\n"
    "⚡ АУДИОФИЛЬСКИЙ СТАНДАРТ.\n"
    "\n"
    "ℹ️ Из файла drives_db.json: ⚠️ Склонен к резонансу. Писать строго на 8х.";
// The same drive with a disc minimum of 16 above its limit of 8: the speed falls to the limit, the
// Moser Baer vendor adds the maker text after the light text, and the conflict paragraph comes
// before the disc note.
const std::string kConflictReport =
    "📊 ТЕХНИЧЕСКИЙ КРОСС-АНАЛИЗ ОБОРУДОВАНИЯ:\n"
    "• Ваш привод: ASUS (Внешний Slim)\n"
    "• Физика: Вес 250г, шина USB 2.0.\n"
    "• Риск резонанса корпуса привода: КРИТИЧЕСКИ ВЫСОКИЙ\n"
    "• Свойства слоя CD-R: Phthalocyanine (Moser Baer (India))\n"
    "\n"
    "🎯 ОПТИМАЛЬНАЯ АУДИОФИЛЬСКАЯ СКОРОСТЬ: 8x\n"
    "\n"
    "💡 ПОЧЕМУ ТАК:\n"
    "Для легкого портативного привода запись на высоких скоростях (16х) ЗАПРЕЩЕНА — "
    "микровибрации пластика создадут критический джиттер. Скорость снижена до 8x для "
    "стабилизации луча. Ниже 8х опускать также нельзя: современный лазер на сверхмалой скорости "
    "оплавит фталоцианиновый слой.\n"
    "\n"
    "⚠️ ВНИМАНИЕ: Физический конфликт прожига! Матрице требуется минимум 16x (свойства слоя), "
    "но ваш легкий привод (250г) на скоростях выше 8x начнет вибрировать и портить питы.\n"
    "\n"
    "📋 Справка по матрице из atip_db.json:\n"
    "⚠️ ТИПИЧНЫЙ МАСС-МАРКЕТ.\n"
    "\n"
    "ℹ️ Из файла drives_db.json: ⚠️ Склонен к резонансу. Писать строго на 8х.";
// An unlisted code gets only this text, with the drive's limit of 8 given as the safe speed.
const std::string kUnlistedReport =
    "Обнаружена матрица (98m10s01f), отсутствующая в файле atip_db.json.\n"
    "Безопасная скорость для вашего привода на основе drives_db.json: 8x.";
// clang-format on

json::value default_drive() { return DEFAULT_DRIVE_INFO; }

// Returns the record by value, so callers may edit it without touching the shared template.
json::value template_drive(std::string_view key) { return as_map(*TEMPLATE_DRIVES).at(key); }

// A drive that differs from the default one only in what the speed rule reads.
json::value drive(json::value weight_g, json::value limit, std::string_view notes = "") {
    // Starts from a copy of the default drive, so every other member a composition reads stays
    // present.
    json::value record = default_drive();
    record.as_object()["weight_g"] = std::move(weight_g);
    record.as_object()["max_safe_audio_speed"] = std::move(limit);
    // An empty notes string counts as false, so by default no drive note appears in the report.
    record.as_object()["notes"] = notes;
    return record;
}

// The built-in disc database with one record edited or added.
json::value atip_db_with(std::string_view code, const std::function<void(json::object&)>& edit) {
    json::value db = *TEMPLATE_ATIP;
    json::object& records = db.as_object();
    // A code absent from the database is first added as a copy of the generated record, so the
    // edit always has an object to change.
    if (!records.contains(code)) {
        records[code] = GENERATED_ATIP_RECORD;
    }
    edit(records[code].as_object());
    return db;
}

json::value atip_db_with_min_speed(std::string_view code, json::value min_speed) {
    // The lambda captures min_speed by reference, which holds because atip_db_with calls it before
    // returning.
    return atip_db_with(code, [&](json::object& r) { r["min_speed"] = min_speed; });
}

ScanResult scan_with_code(const std::string& code) {
    // The result starts as the default with only the code set, so a test can compare the whole
    // result against DEFAULT_RESULT plus the fields it expects to change.
    ScanResult res = DEFAULT_RESULT;
    res.atip_code = code;
    return res;
}

std::string light(std::string_view speed) {
    // These helpers rebuild the explanation fragments around a speed text, matching the
    // spelled-out reports above.
    return std::string(kLightHead).append(speed).append(kLightTail);
}
std::string heavy(std::string_view speed) {
    return std::string(kHeavyHead).append(speed).append(kHeavyTail);
}
std::string conflict(std::string_view mat_min, std::string_view weight, std::string_view limit) {
    // The conflict paragraph opens with its own blank line and comes after the speed explanation
    // and any maker text, before the notes.
    return std::string("\n\n")
        .append(kConflictHead)
        .append(mat_min)
        .append(kConflictMid1)
        .append(weight)
        .append(kConflictMid2)
        .append(limit)
        .append(kConflictTail);
}
std::string disc_note(std::string_view rec) { return std::string(kDiscNoteHead).append(rec); }
std::string drive_note(std::string_view notes) { return std::string(kDriveNoteHead).append(notes); }

// The rec of the record under 97m30s21f, whose vendor is Ritek Corp.
constexpr std::string_view kRitekRec = "⚠️ Масс-маркет болванка.";

TEST(Recommendation, ListedDiscOnSlimDriveGivesTheWholeReport) {
    ScanResult res = scan_with_code("97m24s01f");
    // The built-in database already lists this code, so no edit is needed.
    compose_recommendation("97m24s01f", *TEMPLATE_ATIP, template_drive("SDRW-08D2S-U"), res);

    ScanResult expected = DEFAULT_RESULT;
    expected.atip_code = "97m24s01f";
    expected.vendor = "Taiyo Yuden (Japan)";
    expected.grade = "Premium / Эталон";
    expected.rec = kTaiyoOnAsusReport;
    EXPECT_EQ(res, expected);
}

TEST(Recommendation, ConflictOnSlimDriveGivesTheWholeReport) {
    ScanResult res = scan_with_code("97m15s01f");
    // Raising the minimum to 16, above the slim drive's limit of 8, forces the conflict branch.
    compose_recommendation("97m15s01f", atip_db_with_min_speed("97m15s01f", 16),
                           template_drive("SDRW-08D2S-U"), res);

    ScanResult expected = DEFAULT_RESULT;
    expected.atip_code = "97m15s01f";
    expected.vendor = "Moser Baer (India)";
    expected.grade = "Среднее / Бюджетное";
    expected.rec = kConflictReport;
    EXPECT_EQ(res, expected);
}

TEST(Recommendation, UnlistedDiscGetsTheShortReport) {
    ScanResult res = scan_with_code("98m10s01f");
    // 98m10s01f is not in the built-in database, so the short report is used with the drive's
    // limit of 8.
    compose_recommendation("98m10s01f", *TEMPLATE_ATIP, template_drive("SDRW-08D2S-U"), res);

    ScanResult expected = DEFAULT_RESULT;
    expected.atip_code = "98m10s01f";
    expected.vendor = "Редкий OEM";
    expected.grade = "Требуется ручной тест";
    expected.rec = kUnlistedReport;
    EXPECT_EQ(res, expected);
}

TEST(Recommendation, LookupIsExact) {
    // A JSON array holding the right key is not a map, so a lookup in it never succeeds.
    const json::value not_a_map = json::parse(R"([{"97m24s01f": {}}])");
    // A frame without its leading zero, other letter case and a leading space each miss the key,
    // which shows that the lookup is exact.
    const struct {
        std::string code;
        const json::value* db;
    } cases[] = {
        {"97m24s1f", TEMPLATE_ATIP.get()},
        {"97M24S01F", TEMPLATE_ATIP.get()},
        {" 97m24s01f", TEMPLATE_ATIP.get()},
        {"97m24s01f", &not_a_map},
    };
    for (const auto& c : cases) {
        ScanResult res = scan_with_code(c.code);
        compose_recommendation(c.code, *c.db, default_drive(), res);
        EXPECT_EQ(res.vendor, "Редкий OEM") << c.code;
        EXPECT_EQ(res.grade, "Требуется ручной тест") << c.code;
        // The default drive's limit is 16, which the unlisted text reports as the safe speed.
        EXPECT_EQ(res.rec, "Обнаружена матрица (" + c.code +
                               "), отсутствующая в файле atip_db.json.\n"
                               "Безопасная скорость для вашего привода на основе "
                               "drives_db.json: 16x.")
            << c.code;
    }
}

// One listed disc on one drive: the speed shown and everything after the
// explanation heading.
struct SpeedCase {
    const char* name;
    json::value drive;
    json::value atip_db;
    std::string code;
    std::string speed;
    std::string explanation;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedRule : public testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedRule, ChoosesSpeedAndExplains) {
    const SpeedCase& c = GetParam();
    ScanResult res = scan_with_code(c.code);
    compose_recommendation(c.code, c.atip_db, c.drive, res);

    // The searched line holds the speed followed by the explanation heading, so what remains after
    // it is exactly the explanation and the notes.
    const std::string speed_line = "СКОРОСТЬ: " + c.speed + std::string(kWhy);
    const std::size_t at = res.rec.find(speed_line);
    // ASSERT stops the case here, because the substr below needs a found position.
    ASSERT_NE(at, std::string::npos) << res.rec;
    EXPECT_EQ(res.rec.substr(at + speed_line.size()), c.explanation);
}

// Numeric members may be signed, unsigned or floating and compare by exact value. The last case
// needs 2^53 + 3 to stay below 2^53 + 4.0, which a comparison in double would call equal.
std::vector<SpeedCase> speed_cases() {
    // The slim template drive weighs 250 g, has a limit of 8 and has its own notes, which appear
    // as a drive note.
    const json::value asus = template_drive("SDRW-08D2S-U");
    // Refers to the shared template without copying it; cases that change the database go through
    // atip_db_with, which copies it.
    const json::value& builtin = *TEMPLATE_ATIP;
    // Erasing min_speed makes the rule take 8 as the disc minimum, as the MissingMinSpeed cases
    // show.
    const auto no_min_speed = [](json::object& r) { r.erase("min_speed"); };
    // Returns an edit that replaces the vendor, so one disc record can carry any vendor text.
    const auto maker = [](std::string_view vendor) {
        return [vendor](json::object& r) { r["vendor"] = vendor; };
    };
    // 2^63 lies beyond the signed 64-bit range, so it checks that an unsigned weight that large
    // still counts as 400 g or more and gets no floor.
    const json::value big = json::value(std::uint64_t{1} << 63);
    // A limit strictly below the disc minimum is a conflict: the speed is the limit, and no floor
    // applies. Otherwise the speed is the disc minimum, raised to 8 when the drive weighs under
    // 400 g, as FloorOn300Grams and NoFloor400Grams show with Taiyo's minimum of 4. Drives up to
    // 250 g get the light text, and only those test the vendor for CMC or Moser Baer,
    // case-sensitively. A disc rec that is empty, absent or zero adds no disc note, and a number
    // is printed in decimal.
    return {
        // The built-in records.
        {"TaiyoOnSlimDrive", asus, builtin, "97m24s01f", "8",
         light("8") + disc_note(kTaiyoRec) + drive_note(kAsusNotes)},
        {"MoserBaerOnDefaultDrive", default_drive(), builtin, "97m15s01f", "8",
         heavy("8") + disc_note(kMoserRec)},
        {"TaiyoOnPremium", template_drive("PREMIUM"), builtin, "97m24s01f", "4",
         heavy("4") + disc_note(kTaiyoRec) + drive_note(kPremiumNotes)},
        {"FloorOn300Grams", drive(300, 24), builtin, "97m24s01f", "8",
         heavy("8") + disc_note(kTaiyoRec)},
        {"GeneratedKeyOnSlimDrive", asus, builtin, "97m30s21f", "8",
         light("8") + disc_note(kRitekRec) + drive_note(kAsusNotes)},

        // Conflict: strictly below mat_min, and then neither weight nor floor.
        {"LimitEqualToMinIsNoConflict", drive(1000, 12), atip_db_with_min_speed("97m24s01f", 12),
         "97m24s01f", "12", heavy("12") + disc_note(kTaiyoRec)},
        {"LimitOneBelowMinConflicts", drive(1000, 11), atip_db_with_min_speed("97m24s01f", 12),
         "97m24s01f", "11", heavy("11") + conflict("12", "1000", "11") + disc_note(kTaiyoRec)},
        {"ConflictGoesBelowTheFloor", drive(200, 4), builtin, "97m30s21f", "4",
         light("4") + conflict("8", "200", "4") + disc_note(kRitekRec)},
        {"MissingMinSpeedCountsAsEight", drive(1000, 4), atip_db_with("97m30s21f", no_min_speed),
         "97m30s21f", "4", heavy("4") + conflict("8", "1000", "4") + disc_note(kRitekRec)},
        {"MissingMinSpeedNoConflict", drive(1000, 16), atip_db_with("97m30s21f", no_min_speed),
         "97m30s21f", "8", heavy("8") + disc_note(kRitekRec)},

        // Weight thresholds: the floor below 400 g, the light text up to 250 g.
        {"Floor399Grams", drive(399, 40), builtin, "97m24s01f", "8",
         heavy("8") + disc_note(kTaiyoRec)},
        {"NoFloor400Grams", drive(400, 40), builtin, "97m24s01f", "4",
         heavy("4") + disc_note(kTaiyoRec)},
        {"Light250Grams", drive(250, 40), builtin, "97m15s01f", "8",
         light("8") + kMakerText.data() + disc_note(kMoserRec)},
        {"Heavy251GramsNoMakerText", drive(251, 40), builtin, "97m15s01f", "8",
         heavy("8") + disc_note(kMoserRec)},

        // Maker test: case-sensitive substrings, light drives only.
        {"CmcInsideVendor", drive(250, 40),
         atip_db_with("97m30s21f", maker("Verbatim/CMC Magnetics")), "97m30s21f", "8",
         light("8") + kMakerText.data() + disc_note(kRitekRec)},
        {"CmcOtherCase", drive(250, 40), atip_db_with("97m30s21f", maker("cmc magnetics")),
         "97m30s21f", "8", light("8") + disc_note(kRitekRec)},
        {"MoserBaerOtherCase", drive(250, 40), atip_db_with("97m30s21f", maker("MOSER BAER")),
         "97m30s21f", "8", light("8") + disc_note(kRitekRec)},
        {"CmcOnHeavyDrive", drive(1200, 40), atip_db_with("97m30s21f", maker("CMC")), "97m30s21f",
         "8", heavy("8") + disc_note(kRitekRec)},
        {"HeavyDriveNeverTestsVendorKind", drive(1200, 40),
         atip_db_with("97m30s21f", [](json::object& r) { r["vendor"] = nullptr; }), "97m30s21f",
         "8", heavy("8") + disc_note(kRitekRec)},

        // Notes: shown only when present and true.
        {"EmptyDiscRec", drive(1200, 40, "drive note"),
         atip_db_with("97m30s21f", [](json::object& r) { r["rec"] = ""; }), "97m30s21f", "8",
         heavy("8") + drive_note("drive note")},
        {"AbsentDiscRec", drive(1200, 40, "drive note"),
         atip_db_with("97m30s21f", [](json::object& r) { r.erase("rec"); }), "97m30s21f", "8",
         heavy("8") + drive_note("drive note")},
        {"FalseDiscRec", drive(1200, 40),
         atip_db_with("97m30s21f", [](json::object& r) { r["rec"] = 0; }), "97m30s21f", "8",
         heavy("8")},
        {"NumericDiscRecInsertedAsDecimal", drive(1200, 40),
         atip_db_with("97m30s21f", [](json::object& r) { r["rec"] = 42; }), "97m30s21f", "8",
         heavy("8") + disc_note("42")},

        // Numbers of different widths compare by value.
        {"FractionalMinSpeedGetsTheFloor", drive(300, 40), atip_db_with_min_speed("97m30s21f", 7.5),
         "97m30s21f", "8", heavy("8") + disc_note(kRitekRec)},
        {"FractionalMinSpeedAboveLimit", drive(1000, 8), atip_db_with_min_speed("97m30s21f", 8.5),
         "97m30s21f", "8", heavy("8") + conflict("8.5", "1000", "8") + disc_note(kRitekRec)},
        {"FractionalWeightJustAboveLight", drive(250.5, 40), builtin, "97m30s21f", "8",
         heavy("8") + disc_note(kRitekRec)},
        {"UnsignedLimitBelowSignedMin", drive(1000, std::uint64_t{4}), builtin, "97m30s21f", "4",
         heavy("4") + conflict("8", "1000", "4") + disc_note(kRitekRec)},
        {"HugeUnsignedWeightIsHeavy", drive(big, 40), builtin, "97m24s01f", "4",
         heavy("4") + disc_note(kTaiyoRec)},
        {"NegativeLimitConflicts", drive(1000, -1), builtin, "97m24s01f", "-1",
         heavy("-1") + conflict("4", "1000", "-1") + disc_note(kTaiyoRec)},
        // 2^53 + 3 would round to 2^53 + 4 as a double and compare equal.
        {"IntegerJustBelowHugeFraction", drive(1000, 9007199254740995),
         atip_db_with_min_speed("97m30s21f", 9007199254740996.0), "97m30s21f", "9007199254740995",
         heavy("9007199254740995") + conflict("9007199254740996", "1000", "9007199254740995") +
             disc_note(kRitekRec)},
    };
}

// Each instance is named after its case's name field, which must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SpeedRule, testing::ValuesIn(speed_cases()),
                         [](const testing::TestParamInfo<SpeedCase>& info) {
                             return std::string(info.param.name);
                         });

// A failing composition: the failure's text and the whole result left behind.
struct FailureCase {
    const char* name;
    json::value drive;
    json::value atip_db;
    std::string code;
    std::optional<std::string> failure_text;  // nullopt: any text
    std::string vendor;
    std::string grade;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CompositionFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CompositionFailure, FailsAndKeepsWhatWasStored) {
    const FailureCase& c = GetParam();
    // Like the other suites, the result starts from the default with only the code set.
    ScanResult res = scan_with_code(c.code);
    // FAIL returns from the test at once when no Failure is thrown, so the field checks below run
    // only after a failure was caught.
    try {
        compose_recommendation(c.code, c.atip_db, c.drive, res);
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        // A case whose failure text is nullopt only requires some non-empty text.
        if (c.failure_text) {
            EXPECT_EQ(failure.what(), *c.failure_text);
        } else {
            EXPECT_STRNE(failure.what(), "");
        }
    }
    // Whatever was stored before the failure stays, so the expected vendor and grade show the step
    // at which composition stopped.
    ScanResult expected = DEFAULT_RESULT;
    expected.atip_code = c.code;
    expected.vendor = c.vendor;
    expected.grade = c.grade;
    EXPECT_EQ(res, expected);
}

std::vector<FailureCase> failure_cases() {
    const std::string taiyo = "Taiyo Yuden (Japan)";
    const std::string taiyo_grade = "Premium / Эталон";
    const std::string ritek = "Ritek Corp.";
    const std::string ritek_grade = "Среднее";
    // Leaving vendor and grade at their defaults means the failure came before either of them was
    // stored.
    const std::string untouched_vendor = DEFAULT_RESULT.vendor;
    const std::string untouched_grade = DEFAULT_RESULT.grade;
    const json::value& builtin = *TEMPLATE_ATIP;
    // Copies the slim template drive and erases one member from it.
    const auto without = [](std::string_view member) {
        json::value record = template_drive("SDRW-08D2S-U");
        record.as_object().erase(member);
        return record;
    };
    // Edits the record under 97m30s21f, which the built-in database already lists.
    const auto disc = [](const std::function<void(json::object&)>& edit) {
        return atip_db_with("97m30s21f", edit);
    };
    // Vendor and grade are stored only after both have been read, so a missing grade leaves the
    // vendor unset as well. Failures from the drive record, the dye, the speed numbers and the
    // light-drive vendor test come after storing; the weight is checked even when a conflict is
    // reached. A non-text vendor on a light drive stays as its serialised JSON text, so 42 becomes
    // 42. An unlisted code stores its fixed vendor and grade before it fails on a bad drive.
    return {
        // Missing members: the name between apostrophes.
        {"DriveWithoutNotes", without("notes"), builtin, "97m24s01f", "'notes'", taiyo,
         taiyo_grade},
        {"DriveWithoutWeight", without("weight_g"), builtin, "97m24s01f", "'weight_g'", taiyo,
         taiyo_grade},
        {"DriveWithoutInterface", without("interface"), builtin, "97m24s01f", "'interface'", taiyo,
         taiyo_grade},
        {"DiscWithRecButNoDye", default_drive(), disc([](json::object& r) { r.erase("dye"); }),
         "97m30s21f", "'dye'", ritek, ritek_grade},
        {"DiscWithoutGradeStoresNeither", default_drive(),
         disc([](json::object& r) { r.erase("grade"); }), "97m30s21f", "'grade'", untouched_vendor,
         untouched_grade},
        {"DiscWithoutVendor", default_drive(), disc([](json::object& r) { r.erase("vendor"); }),
         "97m30s21f", "'vendor'", untouched_vendor, untouched_grade},
        {"UnlistedDriveWithoutLimit", without("max_safe_audio_speed"), builtin, "98m10s01f",
         "'max_safe_audio_speed'", "Редкий OEM", "Требуется ручной тест"},

        // Values that a comparison or the maker test cannot use.
        {"WeightAsText", drive("250", 40), builtin, "97m24s01f", "'weight_g' не является числом",
         taiyo, taiyo_grade},
        {"WeightAsTextOnConflict", drive("250", 2), builtin, "97m24s01f",
         "'weight_g' не является числом", taiyo, taiyo_grade},
        {"LimitAsBoolean", drive(250, true), builtin, "97m24s01f",
         "'max_safe_audio_speed' не является числом", taiyo, taiyo_grade},
        {"MinSpeedAsNull", default_drive(), atip_db_with_min_speed("97m30s21f", nullptr),
         "97m30s21f", "'min_speed' не является числом", ritek, ritek_grade},
        {"MinSpeedAsArray", default_drive(), atip_db_with_min_speed("97m30s21f", json::array{8}),
         "97m30s21f", "'min_speed' не является числом", ritek, ritek_grade},
        {"NumericVendorOnLightDrive", drive(250, 40),
         disc([](json::object& r) { r["vendor"] = 42; }), "97m30s21f",
         "'vendor' не является текстом", "42", ritek_grade},
        {"NullVendorOnLightDrive", drive(250, 40),
         disc([](json::object& r) { r["vendor"] = nullptr; }), "97m30s21f",
         "'vendor' не является текстом", "null", ritek_grade},
        {"ArrayVendorOnLightDrive", drive(250, 40),
         disc([](json::object& r) { r["vendor"] = json::array{"CMC"}; }), "97m30s21f",
         "'vendor' не является текстом", R"(["CMC"])", ritek_grade},

        // Records that are not objects.
        {"DiscRecordNotAnObject", default_drive(), json::parse(R"({"97m24s01f": "Taiyo Yuden"})"),
         "97m24s01f", std::nullopt, untouched_vendor, untouched_grade},
        {"DriveRecordNotAnObject", json::value(json::array{}), builtin, "97m24s01f", std::nullopt,
         taiyo, taiyo_grade},
        {"UnlistedWithDriveNotAnObject", json::value("ASUS"), builtin, "98m10s01f", std::nullopt,
         "Редкий OEM", "Требуется ручной тест"},
    };
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, CompositionFailure, testing::ValuesIn(failure_cases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velmora
