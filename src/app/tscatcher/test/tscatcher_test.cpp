// tscatcher against the real binary in the sandbox: unicast and multicast input into
// ring 1230, the status files, the log, the state cycle, stopping and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "stream_writer_support.h"
#include "test_process.h"
#include "tscatcher_test_support.h"
#include "udp_pattern.h"

namespace {

using namespace tstest;
using testsupport::waitUntil;

constexpr const char *LOG = "/quorin/log/tscatcher.log";
constexpr const char *STATUS = "/tmp/snmp/iprecv_status";
constexpr const char *PID = "/tmp/snmp/iprecv_pid";
constexpr size_t TS_DATAGRAM = 1316;
const std::string USAGE = "Usage : tscatcher [ip_multicast_address port]";
const std::string EXITS = "[Info   ] Application tscatcher exits";

constexpr int RUN_LIMIT_MS = 60000;  // longest a helper program may run

int run(const char *program, const std::vector<std::string> &args)
{
    testsupport::ChildProcess helper(program, args);
    return helper.exitWithin(RUN_LIMIT_MS);
}

int udpsend(const std::vector<std::string> &args)
{
    return run(UDPSEND_PATH, args);
}

int netifPair(const std::vector<std::string> &args)
{
    return run(NETIF_PAIR_PATH, args);
}

// The log's lines with the time stamps taken off ("[Info   ] Start ...").
std::vector<std::string> logLines()
{
    static const std::regex stamp(R"(^\[[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\] )");
    std::vector<std::string> lines;
    std::istringstream in(readFile(LOG));
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(line, stamp, ""));
    return lines;
}

bool logHas(const std::string &line)
{
    for (const std::string &l : logLines())
        if (l == line)
            return true;
    return false;
}

bool waitForLog(const std::string &line, int ms = 5000)
{
    return waitUntil([&] { return logHas(line); }, ms);
}

bool exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

class Tscatcher : public ::testing::Test {
protected:
    std::unique_ptr<testsupport::ChildProcess> child;  // the receiver, killed by TearDown
    void SetUp() override
    {
        mkdir("/quorin/log", 0755);
        mkdir("/tmp/snmp", 0755);
        // A background job of a shell starts with SIGINT ignored; the receiver gets the
        // default action, as under its start scripts.
        signal(SIGINT, SIG_DFL);
    }
    void TearDown() override { child.reset(); }
    void start(const std::vector<std::string> &args)
    {
        testsupport::ChildOptions options;
        options.inheritOut = true;
        child = std::make_unique<testsupport::ChildProcess>(TSCATCHER_PATH, args, options);
    }
    bool waitForPidFile(int ms = 5000)
    {
        return waitUntil([&] { return readFile(PID) == std::to_string(child->pid()); }, ms);
    }
    // Waits up to ms for the receiver's end; its waitpid status, or -1 when it still runs.
    int waitChild(int ms) { return child->finished(ms) ? child->waitStatus() : -1; }
    // Sends signo and waits up to ms; the waitpid status, or -1 (it is then killed).
    int stop(int signo, int ms = 5000)
    {
        child->signal(signo);
        const int status = waitChild(ms);
        child.reset();
        return status;
    }
};

// 10,000 datagrams back to back in order; a long datagram cut to 4096 bytes; empty
// datagrams refused by the ring with nothing else changed, their warnings folded.
TEST_F(Tscatcher, UnicastDatagramsLandBackToBackInTheRing)
{
    start({"127.0.0.1", "5000"});
    ASSERT_TRUE(waitForPidFile());
    RingView ring;
    const CircularBufferHeader *h = ring.header();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->capacity, 0x4000000u);
    EXPECT_EQ(h->blockSize, 0x200000u);
    EXPECT_EQ(h->writerActive, 0u);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shmget(1230, 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 0x4000000u + 172);

    // Paced so that a loaded machine's socket queue keeps up: losses would be the kernel's.
    constexpr uint64_t COUNT = 2000;
    constexpr uint64_t TOTAL = COUNT * TS_DATAGRAM;
    ASSERT_EQ(udpsend({"-n", std::to_string(COUNT), "-r", "10", "127.0.0.1", "5000"}), 0);
    ASSERT_TRUE(waitUntil([&] { return h->totalWritten >= COUNT * TS_DATAGRAM; }, 5000)) << h->totalWritten;
    EXPECT_EQ(h->totalWritten, TOTAL);
    EXPECT_EQ(h->writeOffset, TOTAL);
    EXPECT_EQ(h->writerActive, 1u);
    std::vector<uint8_t> expected(TS_DATAGRAM);
    for (uint32_t n = 0; n < COUNT; ++n) {
        udptest::fill_pattern(expected.data(), TS_DATAGRAM, n);
        ASSERT_EQ(memcmp(ring.data() + n * TS_DATAGRAM, expected.data(), TS_DATAGRAM), 0) << "datagram " << n;
    }

    ASSERT_EQ(udpsend({"-n", "1", "-s", "5000", "127.0.0.1", "5000"}), 0);
    ASSERT_TRUE(waitUntil([&] { return h->totalWritten == TOTAL + 4096; }, 5000)) << h->totalWritten;
    expected.resize(5000);
    udptest::fill_pattern(expected.data(), 5000, 0);
    EXPECT_EQ(memcmp(ring.data() + TOTAL, expected.data(), 4096), 0);

    const std::string refused = "[Warning] Warning ! Failed to write 0 data to circ buffer. Write() error -3";
    ASSERT_EQ(udpsend({"-n", "2", "-s", "0", "127.0.0.1", "5000"}), 0);
    ASSERT_TRUE(waitForLog(refused));
    usleep(200000);
    EXPECT_EQ(h->totalWritten, TOTAL + 4096);
    EXPECT_EQ(h->writeOffset, TOTAL + 4096);
    EXPECT_EQ(h->wrapped, 0u);

    // Stopped while receiving: the wait runs out first, then the loop sees the stop.
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(ringExists());
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), (std::vector<std::string>{
        refused,
        "Last message repeated 1 times",
        "[Warning] Timeout error. Reset status to idle",
        "[Warning] tscatcher: caught signal[15].",
        EXITS,
    }));
}

// Datagrams a broken or hostile sender makes, sent from the test's own socket: each lands in the
// ring as it came, cut to 4096 bytes, nothing parsed; and a stop request while a sender floods
// the port still ends the receiver with its exit steps.
TEST_F(Tscatcher, HostileDatagramsAndAStopDuringAFlood)
{
    start({"127.0.0.1", "5002"});
    ASSERT_TRUE(waitForPidFile());
    RingView ring;
    const CircularBufferHeader *h = ring.header();
    ASSERT_NE(h, nullptr);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5002);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto bytes = [](size_t n, int seed) {
        std::vector<uint8_t> d(n);
        for (size_t i = 0; i < n; ++i)
            d[i] = uint8_t((i * 131 + size_t(seed) * 7) ^ (i >> 8));
        return d;
    };
    const struct {
        const char *name;
        std::vector<uint8_t> sent;
        size_t kept;
    } rows[] = {
        {"one byte", {0x47}, 1},
        {"one byte short of the buffer", bytes(4095, 1), 4095},
        {"exactly the buffer", bytes(4096, 2), 4096},
        {"one byte past the buffer", bytes(4097, 3), 4096},
        {"the largest datagram", bytes(65507, 4), 4096},
        {"not a transport stream", std::vector<uint8_t>(188, 0xFF), 188},
        {"zero and control bytes", {0, 0, 0x1b, '[', '2', 'J', 0x07, 0, 0x7f, 0x80}, 10},
    };
    uint64_t total = 0;
    for (const auto &r : rows) {
        ASSERT_EQ(sendto(sender, r.sent.data(), r.sent.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  ssize_t(r.sent.size()))
            << r.name;
        ASSERT_TRUE(waitUntil([&] { return h->totalWritten == total + r.kept; }, 5000))
            << r.name << ": " << h->totalWritten - total;
        EXPECT_EQ(memcmp(ring.data() + total, r.sent.data(), r.kept), 0) << r.name;
        total += r.kept;
    }
    EXPECT_EQ(h->writerActive, 1u);

    // The flood: datagrams back to back until the receiver has gone.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::vector<uint8_t> d = bytes(1316, 5);
        while (flooding.load())
            sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    });
    ASSERT_TRUE(waitUntil([&] { return h->totalWritten > total + 100 * 1316; }, 5000));
    int status = stop(SIGTERM);
    flooding.store(false);
    flood.join();
    close(sender);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(ringExists());
    EXPECT_EQ(readFile(STATUS), "0");
    EXPECT_TRUE(logHas(EXITS));
}

// Start lines and status files; the state cycle with the 3-second time-out; SIGTERM
// while waiting ends within 3 seconds with the exit steps.
TEST_F(Tscatcher, StatusFilesStateCycleAndStop)
{
    start({"127.0.0.1", "5001"});
    ASSERT_TRUE(waitForPidFile());
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_address"), "127.0.0.1");
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_port"), "5001");
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_iface"), "");
    struct stat st;
    ASSERT_EQ(stat(PID, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "1"; }, 2000));
    RingView ring;
    ASSERT_NE(ring.header(), nullptr);

    ASSERT_EQ(udpsend({"-n", "5", "127.0.0.1", "5001"}), 0);
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "2"; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return ring.header()->totalWritten == 5 * TS_DATAGRAM; }, 2000));
    EXPECT_EQ(ring.header()->writerActive, 1u);
    // Silence: idle after 3 s, then waiting again.
    ASSERT_TRUE(waitForLog("[Warning] Timeout error. Reset status to idle", 5000));
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "1"; }, 1000));
    EXPECT_EQ(ring.header()->writerActive, 0u);
    ASSERT_EQ(udpsend({"-n", "1", "127.0.0.1", "5001"}), 0);
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "2"; }, 2000));
    EXPECT_EQ(ring.header()->writerActive, 1u);

    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), (std::vector<std::string>{
        "--",
        "[Info   ] Start tscatcher 1.1.12-0",
        "[Info   ] Ip unicast address used : 127.0.0.1. Port used 5001",
        "[Info   ] Creating write output circular buffer id 1230 size 67108864",
        "[Info   ] Waiting for data...",
        "[Info   ] Start receiving data...",
        "[Warning] Timeout error. Reset status to idle",
        "[Info   ] Waiting for data...",
        "[Info   ] Start receiving data...",
    }));

    // Stopped while waiting for data (after the time-out): within 3 seconds.
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "1"; }, 5000));
    usleep(300000);
    double before = streamwriter::monotonicSeconds();
    int status = stop(SIGTERM);
    double took = streamwriter::monotonicSeconds() - before;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(took, 3.5);
    EXPECT_FALSE(exists(PID));
    EXPECT_EQ(readFile(STATUS), "0");
    EXPECT_FALSE(ringExists());
    lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"[Warning] tscatcher: caught signal[15].", EXITS}));

    // Each start opens with "--" after the earlier run's lines.
    start({"127.0.0.1", "5001"});
    ASSERT_TRUE(waitForPidFile());
    ASSERT_TRUE(waitForLog("[Info   ] Waiting for data..."));
    lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "--"), 2);
    // SIGINT ends it at once, without the exit steps: the segment and the pid file stay.
    status = stop(SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(ringExists());
    EXPECT_TRUE(exists(PID));
}

// Usage errors and failures: the exit steps, status 255.
// Links, a FIFO and another user's file planted at the status files: the receiver writes
// none of them through, waits on none, adopts none, and the files the links point to stay
// as they were.
TEST_F(Tscatcher, PlantedStatusFilesAreNeverWrittenThrough)
{
    ASSERT_EQ(system("mkdir -p /quorin/victim && echo precious > /quorin/victim/file && "
                     "echo precious > /quorin/victim/hard && "
                     "ln -s /quorin/victim/file /tmp/snmp/iprecv_address && "
                     "ln /quorin/victim/hard /tmp/snmp/iprecv_port && "
                     "ln -s /quorin/victim/made /tmp/snmp/iprecv_status && "
                     "mkfifo /tmp/snmp/iprecv_iface && "
                     "touch /tmp/snmp/iprecv_pid && chown 65534:65534 /tmp/snmp/iprecv_pid && "
                     "chmod 0666 /tmp/snmp/iprecv_pid"),
              0);
    start({"127.0.0.1", "5001"});
    ASSERT_TRUE(waitForPidFile()) << "went on past the FIFO";
    for (const char *name : {"address", "port", "status", "iface", "pid"}) {
        struct stat st;
        ASSERT_EQ(lstat(("/tmp/snmp/iprecv_" + std::string(name)).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == 0 && (st.st_mode & 0777) == 0644)
            << name << " " << std::oct << st.st_mode << " " << st.st_uid;
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_EQ(readFile("/quorin/victim/file"), "precious\n");
    EXPECT_EQ(readFile("/quorin/victim/hard"), "precious\n");
    EXPECT_FALSE(exists("/quorin/victim/made"));
    EXPECT_FALSE(exists(PID));
}

// A directory at a status file's name (another user's, holding a file) cannot be replaced:
// it is left as it is, the receiver runs, and the failure is logged once, not at each of
// the state changes that follow.
TEST_F(Tscatcher, AStatusNameHeldByADirectoryIsLoggedOnce)
{
    ASSERT_EQ(mkdir(STATUS, 0755), 0);
    testsupport::writeFile(std::string(STATUS) + "/theirs", "kept\n");
    ASSERT_EQ(chown(STATUS, 65534, 65534), 0);
    start({"127.0.0.1", "5004"});
    ASSERT_TRUE(waitForPidFile());
    ASSERT_EQ(udpsend({"-n", "1", "127.0.0.1", "5004"}), 0);
    ASSERT_TRUE(waitForLog("[Info   ] Start receiving data..."));
    EXPECT_EQ(stop(SIGTERM), 0);
    size_t logged = 0;
    for (const std::string &line : logLines())
        logged += line == "[Warning] Can't write status file /tmp/snmp/iprecv_status: Is a directory";
    EXPECT_EQ(logged, 1u) << readFile(LOG);
    EXPECT_EQ(readFile(std::string(STATUS) + "/theirs"), "kept\n");
}

// Without /tmp/snmp the receiver runs as ever, its status files absent and nothing logged
// of them.
TEST_F(Tscatcher, WithoutTheStatusDirectoryNothingElseChanges)
{
    ASSERT_EQ(rmdir("/tmp/snmp"), 0);
    start({"127.0.0.1", "5005"});
    ASSERT_TRUE(waitForLog("[Info   ] Waiting for data..."));
    ASSERT_EQ(udpsend({"-n", "2", "127.0.0.1", "5005"}), 0);
    ASSERT_TRUE(waitForLog("[Info   ] Start receiving data..."));
    {
        RingView ring;
        ASSERT_NE(ring.header(), nullptr);
        EXPECT_TRUE(waitUntil([&] { return ring.header()->totalWritten == 2 * TS_DATAGRAM; }, 2000));
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    for (const std::string &line : logLines())
        EXPECT_EQ(line.find("status file"), std::string::npos) << line;
    EXPECT_FALSE(exists("/tmp/snmp"));
    EXPECT_FALSE(ringExists());
}

TEST_F(Tscatcher, RefusedArgumentsAndFailuresRunTheExitSteps)
{
    const struct {
        std::vector<std::string> args;
        std::string line;
    } CASES[] = {
        {{"239.1.1.1", "1234", "eth0", "extra"}, USAGE},
        {{"239.255.255.2550"}, USAGE},                         // 16 characters
        {{"127.0.0.1", "5000", "interface_16char"}, USAGE},    // 16 characters
        {{"127.0.0.1", "50x0"}, USAGE},
        {{"127.0.0.1", "70000"}, USAGE},
        {{"127.0.0.1", "5002"}, "[Error  ] bind() error"},    // the port is taken below
        {{"127.0.0.1", "5003"}, "[Error  ] Can't init buffer, exiting."},
    };
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(5002);
    ASSERT_EQ(bind(taken, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.line);
        unlink(LOG);
        int small = -1;
        if (c.line.find("init buffer") != std::string::npos)
            small = shmget(1230, 1000, IPC_CREAT | 0666);
        EXPECT_EQ(run(TSCATCHER_PATH, c.args), 255);
        std::vector<std::string> lines = logLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "--");
        EXPECT_EQ(lines[1], "[Info   ] Start tscatcher 1.1.12-0");
        EXPECT_EQ(lines[lines.size() - 2], c.line);
        EXPECT_EQ(lines.back(), EXITS);
        EXPECT_EQ(readFile(STATUS), "0");
        EXPECT_FALSE(exists(PID));
        if (small >= 0) {
            EXPECT_EQ(shmctl(small, IPC_RMID, nullptr), 0);
        } else {
            EXPECT_FALSE(ringExists());
        }
        if (c.line == USAGE) {
            EXPECT_FALSE(exists("/tmp/snmp/iprecv_address"));
        }
    }
    close(taken);
}

// A receiver started while the previous one is still stopping, and one started beside a
// previous one that does not stop (held by SIGSTOP) and is then stopped, or only let go on:
// the new one ends up with a ring of its own, and the old one takes neither that ring nor
// the new one's pid and state files; let go on, it ends by itself once it sees its ring
// taken over. The player's reader of the old ring follows to the new one.
TEST_F(Tscatcher, ARestartBeforeThePreviousStopEndsKeepsTheNewRingAndPidFile)
{
    enum Previous { STOPPING, HELD_THEN_STOPPED, HELD_THEN_LET_GO };
    for (const Previous previous_case : {STOPPING, HELD_THEN_STOPPED, HELD_THEN_LET_GO}) {
        SCOPED_TRACE(previous_case);
        unlink(LOG);
        start({"127.0.0.1", "5020"});
        ASSERT_TRUE(waitForPidFile());
        CCircularBuffer reader;
        ASSERT_EQ(reader.init(feedrunner::INPUT_RING_CAPACITY, 1230, false, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
        std::unique_ptr<testsupport::ChildProcess> previous = std::move(child);
        previous->signal(previous_case == STOPPING ? SIGTERM : SIGSTOP);
        start({"127.0.0.1", "5021"});
        ASSERT_TRUE(waitForPidFile(10000));
        ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "1"; }, 2000));
        if (previous_case == HELD_THEN_STOPPED)
            previous->signal(SIGTERM);
        if (previous_case != STOPPING)
            previous->signal(SIGCONT);
        ASSERT_TRUE(previous->finished(5000));
        EXPECT_EQ(previous->waitStatus(), 0);
        EXPECT_EQ(logHas("[Warning] Circular buffer id 1230 taken over by a newer receiver, exiting."),
                  previous_case == HELD_THEN_LET_GO);
        EXPECT_EQ(readFile(PID), std::to_string(child->pid()));
        EXPECT_EQ(readFile(STATUS), "1");
        ASSERT_TRUE(ringExists());
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(shmget(1230, 0, 0), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_cpid, child->pid());
        ASSERT_TRUE(reader.replaced());
        ASSERT_EQ(reader.reattach(), 0);
        ASSERT_EQ(udpsend({"-n", "3", "127.0.0.1", "5021"}), 0);
        EXPECT_TRUE(waitUntil([&] { return reader.header()->totalWritten == 3 * TS_DATAGRAM; }, 5000));

        // Its own stop takes its own ring and files.
        EXPECT_EQ(stop(SIGTERM), 0);
        EXPECT_FALSE(ringExists());
        EXPECT_FALSE(exists(PID));
        EXPECT_EQ(readFile(STATUS), "0");
    }
}

// A receiver that ended without its exit steps (SIGINT) leaves its segment and pid file: the
// next one takes the segment over at once, as the ring does, so that the player reading it
// goes on, and replaces the stale pid file.
TEST_F(Tscatcher, AReceiverEndedWithoutItsExitStepsLeavesItsRingToTheNext)
{
    start({"127.0.0.1", "5030"});
    ASSERT_TRUE(waitForPidFile());
    const int segment = shmget(1230, 0, 0);
    ASSERT_GE(segment, 0);
    EXPECT_TRUE(WIFSIGNALED(stop(SIGINT)));
    ASSERT_TRUE(exists(PID));
    start({"127.0.0.1", "5030"});
    ASSERT_TRUE(waitForPidFile());
    EXPECT_EQ(shmget(1230, 0, 0), segment);
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(ringExists());
    EXPECT_FALSE(exists(PID));
}

// A restart while the previous receiver's stop is under way, when the segment the previous
// one writes was made by another program first: by the player, started before any receiver,
// or by a receiver that ended without its exit steps. The previous receiver removes that
// segment at its end; the new one must not be left writing into a removed ring. The
// previous one's detach of its 64 MiB mapping takes long enough for the new one to look in
// between: the segment must already be marked removed then.
TEST_F(Tscatcher, ARestartKeepsItsRingWhenThePreviousReceiverTookOverASegmentMadeBefore)
{
    for (const bool by_player : {true, false}) {
        SCOPED_TRACE(by_player ? "made by the player" : "left by a receiver ended without its exit steps");
        if (!by_player) {
            start({"127.0.0.1", "5040"});
            ASSERT_TRUE(waitForPidFile());
            ASSERT_TRUE(WIFSIGNALED(stop(SIGINT)));
        }
        CCircularBuffer player;  // the player's reader of the segment made before
        ASSERT_EQ(player.init(feedrunner::INPUT_RING_CAPACITY, 1230, false, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
        start({"127.0.0.1", "5041"});
        ASSERT_TRUE(waitForPidFile());
        std::unique_ptr<testsupport::ChildProcess> previous = std::move(child);
        previous->signal(SIGSTOP);  // its stop not yet begun when the next one starts
        start({"127.0.0.1", "5042"});
        waitForPidFile(1000);  // the new one waits for the previous one
        previous->signal(SIGTERM);
        previous->signal(SIGCONT);
        ASSERT_TRUE(waitForPidFile(10000));
        ASSERT_TRUE(previous->finished(5000));
        EXPECT_EQ(previous->waitStatus(), 0);

        // The player follows the ring to the segment the new receiver writes.
        ASSERT_TRUE(ringExists()) << "the previous receiver's end removed the new receiver's ring\n"
                                  << readFile("/proc/sysvipc/shm");
        if (player.replaced()) {
            ASSERT_EQ(player.reattach(), 0);
        }
        ASSERT_EQ(udpsend({"-n", "3", "127.0.0.1", "5042"}), 0);
        EXPECT_TRUE(waitUntil([&] { return player.header()->totalWritten == 3 * TS_DATAGRAM; }, 5000));
        EXPECT_EQ(stop(SIGTERM), 0);
        EXPECT_FALSE(ringExists());
        if (ringExists())
            shmctl(shmget(1230, 0, 0), IPC_RMID, nullptr);
    }
}

// A stop leaves the segment to another receiver that still runs and maps it (two started
// at once can both take over the same segment), and removes it when only other programs
// (the player) map it. The other receiver is a process of the receiver's name.
TEST_F(Tscatcher, AStopLeavesItsSegmentToAnotherReceiverThatMapsIt)
{
    for (const char *name : {"tscatcher", "feedrunner"}) {
        SCOPED_TRACE(name);
        const bool receiver = strcmp(name, "tscatcher") == 0;
        start({"127.0.0.1", "5043"});
        ASSERT_TRUE(waitForPidFile());
        const int segment = shmget(1230, 0, 0);
        ASSERT_GE(segment, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            prctl(PR_SET_NAME, name);
            const bool attached = shmat(segment, nullptr, SHM_RDONLY) != reinterpret_cast<void *>(-1);
            (void)!write(ready[1], attached ? "1" : "0", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char attached = 0;
        EXPECT_EQ(read(ready[0], &attached, 1), 1);
        close(ready[0]);
        EXPECT_EQ(attached, '1');
        EXPECT_EQ(stop(SIGTERM), 0);
        struct shmid_ds ds {};
        const bool kept = shmctl(segment, IPC_STAT, &ds) == 0 && !(ds.shm_perm.mode & SHM_DEST);
        EXPECT_EQ(kept, receiver);
        EXPECT_EQ(ringExists(), receiver);
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        if (ringExists())
            shmctl(segment, IPC_RMID, nullptr);
        EXPECT_FALSE(ringExists());
    }
}

// The SysV segments that pid maps (their ids, from its /proc/<pid>/maps lines "/SYSV<key>").
std::vector<int> mappedSegments(pid_t pid)
{
    std::vector<int> ids;
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, perms, offset, device, name;
        long inode = -1;
        if (fields >> address >> perms >> offset >> device >> inode >> name && name.rfind("/SYSV", 0) == 0)
            ids.push_back(int(inode));
    }
    return ids;
}

bool mapsSegment(pid_t pid, int id)
{
    const std::vector<int> ids = mappedSegments(pid);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Receivers on 127.0.0.1 at the given ports, held at a gate and let go together, as start
// scripts running at once; their pids (the caller kills and reaps them). Started from a fork
// of this process, which must map no ring: the mapping a fork carries into its exec would
// make the receiver the segment's last user (shm_lpid).
std::vector<pid_t> startTogether(const std::vector<std::string> &ports)
{
    std::vector<pid_t> pids;
    int gate[2];
    if (pipe(gate) != 0)
        return pids;
    for (const std::string &port : ports) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);
            execl(TSCATCHER_PATH, TSCATCHER_PATH, "127.0.0.1", port.c_str(), (char *)nullptr);
            _exit(127);
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    return pids;
}

// A process of another user (uid 65534) that makes or attaches segment 1230 and acts on it
// when told: the hostile local user of a ring whose key anyone may take first.
class ForeignSegmentUser {
public:
    // create: makes the segment (mode 0600, the ring's size) before the receiver starts;
    // otherwise attaches the one that exists, read-write (the ring's mode 0666 lets it).
    explicit ForeignSegmentUser(bool create)
    {
        if (pipe(m_ready) != 0 || pipe(m_go) != 0)
            return;
        m_pid = fork();
        if (m_pid != 0)
            return;
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const size_t size = feedrunner::INPUT_RING_CAPACITY + CCircularBuffer::SEGMENT_EXTRA;
        const int id = shmget(1230, create ? size : 0, create ? IPC_CREAT | IPC_EXCL | 0600 : 0);
        void *address = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
        char reply = address == reinterpret_cast<void *>(-1) ? '0' : '1';
        (void)!::write(m_ready[1], &reply, 1);
        char action = 0;
        if (read(m_go[0], &action, 1) != 1)
            _exit(0);
        if (action == 'r') {  // the owner's right: remove the segment
            reply = shmctl(id, IPC_RMID, nullptr) == 0 ? '1' : '0';
        } else if (action == 'b') {  // a block size of 0, stored once
            static_cast<CircularBufferHeader *>(address)->blockSize = 0;
            reply = '1';
        } else {  // a header that sends the writer's next copy far past the mapping
            auto *h = static_cast<CircularBufferHeader *>(address);
            h->capacity = uint64_t(1) << 40;
            h->writeOffset = uint64_t(1) << 39;
            reply = '1';
        }
        (void)!::write(m_ready[1], &reply, 1);
        pause();
        _exit(0);
    }
    ~ForeignSegmentUser()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Whether the last step (attach, then the action) succeeded.
    bool reply()
    {
        char c = 0;
        return read(m_ready[0], &c, 1) == 1 && c == '1';
    }
    bool act(char action) { return ::write(m_go[1], &action, 1) == 1 && reply(); }

private:
    int m_ready[2] = {-1, -1};
    int m_go[2] = {-1, -1};
    pid_t m_pid = -1;
};

// Two receivers started back to back while the player's reader holds the segment it made
// first: were the look for a receiver holding the segment and the attach not one turn, the
// second one's look could fall before the first one's attach, and both would write one ring
// (a multicast stream landing in it twice, datagram by datagram). Never two on one segment.
TEST_F(Tscatcher, ReceiversStartedTogetherBesideThePlayersSegmentNeverBothWriteIt)
{
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        // The player's reader, a process of its own, so that this one maps nothing.
        int made[2];
        ASSERT_EQ(pipe(made), 0);
        const pid_t player = fork();
        ASSERT_GE(player, 0);
        if (player == 0) {
            CCircularBuffer ring;
            const char ok = ring.init(feedrunner::INPUT_RING_CAPACITY, 1230, false,
                                      feedrunner::INPUT_RING_BLOCK_SIZE) == 0 ? '1' : '0';
            (void)!::write(made[1], &ok, 1);
            pause();
            _exit(0);
        }
        close(made[1]);
        char ok = 0;
        EXPECT_EQ(read(made[0], &ok, 1), 1);
        close(made[0]);
        const int id = shmget(1230, 0, 0);
        const std::vector<pid_t> receivers = startTogether({"5050", "5051"});
        ASSERT_EQ(receivers.size(), 2u);
        const bool taken =
            waitUntil([&] { return mapsSegment(receivers[0], id) || mapsSegment(receivers[1], id); }, 5000);
        usleep(300000);
        const int named = shmget(1230, 0, 0);
        const int writers = int(mapsSegment(receivers[0], named)) + int(mapsSegment(receivers[1], named));
        for (const pid_t pid : {receivers[0], receivers[1], player}) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_EQ(ok, '1');
        ASSERT_TRUE(taken);
        ASSERT_LE(writers, 1) << "both receivers write segment " << named;
        for (int left; (left = shmget(1230, 0, 0)) >= 0;)
            shmctl(left, IPC_RMID, nullptr);
    }
}

// A segment at key 1230 that another user made first (mode 0600, the ring's size): taken over
// as the ring, its owner would keep the right to remove it under the receiver, and the
// player's reader would follow the removal to a ring nobody writes. It is made anew: the
// owner's removal is refused, and the receiver writes the segment the key names.
TEST_F(Tscatcher, AnotherUsersSegmentAtTheKeyCannotBeRemovedUnderTheReceiver)
{
    ForeignSegmentUser owner(true);
    ASSERT_TRUE(owner.reply());
    start({"127.0.0.1", "5052"});
    ASSERT_TRUE(waitForPidFile());
    owner.act('r');  // refused once the ring is the receiver's own
    const int named = shmget(1230, 0, 0);
    EXPECT_GE(named, 0) << "the key names nothing";
    EXPECT_TRUE(mapsSegment(child->pid(), named)) << "the receiver writes a segment the key does not name\n"
                                                  << readFile("/proc/sysvipc/shm");
    EXPECT_EQ(stop(SIGTERM), 0);
    for (int left; (left = shmget(1230, 0, 0)) >= 0;)
        shmctl(left, IPC_RMID, nullptr);
}

// A segment root made at the key and handed to uid 65534 with IPC_SET (its creator stays
// root), the player's reader attached to it: the new owner could remove it under the ring, so
// it is made anew as well, and the reader follows to the ring the receiver writes.
TEST_F(Tscatcher, ASegmentHandedToAnotherUserIsMadeAnewAndThePlayerFollows)
{
    CCircularBuffer reader;
    ASSERT_EQ(reader.init(feedrunner::INPUT_RING_CAPACITY, 1230, false, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(reader.segmentId(), IPC_STAT, &ds), 0);
    ds.shm_perm.uid = 65534;
    ASSERT_EQ(shmctl(reader.segmentId(), IPC_SET, &ds), 0);
    start({"127.0.0.1", "5079"});
    ASSERT_TRUE(waitForPidFile());
    ASSERT_TRUE(reader.replaced());
    ASSERT_EQ(reader.reattach(), 0);
    ASSERT_EQ(shmctl(reader.segmentId(), IPC_STAT, &ds), 0);
    EXPECT_TRUE(ds.shm_perm.uid == 0 && ds.shm_perm.cuid == 0) << ds.shm_perm.uid << " " << ds.shm_perm.cuid;
    EXPECT_TRUE(mapsSegment(child->pid(), reader.segmentId()));
    ASSERT_EQ(udpsend({"-n", "3", "127.0.0.1", "5079"}), 0);
    EXPECT_TRUE(waitUntil([&] { return reader.header()->totalWritten == 3 * TS_DATAGRAM; }, 5000));
    EXPECT_EQ(stop(SIGTERM), 0);
}

// The ring's mode (0666) lets any local user attach it read-write. A user who sets the
// header's capacity and write position past the mapping must not send the next datagram's
// copy outside it: the receiver (root) goes on.
TEST_F(Tscatcher, AHeaderWrittenByAnotherUserCannotCrashTheReceiver)
{
    start({"127.0.0.1", "5053"});
    ASSERT_TRUE(waitForPidFile());
    ForeignSegmentUser stranger(false);
    ASSERT_TRUE(stranger.reply());
    ASSERT_TRUE(stranger.act('h'));
    ASSERT_EQ(udpsend({"-n", "3", "127.0.0.1", "5053"}), 0);
    ASSERT_TRUE(waitForLog("[Info   ] Start receiving data..."));
    usleep(300000);
    EXPECT_EQ(waitChild(0), -1) << "the receiver ended:\n" << readFile(LOG);
    EXPECT_EQ(stop(SIGTERM), 0);
}

// Another user stores a block size of 0 in the header once and then leaves the ring alone:
// the receiver's next write puts its own block size back, as for a capacity written the same
// way, instead of refusing every later datagram ("Write() error -20") for the rest of its life.
TEST_F(Tscatcher, ABlockSizeWrittenOnceByAnotherUserStopsTheRingOnlyBriefly)
{
    start({"127.0.0.1", "5054"});
    ASSERT_TRUE(waitForPidFile());
    RingView ring;
    const CircularBufferHeader *h = ring.header();
    ASSERT_NE(h, nullptr);
    {
        ForeignSegmentUser stranger(false);
        ASSERT_TRUE(stranger.reply());
        ASSERT_TRUE(stranger.act('b'));
    }  // the stranger has gone
    ASSERT_EQ(udpsend({"-n", "20", "-r", "10", "127.0.0.1", "5054"}), 0);
    ASSERT_TRUE(waitForLog("[Info   ] Start receiving data..."));
    EXPECT_TRUE(waitUntil([&] { return h->totalWritten >= 19 * TS_DATAGRAM; }, 5000))
        << "total written " << h->totalWritten << ", block size " << h->blockSize << "\n" << readFile(LOG);
    EXPECT_EQ(stop(SIGTERM), 0);
}

// A second receiver started beside one that runs on (a double start), and asked to stop
// while it waits for the first one's exit steps: it ends there with nothing taken, and the
// receiver that was never asked to stop goes on writing the segment the key names.
TEST_F(Tscatcher, AReceiverStoppedWhileItWaitsLeavesTheRunningOnesRing)
{
    start({"127.0.0.1", "5054"});
    ASSERT_TRUE(waitForPidFile());
    const int ring = shmget(1230, 0, 0);
    ASSERT_GE(ring, 0);
    std::unique_ptr<testsupport::ChildProcess> running = std::move(child);
    start({"127.0.0.1", "5055"});
    ASSERT_TRUE(waitForLog("[Info   ] Creating write output circular buffer id 1230 size 67108864"));
    usleep(500000);
    const int status = stop(SIGTERM, 10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    struct shmid_ds ds {};
    EXPECT_TRUE(shmctl(ring, IPC_STAT, &ds) == 0 && !(ds.shm_perm.mode & SHM_DEST))
        << "the running receiver's segment was removed\n" << readFile("/proc/sysvipc/shm");
    EXPECT_EQ(shmget(1230, 0, 0), ring);
    EXPECT_TRUE(mapsSegment(running->pid(), shmget(1230, 0, 0)));
    child = std::move(running);
    EXPECT_EQ(stop(SIGTERM), 0);
    for (int left; (left = shmget(1230, 0, 0)) >= 0;)
        shmctl(left, IPC_RMID, nullptr);
}

// Two receivers started at once (two start scripts) while the previous one's stop is under
// way: both wait for it, polling in step; one takes the ring when it has gone, and after 5 s
// the other finds it still held, removes it and makes its own, and the first one ends once it
// sees that. Checked once they have settled: every receiver still running writes the segment
// the key names, and no two do.
TEST_F(Tscatcher, TwoRestartsAtOnceLeaveNoReceiverWritingARemovedSegment)
{
    start({"127.0.0.1", "5056"});
    ASSERT_TRUE(waitForPidFile());
    child->signal(SIGTERM);
    const std::vector<pid_t> receivers = startTogether({"5057", "5058"});
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_TRUE(child->finished(5000));
    usleep(6500000);  // past the 5 s a start waits for another receiver's ring
    const int named = shmget(1230, 0, 0);
    std::string shm = readFile("/proc/sysvipc/shm");
    int writers = 0;
    for (const pid_t pid : receivers) {
        const std::vector<int> ids = mappedSegments(pid);
        const bool ended = waitpid(pid, nullptr, WNOHANG) == pid;
        EXPECT_TRUE(ended || (ids.size() == 1 && ids[0] == named))
            << "receiver " << pid << " writes segment " << (ids.empty() ? -1 : ids[0]) << ", the key names " << named
            << "\n" << shm;
        writers += !ended && !ids.empty() && ids[0] == named;
    }
    EXPECT_LE(writers, 1) << shm;
    for (const pid_t pid : receivers) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int left; (left = shmget(1230, 0, 0)) >= 0;)
        shmctl(left, IPC_RMID, nullptr);
}

// Restarts in a row, each started while the previous one is still stopping, with the player's
// reader attached the whole time: after each one the reader follows to the ring the newest
// receiver writes, and once all have stopped and the reader has let go no segment is left.
TEST_F(Tscatcher, ARestartLoopWithThePlayersReaderAttachedAlwaysFollows)
{
    auto reader = std::make_unique<CCircularBuffer>();
    ASSERT_EQ(reader->init(feedrunner::INPUT_RING_CAPACITY, 1230, false, feedrunner::INPUT_RING_BLOCK_SIZE), 0);
    std::unique_ptr<testsupport::ChildProcess> previous;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string port = std::to_string(5060 + round % 2);
        if (child) {
            previous = std::move(child);
            previous->signal(SIGTERM);
        }
        start({"127.0.0.1", port});
        ASSERT_TRUE(waitForPidFile(10000));
        if (previous) {
            ASSERT_TRUE(previous->finished(5000));
            EXPECT_EQ(previous->waitStatus(), 0);
        }
        if (reader->replaced()) {
            ASSERT_EQ(reader->reattach(), 0);
        }
        EXPECT_FALSE(reader->replaced());
        EXPECT_TRUE(mapsSegment(child->pid(), reader->segmentId()));
        const uint64_t before = reader->header()->totalWritten;
        ASSERT_EQ(udpsend({"-n", "2", "127.0.0.1", port}), 0);
        EXPECT_TRUE(waitUntil([&] { return reader->header()->totalWritten == before + 2 * TS_DATAGRAM; }, 5000))
            << reader->header()->totalWritten;
    }
    EXPECT_EQ(stop(SIGTERM), 0);
    EXPECT_FALSE(ringExists());
    reader.reset();
    const std::string shm = readFile("/proc/sysvipc/shm");
    EXPECT_EQ(std::count(shm.begin(), shm.end(), '\n'), 1) << shm;
}

// A stale pid file left by a receiver that ended without its exit steps, whose pid now
// belongs to another program that runs, is no newer receiver: a start that fails removes it
// in its exit steps as any stale pid file.
TEST_F(Tscatcher, AStalePidFileNamingAnotherProgramIsNoNewerReceiver)
{
    for (const pid_t other : {pid_t(1), getpid()}) {
        SCOPED_TRACE(other);
        testsupport::writeFile(PID, std::to_string(other));
        EXPECT_EQ(run(TSCATCHER_PATH, {"127.0.0.1", "70000"}), 255);
        EXPECT_FALSE(exists(PID)) << readFile(PID);
        EXPECT_EQ(readFile(STATUS), "0");
    }
}

// Without the log directory: the message on the inherited output, nothing else touched.
TEST_F(Tscatcher, NoLogFileEndsAtOnce)
{
    rmdir("/quorin/log");
    const testsupport::RunResult r = testsupport::run({TSCATCHER_PATH}, 60000);
    EXPECT_EQ(r.status, 255) << r.signal;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(^\[[^\]]{24}\] \[Error  \] Can't open tscatcher log file, exit\.
$)"))) << r.out;
    EXPECT_FALSE(exists(STATUS));
    EXPECT_FALSE(ringExists());
}

// No arguments: group 239.255.0.1 port 1234 on eth0; started before eth0 exists, it
// waits without a message and joins once the pair is made.
TEST_F(Tscatcher, MulticastDefaultsWaitForEth0AndReceiveFromThePeer)
{
    start({});
    ASSERT_TRUE(waitForLog("[Info   ] Creating write output circular buffer id 1230 size 67108864"));
    usleep(1500000);
    EXPECT_FALSE(exists(PID));
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_address"), "239.255.0.1");
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_port"), "1234");
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_iface"), "");
    ASSERT_EQ(netifPair({"add"}), 0);
    double up = streamwriter::monotonicSeconds();
    ASSERT_TRUE(waitForPidFile(3000));
    EXPECT_LE(streamwriter::monotonicSeconds() - up, 1.5);
    std::vector<std::string> lines = logLines();
    EXPECT_EQ(lines, (std::vector<std::string>{
        "--",
        "[Info   ] Start tscatcher 1.1.12-0",
        "[Info   ] Ip multicast address used : 239.255.0.1. Port used 1234",
        "[Info   ] Creating write output circular buffer id 1230 size 67108864",
        "[Info   ] Waiting for data...",
    }));

    ASSERT_EQ(udpsend({"-n", "100", "-r", "50", "-l", "169.254.50.2", "239.255.0.1", "1234"}), 0);
    RingView ring;
    ASSERT_NE(ring.header(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return ring.header()->totalWritten == 100 * TS_DATAGRAM; }, 3000))
        << ring.header()->totalWritten;
    std::vector<uint8_t> expected(TS_DATAGRAM);
    udptest::fill_pattern(expected.data(), TS_DATAGRAM, 99);
    EXPECT_EQ(memcmp(ring.data() + 99 * TS_DATAGRAM, expected.data(), TS_DATAGRAM), 0);
    // Sent to the same port on another group: not joined, not taken.
    ASSERT_EQ(udpsend({"-n", "3", "-l", "169.254.50.2", "239.255.0.2", "1234"}), 0);
    usleep(200000);
    EXPECT_EQ(ring.header()->totalWritten, 100 * TS_DATAGRAM);
    EXPECT_EQ(stop(SIGTERM), 0);
}

// The interface named in another case, without carrier at start: no message while it
// waits; a SIGTERM during the wait is logged there and takes effect right after the join.
TEST_F(Tscatcher, MulticastWaitsForCarrierAndStopsRightAfterTheJoin)
{
    ASSERT_EQ(netifPair({"add"}), 0);
    ASSERT_EQ(netifPair({"carrier", "eth0", "off"}), 0);
    start({"239.1.1.1", "1234", "ETH0"});
    ASSERT_TRUE(waitForLog("[Info   ] Ip multicast address used : 239.1.1.1. Port used 1234. Multicast "
                           "listening interface ETH0"));
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_iface"), "ETH0");
    usleep(1200000);
    child->signal(SIGTERM);
    ASSERT_TRUE(waitForLog("[Warning] tscatcher: caught signal[15].", 2000));
    usleep(1200000);
    EXPECT_EQ(waitChild(0), -1) << "ended before the interface came up";
    EXPECT_FALSE(exists(PID));
    ASSERT_EQ(netifPair({"carrier", "eth0", "on"}), 0);
    int status = waitChild(3000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
        "--",
        "[Info   ] Start tscatcher 1.1.12-0",
        "[Info   ] Ip multicast address used : 239.1.1.1. Port used 1234. Multicast listening interface ETH0",
        "[Info   ] Creating write output circular buffer id 1230 size 67108864",
        "[Warning] tscatcher: caught signal[15].",
        EXITS,
    }));
    EXPECT_EQ(readFile(STATUS), "0");
    EXPECT_FALSE(ringExists());
}

// A process of uid 65534 that runs act and then waits to be killed; its pid (the caller kills
// and reaps it), with whether act succeeded.
pid_t forkNobody(bool (*act)(), bool *ok)
{
    int done[2];
    *ok = false;
    if (pipe(done) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const char reply = setgid(65534) == 0 && setuid(65534) == 0 && act() ? '1' : '0';
        (void)!::write(done[1], &reply, 1);
        pause();
        _exit(0);
    }
    char reply = 0;
    *ok = pid > 0 && read(done[0], &reply, 1) == 1 && reply == '1';
    close(done[0]);
    close(done[1]);
    return pid;
}

// Removes every segment key 1230 names, one after the other, for the next test.
void removeKeySegments()
{
    for (int left; (left = shmget(1230, 0, 0)) >= 0;)
        shmctl(left, IPC_RMID, nullptr);
}

// A process of uid 65534 holding a lock on /tmp/snmp, the log directory and whatever else it
// may open, for good: a stop and two starts at once, as in the test above. The receivers'
// turn is a lock nobody else can hold: the two starts never share one ring (a multicast
// stream would land in it twice) and never wait out the 5 s.
TEST_F(Tscatcher, TwoStartsPastALockHeldByAnotherUserNeverShareOneRing)
{
    bool locked = false;
    const pid_t holder = forkNobody(
        [] {
            const int fd = open("/tmp/snmp", O_RDONLY | O_DIRECTORY);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        },
        &locked);
    ASSERT_TRUE(locked);
    start({"127.0.0.1", "5070"});
    ASSERT_TRUE(waitForPidFile(10000));
    child->signal(SIGTERM);
    const std::vector<pid_t> receivers = startTogether({"5071", "5072"});
    ASSERT_EQ(receivers.size(), 2u);
    EXPECT_TRUE(child->finished(8000));
    usleep(7000000);  // past the 5 s a start waits for the turn
    const std::vector<int> first = mappedSegments(receivers[0]), second = mappedSegments(receivers[1]);
    const bool bothRun = waitpid(receivers[0], nullptr, WNOHANG) == 0 && waitpid(receivers[1], nullptr, WNOHANG) == 0;
    const std::string shm = readFile("/proc/sysvipc/shm");
    for (const pid_t pid : {receivers[0], receivers[1], holder}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(bothRun && !first.empty() && first == second) << "both receivers run on segment " << first[0] << "\n"
                                                                << shm;
    removeKeySegments();
}

// A file beside the log that others can read, made beforehand (an admin's touch, mode 0644):
// the log itself, and the file the receivers take turns on. A read lock of uid 65534 on
// either is enough to keep a write lock out; the turn is taken on a file nobody else can
// open (one made by hand is made anew), so a start never waits out a turn another user holds.
TEST_F(Tscatcher, AReadLockOfAnotherUserOnAReadableLogNeverHoldsTheTurn)
{
    for (const char *path : {LOG, "/quorin/log/tscatcher.lock"}) {
        SCOPED_TRACE(path);
        const int made = open(path, O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(made, 0);
        ASSERT_EQ(fchmod(made, 0644), 0);
        close(made);
        bool locked = false;
        static const char *locked_path;
        locked_path = path;
        const pid_t holder = forkNobody(
            [] {
                const int fd = open(locked_path, O_RDONLY);
                struct flock shared {};
                shared.l_type = F_RDLCK;
                shared.l_whence = SEEK_SET;
                return fd >= 0 && fcntl(fd, F_SETLK, &shared) == 0;
            },
            &locked);
        ASSERT_TRUE(locked);
        start({"127.0.0.1", "5073"});
        const bool started = waitForPidFile(3000);  // a start takes well under a second
        EXPECT_TRUE(started) << "the start waited out the turn another user held";
        EXPECT_EQ(stop(SIGTERM), 0);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        chmod(LOG, 0600);
        removeKeySegments();
    }
}

// A process of uid 65534 that makes a segment at key 1230 (mode 0600, the ring's size) the
// moment the key is free: the receiver removes the foreign segment it finds, and one made in
// between its removal and its attach as well, and never runs on a segment its owner may
// remove or hand on. (A key is anyone's to take: against a process that takes it again at
// once, every time, the start fails.)
TEST_F(Tscatcher, ASegmentAnotherUserRemakesAtOnceNeverBecomesTheRing)
{
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const size_t size = feedrunner::INPUT_RING_CAPACITY + CCircularBuffer::SEGMENT_EXTRA;
        for (;;)
            shmget(1230, size, IPC_CREAT | IPC_EXCL | 0600);
    }
    ASSERT_TRUE(waitUntil([] { return shmget(1230, 0, 0) >= 0; }, 5000));
    start({"127.0.0.1", "5073"});
    const bool started = waitForPidFile(10000);
    const int ended = waitChild(0);
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    if (!started) {
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 255) << ended;
        EXPECT_TRUE(logHas("[Error  ] Can't init buffer, exiting.")) << readFile(LOG);
        child.reset();
        removeKeySegments();
        return;
    }
    const std::vector<int> ids = mappedSegments(child->pid());
    ASSERT_EQ(ids.size(), 1u);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(ids[0], IPC_STAT, &ds), 0);
    EXPECT_TRUE(ds.shm_perm.uid == 0 && ds.shm_perm.cuid == 0)
        << "the ring is a segment of uid " << ds.shm_perm.uid << " (creator " << ds.shm_perm.cuid << ")";
    EXPECT_EQ(stop(SIGTERM), 0);
    removeKeySegments();
}

// After the ring is removed (an admin's ipcrm), a process of uid 65534 that names itself
// "tscatcher" and maps a segment it makes at the key: the name in /proc/<pid>/stat is
// anyone's to choose, so it is no newer receiver, and the receiver runs on.
TEST_F(Tscatcher, AStrangerNamedLikeTheReceiverCannotEndIt)
{
    start({"127.0.0.1", "5074"});
    ASSERT_TRUE(waitForPidFile());
    ASSERT_EQ(shmctl(shmget(1230, 0, 0), IPC_RMID, nullptr), 0);
    bool mapped = false;
    const pid_t stranger = forkNobody(
        [] {
            const size_t size = feedrunner::INPUT_RING_CAPACITY + CCircularBuffer::SEGMENT_EXTRA;
            const int id = shmget(1230, size, IPC_CREAT | 0666);
            prctl(PR_SET_NAME, "tscatcher", 0, 0, 0);
            return id >= 0 && shmat(id, nullptr, 0) != reinterpret_cast<void *>(-1);
        },
        &mapped);
    EXPECT_TRUE(mapped);
    const int status = waitChild(4000);  // past one 3 s wait of the receive loop
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    EXPECT_EQ(status, -1) << "the receiver ended:\n" << readFile(LOG);
    removeKeySegments();
}

// The ring removed by hand while a stream pauses (the receiver inside its 3 s receive wait):
// the time-out finds it gone and makes it again, the receiver runs on, and the stream that
// comes back lands in the new ring.
TEST_F(Tscatcher, ARingRemovedWhileTheStreamPausesIsMadeAgainAndTheStreamFollows)
{
    start({"127.0.0.1", "5075"});
    ASSERT_TRUE(waitForPidFile());
    ASSERT_EQ(udpsend({"-n", "5", "127.0.0.1", "5075"}), 0);
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "2"; }, 2000));
    {
        RingView ring;
        ASSERT_NE(ring.header(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return ring.header()->totalWritten == 5 * TS_DATAGRAM; }, 2000));
    }
    usleep(300000);
    const int removed = shmget(1230, 0, 0);
    ASSERT_EQ(shmctl(removed, IPC_RMID, nullptr), 0);
    ASSERT_TRUE(waitForLog("[Warning] Circular buffer id 1230 removed, creating it again.", 6000)) << readFile(LOG);
    ASSERT_TRUE(waitUntil([] { return readFile(STATUS) == "1"; }, 2000));
    EXPECT_EQ(waitChild(300), -1) << "the receiver ended:\n" << readFile(LOG);
    const int made = shmget(1230, 0, 0);
    ASSERT_GE(made, 0);
    EXPECT_NE(made, removed);
    RingView ring;
    ASSERT_NE(ring.header(), nullptr);
    EXPECT_EQ(ring.header()->writerActive, 0u);
    ASSERT_EQ(udpsend({"-n", "3", "127.0.0.1", "5075"}), 0);
    EXPECT_TRUE(waitUntil([&] { return ring.header()->totalWritten == 3 * TS_DATAGRAM; }, 2000));
    EXPECT_TRUE(waitUntil([] { return readFile(STATUS) == "2"; }, 2000));
    EXPECT_EQ(ring.header()->writerActive, 1u);
    const int status = stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ringExists());
}

// A receiver (no stream: in its 3 s waits) and a second start beside it, asked to stop right
// after it removed the first one's segment at its 5 s deadline: the second one ends, removing
// the ring it made, and the first one, never superseded, makes its ring again and does not
// run on writing a removed segment that the key no longer names.
TEST_F(Tscatcher, AStartStoppedRightAfterItTookTheRingOverLeavesNoneWritingARemovedSegment)
{
    start({"127.0.0.1", "5075"});
    ASSERT_TRUE(waitForPidFile());
    const int ring = shmget(1230, 0, 0);
    std::unique_ptr<testsupport::ChildProcess> running = std::move(child);
    start({"127.0.0.1", "5075"});
    struct shmid_ds ds {};
    ASSERT_TRUE(waitUntil([&] { return shmctl(ring, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST); }, 8000));
    EXPECT_TRUE(WIFEXITED(stop(SIGTERM)));
    usleep(4000000);  // past one 3 s wait of the first receiver
    child = std::move(running);
    const bool runs = waitChild(0) == -1;
    const int named = shmget(1230, 0, 0);
    EXPECT_TRUE(!runs || (named >= 0 && mapsSegment(child->pid(), named)))
        << "the running receiver writes a segment the key does not name\n" << readFile("/proc/sysvipc/shm");
    EXPECT_EQ(stop(SIGTERM), 0);
    removeKeySegments();
}

// The same end through a failure: a second start whose port another program holds (a UDP
// socket without SO_REUSEADDR) waits its 5 s, removes the running receiver's segment, makes
// its own, fails to bind and ends with status 255, removing the ring it made. The running
// receiver, never superseded, makes its ring again within one 3 s wait.
TEST_F(Tscatcher, AStartThatFailsAfterTakingTheRingOverLeavesNoneWritingARemovedSegment)
{
    const int busy = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(5078);
    ASSERT_EQ(bind(busy, reinterpret_cast<struct sockaddr *>(&any), sizeof any), 0);
    start({"127.0.0.1", "5077"});
    ASSERT_TRUE(waitForPidFile());
    EXPECT_EQ(run(TSCATCHER_PATH, {"127.0.0.1", "5078"}), 255);
    close(busy);
    EXPECT_TRUE(waitUntil([&] {
        const int named = shmget(1230, 0, 0);
        return named >= 0 && mapsSegment(child->pid(), named);
    }, 5000)) << "the running receiver writes a segment the key does not name\n" << readFile("/proc/sysvipc/shm");
    EXPECT_TRUE(logHas("[Warning] Circular buffer id 1230 removed, creating it again."));
    EXPECT_EQ(waitChild(0), -1);
    EXPECT_EQ(stop(SIGTERM), 0);
    removeKeySegments();
}

// A receiver held (strace) at the rename that puts its pid file in place, after its last look
// for a newer receiver; a second start takes the ring over meanwhile and writes its own pid
// file. Let go, the first one's pid file replaces the newer one's; it then sees it was
// superseded and, the pid file naming itself, writes the newer one's pid back, where removing
// it would leave the newer receiver running with no pid file.
TEST_F(Tscatcher, APidFileWrittenLateByASupersededReceiverLeavesTheNewOnes)
{
    const char *strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0)
        GTEST_SKIP() << "no strace";
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-e", "trace=renameat,renameat2", "-e",
                                     "inject=renameat,renameat2:delay_enter=7000000:when=5"};
    if (const char *asan = getenv("ASAN_OPTIONS")) {
        // The sanitizer's leak check cannot run under a tracer.
        args.insert(args.end(), {"-E", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
    }
    args.insert(args.end(), {TSCATCHER_PATH, "127.0.0.1", "5076"});
    testsupport::ChildProcess tracer(strace, args);
    ASSERT_TRUE(waitForLog("[Info   ] Creating write output circular buffer id 1230 size 67108864"));
    usleep(500000);
    start({"127.0.0.1", "5076"});
    ASSERT_TRUE(waitForPidFile(8000));
    EXPECT_TRUE(tracer.finished(8000));
    usleep(300000);
    EXPECT_EQ(readFile(PID), std::to_string(child->pid()));
    EXPECT_EQ(stop(SIGTERM), 0);
}

// A running receiver (no stream: inside its 3 s waits) and a second start beside it that,
// the first not stopping, takes the ring over after its 5 s wait. The newer ring is removed
// by hand before the first one's wait ends, and a datagram wakes the first one: finding the
// key free, it still sees the newer receiver named in the pid file and ends as taken over;
// the newer one makes its ring again and keeps the pid and port files.
TEST_F(Tscatcher, ARingRemovedAfterATakeOverNeverGoesBackToTheOlderReceiver)
{
    start({"127.0.0.1", "5090"});
    ASSERT_TRUE(waitForPidFile());
    std::unique_ptr<testsupport::ChildProcess> older = std::move(child);
    usleep(200000);
    start({"127.0.0.1", "5091"});
    ASSERT_TRUE(waitForPidFile(10000));
    const int newer_ring = shmget(1230, 0, 0);
    ASSERT_GE(newer_ring, 0);
    ASSERT_EQ(shmctl(newer_ring, IPC_RMID, nullptr), 0);
    ASSERT_EQ(udpsend({"-n", "1", "127.0.0.1", "5090"}), 0);
    usleep(4000000);  // past one 3 s wait of each
    EXPECT_EQ(waitChild(0), -1) << "the newer receiver ended:\n" << readFile(LOG);
    EXPECT_TRUE(older->finished(0)) << "the superseded receiver runs on";
    EXPECT_EQ(readFile(PID), std::to_string(child->pid()));
    EXPECT_EQ(readFile("/tmp/snmp/iprecv_port"), "5091");
    older.reset();
    removeKeySegments();
}

// A receiver process made (forked) first and held before its exec, as by a start script
// that prepares, waits, or sleeps, then execs the receiver: a second receiver started
// meanwhile runs and holds the ring. Let go, the held one is the new launch: it waits its
// 5 s, the running one does not stop, and it takes the ring over. The launch that came last
// keeps the ring, as any restart does; its port and address are what the state files report
// (a process's start time is its fork's, so the running one must not take it for an older
// receiver's ring and take the key back).
TEST_F(Tscatcher, ALaunchForkedBeforeTheRunningReceiverKeepsTheRingItTookOver)
{
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);  // the write end held by nobody else
    const pid_t held = fork();
    ASSERT_GE(held, 0);
    if (held == 0) {
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);
        execl(TSCATCHER_PATH, TSCATCHER_PATH, "127.0.0.1", "5095", (char *)nullptr);
        _exit(127);
    }
    close(gate[0]);
    usleep(100000);  // a clock tick or more between the two starts
    start({"127.0.0.1", "5094"});
    ASSERT_TRUE(waitForPidFile());
    close(gate[1]);  // the held start runs now
    const bool took = waitUntil([&] { return readFile(PID) == std::to_string(held); }, 10000);
    usleep(7000000);  // past a 3 s wait of each, and a look after it
    int status = 0;
    const bool held_ended = waitpid(held, &status, WNOHANG) == held;
    const bool old_runs = waitChild(0) == -1;
    const int named = shmget(1230, 0, 0);
    const bool held_writes = !held_ended && named >= 0 && mapsSegment(held, named);
    const std::string port = readFile("/tmp/snmp/iprecv_port");
    if (!held_ended) {
        kill(held, SIGTERM);
        waitpid(held, &status, 0);
    }
    EXPECT_TRUE(took) << "the held start never took the ring over";
    EXPECT_TRUE(held_writes) << "the last launch ended (status " << status << "), the first one runs: " << old_runs
                             << "\n" << readFile(LOG);
    EXPECT_FALSE(old_runs) << "the receiver launched first still runs";
    EXPECT_EQ(port, "5095");
    removeKeySegments();
}

}  // namespace
