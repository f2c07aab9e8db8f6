// Test helper: runs a function in a forked child and collects its standard output, its
// standard error and how it ended.
#ifndef DCINEMA_TOOLKIT_TEST_CAPTURE_H
#define DCINEMA_TOOLKIT_TEST_CAPTURE_H

#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tktest {

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1;  // as waitpid reports it
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// The child runs body and then exits with status 0 (body may end it earlier).
inline ChildResult run_in_child(const std::function<void()> &body)
{
    int out[2], err[2];
    ChildResult result;
    if (pipe(out) != 0 || pipe(err) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    waitpid(pid, &result.status, 0);
    return result;
}

}  // namespace tktest

#endif
