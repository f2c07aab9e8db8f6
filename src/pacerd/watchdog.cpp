// The watchdog of -d: it restarts the worker, no sooner than the restart period after the
// worker's start, and ends once a worker has ended while it was asked to stop.
#include "pacerd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" int pacerd_watchdog(unsigned restart_period)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    for (;;) {
        double started = pacerd_now();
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
        unsigned lived = unsigned(pacerd_now() - started);
        if (lived < restart_period) {
            // Sleeps the rest of the period in whole seconds plus what is left of the last.
            double rest = double(restart_period) - (pacerd_now() - started);
            if (rest > 0) {
                timespec ts{time_t(rest), long((rest - double(time_t(rest))) * 1e9)};
                while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
                }
            }
        }
    }
}
