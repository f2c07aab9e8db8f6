// File operations of the settings backup and restore: the checked temporary area,
// regular-file tests that do not follow links, copies that replace their target, and
// removals.
#pragma once

#include <cstddef>
#include <string>

namespace persistence {
namespace settings {

// A file descriptor it owns and closes; -1 when it holds none.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

// Writes all `count` bytes, interrupted writes retried. False on a write error.
bool writeAll(int fd, const char* bytes, size_t count);

// Makes sure the temporary area "/tmp/kq/" is a real directory (not a link) owned by
// the server's own user, creating it with mode 0755 when it is missing. Returns false,
// with the reason in `reason`, when it is anything else: then nothing may be written,
// unpacked or removed below it.
bool secureTempArea(std::string& reason);

// True when `path` itself is a regular file; a symbolic link is never one.
bool isRegularFile(const std::string& path);

// Whether a copy opens a source that is a symbolic link.
enum class SourceLinks { FOLLOW, REFUSE };

// Copies the regular file `source` onto `target`, replacing it: the bytes go to a new
// file beside the target, which is then renamed over it, so a link at the target is
// replaced rather than written through. The copy keeps the source's permission bits.
// Fails, without waiting, when the source is not a regular file (a FIFO, a device, or
// a link when links are refused), or when anything cannot be read or written.
bool copyReplacing(const std::string& source, const std::string& target, SourceLinks links);

// Removes a file or a whole directory tree; links are removed, never followed. A
// missing path counts as success.
bool removePath(const std::string& path);

// The text of a fixed-width character field of a bus record: up to its first NUL, at
// most `width` bytes when it has none.
std::string fieldText(const char* field, size_t width);

}  // namespace settings
}  // namespace persistence
