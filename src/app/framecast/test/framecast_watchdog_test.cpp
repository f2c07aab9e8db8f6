// The daemon's watchdog in real time: a worker killed by SIGSEGV is replaced no sooner
// than 30 seconds after it started, and the new worker reports the old one's status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include "framecast.h"
#include "framecast_test_support.h"

namespace {

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST(FramecastWatchdog, CrashedWorkerIsReplacedAfterThirtySeconds)
{
    mkdir("/quorin", 0755);
    mkdir("/quorin/log", 0755);
    Child fc(FRAMECAST_PATH, {"-d", "-p", "5090"}, "/tmp/daemon");
    double started = now();
    ASSERT_EQ(fc.wait(3000), 0);
    ASSERT_TRUE(waitUntil([] { return readFile(framecast::LOG_FILE).find("empty_q_resume_threshold") != std::string::npos; }, 5000));
    pid_t watchdog = -1, worker = findWorker(&watchdog);
    ASSERT_GT(worker, 0);
    kill(worker, SIGSEGV);
    ASSERT_TRUE(waitUntil([] { return readFile(framecast::LOG_FILE).find("Last child died with status 65280\n") != std::string::npos; },
                          40000))
        << readFile(framecast::LOG_FILE);
    EXPECT_GE(now() - started, 29.0);
    std::string log = readFile(framecast::LOG_FILE);
    EXPECT_NE(log.find("Program received signal SIGSEGV, Segmentation fault.\n"), std::string::npos);
    EXPECT_NE(log.find("Stack trace (non-dedicated):\n"), std::string::npos);
    EXPECT_NE(log.find("End of stack trace.\n"), std::string::npos);
    pid_t second = findWorker(&watchdog);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, worker);
    kill(second, SIGTERM);  // stops the whole service
    EXPECT_TRUE(waitUntil([&] { return kill(watchdog, 0) != 0; }, 3000));
}

}  // namespace
