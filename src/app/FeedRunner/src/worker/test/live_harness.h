// The live tests' cast: the FeedRunner daemon, the frame-ring checker that plays the frame
// server, and the writers of the input ring and input feed, each a process of its own.
#ifndef WORKER_TEST_LIVE_HARNESS_H
#define WORKER_TEST_LIVE_HARNESS_H

#include "daemon_harness.h"

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

using Child = std::unique_ptr<testsupport::ChildProcess>;

// Runs args with standard output and error in the file out.
inline Child spawn(const std::vector<std::string> &args, const std::string &out)
{
    return std::make_unique<testsupport::ChildProcess>(args, testsupport::combinedOutputTo(out));
}

// The exit status of child once it ended within seconds (128 + the signal that ended it),
// else -1 (it is then killed).
inline int finish(const Child &child, double seconds)
{
    const int status = child->wait(int(seconds * 1000));
    if (status < 0)
        child->stop();
    return status;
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
    Child child;
    std::string out = "/tmp/frameringcheck.out";

    void start(std::vector<std::string> options)
    {
        unlink("/tmp/frameringcheck.ready");
        options.insert(options.begin(), {FRAMERINGCHECK, "--ready", "/tmp/frameringcheck.ready"});
        child = spawn(options, out);
        ASSERT_TRUE(waitForFile("/tmp/frameringcheck.ready")) << readFile(out);
    }
    // Stops it; its summary and exit status.
    int stop()
    {
        child->signal(SIGTERM);
        return finish(child, 20);
    }
    std::string output() const { return readFile(out); }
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
