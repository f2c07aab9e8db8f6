/*
 * Starts programs as child processes with chosen streams, limits and signals, waits for them
 * within a time limit and collects their output and exit status. start() prepares everything,
 * forks, and learns through a close-on-exec pipe whether the program was started. After that
 * finished() polls for the end and stop() blocks for it, both recording the result through
 * reaped(). Once ended_ is set the pid is no longer signalled, since the kernel may give it to
 * another process. run() wraps this life cycle in one call, while runForked() runs a function
 * instead of a program in a child.
 */
#include "test_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

constexpr std::chrono::milliseconds WAIT_INTERVAL{2};  // between two looks at a child
constexpr int NOT_STARTED = 127;                       // the status of a program not started

// One standard stream of the child: the file path opened with flags, or (path null) a copy
// of the descriptor from.
struct FdStep {
    int fd;
    const char *path;
    int flags;
    int from;
};

// The file the program name stands for: the name itself when it holds a '/', else the first
// executable of that name on PATH, as a shell finds it; "" when there is none.
std::string programPath(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = getenv("PATH");
    // An empty PATH is treated like an unset one.
    const std::string dirs = path && *path ? path : "/bin:/usr/bin";
    for (size_t start = 0;;) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

// In the forked child: sets up its standard streams, group, limits and ignored signals,
// then starts the program. Only async-signal-safe calls: nothing here allocates. When any
// step fails, its errno goes to report and the child ends with NOT_STARTED.
[[noreturn]] void startInChild(const std::vector<FdStep> &steps, const ChildOptions &options, const char *program,
                               char *const *args, int report)
{
    bool ok = true;
    for (size_t i = 0; ok && i < steps.size(); ++i) {
        const FdStep &step = steps[i];
        int from = step.from;
        if (step.path) {
            from = open(step.path, step.flags, 0644);
            ok = from >= 0;
        }
        // dup2 onto the same number does nothing and would leave a close-on-exec flag set, so the
        // flag is cleared by hand. This happens when the parent runs with that stream closed and a
        // new descriptor gets its number.
        if (ok && from == step.fd)
            ok = fcntl(step.fd, F_SETFD, 0) == 0;  // keep it across exec
        else if (ok)
            ok = dup2(from, step.fd) == step.fd;
        // A file opened here has no close-on-exec flag and would leak into the program. A copied
        // descriptor stays open: it is a close-on-exec pipe end or standard output itself.
        if (ok && step.path && from != step.fd)
            close(from);
    }
    // The child leads a group numbered like its own pid, which is why the parent can address the
    // group as -pid_. The parent waits for the exec, so the group exists before start() returns.
    if (ok && options.newGroup)
        ok = setpgid(0, 0) == 0;
    // Soft and hard limit get the same value, so an unprivileged program cannot raise it again.
    for (size_t i = 0; ok && i < options.limits.size(); ++i) {
        const rlimit limit{options.limits[i].value, options.limits[i].value};
        ok = setrlimit(options.limits[i].resource, &limit) == 0;
    }
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default.
    for (size_t i = 0; ok && i < options.ignoredSignals.size(); ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ok = sigaction(options.ignoredSignals[i], &ignore, nullptr) == 0;
    }
    if (ok)
        execve(program, args, environ);
    // Reached only on failure, as a successful execve does not return. After a failed step ok
    // skips all later calls, so errno still belongs to that step.
    const int failure = errno;
    ssize_t written = write(report, &failure, sizeof failure);
    (void)written;
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, whose
    // text would otherwise come out twice.
    _exit(NOT_STARTED);
}

}  // namespace

ChildOptions outputTo(const std::string &out, const std::string &err)
{
    ChildOptions options;
    options.outFile = out;
    options.errFile = err;
    return options;
}

ChildOptions combinedOutputTo(const std::string &log)
{
    ChildOptions options;
    options.outFile = log;
    options.errToOut = true;
    return options;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const ChildOptions &options)
{
    start(argv, options);
}

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const ChildOptions &options)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    start(argv, options);
}

void ChildProcess::start(const std::vector<std::string> &argv, const ChildOptions &options)
{
    // With errToOut both paths name the same file, so err() and waitForErr() read the combined
    // output.
    outPath_ = options.outFile.empty() ? dir_.file("out") : options.outFile;
    errPath_ = options.errToOut ? outPath_ : options.errFile.empty() ? dir_.file("err") : options.errFile;
    group_ = options.newGroup;

    // Everything the child needs is made here, before the fork: the child only calls the
    // system between fork and exec.
    std::vector<FdStep> steps;
    int inFds[2] = {-1, -1};
    // Declared outside the branches because a step keeps a pointer into it until the fork.
    std::string inPath;
    // Close-on-exec keeps the parent's end out of the program, which would never see the end of
    // its input while holding a write end itself. A pipe wins over inputFile, and inputFile over
    // input.
    if (options.inPipe && pipe2(inFds, O_CLOEXEC) == 0) {
        steps.push_back({STDIN_FILENO, nullptr, 0, inFds[0]});
    } else if (!options.inputFile.empty()) {
        steps.push_back({STDIN_FILENO, options.inputFile.c_str(), O_RDONLY, -1});
    } else if (options.input) {
        // Standard input from a file: no pipe to feed, whatever the child reads or leaves.
        inPath = dir_.file("in");
        writeFile(inPath, *options.input);
        steps.push_back({STDIN_FILENO, inPath.c_str(), O_RDONLY, -1});
    }
    int pipeFds[2] = {-1, -1};
    if (!options.inheritOut) {
        if (options.outPipe && pipe2(pipeFds, O_CLOEXEC) == 0)
            steps.push_back({STDOUT_FILENO, nullptr, 0, pipeFds[1]});
        else
            steps.push_back({STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, -1});
        // This step must follow the one for standard output, which it copies. Sharing one open
        // file also shares the write position, so the two streams do not overwrite each other.
        if (options.errToOut)
            steps.push_back({STDERR_FILENO, nullptr, 0, STDOUT_FILENO});
        else
            steps.push_back({STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, -1});
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const std::string program = argv.empty() ? std::string() : programPath(argv[0]);

    int report[2] = {-1, -1};  // the child's errno when it could not start the program
    started_ = false;
    if (!program.empty() && pipe2(report, O_CLOEXEC) == 0) {
        pid_ = fork();
        if (pid_ == 0)
            startInChild(steps, options, program.c_str(), args.data(), report[1]);
        // If the parent kept its write end, the read below would never see the end of the pipe
        // after a successful exec.
        close(report[1]);
        if (pid_ > 0) {
            int childErrno = 0;
            ssize_t n;
            while ((n = read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
            }
            started_ = n == 0;  // the pipe closed by exec
            if (!started_) {
                // The child is on its way to _exit, so this wait is short and leaves no zombie.
                while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }
        close(report[0]);
    }
    // The child's ends must not stay open here: a reader of outFd_ gets the end of file only when
    // the last write end is closed.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    outFd_ = pipeFds[0];
    if (inFds[0] >= 0)
        close(inFds[0]);
    inFd_ = inFds[1];
    if (!started_) {
        pid_ = -1;
        ended_ = true;
        // Laid out like the wait status of a normal exit, with the code in the second byte: 127 <<
        // 8 is 32512, from which exitCode() gives 127.
        waitStatus_ = NOT_STARTED << 8;
    }
}

ChildProcess::~ChildProcess()
{
    if (!ended_) {
        // The group goes first so that processes the child started in it end too. The pid cannot
        // be reused before the waitpid below.
        if (group_)
            kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (inFd_ >= 0)
        close(inFd_);
}

void ChildProcess::reaped(int waitStatus)
{
    ended_ = true;
    waitStatus_ = waitStatus;
}

// Looks at least once before the deadline counts, so finished(0) is a plain check. The call that
// sees the end reaps the child and fills usage_; later calls return true at once.
bool ChildProcess::finished(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ended_) {
        int status = 0;
        const pid_t w = wait4(pid_, &status, WNOHANG, &usage_);
        if (w == pid_) {
            reaped(status);
            break;
        }
        if (w < 0 && errno != EINTR) {  // reaped elsewhere: nothing left to wait for
            reaped(0);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(WAIT_INTERVAL);
    }
    return true;
}

// Folds both kinds of end into one number as a shell does: an exit code as it is, a signal as 128
// plus its number, so SIGKILL (9) gives 137. On -1 the child is still running and left alone.
int ChildProcess::wait(int ms)
{
    if (!finished(ms))
        return -1;
    return WIFSIGNALED(waitStatus_) ? 128 + WTERMSIG(waitStatus_) : WEXITSTATUS(waitStatus_);
}

bool ChildProcess::running()
{
    return !finished(0);
}

// Unlike wait(), kills the child when the time is up. The -2 for that differs from the -1
// exitCode() gives for a child ended by a signal.
int ChildProcess::exitWithin(int ms)
{
    if (!finished(ms)) {
        stop(SIGKILL);
        return -2;
    }
    return exitCode();
}

int ChildProcess::exitCode() const
{
    return ended_ && WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : -1;
}

// Adds user and system time, known once the child is reaped: 1.2 s user and 0.3 s system give 1.5.
double ChildProcess::cpuSeconds() const
{
    return double(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
           double(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

int ChildProcess::termSignal() const
{
    return ended_ && WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0;
}

void ChildProcess::signal(int signo)
{
    if (ended_)
        return;
    kill(group_ ? -pid_ : pid_, signo);
}

int ChildProcess::signalAndWait(int signo, int ms)
{
    signal(signo);
    return wait(ms);
}

// Signals the child alone and then waits without a limit, so a signal the child survives blocks
// here until it ends some other way.
void ChildProcess::stop(int signo)
{
    if (ended_)
        return;
    kill(pid_, signo);
    int status = 0;
    while (wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
    }
    reaped(status);
}

// Needs a child started with newGroup. Any other signo is followed by SIGKILL at once, with no
// time to react in between; only the child itself is waited for.
void ChildProcess::stopGroup(int signo)
{
    if (ended_)
        return;
    kill(-pid_, signo);
    if (signo != SIGKILL)
        kill(-pid_, SIGKILL);
    stop(SIGKILL);
}

// Gives the child up to ms to end after signo; the SIGKILL that follows goes to the child alone.
void ChildProcess::terminate(int signo, int ms)
{
    signal(signo);
    if (!finished(ms))
        stop(SIGKILL);
}

std::string ChildProcess::out() const
{
    return readFile(outPath_);
}

std::string ChildProcess::err() const
{
    return readFile(errPath_);
}

bool ChildProcess::waitForOut(const std::string &text, int ms) const
{
    return waitForText(outPath_, text, ms);
}

bool ChildProcess::waitForErr(const std::string &text, int ms) const
{
    return waitForText(errPath_, text, ms);
}

bool ChildProcess::send(const std::string &text)
{
    size_t sent = 0;
    // A write may take only part of the text, so the rest goes out in further rounds. Without an
    // input pipe only an empty text counts as sent.
    while (inFd_ >= 0 && sent < text.size()) {
        const ssize_t n = write(inFd_, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    return sent == text.size();
}

// Bytes beyond the first line wait in pending_: after "a\nb" one call gives "a" and keeps "b"
// until its line end arrives. A last line without a line end is never handed out.
bool ChildProcess::nextLine(std::string &line, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        // Worked out anew each round, since interrupted polls and partial lines use up time. With
        // ms 0 only lines already in pending_ are returned.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || outFd_ < 0)
            return false;
        pollfd fd = {outFd_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // After the end of output or a read error the next round finds outFd_ closed and
            // returns false, unless pending_ still holds a full line.
            close(outFd_);
            outFd_ = -1;
        }
    }
}

RunResult run(const std::vector<std::string> &argv, int limitMs, const ChildOptions &options)
{
    RunResult result;
    ChildProcess child(argv, options);
    if (!child.finished(limitMs)) {
        result.timedOut = true;
        if (options.newGroup)
            child.stopGroup(SIGKILL);
        else
            child.stop(SIGKILL);
    }
    if (!result.timedOut) {
        result.status = child.exitCode();
        result.signal = child.termSignal();
    }
    // Output is read back only from the default file; a named outFile is left to the caller.
    if (options.outFile.empty() && !options.inheritOut && !options.outPipe)
        result.out = child.out();
    if (!options.errToOut && !options.inheritOut)
        result.err = child.err();
    return result;
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args, int limitMs,
                     const std::string &outFile)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.outFile = outFile;
    return run(argv, limitMs, options);
}

RunResult runWithClosedOutput(const std::vector<std::string> &argv, bool sigpipeIgnored, int limitMs)
{
    // The reader is closed before the program starts, so its first write to standard output raises
    // SIGPIPE, or fails with EPIPE if that is ignored. Python ignores SIGPIPE itself, and this
    // would survive the exec, so the action is set explicitly. Under -c, sys.argv[1] is the
    // action's name and the rest the program, whose name must be a path, as os.execv does not
    // search PATH.
    static const char CLOSED_READER[] = "import os,signal,sys\n"
                                        "r, w = os.pipe()\n"
                                        "os.close(r)\n"
                                        "os.dup2(w, 1)\n"
                                        "signal.signal(signal.SIGPIPE, getattr(signal, sys.argv[1]))\n"
                                        "os.execv(sys.argv[2], sys.argv[2:])\n";
    std::vector<std::string> args = {"-c", CLOSED_READER, sigpipeIgnored ? "SIG_IGN" : "SIG_DFL"};
    args.insert(args.end(), argv.begin(), argv.end());
    return runProgram("/usr/bin/python3", args, limitMs);
}

// Runs what in a copy of this process, so its changes to memory or user ids do not reach the
// caller. Only the low eight bits of its result come back: -1 arrives as 255. A failed fork or an
// expired limit gives -2.
int runForked(const std::function<int()> &what, int limitMs)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0)
        _exit(what() & 0xFF);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 && errno != EINTR)
            return -2;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int runAsUser(uid_t uid, const std::function<int()> &what, int limitMs)
{
    return runForked(
        [&] {
            // The user id goes last: once it is no longer root's, the groups cannot be changed.
            // Setting the real, effective and saved ids leaves no way back.
            if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
                return -1;
            return what();
        },
        limitMs);
}

bool writableBy(uid_t uid, const std::string &path)
{
    return runAsUser(uid, [&] {
               // O_NONBLOCK keeps the open from waiting for a FIFO's reader or for another
               // process's lease to be given up.
               const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
               return fd >= 0 ? 1 : 0;
           }) != 0;
}

}  // namespace testsupport
