/*
 * Runs a program straight from an argument vector and reduces its outcome to one boolean. The
 * parent prepares the argument array and an optional pipe, then forks; the child rewires its
 * standard descriptors, applies directory and size bound, and execs. The parent drains the pipe
 * before it waits, since a child blocked on a full pipe would not exit.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace persistence {
namespace settings {

namespace {

// Closes a descriptor it owns.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

bool runCommand(const CommandLine& command, const std::string& workingDirectory,
                std::string* capturedOutput, const CommandLimits& limits) {
    if (command.empty()) return false;
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    std::vector<char*> argv;
    // The array borrows the strings of command, which must stay unchanged until the exec; execv
    // needs the closing null pointer, hence the extra slot.
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const char* dir = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

    Descriptor readEnd, writeEnd;
    if (capturedOutput) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        readEnd.fd = fds[0];
        writeEnd.fd = fds[1];
    }

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull < 0) ::_exit(127);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(capturedOutput ? writeEnd.fd : devNull, STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        if (dir && ::chdir(dir) != 0) ::_exit(127);
        // Tests whether a bound is set, not its value, so a bound of 0 still applies.
        if (limits.fileSize) {
            // A write past the bound fails with EFBIG, which the tools report, rather
            // than killing them with a core.
            const struct rlimit bound = {*limits.fileSize, *limits.fileSize};
            if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &bound) != 0)
                ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    // While the parent held its own write end, read would never report end of file and the loop
    // below would hang.
    writeEnd.reset();
    bool withinLimits = true;
    if (capturedOutput) {
        capturedOutput->clear();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
            if (n > 0) {
                capturedOutput->append(buffer, static_cast<size_t>(n));
                // Checked after appending, so the excess stays in the string: with a bound of
                // 5000, two full reads leave 8192 bytes and then the child is killed.
                if (limits.capturedOutput > 0 && capturedOutput->size() > limits.capturedOutput) {
                    withinLimits = false;
                    ::kill(pid, SIGKILL);
                    break;
                }
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A killed child fails WIFEXITED, and a child whose setup or exec failed arrives here as
    // status 127.
    return withinLimits && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string commandText(const CommandLine& command) {
    std::string text;
    for (const std::string& arg : command) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

}  // namespace settings
}  // namespace persistence
