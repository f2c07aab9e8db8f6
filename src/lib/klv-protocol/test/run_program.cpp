/*
 * Starts a child with its standard output and error sent to files, polls until it exits or the
 * deadline passes, and then reads the files back. With files instead of pipes the child cannot
 * block on a full pipe while the parent merely waits. Temporary files are removed once read; an
 * output path given by the caller is left in place.
 */
#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace klvtest {

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string tempPath(const char *tag)
{
    char name[64];
    std::snprintf(name, sizeof(name), "/tmp/klv-run-%s-XXXXXX", tag);
    // mkstemp() fills in the X's and creates the file, which reserves the name. The descriptor is
    // not needed, since the child opens the file by path.
    int fd = mkstemp(name);
    close(fd);
    return name;
}

}  // namespace

RunResult runProgram(const std::string &path, const std::vector<std::string> &args, int timeoutMs,
                     const std::string &outPath)
{
    RunResult r;
    std::string out = outPath.empty() ? tempPath("out") : outPath;
    std::string err = tempPath("err");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    // The vector holds pointers into path and args, so the loop must go by reference: pointers
    // into copies would dangle before the spawn.
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int wstatus = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which leaves room for the deadline check
        // between naps of 5 ms.
        pid_t w = waitpid(pid, &wstatus, WNOHANG);
        if (w == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            // This wait may block, but SIGKILL cannot be caught; it reaps the child so that no
            // zombie is left.
            waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!r.timedOut && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (outPath.empty()) {
        r.out = slurp(out);
        unlink(out.c_str());
    }
    r.err = slurp(err);
    unlink(err.c_str());
    return r;
}

}  // namespace klvtest
