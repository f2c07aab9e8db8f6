// SNMP status files and value cache files on the appliance's paths (run in the sandbox).
#include "dcinema-toolkit/common_cache.h"
#include "dcinema-toolkit/snmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include "test_files.h"
#include "test_process.h"

namespace {

using testsupport::readFile;

int entries_in(const char *dir)
{
    int count = 0;
    if (DIR *d = opendir(dir)) {
        while (struct dirent *e = readdir(d))
            count += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return count;
}

class TkSnmp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mkdir("/tmp/snmp", 0755) == 0 || errno == EEXIST); }
    void TearDown() override { EXPECT_EQ(system("rm -rf /tmp/snmp"), 0); }
};

TEST_F(TkSnmp, WritesTextUnchangedWithMode0644)
{
    umask(022);
    ASSERT_EQ(snmp_file_set("iprecv_status", "running"), 0);
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_status"), "running");
    ASSERT_EQ(snmp_file_set("iprecv_status", ""), 0);
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_status"), "");
    ASSERT_EQ(snmp_file_set("iprecv_port", "1234\n"), 0);
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_port"), "1234\n");
    struct stat st;
    ASSERT_EQ(stat("/tmp/snmp/iprecv_port", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(entries_in("/tmp/snmp"), 2);
}

TEST_F(TkSnmp, FailuresLeaveNoTemporaryFile)
{
    // The target is a directory: the rename fails after the temporary file was written.
    ASSERT_EQ(mkdir("/tmp/snmp/busy", 0755), 0);
    EXPECT_EQ(snmp_file_set("busy", "x"), -1);
    EXPECT_EQ(entries_in("/tmp/snmp"), 1);
    for (const char *bad : {"", ".", "..", "../escape", "a/b"})
        EXPECT_EQ(snmp_file_set(bad, "x"), -1) << bad;
    EXPECT_EQ(snmp_file_set(nullptr, "x"), -1);
    EXPECT_EQ(snmp_file_set("name", nullptr), -1);
    EXPECT_EQ(entries_in("/tmp/snmp"), 1);
    EXPECT_NE(access("/tmp/escape", F_OK), 0);  // nothing escaped into /tmp

    ASSERT_EQ(system("rm -rf /tmp/snmp"), 0);
    EXPECT_EQ(snmp_file_set("iprecv_status", "x"), -1);  // the directory must exist
}

TEST_F(TkSnmp, ConcurrentReaderNeverSeesATornValue)
{
    const std::string first(200000, 'a');
    const std::string second(150000, 'b');
    ASSERT_EQ(snmp_file_set("value", first.c_str()), 0);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            std::string seen = readFile("/tmp/snmp/value");
            if (seen != first && seen != second)
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(snmp_file_set("value", (i % 2 ? first : second).c_str()), 0);
    while (reads < 50)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(entries_in("/tmp/snmp"), 1);
}

// Writers killed at random moments while they replace a status file, 300 times over, leave
// at most what the next start removes: the data are written without a name, and the name a
// killed writer gave its file just before its rename goes with the next writer's first
// replace. A writer still alive keeps its temporary name: the sweep leaves a locked one.
TEST_F(TkSnmp, AWriterKilledMidReplaceLeavesNoTemporaryFile)
{
    unsigned seed = unsigned(getpid());
    for (int round = 0; round < 300; ++round) {
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            for (int i = 0;; ++i)
                snmp_file_set("DATA_count", std::to_string(i).c_str());
        }
        ASSERT_TRUE(testsupport::waitUntil([] { return access("/tmp/snmp/DATA_count", F_OK) == 0; }, 5000));
        usleep(rand_r(&seed) % 500);
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
    }
    // A writer alive between naming and renaming its file: its lock keeps the name.
    const int live = open("/tmp/snmp/DATA_count.~tmp~Alive0", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    EXPECT_EQ(testsupport::runForked([] { return snmp_file_set("DATA_count", "7"); }, 5000), 0);
    EXPECT_EQ(readFile("/tmp/snmp/DATA_count"), "7");
    EXPECT_EQ(access("/tmp/snmp/DATA_count.~tmp~Alive0", F_OK), 0);
    close(live);
    ASSERT_EQ(unlink("/tmp/snmp/DATA_count.~tmp~Alive0"), 0);
    EXPECT_EQ(entries_in("/tmp/snmp"), 1) << "temporary files left by killed writers";
}

class TkCommonCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(system("mkdir -p /quorin/opt/cache"), 0); }
    void TearDown() override { EXPECT_EQ(system("rm -rf /quorin/opt"), 0); }
};

TEST_F(TkCommonCache, SetThenGetWholeValues)
{
    ASSERT_EQ(common_cache_set("serial_number", "QR1300-0042\n"), 0);
    char buf[64];
    memset(buf, '#', sizeof buf);
    ASSERT_EQ(common_cache_get("serial_number", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "QR1300-0042\n");  // raw content, line feed included
    ASSERT_EQ(common_cache_get("serial_number", buf, 7), buf);
    EXPECT_STREQ(buf, "QR1300");
    EXPECT_EQ(buf[7], '0');  // beyond the given size nothing is touched

    ASSERT_EQ(common_cache_set("product_name", nullptr), 0);
    ASSERT_EQ(common_cache_get("product_name", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(common_cache_set("product_name", "IMB"), 0);
    ASSERT_EQ(common_cache_set("product_name", "X"), 0);  // the file is replaced whole
    EXPECT_EQ(readFile("/quorin/opt/cache/product_name"), "X");

    memset(buf, '#', sizeof buf);
    EXPECT_EQ(common_cache_get("missing", buf, sizeof buf), nullptr);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(TkCommonCache, KeyedEntries)
{
    std::ofstream("/quorin/opt/cache/network") << "ip:10.0.0.5\nmask: 255.255.255.0\nipv6:fe80::1\n";
    std::ofstream("/quorin/opt/cache/proc_nerilla0") << "version:3\n0xversion:0x0102\n";
    struct Case {
        const char *entry;
        const char *expected;  // nullptr: not found
    } cases[] = {
        {"network/ip", "10.0.0.5"},   {"network/mask", "255.255.255.0"}, {"network/ipv6", "fe80::1"},
        {"network/gateway", nullptr}, {"network/i", nullptr},            {"proc_nerilla0/version", "0x0102"},
        {"nothing/ip", nullptr},      {"network/", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        char buf[32];
        char *got = common_cache_get(c.entry, buf, sizeof buf);
        if (c.expected) {
            ASSERT_EQ(got, buf);
            EXPECT_STREQ(buf, c.expected);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

TEST_F(TkCommonCache, NamesStayInsideTheCacheDirectory)
{
    std::ofstream("/quorin/opt/secret") << "x";
    char buf[16];
    for (const char *bad : {"../secret", "..", ".", ""})
        EXPECT_EQ(common_cache_get(bad, buf, sizeof buf), nullptr) << bad;
    for (const char *bad : {"../evil", "a/b", "..", ""})
        EXPECT_EQ(common_cache_set(bad, "x"), -1) << bad;
    EXPECT_EQ(common_cache_set(nullptr, "x"), -1);
    EXPECT_EQ(entries_in("/quorin/opt"), 2);  // cache and secret

    ASSERT_EQ(system("rm -rf /quorin/opt/cache"), 0);
    EXPECT_EQ(common_cache_set("serial_number", "x"), -1);
}

}  // namespace
