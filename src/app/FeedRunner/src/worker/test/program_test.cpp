// The FeedRunner program itself: the daemon, its log file and process id file, and its
// termination handler stopping watchdog and worker at once.
#include "daemon_harness.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <gtest/gtest.h>

using namespace feedrunner;

TEST(FeedRunnerProgram, LogPidFileAndStopByTheWorkersSignal)
{
    makeApplianceDirs();
    putFile(STREAMER_LOG, "earlier line\n");
    chmod(STREAMER_LOG, 0600);
    CCircularBuffer ring;
    ASSERT_EQ(ring.init(INPUT_RING_CAPACITY, RING_KEY_UDP_INPUT, true, INPUT_RING_BLOCK_SIZE), 0);
    ring.setWriterActive(0);

    startDaemon({"-udp"});
    const pid_t worker = waitWorker();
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
