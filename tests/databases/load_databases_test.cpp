/*
 * Exercises load_databases in the fresh working directory that WorkingDirectory gives each test. A
 * missing file is written from its template, and that call returns the template object itself,
 * compared by pointer. A valid file is parsed into a new value and never rewritten. A file that
 * cannot be used, whether ill-formed bytes, the wrong kind of entry or something unreadable, makes
 * that database fall back to its template and is left as it was. The drives file and the atip file
 * are handled independently.
 */
#include "databases/load_databases.h"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "databases/templates.h"
#include "tests/support/working_directory.h"

namespace velmora {
namespace {

using test::WorkingDirectory;

// The exact bytes expected in a freshly written drives file: two records with CR LF line ends, raw
// non-ASCII text and no final newline.
const std::string kDrivesFile =
    "{\r\n"
    "    \"SDRW-08D2S-U\": {\r\n"
    "        \"vendor\": \"ASUS\",\r\n"
    "        \"type\": \"Внешний Slim\",\r\n"
    "        \"weight_g\": 250,\r\n"
    "        \"interface\": \"USB 2.0\",\r\n"
    "        \"vibration_risk\": \"КРИТИЧЕСКИ ВЫСОКИЙ\",\r\n"
    "        \"max_safe_audio_speed\": 8,\r\n"
    "        \"notes\": \"⚠️ Склонен к резонансу. Писать строго "
    "на "
    "8х.\"\r\n"
    "    },\r\n"
    "    \"PREMIUM\": {\r\n"
    "        \"vendor\": \"Plextor Premium\",\r\n"
    "        \"type\": \"Рекордер 5.25″\",\r\n"
    "        \"weight_g\": 1200,\r\n"
    "        \"interface\": \"IDE\",\r\n"
    "        \"vibration_risk\": \"НУЛЕВОЙ\",\r\n"
    "        \"max_safe_audio_speed\": 40,\r\n"
    "        \"notes\": \"👑 ЭТАЛОН.\"\r\n"
    "    }\r\n"
    "}";

// The head of the written disc file: both literal records and the first
// generated one, exactly as they must appear on disk.
const std::string kAtipFileHead =
    "{\r\n"
    "    \"97m24s01f\": {\r\n"
    "        \"vendor\": \"Taiyo Yuden (Japan)\",\r\n"
    "        \"grade\": \"Premium / Эталон\",\r\n"
    "        \"dye\": \"Cyanine (Зеленый)\",\r\n"
    "        \"min_speed\": 4,\r\n"
    "        \"max_speed\": 16,\r\n"
    "        \"rec\": \"⚡ АУДИОФИЛЬСКИЙ СТАНДАРТ.\"\r\n"
    "    },\r\n"
    "    \"97m15s01f\": {\r\n"
    "        \"vendor\": \"Moser Baer (India)\",\r\n"
    "        \"grade\": \"Среднее / Бюджетное\",\r\n"
    "        \"dye\": \"Phthalocyanine\",\r\n"
    "        \"min_speed\": 8,\r\n"
    "        \"max_speed\": 16,\r\n"
    "        \"rec\": \"⚠️ ТИПИЧНЫЙ МАСС-МАРКЕТ.\"\r\n"
    "    },\r\n"
    "    \"97m30s21f\": {\r\n"
    "        \"vendor\": \"Ritek Corp.\",\r\n"
    "        \"grade\": \"Среднее\",\r\n"
    "        \"dye\": \"Phthalocyanine\",\r\n"
    "        \"min_speed\": 8,\r\n"
    "        \"max_speed\": 24,\r\n"
    "        \"rec\": \"⚠️ Масс-маркет болванка.\"\r\n"
    "    },\r\n";

// The last record and the closing brace, with no newline after it, so the generated records end
// exactly here.
const std::string kAtipFileTail =
    "    \"97m99s22f\": {\r\n"
    "        \"vendor\": \"Ritek Corp.\",\r\n"
    "        \"grade\": \"Среднее\",\r\n"
    "        \"dye\": \"Phthalocyanine\",\r\n"
    "        \"min_speed\": 8,\r\n"
    "        \"max_speed\": 24,\r\n"
    "        \"rec\": \"⚠️ Масс-маркет болванка.\"\r\n"
    "    }\r\n"
    "}";

// Uses as_object, so the database must be an object. The keys come out in stored order, which
// keeps order differences visible.
std::vector<std::string> keys_of(const boost::json::value& database) {
    std::vector<std::string> keys;
    for (const auto& member : database.as_object()) {
        keys.emplace_back(member.key());
    }
    return keys;
}

// Equal members in equal order, all the way down; boost's own == ignores order.
void expect_same_in_order(const boost::json::value& actual, const boost::json::value& expected) {
    EXPECT_EQ(keys_of(actual), keys_of(expected));
    EXPECT_EQ(serialize_database(actual), serialize_database(expected));
    EXPECT_EQ(actual, expected);
}

using LoadDatabases = WorkingDirectory;

// The first call returns the template pointers and writes both files. The second call parses those
// files into new objects whose members match the templates in order, which proves the written text
// reads back unchanged.
TEST_F(LoadDatabases, WritesBothMissingFilesAndHandsOutTheTemplates) {
    const Databases first = load_databases();
    EXPECT_EQ(first.drives_db.get(), TEMPLATE_DRIVES.get());
    EXPECT_EQ(first.atip_db.get(), TEMPLATE_ATIP.get());
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));

    EXPECT_EQ(read_file("drives_db.json"), kDrivesFile);
    EXPECT_EQ(kDrivesFile.size(), 649u);

    const std::string atip = read_file("atip_db.json");
    EXPECT_EQ(atip.size(), 35275u);
    // 1137 line ends, no blank line, and as many CRs as LFs.
    EXPECT_EQ(std::count(atip.begin(), atip.end(), '\n'), 1137);
    EXPECT_EQ(atip.find("\n\n"), std::string::npos);
    EXPECT_EQ(std::count(atip.begin(), atip.end(), '\r'), 1137) << "every line end is CR LF";
    EXPECT_EQ(atip.compare(0, kAtipFileHead.size(), kAtipFileHead), 0);
    ASSERT_GE(atip.size(), kAtipFileTail.size());
    EXPECT_EQ(atip.substr(atip.size() - kAtipFileTail.size()), kAtipFileTail);

    const Databases second = load_databases();
    EXPECT_NE(second.drives_db.get(), TEMPLATE_DRIVES.get())
        << "a present file is read, not replaced";
    EXPECT_NE(second.atip_db.get(), TEMPLATE_ATIP.get());
    expect_same_in_order(*second.drives_db, *TEMPLATE_DRIVES);
    expect_same_in_order(*second.atip_db, *TEMPLATE_ATIP);
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
}

// Only the deleted drives file is written again. The atip file is read as it stands, even with an
// empty record, and it keeps its bytes.
TEST_F(LoadDatabases, WritesAgainAFileDeletedSinceTheLastCall) {
    load_databases();
    write_file("atip_db.json", "{\"97m24s01f\": {}}");
    std::filesystem::remove("drives_db.json");

    const Databases databases = load_databases();
    EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
    EXPECT_EQ(read_file("drives_db.json"), kDrivesFile);
    EXPECT_EQ(keys_of(*databases.atip_db), std::vector<std::string>{"97m24s01f"});
    EXPECT_EQ(read_file("atip_db.json"), "{\"97m24s01f\": {}}");
}

// What stands under the drives file's name: a file of these bytes, or an
// entry of another kind, made empty.
struct UnusableFile {
    const char* name;
    std::string bytes;
    std::filesystem::file_type type = std::filesystem::file_type::regular;
};

// Names the row in test listings, rather than its bytes and addresses.
void PrintTo(const UnusableFile& file, std::ostream* out) { *out << file.name; }

class UnusableDrivesFile : public WorkingDirectory,
                           public ::testing::WithParamInterface<UnusableFile> {
  protected:
    // A failing ASSERT here returns from make only, and gtest still marks the test failed.
    static void make(const UnusableFile& file) {
        switch (file.type) {
            case std::filesystem::file_type::regular:
                write_file("drives_db.json", file.bytes);
                break;
            case std::filesystem::file_type::directory:
                ASSERT_TRUE(std::filesystem::create_directory("drives_db.json"));
                break;
#ifndef _WIN32
            case std::filesystem::file_type::fifo:
                ASSERT_EQ(::mkfifo("drives_db.json", 0644), 0);
                break;
#endif
            default:
                FAIL() << "no way to make this kind of entry here";
        }
    }

    // Still the same kind of entry, and still what it was made with. Only a
    // regular file is read here: opening a FIFO to read it would wait.
    static void expect_untouched(const UnusableFile& file) {
        // symlink_status rather than status, so an entry swapped for a link would also fail the
        // check.
        EXPECT_EQ(std::filesystem::symlink_status("drives_db.json").type(), file.type);
        if (file.type == std::filesystem::file_type::regular) {
            EXPECT_EQ(read_file("drives_db.json"), file.bytes);
        } else if (file.type == std::filesystem::file_type::directory) {
            EXPECT_TRUE(std::filesystem::is_empty("drives_db.json"));
        }
    }
};

// Two calls, so the second shows the first neither repaired nor replaced the entry. The atip file
// is still written at its full template size beside it.
TEST_P(UnusableDrivesFile, FallsBackAndLeavesTheFileAlone) {
    make(GetParam());
    for (int call = 0; call < 2; ++call) {
        const Databases databases = load_databases();
        EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
        expect_untouched(GetParam());
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
    EXPECT_EQ(read_file("atip_db.json").size(), 35275u);
}

const std::string kValid = "{\"PREMIUM\": {\"vendor\": \"Plextor\"}}";

std::vector<UnusableFile> unusable_files() {
    // Every row except Directory and Fifo puts the given bytes under the drives file's name, and
    // each of them must make load_databases fall back.
    std::vector<UnusableFile> files = {
        {"ByteOrderMark", "\xEF\xBB\xBF" + kValid},
        {"SingleByteCodePage", "{\"PREMIUM\": {\"type\": \"\xD0\xE5\xEA\xEE\xF0\xE4\xE5\xF0\"}}"},
        {"Overlong", "{\"PREMIUM\": \"\xC0\xAF\"}"},
        {"EncodedSurrogate", "{\"PREMIUM\": \"\xED\xA0\x80\"}"},
        {"BeyondUnicode", "{\"PREMIUM\": \"\xF4\x90\x80\x80\"}"},
        {"Empty", ""},
        {"WhitespaceOnly", " \r\n\t\r\n"},
        {"TrailingGarbage", kValid + " x"},
        {"TwoValues", kValid + "\r\n{}"},
        {"TrailingComma", "{\"PREMIUM\": {},}"},
        {"Comment", "// drives\n" + kValid},
        {"RawControlCharacter",
         "{\"PREMIUM\": \"a\x1b"
         "b\"}"},
        {"Truncated", kDrivesFile.substr(0, 300)},
        {"NestedTooDeep", std::string(1001, '[') + std::string(1001, ']')},
        // Never written into, nor replaced by a file.
        {"Directory", "", std::filesystem::file_type::directory},
    };
#ifndef _WIN32
    // Opening it to read waits until a writer comes, unless told not to wait.
    files.push_back({"Fifo", "", std::filesystem::file_type::fifo});
#endif
    return files;
}

// Each row's name becomes its test name, so names must be plain identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, UnusableDrivesFile, ::testing::ValuesIn(unusable_files()),
                         [](const ::testing::TestParamInfo<UnusableFile>& info) {
                             return info.param.name;
                         });

// Each case overwrites the same file. The expected text is Boost's compact serialization, which
// writes doubles such as 1.0 as 1E0. The file bytes are compared afterwards to show a valid file
// is never rewritten.
TEST_F(LoadDatabases, ReadsWhateverValidJsonTheFilesHold) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string expected;  // compact form of the database read
    };
    const Case cases[] = {
        {"LF line ends", "{\n    \"A\": {\n        \"x\": 1\n    }\n}", R"({"A":{"x":1}})"},
        {"CR line ends", "{\r\"A\":\r1}", R"({"A":1})"},
        {"one line", R"({"B":{"y":"z"},"A":{}})", R"({"B":{"y":"z"},"A":{}})"},
        {"empty object", "{}", "{}"},
        {"repeated key", R"({"PREMIUM":{"v":1},"ASUS":{},"PREMIUM":{"v":2}})",
         R"({"PREMIUM":{"v":2},"ASUS":{}})"},
        {"kinds kept", R"({"i":1,"f":1.0,"e":1e2,"b":true,"n":null,"a":[1,"x"]})",
         R"({"i":1,"f":1E0,"e":1E2,"b":true,"n":null,"a":[1,"x"]})"},
        {"non-ASCII", "{\"Рекордер 5.25\u2033\": \"\u26A0\uFE0F\"}",
         "{\"Рекордер 5.25\u2033\":\"\u26A0\uFE0F\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("drives_db.json", c.bytes);
        const Databases databases = load_databases();
        EXPECT_NE(databases.drives_db.get(), TEMPLATE_DRIVES.get());
        EXPECT_EQ(boost::json::serialize(*databases.drives_db), c.expected);
        EXPECT_EQ(read_file("drives_db.json"), c.bytes);
    }
}

// Files are read in pieces; characters and faults that straddle a piece
// boundary must come out as in a file read at once.
TEST_F(LoadDatabases, LargeFileReadsTheSameAcrossPieces) {
    std::string text;
    for (int i = 0; i < 70000; ++i) {
        // "{\"x\": \"" is 7 bytes, so the two-byte characters start at odd offsets 7, 9, 11 and so
        // on. The one starting at 65535 ends at 65536.
        text += "\u0445";
    }
    // Two-byte characters from an odd offset on: one straddles the 64 KiB mark.
    const std::string file = "{\"x\": \"" + text + "\"}";
    write_file("drives_db.json", file);
    const Databases databases = load_databases();
    ASSERT_NE(databases.drives_db.get(), TEMPLATE_DRIVES.get());
    EXPECT_TRUE(databases.drives_db->at("x").as_string() == text);

    std::string broken = file;
    // Offset 100000 is even, so it falls on the second byte of a character. 0xFF is never valid in
    // UTF-8, so the whole file is refused.
    broken[100000] = '\xFF';
    write_file("drives_db.json", broken);
    EXPECT_EQ(load_databases().drives_db.get(), TEMPLATE_DRIVES.get());
}

TEST_F(LoadDatabases, KeepsAnyTopLevelValueUnchanged) {
    // A top-level array, string, number or null is handed back exactly as written, without any
    // check that it is an object.
    for (const std::string bytes : {R"([{"97m24s01f":1}])", R"("text")", "42", "null"}) {
        SCOPED_TRACE(bytes);
        write_file("atip_db.json", bytes);
        const Databases databases = load_databases();
        EXPECT_EQ(boost::json::serialize(*databases.atip_db), bytes);
    }
}

TEST_F(LoadDatabases, RepeatedKeyKeepsTheFirstPlaceInMatchOrder) {
    write_file("drives_db.json",
               "{\"PREMIUM\": {\"vendor\": \"first\"},\r\n\"SDRW\": {},\r\n"
               "\"PREMIUM\": {\"vendor\": \"second\"}}");
    // The later value replaces the earlier one, but the key keeps the position of its first
    // appearance: the order is PREMIUM, SDRW.
    const Databases databases = load_databases();
    EXPECT_EQ(keys_of(*databases.drives_db), (std::vector<std::string>{"PREMIUM", "SDRW"}));
    EXPECT_EQ(databases.drives_db->at("PREMIUM").at("vendor"), "second");
}

TEST_F(LoadDatabases, UnusableAtipFileDoesNotStopTheDrivesFileBeingWritten) {
    // The parser refuses these bytes, so the atip database falls back. The drives file is still
    // written, and the atip file keeps its bytes.
    const std::string cp1251 = "{\"97m24s01f\": {\"grade\": \"\xDD\xF2\xE0\xEB\xEE\xED\"}}";
    write_file("atip_db.json", cp1251);
    const Databases databases = load_databases();
    EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
    EXPECT_EQ(databases.atip_db.get(), TEMPLATE_ATIP.get());
    EXPECT_EQ(read_file("drives_db.json"), kDrivesFile);
    EXPECT_EQ(read_file("atip_db.json"), cp1251);
}

TEST_F(LoadDatabases, LooksInTheWorkingDirectoryOfEachCall) {
    std::filesystem::create_directory("elsewhere");
    std::filesystem::current_path("elsewhere");
    // The files land in the directory current at the call, and nothing is written in the directory
    // the test started in.
    load_databases();
    std::filesystem::current_path(directory_);
    EXPECT_EQ(entries(), std::vector<std::string>{"elsewhere"});
    EXPECT_EQ(read_file("elsewhere/drives_db.json"), kDrivesFile);
    EXPECT_TRUE(std::filesystem::exists("elsewhere/atip_db.json"));
}

}  // namespace
}  // namespace velmora
