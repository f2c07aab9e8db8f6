// glowd's parts: the LED command sender, the disk LEDs and the front-panel state. All run
// on the daemon's one thread.
#ifndef GLOWD_GLOWD_H
#define GLOWD_GLOWD_H

#include <sys/types.h>

#include "panelmgrd/board_status.h"

namespace glowd {

constexpr int DISKS = 3;  // sda, sdb, sdc in slots 0-2

// Queues LED commands for the board daemon. A failed send is logged once (until a send
// works again) and, when the queue is gone, the queue is looked up again; the caller
// keeps its old state so that the next pass sends again.
class LedSender {
public:
    // Looks the queue up; false (errno set) when there is none.
    bool open();
    bool send_cpu_led(int led, int colour);
    bool send_raid_led(int slot, int kind, int state);

private:
    bool send(int code, int a1, int a2, int a3);
    int deliver(const board_command_msg &msg);
    int queue_ = -1;
    bool failing_ = false;       // the failure has been logged
    double stop_deadline_ = 0;  // monotonic time the sends give up at, once a stop is requested
};

// RAID health and disk activity, kept between passes.
class DiskLeds {
public:
    // Reads /proc/mdstat and /proc/diskstats and sends the changed LED values.
    void pass(LedSender &leds);

private:
    void update_raid_health(LedSender &leds);
    void update_activity(LedSender &leds);
    void update_activity_led(LedSender &leds, int disk, long value);

    bool healthy_[DISKS] = {true, true, true};
    long last_io_[DISKS] = {-1, -1, -1};
    bool busy_[DISKS] = {false, false, false};
};

// The front-panel state machine and its two CPU LEDs.
class FrontPanel {
public:
    void pass(LedSender &leds);

private:
    int find_state();
    bool soap_daemon_alive();

    int led_state_ = 0;          // 0: no state yet
    int removable_countdown_ = -1;
    pid_t soap_pid_ = 0;         // where the SOAP service was last found
};

}  // namespace glowd

#endif
