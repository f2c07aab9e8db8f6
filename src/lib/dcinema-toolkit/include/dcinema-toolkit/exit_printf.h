/* Formatted message on standard error, then the end of the process with status 1; and the
 * checked end of standard output for programs whose output a caller redirects into a file
 * it relies on. */
#ifndef DCINEMA_TOOLKIT_EXIT_PRINTF_H
#define DCINEMA_TOOLKIT_EXIT_PRINTF_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the formatted text on standard error and exits with status 1. */
void exit_printf(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

/* Flushes and closes standard output, as the last thing a program writes there. Returns 0
 * when every byte written to it has reached it, else -1 after "<program>: could not write
 * the output: <reason>\n" on standard error (a full disk, a closed or failing output). */
int close_standard_output(const char *program);

#ifdef __cplusplus
}
#endif

#endif
