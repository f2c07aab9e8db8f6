// Running the programs a process-level benchmark compares: argument vectors, output to
// files, wall-clock and CPU time of each run.
#ifndef FEEDRUNNER_BENCH_PROCESS_H
#define FEEDRUNNER_BENCH_PROCESS_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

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
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A started program; its standard output and error go to files (empty: /dev/null).
struct Process {
    pid_t pid = -1;
    double started = 0;
    int status = -1;         // exit status, 128 + signal when killed
    double wallSeconds = 0;
    double cpuSeconds = 0;   // user + system of the process and its waited-for children

    bool start(const std::vector<std::string> &argv, const std::string &out = "", const std::string &err = "")
    {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.empty() ? "/dev/null" : err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        started = monotonicSeconds();
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            pid = -1;
        return rc == 0;
    }

    // Waits for the end; false when it did not end within the limit from now (then it is
    // killed).
    bool wait(double limitSeconds = 600)
    {
        if (pid < 0)
            return false;
        const double deadline = monotonicSeconds() + limitSeconds;
        int raw = 0;
        struct rusage usage = {};
        bool ended = false;
        while (!ended) {
            const pid_t r = wait4(pid, &raw, WNOHANG, &usage);
            if (r == pid) {
                ended = true;
                break;
            }
            if (r < 0 || monotonicSeconds() > deadline)
                break;
            usleep(2000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            wait4(pid, &raw, 0, &usage);
        }
        wallSeconds = monotonicSeconds() - started;
        cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid = -1;
        return ended;
    }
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
