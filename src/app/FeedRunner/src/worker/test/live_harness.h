// The live tests' cast: the FeedRunner daemon, the frame-ring checker that plays the frame
// server, and the writers of the input ring and input feed, each a process of its own.
#ifndef WORKER_TEST_LIVE_HARNESS_H
#define WORKER_TEST_LIVE_HARNESS_H

#include "daemon_harness.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// Runs args with standard output and error in the file out; returns its id.
inline pid_t spawn(const std::vector<std::string> &args, const std::string &out)
{
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// The exit status of child once it ended within seconds, else -1 (it is then killed).
inline int finish(pid_t child, double seconds)
{
    int status = 0;
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

inline bool waitForFile(const std::string &path, double seconds = 20)
{
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (access(path.c_str(), F_OK) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

inline std::string media(const char *name) { return std::string(PLAYER_MEDIA_DIR) + "/" + name; }

// The frame-ring checker, attached before the player creates its rings.
struct FrameChecker {
    pid_t pid = -1;
    std::string out = "/tmp/frameringcheck.out";

    void start(std::vector<std::string> options)
    {
        unlink("/tmp/frameringcheck.ready");
        options.insert(options.begin(), {FRAMERINGCHECK, "--ready", "/tmp/frameringcheck.ready"});
        pid = spawn(options, out);
        ASSERT_TRUE(waitForFile("/tmp/frameringcheck.ready")) << slurp(out);
    }
    // Stops it; its summary and exit status.
    int stop()
    {
        kill(pid, SIGTERM);
        return finish(pid, 20);
    }
    std::string output() const { return slurp(out); }
    // Frames read so far.
    size_t frames() const { return countOf(output(), " type "); }
    bool waitFrames(size_t n, double seconds = 30) const
    {
        for (int i = 0; i < int(seconds * 50); ++i) {
            if (frames() >= n)
                return true;
            usleep(20000);
        }
        return false;
    }
};

#endif
