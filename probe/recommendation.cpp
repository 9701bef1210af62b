/*
 * Produces the disc verdict of a scan. It looks the lead-in code up in atip_db; for a listed disc
 * it picks a burn speed from the disc's minimum speed, the drive's safe limit and the drive's
 * weight, then joins fixed report texts with record values. An unlisted disc gets a short report
 * naming only the drive's limit. Record numbers keep their JSON width (signed, unsigned or double)
 * and are compared exactly across widths, so large integers are never rounded.
 */
#include "probe/recommendation.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "databases/failure.h"

namespace velmora {

namespace {

// Report texts, joined with record values in the order they appear. Formatting
// is off: the formatter mismeasures the emoji and keeps re-splitting them.
// clang-format off
constexpr std::string_view kPiece1 = "📊 ТЕХНИЧЕСКИЙ КРОСС-АНАЛИЗ ОБОРУДОВАНИЯ:\n• Ваш привод: ";
constexpr std::string_view kPiece3 = " (";
constexpr std::string_view kPiece5 = ")\n• Физика: Вес ";
constexpr std::string_view kPiece7 = "г, шина ";
constexpr std::string_view kPiece9 = ".\n• Риск резонанса корпуса привода: ";
constexpr std::string_view kPiece11 = "\n• Свойства слоя CD-R: ";
constexpr std::string_view kPiece13 = " (";
constexpr std::string_view kPiece15 = ")\n\n🎯 ОПТИМАЛЬНАЯ АУДИОФИЛЬСКАЯ СКОРОСТЬ: ";
constexpr std::string_view kPiece17 = "x\n\n💡 ПОЧЕМУ ТАК:\n";
constexpr std::string_view kLightBefore =
    "Для легкого портативного привода запись на высоких скоростях (16х) ЗАПРЕЩЕНА — "
    "микровибрации пластика создадут критический джиттер. Скорость снижена до ";
constexpr std::string_view kLightAfter = "x для стабилизации луча. ";
constexpr std::string_view kMakerText =
    "Ниже 8х опускать также нельзя: современный лазер на сверхмалой скорости оплавит "
    "фталоцианиновый слой.";
constexpr std::string_view kHeavyBefore =
    "Тяжелое стабильное шасси привода позволяет выполнить качественный глубокий прожиг на "
    "стабильных ";
constexpr std::string_view kHeavyAfter = "x.";
constexpr std::string_view kConflictAddition = "\n\n";
constexpr std::string_view kDiscNote = "\n\n📋 Справка по матрице из atip_db.json:\n";
constexpr std::string_view kDriveNote = "\n\nℹ️ Из файла drives_db.json: ";
constexpr std::string_view kConflict1 =
    "⚠️ ВНИМАНИЕ: Физический конфликт прожига! Матрице требуется минимум ";
constexpr std::string_view kConflict3 = "x (свойства слоя), но ваш легкий привод (";
constexpr std::string_view kConflict5 = "г) на скоростях выше ";
constexpr std::string_view kConflict7 = "x начнет вибрировать и портить питы.";
constexpr std::string_view kUnlistedVendor = "Редкий OEM";
constexpr std::string_view kUnlistedGrade = "Требуется ручной тест";
constexpr std::string_view kShort1 = "Обнаружена матрица (";
constexpr std::string_view kShort3 =
    "), отсутствующая в файле atip_db.json.\nБезопасная скорость для вашего привода на основе "
    "drives_db.json: ";
constexpr std::string_view kShort5 = "x.";
constexpr std::string_view kMoserBaer = "Moser Baer";
constexpr std::string_view kCmc = "CMC";
// clang-format on

constexpr std::int64_t kDefaultFloorSpeed = 8;
constexpr std::int64_t kLightDriveMaxGrams = 250;
constexpr std::int64_t kFloorDriveBelowGrams = 400;

// A record value that takes part in a comparison, in whichever width the file
// gave it.
using Number = std::variant<std::int64_t, std::uint64_t, double>;

// Keeps the value's own JSON kind so that compare can pick an exact rule for each pair of widths.
// `member` only names the field in the Failure text.
Number number_of(const boost::json::value& value, std::string_view member) {
    switch (value.kind()) {
        case boost::json::kind::int64:
            return value.get_int64();
        case boost::json::kind::uint64:
            return value.get_uint64();
        case boost::json::kind::double_:
            return value.get_double();
        default:
            // true and false count as values of their own here, not as 1 and 0.
            throw Failure("'" + std::string(member) + "' не является числом");
    }
}

// Exact comparison of a fraction with an integer: converting the integer to
// double would round values above 2^53 and could turn < into ==.
template <typename Int>
std::partial_ordering compare_integer_with(Int integer, double fraction) {
    // NaN is unordered with everything, so every <, <= or > test on it comes out false.
    if (std::isnan(fraction)) {
        return std::partial_ordering::unordered;
    }
    // For int64 this is -2^63, which a double holds exactly. For uint64 it is 0, so any negative
    // fraction ranks below every unsigned value.
    constexpr double kBelowRange = static_cast<double>(std::numeric_limits<Int>::min());
    // 2^63 or 2^64: the first double above every value of Int.
    constexpr double kAboveRange =
        static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (fraction < kBelowRange) {
        return std::partial_ordering::greater;
    }
    if (fraction >= kAboveRange) {
        return std::partial_ordering::less;
    }
    // Past both range tests the truncated part fits Int, so this cast is defined.
    const double whole = std::trunc(fraction);
    const auto whole_int = static_cast<Int>(whole);
    if (integer != whole_int) {
        return integer < whole_int ? std::partial_ordering::less : std::partial_ordering::greater;
    }
    // Equal whole parts leave the sign of the remainder to decide. Example: -5 against -5.5 gives
    // whole -5 and remainder -0.5, and 0 <=> -0.5 is greater, as -5 > -5.5.
    return 0.0 <=> (fraction - whole);
}

std::partial_ordering compare(const Number& a, const Number& b) {
    return std::visit(
        [](auto x, auto y) -> std::partial_ordering {
            using X = decltype(x);
            using Y = decltype(y);
            if constexpr (std::is_same_v<X, double> && std::is_same_v<Y, double>) {
                return x <=> y;
            } else if constexpr (std::is_same_v<Y, double>) {
                return compare_integer_with(x, y);
            } else if constexpr (std::is_same_v<X, double>) {
                // The swapped call orders the integer against the double; 0 <=> r reverses that
                // result into the double's view.
                return 0 <=> compare_integer_with(y, x);
            } else {
                // cmp_less and cmp_equal compare signed with unsigned by value. For example, -1
                // stays below any uint64, where a plain < would convert it to 2^64-1.
                if (std::cmp_less(x, y)) {
                    return std::partial_ordering::less;
                }
                return std::cmp_equal(x, y) ? std::partial_ordering::equivalent
                                            : std::partial_ordering::greater;
            }
        },
        a, b);
}

// The maker test reads the disc vendor as a maker name; an array or object is
// no name, so it fails like a number does.
bool names_picky_maker(const boost::json::value& disc_vendor) {
    if (!disc_vendor.is_string()) {
        throw Failure("'vendor' не является текстом");
    }
    // The match is a case-sensitive substring test, so a vendor text containing CMC anywhere
    // counts.
    const std::string_view text = disc_vendor.get_string();
    return text.find(kMoserBaer) != std::string_view::npos ||
           text.find(kCmc) != std::string_view::npos;
}

void compose_listed(const boost::json::value& m_info, const boost::json::value& drive,
                    ScanResult& res) {
    // vendor and grade are stored before any speed rule can fail, so a later Failure still leaves
    // them in res.
    const boost::json::value& disc_vendor = required_member(m_info, "vendor");
    const boost::json::value& disc_grade = required_member(m_info, "grade");
    res.vendor = to_text(disc_vendor);
    res.grade = to_text(disc_grade);

    const boost::json::value mat_min = min_speed_of(m_info);
    const boost::json::value& drive_limit = required_member(drive, "max_safe_audio_speed");

    const Number mat_min_number = number_of(mat_min, "min_speed");
    const Number limit_number = number_of(drive_limit, "max_safe_audio_speed");
    // The weight is read as a number only where a rule needs it. In the conflict branch a
    // non-numeric weight reaches the warning as text and fails only at the later light/heavy test.
    const boost::json::value& weight_g = required_member(drive, "weight_g");

    boost::json::value final_speed = mat_min;
    std::string conflict_warning;
    // Example: a limit of 8 against a minimum of 12 gives 8 and the conflict warning. A limit of
    // 16 against a minimum of 4 on a 300 g drive skips the conflict, and the 300 < 400 test raises
    // 4 to the floor 8.
    if (compare(limit_number, mat_min_number) < 0) {
        final_speed = drive_limit;
        conflict_warning.append(kConflict1)
            .append(to_text(mat_min))
            .append(kConflict3)
            .append(to_text(weight_g))
            .append(kConflict5)
            .append(to_text(drive_limit))
            .append(kConflict7);
    } else if (compare(number_of(weight_g, "weight_g"), kFloorDriveBelowGrams) < 0) {
        if (compare(mat_min_number, kDefaultFloorSpeed) < 0) {
            final_speed = kDefaultFloorSpeed;
        }
    }
    // One text of the chosen speed serves the headline, the explanation paragraph and nothing
    // else. The conflict warning prints the raw limit separately.
    const std::string speed_text = to_text(final_speed);

    std::string report;
    report.append(kPiece1)
        .append(to_text(required_member(drive, "vendor")))
        .append(kPiece3)
        .append(to_text(required_member(drive, "type")))
        .append(kPiece5)
        .append(to_text(weight_g))
        .append(kPiece7)
        .append(to_text(required_member(drive, "interface")))
        .append(kPiece9)
        .append(to_text(required_member(drive, "vibration_risk")))
        .append(kPiece11)
        .append(to_text(required_member(m_info, "dye")))
        .append(kPiece13)
        .append(to_text(disc_vendor))
        .append(kPiece15)
        .append(speed_text)
        .append(kPiece17);

    const Number weight_number = number_of(weight_g, "weight_g");
    // The two tests are not complementary: a weight unordered with 250 (a NaN double) gets neither
    // paragraph. The maker test runs only for light drives, so only there does a non-text disc
    // vendor throw.
    if (compare(weight_number, kLightDriveMaxGrams) <= 0) {
        report.append(kLightBefore).append(speed_text).append(kLightAfter);
        if (names_picky_maker(disc_vendor)) {
            report.append(kMakerText);
        }
    } else if (compare(weight_number, kLightDriveMaxGrams) > 0) {
        report.append(kHeavyBefore).append(speed_text).append(kHeavyAfter);
    }

    // The warning built above goes after the explanation paragraph, behind a blank line.
    if (!conflict_warning.empty()) {
        report.append(kConflictAddition).append(conflict_warning);
    }
    // rec may be absent from the disc record, while notes must exist in the drive record. Each is
    // shown only when truthy.
    if (const boost::json::value* disc_rec = find_member(m_info, "rec");
        disc_rec != nullptr && truthy(*disc_rec)) {
        report.append(kDiscNote).append(to_text(*disc_rec));
    }
    if (const boost::json::value& notes = required_member(drive, "notes"); truthy(notes)) {
        report.append(kDriveNote).append(to_text(notes));
    }

    res.rec = std::move(report);
}

// The limit is printed as given and never read as a number, so a non-numeric limit does not fail
// here.
void compose_unlisted(const std::string& atip_string, const boost::json::value& drive,
                      ScanResult& res) {
    res.vendor = kUnlistedVendor;
    res.grade = kUnlistedGrade;
    const boost::json::value& drive_limit = required_member(drive, "max_safe_audio_speed");

    std::string report;
    report.append(kShort1)
        .append(atip_string)
        .append(kShort3)
        .append(to_text(drive_limit))
        .append(kShort5);
    res.rec = std::move(report);
}

}  // namespace

void compose_recommendation(const std::string& atip_string, const boost::json::value& atip_db,
                            const boost::json::value& matched_drive_info, ScanResult& res) {
    // A null record means the code is unlisted and selects the short report.
    if (const boost::json::value* m_info = find_record(atip_db, atip_string); m_info != nullptr) {
        compose_listed(*m_info, matched_drive_info, res);
    } else {
        compose_unlisted(atip_string, matched_drive_info, res);
    }
}

}  // namespace velmora
