// The receiver's status files.
#include "status_files.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tscatcher {

int status_write_text(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    size_t length = strlen(text);
    bool written = write(fd, text, length) == ssize_t(length);
    return close(fd) == 0 && written ? 0 : -1;
}

int status_write_number(const char *path, long number)
{
    char text[24];
    snprintf(text, sizeof text, "%ld", number);
    return status_write_text(path, text);
}

}  // namespace tscatcher
