// The poll loop on a test clock: statuses, thresholds, settles and what the disk, RAID
// and network tasks do with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/log.h"
#include "pacerd.h"
#include "test_files.h"
#include "test_process.h"

namespace {

using testsupport::readFile;

void write_file(const std::string &path, const std::string &text, mode_t mode = 0755)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// The playback engine's page, written by the test.
class Page {
public:
    Page()
    {
        int fd = shm_open(PACERD_PAGE_NAME, O_RDWR | O_CREAT, 0644);
        EXPECT_EQ(ftruncate(fd, PACERD_PAGE_SIZE), 0);
        bytes_ = static_cast<uint8_t *>(mmap(nullptr, PACERD_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
    }
    ~Page()
    {
        munmap(bytes_, PACERD_PAGE_SIZE);
        shm_unlink(PACERD_PAGE_NAME);
    }
    void set(int status, unsigned level = 100, unsigned capacity = 100, uint32_t flags = 0)
    {
        bytes_[0] = uint8_t(status);
        bytes_[34] = uint8_t(level), bytes_[35] = uint8_t(level >> 8);
        bytes_[38] = uint8_t(capacity), bytes_[39] = uint8_t(capacity >> 8);
        for (int i = 0; i < 4; ++i)
            bytes_[156 + i] = uint8_t(flags >> (8 * i));
    }

private:
    uint8_t *bytes_;
};

// A task that records every call.
std::vector<std::string> calls;
void on_playback(pacerd_task_t *, int p) { calls.push_back("playback " + std::to_string(p)); }
void on_buffer(pacerd_task_t *, int b) { calls.push_back("buffer " + std::to_string(b)); }
void on_settled(pacerd_task_t *, int p, int b) { calls.push_back("settled " + std::to_string(p) + " " + std::to_string(b)); }
void on_player(pacerd_task_t *, int r) { calls.push_back("player " + std::to_string(r)); }
const pacerd_task_callbacks_t RECORDER = {on_playback, on_buffer, on_settled, on_player};

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/cuelinkd", 0755);
        mkdir("/tmp/mainStorage", 0755);
        mkdir("/quorin/sbin", 0755);
        write_file(PACERD_NETWORK_SCRIPT, "#!/bin/sh\necho \"$1\" >> /tmp/network.calls\n");
        calls.clear();
        pacerd_monitor_init(&monitor);
    }
    void TearDown() override
    {
        pacerd_monitor_release(&monitor);
        pacerd_tasks_free();
    }
    void start(const char *ms_type = nullptr)
    {
        if (ms_type)
            write_file(PACERD_MS_TYPE, std::string(ms_type) + "\n");
        pacerd_tasks_setup();
        pacerd_task_create("recorder", &RECORDER, nullptr);
    }
    void poll(double t) { pacerd_monitor_poll(&monitor, t); }
    std::string ioband() const { return readFile(PACERD_IOBAND); }

    pacerd_monitor_t monitor;
};

TEST_F(Monitor, WithoutAPageNothingChangesButThePlayer)
{
    start();
    for (double t = 0; t < 3; t += 0.1)
        poll(t);
    EXPECT_EQ(calls, std::vector<std::string>{"player 0"}); // the first poll reports the player
    EXPECT_NE(access(PACERD_IOBAND, F_OK), 0);
    EXPECT_NE(access("/tmp/network.calls", F_OK), 0);
}

// The playback engine creates the page and sizes it in two steps, and may cut it short: a
// page smaller than the record reads as missing, before and after it has been mapped.
TEST_F(Monitor, APageSmallerThanTheRecordCountsAsMissing)
{
    int fd = shm_open(PACERD_PAGE_NAME, O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    start();
    poll(0.0);
    ASSERT_EQ(ftruncate(fd, 160), 0); // every byte read is there, the record is not
    poll(0.1);
    EXPECT_FALSE(monitor.page_present);
    EXPECT_EQ(calls, std::vector<std::string>{"player 0"});

    ASSERT_EQ(ftruncate(fd, PACERD_PAGE_SIZE), 0);
    const uint8_t playing = PACERD_PLAYING;
    ASSERT_EQ(pwrite(fd, &playing, 1, 0), 1);
    poll(0.2);
    EXPECT_TRUE(monitor.page_present);
    EXPECT_EQ(monitor.playback, PACERD_PLAYING);

    for (off_t size : {off_t(0), off_t(100)}) {
        ASSERT_EQ(ftruncate(fd, size), 0);
        poll(0.3);
        EXPECT_FALSE(monitor.page_present) << size;
        EXPECT_EQ(monitor.playback, int(PACERD_UNKNOWN)) << size;
        poll(0.4);
    }
    ASSERT_EQ(ftruncate(fd, PACERD_PAGE_SIZE), 0);
    ASSERT_EQ(pwrite(fd, &playing, 1, 0), 1);
    poll(0.5);
    EXPECT_EQ(monitor.playback, PACERD_PLAYING);
    EXPECT_EQ(calls, (std::vector<std::string>{"player 0", "playback 1", "buffer 2", "playback 255", "playback 1",
                                               "settled 1 2"}));
    close(fd);
    shm_unlink(PACERD_PAGE_NAME);
}

TEST_F(Monitor, BufferThresholds)
{
    Page page;
    start();
    const struct {
        unsigned level, capacity;
        uint32_t flags;
        int buffer;
    } cases[] = {
        {90, 100, 0, PACERD_BUFFER_OK},       {86, 100, 0, PACERD_BUFFER_OK},
        {85, 100, 0, PACERD_BUFFER_WARNING},  {51, 100, 0, PACERD_BUFFER_WARNING},
        {50, 100, 0, PACERD_BUFFER_CRITICAL}, {90, 0, 0, PACERD_BUFFER_CRITICAL},
        {10, 100, PACERD_FLAG_CACHE_STILL, PACERD_BUFFER_OK},
        {10, 100, PACERD_FLAG_CACHE_STILL | PACERD_FLAG_HBR, PACERD_BUFFER_OK},
        {100, 100, PACERD_FLAG_HBR, PACERD_BUFFER_CRITICAL},
    };
    double t = 0;
    for (const auto &c : cases) {
        page.set(PACERD_PLAYING, 60, 100); // Warning in between, so that each case is a change
        poll(t += 0.2);
        page.set(PACERD_PLAYING, c.level, c.capacity, c.flags);
        poll(t += 0.2);
        EXPECT_EQ(monitor.buffer, c.buffer) << c.level << "/" << c.capacity << " flags " << c.flags;
    }
}

TEST_F(Monitor, HbrIsReportedOnceAndCacheStillOnBothEdges)
{
    Page page;
    start();
    v_set_verbosity_level(V_DEBUG);
    testing::internal::CaptureStdout();
    page.set(PACERD_PLAYING, 100, 100, PACERD_FLAG_HBR);
    for (double t = 0; t < 1; t += 0.1)
        poll(t);
    page.set(PACERD_PLAYING, 100, 100, PACERD_FLAG_CACHE_STILL);
    poll(1.1);
    poll(1.2);
    page.set(PACERD_PLAYING, 100, 100, 0);
    poll(1.3);
    std::string out = testing::internal::GetCapturedStdout();
    v_set_verbosity_level(V_INFO);
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("HBR clip detected; buffer status forced to 'Critical'\n"), 1u);
    EXPECT_EQ(count("CacheStill bit set\n"), 1u);
    EXPECT_EQ(count("CacheStill bit cleared\n"), 1u);
}

TEST_F(Monitor, DiskThrottlingFollowsTheSettledBuffer)
{
    Page page;
    start();
    page.set(PACERD_PLAYING, 60, 100); // Warning
    poll(0.0);
    poll(0.1);
    EXPECT_NE(access(PACERD_IOBAND, F_OK), 0); // not yet settled
    poll(0.25);
    EXPECT_EQ(ioband(), "5\n");
    page.set(PACERD_PLAYING, 10, 100); // Critical
    poll(0.3);
    poll(0.45);
    EXPECT_EQ(ioband(), "1\n");
    struct stat st;
    ASSERT_EQ(stat(PACERD_IOBAND, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    page.set(PACERD_STOPPED);
    poll(0.5);
    poll(1.4);
    EXPECT_EQ(ioband(), "1\n");
    poll(1.5); // one second after the stop
    EXPECT_EQ(ioband(), "0\n");
    // The settled callbacks run once per poll with both statuses.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "settled 0 2"), 1);
}

TEST_F(Monitor, PausedPlaybackUsesTheOkValues)
{
    Page page;
    start();
    page.set(PACERD_PAUSED, 10, 100);
    poll(0.0);
    poll(0.2);
    EXPECT_EQ(monitor.buffer, PACERD_BUFFER_CRITICAL);
    EXPECT_EQ(ioband(), "0\n");
}

TEST_F(Monitor, RaidSpeedOnARaidSystem)
{
    write_file(PACERD_RAID_SPEED, "5000\n", 0644);
    Page page;
    start("RAID");
    page.set(PACERD_PLAYING, 10, 100);
    poll(0.0);
    poll(0.2);
    EXPECT_EQ(readFile(PACERD_RAID_SPEED), "1000\n");
    page.set(PACERD_PLAYING, 100, 100);
    poll(0.3);
    poll(0.5);
    EXPECT_EQ(readFile(PACERD_RAID_SPEED), "5000\n");
}

TEST_F(Monitor, NetworkScriptRunsOnEveryPlaybackChange)
{
    Page page;
    page.set(PACERD_STOPPED);
    start();
    poll(0.0); // the first poll: disable
    page.set(PACERD_PLAYING);
    poll(0.1);
    page.set(PACERD_PAUSED);
    poll(0.2);
    EXPECT_EQ(readFile("/tmp/network.calls"), "disable\nenable\ndisable\n");
}

TEST_F(Monitor, WhatOthersPlantedAtTheDiskThrottleFileIsReplaced)
{
    const struct {
        const char *what;
        const char *plant;
    } CASES[] = {
        {"link at the file", "ln -s /quorin/victim/precious /tmp/cuelinkd/ioband"},
        {"hard link", "ln /quorin/victim/precious /tmp/cuelinkd/ioband"},
        {"link at the directory", "rmdir /tmp/cuelinkd && ln -s /quorin/victim /tmp/cuelinkd"},
        {"their file", "touch /tmp/cuelinkd/ioband && chown 65534:65534 /tmp/cuelinkd/ioband && "
                       "chmod 0666 /tmp/cuelinkd/ioband"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /quorin/victim /tmp/cuelinkd/ioband && mkdir -p /quorin/victim"), 0);
        write_file("/quorin/victim/precious", "keep\n", 0644);
        ASSERT_EQ(system(c.plant), 0);
        Page page;
        start();
        page.set(PACERD_PLAYING, 10, 100);
        poll(0.0);
        poll(0.2);
        pacerd_monitor_release(&monitor);
        pacerd_tasks_free();
        pacerd_monitor_init(&monitor);
        EXPECT_EQ(readFile("/quorin/victim/precious"), "keep\n");
        EXPECT_NE(access("/quorin/victim/ioband", F_OK), 0);
        if (strcmp(c.what, "link at the directory") != 0) {
            // Replaced by a file of pacerd's own, which the planter can no longer write.
            struct stat st;
            ASSERT_EQ(lstat(PACERD_IOBAND, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
                        (st.st_mode & 07777) == 0664)
                << std::oct << st.st_mode;
            EXPECT_EQ(readFile(PACERD_IOBAND), "1\n");
            EXPECT_FALSE(testsupport::writableBy(testsupport::OTHER_USER, PACERD_IOBAND));
        }
        ASSERT_EQ(system("rm -rf /tmp/cuelinkd && mkdir /tmp/cuelinkd"), 0);
    }
}

// The page is the object the name stands for at each poll: one the playback engine removed
// and made again is read, not the old one kept.
TEST_F(Monitor, APageRemovedAndMadeAgainIsRead)
{
    start();
    {
        Page first;
        first.set(PACERD_PLAYING);
        poll(0.0);
        EXPECT_EQ(monitor.playback, PACERD_PLAYING);
    }
    poll(0.1);
    EXPECT_EQ(monitor.playback, int(PACERD_UNKNOWN));
    Page again;
    again.set(PACERD_PAUSED);
    poll(0.2);
    EXPECT_EQ(monitor.playback, PACERD_PAUSED);
}

// Whatever else stands at the page's name in the world-writable /dev/shm reads as no page,
// is never waited on and is said once; a page put back is read again.
TEST_F(Monitor, WhatIsNotARegularFileAtThePageNameIsNoPage)
{
    const struct {
        const char *what;
        const char *plant;
    } CASES[] = {
        {"FIFO", "mkfifo /dev/shm/cuelinkd.out"},
        {"socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/dev/shm/cuelinkd.out\")'"},
        {"directory", "mkdir /dev/shm/cuelinkd.out"},
        {"link to a device", "ln -s /dev/zero /dev/shm/cuelinkd.out"},
    };
    alarm(60); // a wait on the plant ends the test
    start();
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(c.plant), 0);
        testing::internal::CaptureStderr();
        for (double t = 0; t < 0.5; t += 0.1)
            poll(t);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(monitor.page_present);
        EXPECT_EQ(monitor.playback, int(PACERD_UNKNOWN));
        EXPECT_EQ(testsupport::countOf(said, "Status page /dev/shm/cuelinkd.out is not a regular file; taken as missing\n"),
                  1u)
            << said;
        ASSERT_EQ(system("rm -rf /dev/shm/cuelinkd.out"), 0);
        {
            Page page;
            page.set(PACERD_PLAYING);
            poll(0.6);
            EXPECT_EQ(monitor.playback, PACERD_PLAYING);
        }
        poll(0.7);
    }
    alarm(0);
}

// Anyone who made the page first in /dev/shm can hold a write lease on it: the page then
// reads as missing at once, said once, not after the kernel's lease-break time per poll;
// it is read again once the lease is gone.
TEST_F(Monitor, APageUnderAnotherProcesssWriteLeaseIsNoPageAndNotWaitedFor)
{
    {
        std::string bytes(PACERD_PAGE_SIZE, '\0');
        bytes[0] = char(PACERD_PLAYING);
        testsupport::writeFile(PACERD_PAGE_PATH, bytes);
    }
    alarm(60);  // a wait on the lease ends the test
    start();
    poll(0.0);
    EXPECT_EQ(monitor.playback, PACERD_PLAYING);
    testsupport::WriteLease lease(PACERD_PAGE_PATH);
    ASSERT_TRUE(lease.held());
    testing::internal::CaptureStderr();
    for (double t = 0.1; t < 0.6; t += 0.1)
        poll(t);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(monitor.page_present);
    EXPECT_EQ(monitor.playback, int(PACERD_UNKNOWN));
    EXPECT_EQ(testsupport::countOf(said, "Status page /dev/shm/cuelinkd.out is held by another process; taken as missing\n"),
              1u)
        << said;
    lease.end();
    poll(0.7);
    EXPECT_EQ(monitor.playback, PACERD_PLAYING);
    unlink(PACERD_PAGE_PATH);
    alarm(0);
}

} // namespace
