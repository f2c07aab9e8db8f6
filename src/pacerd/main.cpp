// pacerd: options, daemon and watchdog, then the poll loop until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "pacerd.h"

namespace {

// Runs the poll loop in this process, or with -d in a worker forked by the watchdog of a daemon.
// Options come first, then the move to the background and the log file, then the signal handlers,
// and only then the fork, so the worker starts with all of them. A signal just sets a flag, which
// the loop tests between polls; the tasks are freed after the loop has ended.
constexpr unsigned RESTART_PERIOD = 30; // seconds between worker starts

volatile sig_atomic_t stop_requested = 0;

void on_stop(int)
{
    stop_requested = 1;
}

[[noreturn]] void print_usage_and_exit(const char *program)
{
    fprintf(stderr,
            "\nUSAGE: %s [OPTIONS]\nOPTIONS:\n\t-d, --daemonize\n\t  Start as daemon.\n\t-v, --verbose\n\t  Verbose "
            "mode on.\n\t-h, --help\n\t  Display this help and exit.\n\n",
            program);
    exit(1);
}

// The crash handler is in place before main runs.
const int crash_handler_installed = setup_sigsegv();

} // namespace

int main(int argc, char **argv)
{
    (void)crash_handler_installed;
    v_set_color_mode(1);
    static const option options[] = {{"daemonize", no_argument, nullptr, 'd'},
                                      {"verbose", no_argument, nullptr, 'v'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    bool daemon = false;
    // With opterr at 0 getopt_long prints nothing itself; an unknown option returns '?' and
    // reaches the default case, as -h does.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "vdh", options, nullptr)) != -1;) {
        switch (c) {
        case 'v':
            v_set_verbosity_level(V_DEBUG);
            break;
        case 'd':
            daemon = true;
            break;
        default:
            print_usage_and_exit(argv[0]);
        }
    }
    if (daemon) {
        if (daemonize(0, 0) != 0)
            return 1;
        mkdir("/quorin/log", 0755);
        // Append mode lets both streams share one log file, and without buffering no pending text
        // is duplicated by the later fork.
        if (freopen(PACERD_LOG, "a", stdout))
            setvbuf(stdout, nullptr, _IONBF, 0);
        if (freopen(PACERD_LOG, "a", stderr))
            setvbuf(stderr, nullptr, _IONBF, 0);
        v_set_color_mode(0);
    }
    posix_signal(SIGINT, on_stop);
    posix_signal(SIGTERM, on_stop);
    // Only a forked worker returns from this call, so the tasks below are created afresh in each
    // worker.
    if (daemon)
        pacerd_watchdog(RESTART_PERIOD);

    v_printf(V_INFO, "Started\n");
    pacerd_tasks_setup();
    pacerd_run(&stop_requested);
    pacerd_tasks_free();
    return 0;
}
