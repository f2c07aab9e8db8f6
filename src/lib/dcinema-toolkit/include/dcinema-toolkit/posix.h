/* Small system helpers: signal installation, sleeping, page-aligned allocation.
 * All may be called from any thread. */
#ifndef DCINEMA_TOOLKIT_POSIX_H
#define DCINEMA_TOOLKIT_POSIX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*posix_signal_handler)(int);

/* Installs handler for signo with sigaction, an empty mask and SA_RESTART (no flags for
 * SIGALRM, so that it interrupts system calls). Returns the previous handler, or SIG_ERR
 * when the signal cannot be set. */
posix_signal_handler posix_signal(int signo, posix_signal_handler handler);

/* Sleeps usec microseconds (values of a second or more are split into seconds and the
 * remaining microseconds). Returns the result of nanosleep. */
int posix_usleep(unsigned long usec);

/* Returns a block aligned to the page size whose length is size rounded up to whole
 * pages (at least one), or NULL after printing the system error with the prefix
 * "posix_malloc()". The caller frees the block with free(). */
void *posix_malloc(size_t size);

/* posix_malloc with another prefix for the system error (programs that carry their own
 * build of it, under a name of their own). */
void *posix_malloc_prefixed(size_t size, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
