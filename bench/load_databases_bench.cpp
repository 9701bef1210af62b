// Cost of one load_databases call: the scan pays it every time, on files that
// users may grow far beyond the built-in few records.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "databases/load_databases.h"
#include "databases/templates.h"

namespace velmora {
namespace {

// Runs a benchmark inside a fresh directory and removes it afterwards.
class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("velmora-bench-" + std::to_string(std::random_device()()));
        } while (!std::filesystem::create_directory(path_));
        std::filesystem::current_path(path_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

void write_file(const char* name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out << bytes;
    if (!out) {
        throw std::runtime_error(std::string("cannot write ") + name);
    }
}

// A disc file of `count` records shaped like the built-in ones, keys all distinct.
std::string atip_file(std::int64_t count) {
    boost::json::object database;
    database.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        boost::json::value record = GENERATED_ATIP_RECORD;
        record.as_object()["max_speed"] = 16 + i % 40;
        std::string key = i % 2 == 0 ? "97m" : "98m";
        key += std::to_string(i);
        key += "s21f";
        database.emplace(key, std::move(record));
    }
    return serialize_database(database);
}

void check_read_from_file(const Databases& databases) {
    if (databases.drives_db == TEMPLATE_DRIVES || databases.atip_db == TEMPLATE_ATIP) {
        throw std::runtime_error("a file fell back to its template");
    }
}

void BM_LoadBuiltInFiles(benchmark::State& state) {
    ScratchDirectory scratch;
    load_databases();  // writes both files from the templates
    check_read_from_file(load_databases());
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_databases());
    }
}
BENCHMARK(BM_LoadBuiltInFiles)->Unit(benchmark::kMicrosecond);

void BM_LoadLargeAtipFile(benchmark::State& state) {
    ScratchDirectory scratch;
    const std::string bytes = atip_file(state.range(0));
    write_file(DRIVES_DB_FILE, serialize_database(*TEMPLATE_DRIVES));
    write_file(ATIP_DB_FILE, bytes);
    check_read_from_file(load_databases());
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_databases());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoadLargeAtipFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The write path: both files missing at every call, as on a first start.
void BM_WriteMissingFiles(benchmark::State& state) {
    ScratchDirectory scratch;
    for (auto _ : state) {
        benchmark::DoNotOptimize(load_databases());
        state.PauseTiming();
        std::filesystem::remove(DRIVES_DB_FILE);
        std::filesystem::remove(ATIP_DB_FILE);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteMissingFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
