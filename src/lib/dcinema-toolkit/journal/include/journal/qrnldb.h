/* The journal daemon client: a logger, which queues LDB documents and sends them to the
 * daemon's local stream socket from a sender thread, and a listener, which registers with
 * the daemon's XML-RPC port and collects the LDB documents the daemon pushes, from a
 * receiver thread that reconnects by itself.
 *
 * Posting and waiting may happen from any thread; creation, registration and deletion
 * belong to the connection's owner. Failures are recorded in the calling thread's
 * last-error record of the journal library (LDB_error_code, LDB_strerror). */
#ifndef JOURNAL_QRNLDB_H
#define JOURNAL_QRNLDB_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "journal/ldb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QRNLDB_SOCKET_TYPE_Logger 1
#define QRNLDB_SOCKET_TYPE_Listener 2

/* The daemon's endpoints. */
#define QRNLDB_LOGGER_PATH "/tmp/.LDB-unix"
#define QRNLDB_LISTENER_PORT 12195

/* Connection states (QRNLDB_SOCKET_T.state). */
#define QRNLDB_STATE_RUNNING 0
#define QRNLDB_STATE_FINISH 1 /* the logger sends what is queued, then ends */
#define QRNLDB_STATE_STOP 2   /* stop now */

/* One queued document. */
typedef struct QRNLDB_SOCKET_MSG_T {
    struct list_head list;
    char *text;      /* one document (owned) */
    uint32_t length; /* bytes of text without terminator */
    uint32_t sent;   /* bytes already sent */
} QRNLDB_SOCKET_MSG_T;

/* A logger or listener connection. */
typedef struct QRNLDB_SOCKET_T {
    uint32_t type;             /* QRNLDB_SOCKET_TYPE_Logger or QRNLDB_SOCKET_TYPE_Listener */
    int32_t state;             /* QRNLDB_STATE_*; read by the worker, changed atomically */
    int fd;                    /* socket, -1 when none */
    char *filter;              /* listener: notification filter (owned, may be absent) */
    pthread_t thread;          /* the worker thread, when thread_started */
    int thread_started;
    sem_t semaphore;           /* counts the queued messages */
    QRNLDB_SOCKET_MSG_T messages; /* queue head, oldest first (messages.list) */
    pthread_mutex_t mutex;     /* guards messages */
} QRNLDB_SOCKET_T;

/* A new connection: a logger connected to the daemon with its sender running, or an idle
 * listener. NULL on failure (code 1 with the failing call; code 4 "type: %u"). */
QRNLDB_SOCKET_T *QRNLDB_SOCKET_T_create(uint32_t type);
/* Ends and frees a connection. A logger first sends what is queued; a daemon that stops
 * reading bounds this (three 5-second stalls on one message, or 30 s in all), after which
 * the undelivered messages are reported as lost and code 1 is recorded. Returns 0. */
int QRNLDB_SOCKET_T_delete(QRNLDB_SOCKET_T *s);
/* Logger: queues a copy of xml and wakes the sender; returns 0. */
int QRNLDB_SOCKET_T_post(QRNLDB_SOCKET_T *s, const char *xml);
/* Logger: posts the records as one LDB document named name; returns 0, -1 when no memory
 * stream can be had, or the writer's result. */
int QRNLDB_SOCKET_T_serialize_post(QRNLDB_SOCKET_T *s, const char *name, const LDB_RECORD_LIST *records);
/* Listener: stops a running receiver, keeps a copy of filter (may be NULL) and starts a new
 * receiver; returns 0 or -1. */
int QRNLDB_SOCKET_T_listener_register_for_notification(QRNLDB_SOCKET_T *s, const char *filter);
/* Listener: waits for the next received document (ms < 0: without limit) and hands it over
 * in *xml (free with free()); returns 0, or -1 when the wait ends without one (code 1). */
int QRNLDB_SOCKET_T_listener_wait(QRNLDB_SOCKET_T *s, int ms, char **xml);

/* Inner operations. */
QRNLDB_SOCKET_MSG_T *QRNLDB_SOCKET_MSG_T_create(const char *text);
int QRNLDB_SOCKET_MSG_T_delete(QRNLDB_SOCKET_MSG_T *message);
QRNLDB_SOCKET_T *QRNLDB_SOCKET_LOGGER_T_create(void);
void *QRNLDB_SOCKET_LOGGER_T_thread(void *connection);
int QRNLDB_SOCKET_LOGGER_T_delete(QRNLDB_SOCKET_T *s);
QRNLDB_SOCKET_T *QRNLDB_SOCKET_LISTENER_T_create(void);
void *QRNLDB_SOCKET_LISTENER_T_thread(void *connection);
int QRNLDB_SOCKET_LISTENER_T_thread_free(QRNLDB_SOCKET_T *s);
int QRNLDB_SOCKET_LISTENER_T_delete(QRNLDB_SOCKET_T *s);

#ifdef __cplusplus
}
#endif

#endif
