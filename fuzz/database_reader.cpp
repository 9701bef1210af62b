// The database reader on arbitrary bytes: it either yields a value or nothing,
// and whatever it yields survives the writer and the reader again unchanged.
// A value that the writer cannot express in a form the reader takes back
// would be a file the program writes and then refuses at the next start.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "databases/load_databases.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& written) {
    std::fprintf(stderr, "database round trip: %s\nwritten form:\n%s\n", what, written.c_str());
    std::abort();
}

// The reader's conversion of a long decimal mantissa is not correctly rounded
// (Boost.JSON before 1.83 has no precise mode), so reading the shortest form
// of such a double back may land on a neighbouring double. The program never
// writes a value it has read, so that drift is tolerated here, and only that.
bool nearly_same_double(double a, double b) {
    if (a == b || (std::isnan(a) && std::isnan(b))) {
        return true;
    }
    if (!std::isfinite(a) || !std::isfinite(b) || std::signbit(a) != std::signbit(b)) {
        return false;
    }
    const auto ia = std::bit_cast<std::int64_t>(a);
    const auto ib = std::bit_cast<std::int64_t>(b);
    return (ia > ib ? ia - ib : ib - ia) <= 2;
}

// Equality that also holds object members to their order: boost::json's own
// == treats objects as unordered, and file order is match priority here.
// `a` is the value first read, `b` the one read back.
bool same_in_order(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_double() && b.is_double()) {
        return nearly_same_double(a.get_double(), b.get_double());
    }
    // An exponent out of range reads as infinity (or, for a zero mantissa, as
    // NaN), which JSON cannot write; the writer may put null in its place.
    if (a.is_double() && !std::isfinite(a.get_double()) && b.is_null()) {
        return true;
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const auto* oa = a.if_object()) {
        const auto& ob = b.get_object();
        if (oa->size() != ob.size()) {
            return false;
        }
        for (auto i = oa->begin(), j = ob.begin(); i != oa->end(); ++i, ++j) {
            if (i->key() != j->key() || !same_in_order(i->value(), j->value())) {
                return false;
            }
        }
        return true;
    }
    if (const auto* aa = a.if_array()) {
        const auto& ab = b.get_array();
        if (aa->size() != ab.size()) {
            return false;
        }
        for (std::size_t i = 0; i < aa->size(); ++i) {
            if (!same_in_order((*aa)[i], ab[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(bytes), size);
    const auto database = velmora::parse_database(file);
    if (!database) {
        return 0;
    }
    const std::string written = velmora::serialize_database(*database);
    if (!written.empty() && (written.back() == '\n' || written.back() == '\r')) {
        fail("the written form ends in a line break", written);
    }
    const auto reread = velmora::parse_database(written);
    if (!reread) {
        fail("the reader refuses the written form", written);
    }
    if (!same_in_order(*database, *reread)) {
        fail("the value read back differs", written);
    }
    if (*reread == *database && velmora::serialize_database(*reread) != written) {
        fail("writing the value read back gives other bytes", written);
    }
    return 0;
}
