// Writes the seeds that are derived from the built-in templates into a corpus
// directory (one subdirectory per fuzz target), so the seeds follow the
// templates whenever those change.
//   velmora_fuzz_seeds OUT_DIR

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "databases/load_databases.h"
#include "databases/templates.h"
#include "fuzz/record_decoder.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const void* data, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void write(const fs::path& file, const std::string& text) { write(file, text.data(), text.size()); }

// A data area with the given bytes set; the first byte of a seed picks the
// request kind (odd: READ DISC INFORMATION).
std::vector<std::uint8_t> area(bool disc_information,
                               std::initializer_list<std::pair<int, std::uint8_t>> set) {
    std::vector<std::uint8_t> seed(101, 0);
    seed[0] = disc_information ? 1 : 0;
    for (const auto& [position, value] : set) {
        seed[1 + position] = value;
    }
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];

    write(out / "database_reader" / "template_drives.json",
          velmora::serialize_database(*velmora::TEMPLATE_DRIVES));
    write(out / "database_reader" / "template_atip.json",
          velmora::serialize_database(*velmora::TEMPLATE_ATIP));

    const std::vector<std::vector<std::uint8_t>> areas = {
        area(false, {{4, 97}, {5, 24}, {6, 1}}),
        area(true, {{4, 97}, {5, 24}, {6, 1}}),
        area(false, {{2, 97}, {3, 75}, {4, 10}, {10, 98}, {11, 59}, {12, 74}}),
        area(false, {{0, 98}, {1, 10}, {2, 80}, {3, 97}, {4, 30}, {5, 21}}),
        area(true, {{0, 98}, {1, 10}, {2, 80}}),
        area(false, {{7, 97}, {8, 97}, {9, 10}}),
        area(false, {{95, 97}}),
        area(true, {{96, 97}, {97, 24}, {98, 1}}),
        area(false, {}),
    };
    for (std::size_t i = 0; i < areas.size(); ++i) {
        write(out / "atip_code" / ("area_" + std::to_string(i)), areas[i].data(), areas[i].size());
    }

    // Every built-in drive against the literal disc records, listed (choice 0
    // picks the first key) and unlisted (choice 1 keeps the code text).
    const auto& discs = velmora::TEMPLATE_ATIP->as_object();
    int n = 0;
    for (const auto& drive : velmora::TEMPLATE_DRIVES->as_object()) {
        for (std::size_t d = 0; d < 3 && d < discs.size(); ++d) {
            const auto& disc = *(discs.begin() + d);
            for (std::uint8_t choice : {0, 1}) {
                velmora::fuzz::RecordEncoder seed;
                seed.byte(choice);
                seed.text(choice == 0 ? std::string(disc.key()) : "98m10s01f");
                boost::json::object db;
                db[disc.key()] = disc.value();
                seed.value(db);
                seed.value(drive.value());
                write(out / "recommendation" / ("records_" + std::to_string(n++)),
                      seed.bytes().data(), seed.bytes().size());
            }
        }
    }
    return 0;
}
