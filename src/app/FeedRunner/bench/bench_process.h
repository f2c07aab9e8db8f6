// Running the programs a process-level benchmark compares: argument vectors, output to
// files, wall-clock and CPU time of each run.
#ifndef FEEDRUNNER_BENCH_PROCESS_H
#define FEEDRUNNER_BENCH_PROCESS_H

#include <sys/stat.h>
#include <time.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"

namespace benchprocess {

inline double monotonicSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string readText(const std::string &path)
{
    return testsupport::readFile(path);
}

// A started program; its standard input is /dev/null, its standard output and error go to
// files (empty: /dev/null).
struct Process {
    pid_t pid = -1;
    double started = 0;
    int status = -1;         // exit status, 128 + signal when killed
    double wallSeconds = 0;
    double cpuSeconds = 0;   // user + system of the process and its waited-for children

    bool start(const std::vector<std::string> &argv, const std::string &out = "", const std::string &err = "")
    {
        testsupport::ChildOptions options;
        options.inputFile = "/dev/null";
        options.outFile = out.empty() ? "/dev/null" : out;
        options.errFile = err.empty() ? "/dev/null" : err;
        started = monotonicSeconds();
        child = std::make_unique<testsupport::ChildProcess>(argv, options);
        pid = child->started() ? child->pid() : -1;
        return child->started();
    }

    // Waits for the end; false when it did not end within the limit from now (then it is
    // killed).
    bool wait(double limitSeconds = 600)
    {
        if (pid < 0)
            return false;
        const bool ended = child->finished(static_cast<int>(limitSeconds * 1000));
        if (!ended)
            child->stop(SIGKILL);
        wallSeconds = monotonicSeconds() - started;
        cpuSeconds = child->cpuSeconds();
        status = child->wait(0);
        pid = -1;
        return ended;
    }

    std::unique_ptr<testsupport::ChildProcess> child;  // killed with this, when still running
};

// The number after the last "<name>" in a text ("frame=" of ffmpeg's -progress, "frames "
// of frameringcheck's summary); -1 when there is none.
inline long long lastNumberAfter(const std::string &text, const std::string &name)
{
    const size_t at = text.rfind(name);
    if (at == std::string::npos)
        return -1;
    return strtoll(text.c_str() + at + name.size(), nullptr, 10);
}

inline double lastDecimalAfter(const std::string &text, const std::string &name)
{
    const size_t at = text.rfind(name);
    return at == std::string::npos ? -1 : strtod(text.c_str() + at + name.size(), nullptr);
}

// ffmpeg's own count of the video frames it handled (its -progress output).
inline std::vector<std::string> ffmpegArgs(const std::string &file, const std::string &audioCodec)
{
    return {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-nostats", "-progress", "pipe:1", "-i", file,
            "-map", "0:v", "-map", "0:a", "-c:v", "copy", "-c:a", audioCodec, "-f", "null", "-"};
}

}  // namespace benchprocess

#endif
