/* Small file helpers: one value or one text per file. Buffers belong to the caller. The
 * readers read regular files only (through safe_file_read): a FIFO, socket, device or
 * directory at the name counts as a file that cannot be read, and is never waited on. */
#ifndef DCINEMA_TOOLKIT_FILE_H
#define DCINEMA_TOOLKIT_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text the read_* helpers take from a file, in bytes. */
#define FILE_READ_MAX 2047
/* Longest text load_uint32_from_file takes from a file, in bytes. */
#define FILE_UINT32_READ_MAX 255

/* Reads at most 2,047 bytes of the file, cuts them at the first line end (CR or LF) and
 * copies at most size - 1 characters, zero-terminated, into buffer. Returns 0, or -1 when
 * the file cannot be read or size is 0. */
int read_string_from_file(const char *path, char *buffer, size_t size);
/* (Every reader here leaves errno set when it gives -1 for a file it could not read.) */

/* Like read_string_from_file without cutting at the line end. */
int read_text_from_file(const char *path, char *buffer, size_t size);

/* Creates or truncates the file (created with mode) and writes text. Returns 0, or -1
 * when the file cannot be opened or not all bytes are written. */
int write_text_to_file(const char *path, mode_t mode, const char *text);

/* Reads the first line as a decimal integer (leading blanks and a sign allowed). Returns
 * 0, or -1 when the file cannot be opened or holds no number in the range of int. */
int read_integer_from_file(const char *path, int *value);

/* Reads at most 255 bytes and scans one unsigned decimal number (leading blanks
 * allowed). Returns 0, or -1 when the file cannot be read or holds no such number. */
int load_uint32_from_file(const char *path, uint32_t *value);

/* Creates or truncates the file (mode 0664) and writes the value in decimal and a line
 * feed. Returns 0 or -1. */
int save_uint32_to_file(const char *path, uint32_t value);

/* Writes all length bytes to the descriptor, retrying interrupted and partial writes.
 * Returns 0, or -1 when a write fails. */
int file_write_all(int fd, const void *data, size_t length);

/* Creates or truncates the file with mode and closes it. Returns 0 or -1. */
int touch_file(const char *path, mode_t mode);

/* Fills buffer with zeros, then reads the first line of the file (at most size - 2
 * characters) cut at the first CR or LF. Returns 0, or -1 when the file cannot be opened
 * (the buffer then holds zeros). */
int load_string_from_file(const char *path, char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
