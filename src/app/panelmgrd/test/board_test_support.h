// Test support for the board daemon and its clients (runs inside the sandbox): the board
// library stand-in's state and call log, the installed daemon, and a fixture that creates
// the status record and command queue as the daemon does and collects the commands.
#ifndef PANELMGRD_TEST_BOARD_TEST_SUPPORT_H
#define PANELMGRD_TEST_BOARD_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "panelmgrd/board_status.h"
#include "test_process.h"

namespace boardtest {

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runProgram;
using testsupport::waitUntil;

constexpr const char *LIBBOARD_DIR = "/tmp/libboard";
constexpr const char *CALLS_LOG = "/tmp/libboard/calls.log";
constexpr const char *PANELMGRD_LOG = "/quorin/log/panelmgrd.log";
constexpr int RUN_TIMEOUT_MS = 10000;

// Writes the file whole, creating its directories.
void writeFile(const std::string &path, const std::string &text);
// Writes a sibling file, then renames it over path (one inotify "moved in" event).
void replaceFile(const std::string &path, const std::string &text);
// One file of the stand-in's state under /tmp/libboard.
void setBoardState(const std::string &name, const std::string &value);
std::vector<std::string> readLines(const std::string &path);
// A log line without its time stamp: "[INFO ]: panelmgrd: terminating..".
std::string withoutStamp(const std::string &line);
std::vector<std::string> logLines(const std::string &path);
// The lines of a program's output, each without its time stamp.
std::vector<std::string> unstampedLines(const std::string &text);
// The stand-in's calls since the start of the log.
std::vector<std::string> boardCalls();
// The stand-in's count of a pass call (0 before the first).
unsigned long passCount(const std::string &name);

bool waitForCall(const std::string &call, int ms);
bool waitForLog(const std::string &line, int ms);

// The pid of a running process of that program file, or -1 (daemons are no children of
// the test).
pid_t findProcess(const std::string &program);

// The daemon, installed at its appliance path (the key derives from that file).
class Daemon {
public:
    // Copies the built program to /quorin/bin/panelmgrd.out and creates /quorin/log.
    static void install();
    // Runs the installed program with args; the parent's result.
    static RunResult run(const std::vector<std::string> &args = {});
    // Starts it and waits for the start of its loop. False when it did not get there.
    static bool start();
    // The running daemon's pid, or -1.
    static pid_t pid();
    // Ends the current wait (SIGUSR1), so that waiting commands are served at once.
    static void wake();
    // Sends a signal and waits up to ms for the process to end. False when it still runs.
    static bool signalAndWait(int signo, int ms);
};

// A program running in the background with its output in files.
class Spawned {
public:
    Spawned(const std::string &path, const std::vector<std::string> &args);
    // Killed when still running at the end of its scope.
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    pid_t pid() const { return child_.pid(); }
    // Waits up to ms for the end; its exit status, or -1 when it still runs (or was
    // killed by a signal).
    int wait(int ms);
    // Sends signo, then waits as wait() does.
    int signalAndWait(int signo, int ms);
    std::string out() const { return child_.out(); }
    std::string err() const { return child_.err(); }

private:
    testsupport::ChildProcess child_;
};

// Runs the built board tool.
RunResult board(const std::vector<std::string> &args);

// Creates both objects under the daemon's key as the daemon does (the program file is
// created when missing), with the record zero-filled and hdmi_count 2; removes them again.
class BoardObjects {
public:
    BoardObjects();
    ~BoardObjects();
    BoardObjects(const BoardObjects &) = delete;
    BoardObjects &operator=(const BoardObjects &) = delete;

    bool ok() const { return status_ != nullptr; }
    board_status_shm &record() { return *status_; }
    int queue() const { return queue_; }
    // Takes every message of type 1 waiting in the queue (texts of any length).
    std::vector<std::string> takeTexts();
    // Takes the waiting commands; a text of another length than 16 fails the test.
    std::vector<board_command_msg> takeCommands();
    // Sends a message of any type and text.
    bool sendRaw(long type, const std::string &text);

private:
    int queue_ = -1;
    int segment_ = -1;
    board_status_shm *status_ = nullptr;
};

// Sends a message of any type and text to a queue.
bool sendRaw(int queue, long type, const std::string &text);

// A command's text as 16 raw bytes.
std::string commandText(const board_command_msg &msg);

}  // namespace boardtest

#endif
