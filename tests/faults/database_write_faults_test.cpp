// Faults that strike while a missing database file is being written. Each
// call under a fault runs in a child process, so that the limits it sets and
// the signals it takes stay out of the test runner, so that a crash of
// load_databases shows as a failed child rather than as a lost test run, and
// so that it runs as an ordinary user even when the tests run as root. The
// parent then inspects the directory: a file is either absent or whole, never
// cut short, and nothing else is left lying there.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "databases/load_databases.h"
#include "databases/templates.h"
#include "tests/support/child_process.h"
#include "tests/support/working_directory.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using test::exited_cleanly;
using test::run_in_child;

const std::string& drives_bytes() {
    static const std::string bytes = serialize_database(*TEMPLATE_DRIVES);
    return bytes;
}

const std::string& atip_bytes() {
    static const std::string bytes = serialize_database(*TEMPLATE_ATIP);
    return bytes;
}

// load_databases() handed back both templates themselves, which every call
// under a fault must do.
bool loads_templates() {
    const Databases databases = load_databases();
    return databases.drives_db.get() == TEMPLATE_DRIVES.get() &&
           databases.atip_db.get() == TEMPLATE_ATIP.get();
}

// Runs `fault` and then load_databases() in a child (see run_in_child), which
// exits 0 only when the call handed back both templates.
test::ChildEnd call_in_child(const std::function<void()>& fault) {
    return run_in_child([&fault] {
        fault();
        return loads_templates() ? 0 : 11;
    });
}

void limit(int resource, rlim_t value) {
    rlimit r{};
    ::getrlimit(resource, &r);
    r.rlim_cur = value;
    if (::setrlimit(resource, &r) != 0) {
        ::_exit(12);
    }
}

class DatabaseWriteFaults : public test::WorkingDirectory {
  protected:
    // A database file may be missing; if it is there, it is the whole template.
    static void expect_absent_or_whole(const char* name, const std::string& whole) {
        if (fs::exists(name)) {
            const std::string bytes = read_file(name);
            EXPECT_EQ(bytes.size(), whole.size()) << name << " is not whole";
            EXPECT_TRUE(bytes == whole) << name << " differs from its template";
        }
    }

    // Both files are there and whole, and nothing else is.
    void expect_both_whole() const {
        EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
        EXPECT_TRUE(read_file(DRIVES_DB_FILE) == drives_bytes());
        EXPECT_TRUE(read_file(ATIP_DB_FILE) == atip_bytes());
    }

    // The fault is gone: a plain call writes whatever is still missing.
    void expect_next_call_writes_both() const {
        const Databases databases = load_databases();
        // A file that survived the fault is read back, one written now is not.
        EXPECT_EQ(*databases.drives_db, *TEMPLATE_DRIVES);
        EXPECT_EQ(*databases.atip_db, *TEMPLATE_ATIP);
        expect_both_whole();
    }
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

        EXPECT_TRUE(exited_cleanly(call_in_child([bytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            limit(RLIMIT_FSIZE, bytes);
        })));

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

        const test::ChildEnd end = call_in_child([bytes] {
            std::signal(SIGXFSZ, SIG_DFL);
            limit(RLIMIT_FSIZE, bytes);
        });
        EXPECT_EQ(end.signal, SIGXFSZ) << "the write was expected to be killed";
        expect_absent_or_whole(DRIVES_DB_FILE, drives_bytes());
        expect_absent_or_whole(ATIP_DB_FILE, atip_bytes());

        // A leftover temporary may stay; it must not stop the next call.
        load_databases();
        EXPECT_TRUE(read_file(DRIVES_DB_FILE) == drives_bytes());
        EXPECT_TRUE(read_file(ATIP_DB_FILE) == atip_bytes());
    }
}

// The file cannot even be created, in two ways:
// - the directory is not writable (the child runs as an ordinary user, whom
//   permission bits stop, unlike root);
// - the process has no file descriptor left to open the file with.
// From the writer's side both look like a directory that turned read-only
// after the existence test: the name is absent, and the create fails. Each
// call leaves nothing behind, and once the fault is lifted the same process
// writes both files: no failure is remembered from one call to the next.
TEST_F(DatabaseWriteFaults, FileThatCannotBeCreatedIsLeftAbsentAndTriedAgain) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::function<void()> lift;
    };
    const std::vector<Case> cases = {
        {"directory not writable",
         [] {
             // Also when the bits would not stop this user after all.
             if (::chmod(".", 0555) != 0 || ::access(".", W_OK) == 0) {
                 ::_exit(13);
             }
         },
         [] {
             if (::chmod(".", 0755) != 0) {
                 ::_exit(13);
             }
         }},
        {"no file descriptor left",
         [] {
             // UBSan checks a virtual call through a pipe the first time it
             // meets the call's type, which it cannot once no descriptor is
             // left: the templates' shared pointers are met here, while it can.
             const Databases templates{TEMPLATE_DRIVES, TEMPLATE_ATIP};
             // The lowest free descriptor becomes the limit, so any open fails.
             const int next = ::dup(0);
             if (next < 0) {
                 ::_exit(13);
             }
             ::close(next);
             limit(RLIMIT_NOFILE, static_cast<rlim_t>(next));
         },
         [] {
             rlimit r{};
             ::getrlimit(RLIMIT_NOFILE, &r);
             limit(RLIMIT_NOFILE, r.rlim_max);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();

        EXPECT_TRUE(exited_cleanly(run_in_child([&c] {
            c.fault();
            for (int call = 0; call < 2; ++call) {
                if (!loads_templates()) {
                    return 11;
                }
            }
            c.lift();
            if (!fs::is_empty(".")) {
                return 14;  // a failed call left something behind
            }
            return loads_templates() ? 0 : 15;
        })));
        expect_both_whole();
    }
}

// A name that appears between the existence test and the move into place is
// someone else's file; a link to a file that does not exist stages exactly
// that moment: the existence test follows the link and finds nothing, the
// file is written whole under its temporary name, and only putting it in
// place fails, since the name is taken. The link is the user's and stays as
// it was, nothing is written through it (its target would show up in this
// directory), and the temporary file goes.
TEST_F(DatabaseWriteFaults, PlacingTheWrittenFileFailsWithoutLeavingTheTemporary) {
    fs::create_symlink("elsewhere.json", DRIVES_DB_FILE);

    EXPECT_TRUE(exited_cleanly(call_in_child([] {})));
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
    EXPECT_TRUE(fs::is_symlink(DRIVES_DB_FILE));
    EXPECT_EQ(fs::read_symlink(DRIVES_DB_FILE), "elsewhere.json");
    expect_absent_or_whole(ATIP_DB_FILE, atip_bytes());

    fs::remove(DRIVES_DB_FILE);
    expect_next_call_writes_both();
}

}  // namespace
}  // namespace velmora
