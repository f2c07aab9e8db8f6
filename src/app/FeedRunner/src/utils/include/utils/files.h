/* File and directory functions of the player's utility layer. Messages go to standard
 * error. */
#ifndef FEEDRUNNER_UTILS_FILES_H
#define FEEDRUNNER_UTILS_FILES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest path remove_tree_contents builds, in characters. */
#define UTILS_PATH_MAX 4095
/* Largest read of copy_file. */
#define UTILS_COPY_CHUNK 1048576

/* Creates every missing directory of path (mode 0755). 0 when all exist as directories,
 * else -1, also when any component is a symbolic link (none is followed). */
int mkdir_recursive(const char *path);

/* Copies source to destination (created or truncated, mode 0644). 0 when every byte of
 * the source was copied, else -1. */
int copy_file(const char *destination, const char *source);

/* Removes everything below the directory path, which stays; symbolic links are removed
 * as links and never followed. 0, or -1 when path cannot be opened. */
int remove_tree_contents(const char *path);

/* Totals of directory_usage. */
struct directory_usage_totals {
    uint64_t bytes;        /* sizes of the regular files */
    unsigned files;        /* regular files */
    unsigned directories;  /* directories below the top one */
};

/* Adds up the regular files and directories below path (links are not followed).
 * 0, or -1 when the top directory cannot be opened. */
int directory_usage(const char *path, struct directory_usage_totals *totals);

/* Writes text to path + ".swp" and renames it over path. The rename's result, or -1
 * when the ".swp" file cannot be opened or written. */
int write_file_atomically(const char *path, const char *text);

/* when as "YYYY-MM-DDThh:mm:ss+00:00", written atomically. */
int write_time_file(const char *path, time_t when);
/* The low 16 bits of value in decimal, written atomically. */
int write_uint16_file(const char *path, unsigned value);
/* value as "%llu", written atomically. */
int write_uint64_file(const char *path, uint64_t value);

/* The text after the last "/" at index 1 or later, or the whole text. */
const char *path_last_component(const char *text);
/* The text after the last "/", or the whole text. */
const char *path_after_last_slash(const char *text);
/* First place where all of pattern lies within the first n bytes of text (stopping at
 * its end), or NULL; an empty pattern matches at the start. */
const char *strnstr(const char *text, const char *pattern, size_t n);

/* Size of the file, 0 when stat fails. */
uint64_t file_size(const char *path);
/* Bytes available to unprivileged users on the file system of path, 0 on failure. */
uint64_t free_space(const char *path);
/* Points descriptors 0, 1 and 2 at /dev/null (they are closed when it cannot be opened). */
void stdio_to_null(void);

#ifdef __cplusplus
}

namespace feedrunner {
// The player's page-aligned allocation: a block of size rounded up to whole pages, or
// NULL after perror("posix_malloc()::posix_memalign()"). Freed with free(). Kept apart
// from the toolkit's C function of the same name by its C++ linkage.
void *posix_malloc(size_t size);
}  // namespace feedrunner
#endif

#endif
