#pragma once

#include <string>

namespace velmora {

// What one scan delivers to the window. Every field is always present.
struct ScanResult {
    std::string drive_model;
    std::string atip_code;
    std::string vendor;
    std::string grade;
    std::string rec;

    friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

inline const ScanResult DEFAULT_RESULT{
    "Привод не найден",
    "—",
    "Неизвестен",
    "Не определен",
    "Вставьте чистую CD-R болванку в привод и повторите попытку.",
};

}  // namespace velmora
