// Runs the program under test as a child process with an argument vector (no shell) and
// collects what it writes. Used from one test thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace buswatch_test {

struct ProgramResult {
    int status;          // exit status as the shell sees it (0-255); -1 when killed by a signal
    std::string out;     // everything written on standard output
    std::string err;     // everything written on standard error
};

// Longest that runProgram lets a program run before it kills it.
constexpr std::chrono::seconds RUN_LIMIT{20};

// Runs the program to its end (killed after RUN_LIMIT) and returns its status and output.
ProgramResult runProgram(const std::vector<std::string>& argv);

// A program that keeps running (the watcher); its standard output is read line by line.
// The destructor ends it with SIGTERM and reaps it.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The next whole line of standard output (without its line end), or false when none
    // arrives within `timeout` or the output has ended.
    bool nextLine(std::string& line, std::chrono::milliseconds timeout);

private:
    pid_t pid = -1;      // the child
    int outFd = -1;      // read end of its standard output
    std::string pending; // bytes read but not yet returned as a line
};

}  // namespace buswatch_test
