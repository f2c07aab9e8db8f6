// Writing, replacing and removing files in directories that others can write, never
// through a link.
#include "dcinema-toolkit/safe_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/file.h"

namespace {

// Owns one descriptor; errno survives its closing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void adopt(int fd)
    {
        reset();
        fd_ = fd;
    }
    void reset()
    {
        if (fd_ >= 0) {
            int saved = errno;
            close(fd_);
            errno = saved;
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// Fails with error; returns -1.
int fail(int error)
{
    errno = error;
    return -1;
}

// The directory part and the last component of path; false (EINVAL) when there is no
// last component.
bool split(const char *path, std::string &dir, std::string &name)
{
    if (!path || !*path) {
        errno = EINVAL;
        return false;
    }
    std::string p(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = p;
    } else {
        dir = slash == 0 ? "/" : p.substr(0, slash);
        name = p.substr(slash + 1);
    }
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Opens the directory of path without following a symbolic link at its last component.
// Fails with ELOOP when it is one.
int open_directory(const std::string &dir)
{
    int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    int error = errno;
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
    return fail(error);
}

// The directory holding `path`, opened as open_directory does, and the last component in
// `name`; -1 with errno set when the path cannot be split or the directory is refused.
int open_parent(const char *path, std::string &name)
{
    std::string dir;
    if (!split(path, dir, name))
        return -1;
    return open_directory(dir);
}

// Whether name is one component that stands for a file in its directory.
bool plain_name(const char *name)
{
    if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Opens the component name of the directory at (O_PATH), never through a symbolic link
// another user made: ELOOP when it is one, ENOTDIR when it is something else that is not a
// directory. A link of root's or of this process's user (the system's own layout, a share
// mounted elsewhere) is followed.
int open_component(int at, const char *name)
{
    int fd = openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    int error = errno;
    struct stat st;
    if ((error == ENOTDIR || error == ELOOP) && fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        if (st.st_uid == 0 || st.st_uid == geteuid())
            return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        error = ELOOP;
    }
    return fail(error);
}

// The refusal for what stands at the name: 0 for a regular file of one name, else ELOOP
// for a link, EISDIR for a directory, EINVAL for anything else.
int refusal_for(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (st.st_nlink > 1)
        return ELOOP;
    return 0;
}

// Six letters or digits for a temporary name. Early at boot, before the kernel's pool is
// ready, the clock and the process id stand in rather than waiting for it.
std::string random_suffix()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long seed = (unsigned long)ts.tv_nsec ^ ((unsigned long)getpid() << 16);
        for (auto &b : bytes) {
            seed = seed * 6364136223846793005UL + 1442695040888963407UL;
            b = (unsigned char)(seed >> 33);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += alphabet[b % (sizeof alphabet - 1)];
    return suffix;
}

constexpr int TEMPORARY_ATTEMPTS = 100;
constexpr int CREATE_ATTEMPTS = 8;  // removals of a name made again between two steps
constexpr size_t SUFFIX_LENGTH = 6;
// Between the name and the random letters of a temporary name: a word that a backup, a
// dated copy or an editor's file beside the name ("sync.backup", "sync.2024Q1", "sync.~1~",
// "sync.~backup") does not carry, so that the sweep never takes one for a leftover.
constexpr char TEMPORARY_MARK[] = ".~tmp~";

// The temporary name of the file name: name, the mark, six letters or digits.
std::string temporary_name(const char *name) { return std::string(name) + TEMPORARY_MARK + random_suffix(); }

// Whether entry is a temporary name of the file name.
bool temporary_of(const char *entry, const char *name)
{
    const size_t n = strlen(name), mark = sizeof TEMPORARY_MARK - 1;
    if (strncmp(entry, name, n) != 0 || strncmp(entry + n, TEMPORARY_MARK, mark) != 0 ||
        strlen(entry + n + mark) != SUFFIX_LENGTH)
        return false;
    for (const char *c = entry + n + mark; *c; ++c) {
        if (!isalnum((unsigned char)*c))
            return false;
    }
    return true;
}

// Removes the temporary names of name that writers killed between naming their file and
// renaming it left in the directory: regular files of this process's user with one name
// that no live writer holds locked. Once per name and directory in a process.
void remove_leftovers_once(int directory, const char *name)
{
    struct stat dir;
    if (fstat(directory, &dir) != 0)
        return;
    // Never freed: a thread may still replace a file while the process runs its exit.
    static std::mutex *const lock = new std::mutex;
    static auto *const swept = new std::set<std::tuple<dev_t, ino_t, std::string>>;
    {
        std::lock_guard<std::mutex> guard(*lock);
        if (!swept->emplace(dir.st_dev, dir.st_ino, name).second)
            return;
    }
    Fd listing(openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *entries = listing.ok() ? fdopendir(listing.get()) : nullptr;
    if (!entries)
        return;
    listing.release();
    while (struct dirent *e = readdir(entries)) {
        struct stat st;
        if (!temporary_of(e->d_name, name) || fstatat(directory, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid())
            continue;
        Fd fd(openat(directory, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held;
        if (fd.ok() && flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && fstat(fd.get(), &held) == 0 &&
            fstatat(directory, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == held.st_ino &&
            st.st_dev == held.st_dev)
            unlinkat(directory, e->d_name, 0);
    }
    closedir(entries);
}

// Creates the named temporary file of name, locked, in fd and temporary. Until its lock is
// taken, another process's sweep may take the new file for a leftover and remove it: one
// that is no longer at its name once locked is made again under a new one.
bool create_named(Fd &fd, int directory, const char *name, std::string &temporary)
{
    for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
        temporary = temporary_name(name);
        fd.adopt(openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok() && errno != EEXIST)
            return false;
        if (!fd.ok())
            continue;
        struct stat held, named;
        if (flock(fd.get(), LOCK_EX) != 0 || fstat(fd.get(), &held) != 0) {
            int error = errno;
            unlinkat(directory, temporary.c_str(), 0);
            errno = error;
            return false;
        }
        if (fstatat(directory, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            return true;
        fd.reset();
    }
    errno = EEXIST;
    return false;
}

// Writes the data into the named temporary file fd; on failure removes it (errno kept).
bool write_named(Fd &fd, int directory, const std::string &temporary, mode_t mode, const void *data, size_t length)
{
    if (fchmod(fd.get(), mode) == 0 && (length == 0 || file_write_all(fd.get(), data, length) == 0))
        return true;
    int error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    errno = error;
    return false;
}

}  // namespace

extern "C" int safe_file_open(const char *path, int flags, mode_t mode)
{
    std::string name;
    Fd directory(open_parent(path, name));
    if (!directory.ok())
        return -1;
    return safe_file_open_at(directory.get(), name.c_str(), flags, mode);
}

extern "C" int safe_file_open_at(int directory, const char *name, int flags, mode_t mode)
{
    if (!plain_name(name))
        return -1;
    // What already stands at the name is looked at before it is opened, so that a device or
    // FIFO is never opened at all; the descriptor is checked again once open.
    struct stat st;
    if (fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (int error = refusal_for(st))
            return fail(error);
    } else if (errno != ENOENT) {
        return -1;
    }
    int open_flags = (flags & ~(O_TRUNC | O_NONBLOCK)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(openat(directory, name, open_flags, mode));
    if (!fd.ok()) {
        int error = errno;
        if (error != ENOENT && fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && refusal_for(st) != 0)
            error = refusal_for(st);
        return fail(error);
    }
    if (fstat(fd.get(), &st) != 0)
        return -1;
    if (int error = refusal_for(st))
        return fail(error);
    if (!(flags & O_NONBLOCK)) {
        int status = fcntl(fd.get(), F_GETFL);
        if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
            return -1;
    }
    if ((flags & O_TRUNC) && ftruncate(fd.get(), 0) != 0)
        return -1;
    return fd.release();
}

extern "C" FILE *safe_file_fopen(const char *path, const char *mode)
{
    if (!mode) {
        errno = EINVAL;
        return nullptr;
    }
    std::string clean;
    for (const char *m = mode; *m; ++m) {
        if (*m != 'e' && *m != 'b')
            clean += *m;
    }
    int flags;
    if (clean == "w")
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (clean == "a")
        flags = O_WRONLY | O_CREAT | O_APPEND;
    else if (clean == "r+")
        flags = O_RDWR;
    else if (clean == "w+")
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (clean == "a+")
        flags = O_RDWR | O_CREAT | O_APPEND;
    else {
        errno = EINVAL;
        return nullptr;
    }
    Fd fd(safe_file_open(path, flags, 0666));
    if (!fd.ok())
        return nullptr;
    FILE *stream = fdopen(fd.get(), clean.c_str());
    if (stream)
        fd.release();
    return stream;
}

extern "C" int safe_file_write(const char *path, mode_t mode, const void *data, size_t length)
{
    if (!data && length > 0)
        return fail(EINVAL);
    Fd fd(safe_file_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
    if (!fd.ok())
        return -1;
    if (length > 0 && file_write_all(fd.get(), data, length) != 0)
        return -1;
    return close(fd.release()) == 0 ? 0 : -1;
}

extern "C" int safe_file_replace(const char *path, mode_t mode, const void *data, size_t length)
{
    std::string name;
    Fd directory(open_parent(path, name));
    if (!directory.ok())
        return -1;
    return safe_file_replace_at(directory.get(), name.c_str(), mode, data, length);
}

extern "C" int safe_file_replace_at(int directory, const char *name, mode_t mode, const void *data, size_t length)
{
    if (!data && length > 0)
        return fail(EINVAL);
    if (!plain_name(name))
        return -1;
    remove_leftovers_once(directory, name);
    // The data go into a file without a name, which gets one only once it holds them all: a
    // writer killed while writing leaves nothing in the directory. Where the file system
    // makes no unnamed file, or /proc is missing to name it, a named one is written instead.
    Fd fd(openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    std::string temporary;
    if (fd.ok()) {
        if (fchmod(fd.get(), mode) != 0 || (length > 0 && file_write_all(fd.get(), data, length) != 0) ||
            flock(fd.get(), LOCK_EX) != 0)
            return -1;
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
        bool named = false;
        for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS && !named; ++attempt) {
            temporary = temporary_name(name);
            named = linkat(AT_FDCWD, self, directory, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!named && errno != EEXIST)
                break;
        }
        if (!named && errno != ENOENT)
            return -1;
        if (!named)
            fd.reset();
    }
    if (!fd.ok() &&
        (!create_named(fd, directory, name, temporary) || !write_named(fd, directory, temporary, mode, data, length)))
        return -1;
    // The lock, held until the name is gone, tells a later sweep that this writer is alive.
    if (renameat(directory, temporary.c_str(), directory, name) != 0) {
        int error = errno;
        unlinkat(directory, temporary.c_str(), 0);
        return fail(error);
    }
    return close(fd.release()) == 0 ? 0 : -1;
}

extern "C" int safe_file_create(const char *path, int flags, mode_t mode)
{
    std::string name;
    Fd directory(open_parent(path, name));
    if (!directory.ok())
        return -1;
    return safe_file_create_at(directory.get(), name.c_str(), flags, mode);
}

extern "C" int safe_file_create_at(int directory, const char *name, int flags, mode_t mode)
{
    const int access = flags & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR)
        return fail(EINVAL);
    if (!plain_name(name))
        return -1;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        if (unlinkat(directory, name, 0) != 0 && errno != ENOENT)
            return -1;  // EISDIR for a directory, EPERM for another's name in a sticky directory
        Fd fd(openat(directory, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode & 07777));
        if (fd.ok())
            return fchmod(fd.get(), mode & 07777) == 0 ? fd.release() : -1;
        if (errno != EEXIST)
            return -1;
    }
    return fail(EEXIST);
}

extern "C" int safe_file_remove(const char *path)
{
    std::string name;
    Fd directory(open_parent(path, name));
    if (!directory.ok())
        return -1;
    return unlinkat(directory.get(), name.c_str(), 0);
}

extern "C" int safe_file_open_directory(const char *path, int create, mode_t mode)
{
    if (!path)
        return fail(EINVAL);
    Fd at(open(*path == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at.ok())
        return -1;
    std::string rest(path);
    size_t start = rest.find_first_not_of('/');
    while (start != std::string::npos) {
        size_t end = rest.find('/', start);
        const std::string component = rest.substr(start, end == std::string::npos ? end : end - start);
        if (create && mkdirat(at.get(), component.c_str(), mode) != 0 && errno != EEXIST)
            return -1;
        Fd next(open_component(at.get(), component.c_str()));
        if (!next.ok())
            return -1;
        at.adopt(next.release());
        start = end == std::string::npos ? end : rest.find_first_not_of('/', end);
    }
    return at.release();
}

extern "C" int safe_file_refused(int error) { return error == ELOOP || error == EISDIR || error == EINVAL; }

namespace {

// Makes the descriptor blocking again; -1 (the descriptor closed) when it cannot.
int blocking(Fd &fd)
{
    int status = fcntl(fd.get(), F_GETFL);
    if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return -1;
    return fd.release();
}

// Reopens for reading the file that the O_PATH descriptor `at` stands for, through its
// name in /proc, so that what is opened is what was checked. Without /proc the path is
// opened again and must be the same file. Neither open waits: a file that another process
// holds a write lease on fails at once with EWOULDBLOCK, rather than after the kernel's
// lease-break time.
int reopen_for_reading(int at, const char *path, const struct stat &checked)
{
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", at);
    Fd fd(open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.ok())
        return blocking(fd);
    if (errno != ENOENT)
        return -1;
    Fd again(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!again.ok() || fstat(again.get(), &st) != 0)
        return -1;
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);  // swapped since it was checked
    return blocking(again);
}

// Reads until the end of the file or until size bytes; the count or -1.
ssize_t read_up_to(int fd, char *buffer, size_t size)
{
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buffer + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += size_t(n);
    }
    return ssize_t(total);
}

}  // namespace

extern "C" int safe_file_open_read(const char *path)
{
    if (!path || !*path)
        return fail(EINVAL);
    Fd at(open(path, O_PATH | O_CLOEXEC));  // opens nothing: a FIFO or device is not touched
    if (!at.ok())
        return -1;
    struct stat st;
    if (fstat(at.get(), &st) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    return reopen_for_reading(at.get(), path, st);
}

extern "C" FILE *safe_file_fopen_read(const char *path)
{
    Fd fd(safe_file_open_read(path));
    if (!fd.ok())
        return nullptr;
    FILE *stream = fdopen(fd.get(), "r");
    if (stream)
        fd.release();
    return stream;
}

extern "C" ssize_t safe_file_read(const char *path, void *buffer, size_t size)
{
    if (!buffer && size > 0)
        return fail(EINVAL);
    Fd fd(safe_file_open_read(path));
    if (!fd.ok())
        return -1;
    return read_up_to(fd.get(), static_cast<char *>(buffer), size);
}

extern "C" int safe_file_read_all(const char *path, size_t limit, char **data, size_t *length)
{
    if (!data || !length)
        return fail(EINVAL);
    *data = nullptr;
    *length = 0;
    Fd fd(safe_file_open_read(path));
    if (!fd.ok())
        return -1;
    // The size is only a first guess: the file may grow or shrink while it is read.
    struct stat st;
    size_t capacity = fstat(fd.get(), &st) == 0 && st.st_size > 0 ? size_t(st.st_size) : 0;
    if (capacity > limit)
        return fail(EFBIG);
    capacity = capacity + 1 < 4096 ? 4096 : capacity + 1;
    char *buffer = nullptr;
    size_t total = 0;
    for (;;) {
        char *grown = static_cast<char *>(realloc(buffer, capacity + 1));
        if (!grown) {
            free(buffer);
            return fail(ENOMEM);
        }
        buffer = grown;
        ssize_t n = read_up_to(fd.get(), buffer + total, capacity - total);
        if (n < 0) {
            int error = errno;
            free(buffer);
            return fail(error);
        }
        total += size_t(n);
        if (total > limit) {
            free(buffer);
            return fail(EFBIG);
        }
        if (total < capacity)
            break;
        capacity *= 2;
    }
    buffer[total] = '\0';
    *data = buffer;
    *length = total;
    return 0;
}
