// to_lower_unicode against an independent implementation, QString::toLower.
// Neither is locale-dependent; both lower-case U+0130 İ to i + U+0307 and
// neither applies the final-sigma rule.

#include <gtest/gtest.h>
#include <QByteArray>
#include <QChar>
#include <QString>

#include <cstddef>
#include <iostream>
#include <string>

#include "probe/drive_identification.h"

namespace velmora {
namespace {

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Every Unicode scalar value, so every code point assigned in either Unicode
// version: Qt 6.4 knows Unicode 14.0, the table comes from the database that
// Debian installs (15.0 on Debian 12). Code points that differ only because of
// the versions would be listed and skipped here; there are none, as Unicode
// 15.0 added no case mapping.
TEST(ToLowerUnicodeAgainstQt, EveryCodePointLowerCasesAsInQt) {
    std::size_t compared = 0;
    std::size_t assigned_in_qt = 0;
    std::size_t changed = 0;
    std::size_t mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;  // surrogates have no UTF-8 form
        }
        const QString text = QString::fromUcs4(&c, 1);
        const std::string expected = utf8(text.toLower());
        const std::string actual = to_lower_unicode(utf8(text));
        ++compared;
        assigned_in_qt += QChar::category(c) != QChar::Other_NotAssigned;
        changed += expected != utf8(text);
        if (actual != expected && ++mismatches <= 20) {
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<unsigned>(c)
                          << ": to_lower_unicode gives \"" << actual << "\", Qt \"" << expected
                          << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(compared, 0x110000u - 0x800u);
    EXPECT_GT(changed, 1400u) << "QString::toLower lower-cased too little to be a reference";
    RecordProperty("compared", static_cast<int>(compared));
    RecordProperty("assigned_in_qt", static_cast<int>(assigned_in_qt));
    std::cout << "compared " << compared << " code points (" << assigned_in_qt
              << " assigned in Qt's Unicode), " << changed
              << " of them lower-case to something else\n";
}

TEST(ToLowerUnicodeAgainstQt, SigmaAndDottedCapitalIInText) {
    for (const char* text : {"ΟΔΟΣ ΣΑΣ. Σ", "İSTANBUL İ", "ȘERBAN ᾈΔΗΣ 4\u212A \u2126 Ⅻ Ⓐ 𐐀"}) {
        EXPECT_EQ(to_lower_unicode(text), utf8(QString::fromUtf8(text).toLower())) << text;
    }
}

}  // namespace
}  // namespace velmora
