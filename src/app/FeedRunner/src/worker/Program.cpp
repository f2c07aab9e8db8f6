// The program's entry: a daemon whose watchdog keeps one worker alive, both writing to
// the streamer log.
#include "worker/Worker.h"

#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/watchdog.h"
#include "feedrunner_paths.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace feedrunner {

int runWatchdog(unsigned restartPeriod)
{
    return watchdog_supervise(restartPeriod);
}

int runFeedRunner(int argc, char **argv)
{
    // The log is opened before the daemon detaches, so that whoever starts it learns that
    // it cannot run.
    int log = daemon_log_open(STREAMER_LOG, 0600);
    if (log < 0) {
        fprintf(stderr, "[Error]: Can't open streamer log file, exit.\n");
        return -1;
    }
    if (daemon(0, 0) != 0)
        return -1;
    daemon_log_adopt(log);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    installTerminationHandler();
    createDestinationFiles(argc, argv);
    runWatchdog(WORKER_RESTART_PERIOD);
    runWorker(argc, argv);
    exit(0);
}

}  // namespace feedrunner
