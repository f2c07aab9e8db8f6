/* pacerd: throttles disk, RAID, NAS and network bandwidth while a show plays. The poll
 * loop reads the playback engine's status page and the player flag file and calls the
 * throttling tasks on every change; all of it runs on the poll loop's thread, except the
 * ingest thread of the NAS task. */
#ifndef PACERD_PACERD_H
#define PACERD_PACERD_H

#include <signal.h>
#include <stdint.h>

#include "nas/nas.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PACERD_PAGE_NAME "cuelinkd.out"
#define PACERD_PAGE_PATH "/dev/shm/" PACERD_PAGE_NAME /* where the shared-memory object lives */
#define PACERD_PAGE_SIZE 4096
#define PACERD_PLAYER_FLAG "/tmp/qrnplaylistd/player_running"
#define PACERD_MS_TYPE "/tmp/mainStorage/ms-type"
#define PACERD_IOBAND "/tmp/cuelinkd/ioband"
#define PACERD_RAID_SPEED "/proc/sys/dev/raid/speed_limit_min"
#define PACERD_RATE_DOWNLOAD "/quorin/etc/bayward/ftp_xfer_rate_download"
#define PACERD_RATE_UPLOAD "/quorin/etc/bayward/ftp_xfer_rate_upload"
#define PACERD_INGEST_THROTTLE "/data/.ingest_throttle"
#define PACERD_LOG "/quorin/log/pacerd.log"
#define PACERD_NETWORK_SCRIPT "/quorin/sbin/dyntot-net.sh"

/* Status values. */
enum { PACERD_STOPPED = 0, PACERD_PLAYING = 1, PACERD_PAUSED = 2, PACERD_UNKNOWN = 255 };
enum { PACERD_BUFFER_OK = 0, PACERD_BUFFER_WARNING = 1, PACERD_BUFFER_CRITICAL = 2 };

/* Flags of the status page. */
#define PACERD_FLAG_CACHE_STILL 0x80000000u
#define PACERD_FLAG_HBR 0x00000002u

const char *pacerd_playback_name(int status);
const char *pacerd_buffer_name(int status);
const char *pacerd_player_name(int running);

typedef struct pacerd_task pacerd_task_t;

/* Callbacks of a task, in this order; any may be NULL. */
typedef struct pacerd_task_callbacks {
    void (*playback_changed)(pacerd_task_t *task, int playback);
    void (*buffer_changed)(pacerd_task_t *task, int buffer);
    void (*settled)(pacerd_task_t *task, int playback, int buffer);
    void (*player_changed)(pacerd_task_t *task, int running);
} pacerd_task_callbacks_t;

struct pacerd_task {
    const char *name;
    const pacerd_task_callbacks_t *callbacks;
    void *data;
    pacerd_task_t *next; /* task list, in creation order */
};

/* Allocates a task and appends it to the task list; out of memory ends the process
 * (status 12). */
pacerd_task_t *pacerd_task_create(const char *name, const pacerd_task_callbacks_t *callbacks, void *data);
/* The first task of the list, or NULL. */
pacerd_task_t *pacerd_tasks(void);
/* Frees every task and its data (stopping a running ingest thread); the list is empty. */
void pacerd_tasks_free(void);

/* Creates the tasks: ioband, then raid or nas after "/tmp/mainStorage/ms-type", then
 * dyntot. */
void pacerd_tasks_setup(void);

/* The monitor's state between polls. */
typedef struct pacerd_monitor {
    int playback, buffer, player;        /* 255 at start */
    double playback_changed_at;          /* monotonic seconds */
    double buffer_changed_at;
    uint8_t playback_unsettled, buffer_unsettled, cache_still, hbr, settle_notice;
    uint8_t page_present;                /* page holds this poll's copy of the status page */
    uint8_t page_refused;                /* the name was found not to be a regular file (said once) */
    uint8_t page_held;                   /* another process's write lease kept it from being read (said once) */
    uint8_t page[PACERD_PAGE_SIZE];      /* the copy */
} pacerd_monitor_t;

void pacerd_monitor_init(pacerd_monitor_t *monitor);
/* One poll at the monotonic time now (seconds): copies the status page that the name
 * stands for now (missing when there is none, when it is smaller than PACERD_PAGE_SIZE or
 * when it is not a regular file), reads the player flag, the playback and buffer
 * statuses, and calls the tasks. */
void pacerd_monitor_poll(pacerd_monitor_t *monitor, double now);
/* Ends the monitor (it holds nothing between polls). */
void pacerd_monitor_release(pacerd_monitor_t *monitor);

/* The monotonic clock in seconds. */
double pacerd_now(void);

/* The poll loop: one poll every 100 ms until *stop is set. */
void pacerd_run(volatile sig_atomic_t *stop);

/* The watchdog of -d: forks a worker that returns 0 from this function (the caller then
 * runs it); the watchdog itself never returns: it restarts a worker that ended no sooner
 * than restart_period seconds after that worker's start, and ends with status 0 once a
 * worker has ended while SIGINT or SIGTERM is pending. */
int pacerd_watchdog(unsigned restart_period);

#ifdef __cplusplus
}
#endif

#endif
