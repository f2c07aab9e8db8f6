/* Crash handler of the C daemons. */
#ifndef DCINEMA_TOOLKIT_CRASH_HANDLER_H
#define DCINEMA_TOOLKIT_CRASH_HANDLER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs one handler (SA_SIGINFO) for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and
 * SIGPIPE; for a signal that cannot be set it prints "sigaction(SIGSEGV): <reason>\n"
 * (with that signal's name) on standard error. Returns 1.
 *
 * On a signal the handler writes on standard error "[<time>] Program received signal
 * <description>.\n", "Stack trace:\n", up to 32 frames "#<n> 0x<address> in <symbol> from
 * <object>\n" (the address in full width; the trace stops after the frame of main) and
 * "End of stack trace.\n", then ends the process with status 255. Programs link with
 * -rdynamic (ENABLE_EXPORTS) so that their own functions are named. */
int setup_sigsegv(void);

/* The older form: one handler (SA_SIGINFO) for SIGSEGV, SIGBUS, SIGFPE and SIGILL only.
 * On a signal it writes on standard error "Program received signal SIGSEGV, Segmentation
 * fault.\n" (name and description of the signal; "Program received signal <n> (unexpected
 * value !)\n" for another), "Stack trace (non-dedicated):\n", up to 20 frames as the
 * system's symbol lines and "End of stack trace.\n", without a time stamp, then ends the
 * process with status 255. Returns 1. */
int setup_sigsegv_non_dedicated(void);

#ifdef __cplusplus
}
#endif

#endif
