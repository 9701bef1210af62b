/*
 * Builds the two built-in databases as JSON objects whose member order is the order of the emplace
 * calls. drive_record and atip_record fix the member set and order of each record. build_drives
 * lists two drives, and build_atip lists two literal disc codes followed by generated keys that
 * all share GENERATED_ATIP_RECORD. Both results are wrapped as shared read-only values during
 * static initialisation, and build_atip reads GENERATED_ATIP_RECORD, so that record must be
 * initialised before it.
 */
#include "databases/templates.h"

#include <boost/json/object.hpp>

#include <string>

namespace velmora {

namespace {

boost::json::value drive_record(const char* vendor, const char* type, int weight_g,
                                const char* interface, const char* vibration_risk,
                                int max_safe_audio_speed, const char* notes) {
    // Members go into an empty object in the order written here, so a written template lists
    // vendor first and notes last.
    boost::json::object record;
    record.emplace("vendor", vendor);
    record.emplace("type", type);
    record.emplace("weight_g", weight_g);
    record.emplace("interface", interface);
    record.emplace("vibration_risk", vibration_risk);
    record.emplace("max_safe_audio_speed", max_safe_audio_speed);
    record.emplace("notes", notes);
    return record;
}

boost::json::value atip_record(const char* vendor, const char* grade, const char* dye,
                               int min_speed, int max_speed, const char* rec) {
    boost::json::object record;
    record.emplace("vendor", vendor);
    record.emplace("grade", grade);
    record.emplace("dye", dye);
    record.emplace("min_speed", min_speed);
    record.emplace("max_speed", max_speed);
    record.emplace("rec", rec);
    return record;
}

// The emoji and typographic characters are spelled as escapes so that no
// editor or look-alike letter can change them unnoticed.
Database build_drives() {
    boost::json::object drives;
    drives.emplace("SDRW-08D2S-U",
                   drive_record("ASUS", "Внешний Slim", 250, "USB 2.0", "КРИТИЧЕСКИ ВЫСОКИЙ", 8,
                                "\u26A0\uFE0F Склонен к резонансу. Писать строго на 8\u0445."));
    // Order matters here: a drive name is matched by substring against these keys in order, and
    // the first key contained in the name wins.
    drives.emplace("PREMIUM", drive_record("Plextor Premium", "Рекордер 5.25\u2033", 1200, "IDE",
                                           "НУЛЕВОЙ", 40, "\U0001F451 ЭТАЛОН."));
    return std::make_shared<const boost::json::value>(std::move(drives));
}

Database build_atip() {
    boost::json::object atip;
    atip.emplace("97m24s01f",
                 atip_record("Taiyo Yuden (Japan)", "Premium / Эталон", "Cyanine (Зеленый)", 4, 16,
                             "\u26A1 АУДИОФИЛЬСКИЙ СТАНДАРТ."));
    atip.emplace("97m15s01f",
                 atip_record("Moser Baer (India)", "Среднее / Бюджетное", "Phthalocyanine", 8, 16,
                             "\u26A0\uFE0F ТИПИЧНЫЙ МАСС-МАРКЕТ."));
    // 70 seconds values times two frame suffixes give 140 keys, running from 97m30s21f and
    // 97m30s22f to 97m99s22f; together with the two literal entries the template holds 142
    // records.
    for (int seconds = 30; seconds <= 99; ++seconds) {
        for (const char* frames : {"21f", "22f"}) {
            const std::string key = "97m" + std::to_string(seconds) + "s" + frames;
            // emplace leaves an entry that is already there as it is.
            atip.emplace(key, GENERATED_ATIP_RECORD);
        }
    }
    return std::make_shared<const boost::json::value>(std::move(atip));
}

}  // namespace

// Defined before TEMPLATE_ATIP in this file, so it is built first.
const boost::json::value GENERATED_ATIP_RECORD = atip_record(
    "Ritek Corp.", "Среднее", "Phthalocyanine", 8, 24, "\u26A0\uFE0F Масс-маркет болванка.");

const Database TEMPLATE_DRIVES = build_drives();
const Database TEMPLATE_ATIP = build_atip();

}  // namespace velmora
