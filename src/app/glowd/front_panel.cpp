// The front-panel state: the first condition of the table that holds, shown on the two
// CPU LEDs.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <glob.h>
#include <unistd.h>

#include "dcinema-toolkit/directory_browser.h"
#include "dcinema-toolkit/log.h"
#include "glowd.h"
#include "panelmgrd/board_status.h"

namespace glowd {

namespace {

constexpr const char *SOAP_PROCESS = "qrnsoapd";
constexpr const char *REMOVABLE_DISK = "/sys/block/sdh";
constexpr size_t STATUS_LINE_MAX = 255;
constexpr int REMOVABLE_STATE = 3;
constexpr int REMOVABLE_PASSES = 5;  // passes before LED 0 stops blinking

struct StateRow {
    int state;
    const char *alarm;  // flag file under /tmp/alarms, or nullptr for a test of its own
    int led0, led1;
};

// In order of precedence, after state 1 (no SOAP service) and before 3 and 2.
constexpr StateRow ALARM_STATES[] = {
    {4, "/tmp/alarms/RAID_standby", BOARD_LED_ORANGE, BOARD_LED_GREEN},
    {11, "/tmp/alarms/SM_NETWORK_error", BOARD_LED_RED, BOARD_LED_RED},
    {10, "/tmp/alarms/STOR_data_state_error", BOARD_LED_RED, BOARD_LED_ORANGE},
    {9, "/tmp/alarms/SM_MARRIAGE_error", BOARD_LED_RED, BOARD_LED_OFF},
    {8, nullptr, BOARD_LED_ORANGE, BOARD_LED_RED},  // temperature alarm
    {7, "/tmp/alarms/STOR_data_state_warning", BOARD_LED_ORANGE, BOARD_LED_ORANGE},
    {6, "/tmp/alarms/SM_MARRIAGE_warning", BOARD_LED_ORANGE, BOARD_LED_OFF},
};
constexpr StateRow BOOTING = {1, nullptr, BOARD_LED_GREEN, BOARD_LED_ORANGE};
constexpr StateRow REMOVABLE = {REMOVABLE_STATE, nullptr, BOARD_LED_BLINK_GREEN, BOARD_LED_GREEN};
constexpr StateRow OPERATIONAL = {2, nullptr, BOARD_LED_GREEN, BOARD_LED_GREEN};

const char *state_name(int state)
{
    static const char *const NAMES[] = {"booting", "operational", "operationnal with removable", "standby",
                                        "warning", "operationnal with partial blackout", "unknown", "unknown",
                                        "error"};
    return state >= 1 && state <= 9 ? NAMES[state - 1] : "unknown";
}

const StateRow &row_of(int state)
{
    for (const StateRow &row : ALARM_STATES)
        if (row.state == state)
            return row;
    return state == BOOTING.state ? BOOTING : state == REMOVABLE_STATE ? REMOVABLE : OPERATIONAL;
}

bool exists(const char *path)
{
    return access(path, F_OK) == 0;
}

bool matches(const char *pattern)
{
    glob_t found;
    int rc = glob(pattern, GLOB_NOSORT, nullptr, &found);
    bool any = rc == 0 && found.gl_pathc > 0;
    globfree(&found);
    return any;
}

// A raised temperature alarm: a flag file of a low or a high temperature.
bool temperature_alarm()
{
    return matches("/tmp/alarms/TEMP_*_low") || matches("/tmp/alarms/TEMP_*_high");
}

// The first line of /proc/<pid>/status names the SOAP service.
bool is_soap_process(const std::string &proc_dir)
{
    FILE *f = fopen((proc_dir + "/status").c_str(), "r");
    if (!f)
        return false;
    char line[STATUS_LINE_MAX + 1] = "";
    bool found = fgets(line, sizeof line, f) && strstr(line, SOAP_PROCESS);
    fclose(f);
    return found;
}

bool all_digits(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (!isdigit(static_cast<unsigned char>(*name)))
            return false;
    return true;
}

}  // namespace

// Looks at the process found last time, else scans every numeric /proc entry (process ids
// go up to the kernel's pid_max, far beyond 32768).
bool FrontPanel::soap_daemon_alive()
{
    if (soap_pid_ > 0 && is_soap_process("/proc/" + std::to_string(soap_pid_)))
        return true;
    soap_pid_ = 0;
    DIRECTORY_BROWSER_T *proc = directory_browser_create("/proc", nullptr);
    if (!proc)
        return false;
    while (const char *dir = directory_browser_get_next_directory(proc)) {
        const char *name = strrchr(dir, '/') + 1;
        if (all_digits(name) && is_soap_process(dir)) {
            soap_pid_ = pid_t(strtol(name, nullptr, 10));
            break;
        }
    }
    directory_browser_delete(proc);
    return soap_pid_ > 0;
}

int FrontPanel::find_state()
{
    if (!soap_daemon_alive())
        return BOOTING.state;
    for (const StateRow &row : ALARM_STATES)
        if (row.alarm ? exists(row.alarm) : temperature_alarm())
            return row.state;
    if (access(REMOVABLE_DISK, R_OK) == 0)
        return REMOVABLE_STATE;
    return OPERATIONAL.state;
}

void FrontPanel::pass(LedSender &leds)
{
    int state = find_state();
    if (state != led_state_) {
        const StateRow &row = row_of(state);
        if (!leds.send_cpu_led(0, row.led0) || !leds.send_cpu_led(1, row.led1))
            return;  // the next pass sends both again
        v_printf(V_INFO, "Changed from state '%s' to '%s'\n", state_name(led_state_), state_name(state));
        led_state_ = state;
        removable_countdown_ = state == REMOVABLE_STATE ? REMOVABLE_PASSES : -1;
        return;
    }
    if (state != REMOVABLE_STATE)
        return;
    if (removable_countdown_ > 0) {
        --removable_countdown_;
    } else if (removable_countdown_ == 0 && leds.send_cpu_led(0, BOARD_LED_GREEN)) {
        removable_countdown_ = -1;
    }
}

}  // namespace glowd
