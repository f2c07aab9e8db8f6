// Runs a program with an argument vector, collecting its output and exit status.
#ifndef KLV_TEST_RUN_PROGRAM_H
#define KLV_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace klvtest {

struct RunResult {
    int status = -1;        // exit status, or -1 when it did not exit on its own
    bool timedOut = false;  // still running at the deadline (then killed)
    std::string out;
    std::string err;
};

// Runs path with args; stdout goes to outPath when given (and is not collected), else it
// is collected like stderr. The program is killed after timeoutMs.
RunResult runProgram(const std::string &path, const std::vector<std::string> &args, int timeoutMs,
                     const std::string &outPath = "");

}  // namespace klvtest

#endif
