/*
 * Starts child processes with posix_spawn and reads their output over pipes. A one-shot run polls
 * both output pipes until they end or the time limit passes, then reaps the child; the
 * long-running form keeps the child and one pipe open between calls and hands out lines on demand.
 * Both close their own write ends right after the start, since end of file arrives only when no
 * writer is left.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace buswatch_test {

namespace {

// The pointers refer into argv's own strings, so argv must outlive the result and stay unchanged;
// the closing null marks the end for posix_spawn.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> result;
    for (const std::string& arg : argv)
        result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

void makePipe(int fds[2])
{
    // Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 makes on
    // its standard streams. A stray write end would hold off end of file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Starts argv with standard output on outFd and standard error on errFd (-1: inherited).
pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<char*> args = argvOf(argv);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, and does no PATH search, so
    // argv[0] must be a usable path.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int statusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv)
{
    int out[2], err[2];
    makePipe(out);
    makePipe(err);
    const pid_t pid = spawn(argv, out[1], err[1]);
    close(out[1]);
    close(err[1]);

    ProgramResult result{0, {}, {}};
    // Both pipes are watched together: draining one to its end first could leave the child blocked
    // on the other once that pipe is full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);  // a program that should have ended keeps running
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts too, because the read after it returns the last bytes or the 0 that
            // retires this pipe. poll skips entries whose fd is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int waitStatus = 0;
    while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    result.status = statusOf(waitStatus);
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv)
{
    int out[2];
    makePipe(out);
    pid = spawn(argv, out[1], -1);
    close(out[1]);
    outFd = out[0];
}

RunningProgram::~RunningProgram()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int waitStatus = 0;
        while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    if (outFd >= 0)
        close(outFd);
}

bool RunningProgram::nextLine(std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is searched before the deadline is checked, so one read holding two line
        // ends serves two calls without polling, even with a timeout of zero.
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd < 0)
            return false;
        pollfd fd = {outFd, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n > 0) {
            pending.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The next pass then finds outFd at -1 and returns false; text without a line end
            // stays in pending.
            close(outFd);
            outFd = -1;
        }
    }
}

}  // namespace buswatch_test
