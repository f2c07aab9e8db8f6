// Child processes with captured output.
#include "dcinema-toolkit/process.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// Owns a descriptor that becomes readable when the child ends (-1 where the kernel has
// none).
struct ChildEnd {
    int fd = -1;
    explicit ChildEnd(pid_t pid)
    {
#ifdef SYS_pidfd_open
        fd = int(syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
        (void)pid;
#endif
    }
    ~ChildEnd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Without a child-end descriptor the child is looked for this often.
constexpr int CHILD_CHECK_MS = 50;

// The child's two pipes and the callbacks their pieces go to.
struct Capture {
    PROCESS_T *p;
    struct pollfd fds[3];  // output, error, the child's end
    char *buffers[2];
    process_output_callback callbacks[2];

    Capture(PROCESS_T *process, int out_fd, int err_fd, int end_fd)
        : p(process),
          fds{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {end_fd, POLLIN, 0}},
          buffers{process->output_buffer, process->error_buffer},
          callbacks{process->on_output, process->on_error}
    {
    }
    bool pipe_open(int i) const { return fds[i].fd >= 0; }
    // Reads one piece of at most limit bytes from pipe i and hands it on; returns its
    // length, 0 at the pipe's end (the pipe is then closed for reading).
    size_t read_piece(int i, size_t limit)
    {
        if (limit > PROCESS_CAPTURE_SIZE - 1)
            limit = PROCESS_CAPTURE_SIZE - 1;
        ssize_t n;
        do
            n = read(fds[i].fd, buffers[i], limit);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            fds[i].fd = -1;
            return 0;
        }
        buffers[i][n] = '\0';
        if (callbacks[i])
            callbacks[i](buffers[i], size_t(n), p->user);
        return size_t(n);
    }
    // Once the child has ended: hands on what each pipe holds now, without waiting for
    // descendants that still hold a pipe open.
    void read_what_is_held()
    {
        for (int i = 0; i < 2; ++i) {
            int held = 0;
            if (!pipe_open(i) || ioctl(fds[i].fd, FIONREAD, &held) != 0 || held <= 0)
                continue;
            for (size_t left = size_t(held), n; left > 0; left -= n)
                if ((n = read_piece(i, left)) == 0)
                    break;
        }
    }
};

// In a forked process: closes every descriptor from first on.
void close_from(int first)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, unsigned(first), ~0u, 0u) == 0)
        return;
#endif
    struct rlimit limit;
    int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? int(limit.rlim_cur) : 65536;
    for (int fd = first; fd < last; ++fd)
        close(fd);
}

// In the drain, a grandchild in a session of its own: reads the pipes (held[], all above
// the standard streams) to their ends and throws the bytes away, so that the descendants
// holding them can go on writing for as long as they live, also after the caller ended or
// its process group was signalled. It keeps nothing else of the caller's (no other
// descriptor, no signal handler or mask) and runs no program. Only async-signal-safe calls.
[[noreturn]] void run_drain(const int held[], int count)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &by_default, nullptr);  // refused for SIGKILL and SIGSTOP, harmless
    struct pollfd fds[2];
    for (int i = 0; i < count; ++i) {
        if (dup2(held[i], i) < 0)
            _exit(1);
        fds[i] = {i, POLLIN, 0};
    }
    close_from(count);
    int open_count = count;
    static char discard[PROCESS_CAPTURE_SIZE];
    while (open_count > 0) {
        if (poll(fds, nfds_t(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = read(fds[i].fd, discard, sizeof discard);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    _exit(0);
}

// How the middle process tells the caller that it could not start the drain.
constexpr int NO_DRAIN = 2;

// Starts the drain of the held pipes, detached from the caller: a middle process leaves
// the caller's session and process group, forks the drain and ends at once (it is reaped
// here). False when no drain runs (said here).
bool start_drain(const int held[], int count)
{
    pid_t middle = fork();
    if (middle == 0) {
        if (setsid() < 0)
            _exit(NO_DRAIN);
        pid_t drain = fork();
        if (drain == 0)
            run_drain(held, count);
        _exit(drain < 0 ? NO_DRAIN : 0);
    }
    if (middle < 0) {
        report_failed_call("fork");
        return false;
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            return true;  // reaped by the caller's own SIGCHLD disposition: its word is lost
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    fprintf(stderr, "%s(): Could not start a process to drain the output; reading it to its end.\n", "process_exec");
    return false;
}

// Once the child has ended: a pipe whose writers are all gone is read to its end (what the
// descendants wrote last goes to the callbacks too); the pipes that a descendant still
// holds go to one drain and are closed here. Where no drain can be started they are read
// here to their end, for as long as the descendants hold them, rather than closed under
// them.
void hand_over_held_pipes(Capture &c)
{
    int held[2], count = 0;
    for (int i = 0; i < 2; ++i) {
        if (!c.pipe_open(i))
            continue;
        struct pollfd check = {c.fds[i].fd, POLLIN, 0};
        int ready;
        do
            ready = poll(&check, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready > 0 && (check.revents & POLLHUP)) {
            while (c.read_piece(i, PROCESS_CAPTURE_SIZE) > 0) {
            }
        } else {
            held[count++] = c.fds[i].fd;
        }
    }
    if (count == 0 || start_drain(held, count))
        return;
    while (c.pipe_open(0) || c.pipe_open(1)) {
        if (poll(c.fds, 2, -1) < 0 && errno != EINTR)
            return;
        for (int i = 0; i < 2; ++i)
            if (c.pipe_open(i) && c.fds[i].revents != 0)
                c.read_piece(i, PROCESS_CAPTURE_SIZE);
    }
}

// Feeds both pipes to the callbacks until the child ends or both pipes are closed. A child
// reaped on the way (without a child-end descriptor) sets reaped and its status.
void capture_until_end(Capture &c, pid_t pid, bool &reaped, int &status)
{
    const bool have_end = c.fds[2].fd >= 0;
    while (c.pipe_open(0) || c.pipe_open(1)) {
        int ready = poll(c.fds, 3, have_end ? -1 : CHILD_CHECK_MS);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i)
            if (c.pipe_open(i) && c.fds[i].revents != 0)
                c.read_piece(i, PROCESS_CAPTURE_SIZE);
        bool ended = false;
        if (have_end) {
            ended = c.fds[2].revents != 0;
        } else {
            pid_t done = waitpid(pid, &status, WNOHANG);
            reaped = done == pid;
            ended = reaped || (done < 0 && errno != EINTR);  // the last wait reports the failure
        }
        if (ended) {
            c.read_what_is_held();
            hand_over_held_pipes(c);
            return;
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
    ChildEnd end(pid);
    Capture capture(p, out.fd[0], err.fd[0], end.fd);
    int status = 0;
    bool reaped = false;
    capture_until_end(capture, pid, reaped, status);
    while (!reaped && waitpid(pid, &status, 0) < 0) {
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
