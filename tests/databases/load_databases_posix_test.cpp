// Failures of the file system itself, staged with POSIX means.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "databases/load_databases.h"
#include "databases/templates.h"
#include "tests/support/working_directory.h"

namespace velmora {
namespace {

using FileSystemFailures = test::WorkingDirectory;

TEST_F(FileSystemFailures, ReadOnlyDirectoryGetsNothingAndIsTriedAgain) {
    std::filesystem::permissions(
        directory_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Permission bits do not stop root; the removed directory below covers it.
    if (::access(".", W_OK) == 0) {
        GTEST_SKIP() << "permission bits are not enforced for this user";
    }
    for (int call = 0; call < 2; ++call) {
        const Databases databases = load_databases();
        EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
        EXPECT_EQ(databases.atip_db.get(), TEMPLATE_ATIP.get());
        EXPECT_TRUE(entries().empty());
    }
    std::filesystem::permissions(directory_, std::filesystem::perms::owner_all);
    load_databases();
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
}

TEST_F(FileSystemFailures, UnreadableFileFallsBackUntouched) {
    write_file("drives_db.json", "{}");
    std::filesystem::permissions("drives_db.json", std::filesystem::perms::none);
    if (::access("drives_db.json", R_OK) == 0) {
        GTEST_SKIP() << "permission bits are not enforced for this user";
    }
    EXPECT_EQ(load_databases().drives_db.get(), TEMPLATE_DRIVES.get());
    std::filesystem::permissions("drives_db.json", std::filesystem::perms::owner_read);
    EXPECT_EQ(read_file("drives_db.json"), "{}");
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

// A name that appears between the existence test and the move into place is
// someone else's file; a dangling link stages exactly that moment.
TEST_F(FileSystemFailures, NeverReplacesANameThatAppearedMeanwhile) {
    std::filesystem::create_symlink("elsewhere.json", "drives_db.json");
    const Databases databases = load_databases();
    EXPECT_EQ(databases.drives_db.get(), TEMPLATE_DRIVES.get());
    EXPECT_TRUE(std::filesystem::is_symlink("drives_db.json"));
    EXPECT_EQ(std::filesystem::read_symlink("drives_db.json"), "elsewhere.json");
    EXPECT_EQ(entries(), (std::vector<std::string>{"atip_db.json", "drives_db.json"}));
}

// A write cut short must leave no half file that would then fail to parse at
// every later start; the size limit cuts the large disc file but not the
// small drives file.
TEST_F(FileSystemFailures, WriteCutShortLeavesNoFileBehind) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    const Databases databases = load_databases();

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_EQ(databases.atip_db.get(), TEMPLATE_ATIP.get());
    EXPECT_EQ(entries(), std::vector<std::string>{"drives_db.json"});

    load_databases();
    EXPECT_EQ(read_file("atip_db.json").size(), 35275u);
}

}  // namespace
}  // namespace velmora
