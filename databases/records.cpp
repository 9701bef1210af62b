/*
 * Helpers for reading database records held as Boost.JSON values. find_member and required_member
 * look a name up in one record, and record_object throws Failure when the record is no object,
 * using kind_name for the Russian kind word. as_map and find_record work on a whole database: the
 * first throws on a non-object, the second returns null. truthy and to_text turn any value into a
 * truth value or display text, and min_speed_of falls back to 8.
 */
#include "databases/records.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <system_error>

namespace velmora {

namespace {

// Russian, because the text ends up in the user's report after a fixed prefix.
const char* kind_name(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return "логическое значение";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
            return "целое число";
        case boost::json::kind::double_:
            return "дробное число";
        case boost::json::kind::string:
            return "текст";
        case boost::json::kind::array:
            return "массив";
        case boost::json::kind::object:
            return "объект";
    }
    return "неизвестное значение";
}

const boost::json::object& record_object(const boost::json::value& record) {
    const boost::json::object* object = record.if_object();
    if (object == nullptr) {
        throw Failure(std::string("запись не является объектом JSON (") + kind_name(record) + ")");
    }
    return *object;
}

}  // namespace

// The Failure text is only the quoted name, for example 'vendor'. A record that is not an object
// fails earlier, in record_object, with that function's own message.
const boost::json::value& required_member(const boost::json::value& record, std::string_view name) {
    const boost::json::value* member = find_member(record, name);
    if (member == nullptr) {
        throw Failure("'" + std::string(name) + "'");
    }
    return *member;
}

const boost::json::value* find_member(const boost::json::value& record, std::string_view name) {
    return record_object(record).if_contains(name);
}

// When the member is absent the result is the integer 8; when it is present it is copied whatever
// its kind, null included.
boost::json::value min_speed_of(const boost::json::value& atip_record) {
    const boost::json::value* min_speed = find_member(atip_record, "min_speed");
    if (min_speed == nullptr) {
        return boost::json::value(8);
    }
    // A copy of its own: the record's storage may be an arena tied to its file.
    return boost::json::value(*min_speed, boost::json::storage_ptr());
}

// Null, zero, an empty text, an empty array and an empty object are false, and everything else is
// true, so the text "0" counts as true.
bool truthy(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return false;
        case boost::json::kind::bool_:
            return value.get_bool();
        case boost::json::kind::int64:
            return value.get_int64() != 0;
        case boost::json::kind::uint64:
            return value.get_uint64() != 0;
        case boost::json::kind::double_:
            return value.get_double() != 0.0;
        case boost::json::kind::string:
            return !value.get_string().empty();
        case boost::json::kind::array:
            return !value.get_array().empty();
        case boost::json::kind::object:
            return !value.get_object().empty();
    }
    return false;
}

std::string to_text(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return value.get_bool() ? "true" : "false";
        case boost::json::kind::int64:
            return std::to_string(value.get_int64());
        case boost::json::kind::uint64:
            return std::to_string(value.get_uint64());
        // Uses the shortest round-trip form, so 2.0 becomes 2 here, unlike in the file writer;
        // serialize is used only when to_chars reports an error.
        case boost::json::kind::double_: {
            char buffer[64];
            const auto [end, error] =
                std::to_chars(buffer, buffer + sizeof buffer, value.get_double());
            if (error != std::errc()) {
                return boost::json::serialize(value);
            }
            return std::string(buffer, end);
        }
        // Text comes back raw, without quotes or escapes, while arrays and objects are serialized
        // as compact JSON.
        case boost::json::kind::string: {
            const boost::json::string& text = value.get_string();
            return std::string(text.data(), text.size());
        }
        case boost::json::kind::array:
        case boost::json::kind::object:
            return boost::json::serialize(value);
    }
    return {};
}

const boost::json::object& as_map(const boost::json::value& database) {
    const boost::json::object* object = database.if_object();
    if (object == nullptr) {
        throw Failure(std::string("база данных не является объектом JSON (") + kind_name(database) +
                      ")");
    }
    return *object;
}

// Returns null both for a database that is no object and for a missing code, so a caller cannot
// tell the two apart.
const boost::json::value* find_record(const boost::json::value& atip_db, std::string_view code) {
    const boost::json::object* object = atip_db.if_object();
    if (object == nullptr) {
        return nullptr;
    }
    return object->if_contains(code);
}

}  // namespace velmora
