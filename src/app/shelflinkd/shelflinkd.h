/*
 * shelflinkd: keeps up to four NAS units mounted and their content linked, through the
 * maintenance script, and publishes their state to the SNMP agent.
 *
 * The worker's main loop and its monitor thread share the entries and state words; every
 * change of a state word and every script run happens under one mutex (nas_lock).
 */
#ifndef SHELFLINKD_H
#define SHELFLINKD_H

#include <stdint.h>

#include <atomic>

#define SHELFLINKD_VERSION "2.1.0"
#define SHELFLINKD_DATABASE "/quorin/etc/shelflinkd.xml"
#define SHELFLINKD_SCRIPT "/quorin/sbin/shelflinkd_tools.sh"
#define SHELFLINKD_QUEUE_PATH "/quorin/bin/shelflinkd.out"
#define SHELFLINKD_QUEUE_ID 0xC3
#define SHELFLINKD_LOG "/quorin/log/shelflinkd.log"
#define SHELFLINKD_ALARM_LOG "/quorin/log/alarms.log"
#define SHELFLINKD_SNMP_DIR "/tmp/snmp/"
#define SHELFLINKD_ALARM_DIR "/tmp/alarms/"
#define NAS_MAX 4

/* State word bits. */
enum {
    NAS_MOUNT_FAILED = 0x001,
    NAS_MOUNTED = 0x002,
    NAS_LINK_FAILED = 0x004,
    NAS_LINKED = 0x008,
    NAS_UNLINK_FAILED = 0x010,
    NAS_UNLINKED = 0x020,
    NAS_UNMOUNT_FAILED = 0x040,
    NAS_UNMOUNTED = 0x080,
    NAS_REMOUNT_FAILED = 0x100,
    NAS_LOCKED = 0x200,
};

/* Events that change a state word. */
enum nas_event {
    NAS_EV_MOUNT_FAILED,
    NAS_EV_MOUNTED,
    NAS_EV_LINK_FAILED,
    NAS_EV_LINKED,
    NAS_EV_UNLINK_FAILED,
    NAS_EV_UNLINKED,
    NAS_EV_UNMOUNT_FAILED,
    NAS_EV_UNMOUNTED,
    NAS_EV_REMOUNT_FAILED,
    NAS_EV_LOCK,
    NAS_EV_UNLOCK,
};

typedef struct NAS_ENTRY {
    int number; /* 1-4; 0 = empty slot */
    char name[20];
    char enabled; /* '1' kept; '0' after a failed unmount */
    char address[20];
    char dir[1000];
    char type[20];
    char rw; /* '1' writable: the access log is kept */
    char options[200];
    char annotation[400];
    char product[200];
} NAS_ENTRY_T;

typedef struct NAS_STATE {
    int number; /* 0 while unused */
    uint32_t state;
} NAS_STATE_T;

/* Applies an event to a state word for NAS number; returns whether NAS_LOCKED was set
 * before (meaningful for lock and unlock). */
int nas_state_event(NAS_STATE_T *st, int number, enum nas_event event);
/* True when every bit of mask is set and the NAS number is not 0. */
int nas_state_test(const NAS_STATE_T *st, uint32_t mask);

/* Empties an entry (number 0, enabled '0', rw '0', texts empty). */
void nas_entry_clear(NAS_ENTRY_T *entry);
/* Reads the database into four fresh entries (index = number - 1); 0, or -1 when the file
 * could not be read (the entries then stay empty). */
int nas_database_load(const char *path, NAS_ENTRY_T entries[NAS_MAX]);

/* How the worker's clock runs: one tick of tick_ms; the configuration is checked every
 * check_ticks, every NAS brought up every up_ticks, and managed every manage_ticks. */
struct shelflinkd_timing {
    int tick_ms;
    int check_ticks;
    int up_ticks;
    int manage_ticks;
};
extern const struct shelflinkd_timing shelflinkd_real_timing;

/* The worker: runs until the stop message or SIGINT/SIGTERM, then its stop pass; returns
 * its exit status. verbose is passed to every script command. */
int shelflinkd_worker(int verbose, const struct shelflinkd_timing *timing);

/* Under -d: starts a worker process (run_worker's result is its exit status), restarting a
 * worker that did not exit with 0, no sooner than restart_seconds after its start. Returns
 * when a worker exited with 0. */
int shelflinkd_supervise(int restart_seconds, int (*run_worker)(void *), void *context);

#endif
