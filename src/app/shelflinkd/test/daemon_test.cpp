// The worker against a stand-in maintenance script, inside the sandbox: its command
// sequences, status and alarm files, access log, stop message and signals; the database
// rules; the supervising parent; the command line of the real program.
#include "shelflinkd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dcinema-toolkit/log.h"
#include "test_process.h"

namespace {

using testsupport::lines;
using testsupport::readFile;

using Lines = std::vector<std::string>;

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string nasXml(int n, const std::string &addr = "192.0.2.1", char rw = '1', const std::string &extra = "",
                   bool options = true)
{
    std::string s = "<NAS><NasName>nas" + std::to_string(n) + "</NasName><NasEnabled>1</NasEnabled><InetAddr0>" + addr +
                    "</InetAddr0><Dir>/share</Dir><Type>nfs</Type><Rw>" + std::string(1, rw) +
                    "</Rw><AnnotationText>Booth " + std::to_string(n) + "</AnnotationText><NasProduct>TS-1</NasProduct>";
    if (options)
        s += "<Options>rsize=8192</Options>";
    return s + extra + "</NAS>";
}

// Writes the database with a modification time of its own, so that each write is a change.
void writeDatabase(const std::vector<std::string> &nas)
{
    static time_t stamp = 1000000;
    std::ofstream(SHELFLINKD_DATABASE) << "<?xml version=\"1.0\"?>\n<NasDatabase><NasList>" << [&] {
        std::string all;
        for (const auto &n : nas)
            all += n;
        return all;
    }() << "</NasList></NasDatabase>\n";
    utimbuf t{stamp, stamp};
    stamp += 10;
    utime(SHELFLINKD_DATABASE, &t);
}

const shelflinkd_timing kFast = {20, 5, 30, 25};
// The same configuration checks without the periodic bring-up and manage passes, for the
// tests that read the exact commands of a start, a change or the stop: on a busy machine a
// periodic pass (every 0.6 and 0.5 s above) would land between them.
const shelflinkd_timing kNoPeriodicPasses = {20, 5, 1 << 30, 1 << 30};

class Worker : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system("mkdir -p /quorin/sbin /quorin/etc /quorin/bin /quorin/log /quorin/opt/cache /tmp/snmp "
                         "/tmp/alarms /media/nas1 /media/nas2 && rm -f /tmp/tools.log /tmp/tools.status && rm -rf /tmp/tools.calls"),
                  0);
        ASSERT_EQ(system("cp " TOOLS_STAND_IN " " SHELFLINKD_SCRIPT " && touch " SHELFLINKD_QUEUE_PATH), 0);
        std::ofstream("/quorin/opt/cache/serial_number") << "QV-1234";
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void start(int verbose = 0, const shelflinkd_timing *timing = &kFast)
    {
        pid_ = fork();
        if (pid_ == 0) {
            freopen("/tmp/worker.log", "w", stdout);
            dup2(fileno(stdout), 2);
            setvbuf(stdout, nullptr, _IOLBF, 0);
            v_set_verbosity_level(0);
            _exit(shelflinkd_worker(verbose, timing));
        }
    }

    // Sends the stop message and returns the worker's exit status.
    int stop(long type = 1, uint32_t word = 1, size_t size = 8)
    {
        int q = msgget(ftok(SHELFLINKD_QUEUE_PATH, SHELFLINKD_QUEUE_ID), 0);
        struct {
            long type;
            char text[64];
        } m{type, {}};
        memcpy(m.text, &word, sizeof(word));
        EXPECT_EQ(msgsnd(q, &m, size, 0), 0);
        return waitExit();
    }

    int waitExit(int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }

    // Waits until the file holds text (the count-th time).
    bool waitFor(const std::string &path, const std::string &text, int count = 1, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            std::string s = readFile(path);
            int found = 0;
            for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1))
                ++found;
            if (found >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A NAS's state files are written in turn, its annotation last: once that stands, the
    // pass that wrote the state is done with the NAS.
    static bool waitForPublished(const std::string &nas, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (exists("/tmp/snmp/SU_" + nas + "_annotation_text"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static std::string status(const std::string &name) { return readFile("/tmp/snmp/" + name); }
    static std::string log() { return readFile("/tmp/worker.log"); }
    static Lines tools() { return lines(readFile("/tmp/tools.log")); }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            ++n;
        return n;
    }

    pid_t pid_ = -1;
};

TEST_F(Worker, NewNasAreMountedLinkedPublishedAndTakenDownAtStop)
{
    writeDatabase({nasXml(1), nasXml(2, "192.0.2.2", '0')});
    start(0, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas2 0"));
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas2_state", "Normal"));
    ASSERT_TRUE(waitForPublished("nas2"));
    EXPECT_EQ(tools(), (Lines{"--clean_up", "--unmount nas1 0", "--mount nas1 0", "--manage nas1 0", "--link nas1 0",
                              "--unmount nas2 0", "--mount nas2 0", "--manage nas2 0", "--link nas2 0"}));
    for (int n : {1, 2}) {
        std::string nas = "nas" + std::to_string(n);
        EXPECT_EQ(status("STOR_" + nas + "_active_list"), nas + "\n");
        EXPECT_EQ(status("STOR_" + nas + "_device"), nas + "\n");
        EXPECT_EQ(status("STOR_" + nas + "_state"), "Normal\n");
        EXPECT_EQ(status("SU_" + nas + "_state"), "Normal\n");
        EXPECT_EQ(status("SU_" + nas + "_annotation_text"), "Booth " + std::to_string(n) + "\n");
        EXPECT_EQ(status("SU_" + nas + "_network_state"), "Unknown\n");
        EXPECT_EQ(status("SU_" + nas + "_link_count"), "0\n");
    }
    EXPECT_FALSE(exists("/tmp/snmp/STOR_nas3_state"));
    std::string access = readFile("/media/nas1/log/access.log");
    EXPECT_NE(access.find("QV-1234    - Mounted on folder /media/nas1"), std::string::npos) << access;
    EXPECT_NE(access.find("QV-1234    - Get the Lock"), std::string::npos);
    EXPECT_FALSE(exists("/media/nas2/log/access.log")) << "nas2 is read-only";
    // The debug dumps after the load: each entry, then each state word.
    ASSERT_TRUE(waitFor("/tmp/worker.log", "nas2 : 020A\n"));
    EXPECT_NE(log().find("]: 1 nas1 1 192.0.2.1 /share nfs rsize=8192\n"), std::string::npos);
    EXPECT_NE(log().find("]: 0  0    \n"), std::string::npos) << "an empty slot";
    EXPECT_NE(log().find("]: nas1 : 020A\n"), std::string::npos);

    // An undefined message is logged and ignored; the stop message ends the worker.
    int q = msgget(ftok(SHELFLINKD_QUEUE_PATH, SHELFLINKD_QUEUE_ID), 0);
    struct {
        long type;
        char text[64];
    } longer{1, {1}};
    ASSERT_EQ(msgsnd(q, &longer, 40, 0), 0);
    ASSERT_TRUE(waitFor("/tmp/worker.log", "Undefined IPC message !"));
    EXPECT_EQ(stop(), 0);
    Lines all = tools();
    Lines down(all.begin() + 9, all.end());
    EXPECT_EQ(down, (Lines{"--unlink nas1 1 0", "--unmanage nas1 0", "--unmount nas1 0", "--unlink nas2 1 0",
                           "--unmanage nas2 0", "--unmount nas2 0"}));
    EXPECT_FALSE(exists("/tmp/snmp/STOR_nas1_state"));
    EXPECT_FALSE(exists("/tmp/snmp/SU_nas1_mount_state"));
    EXPECT_EQ(msgget(ftok(SHELFLINKD_QUEUE_PATH, SHELFLINKD_QUEUE_ID), 0), -1) << "the queue is removed";
    EXPECT_NE(log().find("Terminating.."), std::string::npos);
    EXPECT_NE(readFile("/media/nas1/log/access.log").find("Unmounting folder /media/nas1"), std::string::npos);
}

TEST_F(Worker, ChangesAreClassified)
{
    writeDatabase({nasXml(1)});
    start(1, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 1"));
    size_t before = tools().size();
    writeDatabase({nasXml(1, "192.0.2.1", '0')});  // rw alone: remount without unlinking
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--remount nas1 1"));
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--manage nas1 1", 2));
    Lines all = tools();
    EXPECT_EQ(Lines(all.begin() + before, all.begin() + before + 3),
              (Lines{"--unmanage nas1 1", "--remount nas1 1", "--manage nas1 1"}));
    EXPECT_NE(log().find("Remount due to ReadWrite modification"), std::string::npos);

    before = tools().size();
    writeDatabase({nasXml(1, "192.0.2.9", '0')});  // the address: unlink, unmount, mount, link
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 1", 2));
    all = tools();
    EXPECT_EQ(Lines(all.begin() + before, all.begin() + before + 6),
              (Lines{"--unlink nas1 1 1", "--unmanage nas1 1", "--unmount nas1 0", "--mount nas1 1", "--manage nas1 1",
                     "--link nas1 1"}));
    EXPECT_NE(log().find("nas1 REMOUNT_AND_RELINK"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Worker, PersistingFailureIsLoggedOnceAndShownAsError)
{
    std::ofstream("/tmp/tools.status") << "mount nas1 20\n";
    writeDatabase({nasXml(1)});
    start();
    // The first pass at start, then two periodic passes.
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--mount nas1 0", 3));
    EXPECT_EQ(count(log(), "nas1 is unreachable !"), 1);
    EXPECT_EQ(status("STOR_nas1_state"), "Error\n");
    EXPECT_TRUE(exists("/tmp/alarms/STOR_nas1_state_error"));
    EXPECT_EQ(count(readFile(SHELFLINKD_ALARM_LOG), "STOR_nas1_state error alarm raised"), 1);
    EXPECT_NE(readFile("/tmp/tools.log").find("--unlink nas1 1 0"), std::string::npos) << "not mounted: unlinked";

    std::ofstream("/tmp/tools.status") << "";  // the NAS comes back
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas1_state", "Normal", 1, 3000));
    EXPECT_FALSE(exists("/tmp/alarms/STOR_nas1_state_error"));
    EXPECT_NE(readFile(SHELFLINKD_ALARM_LOG).find("STOR_nas1_state alarm cleared"), std::string::npos);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Worker, DroppedNasThatCannotBeUnmountedStaysUntilItCan)
{
    writeDatabase({nasXml(1), nasXml(2)});
    start();
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas2 0"));
    // The unmount when it is dropped and the first retry fail; the next retry succeeds.
    std::ofstream("/tmp/tools.status") << "unmount nas2 2 2\nunmount nas2 3 2\n";
    writeDatabase({nasXml(1)});
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--unmount nas2 0", 3)) << "dropped, then retried by the periodic pass";
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--unmount nas2 0", 4));
    EXPECT_EQ(count(log(), "Failed to unmount nas2"), 1);
    for (int i = 0; i < 100 && exists("/tmp/snmp/STOR_nas2_state"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(exists("/tmp/snmp/STOR_nas2_state"));
    EXPECT_FALSE(exists("/tmp/snmp/SU_nas2_link_count"));
    EXPECT_EQ(stop(), 0);
}

class UnreadableDatabase : public Worker, public testing::WithParamInterface<const char *> {};

// Broken XML, or what is not a regular file moved into place (never waited on).
TEST_P(UnreadableDatabase, DropsEveryNas)
{
    writeDatabase({nasXml(1)});
    start();
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0"));
    if (GetParam() == std::string("broken XML")) {
        std::ofstream(SHELFLINKD_DATABASE) << "<NasDatabase><NasList></Broken>";
    } else if (GetParam() == std::string("empty")) {
        std::ofstream(SHELFLINKD_DATABASE, std::ios::trunc).flush();
    } else {
        ASSERT_EQ(system("rm -f /quorin/etc/planted && mkfifo /quorin/etc/planted"), 0);
        ASSERT_EQ(rename("/quorin/etc/planted", SHELFLINKD_DATABASE), 0);
    }
    utimbuf t{2000000, 2000000};
    utime(SHELFLINKD_DATABASE, &t);
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--unlink nas1 1 0"));
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--unmount nas1 0", 2));
    for (int i = 0; i < 100 && exists("/tmp/snmp/STOR_nas1_state"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(exists("/tmp/snmp/STOR_nas1_state"));
    EXPECT_EQ(stop(), 0);
    unlink(SHELFLINKD_DATABASE);
}

INSTANTIATE_TEST_SUITE_P(Worker, UnreadableDatabase, testing::Values("broken XML", "FIFO", "empty"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string p = info.param;
                             return p == "FIFO" ? "Fifo" : p == "empty" ? "ZeroLength" : "BrokenXml";
                         });

// A change made within the same second as the last load, with the file's size unchanged
// or not, is seen: the times are compared to the nanosecond.
TEST_F(Worker, AChangeInTheSecondOfTheLoadIsApplied)
{
    auto stampAt = [](long nsec) {
        timespec t[2] = {{3000000, nsec}, {3000000, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, SHELFLINKD_DATABASE, t, 0), 0);
    };
    writeDatabase({nasXml(1)});
    stampAt(100000000);
    start(0, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0"));
    writeDatabase({nasXml(1), nasXml(2)});
    stampAt(600000000);
    EXPECT_TRUE(waitFor("/tmp/tools.log", "--link nas2 0")) << "the new NAS is brought up";
    writeDatabase({nasXml(1), nasXml(3)});  // the same size as the file before it
    stampAt(700000000);
    EXPECT_TRUE(waitFor("/tmp/tools.log", "--link nas3 0"));
    EXPECT_TRUE(waitFor("/tmp/tools.log", "--unmount nas2 0", 2)) << "and the dropped one taken down";
    EXPECT_EQ(stop(), 0);
}

// Every status value stays one line: a line feed or carriage return from the database (here
// as character references in the annotation) ends the value there.
TEST_F(Worker, StatusFilesHoldOneLine)
{
    std::string nas = nasXml(1);
    std::string forged = "Booth 1&#10;Normal&#13;Error";
    nas.replace(nas.find("Booth 1"), 7, forged);
    writeDatabase({nas});
    start(0, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas1_state", "Normal"));
    ASSERT_TRUE(waitForPublished("nas1"));
    EXPECT_EQ(status("SU_nas1_annotation_text"), "Booth 1\n");
    EXPECT_EQ(stop(), 0);
}

TEST_F(Worker, SigtermStopsTheWorkerAndReachesOnlyTheScript)
{
    std::ofstream("/tmp/tools.status") << "sleep link nas1 30\n";
    writeDatabase({nasXml(1)});
    start();
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid_, SIGTERM);
    EXPECT_EQ(waitExit(3000), 0) << "the running script was ended with the worker";
    EXPECT_NE(log().find("SIGTERM received [15] (sig_count=1)"), std::string::npos);
}

// Links planted where the root daemon writes: at the access log on the writable share, at
// its directory, at the alarm flag files and at the status and alarm directories. The files
// they point to, outside the shared directories, stay as they were; a refused write is logged
// once and the NAS is brought up all the same. (A link at an alarm flag file that points to
// an existing file counts as a raised alarm: only a dangling one makes the daemon write.)
TEST_F(Worker, PlantedLinksAreNeverWrittenThrough)
{
    ASSERT_EQ(system("mkdir -p /quorin/victim/dir /media/nas1/log /media/nas3/log && "
                     "echo precious > /quorin/victim/file && echo precious > /quorin/victim/dir/access.log && "
                     "echo precious > /quorin/victim/dir/STOR_nas4_state_warning && "
                     "echo precious > /quorin/victim/hard && "
                     "ln -s /quorin/victim/file /media/nas1/log/access.log && "
                     "ln -s /quorin/victim/dir /media/nas2/log && "
                     "ln /quorin/victim/hard /media/nas3/log/access.log && "
                     "ln -s /quorin/victim/made-error /tmp/alarms/STOR_nas4_state_error && "
                     "ln -s /quorin/victim/made-warning /tmp/alarms/STOR_nas3_state_warning && "
                     "echo 1 > /tmp/alarms/SU_nas3_fan_warning"),
              0);
    // nas4 cannot be mounted: its state alarm is an error; nas3's fan alarm makes it a warning.
    std::ofstream("/tmp/tools.status") << "mount nas4 20\n";
    writeDatabase({nasXml(1), nasXml(2), nasXml(3), nasXml(4)});
    start();
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--mount nas4 0"));
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas3_state", "Warning"));
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas4_state", "Error"));
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--mount nas4 0", 2)) << "a periodic pass retried every write";
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas4_state", "Error"));
    std::string log = Worker::log();
    for (const char *path : {"/media/nas1/log/access.log", "/media/nas2/log/access.log", "/media/nas3/log/access.log",
                             "/tmp/alarms/STOR_nas4_state_error", "/tmp/alarms/STOR_nas3_state_warning"})
        EXPECT_EQ(count(log, std::string("Refused to write ") + path + ": a link or not a regular file"), 1) << path;
    EXPECT_EQ(readFile("/quorin/victim/file"), "precious\n");
    EXPECT_EQ(readFile("/quorin/victim/dir/access.log"), "precious\n");
    EXPECT_EQ(readFile("/quorin/victim/hard"), "precious\n");
    EXPECT_FALSE(exists("/quorin/victim/made-error"));
    EXPECT_FALSE(exists("/quorin/victim/made-warning"));
    EXPECT_EQ(readFile(SHELFLINKD_ALARM_LOG), "") << "no alarm was raised";

    // The status and alarm directories themselves replaced by links: nothing is created in,
    // or removed from, the directory they point to. (The daemon's periodic pass may write a
    // file into a directory while rm empties it: the replacement is tried again then.)
    ASSERT_EQ(system("for i in $(seq 50); do rm -rf /tmp/alarms /tmp/snmp && ln -s /quorin/victim/dir /tmp/alarms && "
                     "ln -s /quorin/victim/dir /tmp/snmp && exit 0; sleep 0.05; done; exit 1"),
              0);
    writeDatabase({nasXml(3)});  // the others dropped: their status files removed, alarms cleared
    ASSERT_TRUE(waitFor("/tmp/worker.log", "Refused to write /tmp/alarms/STOR_nas4_state_warning"));
    ASSERT_TRUE(waitFor("/tmp/worker.log", "Refused to write /tmp/snmp/STOR_nas3_state"));
    EXPECT_EQ(stop(), 0);
    EXPECT_EQ(readFile("/quorin/victim/dir/STOR_nas4_state_warning"), "precious\n");
    EXPECT_EQ(system("test \"$(ls /quorin/victim/dir | tr '\\n' ' ')\" = 'STOR_nas4_state_warning access.log '"), 0)
        << "nothing created in the directory the links point to";
}

TEST(ShelflinkdDatabase, ElementRules)
{
    std::string path = "/tmp/shelflinkd-db.xml";
    std::ofstream(path) << "<NasDatabase><NasList>" << nasXml(2) << nasXml(2, "192.0.2.77")
                        << "<NAS><NasName>nas5</NasName><NasEnabled>1</NasEnabled></NAS>"
                        << "<NAS><NasName>disk1</NasName><NasEnabled>1</NasEnabled></NAS>"
                        << nasXml(3, "192.0.2.3", '1', "", false)
                        << std::string(nasXml(3, "192.0.2.33")).replace(14, 4, "nas3-booth")
                        << "<NAS><NasName>nas4</NasName><NasEnabled>0</NasEnabled></NAS>"
                        << "<Group>" << nasXml(1) << "</Group></NasList></NasDatabase>";
    NAS_ENTRY_T e[NAS_MAX];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    unsigned old = v_set_verbosity_level(0);
    ASSERT_EQ(nas_database_load(path.c_str(), e), 0);
    v_set_verbosity_level(old);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(e[1].number, 2);
    EXPECT_STREQ(e[1].address, "192.0.2.1") << "the first definition is kept";
    EXPECT_EQ(e[1].enabled, '1');
    EXPECT_STREQ(e[1].options, "rsize=8192");
    EXPECT_EQ(e[0].number, 0) << "not directly in the list";
    EXPECT_EQ(e[2].number, 3) << "text after the number is allowed";
    EXPECT_STREQ(e[2].name, "nas3-booth") << "the first nas3 had no Options";
    EXPECT_STREQ(e[2].address, "192.0.2.33");
    EXPECT_EQ(e[3].number, 0) << "disabled";
    EXPECT_NE(out.find("nas2 is already defined, this definition is ignored !"), std::string::npos);
    EXPECT_NE(out.find("Nas number must be in intervall [1, 4] !"), std::string::npos);
    EXPECT_NE(out.find("Wrong format of NasName !"), std::string::npos);
    EXPECT_NE(out.find("NAS definition's error in configuration file for nas3"), std::string::npos);
    EXPECT_NE(out.find("nas4 enabled=0"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(nas_database_load("/nonexistent.xml", e), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file '/nonexistent.xml'"), std::string::npos);
}

// A NAS number past what its type holds is out of the range, never wrapped into it.
TEST(ShelflinkdDatabase, NumbersPastTheirWidthDefineNothing)
{
    for (const char *name : {"nas4294967297", "nas-4294967295", "nas18446744073709551617", "nas2147483649"}) {
        SCOPED_TRACE(name);
        std::string nas = nasXml(1);
        nas.replace(nas.find("nas1"), 4, name);
        std::string path = "/tmp/shelflinkd-db.xml";
        std::ofstream(path) << "<NasDatabase><NasList>" << nas << "</NasList></NasDatabase>";
        NAS_ENTRY_T e[NAS_MAX];
        ASSERT_EQ(nas_database_load(path.c_str(), e), 0);
        for (const NAS_ENTRY_T &entry : e)
            EXPECT_EQ(entry.number, 0);
    }
}

// The supervising parent restarts a worker that failed, no sooner than the period after its
// start, and ends after one that exits with 0.
std::string g_starts = "/tmp/shelflinkd-starts";

int countedWorker(void *)
{
    int run = static_cast<int>(lines(readFile(g_starts)).size()) + 1;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count();
    std::ofstream(g_starts, std::ios::app) << now << "\n";
    if (run == 1)
        return 3;  // died at once
    if (run == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // ran longer than the period
        return 1;
    }
    return 0;
}

TEST(ShelflinkdSupervisor, RestartsNoSoonerThanThePeriodAndEndsAfterACleanExit)
{
    unlink(g_starts.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/tmp/supervisor.log", "w", stdout);
        dup2(fileno(stdout), 2);
        _exit(shelflinkd_supervise(1, countedWorker, nullptr));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Lines starts = lines(readFile(g_starts));
    ASSERT_EQ(starts.size(), 3u);
    long long t0 = std::stoll(starts[0]), t1 = std::stoll(starts[1]), t2 = std::stoll(starts[2]);
    EXPECT_GE(t1 - t0, 990) << "the quick death waits out the period";
    EXPECT_LT(t2 - t1, 1200 + 400) << "a worker that ran longer is restarted at once";
    std::string log = readFile("/tmp/supervisor.log");
    EXPECT_NE(log.find("NASD died with status: 300"), std::string::npos) << log;
    EXPECT_NE(log.find("NASD terminated with status: 0"), std::string::npos);
}

// A stop request reaches the parent in each of its states: while a worker runs (the worker
// stops, exits 0, the parent ends), and while it waits to restart a worker that died (the
// request is logged and the parent ends at once, starting no new worker).
std::atomic<bool> g_workerStop{false};
void workerStop(int) { g_workerStop.store(true); }

int dyingWorker(void *)
{
    std::ofstream(g_starts, std::ios::app) << "start\n";
    return 3;
}

int stoppableWorker(void *)
{
    std::ofstream(g_starts, std::ios::app) << "start\n";
    signal(SIGTERM, workerStop);
    while (!g_workerStop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

bool waitForText(const std::string &path, const std::string &text, int ms = 5000)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A supervising parent (30 s restart period) in a process group of its own, since it signals
// its whole group, logging to /tmp/supervisor.log; g_starts emptied.
pid_t startSupervisor(int (*worker)(void *))
{
    unlink(g_starts.c_str());
    unlink("/tmp/supervisor.log");
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        freopen("/tmp/supervisor.log", "w", stdout);
        dup2(fileno(stdout), 2);
        setvbuf(stdout, nullptr, _IOLBF, 0);
        _exit(shelflinkd_supervise(30, worker, nullptr));
    }
    return pid;
}

// Waits up to 5 s for the parent's end; kills its group when it did not come.
bool waitParentEnd(pid_t pid, int *status)
{
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

TEST(ShelflinkdSupervisor, AStopRequestIsNeverLost)
{
    struct Case {
        const char *state;
        int (*worker)(void *);
        const char *before;  // the log text that shows the parent in that state
        const char *after;   // how the parent's end shows in its log
    };
    for (const Case &c : {Case{"worker running", stoppableWorker, nullptr, "NASD terminated with status: 0"},
                          Case{"restart wait", dyingWorker, "NASD died with status: 300", nullptr}}) {
        SCOPED_TRACE(c.state);
        pid_t pid = startSupervisor(c.worker);
        ASSERT_TRUE(waitForText(g_starts, "start"));
        if (c.before != nullptr) {
            ASSERT_TRUE(waitForText("/tmp/supervisor.log", c.before));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGTERM);
        int status = -1;
        bool ended = waitParentEnd(pid, &status);
        EXPECT_TRUE(ended) << "the parent ended on the request";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string log = readFile("/tmp/supervisor.log");
        EXPECT_NE(log.find("Parent received SIGTERM [15]"), std::string::npos) << log;
        if (c.after != nullptr) {
            EXPECT_NE(log.find(c.after), std::string::npos) << log;
        }
        EXPECT_EQ(lines(readFile(g_starts)).size(), 1u) << "no worker started after the request";
    }
}

const int RUN_LIMIT_MS = 10000;  // longest shelflinkd may run before it is killed

testsupport::RunResult runProgram(const std::vector<std::string> &args)
{
    return testsupport::runProgram(SHELFLINKD_PATH, args, RUN_LIMIT_MS);
}

TEST(ShelflinkdProgram, CommandLine)
{
    testsupport::RunResult version = runProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "2.1.0\n");
    std::string usage = "\nUSAGE: " + std::string(SHELFLINKD_PATH) +
                        " [OPTION]\nQuorin NAS daemon content linking\n --help, -h                  display this help "
                        "message and exit\n --verbose, -v               verbose mode\n --version                   "
                        "print the version number and exit\n -d                          daemon\n\n";
    for (const auto &args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-d", "-v"}}) {
        testsupport::RunResult r = runProgram(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, usage);
    }
}

// Under -d the child runs the worker and exits 0 whatever the worker's result: a worker that
// cannot start (no message queue can be made) ends the daemon instead of being restarted
// every 30 seconds.
TEST_F(Worker, DaemonChildExitsZeroSoTheParentStops)
{
    std::ofstream("/proc/sys/kernel/msgmni") << "0";
    testsupport::RunResult r = runProgram({"-d"});
    EXPECT_EQ(r.status, 0) << "the first process ends at once";
    EXPECT_TRUE(waitFor(SHELFLINKD_LOG, "NASD terminated with status: 0"));
    std::string log = readFile(SHELFLINKD_LOG);
    EXPECT_NE(log.find("Failed to create IPC queue"), std::string::npos) << log;
    EXPECT_EQ(log.find("NASD died"), std::string::npos) << log;
    std::ofstream("/proc/sys/kernel/msgmni") << "32000";
}

// SIGTERM to the real program (no -d, in the test's own process group) stops it; the
// signal is forwarded to the script's group only, never back to ours.
std::atomic<int> g_ours{0};
void ours(int) { g_ours.store(1); }

TEST_F(Worker, ProgramOnSigtermLeavesTheCallersGroupAlone)
{
    signal(SIGTERM, ours);
    std::ofstream("/tmp/tools.status") << "sleep manage nas1 30\n";
    writeDatabase({nasXml(1)});
    testsupport::ChildProcess program({SHELFLINKD_PATH, "-v"}, testsupport::outputTo("/tmp/worker.log", ""));
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--manage nas1 1"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitWithin(5000), 0);
    EXPECT_EQ(g_ours.load(), 0);
    signal(SIGTERM, SIG_DFL);
}

// A worker whose parent is gone (killed) no longer signals "its parent": whoever adopted it
// (here the test, made a subreaper) hears nothing of the worker's stop.
std::atomic<int> g_adopter{0};
void adopterHeard(int sig) { g_adopter.store(sig); }

int realWorker(void *) { return shelflinkd_worker(0, &kFast); }

TEST_F(Worker, AnOrphanedWorkerSignalsNobodyElse)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    signal(SIGTERM, adopterHeard);
    writeDatabase({nasXml(1)});
    pid_t parent = fork();
    if (parent == 0) {
        setpgid(0, 0);
        freopen("/tmp/worker.log", "w", stdout);
        dup2(fileno(stdout), 2);
        setvbuf(stdout, nullptr, _IOLBF, 0);
        v_set_verbosity_level(0);
        _exit(shelflinkd_supervise(30, realWorker, nullptr));
    }
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0"));
    ASSERT_EQ(kill(parent, SIGKILL), 0);
    ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
    // The worker, now ours, is the one process left in the parent's group.
    ASSERT_EQ(kill(-parent, SIGTERM), 0);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(-parent, nullptr, WNOHANG) > 0;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the orphaned worker stopped";
    EXPECT_EQ(g_adopter.load(), 0) << "the adopter received the daemon's signal";
    if (!ended) {
        kill(-parent, SIGKILL);
        waitpid(-parent, nullptr, 0);
    }
    signal(SIGTERM, SIG_DFL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A second database that is not the first: one renamed over it with the very same times and
// size is loaded; one only touched, or gone and then back unchanged, is read again but
// changes nothing on the NAS.
TEST_F(Worker, ReplacedDatabaseIsLoadedAndAnUnchangedOneChangesNothing)
{
    const timespec stamp[2] = {{4000000, 250000000}, {4000000, 250000000}};
    writeDatabase({nasXml(1)});
    ASSERT_EQ(utimensat(AT_FDCWD, SHELFLINKD_DATABASE, stamp, 0), 0);
    start(0, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0"));
    std::string first = readFile(SHELFLINKD_DATABASE);

    // The same text with another address of the same length, renamed into place.
    std::string second = first;
    second.replace(second.find("192.0.2.1"), 9, "192.0.2.9");
    std::ofstream("/quorin/etc/next.xml") << second;
    ASSERT_EQ(utimensat(AT_FDCWD, "/quorin/etc/next.xml", stamp, 0), 0);
    ASSERT_EQ(rename("/quorin/etc/next.xml", SHELFLINKD_DATABASE), 0);
    EXPECT_TRUE(waitFor("/tmp/tools.log", "--unlink nas1 1 0")) << "the replacement was seen";
    EXPECT_TRUE(waitFor("/tmp/tools.log", "--link nas1 0", 2));
    ASSERT_TRUE(waitFor("/tmp/worker.log", "Load config file", 2));

    size_t calls = tools().size();
    const timespec later[2] = {{4000100, 0}, {4000100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, SHELFLINKD_DATABASE, later, 0), 0);
    EXPECT_TRUE(waitFor("/tmp/worker.log", "Load config file", 3)) << "touched: read again";
    ASSERT_EQ(unlink(SHELFLINKD_DATABASE), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // several checks without a file
    std::ofstream(SHELFLINKD_DATABASE) << second;
    EXPECT_TRUE(waitFor("/tmp/worker.log", "Load config file", 4)) << "back: read again";
    EXPECT_EQ(tools().size(), calls) << "neither the touch, the gap nor the return changed a NAS";
    EXPECT_EQ(status("STOR_nas1_state"), "Normal\n");
    EXPECT_EQ(stop(), 0);
}

// Every status value is cut at its first line feed or carriage return, also when that is
// its first character (the value is then empty, one line still).
TEST_F(Worker, AnnotationsOfLineEndsAloneGiveOneEmptyLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#13;", "\n"}, {"&#13;Error", "\n"}, {"&#10;&#13;", "\n"}, {"A&#13;&#10;B", "A\n"}};
    std::vector<std::string> nas;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string x = nasXml(int(i) + 1, "192.0.2." + std::to_string(i + 1));
        std::string booth = "Booth " + std::to_string(i + 1);
        nas.push_back(x.replace(x.find(booth), booth.size(), cases[i].first));
    }
    writeDatabase(nas);
    start(0, &kNoPeriodicPasses);
    ASSERT_TRUE(waitFor("/tmp/snmp/STOR_nas4_state", "Normal"));
    ASSERT_TRUE(waitForPublished("nas4"));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(status("SU_nas" + std::to_string(i + 1) + "_annotation_text"), cases[i].second) << cases[i].first;
    EXPECT_EQ(stop(), 0);
}

// NasName is "nas" and a decimal number as a scanf %d reads it (spaces and a sign before the
// digits, leading zeros, anything after them); whatever reads no number in 1-4 defines nothing.
TEST(ShelflinkdDatabase, NasNameForms)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"nas 1", 1}, {"nas+1", 1}, {"nas01", 1}, {"nas1x", 1}, {"nas", 0},  {"nas-1", 0},
        {"nas+", 0},  {"nasx1", 0}, {"nas0", 0},  {"NAS1", 0},  {"nas5", 0}, {"nas 0x1", 0}};
    std::string path = "/tmp/shelflinkd-db.xml";
    unsigned old = v_set_verbosity_level(4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string nas = nasXml(1);
        nas.replace(nas.find("nas1"), 4, c.first);
        std::ofstream(path) << "<NasDatabase><NasList>" << nas << "</NasList></NasDatabase>";
        NAS_ENTRY_T e[NAS_MAX];
        ASSERT_EQ(nas_database_load(path.c_str(), e), 0);
        int defined = 0;
        for (const NAS_ENTRY_T &entry : e)
            defined += entry.number != 0;
        EXPECT_EQ(defined, c.second != 0 ? 1 : 0);
        if (c.second != 0) {
            EXPECT_EQ(e[c.second - 1].number, c.second);
        }
    }
    v_set_verbosity_level(old);
}

// The end of the parent's life in its other states: SIGINT then SIGTERM (the second during
// the worker's stop pass), and a worker killed outright after the request. Either way the
// parent ends with 0, and no worker is started after the request.
std::atomic<int> g_stopSignals{0};
void countStop(int) { g_stopSignals.fetch_add(1); }

int slowStopWorker(void *)
{
    // Its handlers are in place before it says it runs: the test signals it then.
    signal(SIGTERM, countStop);
    signal(SIGINT, countStop);
    std::ofstream(g_starts, std::ios::app) << getpid() << "\n";
    while (g_stopSignals.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stop pass
    return 0;
}

int deafWorker(void *)
{
    // Its handlers are in place before it says it runs: the test signals it then.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    std::ofstream(g_starts, std::ios::app) << getpid() << "\n";
    for (;;)
        pause();
}

TEST(ShelflinkdSupervisor, EndsOnceWhateverFollowsTheRequest)
{
    struct Case {
        const char *name;
        int (*worker)(void *);
        std::vector<int> signals;  // to the parent, 50 ms apart
        bool killWorker;
        const char *after;
    };
    for (const Case &c : {Case{"SIGINT then SIGTERM", slowStopWorker, {SIGINT, SIGTERM}, false,
                               "NASD terminated with status: 0"},
                          Case{"SIGTERM twice", slowStopWorker, {SIGTERM, SIGTERM}, false,
                               "NASD terminated with status: 0"},
                          Case{"worker killed after the request", deafWorker, {SIGTERM}, true,
                               "NASD died with status: 9"}}) {
        SCOPED_TRACE(c.name);
        pid_t pid = startSupervisor(c.worker);
        ASSERT_TRUE(waitForText(g_starts, "\n"));
        for (int sig : c.signals) {
            kill(pid, sig);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (c.killWorker) {
            kill(std::stoi(lines(readFile(g_starts)).at(0)), SIGKILL);
        }
        int status = -1;
        bool ended = waitParentEnd(pid, &status);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string log = readFile("/tmp/supervisor.log");
        EXPECT_NE(log.find(c.after), std::string::npos) << log;
        EXPECT_EQ(lines(readFile(g_starts)).size(), 1u) << "no worker started after the request";
    }
}

}  // namespace
