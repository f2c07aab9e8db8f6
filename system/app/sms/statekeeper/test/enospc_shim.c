/* Test-only LD_PRELOAD shim: fails chosen write(2) calls with ENOSPC.
 *
 * ENOSPC_SHIM_RULES names a control file of lines, each the absolute path of a file. A
 * write to an open file whose path is a line of the control file fails with ENOSPC and
 * leaves nothing written; the line is then taken out, so each line fails one write. The
 * control file may be rewritten at any time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static __thread int inside;

static write_fn real_write(void)
{
    static write_fn fn;
    if (!fn)
        fn = (write_fn)dlsym(RTLD_NEXT, "write");
    return fn;
}

/* Whether path is a line of the control file; if so the line is taken out. */
static int take_rule(const char* rules, const char* path)
{
    char text[16384];
    int fd = open(rules, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';

    char rest[16384];
    size_t restLength = 0;
    int found = 0;
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        size_t length = end ? (size_t)(end - line) : strlen(line);
        if (!found && length == strlen(path) && memcmp(line, path, length) == 0) {
            found = 1;
        } else if (length > 0) {
            memcpy(rest + restLength, line, length);
            restLength += length;
            rest[restLength++] = '\n';
        }
        line += length + (end ? 1 : 0);
    }
    if (found) {
        fd = open(rules, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            real_write()(fd, rest, restLength);
            close(fd);
        }
    }
    return found;
}

ssize_t write(int fd, const void* buf, size_t count)
{
    const char* rules = getenv("ENOSPC_SHIM_RULES");
    if (rules && !inside && fd > 2) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, sizeof(path) - 1);
        if (n > 0) {
            path[n] = '\0';
            int fail;
            inside = 1;
            pthread_mutex_lock(&lock);
            fail = take_rule(rules, path);
            pthread_mutex_unlock(&lock);
            inside = 0;
            if (fail) {
                errno = ENOSPC;
                return -1;
            }
        }
    }
    return real_write()(fd, buf, count);
}
