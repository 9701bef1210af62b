// Writes probe/unicode_lower_table.inc, the lower-case mapping behind
// to_lower_unicode, from the Unicode Character Database: the simple lower-case
// mapping of UnicodeData.txt (field 13), replaced by the mapping of
// SpecialCasing.txt where that file gives one without conditions.
//   unicode_lower_gen UCD_DIR OUTPUT          writes the table to OUTPUT
//   unicode_lower_gen --check UCD_DIR FILE    fails when FILE is not what it would write
// UCD_DIR holds UnicodeData.txt and SpecialCasing.txt (on Debian the package
// unicode-data installs them in /usr/share/unicode). The build runs the check
// as the test unicode_lower_table_is_generated; after an update of the
// database, regenerate with:
//   build/.../tests/scan/velmora_unicode_lower_gen /usr/share/unicode probe/unicode_lower_table.inc

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Mapping = std::map<char32_t, std::u32string>;

struct Lines {
    std::string path;
    std::ifstream in;
    std::string line;
    int number = 0;

    explicit Lines(std::string file) : path(std::move(file)), in(path) {
        if (!in) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    bool next() {
        ++number;
        return static_cast<bool>(std::getline(in, line));
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
    }
};

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const auto end = line.find(';', start);
        fields.push_back(trim(line.substr(start, end - start)));
        if (end == std::string_view::npos) {
            return fields;
        }
        start = end + 1;
    }
}

// A space-separated list of hexadecimal code points.
std::u32string parse_code_points(const Lines& lines, const std::string& text) {
    std::u32string code_points;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        std::size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(word, &used, 16);
        } catch (const std::logic_error&) {
            used = 0;
        }
        if (used != word.size() || value > 0x10FFFF) {
            lines.fail("not a code point: " + word);
        }
        code_points += static_cast<char32_t>(value);
    }
    return code_points;
}

char32_t parse_code_point(const Lines& lines, const std::string& text) {
    const std::u32string code_points = parse_code_points(lines, text);
    if (code_points.size() != 1) {
        lines.fail("expected one code point: " + text);
    }
    return code_points[0];
}

void read_unicode_data(const std::string& path, Mapping& lower) {
    Lines lines(path);
    while (lines.next()) {
        const auto fields = split_fields(lines.line);
        if (fields.size() != 15) {
            lines.fail("expected 15 fields");
        }
        if (fields[13].empty()) {
            continue;
        }
        // The ranges (<..., First> to <..., Last>) carry no case mapping.
        if (fields[1].ends_with(", First>")) {
            lines.fail("a range with a lower-case mapping");
        }
        lower[parse_code_point(lines, fields[0])] = parse_code_points(lines, fields[13]);
    }
}

// Returns the Unicode version named on the first line.
std::string read_special_casing(const std::string& path, Mapping& lower) {
    Lines lines(path);
    constexpr std::string_view prefix = "# SpecialCasing-";
    if (!lines.next() || !lines.line.starts_with(prefix) || !lines.line.ends_with(".txt")) {
        lines.fail("expected the line # SpecialCasing-<version>.txt");
    }
    std::string version = lines.line.substr(prefix.size(), lines.line.size() - prefix.size() - 4);
    while (lines.next()) {
        const auto data = trim(std::string_view(lines.line).substr(0, lines.line.find('#')));
        if (data.empty()) {
            continue;
        }
        // code; lower; title; upper; [conditions;]
        const auto fields = split_fields(data);
        if (fields.size() < 5 || fields.size() > 6 || !fields.back().empty()) {
            lines.fail("expected 4 or 5 fields, each ended by ';'");
        }
        if (fields.size() == 6) {
            continue;  // language- or context-dependent
        }
        lower[parse_code_point(lines, fields[0])] = parse_code_points(lines, fields[1]);
    }
    return version;
}

std::string hex(char32_t c, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(c));
    return buffer;
}

struct Range {
    char32_t first;
    char32_t last;
    char32_t step;
    long delta;
};

std::string generate(const std::string& ucd_dir) {
    Mapping lower;
    read_unicode_data(ucd_dir + "/UnicodeData.txt", lower);
    const std::string version = read_special_casing(ucd_dir + "/SpecialCasing.txt", lower);

    // Consecutive one-to-one mappings with the same delta, at a step of 1 or of
    // 2 (upper and lower case alternating), make one range.
    std::vector<Range> ranges;
    std::vector<std::pair<char32_t, std::u32string>> expansions;
    for (const auto& [c, mapped] : lower) {
        if (mapped.size() != 1) {
            expansions.emplace_back(c, mapped);
            continue;
        }
        if (mapped[0] == c) {
            continue;
        }
        const long delta = static_cast<long>(mapped[0]) - static_cast<long>(c);
        if (!ranges.empty()) {
            Range& range = ranges.back();
            const char32_t distance = c - range.last;
            if (range.delta == delta &&
                (distance == range.step || (range.first == range.last && distance <= 2))) {
                range.step = distance;
                range.last = c;
                continue;
            }
        }
        ranges.push_back({c, c, 1, delta});
    }
    if (ranges.empty() || expansions.empty()) {
        throw std::runtime_error("the table needs both kinds of mapping");
    }

    std::ostringstream out;
    out << "// Generated by tools/unicode_lower_gen.cpp from the Unicode Character Database\n"
        << "// " << version << " (UnicodeData.txt and SpecialCasing.txt); do not edit.\n"
        << "\n"
        << "// Code points first, first + step, ... up to last lower-case to code point +\n"
        << "// delta. Sorted, without overlaps.\n"
        << "constexpr LowerRange LOWER_RANGES[] = {\n";
    for (const Range& range : ranges) {
        out << "    {0x" << hex(range.first, 5) << ", 0x" << hex(range.last, 5) << ", "
            << static_cast<unsigned>(range.step) << ", " << range.delta << "},\n";
    }
    out << "};\n"
        << "\n"
        << "// Code points whose lower-case form is more than one code point.\n"
        << "constexpr LowerExpansion LOWER_EXPANSIONS[] = {\n";
    for (const auto& [c, mapped] : expansions) {
        out << "    {0x" << hex(c, 5) << ", U\"";
        for (const char32_t m : mapped) {
            out << "\\U" << hex(m, 8);
        }
        out << "\"},\n";
    }
    out << "};\n";
    return out.str();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line where the two texts differ, for the failure message.
std::string first_difference(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected);
    std::istringstream a(actual);
    std::string expected_line;
    std::string actual_line;
    for (int number = 1;; ++number) {
        const bool has_expected = static_cast<bool>(std::getline(e, expected_line));
        const bool has_actual = static_cast<bool>(std::getline(a, actual_line));
        if (!has_expected && !has_actual) {
            return "a difference in line endings or at the end";
        }
        if (!has_expected || !has_actual || expected_line != actual_line) {
            return "line " + std::to_string(number) + ": generated \"" +
                   (has_expected ? expected_line : "<end>") + "\", file has \"" +
                   (has_actual ? actual_line : "<end>") + "\"";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "--check") {
            const std::string expected = generate(args[1]);
            const std::string actual = read_file(args[2]);
            if (expected != actual) {
                std::cerr << args[2] << " is not what the database in " << args[1]
                          << " gives: " << first_difference(expected, actual) << '\n';
                return 1;
            }
            return 0;
        }
        if (args.size() == 2) {
            const std::string table = generate(args[0]);
            std::ofstream out(args[1], std::ios::binary);
            if (!(out << table) || !out.flush()) {
                throw std::runtime_error("cannot write " + args[1]);
            }
            return 0;
        }
        std::cerr << "usage: unicode_lower_gen UCD_DIR OUTPUT\n"
                     "       unicode_lower_gen --check UCD_DIR FILE\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "unicode_lower_gen: " << error.what() << '\n';
        return 2;
    }
}
