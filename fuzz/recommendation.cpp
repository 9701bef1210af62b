// compose_recommendation on decoded records of every kind: a hand-edited file
// can hold anything, and a scan must end in a report or in a Failure that the
// worker turns into its error report. Any other exception would escape the
// worker's guard, so it aborts here.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "databases/failure.h"
#include "fuzz/record_decoder.h"
#include "probe/recommendation.h"
#include "probe/scan_result.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "compose_recommendation: %s\n", what);
    std::abort();
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

// Input: a choice byte, a code text, the disc database, the drive record. An
// even choice byte takes the code from the database's keys, so listed discs
// are as common as unlisted ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    velmora::fuzz::RecordDecoder in({bytes, size});
    const std::uint8_t choice = in.byte();
    std::string code = in.text();
    const boost::json::value atip_db = in.value();
    const boost::json::value drive = in.value();

    const boost::json::object* listing = atip_db.if_object();
    if (choice % 2 == 0 && listing && !listing->empty()) {
        code = std::string((listing->begin() + (choice / 2) % listing->size())->key());
    }
    const bool listed = listing && listing->contains(code);

    velmora::ScanResult res = velmora::DEFAULT_RESULT;
    res.atip_code = code;
    try {
        velmora::compose_recommendation(code, atip_db, drive, res);
    } catch (const velmora::Failure&) {
        if (res.rec != velmora::DEFAULT_RESULT.rec) {
            fail("a failure left a partial report behind");
        }
        if (res.atip_code != code) {
            fail("a failure changed the code");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "escaped: %s\n", e.what());
        fail("an exception other than Failure escaped");
    }
    if (res.atip_code != code) {
        fail("the code was changed");
    }
    if (listed) {
        if (!starts_with(res.rec, "📊 ТЕХНИЧЕСКИЙ КРОСС-АНАЛИЗ ОБОРУДОВАНИЯ:\n• Ваш привод: ")) {
            fail("a listed disc without the full report");
        }
    } else {
        if (res.vendor != "Редкий OEM" || res.grade != "Требуется ручной тест" ||
            !starts_with(res.rec, "Обнаружена матрица (" + code + ")")) {
            fail("an unlisted disc without the short report");
        }
    }
    return 0;
}
