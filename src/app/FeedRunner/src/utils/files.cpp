// File and directory functions of the utility layer.
#include "utils/files.h"

#include "dcinema-toolkit/datetime.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Walks, measures and empties directory trees, copies files, replaces small files in one step and
// searches paths and texts. The tree walks close a directory before they go into its
// subdirectories; remove_contents and remove_entry call each other, so the deepest level goes
// first. The number and time writers format into a local buffer and hand it to
// write_file_atomically. No state is kept between calls.
int remove_contents(const std::string &path);

void remove_entry(const std::string &entry)
{
    struct stat st;
    // lstat describes a link itself, so a link to a directory takes neither branch below and its
    // target keeps its files.
    if (lstat(entry.c_str(), &st) != 0) {
        fprintf(stderr, "Failed to stat '%s'\n", entry.c_str());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        remove_contents(entry);
        // rmdir takes just an empty directory, so the contents go first; an entry left inside
        // makes it fail with a message.
        if (rmdir(entry.c_str()) != 0)
            fprintf(stderr, "Failed to rmdir '%s'\n", entry.c_str());
    } else if (S_ISREG(st.st_mode)) {
        if (unlink(entry.c_str()) != 0)
            fprintf(stderr, "Failed to unlink '%s'\n", entry.c_str());
    }
}

int remove_contents(const std::string &path)
{
    DIR *dir = opendir(path.c_str());
    if (!dir) {
        fprintf(stderr, "Failed to open directory '%s'\n", path.c_str());
        return -1;
    }
    // Names are collected before the first removal, so readdir does not run over a directory being
    // changed, and deep trees do not pile up open handles.
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string entry = path + "/" + e->d_name;
        if (entry.size() > UTILS_PATH_MAX)
            entry.resize(UTILS_PATH_MAX);
        entries.push_back(entry);
    }
    closedir(dir);
    for (const std::string &entry : entries)
        remove_entry(entry);
    // 0 means that the directory could be listed; a failed removal below is reported on standard
    // error alone.
    return 0;
}

void add_usage(const std::string &path, directory_usage_totals *totals)
{
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> subdirectories;
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string entry = path + "/" + e->d_name;
        struct stat st;
        if (lstat(entry.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ++totals->directories;
            subdirectories.push_back(entry);
        } else if (S_ISREG(st.st_mode)) {
            totals->bytes += uint64_t(st.st_size);
            ++totals->files;
        }
    }
    closedir(dir);
    for (const std::string &sub : subdirectories)
        add_usage(sub, totals);
}

}  // namespace

extern "C" int mkdir_recursive(const char *path)
{
    // Walked without following a link another user made: a directory of the player's is
    // never made where such a link (at a shared directory or above) points.
    int fd = safe_file_open_directory(path, 1, 0755);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

extern "C" int copy_file(const char *destination, const char *source)
{
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    std::vector<char> buffer;
    try {
        buffer.resize(UTILS_COPY_CHUNK);
    } catch (const std::bad_alloc &) {
        close(in);
        close(out);
        return -1;
    }
    // The size taken here judges the result at the end. A source that cannot seek gives -1, which
    // no count of copied bytes equals, so the call then returns -1.
    off_t size = lseek(in, 0, SEEK_END);
    lseek(in, 0, SEEK_SET);
    off_t copied = 0;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A short or failed write leaves n uncounted, so copied falls short of size and the result
        // is -1.
        if (write(out, buffer.data(), size_t(n)) != n)
            break;
        copied += n;
    }
    close(in);
    close(out);
    return copied == size ? 0 : -1;
}

extern "C" int remove_tree_contents(const char *path)
{
    return remove_contents(path);
}

extern "C" int directory_usage(const char *path, struct directory_usage_totals *totals)
{
    *totals = directory_usage_totals{};
    // Opened just to report a bad top directory, since add_usage returns silently; the totals are
    // already zero by then.
    DIR *top = opendir(path);
    if (!top)
        return -1;
    closedir(top);
    add_usage(path, totals);
    return 0;
}

extern "C" int write_file_atomically(const char *path, const char *text)
{
    // The ".swp" file lies beside the target, so the rename stays in one directory and a reader of
    // path finds the old text or the new one.
    const std::string swap = std::string(path) + ".swp";
    FILE *stream = fopen(swap.c_str(), "w");
    if (!stream)
        return -1;
    size_t length = strlen(text);
    bool written = fwrite(text, 1, length, stream) == length;
    // fclose stands first so that the stream is closed in either case; buffered text may be
    // written only there, so its failure counts too.
    if (fclose(stream) != 0 || !written) {
        unlink(swap.c_str());
        return -1;
    }
    return rename(swap.c_str(), path);
}

extern "C" int write_time_file(const char *path, time_t when)
{
    char text[DATETIME_TEXT_SIZE];
    if (!datetime_format_offset(when, text, 0))
        return -1;
    return write_file_atomically(path, text);
}

extern "C" int write_uint16_file(const char *path, unsigned value)
{
    char text[8];
    snprintf(text, sizeof text, "%u", value & 0xFFFFu);
    return write_file_atomically(path, text);
}

extern "C" int write_uint64_file(const char *path, uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return write_file_atomically(path, text);
}

extern "C" const char *path_last_component(const char *text)
{
    // Searching from index 1 returns "/10" whole; the test of text[0] keeps the search from
    // starting past the end of an empty string.
    const char *slash = text[0] ? strrchr(text + 1, '/') : nullptr;
    return slash ? slash + 1 : text;
}

extern "C" const char *path_after_last_slash(const char *text)
{
    const char *slash = strrchr(text, '/');
    return slash ? slash + 1 : text;
}

extern "C" const char *strnstr(const char *text, const char *pattern, size_t n)
{
    size_t length = strlen(pattern);
    if (length == 0)
        return text;
    // A match must end within n: "cd" in "abcdef" at i = 2 passes for n = 4 (2 + 2 <= 4) but not
    // for n = 3.
    for (size_t i = 0; i + length <= n && text[i]; ++i) {
        if (text[i] == pattern[0] && strncmp(text + i, pattern, length) == 0)
            return text + i;
    }
    return nullptr;
}

extern "C" uint64_t file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? uint64_t(st.st_size) : 0;
}

extern "C" uint64_t free_space(const char *path)
{
    struct statfs fs;
    if (statfs(path, &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize);
}

extern "C" void stdio_to_null(void)
{
    int null = open("/dev/null", O_RDWR);
    // If a standard descriptor was closed at entry, open returns that low number and the closes
    // below would take it away; F_DUPFD moves it to 3 or higher first.
    if (null >= 0 && null <= 2) {
        int above = fcntl(null, F_DUPFD, 3);
        close(null);
        null = above;
    }
    close(0);
    close(1);
    close(2);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
}

namespace feedrunner {

void *posix_malloc(size_t size)
{
    return posix_malloc_prefixed(size, "posix_malloc()::posix_memalign()");
}

}  // namespace feedrunner
