// What tests share beyond their programs: whole files, a private temporary directory, and
// bounded waits for a condition or a text in a file.
#ifndef QUORIN_TEST_SUPPORT_TEST_FILES_H
#define QUORIN_TEST_SUPPORT_TEST_FILES_H

#include <cstddef>
#include <functional>
#include <string>

#include <sys/types.h>
#include <vector>

namespace testsupport {

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string &path);
// The whole file, or missing when it cannot be read (so that an empty file, "", is told
// from a missing one).
std::string readFileOr(const std::string &path, const std::string &missing);
// Writes text as the whole file (created or emptied).
void writeFile(const std::string &path, const std::string &text);
// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string &text);
// How often what occurs in text (overlapping occurrences count).
size_t countOf(const std::string &text, const std::string &what);

// Checks condition every few milliseconds for at most ms; whether it held.
bool waitUntil(const std::function<bool()> &condition, int ms);
// Waits up to ms until the file holds text.
bool waitForText(const std::string &path, const std::string &text, int ms);

// A process of its own that holds a write lease on an existing file and never gives it up
// (the kernel's break notice is ignored), as anyone who made the file first can; ended by
// the destructor. The file must not be open elsewhere when the lease is taken.
class WriteLease {
public:
    explicit WriteLease(const std::string &path);
    ~WriteLease() { end(); }
    WriteLease(const WriteLease &) = delete;
    WriteLease &operator=(const WriteLease &) = delete;

    bool held() const { return held_; }  // the lease was taken
    void end();                          // ends the holder and so the lease

private:
    pid_t holder_ = -1;
    bool held_ = false;
};

// A directory of its own under /tmp, removed with all it holds by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string &tag = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testsupport

#endif
