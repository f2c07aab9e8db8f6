// Flag-setting handlers for SIGINT, SIGTERM and SIGPIPE.
#include "dcinema-toolkit/daemon_signals.h"

#include <csignal>

#include "dcinema-toolkit/posix.h"

namespace {

// The handlers only store to these two flags: sig_atomic_t makes each store indivisible, and
// volatile makes each later read go to memory.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t sigpipe_seen = 0;

void on_stop(int)
{
    stop_requested = 1;
}

void on_sigpipe(int)
{
    sigpipe_seen = 1;
}

}  // namespace

extern "C" const char *daemon_signals_install(void)
{
    const struct {
        int signo;
        const char *name;
        posix_signal_handler handler;
    } SIGNALS[] = {{SIGINT, "SIGINT", on_stop}, {SIGTERM, "SIGTERM", on_stop}, {SIGPIPE, "SIGPIPE", on_sigpipe}};
    // Stops at the first signal that cannot be installed and returns its name; handlers set before
    // it stay in place.
    for (const auto &s : SIGNALS)
        if (posix_signal(s.signo, s.handler) == SIG_ERR)
            return s.name;
    return nullptr;
}

extern "C" int daemon_signals_stop_requested(void)
{
    return stop_requested;
}

extern "C" int daemon_signals_take_sigpipe(void)
{
    // Reading also resets the flag, so several SIGPIPEs between two calls are reported once.
    int seen = sigpipe_seen;
    sigpipe_seen = 0;
    return seen;
}
