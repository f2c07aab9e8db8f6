// Starts the real FeedRunner program (it daemonises) and follows its two processes. The
// test process becomes a subreaper so that the daemon's processes stay its descendants.
#ifndef WORKER_TEST_DAEMON_HARNESS_H
#define WORKER_TEST_DAEMON_HARNESS_H

#include "worker_harness.h"

#include "feedrunner_paths.h"
#include "test_process.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

// The parent process id of pid from /proc, -1 when it is gone.
inline pid_t parentOf(pid_t pid)
{
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    char state = 0;
    int parent = -1;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z')
        return -1;
    return parent;
}

// True when pid has ended (reaping it when it is our child).
inline bool gone(pid_t pid)
{
    int status;
    waitpid(pid, &status, WNOHANG);
    return parentOf(pid) < 0;
}

inline bool waitGone(pid_t pid, double seconds)
{
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (gone(pid))
            return true;
        usleep(10000);
    }
    return gone(pid);
}

// Reaps every ended descendant that was reparented to us.
inline void reapAll()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Kills every process of the program (the sandbox's PID namespace holds only this test's).
inline void killProgram()
{
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        const int pid = atoi(entry->d_name);
        if (pid > 1 && readFile(std::string("/proc/") + entry->d_name + "/cmdline").rfind(FEEDRUNNER_PATH, 0) == 0)
            kill(pid, SIGKILL);
    }
    if (proc)
        closedir(proc);
    usleep(50000);
    reapAll();
}

// The reader count of feed id, read straight from its shared record (-1 when missing).
inline int readerCount(int id)
{
    int fd = open(("/tmp/feeds/" + std::to_string(id) + "/meta_data").c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    uint32_t words[8] = {};
    ssize_t n = pread(fd, words, sizeof words, 0);
    close(fd);
    return n == ssize_t(sizeof words) ? int(words[4] >> 1) : -1;  // semaphore count << 1
}

// Runs the program with args; returns once its first process has daemonised.
inline void startDaemon(const std::vector<std::string> &args)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    constexpr int START_LIMIT_MS = 20000;  // longest its first process may take to daemonise
    std::vector<std::string> argv{FEEDRUNNER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions options;
    options.inheritOut = true;  // the daemon's processes keep the test's own output
    EXPECT_EQ(testsupport::run(argv, START_LIMIT_MS, options).status, 0);
}

// The worker's id once a worker other than previous has written it.
inline pid_t waitWorker(pid_t previous = 0, double seconds = 20)
{
    for (int i = 0; i < int(seconds * 100); ++i) {
        std::string text = readFile(feedrunner::STREAMER_PID_FILE);
        pid_t pid = text.empty() ? 0 : pid_t(atoi(text.c_str()));
        if (pid > 0 && pid != previous && parentOf(pid) > 0)
            return pid;
        usleep(10000);
    }
    return 0;
}

inline std::string streamerLog() { return readFile(feedrunner::STREAMER_LOG); }

inline bool waitStreamerLog(const std::string &part, double seconds = 20, size_t times = 1)
{
    for (int i = 0; i < int(seconds * 50); ++i) {
        if (countOf(streamerLog(), part) >= times)
            return true;
        usleep(20000);
    }
    return false;
}

#endif
