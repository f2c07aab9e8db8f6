// The supervising parent: one worker at a time, restarted no sooner than the restart
// period after its start; SIGINT and SIGTERM end it once the worker has ended, or at once
// while it waits to restart one.
#include "dcinema-toolkit/watchdog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

extern "C" int watchdog_supervise(unsigned restart_period)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_SETMASK, &stop_signals, nullptr);
    for (;;) {
        double started = monotonicSeconds();
        pid_t worker = fork();
        if (worker < 0) {
            fprintf(stderr, "Call to `fork()' failed: %s.\n", strerror(errno));
            exit(0);
        }
        if (worker == 0) {
            sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
            return 0;
        }
        int status = 0;
        while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
        }
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM))
            exit(0);
        fprintf(stderr, "Process %d terminated with status %x\n", int(worker), unsigned(status));
        // Waits what is left of the period since the worker's start; a stop request in that
        // wait ends the watchdog there, before another worker starts.
        for (;;) {
            double rest = double(restart_period) - (monotonicSeconds() - started);
            if (rest <= 0)
                break;
            timespec ts{time_t(rest), long((rest - double(time_t(rest))) * 1e9)};
            int sig = sigtimedwait(&stop_signals, nullptr, &ts);
            if (sig == SIGINT || sig == SIGTERM)
                exit(0);
            if (sig < 0 && errno != EINTR)
                break;
        }
    }
}
