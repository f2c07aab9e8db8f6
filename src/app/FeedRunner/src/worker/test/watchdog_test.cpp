// The watchdog with a short period: restart no sooner than the period after a worker's
// start, at once after a long run, and SIGTERM taking effect when the worker has ended.
#include "worker/Worker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Start {
    pid_t pid;
    double at;
};

// A watchdog in a process group of its own whose workers report their start on the pipe,
// run for run microseconds, send signal (when not 0) to the watchdog, and exit with 1.
pid_t forkWatchdog(unsigned period, const int starts[2], useconds_t run, int signal)
{
    pid_t watchdog = fork();
    if (watchdog == 0) {
        setpgid(0, 0);
        close(starts[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        feedrunner::runWatchdog(period);
        Start s{getpid(), monotonic()};
        if (write(starts[1], &s, sizeof s) != sizeof s)
            _exit(2);
        usleep(run);
        if (signal != 0)
            kill(getppid(), signal);
        _exit(1);
    }
    return watchdog;
}

}  // namespace

TEST(Watchdog, RestartsNoSoonerThanThePeriodAfterTheStart)
{
    // Runs of 0.2, 2.5 and 1 s: the restart "at once" after the long run is told apart from
    // one a period after its end with room for a busy machine.
    constexpr unsigned PERIOD = 2;
    char countPath[] = "/tmp/watchdog_count_XXXXXX";
    int count = mkstemp(countPath);
    char logPath[] = "/tmp/watchdog_log_XXXXXX";
    int log = mkstemp(logPath);
    ASSERT_GE(count, 0);
    ASSERT_GE(log, 0);
    int starts[2];
    ASSERT_EQ(pipe(starts), 0);

    // No later than the first worker's start as the watchdog notes it.
    const double before = monotonic();
    pid_t watchdog = fork();
    ASSERT_GE(watchdog, 0);
    if (watchdog == 0) {
        setpgid(0, 0);
        dup2(log, STDERR_FILENO);
        close(starts[0]);
        feedrunner::runWatchdog(PERIOD);
        // A worker: its start into the pipe, then a run whose length depends on its rank.
        Start s{getpid(), monotonic()};
        if (write(starts[1], &s, sizeof s) != sizeof s)
            _exit(2);
        if (write(count, "x", 1) != 1)
            _exit(2);
        struct stat st;
        fstat(count, &st);
        const useconds_t runs[] = {200000, 2500000, 1000000, 1000000};
        usleep(runs[st.st_size <= 4 ? st.st_size - 1 : 3]);
        _exit(0);
    }
    close(starts[1]);
    std::vector<Start> seen;
    for (int i = 0; i < 3; ++i) {
        Start s;
        ASSERT_EQ(read(starts[0], &s, sizeof s), ssize_t(sizeof s));
        seen.push_back(s);
    }
    // The third worker is running: SIGTERM waits for its end, then no fourth starts.
    kill(watchdog, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(watchdog, &status, 0), watchdog);
    const double ended = monotonic();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Start extra;
    EXPECT_EQ(read(starts[0], &extra, sizeof extra), 0) << "a worker started after SIGTERM";

    // A worker that lived 0.2 s is followed one period after its start (the worker's own
    // reading of its start may come late; the time before the watchdog's fork may not).
    EXPECT_GE(seen[1].at - before, PERIOD - 0.01);
    EXPECT_LT(seen[1].at - seen[0].at, PERIOD + 1.5);
    // One that lived 2.5 s is followed at once, not a period after its end.
    EXPECT_GE(seen[2].at - seen[1].at, 2.5);
    EXPECT_LT(seen[2].at - seen[1].at, 2.5 + PERIOD - 0.5);
    // The watchdog outlived the third worker.
    EXPECT_GE(ended - seen[2].at, 1.0);

    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    for (int i = 0; i < 2; ++i) {
        char line[80];
        snprintf(line, sizeof line, "Process %d terminated with status 0\n", int(seen[i].pid));
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    }
    char third[80];
    snprintf(third, sizeof third, "Process %d terminated", int(seen[2].pid));
    EXPECT_EQ(text.str().find(third), std::string::npos) << "the last end is not reported";
    unlink(countPath);
    unlink(logPath);
}

// A stop requested while the watchdog waits to restart a worker that ended takes effect
// then: the watchdog ends and no new worker starts.
TEST(Watchdog, AStopInTheRestartWaitStartsNoWorker)
{
    constexpr unsigned PERIOD = 3;
    int starts[2];
    ASSERT_EQ(pipe(starts), 0);
    pid_t watchdog = forkWatchdog(PERIOD, starts, 0, 0);  // a worker that dies at once
    ASSERT_GE(watchdog, 0);
    close(starts[1]);
    Start first;
    ASSERT_EQ(read(starts[0], &first, sizeof first), ssize_t(sizeof first));
    // The worker has ended once its start is reaped; the watchdog then waits out the period.
    for (int i = 0; i < 200 && kill(first.pid, 0) == 0; ++i)
        usleep(10000);
    usleep(200000);
    kill(watchdog, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(watchdog, &status, 0), watchdog);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Start extra;
    EXPECT_EQ(read(starts[0], &extra, sizeof extra), 0) << "a worker started after the stop request";
    close(starts[0]);
}

// A stop request that comes as the worker ends (here the worker sends it itself, just before
// it exits), whether a restart wait follows or the worker ran past the period: the watchdog
// ends with 0 and starts no worker.
TEST(Watchdog, AStopAsTheWorkerEndsStartsNoWorker)
{
    constexpr unsigned PERIOD = 1;
    struct Case {
        int signal;
        useconds_t run;
    };
    for (const Case &c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGTERM, 1200000}}) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << ", run " << c.run << " us");
        int starts[2];
        ASSERT_EQ(pipe(starts), 0);
        pid_t watchdog = forkWatchdog(PERIOD, starts, c.run, c.signal);
        ASSERT_GE(watchdog, 0);
        close(starts[1]);
        Start first;
        ASSERT_EQ(read(starts[0], &first, sizeof first), ssize_t(sizeof first));
        int status = 0;
        ASSERT_EQ(waitpid(watchdog, &status, 0), watchdog);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Start extra;
        EXPECT_EQ(read(starts[0], &extra, sizeof extra), 0) << "a worker started after the stop request";
        close(starts[0]);
    }
}
