// Runs the worker function in the test's own process: on a thread of its own, with a pipe
// as standard input (the keyboard) and its log (standard error) in a file.
#ifndef WORKER_TEST_WORKER_HARNESS_H
#define WORKER_TEST_WORKER_HARNESS_H

#include "MediaStreams/EngineLog.h"
#include "MediaStreams/OutputFeedConfig.h"
#include "worker/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include "test_files.h"

using testsupport::readFile;

// Helpers for tests that run the worker inside the test process. A WorkerRun puts a pipe on
// standard input and a file on standard error, starts the worker on a thread, and its destructor
// ends the worker and puts both descriptors back. Tests press keys with key(), follow the log with
// waitFor(), which polls through countOf(), and wait for the end with join(). The descriptors and
// the log path belong to the whole process, so one WorkerRun must be gone before the next is made.
inline size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// With mtime 0 the file keeps the time of writing; any other value sets access and modification
// time in whole seconds, so a rewrite can look 10 s newer without waiting.
inline void putFile(const std::string &path, const std::string &text, time_t mtime = 0)
{
    // The temporary stream is closed at the end of this statement, so no late write can move the
    // time set below.
    std::ofstream(path) << text;
    if (mtime) {
        timeval times[2] = {{mtime, 0}, {mtime, 0}};
        utimes(path.c_str(), times);
    }
}

// The appliance directories the worker writes into (the sandbox starts them empty).
inline void makeApplianceDirs()
{
    // Parents stand before their children because mkdir makes one level at a time; a directory
    // that exists already just makes the call fail, which is ignored.
    for (const char *dir : {"/tmp/snmp", "/quorin/log", "/quorin/etc", "/quorin/etc/conf", "/quorin/etc/conf/feeds",
                            "/quorin/etc/conf/feeds/out", "/tmp/feeds", "/data/feeds_buffer"})
        mkdir(dir, 0755);
}

class WorkerRun {
public:
    static constexpr const char *LOG = "/tmp/worker_under_test.log";

    explicit WorkerRun(std::vector<std::string> args) : m_args(std::move(args))
    {
        m_args.insert(m_args.begin(), "FeedRunner");
        int keys[2];
        EXPECT_EQ(pipe(keys), 0);
        m_keys = keys[1];
        m_saved_in = dup(STDIN_FILENO);
        m_saved_err = dup(STDERR_FILENO);
        dup2(keys[0], STDIN_FILENO);
        close(keys[0]);
        int log = open(LOG, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDERR_FILENO);
        close(log);
        logReset();
        OutputFeedConfig::instance().clear();
        // Started last, when both descriptors are in place. The argv pointers refer to the strings
        // in m_args, which must stay unchanged until the thread is joined.
        m_thread = std::thread([this] {
            std::vector<char *> argv;
            for (auto &a : m_args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            m_result = feedrunner::runWorker(int(m_args.size()), argv.data());
            m_done = true;
        });
    }

    ~WorkerRun()
    {
        // A worker still running gets the quit key, else the join below could wait forever. The
        // descriptors are restored after the join, so the worker never touches the real ones.
        if (!m_done)
            key('q');
        if (m_thread.joinable())
            m_thread.join();
        close(m_keys);
        dup2(m_saved_in, STDIN_FILENO);
        dup2(m_saved_err, STDERR_FILENO);
        close(m_saved_in);
        close(m_saved_err);
    }

    void key(char c) { EXPECT_EQ(write(m_keys, &c, 1), 1); }
    std::string log() const { return readFile(LOG); }
    bool done() const { return m_done; }

    // Waits up to seconds until the log holds part at least times times.
    bool waitFor(const std::string &part, double seconds = 20, size_t times = 1) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (countOf(log(), part) >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Waits for the worker to return; false when it still runs after seconds.
    bool join(double seconds = 20)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!m_done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!m_done)
            return false;
        // Once joined here the thread is no longer joinable, and the destructor skips its own
        // join.
        m_thread.join();
        return true;
    }

private:
    std::vector<std::string> m_args;
    std::thread m_thread;
    int m_keys = -1;
    int m_saved_in = -1;
    int m_saved_err = -1;
    int m_result = -1;
    std::atomic<bool> m_done{false};
};

#endif
