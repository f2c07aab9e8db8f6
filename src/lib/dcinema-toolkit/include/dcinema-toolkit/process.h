/* Running a child program and collecting its output.
 *
 * A description is made with process_create, given its program and arguments with
 * process_add_argument_list, run (any number of times) with process_exec and freed with
 * process_delete. One description is used by one thread at a time. */
#ifndef DCINEMA_TOOLKIT_PROCESS_H
#define DCINEMA_TOOLKIT_PROCESS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct process PROCESS_T;

/* Size of each of the output and error capture buffers. */
#define PROCESS_CAPTURE_SIZE 4096

/* Receives one piece of the child's output (length bytes, zero-terminated, valid during
 * the call only) on the thread that runs process_exec. */
typedef void (*process_output_callback)(const char *data, size_t length, void *user);

/* Returns a new description with an empty argument list and callbacks that do nothing,
 * or NULL when memory runs out. Freed with process_delete. */
PROCESS_T *process_create(void);

/* Appends the texts up to a NULL in order (the first one ever added is the program,
 * looked up in PATH). The texts are copied. Returns 0, or -1 when one cannot be added. */
int process_add_argument_list(PROCESS_T *process, ...) __attribute__((sentinel));

/* Sets the callbacks that receive the child's standard output and standard error (NULL
 * for one that does nothing), and the user pointer passed to both. */
void process_set_output_callbacks(PROCESS_T *process, process_output_callback on_output,
                                  process_output_callback on_error, void *user);

/* Runs the program in a child process with its standard output and error on pipes whose
 * data go to the callbacks, and waits until the child ends. What the pipes hold when it
 * ends is handed on too. Descendants that still hold the pipes then (a service started in
 * the background) are not waited for: each pipe they hold is handed to a small drain
 * process ("/bin/cat" into /dev/null, holding nothing else of the caller's) that reads it
 * until the last of them has closed it, so that they live on and can write, also after
 * the caller has ended; what they write then reaches no callback. Returns 0 whatever the
 * child's own status, or -1 when there is no program or pipe, fork or waitpid fails
 * ("process_exec(): System call pipe() failed!\n" and the like on standard error). A
 * failing execvp makes the child print "process_exec(): System call execvp() failed!\n"
 * on its standard error and end with status 1. */
int process_exec(PROCESS_T *process);

/* Frees the description, its arguments and its buffers; NULL is accepted. */
void process_delete(PROCESS_T *process);

#ifdef __cplusplus
}
#endif

#endif
