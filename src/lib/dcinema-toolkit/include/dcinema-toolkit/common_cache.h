/* Value cache files "/quorin/opt/cache/<name>": a file holds a whole value, or lines
 * "key:value" read by key. */
#ifndef DCINEMA_TOOLKIT_COMMON_CACHE_H
#define DCINEMA_TOOLKIT_COMMON_CACHE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMMON_CACHE_DIR "/quorin/opt/cache/"

/* Zeroes buffer, then reads the entry into it. For a plain name the buffer receives at
 * most size - 1 raw bytes of the file (a trailing line feed included). For "name/key" it
 * receives the value of the first line of the file that starts with the key followed by
 * a colon (blanks after the colon skipped, cut at the line end); for the board file
 * "proc_nerilla0" the key is looked up with a "0x" prefix. Returns buffer, or NULL when
 * the entry name is not a plain name (or name/key), the file cannot be opened or the key
 * is missing. */
char *common_cache_get(const char *entry, char *buffer, size_t size);

/* Writes text (an empty text for NULL) as the whole file of the entry name. Returns 0,
 * or -1 without a plain name or when the file cannot be created or written. */
int common_cache_set(const char *name, const char *text);

#ifdef __cplusplus
}
#endif

#endif
