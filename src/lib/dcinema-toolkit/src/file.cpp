// One value or one text per file.
#include "dcinema-toolkit/file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "dcinema-toolkit/safe_file.h"

namespace {

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now and reports whether that worked.
    bool close_checked()
    {
        // Given up before the close, so the destructor does not close that number again, even when
        // the close fails.
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

// Reads at most max bytes of the regular file into out (zero-terminated). Returns the
// count, or -1 when it cannot be opened or read, or is not a regular file.
ssize_t read_head(const char *path, char *out, size_t max)
{
    ssize_t total = safe_file_read(path, out, max);
    // The terminator goes behind the last byte read, so out needs max + 1 bytes, as the callers'
    // arrays have.
    if (total >= 0)
        out[total] = '\0';
    return total;
}

// Takes at most FILE_READ_MAX bytes from the file, then cuts to size - 1; a longer text is
// shortened and still returns 0. On failure the buffer is left untouched.
int read_into(const char *path, char *buffer, size_t size, bool cut_at_line_end)
{
    if (!buffer || size == 0)
        return -1;
    char text[FILE_READ_MAX + 1];
    ssize_t n = read_head(path, text, FILE_READ_MAX);
    if (n < 0)
        return -1;
    size_t length = size_t(n);
    if (cut_at_line_end) {
        // strcspn stops at a zero byte as well, so in this mode the text also ends there.
        size_t end = strcspn(text, "\r\n");
        if (end < length)
            length = end;
    }
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 0;
}

// Opening truncates the file, so a write that fails later can leave it empty or partial.
int write_file(const char *path, mode_t mode, const char *data, size_t length)
{
    if (!path)
        return -1;
    Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.ok())
        return -1;
    if (file_write_all(fd.get(), data, length) != 0)
        return -1;
    // Some write errors show only at the close, so its result decides too.
    return fd.close_checked() ? 0 : -1;
}

}  // namespace

extern "C" int read_string_from_file(const char *path, char *buffer, size_t size)
{
    return read_into(path, buffer, size, true);
}

extern "C" int read_text_from_file(const char *path, char *buffer, size_t size)
{
    return read_into(path, buffer, size, false);
}

// A write may take only part of the data, so the loop moves on by what was taken and repeats after
// EINTR. A result of 0 counts as failure, which keeps the loop from spinning.
extern "C" int file_write_all(int fd, const void *data, size_t length)
{
    const char *at = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, at, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        at += n;
        length -= size_t(n);
    }
    return 0;
}

extern "C" int write_text_to_file(const char *path, mode_t mode, const char *text)
{
    if (!text)
        return -1;
    return write_file(path, mode, text, strlen(text));
}

extern "C" int read_integer_from_file(const char *path, int *value)
{
    if (!value)
        return -1;
    char text[FILE_READ_MAX + 1];
    if (read_head(path, text, FILE_READ_MAX) < 0)
        return -1;
    // strtol skips line ends as white space; without this cut, an empty first line would let a
    // number on the second one through.
    text[strcspn(text, "\r\n")] = '\0';
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 10);
    // end == text means no digits were found. Where long is wider than int, ERANGE alone would
    // miss values such as 3000000000. Text after the number is ignored: "42 km" gives 42.
    if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return -1;
    *value = int(number);
    return 0;
}

// Parsed by hand so that a minus sign is refused. Leading blanks and line ends are skipped and
// parsing stops at the first non-digit: "\n +7x" gives 7.
extern "C" int load_uint32_from_file(const char *path, uint32_t *value)
{
    if (!value)
        return -1;
    char text[FILE_UINT32_READ_MAX + 1];
    if (read_head(path, text, FILE_UINT32_READ_MAX) < 0)
        return -1;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return -1;
    uint64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + uint64_t(*p - '0');
        // Checked after each digit, so number is at most UINT32_MAX before the next multiplication
        // and cannot overflow 64 bits: 4294967295 passes, 4294967296 fails on its last digit.
        if (number > UINT32_MAX)
            return -1;
    }
    *value = uint32_t(number);
    return 0;
}

extern "C" int save_uint32_to_file(const char *path, uint32_t value)
{
    // The longest text is ten digits, a line feed and the terminator, 12 bytes.
    char text[16];
    int length = snprintf(text, sizeof text, "%u\n", value);
    return write_file(path, 0664, text, size_t(length));
}

// Empties an existing file, since write_file opens with O_TRUNC.
extern "C" int touch_file(const char *path, mode_t mode)
{
    return write_file(path, mode, "", 0);
}

// A result of 0 says that the file was opened, not that text was read: an empty file leaves the
// buffer all zeros.
extern "C" int load_string_from_file(const char *path, char *buffer, size_t size)
{
    if (buffer && size > 0)
        memset(buffer, 0, size);
    if (!path)
        return -1;
    FILE *file = safe_file_fopen_read(path);
    if (!file)
        return -1;
    // A size of 1 or 2 reads nothing. fgets takes an int, hence the cap.
    if (buffer && size > 2 && fgets(buffer, int(size - 1 > INT_MAX ? INT_MAX : size - 1), file)) {
        size_t cut = strcspn(buffer, "\r\n");
        // Clears the line end that fgets stored and everything behind it.
        memset(buffer + cut, 0, size - cut);
    }
    fclose(file);
    return 0;
}
