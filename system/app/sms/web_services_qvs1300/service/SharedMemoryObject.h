#pragma once
// What the workers' shared-memory objects in /dev/shm have in common: an object is only ever
// published whole (made under a name of its own, then linked, or renamed over a broken one,
// to its name), and an object at a name is only mapped when it is a regular file of this
// user, writable by nobody else, of exactly its block's size. Anything else there (another
// user's object, a link, a FIFO, a directory, one of another size or mode) is described and
// replaced under the directory's replacement lock.
//
// Threads: any; the replacement lock is also taken by other worker processes.
#include <cstddef>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace sharedmemory {

constexpr const char* kDirectory = "/dev/shm";  // where the system keeps the objects

// The path of the object name in kDirectory.
std::string objectPath(const std::string& name);
std::string errorText(int error);

// Whether st is a regular file of this user, writable by nobody else, of size bytes.
bool sound(const struct stat& st, std::size_t size);
// Why st is not a complete block of size bytes ("never initialised" when it looks sound).
std::string describe(const struct stat& st, std::size_t size);

// Holds the exclusive lock of kDirectory that replacements take; throws std::runtime_error
// when another process holds it for more than about two seconds.
class ReplacementLock {
public:
    ReplacementLock();
    ~ReplacementLock();  // closing ends the lock
    ReplacementLock(const ReplacementLock&) = delete;
    ReplacementLock& operator=(const ReplacementLock&) = delete;

private:
    int fd;
};

// Removes the objects that ended processes were making for name (killed between making one
// and publishing it).
void removeUnpublished(const std::string& name);

// A new object of size bytes (mode, zero-filled, its space reserved) under a name of its own
// derived from name, mapped read-write; initialise builds the block in it and may throw (the
// object then goes again). temporaryPath: where it lies, for the caller to link or rename.
// Throws std::runtime_error when it cannot be made.
void* makeObject(const std::string& name, std::size_t size, mode_t mode, const std::function<void(void*)>& initialise,
                 std::string& temporaryPath);

}  // namespace sharedmemory
