/* Walker over the subdirectories of one directory (no descent). */
#ifndef DCINEMA_TOOLKIT_DIRECTORY_BROWSER_H
#define DCINEMA_TOOLKIT_DIRECTORY_BROWSER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct directory_browser DIRECTORY_BROWSER_T;

/* Opens a walker over the entries of the directory at path; with a suffix, only entries
 * whose names end with it are reported. A directory that cannot be opened gives a walker
 * that reports nothing. Returns NULL when memory runs out. Freed with
 * directory_browser_delete. */
DIRECTORY_BROWSER_T *directory_browser_create(const char *path, const char *suffix);

/* Returns the full path ("<path>/<name>") of the next entry that is a directory (symbolic
 * links are followed; "." and ".." are skipped), or NULL at the end. The text lives in
 * the walker and is reused by the next call. */
const char *directory_browser_get_next_directory(DIRECTORY_BROWSER_T *browser);

/* Closes the walker's directory and frees it; NULL is accepted. */
void directory_browser_delete(DIRECTORY_BROWSER_T *browser);

#ifdef __cplusplus
}
#endif

#endif
