/* Files that a daemon running as root writes, creates or removes in a directory that other
 * users can write: /tmp and its shared subdirectories, the NAS shares under /media, /data.
 *
 * Whoever can write such a directory can plant a link where the daemon writes, so that root
 * appends to, truncates or removes a file of the planter's choosing. These calls never act
 * through a link: the file's directory is opened without following a symbolic link at its
 * last component, and the file is then reached by its name inside that directory, again
 * without following a link. Writing is refused, with nothing written or truncated, when
 *   - the name or its directory is a symbolic link, or the file has more than one name
 *     (a hard link): errno ELOOP;
 *   - the name holds a directory: errno EISDIR;
 *   - the name holds anything else that is not a regular file (a FIFO, a device, a
 *     socket): errno EINVAL.
 * A FIFO or device at the name is never waited on. safe_file_refused(errno) tells such a
 * refusal from an ordinary failure (a missing directory, a read-only share, a full disk).
 *
 * Paths are absolute or relative file paths; only the last component of the directory is
 * checked, the components above it are trusted. Where a component above may be a name that
 * others made (a directory of its own in /tmp), safe_file_open_directory walks the whole
 * path without following any link, and the _at forms act inside the directory it opened.
 * Every function may be called from any thread; descriptors and streams returned belong to
 * the caller.
 */
#ifndef DCINEMA_TOOLKIT_SAFE_FILE_H
#define DCINEMA_TOOLKIT_SAFE_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the file with flags, a combination of O_WRONLY or O_RDWR (O_RDONLY is accepted as
 * well) with O_CREAT, O_EXCL, O_TRUNC and O_APPEND; a created file gets mode (less the
 * umask). O_TRUNC empties the file only once it is known to be a regular file of one name.
 * The descriptor is close-on-exec and blocking. Returns it, or -1 with errno set. */
int safe_file_open(const char *path, int flags, mode_t mode);

/* Like fopen with mode "w", "a", "r+", "w+" or "a+" (a trailing "e" or "b" is accepted),
 * through safe_file_open; created files get mode 0666 less the umask. Returns the stream,
 * or NULL with errno set (EINVAL as well for a mode not listed). */
FILE *safe_file_fopen(const char *path, const char *mode);

/* Creates or truncates the file (created with mode less the umask) and writes length bytes
 * of data. Returns 0, or -1 with errno set when it cannot be opened or not every byte is
 * written. */
int safe_file_write(const char *path, mode_t mode, const void *data, size_t length);

/* Replaces the file whole: the data go into a new file without a name in the same
 * directory, given mode exactly (no umask); written whole, it is named "<path>.~tmp~XXXXXX"
 * (the mark ".~tmp~" and six letters or digits chosen at random), which is then renamed over the
 * name; a reader sees the old or the new content, never part of it. Where the file system
 * makes no file without a name, the data are written under the temporary name itself.
 * Whatever stood at the name (a link too) is replaced, never written through; a directory
 * there makes it fail. Refused, with ELOOP, when the directory is a symbolic link. Returns
 * 0, or -1 with errno set; no temporary file is left behind. A temporary name that a writer
 * killed before its rename left (a regular file of this process's user, of one name, that
 * no live writer holds locked) is removed by the first replace of that name in a later
 * process; nothing else beside the name is ever removed ("<path>.backup", "<path>.2024Q1"
 * and any other name without the mark and exactly six letters or digits stay). */
int safe_file_replace(const char *path, mode_t mode, const void *data, size_t length);

/* Makes the file anew, as this process's own, and opens it with flags (O_WRONLY or O_RDWR;
 * the descriptor is close-on-exec and blocking). Whatever stands at the name is never
 * opened or adopted: a file (another user's too), a link or a FIFO there is removed, and the
 * name is then created exclusively and given mode exactly (no umask); a name made again in
 * between is removed again, a few times over, and then fails with EEXIST. A directory at
 * the name fails with EISDIR, and a directory that is a symbolic link with ELOOP. For a
 * file that others must not be able to change or shrink under a mapping while this process
 * uses it. Returns the descriptor, or -1 with errno set. */
int safe_file_create(const char *path, int flags, mode_t mode);

/* Removes the name from its directory; a link standing there is removed itself, never
 * what it points to. Refused, with ELOOP, when the directory is a symbolic link. Returns 0,
 * or -1 with errno set (ENOENT when nothing stands at the name). */
int safe_file_remove(const char *path);

/* Opens the directory path (an O_PATH descriptor, close-on-exec) by walking it one component
 * at a time from "/" (an absolute path) or the working directory, never following a symbolic
 * link another user made: such a link at any component fails with ELOOP (a link of root's or
 * of the process's user is followed), anything else that is not a directory with ENOTDIR. With create, a missing component is made with mode (less the umask), as
 * `mkdir -p` would; nothing is made below a component that is refused. Returns the
 * descriptor, or -1 with errno set. */
int safe_file_open_directory(const char *path, int create, mode_t mode);

/* safe_file_open, safe_file_create and safe_file_replace on the file name (one component:
 * EINVAL for one holding "/", for "." or "..") in the directory opened as directory. */
int safe_file_open_at(int directory, const char *name, int flags, mode_t mode);
int safe_file_create_at(int directory, const char *name, int flags, mode_t mode);
int safe_file_replace_at(int directory, const char *name, mode_t mode, const void *data, size_t length);

/* True when error (an errno value left by the calls above) means the call was refused
 * because of a link or a file that is not regular. */
int safe_file_refused(int error);

/* Reading a file that others can replace (a status page, a file another component
 * exports, a configuration a peer writes). Links are followed, but only a regular file is
 * opened and read: whatever else the name leads to is refused, without being opened or
 * waited on, with errno EISDIR for a directory and EINVAL for a FIFO, a socket or a device
 * (safe_file_refused tells these apart). A regular file that another process holds a
 * write lease on is not waited for either: it fails at once with EWOULDBLOCK, as a file
 * that cannot be read now. A file that shrinks while it is read gives what it still holds;
 * nothing is mapped. */

/* Opens the regular file for reading. The descriptor is close-on-exec and blocking.
 * Returns it, or -1 with errno set. */
int safe_file_open_read(const char *path);

/* The same as a stream opened with mode "r" (close-on-exec); NULL with errno set. */
FILE *safe_file_fopen_read(const char *path);

/* Reads the regular file from its start until its end or until size bytes are read.
 * Returns the count, or -1 with errno set. */
ssize_t safe_file_read(const char *path, void *buffer, size_t size);

/* Reads the whole regular file into a new buffer with one zero byte after the data, which
 * the caller frees with free(); *length is the count of data bytes. A file of more than
 * limit bytes fails with EFBIG. Returns 0, or -1 with errno set (ENOMEM when memory runs
 * out) and *data NULL. */
int safe_file_read_all(const char *path, size_t limit, char **data, size_t *length);

#ifdef __cplusplus
}
#endif

#endif
