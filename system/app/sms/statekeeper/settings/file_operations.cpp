/*
 * File primitives for the backup and restore code, built mostly on POSIX calls so that links,
 * special files and interrupted calls are handled explicitly. Failures come back as return values,
 * with a reason text only for the temporary area. Copies are assembled in a temporary file beside
 * the target, so the target name changes only by the final rename.
 */
#include "file_operations.h"

#include "settings_paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {
namespace settings {

FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}

bool writeAll(int fd, const char* bytes, size_t count) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the pointer moves by 4 and
    // the loop goes on with 6.
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool secureTempArea(std::string& reason) {
    struct stat st;
    // The path has no trailing slash because with one lstat would follow a link and report the
    // directory behind it.
    if (::lstat(TEMP_DIR_NO_SLASH, &st) != 0) {
        if (errno != ENOENT || ::mkdir(TEMP_DIR_NO_SLASH, 0755) != 0) {
            reason = std::string("cannot create ") + TEMP_DIR + ": " + std::strerror(errno);
            return false;
        }
        // Examined again after mkdir so that a new directory passes through the same type and
        // owner tests as an existing one.
        if (::lstat(TEMP_DIR_NO_SLASH, &st) != 0) {
            reason = std::string("cannot examine ") + TEMP_DIR + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = std::string(TEMP_DIR) + " is not a directory";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = std::string(TEMP_DIR) + " belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    return true;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool copyReplacing(const std::string& source, const std::string& target, SourceLinks links) {
    // Opening a FIFO for reading would wait for a writer; without blocking it opens at
    // once and is then refused as no regular file.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == SourceLinks::REFUSE ? O_NOFOLLOW : 0);
    FileDescriptor in(::open(source.c_str(), flags));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;

    std::string temporary = target + ".XXXXXX";
    FileDescriptor out(::mkostemp(&temporary[0], O_CLOEXEC));
    if (out.fd < 0) return false;
    // mkostemp creates the file with mode 0600, so the source's bits must be set explicitly.
    bool ok = ::fchmod(out.fd, st.st_mode & 07777) == 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        ok = writeAll(out.fd, buffer, static_cast<size_t>(n));
    }
    ok = ok && ::close(out.fd) == 0;
    out.fd = -1;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool removePath(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

std::string fieldText(const char* field, size_t width) {
    // With width 4, the bytes "ab", NUL, "x" give "ab", while "abcd" without a NUL gives all four.
    const void* end = std::memchr(field, '\0', width);
    return std::string(field, end ? static_cast<const char*>(end) - field : width);
}

}  // namespace settings
}  // namespace persistence
