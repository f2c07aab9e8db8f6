/* Levelled logger of the tool-side programs.
 *
 * Lines look like "[Fri Dec 25 23:30:17 2026][INFO ]: message\n": the local time in
 * ctime form, the level's tag, ": " and the message, which supplies its own line end.
 * Levels 0 and 1 go to standard output, higher levels to standard error; every line is
 * flushed. A message equal to the previous one is only counted; before the next
 * different message "[time][INFO ]: last message repeated N times\n" is written to the
 * stream of the repeated message.
 *
 * Every function may be called from any thread: output is serialised by one mutex.
 */
#ifndef DCINEMA_TOOLKIT_LOG_H
#define DCINEMA_TOOLKIT_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Level numbers; callers may pass plain integers as well. */
enum {
    V_DEBUG = 0,
    V_INFO = 1,
    V_WARNING = 2,
    V_ERROR = 3,
    V_BUG = 4,
    V_ALARM = 5
};

/* Longest formatted message in characters; longer ones are cut. */
#define V_MESSAGE_MAX 8191

/* Writes one line when level is not below the verbosity level (1 at start). Levels
 * above 5 carry the "[ALARM]" tag. Returns 0. */
int v_printf(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Appends one line in the logger's format to the file at path (no repeat folding),
 * creating the file's directory (mode 0775) when it is missing. The line is written only
 * when level is not below the verbosity level. Returns 0, or -1 when the directory cannot
 * be made or written or the file cannot be opened. The file is opened as safe_file.h
 * gives: a link at its name or at its directory, or a file that is not regular, is refused
 * (errno then tells, through safe_file_refused). */
int v_fpprintf(const char *path, unsigned level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Sets the lowest level that is still written; returns the previous one. */
unsigned v_set_verbosity_level(unsigned level);

/* Returns the lowest level that is still written. */
unsigned v_get_verbosity_level(void);

/* Switches coloured level tags (ANSI escapes) on (non-zero) or off (0, the default). */
void v_set_color_mode(int on);

#ifdef __cplusplus
}
#endif

#endif
