// Member lists of zip and tar archives and the test of what may be unpacked.
#include "archive_members.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace persistence {
namespace settings {
namespace {

using Kind = ArchiveMember::Kind;
using namespace test;

TEST(SettingsArchiveMembers, SafeMemberTable) {
    struct Case {
        std::string name;
        Kind kind;
        bool safe;
    };
    const Case cases[] = {
        {"kq420/settings.tgz", Kind::FILE, true},
        {"kq420/", Kind::DIRECTORY, true},
        {"common/tavixVeltoConfiguration.xml", Kind::FILE, true},
        {"a..b/c..", Kind::FILE, true},
        {"", Kind::FILE, false},
        {"/etc/passwd", Kind::FILE, false},
        {"\\etc\\passwd", Kind::FILE, false},
        {"../x", Kind::FILE, false},
        {"kq420/../../x", Kind::FILE, false},
        {"kq420/..", Kind::DIRECTORY, false},
        {"kq420\\..\\x", Kind::FILE, false},
        {"kq420/link", Kind::LINK, false},
        {"kq420/fifo", Kind::OTHER, false},
        {std::string("kq420/a\0b", 9), Kind::FILE, false},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(isSafeMember({c.name, c.kind}, reason), c.safe) << c.name;
        EXPECT_EQ(reason.empty(), c.safe) << c.name;
    }
}

TEST(SettingsArchiveMembers, SubtreeTable) {
    const std::string ping = "quorin/kq/data/parameters/ping/";
    EXPECT_TRUE(isInSubtree("quorin/kq/data/parameters/ping/", ping));
    EXPECT_TRUE(isInSubtree("quorin/kq/data/parameters/ping", ping));
    EXPECT_TRUE(isInSubtree("quorin/kq/data/parameters/ping/param1004_ver10", ping));
    EXPECT_TRUE(isInSubtree("/quorin/kq/data/parameters/ping/x", ping));
    EXPECT_FALSE(isInSubtree("quorin/kq/data/parameters/pingx", ping));
    EXPECT_FALSE(isInSubtree("quorin/kq/data/parameters/", ping));
    EXPECT_TRUE(isInSubtree("quorin/kq/data/.htdigest", "quorin/kq/data/.htdigest"));
}

TEST(SettingsArchiveMembers, ZipDirectoryGivesNamesAndKindsInOrder) {
    writeZip("/tmp/t/a.zip", {{"kq420/", "", S_IFDIR | 0755},
                              {"kq420/settings.tgz", "x", S_IFREG | 0644},
                              {"kq420/link", "/etc", S_IFLNK | 0777},
                              {"plain", "y", 0}});
    std::vector<ArchiveMember> members;
    std::string reason;
    ASSERT_TRUE(readZipMembers("/tmp/t/a.zip", members, reason)) << reason;
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "kq420/");
    EXPECT_EQ(members[0].kind, Kind::DIRECTORY);
    EXPECT_EQ(members[1].kind, Kind::FILE);
    EXPECT_EQ(members[2].name, "kq420/link");
    EXPECT_EQ(members[2].kind, Kind::LINK);
    EXPECT_EQ(members[3].kind, Kind::FILE);

    // The same view as unzip's, for an archive made by zip with a stored link.
    ASSERT_EQ(::symlink("/etc/passwd", "/tmp/t/pw"), 0);
    writeFile("/tmp/t/f", "z");
    ASSERT_TRUE(run({"/usr/bin/zip", "-q", "-y", "b.zip", "f", "pw"}, nullptr, "/tmp/t"));
    ASSERT_TRUE(readZipMembers("/tmp/t/b.zip", members, reason)) << reason;
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].kind, Kind::FILE);
    EXPECT_EQ(members[1].kind, Kind::LINK);
}

TEST(SettingsArchiveMembers, DamagedZipFilesAreRefused) {
    std::vector<ArchiveMember> members;
    std::string reason;
    EXPECT_FALSE(readZipMembers("/tmp/t/missing.zip", members, reason));
    writeFile("/tmp/t/short.zip", "PK");
    EXPECT_FALSE(readZipMembers("/tmp/t/short.zip", members, reason));
    writeFile("/tmp/t/text.zip", std::string(200, 'x'));
    EXPECT_FALSE(readZipMembers("/tmp/t/text.zip", members, reason));

    writeZip("/tmp/t/good.zip", {{"a", "1", S_IFREG | 0644}, {"b", "2", S_IFREG | 0644}});
    std::string bytes = readFile("/tmp/t/good.zip");
    // Entry count larger than the directory holds.
    std::string more = bytes;
    more[more.size() - 12] = 3;
    more[more.size() - 14] = 3;
    writeFile("/tmp/t/more.zip", more);
    EXPECT_FALSE(readZipMembers("/tmp/t/more.zip", members, reason));
    // Directory offset beyond the end record.
    std::string beyond = bytes;
    beyond[beyond.size() - 5] = 0x7f;
    writeFile("/tmp/t/beyond.zip", beyond);
    EXPECT_FALSE(readZipMembers("/tmp/t/beyond.zip", members, reason));
    // Truncated in the middle of the directory.
    writeFile("/tmp/t/cut.zip", bytes.substr(0, bytes.size() - 30));
    EXPECT_FALSE(readZipMembers("/tmp/t/cut.zip", members, reason));
}

TEST(SettingsArchiveMembers, TarListingGivesKinds) {
    writeFile("/tmp/t/src/quorin/kq/data/parameters/ping/param1004_ver10", "x");
    ASSERT_EQ(::symlink("/etc/shadow", "/tmp/t/src/quorin/kq/data/parameters/ping/evil"), 0);
    ASSERT_EQ(::link("/tmp/t/src/quorin/kq/data/parameters/ping/param1004_ver10",
                     "/tmp/t/src/quorin/kq/data/parameters/ping/hard"),
              0);
    writeFile("/tmp/t/src/quorin/kq/data/parameters/ping/with space\nnewline", "y");
    ASSERT_TRUE(run({"/bin/tar", "-czf", "/tmp/t/s.tgz", "-C", "/tmp/t/src", "quorin"}));
    std::vector<ArchiveMember> members;
    std::string reason;
    ASSERT_TRUE(readTarMembers("/tmp/t/s.tgz", members, reason)) << reason;
    int files = 0, directories = 0, links = 0;
    for (const ArchiveMember& m : members) {
        files += m.kind == Kind::FILE;
        directories += m.kind == Kind::DIRECTORY;
        links += m.kind == Kind::LINK;
    }
    EXPECT_EQ(files, 2);  // the first copy of the hard-linked file, and the odd name
    EXPECT_EQ(directories, 5);
    EXPECT_EQ(links, 2);
    EXPECT_FALSE(readTarMembers("/tmp/t/missing.tgz", members, reason));
}

}  // namespace
}  // namespace settings
}  // namespace persistence
