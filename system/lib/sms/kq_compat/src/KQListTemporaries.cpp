// The list files' temporaries: writing one and renaming it onto the destination, and removing
// those that an ended process left behind.
#include "KQListTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace kq {

namespace {

const std::size_t UNIQUE_LENGTH = 6;  // the characters mkstemp puts in place of XXXXXX
const int CREATE_TRIES = 3;

// ".<name>." for the destination path; a temporary's name is this and UNIQUE_LENGTH characters.
std::string temporaryPrefix(const std::string& path)
{
    return "." + path.substr(path.rfind('/') + 1) + ".";
}

bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + UNIQUE_LENGTH || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

WriteFailure failure(const std::string& step, const std::string& path, int error)
{
    std::ostringstream info;
    info << step << " " << path << ": " << std::strerror(error) << " (errno " << error << ")";
    return WriteFailure{std::strerror(error), info.str()};
}

// Creates the temporary and takes its lock; the descriptor, or -1 with failed set. A
// temporary that a cleaner removed between its creation and the lock is made afresh.
int createTemporary(const std::string& path, std::string& temporary, WriteFailure& failed)
{
    const std::string dir = directoryOf(path);
    const std::string name = (dir == "/" ? std::string() : dir) + "/" + temporaryPrefix(path) + "XXXXXX";
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        std::vector<char> templ(name.begin(), name.end());
        templ.push_back('\0');
        const int fd = mkstemp(templ.data());
        if (fd < 0) {
            failed = failure("mkstemp", name, errno);
            return -1;
        }
        temporary = templ.data();
        struct stat held, named;
        if (flock(fd, LOCK_EX) != 0) {
            failed = failure("flock", temporary, errno);
            close(fd);
            unlink(temporary.c_str());
            return -1;
        }
        if (fstat(fd, &held) == 0 && lstat(temporary.c_str(), &named) == 0 && sameFile(held, named))
            return fd;
        close(fd);
    }
    failed = failure("mkstemp", name, EEXIST);
    return -1;
}

}  // namespace

std::string directoryOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool replaceFile(const std::string& path, const std::string& content, WriteFailure& failed)
{
    std::string temporary;
    const int fd = createTemporary(path, temporary, failed);
    if (fd < 0)
        return false;
    FILE* file = fdopen(fd, "w");
    if (!file) {
        failed = failure("fdopen", temporary, errno);
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0;
    if (!ok)
        failed = failure("fchmod", temporary, errno);
    if (ok && !content.empty() && std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        failed = failure("write", temporary, errno);
        ok = false;
    }
    if (ok && std::fflush(file) != 0) {
        failed = failure("write", temporary, errno);
        ok = false;
    }
    // A second descriptor of the same open file keeps the lock from the close to the rename.
    const int lock = dup(fd);
    if (std::fclose(file) != 0 && ok) {
        failed = failure("close", temporary, errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failed = failure("rename " + temporary + " to", path, errno);
        ok = false;
    }
    if (!ok)
        unlink(temporary.c_str());
    if (lock >= 0)
        close(lock);
    return ok;
}

void removeStaleTemporaries(const std::string& path)
{
    const std::string dir = directoryOf(path);
    if (dir.empty())
        return;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    const int at = dirfd(d);
    const std::string prefix = temporaryPrefix(path);
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (isTemporaryName(e->d_name, prefix))
            names.push_back(e->d_name);
    for (const std::string& name : names) {
        struct stat named, held;
        if (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
            continue;
        const int fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A writer holds its temporary's lock until the temporary has been renamed.
        if (fstat(fd, &held) == 0 && sameFile(held, named) && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(at, name.c_str(), 0);
        close(fd);
    }
    closedir(d);
}

}  // namespace kq
