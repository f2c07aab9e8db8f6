// Child processes with captured output.
#include "dcinema-toolkit/process.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

struct process {
    std::vector<std::string> arguments;
    process_output_callback on_output = nullptr;
    process_output_callback on_error = nullptr;
    void *user = nullptr;
    char output_buffer[PROCESS_CAPTURE_SIZE];  // one piece of standard output
    char error_buffer[PROCESS_CAPTURE_SIZE];   // one piece of standard error
};

namespace {

// Owns the two descriptors of a pipe.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe()
    {
        close_end(0);
        close_end(1);
    }
    // Both ends land above the standard streams, so that the child's dup2 onto 1 and 2
    // never meets one of them even when the caller runs with a standard stream closed.
    bool open()
    {
        if (pipe2(fd, O_CLOEXEC) != 0)
            return false;
        for (int &end : fd) {
            if (end > STDERR_FILENO)
                continue;
            int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(end);
            end = moved;
            if (moved < 0)
                return false;
        }
        return true;
    }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            close(fd[i]);
        fd[i] = -1;
    }
};

void report_failed_call(const char *call)
{
    fprintf(stderr, "%s(): System call %s() failed!\n", "process_exec", call);
}

// In the child: only async-signal-safe calls between fork and exec.
[[noreturn]] void run_child(char *const argv[], int out_fd, int err_fd)
{
    if (dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_fd, STDERR_FILENO) < 0)
        _exit(1);
    execvp(argv[0], argv);
    static const char MESSAGE[] = "process_exec(): System call execvp() failed!\n";
    ssize_t ignored = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    (void)ignored;
    _exit(1);
}

// Feeds both pipes to the callbacks until the child has closed them.
void drain(PROCESS_T *p, Pipe &out, Pipe &err)
{
    struct pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    char *buffers[2] = {p->output_buffer, p->error_buffer};
    process_output_callback callbacks[2] = {p->on_output, p->on_error};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, buffers[i], PROCESS_CAPTURE_SIZE - 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            buffers[i][n] = '\0';
            if (callbacks[i])
                callbacks[i](buffers[i], size_t(n), p->user);
        }
    }
}

}  // namespace

extern "C" PROCESS_T *process_create(void)
{
    return new (std::nothrow) process;
}

extern "C" int process_add_argument_list(PROCESS_T *p, ...)
{
    if (!p)
        return -1;
    va_list args;
    va_start(args, p);
    int result = 0;
    try {
        while (const char *text = va_arg(args, const char *))
            p->arguments.emplace_back(text);
    } catch (const std::bad_alloc &) {
        result = -1;
    }
    va_end(args);
    return result;
}

extern "C" void process_set_output_callbacks(PROCESS_T *p, process_output_callback on_output,
                                             process_output_callback on_error, void *user)
{
    if (!p)
        return;
    p->on_output = on_output;
    p->on_error = on_error;
    p->user = user;
}

extern "C" int process_exec(PROCESS_T *p)
{
    if (!p || p->arguments.empty()) {
        fprintf(stderr, "%s(): No program to run.\n", "process_exec");
        return -1;
    }
    std::vector<char *> argv;
    try {
        for (std::string &argument : p->arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s(): Out of memory.\n", "process_exec");
        return -1;
    }
    Pipe out, err;
    if (!out.open() || !err.open()) {
        report_failed_call("pipe");
        return -1;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        report_failed_call("fork");
        return -1;
    }
    if (pid == 0)
        run_child(argv.data(), out.fd[1], err.fd[1]);
    out.close_end(1);
    err.close_end(1);
    drain(p, out, err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            report_failed_call("waitpid");
            return -1;
        }
    }
    return 0;
}

extern "C" void process_delete(PROCESS_T *p)
{
    delete p;
}
