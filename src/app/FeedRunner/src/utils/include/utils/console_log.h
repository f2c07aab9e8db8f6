/* Console logger of the live stream player, the stream receiver and the frame server.
 *
 * One process-wide level, 3 at start: a message of level L is printed when L is below
 * it. Levels: 0 error, 1 warning, 2 information, 3 and above debug. Lines go to standard
 * output as "[<ctime text>] [Info   ] <message>"; messages carry their own line end.
 * There is no lock: call it from one thread. */
#ifndef FEEDRUNNER_UTILS_CONSOLE_LOG_H
#define FEEDRUNNER_UTILS_CONSOLE_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Level at start. */
#define CONSOLE_LOG_DEFAULT_LEVEL 3
/* Highest level console_log_verbosity_set takes. */
#define CONSOLE_LOG_MAX_LEVEL 4

void console_log_verbosity_increase(void);
void console_log_verbosity_decrease(void);
/* Sets the level to n, at most CONSOLE_LOG_MAX_LEVEL; returns the level now set. */
int console_log_verbosity_set(int n);

/* Prints the prefix and the message when level is below the logger's level. A counter
 * other than NULL whose value is not -1 adds " [#<value>]" to the prefix. Returns the
 * result of printing the message, or 0 when nothing was printed. */
int console_log_print(const int *counter, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
