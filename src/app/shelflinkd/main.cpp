// shelflinkd: NAS linking daemon.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/exit_printf.h"
#include "dcinema-toolkit/log.h"
#include "shelflinkd.h"

namespace {

// The crash handler is in place before main runs.
const int kCrashHandler = setup_sigsegv();

const char kUsage[] =
    "\nUSAGE: %s [OPTION]\nQuorin NAS daemon content linking\n"
    " --help, -h                  display this help message and exit\n"
    " --verbose, -v               verbose mode\n"
    " --version                   print the version number and exit\n"
    " -d                          daemon\n\n";

int g_verbose = 0;

// The supervised child: runs the worker and exits 0 whatever its result, so that the parent
// restarts only a worker that died.
int runWorker(void *)
{
    v_printf(V_INFO, "******** Starting NAS Daemon version : %s ********\n", SHELFLINKD_VERSION);
    shelflinkd_worker(g_verbose, &shelflinkd_real_timing);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 2)
        exit_printf(kUsage, argv[0]);
    v_set_verbosity_level(1);
    static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                     {"verbose", no_argument, nullptr, 'v'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    bool daemon = false;
    int c;
    while ((c = getopt_long(argc, argv, "hvd", options, nullptr)) != -1) {
        switch (c) {
        case 'h': exit_printf(kUsage, argv[0]);
        case 'v':
            v_set_verbosity_level(0);
            g_verbose = 1;
            break;
        case 'V':
            printf("%s\n", SHELFLINKD_VERSION);
            return 0;
        case 'd': daemon = true; break;
        default: break;  // ignored
        }
    }
    if (!daemon) {
        v_printf(V_INFO, "******** Starting NAS version : %s ********\n", SHELFLINKD_VERSION);
        return shelflinkd_worker(g_verbose, &shelflinkd_real_timing);
    }
    // The log is opened before the daemon detaches, so that whoever starts it learns that
    // it cannot run.
    int log = daemon_log_open(SHELFLINKD_LOG, 0600);
    if (log < 0) {
        fprintf(stderr, "Failed to create log file, exiting.\n");
        return -1;
    }
    if (daemonize(0, 0) != 0)
        return -1;
    daemon_log_adopt(log);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return shelflinkd_supervise(30, runWorker, nullptr);
}
