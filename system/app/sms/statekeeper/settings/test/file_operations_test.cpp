// The temporary area check, replacing copies and record text fields.
#include "file_operations.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {
namespace settings {
namespace {

using namespace test;

TEST(SettingsFileOperations, TempAreaMustBeARealDirectoryOfTheServer) {
    std::string reason;
    ASSERT_TRUE(secureTempArea(reason)) << reason;  // created when missing
    struct stat st;
    ASSERT_EQ(::lstat("/tmp/kq", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    ASSERT_EQ(::chown("/tmp/kq", 1234, 1234), 0);
    EXPECT_FALSE(secureTempArea(reason));
    std::filesystem::remove_all("/tmp/kq");
    writeFile("/tmp/kq", "a file");
    EXPECT_FALSE(secureTempArea(reason));
    std::filesystem::remove("/tmp/kq");
    std::filesystem::create_directories("/tmp/real");
    ASSERT_EQ(::symlink("/tmp/real", "/tmp/kq"), 0);
    EXPECT_FALSE(secureTempArea(reason));
}

TEST(SettingsFileOperations, CopyReplacesALinkInsteadOfWritingThroughIt) {
    writeFile("/tmp/victim", "precious");
    writeFile("/tmp/source", "new content");
    ASSERT_EQ(::chmod("/tmp/source", 0600), 0);
    ASSERT_EQ(::symlink("/tmp/victim", "/tmp/target"), 0);
    ASSERT_TRUE(copyReplacing("/tmp/source", "/tmp/target", SourceLinks::REFUSE));
    EXPECT_EQ(readFile("/tmp/victim"), "precious");
    EXPECT_TRUE(isRegularFile("/tmp/target"));
    EXPECT_EQ(readFile("/tmp/target"), "new content");
    struct stat st;
    ASSERT_EQ(::stat("/tmp/target", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A source that is a link is refused when asked, followed otherwise.
    ASSERT_EQ(::symlink("/tmp/victim", "/tmp/linked-source"), 0);
    EXPECT_FALSE(copyReplacing("/tmp/linked-source", "/tmp/copy", SourceLinks::REFUSE));
    EXPECT_FALSE(pathExists("/tmp/copy"));
    EXPECT_TRUE(copyReplacing("/tmp/linked-source", "/tmp/copy", SourceLinks::FOLLOW));
    EXPECT_EQ(readFile("/tmp/copy"), "precious");
    // Directories and missing files are no regular sources; nothing is left behind.
    EXPECT_FALSE(copyReplacing("/tmp", "/tmp/copy2", SourceLinks::FOLLOW));
    EXPECT_FALSE(copyReplacing("/tmp/missing", "/tmp/copy2", SourceLinks::FOLLOW));
    ASSERT_EQ(::mkfifo("/tmp/fifo", 0600), 0);
    EXPECT_FALSE(copyReplacing("/tmp/fifo", "/tmp/copy2", SourceLinks::FOLLOW));  // no wait for a writer
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        EXPECT_EQ(entry.path().filename().string().find("copy2."), std::string::npos);
}

TEST(SettingsFileOperations, FieldTextStopsAtNulOrWidth) {
    const char terminated[8] = {'a', 'b', '\0', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(fieldText(terminated, sizeof terminated), "ab");
    const char full[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(fieldText(full, sizeof full), "wxyz");
    EXPECT_EQ(fieldText(terminated, 0), "");
}

}  // namespace
}  // namespace settings
}  // namespace persistence
