#include <cerrno>
#include <cstring>

#include "dcinema-toolkit/log.h"
#include "glowd.h"
#include "panelmgrd/board_status.h"

namespace glowd {

bool LedSender::open()
{
    queue_ = board_queue_lookup();
    return queue_ >= 0;
}

bool LedSender::send(int code, int a1, int a2, int a3)
{
    board_command_msg msg = board_command_make(code, a1, a2, a3);
    v_printf(V_DEBUG, "Sending board command %d (%d, %d, %d)\n", code, a1, a2, a3);
    if (queue_ >= 0 && board_send_command(queue_, &msg) == 0) {
        failing_ = false;
        return true;
    }
    int err = queue_ >= 0 ? errno : EIDRM;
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
