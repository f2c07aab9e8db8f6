// The status segment and the command queue: created exclusively by the daemon, removed at
// its orderly end or by --cleanup after a crash.
#include <cerrno>
#include <cstring>

#include "dcinema-toolkit/log.h"
#include "panelmgrd.h"

namespace panelmgrd {

namespace {

// Permission bits 0: only privileged processes reach the objects.
constexpr int CREATE_FLAGS = IPC_CREAT | IPC_EXCL | 0;

// Removes whichever objects this process has already created, then exits with status 1. The error
// number arrives by value, so the removal calls cannot overwrite the errno being reported.
[[noreturn]] void fail(Daemon &d, const char *what, int err)
{
    if (d.segment >= 0)
        shmctl(d.segment, IPC_RMID, nullptr);
    if (d.queue >= 0)
        msgctl(d.queue, IPC_RMID, nullptr);
    // A null text means the caller has already logged its own message.
    if (what)
        v_printf(V_ERROR, "panelmgrd: %s%s\n", what, strerror(err));
    finish(1);
}

}  // namespace

void create_board_objects(Daemon &d)
{
    key_t key = board_status_key();
    if (key == (key_t)-1)
        fail(d, "failed to create IPC queue: ", errno);
    // Exclusive creation doubles as the single-instance check: a queue already under this key
    // gives EEXIST, and the id stays negative, so fail() leaves that queue alone.
    d.queue = msgget(key, CREATE_FLAGS);
    if (d.queue < 0) {
        if (errno != EEXIST)
            fail(d, "failed to create IPC queue: ", errno);
        v_printf(V_ERROR, "panelmgrd: it seems another panelmgrd is already running, if not please call the "
                          "daemon again with --cleanup.\n");
        fail(d, nullptr, 0);
    }
    // If only the segment exists already, fail() removes the queue made just above but not the
    // segment, whose id is negative here.
    d.segment = shmget(key, BOARD_STATUS_SHM_SIZE, CREATE_FLAGS);
    if (d.segment < 0) {
        if (errno != EEXIST)
            fail(d, "failed to create shared memory: ", errno);
        v_printf(V_ERROR, "panelmgrd: another panelmgrd is already running.\n");
        fail(d, nullptr, 0);
    }
    d.status = board_segment_attach(d.segment);
    if (!d.status)
        fail(d, "failed to attach shared memory: ", errno);
    memset(d.status, 0, BOARD_STATUS_SHM_SIZE);
    // The loop's HDMI status command compares its index with this count, so 2 admits indexes 0 and
    // 1.
    d.status->hdmi_count = BOARD_HDMI_IN_USE;
}

void remove_board_objects(Daemon &d)
{
    if (d.status)
        shmdt(d.status);
    d.status = nullptr;
    // The kernel destroys a removed segment only after the last detach, so clients still attached
    // keep a valid mapping.
    if (d.segment >= 0)
        shmctl(d.segment, IPC_RMID, nullptr);
    if (d.queue >= 0)
        msgctl(d.queue, IPC_RMID, nullptr);
    d.segment = d.queue = -1;
}

void cleanup_board_objects()
{
    // Works from the key alone, since no Daemon exists on this path; a failed lookup gives -1 and
    // is skipped.
    int queue = board_queue_lookup();
    if (queue >= 0)
        msgctl(queue, IPC_RMID, nullptr);
    int segment = board_segment_lookup();
    if (segment >= 0)
        shmctl(segment, IPC_RMID, nullptr);
}

}  // namespace panelmgrd
