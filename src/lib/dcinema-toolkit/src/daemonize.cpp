// Detaching a program from its terminal and session.
#include "dcinema-toolkit/daemonize.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

extern "C" int daemonize(int nochdir, int noclose)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        _exit(0);
    if (setsid() < 0)
        return -1;
    if (signal(SIGHUP, SIG_IGN) == SIG_ERR)
        return -1;
    pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        _exit(0);
    if (!nochdir && chdir("/") != 0)
        return -1;
    if (!noclose) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        // The lowest free descriptors are 0, 1 and 2, in that order.
        open("/dev/null", O_RDONLY);
        open("/dev/null", O_RDWR);
        open("/dev/null", O_RDWR);
    }
    return 0;
}

extern "C" int daemon_log_to_file(const char *path)
{
    const int log = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log < 0)
        return -1;
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    if (log > STDERR_FILENO)
        close(log);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return 0;
}

extern "C" int daemon_append_std_streams(const char *path)
{
    if (!freopen(path, "a", stdout))
        return 1;
    if (!freopen(path, "a", stderr))
        return 2;
    return 0;
}

extern "C" int daemon_log_open(const char *path, unsigned mode)
{
    // Without blocking: a FIFO nobody reads fails at once (ENXIO) instead of holding the
    // start; writes block again once it is open.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, mode_t(mode));
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFL, O_APPEND);
    // Above the standard streams, which detaching closes and reopens on /dev/null: a caller
    // that started us with one of them closed would otherwise lose the log there.
    if (fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = high;
    }
    return fd;
}

extern "C" int daemon_log_adopt(int fd)
{
    const bool ok = dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    if (fd > STDERR_FILENO)
        close(fd);
    return ok ? 0 : -1;
}
