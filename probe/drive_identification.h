#pragma once

// Naming the drive and choosing its record in drives_db.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The drive record used when no key of drives_db occurs in the drive name.
extern const boost::json::value DEFAULT_DRIVE_INFO;

// The name shown to the user. A caption that the platform did not report as
// text keeps its text form for display, but cannot be lower-cased for a match.
struct DriveName {
    std::string text;
    bool is_text = true;
};

// The first optical drive's caption ("CD-ROM Drive" when null or empty), or
// nothing when the platform lists no optical drive. Platform failures pass through.
std::optional<DriveName> query_drive_name();

// The record of the first key, in file order, whose lower-case form occurs in
// the lower-case name; a copy of DEFAULT_DRIVE_INFO when none does. Throws
// Failure when drives_db is not an object, or when the name is not text and
// drives_db holds a record.
boost::json::value match_drive_record(const DriveName& name, const boost::json::value& drives_db);

// Locale-independent Unicode lower-casing of UTF-8 text, code point by code
// point, as the Unicode Character Database gives it: the simple lower-case
// mappings of UnicodeData.txt and the unconditional ones of SpecialCasing.txt
// (U+0130 İ becomes i followed by U+0307). No context rule: Σ always becomes σ.
// Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_unicode(std::string_view utf8);

}  // namespace velmora
