/* Allocation that ends the process when memory runs out.
 *
 * Each function takes the caller's name for its messages. When memory runs out it prints
 * "<caller>(): Out of memory.\n" on standard error and ends the process with status 12
 * (ENOMEM); it never returns NULL for that reason. Blocks are freed with checked_free or
 * free(). */
#ifndef DCINEMA_TOOLKIT_CHECKED_ALLOC_H
#define DCINEMA_TOOLKIT_CHECKED_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status of a process that ran out of memory. */
#define CHECKED_ALLOC_EXIT_STATUS 12

/* A block of size bytes (a size of 0 gives a minimal block). */
void *checked_malloc(size_t size, const char *caller);

/* A zeroed block for count items of size bytes (an overflowing product runs out). */
void *checked_calloc(size_t count, size_t size, const char *caller);

/* The block resized to size bytes, moved when needed (block may be NULL). */
void *checked_realloc(void *block, size_t size, const char *caller);

/* A new copy of text; NULL after "<caller>(): Try to strdup a NULL pointer.\n" for a
 * missing text. */
char *checked_strdup(const char *text, const char *caller);

/* A new copy of at most n characters of text; NULL after "<caller>(): Try to strndup a
 * NULL pointer.\n" for a missing text. */
char *checked_strndup(const char *text, size_t n, const char *caller);

/* Frees block and returns 0; a missing block prints "<caller>(): Try to free a NULL
 * pointer.\n", frees nothing and returns -1. */
int checked_free(void *block, const char *caller);

#ifdef __cplusplus
}
#endif

#endif
