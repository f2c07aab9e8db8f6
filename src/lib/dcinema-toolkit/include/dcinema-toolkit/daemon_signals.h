/* Signal flags of the daemons that stop on SIGINT or SIGTERM and note SIGPIPE.
 *
 * The handlers only set flags; the program's loop reads them and writes any log line, so
 * that a handler never waits for the logger's lock held by the code it interrupted. */
#ifndef DCINEMA_TOOLKIT_DAEMON_SIGNALS_H
#define DCINEMA_TOOLKIT_DAEMON_SIGNALS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the handlers for SIGINT, SIGTERM and SIGPIPE, in this order, with posix_signal.
 * Returns NULL, or the name ("SIGINT", "SIGTERM", "SIGPIPE") of the first signal whose
 * handler cannot be set. */
const char *daemon_signals_install(void);

/* Nonzero once SIGINT or SIGTERM has arrived. */
int daemon_signals_stop_requested(void);

/* Nonzero when SIGPIPE has arrived since the previous call, which it clears. */
int daemon_signals_take_sigpipe(void);

#ifdef __cplusplus
}
#endif

#endif
