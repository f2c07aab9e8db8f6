/* The supervising parent of the daemons that keep one worker process alive.
 *
 * watchdog_supervise forks a worker, which returns 0 from the call (the caller then runs
 * the worker's code). The parent never returns: with SIGINT and SIGTERM blocked it waits
 * for the worker, ends with status 0 when either signal is pending once the worker has
 * ended, else prints "Process %d terminated with status %x\n" (pid, raw wait status) on
 * standard error and forks the next worker, no sooner than restart_period seconds after
 * the previous worker's start. A failed fork prints "Call to `fork()' failed: %s.\n" and
 * ends with status 0. Every worker starts with SIGINT and SIGTERM unblocked. */
#ifndef DCINEMA_TOOLKIT_WATCHDOG_H
#define DCINEMA_TOOLKIT_WATCHDOG_H

#ifdef __cplusplus
extern "C" {
#endif

int watchdog_supervise(unsigned restart_period);

#ifdef __cplusplus
}
#endif

#endif
