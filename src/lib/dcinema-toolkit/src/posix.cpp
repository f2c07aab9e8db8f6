// Signal installation, sleeping and page-aligned allocation.
#include "dcinema-toolkit/posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr unsigned long MICROSECONDS_PER_SECOND = 1000000UL;

size_t page_size()
{
    // Asked of the system once, on the first call, with 4096 as the fallback.
    static const size_t size = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return size;
}

}  // namespace

extern "C" posix_signal_handler posix_signal(int signo, posix_signal_handler handler)
{
    struct sigaction action {}, previous {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls. SIGALRM goes without it, so that an alarm can
    // break a blocking call with EINTR.
    action.sa_flags = signo == SIGALRM ? 0 : SA_RESTART;
    if (sigaction(signo, &action, &previous) != 0)
        return SIG_ERR;
    return previous.sa_handler;
}

// 1500000 becomes 1 s and 500000000 ns. A signal ends the sleep early with -1, and the time left
// is not reported.
extern "C" int posix_usleep(unsigned long usec)
{
    struct timespec delay;
    delay.tv_sec = time_t(usec / MICROSECONDS_PER_SECOND);
    delay.tv_nsec = long(usec % MICROSECONDS_PER_SECOND) * 1000L;
    return nanosleep(&delay, nullptr);
}

extern "C" void *posix_malloc(size_t size)
{
    return posix_malloc_prefixed(size, "posix_malloc()");
}

extern "C" void *posix_malloc_prefixed(size_t size, const char *prefix)
{
    const size_t page = page_size();
    // Keeps the rounding below from wrapping around to a small length.
    if (size > SIZE_MAX - page) {
        errno = ENOMEM;
        perror(prefix);
        return nullptr;
    }
    // With 4096-byte pages, 1 gives 4096 and 4097 gives 8192; a size of 0 still gets a whole page.
    size_t length = size == 0 ? page : (size + page - 1) / page * page;
    void *block = nullptr;
    int rc = posix_memalign(&block, page, length);
    if (rc != 0) {
        // posix_memalign returns its error instead of setting errno, which perror reads.
        errno = rc;
        perror(prefix);
        return nullptr;
    }
    return block;
}
