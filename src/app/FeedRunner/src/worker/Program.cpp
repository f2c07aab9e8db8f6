// The program's entry: a daemon whose watchdog keeps one worker alive, both writing to
// the streamer log.
#include "worker/Worker.h"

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
    if (daemon(0, 0) != 0)
        return -1;
    int log = open(STREAMER_LOG, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        printf("[Error]: Can't open streamer log file, exit.\n");
        return -1;
    }
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    close(log);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    installTerminationHandler();
    createDestinationFiles(argc, argv);
    runWatchdog(WORKER_RESTART_PERIOD);
    runWorker(argc, argv);
    exit(0);
}

}  // namespace feedrunner
