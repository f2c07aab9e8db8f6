/*
 * Reads and writes whole files, splits and searches text, and holds two resources for a test: a
 * temporary directory and a write lease kept by a forked process. The waits build on each other:
 * waitForText rereads the whole file through readFile at each look of waitUntil, so a file that
 * does not exist yet counts as empty text and is simply looked at again.
 */
#include "test_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{5};  // between two looks at a condition

}  // namespace

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readFileOr(const std::string &path, const std::string &missing)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return missing;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Moving on by one character, not by the length of what, finds overlaps: "aa" is counted twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Looked at before the clock, so the condition is checked at least once even with ms 0.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

bool waitForText(const std::string &path, const std::string &text, int ms)
{
    return waitUntil([&] { return readFile(path).find(text) != std::string::npos; }, ms);
}

TempDir::TempDir(const std::string &tag)
{
    std::string name = "/tmp/" + tag + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so name holds the real path afterwards.
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot create a directory like " + name);
    path_ = name;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}


WriteLease::WriteLease(const std::string &path)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    holder_ = fork();
    if (holder_ == 0) {
        // SIGIO is the kernel's break notice; its default action would end the holder and with it
        // the lease.
        signal(SIGIO, SIG_IGN);
        int fd = open(path.c_str(), O_RDWR);
        char taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? '1' : '0';
        ssize_t ignored = write(ready[1], &taken, 1);
        (void)ignored;
        close(ready[1]);
        for (;;)
            pause();
    }
    // With this end closed, the read below returns 0 instead of blocking if the child dies before
    // it answers.
    close(ready[1]);
    char taken = 0;
    held_ = holder_ > 0 && read(ready[0], &taken, 1) == 1 && taken == '1';
    close(ready[0]);
}

void WriteLease::end()
{
    // kill(-1) would signal every process it may reach, so only a real pid gets there. The reset
    // below makes a second call, such as the destructor's, do nothing.
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    holder_ = -1;
    held_ = false;
}

}  // namespace testsupport
