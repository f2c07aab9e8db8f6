#include <sys/msg.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "dcinema-toolkit/daemon_signals.h"

#include "dcinema-toolkit/log.h"
#include "glowd.h"
#include "panelmgrd/board_status.h"

namespace glowd {

bool LedSender::open()
{
    queue_ = board_queue_lookup();
    return queue_ >= 0;
}

namespace {

constexpr long RETRY_NSEC = 10 * 1000 * 1000;  // between two tries at a full queue
constexpr double STOP_GRACE_SECONDS = 0.5;     // for every send after a stop request

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

// Waits while the queue is full, as a blocking send does, but only until a stop is
// requested: from then on every send together gets STOP_GRACE_SECONDS, so the end of the
// run comes whatever the queue holds. -1 with errno EAGAIN when it gave up.
int LedSender::deliver(const board_command_msg &msg)
{
    for (;;) {
        if (msgsnd(queue_, &msg, BOARD_COMMAND_TEXT_SIZE, IPC_NOWAIT) == 0)
            return 0;
        if (errno != EAGAIN && errno != EINTR)
            return -1;
        if (daemon_signals_stop_requested()) {
            if (stop_deadline_ == 0)
                stop_deadline_ = monotonic() + STOP_GRACE_SECONDS;
            if (monotonic() >= stop_deadline_) {
                errno = EAGAIN;
                return -1;
            }
        }
        timespec pause{0, RETRY_NSEC};
        nanosleep(&pause, nullptr);
    }
}

bool LedSender::send(int code, int a1, int a2, int a3)
{
    board_command_msg msg = board_command_make(code, a1, a2, a3);
    v_printf(V_DEBUG, "Sending board command %d (%d, %d, %d)\n", code, a1, a2, a3);
    if (queue_ >= 0 && deliver(msg) == 0) {
        failing_ = false;
        return true;
    }
    int err = queue_ >= 0 ? errno : EIDRM;
    if (err == EAGAIN)
        return false;  // given up at the end of the run: not reported
    if (!failing_) {
        v_printf(V_ERROR, "Failed to send LED command: %s\n", strerror(err));
        failing_ = true;
    }
    // A restarted board daemon has a new queue under the same key.
    if (err == EINVAL || err == EIDRM)
        queue_ = board_queue_lookup();
    return false;
}

bool LedSender::send_cpu_led(int led, int colour)
{
    return send(BOARD_CMD_SET_CPU_LED, led, colour, 0);
}

bool LedSender::send_raid_led(int slot, int kind, int state)
{
    return send(BOARD_CMD_SET_RAID_LED, slot, kind, state);
}

}  // namespace glowd
