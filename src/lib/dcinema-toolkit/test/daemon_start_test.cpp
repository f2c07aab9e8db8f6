// The daemons that detach open their log first: when it cannot be opened (its folder
// missing, or on a read-only file system) the start fails where its caller sees it, with the
// program's message on standard error and a non-zero status, and nothing is left running.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_process.h"

namespace {

struct Daemon {
    const char *name;
    std::vector<std::string> argv;  // the program first
    const char *log;
    const char *message;  // on standard error
    int status;
};

const std::vector<Daemon> DAEMONS = {
    {"FeedRunner", {FEEDRUNNER_PATH}, "/quorin/log/streamer.log", "Can't open streamer log file, exit.", 255},
    {"cuerelayd", {CUERELAYD_PATH, "-d"}, "/quorin/log/cuerelayd.log", "Can't open cuerelayd log file, exit.", 255},
    {"framecast", {FRAMECAST_PATH, "-d"}, "/quorin/log/framecast.log", "Can't open framecast log file, exit.", 255},
    {"shelflinkd", {SHELFLINKD_PATH, "-d"}, "/quorin/log/shelflinkd.log", "Failed to create log file, exiting.", 255},
    {"faderlinkd", {FADERLINKD_PATH, "-d"}, "/quorin/log/faderlinkd.log",
     "Failed to append stdout to /quorin/log/faderlinkd.log", 1},
    {"glowd", {GLOWD_PATH, "-d"}, "/quorin/log/glowd.log", "Failed to append stdout to /quorin/log/glowd.log", 1},
    {"restwatch", {RESTWATCH_PATH, "-d"}, "/quorin/log/bootseq.log",
     "restwatch.out    : Failed to append stdout to /quorin/log/bootseq.log", 255},
};

// Processes of this PID namespace (the sandbox's) whose command name is name.
int running(const std::string &name)
{
    int n = 0;
    DIR *proc = opendir("/proc");
    for (dirent *e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::string comm = testsupport::readFile(std::string("/proc/") + e->d_name + "/comm");
        if (comm == name.substr(0, 15) + "\n")
            ++n;
    }
    if (proc != nullptr)
        closedir(proc);
    return n;
}

class DaemonStart : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // What the programs need before their log: restwatch's board status segment, the
        // files of the others' keys.
        ASSERT_EQ(system("mkdir -p /quorin/bin /quorin/etc && touch /quorin/bin/panelmgrd.out"), 0);
        segment_ = shmget(ftok("/quorin/bin/panelmgrd.out", 0xAA), 145292, IPC_CREAT | 0600);
        ASSERT_GE(segment_, 0);
        if (GetParam()) {
            // The log folder there but on a read-only file system.
            ASSERT_EQ(system("mkdir -p /quorin/log"), 0);
            ASSERT_EQ(mount("/quorin/log", "/quorin/log", nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(mount(nullptr, "/quorin/log", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        } else {
            ASSERT_EQ(system("rm -rf /quorin/log"), 0);
        }
    }
    void TearDown() override
    {
        if (GetParam())
            umount("/quorin/log");
        shmctl(segment_, IPC_RMID, nullptr);
    }
    int segment_ = -1;
};

TEST_P(DaemonStart, WithoutAWritableLogFailsInTheForeground)
{
    for (const Daemon &d : DAEMONS) {
        SCOPED_TRACE(d.name);
        std::vector<std::string> args(d.argv.begin() + 1, d.argv.end());
        testsupport::RunResult r = testsupport::runProgram(d.argv[0], args, 10000);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, d.status);
        EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
        EXPECT_EQ(access(d.log, F_OK), -1) << "no log was made";
        usleep(200000);  // a detached survivor would be running by now
        EXPECT_EQ(running(d.name), 0) << "nothing went into the background";
    }
}

INSTANTIATE_TEST_SUITE_P(LogFolder, DaemonStart, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "ReadOnly" : "Missing";
                         });

// A FIFO planted at the log's name (nobody reading it) is no log either: the start does not
// hang in the foreground, fails as above, and leaves nothing running.
TEST(DaemonStartPlanted, AFifoAtTheLogFailsInTheForeground)
{
    ASSERT_EQ(system("mkdir -p /quorin/bin /quorin/etc /quorin/log && touch /quorin/bin/panelmgrd.out"), 0);
    int segment = shmget(ftok("/quorin/bin/panelmgrd.out", 0xAA), 145292, IPC_CREAT | 0600);
    for (const Daemon &d : DAEMONS) {
        SCOPED_TRACE(d.name);
        unlink(d.log);
        ASSERT_EQ(mkfifo(d.log, 0600), 0);
        std::vector<std::string> args(d.argv.begin() + 1, d.argv.end());
        testsupport::RunResult r = testsupport::runProgram(d.argv[0], args, 3000);
        EXPECT_FALSE(r.timedOut) << "the start hung on the FIFO";
        EXPECT_EQ(r.status, d.status);
        EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
        usleep(200000);
        EXPECT_EQ(running(d.name), 0) << "nothing went into the background";
        unlink(d.log);
    }
    shmctl(segment, IPC_RMID, nullptr);
}

}  // namespace

namespace {

// Started with its standard input closed (as some init systems start daemons), a daemon
// that detaches still writes its lines into its log: the log's descriptor is never one of
// the standard streams that detaching reopens on /dev/null.
TEST(DaemonStartClosedStreams, TheLogGetsItsLines)
{
    ASSERT_EQ(system("mkdir -p /quorin/bin /quorin/etc /quorin/log /tmp/snmp && touch /quorin/bin/panelmgrd.out"), 0);
    for (const Daemon &d : DAEMONS) {
        if (d.name == std::string("faderlinkd") || d.name == std::string("glowd") || d.name == std::string("restwatch"))
            continue;  // these keep their streams when they detach
        SCOPED_TRACE(d.name);
        unlink(d.log);
        std::string command = "exec <&-;";
        for (const std::string &a : d.argv)
            command += " '" + a + "'";
        testsupport::RunResult r = testsupport::run({"/bin/sh", "-c", command}, 10000);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                struct stat st;
                return stat(d.log, &st) == 0 && st.st_size > 0;
            },
            5000))
            << "the log stayed empty";
        ASSERT_EQ(system((std::string("pkill -KILL -x ") + std::string(d.name).substr(0, 15)).c_str()) >= 0, true);
        usleep(200000);
    }
}

}  // namespace
