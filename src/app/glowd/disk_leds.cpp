// The RAID slot LEDs: warning from the RAID members in /proc/mdstat, activity from the
// I/O time counters in /proc/diskstats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "glowd.h"
#include "panelmgrd/board_status.h"

namespace glowd {

namespace {

// Drives the warning and activity LEDs of the disk slots, one pass at a time. A pass first counts
// each disk's healthy memberships in the two arrays, then compares each disk's I/O time with that
// of the pass before. The remembered values change only when the send succeeded, so a refused
// command is tried again on the next pass.
constexpr const char *MDSTAT = "/proc/mdstat";
constexpr const char *DISKSTATS = "/proc/diskstats";
constexpr const char *DISK_NAMES[DISKS] = {"sda", "sdb", "sdc"};
constexpr size_t NAME_FIELD = 3, IO_TIME_FIELD = 13;  // 1-based fields of a diskstats line

// The members of md0 are partition 2, those of md1 partition 1.
struct Array {
    const char *prefix;
    const char *members[DISKS];
};
constexpr Array ARRAYS[] = {{"md0", {"sda2", "sdb2", "sdc2"}}, {"md1", {"sda1", "sdb1", "sdc1"}}};

// A member counts unless its failed mark "F" stands before the next space.
bool member_healthy(const char *line, const char *member)
{
    const char *at = strstr(line, member);
    if (!at)
        return false;
    // Stopping at the space keeps a neighbour's mark out: in "sdc2[2] sdb2[1](F)" sdc2 stays
    // healthy and sdb2 does not.
    size_t span = strcspn(at, " \n");
    return memchr(at, 'F', span) == nullptr;
}

}  // namespace

void DiskLeds::update_raid_health(LedSender &leds)
{
    FILE *f = fopen(MDSTAT, "r");
    if (!f)
        return;  // no RAID state: every disk keeps its health
    // A file that opens but lists neither array leaves zeros here, which raises every warning,
    // unlike a file that cannot be opened.
    int counted[DISKS] = {};
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        for (const Array &array : ARRAYS) {
            if (strncmp(line, array.prefix, strlen(array.prefix)) != 0)
                continue;
            for (int d = 0; d < DISKS; ++d)
                counted[d] += member_healthy(line, array.members[d]) ? 1 : 0;
        }
    }
    fclose(f);
    for (int d = 0; d < DISKS; ++d) {
        // Both arrays must hold a healthy member of the disk: with sdb2 failed and sdb1 good,
        // counted[1] is 1 and slot 1 warns.
        bool healthy = counted[d] == 2;
        if (healthy == healthy_[d])
            continue;
        int state = healthy ? BOARD_RAID_LED_STATE_OFF : BOARD_RAID_LED_STATE_ON;
        if (leds.send_raid_led(d, BOARD_RAID_LED_WARNING, state))
            healthy_[d] = healthy;
    }
}

// A value of -1 means the disk has no diskstats line. Readings of -1, 100, 150, 190, 190 give
// steady on at 100, blink at 150, nothing at 190 and steady on again at the repeated 190.
void DiskLeds::update_activity_led(LedSender &leds, int disk, long value)
{
    long last = last_io_[disk];
    bool sent = true;
    if (value == -1 && last != -1) {
        sent = leds.send_raid_led(disk, BOARD_RAID_LED_ACTIVITY, BOARD_RAID_LED_STATE_OFF);
    } else if (value != -1 && last == -1) {
        sent = leds.send_raid_led(disk, BOARD_RAID_LED_ACTIVITY, BOARD_RAID_LED_STATE_ON);
        // The first reading has nothing to compare with, so a returning disk starts as idle
        // whatever it was doing before it vanished.
        if (sent)
            busy_[disk] = false;
    } else if (value != -1) {
        bool busy = value != last;
        if (busy != busy_[disk]) {
            sent = leds.send_raid_led(disk, BOARD_RAID_LED_ACTIVITY,
                                      busy ? BOARD_RAID_LED_STATE_BLINK : BOARD_RAID_LED_STATE_ON);
            if (sent)
                busy_[disk] = busy;
        }
    }
    if (sent)
        last_io_[disk] = value;
}

void DiskLeds::update_activity(LedSender &leds)
{
    FILE *f = fopen(DISKSTATS, "r");
    if (!f)
        return;
    long values[DISKS] = {-1, -1, -1};
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string w; fields >> w;)
            field.push_back(w);
        if (field.size() < NAME_FIELD)
            continue;
        for (int d = 0; d < DISKS; ++d) {
            // The whole name is compared, so the partition lines such as sda1 do not overwrite the
            // disk's value.
            if (field[NAME_FIELD - 1] != DISK_NAMES[d])
                continue;
            values[d] = field.size() >= IO_TIME_FIELD ? strtol(field[IO_TIME_FIELD - 1].c_str(), nullptr, 10) : 0;
        }
    }
    fclose(f);
    for (int d = 0; d < DISKS; ++d)
        update_activity_led(leds, d, values[d]);
}

void DiskLeds::pass(LedSender &leds)
{
    update_raid_health(leds);
    update_activity(leds);
}

}  // namespace glowd
