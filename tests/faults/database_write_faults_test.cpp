// Faults that strike while a missing database file is being written. Each
// call under a fault runs in a child process, so that the limits it sets and
// the signals it takes stay out of the test runner, and so that a crash of
// load_databases shows as a failed child rather than as a lost test run.
// The parent then inspects the directory: a file is either absent or whole,
// never cut short, and nothing else is left lying there.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "databases/load_databases.h"
#include "databases/templates.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::string& drives_bytes() {
    static const std::string bytes = serialize_database(*TEMPLATE_DRIVES);
    return bytes;
}

const std::string& atip_bytes() {
    static const std::string bytes = serialize_database(*TEMPLATE_ATIP);
    return bytes;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// How a child ended: its exit code, or the signal that ended it.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    int signal = 0;
};

// Runs `fault` and then load_databases() in a child whose working directory
// is `directory`. The child exits 0 only when the call handed back both
// templates themselves, which every faulted write must do.
ChildEnd call_in_child(const fs::path& directory, const std::function<void()>& fault) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(directory.c_str()) != 0) {
            ::_exit(10);
        }
        fault();
        const Databases databases = load_databases();
        const bool templates = databases.drives_db.get() == TEMPLATE_DRIVES.get() &&
                               databases.atip_db.get() == TEMPLATE_ATIP.get();
        ::_exit(templates ? 0 : 11);
    }
    ChildEnd end;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "could not run the child";
        return end;
    }
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

void limit(int resource, rlim_t value) {
    rlimit r{};
    ::getrlimit(resource, &r);
    r.rlim_cur = value;
    if (::setrlimit(resource, &r) != 0) {
        ::_exit(12);
    }
}

class DatabaseWriteFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "velmora-faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        // Searchable by everyone: the unprivileged child must be able to look
        // the names up, only not to create anything.
        fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(directory_, ignored);
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A database file may be missing; if it is there, it is the whole template.
    void expect_absent_or_whole(const char* name, const std::string& whole) const {
        const fs::path file = directory_ / name;
        if (fs::exists(file)) {
            const std::string bytes = read_file(file);
            EXPECT_EQ(bytes.size(), whole.size()) << name << " is not whole";
            EXPECT_TRUE(bytes == whole) << name << " differs from its template";
        }
    }

    // The fault is gone: a plain call writes whatever is still missing.
    void expect_next_call_writes_both() const {
        const fs::path previous = fs::current_path();
        fs::current_path(directory_);
        const Databases databases = load_databases();
        fs::current_path(previous);
        // A file that survived the fault is read back, one written now is not.
        EXPECT_EQ(*databases.drives_db, *TEMPLATE_DRIVES);
        EXPECT_EQ(*databases.atip_db, *TEMPLATE_ATIP);
        EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
        EXPECT_TRUE(read_file(directory_ / DRIVES_DB_FILE) == drives_bytes());
        EXPECT_TRUE(read_file(directory_ / ATIP_DB_FILE) == atip_bytes());
    }

    fs::path directory_;
};

// The disk fills while writing: the file size limit stands in for a full disk
// (write() ends short, then fails with EFBIG once SIGXFSZ is ignored). The
// limits sit on both sides of each file's exact size, so that a writer that
// stops one byte early, or takes the short count for success, leaves a file
// that the byte comparison catches.
TEST_F(DatabaseWriteFaults, DiskFullWhileWritingLeavesEachFileAbsentOrWhole) {
    const rlim_t drives = drives_bytes().size();
    const rlim_t atip = atip_bytes().size();
    const std::vector<rlim_t> limits = {0,          1,        drives - 1, drives,
                                        drives + 1, atip / 2, atip - 1,   atip};
    for (const rlim_t bytes : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(bytes));
        TearDown();
        SetUp();

        const ChildEnd end = call_in_child(directory_, [bytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            limit(RLIMIT_FSIZE, bytes);
        });
        EXPECT_TRUE(end.exited && end.code == 0)
            << "child exit " << end.code << ", signal " << end.signal;

        // Whatever fits is written whole, and nothing else remains.
        std::vector<std::string> expected;
        if (bytes >= atip) {
            expected.push_back("atip_db.json");
        }
        if (bytes >= drives) {
            expected.push_back("drives_db.json");
        }
        EXPECT_EQ(entries(), expected);
        expect_absent_or_whole(DRIVES_DB_FILE, drives_bytes());
        expect_absent_or_whole(ATIP_DB_FILE, atip_bytes());

        expect_next_call_writes_both();
    }
}

// The process dies in the middle of the write (SIGXFSZ left at its default
// action, which ends the process at the limit). Nothing can clean up after
// that, but the database files themselves must never be cut short, and the
// next start must write them.
TEST_F(DatabaseWriteFaults, ProcessKilledMidWriteNeverLeavesATruncatedFile) {
    for (const rlim_t bytes : {rlim_t{100}, rlim_t{1000}, rlim_t{20000}}) {
        SCOPED_TRACE("killed at " + std::to_string(bytes) + " bytes");
        TearDown();
        SetUp();

        const ChildEnd end = call_in_child(directory_, [bytes] {
            std::signal(SIGXFSZ, SIG_DFL);
            limit(RLIMIT_FSIZE, bytes);
        });
        EXPECT_EQ(end.signal, SIGXFSZ) << "the write was expected to be killed";
        expect_absent_or_whole(DRIVES_DB_FILE, drives_bytes());
        expect_absent_or_whole(ATIP_DB_FILE, atip_bytes());

        // A leftover temporary may stay; it must not stop the next call.
        const fs::path previous = fs::current_path();
        fs::current_path(directory_);
        load_databases();
        fs::current_path(previous);
        EXPECT_TRUE(read_file(directory_ / DRIVES_DB_FILE) == drives_bytes());
        EXPECT_TRUE(read_file(directory_ / ATIP_DB_FILE) == atip_bytes());
    }
}

// The file cannot even be created. Two ways that hold for root as well:
// - the directory is not writable for the user (as root, the child drops to an
//   unprivileged user first, since permission bits do not stop root);
// - the process has no file descriptor left to open the file with.
// From the writer's side both look like a directory that turned read-only
// after the existence test: the name is absent, and the create fails.
TEST_F(DatabaseWriteFaults, FileThatCannotBeCreatedIsLeftAbsentAndTriedAgain) {
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const std::vector<Case> cases = {
        {"directory not writable",
         [] {
             if (::geteuid() == 0) {
                 // nobody/nogroup: owns nothing here and is in no group that does.
                 if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                     ::_exit(13);
                 }
             } else if (::chmod(".", 0555) != 0) {
                 ::_exit(13);
             }
         }},
        {"no file descriptor left",
         [] {
             // The lowest free descriptor becomes the limit, so any open fails.
             const int next = ::dup(0);
             if (next < 0) {
                 ::_exit(13);
             }
             ::close(next);
             limit(RLIMIT_NOFILE, static_cast<rlim_t>(next));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();

        const ChildEnd end = call_in_child(directory_, c.fault);
        EXPECT_TRUE(end.exited && end.code == 0)
            << "child exit " << end.code << ", signal " << end.signal;
        fs::permissions(directory_, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_TRUE(entries().empty());

        expect_next_call_writes_both();
    }
}

// The name exists as a link into a directory that does not exist: the
// existence test follows the link and finds nothing, the file is written
// whole under its temporary name, and only putting it in place fails, since
// the name is taken. The link is the user's and stays as it was; the
// temporary file goes.
TEST_F(DatabaseWriteFaults, PlacingTheWrittenFileFailsWithoutLeavingTheTemporary) {
    fs::create_symlink("no-such-directory/drives_db.json", directory_ / DRIVES_DB_FILE);

    const ChildEnd end = call_in_child(directory_, [] {});
    EXPECT_TRUE(end.exited && end.code == 0)
        << "child exit " << end.code << ", signal " << end.signal;
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
    EXPECT_TRUE(fs::is_symlink(directory_ / DRIVES_DB_FILE));
    EXPECT_EQ(fs::read_symlink(directory_ / DRIVES_DB_FILE), "no-such-directory/drives_db.json");
    EXPECT_FALSE(fs::exists(directory_ / "no-such-directory"));
    expect_absent_or_whole(ATIP_DB_FILE, atip_bytes());

    fs::remove(directory_ / DRIVES_DB_FILE);
    expect_next_call_writes_both();
}

}  // namespace
}  // namespace velmora
