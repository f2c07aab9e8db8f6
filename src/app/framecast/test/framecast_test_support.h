// What the frame server's sandboxed tests share: files, waiting, children with their
// output in a file, and the daemon's processes.
#ifndef FRAMECAST_TEST_SUPPORT_H
#define FRAMECAST_TEST_SUPPORT_H

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    for (int waited = 0;; waited += 10) {
        if (condition())
            return true;
        if (waited >= ms)
            return false;
        usleep(10000);
    }
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A child with standard output and error into a file.
struct Child {
    pid_t pid = -1;
    std::string out;

    Child(const std::string &program, const std::vector<std::string> &args, const std::string &output)
        : out(output)
    {
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGTERM first, so that ringfeeder removes its rings; SIGKILL after a second.
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (wait(1000) == -1)
                stop();
        }
    }
    std::string text() const { return readFile(out); }
    bool logs(const std::string &what, int ms) const
    {
        return waitUntil([&] { return text().find(what) != std::string::npos; }, ms);
    }
    // Exit status, or -1 when still running after ms.
    int wait(int ms)
    {
        int status = 0;
        for (int waited = 0; waited <= ms; waited += 10) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    void stop(int signo = SIGKILL)
    {
        if (pid > 0) {
            kill(pid, signo);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
};

// The daemon's worker: a framecast process whose parent is framecast (the watchdog).
pid_t findWorker(pid_t *watchdog)
{
    for (int pid = 2; pid < 4096; ++pid) {
        if (readFile("/proc/" + std::to_string(pid) + "/comm") != "framecast\n")
            continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        int ppid = 0;
        sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d", &ppid);
        if (readFile("/proc/" + std::to_string(ppid) + "/comm") == "framecast\n") {
            *watchdog = ppid;
            return pid;
        }
    }
    return -1;
}

}  // namespace

#endif
