// The program's watchdog in real time: the 30-second restart rule, the report of each end,
// and SIGTERM to the watchdog taking effect once its worker has ended.
#include "daemon_harness.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace feedrunner;

namespace {

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void sleepUntil(double when)
{
    while (seconds() < when)
        usleep(20000);
}

// Quits the worker through the ring's status word, then makes the word idle again.
void quitWorker(CCircularBuffer &ring, pid_t worker)
{
    ring.setWriterActive(uint32_t(-1));
    EXPECT_TRUE(waitGone(worker, 10));
    ring.setWriterActive(0);
}

}  // namespace

TEST(FeedRunnerWatchdog, RestartsThirtySecondsAfterTheStartAndStopsAfterItsWorker)
{
    makeApplianceDirs();
    CCircularBuffer ring;  // kept by the test: every worker attaches to this segment
    ASSERT_EQ(ring.init(INPUT_RING_CAPACITY, RING_KEY_INPUT, false, INPUT_RING_BLOCK_SIZE), 0);
    ring.setWriterActive(0);

    startDaemon({});
    const pid_t first = waitWorker();
    const double firstStart = seconds();
    ASSERT_GT(first, 0);
    const pid_t watchdog = parentOf(first);

    // Ends after 10 s: the next worker starts 30 s after the first one's start.
    sleepUntil(firstStart + 10);
    quitWorker(ring, first);
    const pid_t second = waitWorker(first, 40);
    const double secondStart = seconds();
    ASSERT_GT(second, 0);
    EXPECT_NEAR(secondStart - firstStart, 30, 2);

    // Ran 45 s: the next one starts at once.
    sleepUntil(secondStart + 45);
    const double secondEnd = seconds();
    quitWorker(ring, second);
    const pid_t third = waitWorker(second, 10);
    ASSERT_GT(third, 0);
    EXPECT_LT(seconds() - secondEnd, 2);

    // SIGTERM to the watchdog waits for the worker's end; then no worker follows.
    kill(watchdog, SIGTERM);
    usleep(1500000);
    EXPECT_FALSE(gone(watchdog));
    EXPECT_FALSE(gone(third));
    quitWorker(ring, third);
    EXPECT_TRUE(waitGone(watchdog, 5));
    EXPECT_EQ(readFile(STREAMER_PID_FILE), std::to_string(third));

    const std::string log = streamerLog();
    for (pid_t worker : {first, second})
        EXPECT_NE(log.find("Process " + std::to_string(worker) + " terminated with status 0\n"), std::string::npos);
    EXPECT_EQ(log.find("Process " + std::to_string(third) + " terminated"), std::string::npos);
    EXPECT_EQ(countOf(log, "Quit status received"), 3u);
    reapAll();
}
