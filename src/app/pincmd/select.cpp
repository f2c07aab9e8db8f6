// Descriptor waits, the stopwatch and the library's diagnostic printers.
#include "v1handler.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {
// Waits on single descriptors with select, measures elapsed time and prints diagnostics. selectin
// and selectout share wait_one, which times each pass with the stopwatch so that signals do not
// lengthen a limited wait. This threshold is the state shared by the trace functions: a message is
// printed when its level is below it, so the initial 500 lets level 200 through.
int trace_threshold = 500;

// Returns a positive value when the descriptor is ready, 0 on timeout and -1 on failure. A
// negative ms waits without limit.
int wait_one(int fd, int ms, bool out)
{
    if (fd < 0)
        return -1;
    if (ms < 0) {
        for (;;) {
            // select overwrites the set, so it is rebuilt on every pass.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            int r = out ? select(fd + 1, nullptr, &set, nullptr, nullptr)
                        : select(fd + 1, &set, nullptr, nullptr, nullptr);
            if (r >= 0)
                return r;
            if (errno == EINTR) {
                if (out)
                    trace(200, "%s:%d> EINTR\n", "select", 261);
                continue;
            }
            perror("select");
            return r;
        }
    }
    long remaining = ms;
    for (;;) {
        TICK_T t;
        tick_start(&t);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv;
        tv.tv_sec = remaining / 1000;
        // The microseconds must stay below one million: 1500 ms becomes 1 s and 500000 us.
        tv.tv_usec = (remaining % 1000) * 1000;
        int r = out ? select(fd + 1, nullptr, &set, nullptr, &tv)
                    : select(fd + 1, &set, nullptr, nullptr, &tv);
        if (r >= 0) {
            if (out && r == 0)
                trace(200, "%s:%d> not selout2\n", "select", 241);
            return r;
        }
        int e = errno;
        if (out)
            printf("selout2 errno: %d\n", e);
        else
            printf("selin2 errno: %d\r\n", e);
        if (e != EINTR) {
            // printf may have changed errno, which perror reads.
            errno = e;
            perror("select");
            return r;
        }
        // An interrupted wait goes on only for the rest: 100 ms interrupted after 30 leaves 70.
        remaining -= (long)tick_elapsed_ms(&t);
        // When interruptions use up the time, the write side reports a timeout and the read side
        // returns -1.
        if (remaining <= 0) {
            if (out) {
                trace(200, "%s:%d> not selout1\n", "select", 234);
                return 0;
            }
            errno = e;
            perror("select");
            return -1;
        }
    }
}
} // namespace

extern "C" {

int selectin(int fd, int ms) { return wait_one(fd, ms, false); }
int selectout(int fd, int ms) { return wait_one(fd, ms, true); }

void tick_start(TICK_T *t)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    t->sec = tv.tv_sec;
    t->usec = tv.tv_usec;
}

unsigned long tick_elapsed_ms(const TICK_T *t)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t sec = (uint32_t)tv.tv_sec - (uint32_t)t->sec;
    uint32_t usec;
    // Borrows a second: from 1.900000 to 3.100000 gives 1 s and 200000 us, hence 1200 ms.
    if (tv.tv_usec < t->usec) {
        sec -= 1;
        usec = (uint32_t)(tv.tv_usec + 1000000 - t->usec);
    } else {
        usec = (uint32_t)(tv.tv_usec - t->usec);
    }
    return (uint32_t)(sec * 1000u + usec / 1000u);
}

void tick_print(const TICK_T *t) { printf("tick: %lu.%lu\n", (unsigned long)t->sec, (unsigned long)t->usec); }

unsigned long tick_ms_part(const TICK_T *t) { return (unsigned long)t->usec / 1000; }

void tick_now(long *sec, long *nsec)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (sec)
        *sec = ts.tv_sec;
    if (nsec)
        *nsec = ts.tv_nsec;
}

void trace(int level, const char *format, ...)
{
    if (level >= trace_threshold)
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

void trace_set_level(int threshold) { trace_threshold = threshold; }
int trace_get_level(void) { return trace_threshold; }

// Only reports; the program continues, unlike after print_fatal, which aborts.
void fxassert_report(const char *expression, const char *file, int line)
{
    fprintf(stderr, "%s:%d: FXASSERT(%s) failed.\n", file, line, expression);
}

void print_warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
}

void print_fatal(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    abort();
}

void ms_sleep(int ms) { usleep((useconds_t)ms * 1000); }

} // extern "C"
