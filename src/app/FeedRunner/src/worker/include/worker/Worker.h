// The player's two processes: the watchdog that daemonises and keeps one worker alive,
// and the worker that parses the command line, builds the stream engine and runs the
// status loop that starts, feeds, stops and restarts it.
#ifndef WORKER_WORKER_H
#define WORKER_WORKER_H

#include "TsSplitter/tss.h"
#include "feedrunner_paths.h"

#include <ctime>
#include <cstddef>
#include <string>
#include <vector>

namespace feedrunner {

constexpr unsigned WORKER_RESTART_PERIOD = 30;  // seconds between two worker starts

// The worker's command line. Ids are -1 when not given.
struct WorkerOptions {
    bool udp = false;
    int inputFeedId = -1;
    int outputFeedId = -1;
    std::string sourcePath;
    bool interactive = true;
    std::string audioCaptureName = "CaptureAudio.aif";
    std::string videoCaptureName = "CaptureVideo.m2v";
    std::string videoDestPath, audioDestPath;
    int timerMs = 0;
};

// Parses the arguments after the program name. With one argument only "-udp" is taken;
// with more the options are taken in their fixed order (-udp, -f, -F, -i, -ca, -cv, -o,
// -timer), each at most once, up to the first argument that is none of the options still
// expected. False for "Wrong input parameters.": a lone argument other than -udp, a
// missing value, a feed id or timer that is no decimal number.
bool parseWorkerOptions(const std::vector<std::string> &args, WorkerOptions &options);

// Clears the splitter's PID filter and lets PID 0 and the output feed's configured audio,
// video, subtitle and PSI PIDs pass (those from 0 to 8,191).
void selectConfiguredPids(TSS_T *splitter);

// The worker: argv[0] is the program's name. Returns 0 when it ends.
int runWorker(int argc, char **argv);

// Called once per daemon start, before the first worker: creates (truncates) the
// destination files of the command line's -o. Every worker forked afterwards only appends
// to them, so that no restart of a worker loses what earlier ones wrote. A command line
// that the worker refuses creates nothing. A worker run without it (no watchdog) creates
// its files at their first opening.
void createDestinationFiles(int argc, char **argv);

// The watchdog: returns 0 in each new worker process; the watchdog process itself never
// returns (see watchdog_supervise).
int runWatchdog(unsigned restartPeriod);

// The program: daemon, log file, termination handler, watchdog, worker.
int runFeedRunner(int argc, char **argv);

// Installs the termination handler for SIGTERM, then SIGINT; notes the local time's
// offset from UTC for the handler's log lines. 0, or -1 when a signal could not be set
// (its "[Error]: signal(...) failure" line printed).
int installTerminationHandler();

// Writes into buffer (size bytes) the engine log line "[<local time>][INFO ]: <text>[<n>]\n"
// for a time and its offset from UTC in seconds, with async-signal-safe means only.
// Returns the line's length (cut at size - 1).
size_t formatHandlerLine(char *buffer, size_t size, time_t when, long utcOffset, const char *text,
                         long number);

}  // namespace feedrunner

#endif
