// Programs under test: started from an argument vector (never through a shell), with an
// optional standard input, their standard output and error captured in files (or standard
// output in a pipe, read line by line), optional resource limits and ignored signals set in
// the child before the program starts, waited for with a limit, and stopped with their
// process group. Linked into every test program by quorin_add_gtest. A ChildProcess is
// used from one test thread.
#ifndef QUORIN_TEST_SUPPORT_TEST_PROCESS_H
#define QUORIN_TEST_SUPPORT_TEST_PROCESS_H

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "test_files.h"

namespace testsupport {

// A resource limit set in the child before it starts the program (soft and hard alike).
struct ResourceLimit {
    int resource;  // RLIMIT_FSIZE, RLIMIT_NOFILE, ...
    rlim_t value;
};

// Where a child's standard output and error go, what it reads, and what is set in it
// before the program starts.
struct ChildOptions {
    std::optional<std::string> input;  // standard input's whole text; unset: inherited
    std::string inputFile;             // standard input opened from this path (read only)
    std::string outFile;               // standard output into this file (emptied first);
                                       // empty: a private file, read by out()
    std::string errFile;               // the same for standard error
    bool errToOut = false;             // standard error into standard output's file or pipe
    bool outPipe = false;              // standard output into a pipe, read by nextLine()
    bool inPipe = false;               // standard input from a pipe, written by send()
    bool inheritOut = false;           // standard output and error stay the test's own
    bool newGroup = false;             // the child leads a process group of its own
    std::vector<ResourceLimit> limits; // set in the child before the program starts
    std::vector<int> ignoredSignals;   // ignored by the program from its start (e.g. SIGXFSZ,
                                       // so that a write past RLIMIT_FSIZE fails with EFBIG)
};

// Standard output into the file out and standard error into the file err (each emptied
// first; an empty name: a private file).
ChildOptions outputTo(const std::string &out, const std::string &err);
// Standard output and error together into the file log (emptied first).
ChildOptions combinedOutputTo(const std::string &log);

class ChildProcess {
public:
    // Starts argv[0] (a path; a bare name is looked up on PATH) with argv. When it cannot be started, started() is false
    // and the child counts as ended with status 127, as a shell reports it.
    explicit ChildProcess(const std::vector<std::string> &argv, const ChildOptions &options = {});
    // The program and its arguments apart.
    ChildProcess(const std::string &program, const std::vector<std::string> &args,
                 const ChildOptions &options = {});
    // Kills it (its group, when it leads one) when still running, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return pid_; }

    // Waits up to ms for its end; whether it ended (it is then reaped).
    bool finished(int ms);
    // Waits up to ms: its exit status, 128 + the signal that ended it, or -1 when it is
    // still running.
    int wait(int ms);
    // Whether it has not ended yet (reaps it when it has).
    bool running();
    // Waits up to ms: its exit status (-1 when a signal ended it), or -2 when it had not
    // ended (it is then killed).
    int exitWithin(int ms);
    // After its end: its exit status, or -1 when a signal ended it or it has not ended.
    int exitCode() const;
    // After its end: the signal that ended it, or 0.
    int termSignal() const;
    // After its end: its status as waitpid gave it (exit status 127 when it was not started).
    int waitStatus() const { return waitStatus_; }
    // After its end: the user and system CPU time, in seconds, that it and the children it
    // waited for used.
    double cpuSeconds() const;

    // Sends signo to the child (to its group, when it leads one).
    void signal(int signo);
    // Sends signo, then waits up to ms as wait() does.
    int signalAndWait(int signo, int ms);
    // Sends signo and reaps it (SIGKILL: at once).
    void stop(int signo = SIGKILL);
    // Sends signo to its whole process group (it leads one when started with newGroup),
    // then SIGKILL to the group, and reaps it.
    void stopGroup(int signo = SIGKILL);
    // Sends signo; SIGKILL when it has not ended within ms.
    void terminate(int signo, int ms);

    // What it wrote so far on standard output and error (captured in files).
    std::string out() const;
    std::string err() const;
    const std::string &outPath() const { return outPath_; }
    const std::string &errPath() const { return errPath_; }
    // Waits up to ms until its standard output (or error) holds text.
    bool waitForOut(const std::string &text, int ms) const;
    bool waitForErr(const std::string &text, int ms) const;

    // With inPipe: writes text whole to its standard input; whether it all went.
    bool send(const std::string &text);
    // With outPipe: the next whole line of standard output without its line end, or false
    // when none arrives within ms or the output has ended.
    bool nextLine(std::string &line, int ms);
    bool nextLine(std::string &line, std::chrono::milliseconds limit)
    {
        return nextLine(line, static_cast<int>(limit.count()));
    }

private:
    void start(const std::vector<std::string> &argv, const ChildOptions &options);
    void reaped(int waitStatus);

    TempDir dir_{"child"};   // its private files
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool started_ = false;
    bool ended_ = false;
    bool group_ = false;      // leads a process group of its own
    int waitStatus_ = 0;      // as waitpid gave it, once ended
    rusage usage_{};          // as wait4 gave it, once ended
    int outFd_ = -1;          // read end of standard output's pipe
    int inFd_ = -1;           // write end of standard input's pipe
    std::string pending_;     // bytes of the pipe not yet returned as a line
};

// The result of a program run to its end.
struct RunResult {
    int status = -1;        // exit status, or -1 when it did not exit on its own
    int signal = 0;         // the signal that ended it, or 0
    bool timedOut = false;  // still running at the limit (then killed)
    std::string out;        // standard output (empty when it went to a file of the caller)
    std::string err;        // standard error
};

// Runs argv to its end, killed (with its group, when it leads one) after limitMs.
RunResult run(const std::vector<std::string> &argv, int limitMs, const ChildOptions &options = {});
// The program and its arguments apart; stdout goes to outFile when given (and is then not
// collected).
RunResult runProgram(const std::string &program, const std::vector<std::string> &args, int limitMs,
                     const std::string &outFile = "");
// Runs argv (program first) with its standard output a pipe whose reader has already
// closed, SIGPIPE ignored or at its default as the caller passes it on; stderr collected.
RunResult runWithClosedOutput(const std::vector<std::string> &argv, bool sigpipeIgnored, int limitMs);

// Another local user, as tests play one: nobody.
constexpr uid_t OTHER_USER = 65534;

// Runs what in a forked child and waits up to limitMs for it: what it returned, as the
// child's exit status; 128 + the signal that ended it (a SIGBUS of a mapping shrunk under
// it, say); or -2 when it had not ended (it is then killed). The child ends with _exit, so
// nothing of the test (its buffers, its exit handlers) runs twice.
int runForked(const std::function<int()> &what, int limitMs = 10000);
// The same in a child that has first given up root for uid, as that user's own process:
// real, effective and saved user and group ids uid, no supplementary groups; 255 when it
// could not.
int runAsUser(uid_t uid, const std::function<int()> &what, int limitMs = 10000);
// Whether the user uid can open path for writing, tried in such a child; true as well when
// the child could not be run as uid, so that a test of "cannot" never passes untried.
bool writableBy(uid_t uid, const std::string &path);

}  // namespace testsupport

#endif
