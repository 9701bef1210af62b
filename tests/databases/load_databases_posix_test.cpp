// Failures of the file system itself, staged with POSIX means.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "databases/load_databases.h"
#include "databases/templates.h"
#include "tests/support/child_process.h"
#include "tests/support/working_directory.h"

namespace velmora {
namespace {

using FileSystemFailures = test::WorkingDirectory;

// The file is there but its permission bits refuse reading. The load runs as
// an ordinary user (see run_in_child), since the bits do not stop root.
TEST_F(FileSystemFailures, UnreadableFileFallsBackUntouched) {
    write_file("drives_db.json", "{}");
    std::filesystem::permissions("drives_db.json", std::filesystem::perms::none);
    EXPECT_TRUE(test::exited_cleanly(test::run_in_child([] {
        if (::access("drives_db.json", F_OK) != 0 || ::access("drives_db.json", R_OK) == 0) {
            return 13;  // not there to this user, or readable to it after all
        }
        return load_databases().drives_db.get() == TEMPLATE_DRIVES.get() ? 0 : 11;
    })));
    EXPECT_EQ(std::filesystem::status("drives_db.json").permissions(),
              std::filesystem::perms::none);
    std::filesystem::permissions("drives_db.json", std::filesystem::perms::owner_read);
    EXPECT_EQ(read_file("drives_db.json"), "{}");
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
}

// Nobody, root included, can create a file in a directory that has been removed.
TEST_F(FileSystemFailures, WorkingDirectoryThatCannotTakeFiles) {
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(directory_ / "gone");
    for (int call = 0; call < 2; ++call) {
        const Databases databases = load_databases();
        EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
        EXPECT_EQ(databases.atip_db.get(), TEMPLATE_ATIP.get());
    }
    std::filesystem::current_path(directory_);
    EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace velmora
