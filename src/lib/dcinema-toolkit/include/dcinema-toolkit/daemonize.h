/* Turning the calling program into a daemon. */
#ifndef DCINEMA_TOOLKIT_DAEMONIZE_H
#define DCINEMA_TOOLKIT_DAEMONIZE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Forks (the parent ends at once with _exit(0)), starts a new session, ignores SIGHUP and
 * forks again (the first child ends with _exit(0)). Unless nochdir is set the survivor
 * changes to "/"; unless noclose is set it reopens standard input (read-only), output and
 * error (read-write) on "/dev/null". Returns 0 in the surviving process, or -1 when a
 * fork, setsid, the signal setting or the change of directory fails. Call it while the
 * process has a single thread. */
int daemonize(int nochdir, int noclose);

/* Reopens standard output, then standard error, for appending to the file at path
 * (created when missing). Returns 0, 1 when standard output cannot be reopened, or 2 when
 * standard error cannot. */
int daemon_append_std_streams(const char *path);

/* Opens the file at path for appending (created with mode 0600 when missing) and puts it
 * on standard output and standard error, both then unbuffered. Returns 0, or -1 when the
 * file cannot be opened (the streams are then left as they were). */
int daemon_log_to_file(const char *path);

/* Opens the log at path for appending (created with mode, less the umask, when missing)
 * before the program detaches, so that a log that cannot be written is reported to the
 * caller and nothing goes into the background. The open does not wait (a FIFO nobody reads
 * fails with ENXIO) and the descriptor is above the standard streams. Returns the descriptor
 * (close-on-exec), or -1 with errno set. */
int daemon_log_open(const char *path, unsigned mode);

/* Puts the descriptor from daemon_log_open on standard output and standard error and
 * closes it; the streams' buffering is left to the caller. Returns 0, or -1 when it could
 * not be duplicated. */
int daemon_log_adopt(int fd);

#ifdef __cplusplus
}
#endif

#endif
