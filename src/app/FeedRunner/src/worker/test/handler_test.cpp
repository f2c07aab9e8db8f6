// The termination handler: its log lines without the C library's time and stdio, and a
// signal that lands while the worker is inside the engine logger still stops the group.
#include "worker/Worker.h"

#include "MediaStreams/EngineLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string expectedLine(time_t when, long offset, const char *text, long number)
{
    time_t shifted = when + offset;
    struct tm t;
    gmtime_r(&shifted, &t);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &t);
    return std::string("[") + stamp + "][INFO ]: " + text + "[" + std::to_string(number) + "]\n";
}

// Waits up to ten seconds for the child; false when it is still running.
bool reap(pid_t child, int &status)
{
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

TEST(TerminationHandler, LineMatchesTheEngineLogFormat)
{
    const struct {
        time_t when;
        long offset;
    } cases[] = {
        {0, 0},                    // Thu Jan 01 00:00:00 1970
        {951782400, 0},            // 2000-02-29, a leap day
        {1798329104, 3600},        // crosses midnight with the offset
        {1798329104, -5 * 3600},   // a negative offset
        {4107542399, 19800},       // 2100-02-28 23:59:59 UTC, half-hour offset, no leap day in 2100
        {1704067199, 0},           // the last second of 2023
    };
    for (const auto &c : cases) {
        char line[128];
        size_t n = feedrunner::formatHandlerLine(line, sizeof line, c.when, c.offset, "caught signal", 15);
        EXPECT_EQ(std::string(line, n), expectedLine(c.when, c.offset, "caught signal", 15)) << c.when;
    }
    char small[12];
    size_t n = feedrunner::formatHandlerLine(small, sizeof small, 0, 0, "kill run_service", 0);
    EXPECT_EQ(n, sizeof small - 1);
    EXPECT_EQ(std::string(small), "[Thu Jan 01");
}

TEST(TerminationHandler, SignalInsideTheLoggerKillsTheWholeGroup)
{
    char logPath[] = "/tmp/handler_test_XXXXXX";
    int log = mkstemp(logPath);
    ASSERT_GE(log, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);

    pid_t worker = fork();
    ASSERT_GE(worker, 0);
    if (worker == 0) {
        setpgid(0, 0);  // the handler kills this group, never the test's
        dup2(log, STDERR_FILENO);
        feedrunner::installTerminationHandler();
        pid_t helper = fork();
        if (helper == 0) {
            for (;;)
                pause();
        }
        if (write(ready[1], &helper, sizeof helper) != sizeof helper)
            _exit(3);
        // Busy in the logger (time formatting, stdio) when the signal comes.
        for (long i = 0;; ++i)
            logMessage(LOG_INFO, i % 2 ? "busy logging one" : "busy logging two", true);
    }
    pid_t helper = 0;
    ASSERT_EQ(read(ready[0], &helper, sizeof helper), ssize_t(sizeof helper));
    usleep(100000);
    kill(worker, SIGTERM);

    int status = 0;
    ASSERT_TRUE(reap(worker, status)) << "the worker did not stop";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    int helperStatus = 0;
    ASSERT_TRUE(reap(helper, helperStatus)) << "the worker's group survived";
    EXPECT_TRUE(WIFSIGNALED(helperStatus) && WTERMSIG(helperStatus) == SIGKILL);

    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    size_t caught = all.find("][INFO ]: caught signal[15]\n");
    ASSERT_NE(caught, std::string::npos);
    EXPECT_NE(all.find("][INFO ]: kill run_service[0]\n", caught), std::string::npos);
    close(log);
    unlink(logPath);
}
