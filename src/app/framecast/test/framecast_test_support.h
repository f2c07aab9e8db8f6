// What the frame server's sandboxed tests share: children with their output in one file,
// and the daemon's processes.
#ifndef FRAMECAST_TEST_SUPPORT_H
#define FRAMECAST_TEST_SUPPORT_H

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_process.h"

namespace {

using testsupport::countOf;
using testsupport::readFile;
using testsupport::waitUntil;
using testsupport::writeFile;

// A child with standard output and error into one file.
struct Child : testsupport::ChildProcess {
    Child(const std::string &program, const std::vector<std::string> &args, const std::string &output)
        : ChildProcess(program, args, testsupport::combinedOutputTo(output)), pid(ChildProcess::pid())
    {
        EXPECT_TRUE(started()) << program;
    }
    // SIGTERM first, so that ringfeeder removes its rings; SIGKILL after a second.
    ~Child() { terminate(SIGTERM, 1000); }
    std::string text() const { return out(); }
    bool logs(const std::string &what, int ms) const { return waitForOut(what, ms); }

    const pid_t pid;  // the child's pid
};

// The daemon's worker: a framecast process whose parent is framecast (the watchdog).
pid_t findWorker(pid_t *watchdog)
{
    for (int pid = 2; pid < 4096; ++pid) {
        if (readFile("/proc/" + std::to_string(pid) + "/comm") != "framecast\n")
            continue;
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        int ppid = 0;
        sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d", &ppid);
        if (readFile("/proc/" + std::to_string(ppid) + "/comm") == "framecast\n") {
            *watchdog = ppid;
            return pid;
        }
    }
    return -1;
}

}  // namespace

#endif
