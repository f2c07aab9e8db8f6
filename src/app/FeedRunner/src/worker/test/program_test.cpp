// The FeedRunner program itself: the daemon, its log file and process id file, and its
// termination handler stopping watchdog and worker at once.
#include "daemon_harness.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <gtest/gtest.h>

using namespace feedrunner;

namespace {

// Ring 1230 made as the receiver makes it, and the daemon started on it with -udp: the
// worker's process id, or 0 when the ring or the worker did not come.
pid_t startOnTheReceiversRing(CCircularBuffer &ring)
{
    if (ring.init(INPUT_RING_CAPACITY, RING_KEY_UDP_INPUT, true, INPUT_RING_BLOCK_SIZE) != 0)
        return 0;
    ring.setWriterActive(0);
    startDaemon({"-udp"});
    return waitWorker();
}

}  // namespace

TEST(FeedRunnerProgram, LogPidFileAndStopByTheWorkersSignal)
{
    makeApplianceDirs();
    putFile(STREAMER_LOG, "earlier line\n");
    chmod(STREAMER_LOG, 0600);
    CCircularBuffer ring;
    const pid_t worker = startOnTheReceiversRing(ring);
    ASSERT_GT(worker, 0);
    const pid_t watchdog = parentOf(worker);
    ASSERT_GT(watchdog, 1);
    EXPECT_EQ(getpgid(worker), watchdog) << "the daemon leads a group of its own";
    ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1230"));

    std::string log = streamerLog();
    EXPECT_EQ(log.rfind("earlier line\n", 0), 0u) << "appended";
    EXPECT_NE(log.find("[INFO ]: -udp parameter detected: Multicast source enabled.\n"), std::string::npos);
    EXPECT_NE(log.find("Tavix Labs Software Version 3.2.31-0 (MPEG_Courier version 1.3.25)"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(STREAMER_LOG, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    kill(worker, SIGTERM);
    EXPECT_TRUE(waitGone(worker, 10));
    EXPECT_TRUE(waitGone(watchdog, 10)) << "the handler stops the whole group";
    log = streamerLog();
    EXPECT_NE(log.find("][INFO ]: caught signal[15]\n"), std::string::npos);
    EXPECT_NE(log.find("][INFO ]: kill run_service[0]\n"), std::string::npos);
    EXPECT_EQ(log.find("terminated with status"), std::string::npos);
    reapAll();
}

TEST(FeedRunnerProgram, WrongParametersEndTheWorkerAndTheWatchdogReportsIt)
{
    makeApplianceDirs();
    unlink(STREAMER_LOG);
    startDaemon({"-i"});
    ASSERT_TRUE(waitStreamerLog("terminated with status 0\n"));
    const std::string log = streamerLog();
    EXPECT_NE(log.find("[INFO ]: Wrong input parameters.\n"), std::string::npos);
    EXPECT_EQ(log.find("Tavix Labs"), std::string::npos);
    // The watchdog now waits out the restart period: stop it by hand.
    killProgram();
}

// Any user may make names in /tmp/snmp before the player starts: files of their own that
// they keep writable, a FIFO, a link to a file elsewhere. The worker's process id and the
// engine's status files replace each with a file of the player's own, which that user can
// no longer write, and the file the link led to stays as it was.
TEST(FeedRunnerProgram, StatusFilesOthersMadeAreNeverAdopted)
{
    makeApplianceDirs();
    ASSERT_EQ(system("rm -f /tmp/snmp/* && mkdir -p /quorin/victim && echo precious > /quorin/victim/file"), 0);
    const std::vector<std::string> theirs = {STREAMER_PID_FILE, "/tmp/snmp/DATA_count", "/tmp/snmp/MPS_VStatus"};
    for (const std::string &path : theirs) {
        putFile(path, "theirs");
        ASSERT_EQ(chown(path.c_str(), testsupport::OTHER_USER, testsupport::OTHER_USER), 0);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    ASSERT_EQ(mkfifo("/tmp/snmp/MPS_AStatus", 0666), 0);
    ASSERT_EQ(symlink("/quorin/victim/file", "/tmp/snmp/DATA_video_index"), 0);
    CCircularBuffer ring;
    const pid_t worker = startOnTheReceiversRing(ring);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(waitStreamerLog("Connecting to read input circular buffer id 1230"));
    std::vector<std::string> names = theirs;
    names.insert(names.end(), {"/tmp/snmp/MPS_AStatus", "/tmp/snmp/DATA_video_index"});
    for (const std::string &path : names) {
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0644)
            << path << " " << std::oct << st.st_mode << " " << std::dec << st.st_uid;
        EXPECT_FALSE(testsupport::writableBy(testsupport::OTHER_USER, path)) << path;
    }
    EXPECT_EQ(readFile(STREAMER_PID_FILE), std::to_string(worker));
    EXPECT_EQ(readFile("/tmp/snmp/DATA_video_index"), "-1");
    EXPECT_EQ(readFile("/quorin/victim/file"), "precious\n");
    killProgram();
}
