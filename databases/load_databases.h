#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "databases/records.h"

namespace velmora {

// Resolved against the current working directory at every call.
inline constexpr const char* DRIVES_DB_FILE = "drives_db.json";
inline constexpr const char* ATIP_DB_FILE = "atip_db.json";

// Reads both files, writing a missing one from its template first. A file that
// is missing or unusable gives the template itself; nothing is reported.
Databases load_databases();

// The reader rules on a whole file's bytes: nothing when the bytes are unusable
// (byte-order mark, invalid UTF-8, not exactly one JSON value).
std::optional<boost::json::value> parse_database(std::string_view bytes);

// The exact byte form in which a missing file is written (CR LF, 4-space
// indent, non-ASCII unescaped, no final line end).
std::string serialize_database(const boost::json::value& database);

}  // namespace velmora
