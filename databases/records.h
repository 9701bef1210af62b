#pragma once

// How the rest of the system holds and reads the two reference databases.
// A database is the parsed JSON document itself, members in file order, and is
// never checked against a schema: a fault in a hand-edited file shows where a
// scan reads the faulty value, through the accessors below.

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "databases/failure.h"

namespace velmora {

// Shared and read-only: a fallback hands out the built-in template itself.
using Database = std::shared_ptr<const boost::json::value>;

struct Databases {
    Database drives_db;
    Database atip_db;
};

// The member `name` of `record`. Throws Failure("'name'") when the record lacks
// it, and a Failure describing the kind when `record` is not an object.
const boost::json::value& required_member(const boost::json::value& record, std::string_view name);

// The member `name` of `record`, or nullptr when absent. Throws like
// required_member when `record` is not an object.
const boost::json::value* find_member(const boost::json::value& record, std::string_view name);

// `min_speed` of a disc record, or 8 when the record has no such member.
boost::json::value min_speed_of(const boost::json::value& atip_record);

// Non-empty text, non-zero number, true, non-empty array or object.
bool truthy(const boost::json::value& value);

// The plain text form of a value placed into a report or a label: a text
// unchanged, an integer as plain decimal, a fractional number in its shortest
// round-trip decimal form, true/false/null as those words, arrays and objects
// as compact JSON.
std::string to_text(const boost::json::value& value);

// The database as a map to walk in order. Throws Failure when it is not an object.
const boost::json::object& as_map(const boost::json::value& database);

// Exact, case-sensitive lookup of a disc record; nullptr when the code is not
// listed. A database whose top level is not an object lists nothing.
const boost::json::value* find_record(const boost::json::value& atip_db, std::string_view code);

}  // namespace velmora
