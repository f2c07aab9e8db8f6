/* Formatted message on standard error, then the end of the process with status 1. */
#ifndef DCINEMA_TOOLKIT_EXIT_PRINTF_H
#define DCINEMA_TOOLKIT_EXIT_PRINTF_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the formatted text on standard error and exits with status 1. */
void exit_printf(const char *format, ...) __attribute__((format(printf, 1, 2), noreturn));

#ifdef __cplusplus
}
#endif

#endif
