/*
 * Builds shared-memory objects under private names and supplies the checks and the lock that
 * callers need when publishing them. makeObject leaves its result unpublished, handing back the
 * mapping and the path for the caller to link or rename. The process id it puts in each private
 * name is what removeUnpublished later reads to tell leftovers from work in progress.
 */
#include "SharedMemoryObject.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace sharedmemory {

namespace {

constexpr auto kReplacementWait = std::chrono::seconds(2);  // longest wait for another worker's replacement
constexpr auto kReplacementPoll = std::chrono::milliseconds(10);
constexpr int kNameAttempts = 16;  // private names tried for a new object

}  // namespace

std::string objectPath(const std::string& name)
{
    return std::string(kDirectory) + "/" + name;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

bool sound(const struct stat& st, std::size_t size)
{
    // With mode 0644 the write-bit test passes; 0664 fails it because of the group bit. The size
    // must match exactly, so a larger object is refused too.
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
           st.st_size == static_cast<off_t>(size);
}

std::string describe(const struct stat& st, std::size_t size)
{
    // Tests run from file type to owner, mode and size, so the first mismatch is the one named. A
    // link shows up here only if the caller filled st with lstat, since stat follows it.
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (!S_ISREG(st.st_mode))
        return "not a shared-memory object";
    if (st.st_uid != geteuid())
        return "owned by user " + std::to_string(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by other users";
    if (st.st_size != static_cast<off_t>(size))
        return std::to_string(st.st_size) + " bytes long";
    return "never initialised";
}

ReplacementLock::ReplacementLock() : fd(::open(kDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open ") + kDirectory + ": " + errorText(errno));
    const auto end = std::chrono::steady_clock::now() + kReplacementWait;
    // Polled without blocking so that the wait can end: about 200 tries, 10 ms apart, before the
    // two seconds are over.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand here.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
            ::close(fd);
            throw std::runtime_error("another worker is replacing the object for too long");
        }
        std::this_thread::sleep_for(kReplacementPoll);
    }
}

ReplacementLock::~ReplacementLock()
{
    ::close(fd);
}

void removeUnpublished(const std::string& name)
{
    const std::string prefix = name + ".new.";
    DIR* d = ::opendir(kDirectory);
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        // For "x.new.123.7" the prefix is "x.new." and strtol stops at the second dot, giving 123.
        // Text without a number gives 0 and is skipped.
        const long pid = std::strtol(e->d_name + prefix.size(), nullptr, 10);
        // Signal 0 only probes. ESRCH means that no such process exists; EPERM would mean a live
        // process of another user, whose object stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::shm_unlink(e->d_name);
    }
    ::closedir(d);
}

void* makeObject(const std::string& name, std::size_t size, mode_t mode, const std::function<void(void*)>& initialise,
                 std::string& temporaryPath)
{
    // "<name>.new.<pid>." and a number: taken (by another user's plant, or left by an ended
    // process whose pid this one got), the next name is tried, from a random number on.
    static std::atomic<unsigned> made{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        unsigned number = made++;
        if (attempt > 0 && ::getrandom(&number, sizeof number, GRND_NONBLOCK) != sizeof number)
            number = made++;
        temporary = name + ".new." + std::to_string(getpid()) + "." + std::to_string(number);
        fd = ::shm_open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    temporaryPath = objectPath(temporary);
    if (fd < 0)
        throw std::runtime_error("cannot make " + temporaryPath + ": " + errorText(errno));
    // Reserved, not only sized: a store into a page a full directory cannot give is a SIGBUS.
    void* mapped = MAP_FAILED;
    // posix_fallocate returns its error instead of setting errno, unlike mmap, hence the two ways
    // of filling error.
    int error = ::posix_fallocate(fd, 0, size);
    if (error == 0) {
        mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        error = errno;
    }
    ::close(fd);
    if (mapped == MAP_FAILED) {
        ::shm_unlink(temporary.c_str());
        throw std::runtime_error("cannot size " + temporaryPath + ": " + errorText(error));
    }
    try {
        initialise(mapped);  // zero-filled by the system
    } catch (...) {
        ::munmap(mapped, size);
        ::shm_unlink(temporary.c_str());
        throw;
    }
    // The mapping outlives the closed descriptor; the caller now has to unmap it and to publish or
    // unlink the temporary name.
    return mapped;
}

}  // namespace sharedmemory
