// The command loop: serve every waiting command back to back, else run one housekeeping
// pass (board events, live values, configuration changes) of about a second. A stop seen
// at the end of a pass ends the daemon once the commands then waiting are served.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/msg.h>

#include "board.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "panelmgrd.h"

namespace panelmgrd {

volatile sig_atomic_t stop_flag = 0;
volatile sig_atomic_t term_signal = 0;

namespace {

// The largest text a queue message can carry: longer texts are cut (MSG_NOERROR) so that
// no message can block the queue.
constexpr size_t RECEIVE_ROOM = 8192;

struct ReceivedMessage {
    long mtype;
    uint8_t text[RECEIVE_ROOM];
};

// The handler only notes the signal; the loop writes the log line, since the logger's
// lock may be held by the code the signal interrupted.
void on_term(int signo)
{
    term_signal = signo;
    stop_flag = 1;
}

void on_usr1(int) {}

int32_t word(const uint8_t *text, int index)
{
    int32_t w;
    memcpy(&w, text + 4 * index, sizeof w);
    return w;
}

void execute(Daemon &d, const uint8_t *text)
{
    switch (word(text, 0)) {
    case BOARD_CMD_TERMINATE:
        stop_flag = 1;
        break;
    case BOARD_CMD_SET_BIST:
        board_set_bist(text[BOARD_CMD_BYTE_VALUE]);
        break;
    case BOARD_CMD_SET_3D_MODE:
        board_set_video_3dmode(word(text, 1), word(text, 2));
        break;
    case BOARD_CMD_UPDATE:
        board_update();
        break;
    case BOARD_CMD_SET_CPU_LED:
        board_set_cpu_led(word(text, 1), word(text, 2));
        break;
    case BOARD_CMD_SET_RAID_LED:
        board_set_raid_led(word(text, 1), word(text, 2), word(text, 3));
        break;
    case BOARD_CMD_SET_MACADDR:
        board_set_eth_macaddr(text[BOARD_CMD_BYTE_VALUE], text + BOARD_CMD_BYTE_MAC);
        break;
    case BOARD_CMD_UPDATE_HDMI_STATUS: {
        // hdmi_count lives in memory that clients can write: the index also stays inside
        // the record's four blocks.
        unsigned index = text[BOARD_CMD_BYTE_VALUE];
        if (int32_t(index) < d.status->hdmi_count && index < BOARD_HDMI_BLOCKS)
            board_update_hdmi_status(uint8_t(index), &d.status->hdmi[index]);
        break;
    }
    default:
        break;
    }
}

// Probes the queue without waiting or receiving: true when a type 1 message waits. A
// zero-length message is taken by the probe itself and dropped.
bool command_waiting(Daemon &d)
{
    ReceivedMessage probe;
    ssize_t n = msgrcv(d.queue, &probe, 0, BOARD_COMMAND_TYPE, IPC_NOWAIT);
    if (n < 0 && errno == E2BIG)
        return true;
    if (n == 0)
        v_printf(V_WARNING, "panelmgrd: dropped a queue message of 0 bytes, not a command.\n");
    else if (errno != ENOMSG && errno != EINTR)
        v_printf(V_ERROR, "panelmgrd: error while reading the IPC queue: %s\n", strerror(errno));
    return false;
}

void serve_one(Daemon &d)
{
    static ReceivedMessage msg;
    ssize_t n = msgrcv(d.queue, &msg, sizeof msg.text, BOARD_COMMAND_TYPE, MSG_NOERROR);
    if (n < 0) {
        v_printf(V_ERROR, "panelmgrd: error while reading the IPC queue: %s\n", strerror(errno));
        return;
    }
    if (n != BOARD_COMMAND_TEXT_SIZE) {
        v_printf(V_WARNING, "panelmgrd: dropped a queue message of %zd bytes, not a command.\n", n);
        return;
    }
    execute(d, msg.text);
}

// Serves the commands that wait when the stop is seen, those that came during the last
// wait included: at most as many as the queue held then, so that senders that keep on
// sending cannot hold the daemon.
void serve_waiting(Daemon &d)
{
    struct msqid_ds q;
    if (msgctl(d.queue, IPC_STAT, &q) != 0)
        return;
    for (msgqnum_t left = q.msg_qnum; left > 0 && command_waiting(d); --left)
        serve_one(d);
}

void housekeeping(Daemon &d)
{
    board_do_events();
    if (board_has_ioboard() & 0xff)
        board_get_ioboard_temperature(&d.status->ioboard_temperature);
    d.status->standby_signal = board_get_standby_signal();
    poll_config_changes(d);
}

void note_term_signal()
{
    static bool noted = false;
    if (term_signal != 0 && !noted) {
        noted = true;
        v_printf(V_INFO, "panelmgrd: caught term signal[%d].\n", int(term_signal));
    }
}

[[noreturn]] void orderly_end(Daemon &d)
{
    for (int slot = 0; slot < BOARD_RAID_SLOTS; ++slot) {
        board_set_raid_led(slot, BOARD_RAID_LED_ACTIVITY, BOARD_RAID_LED_STATE_OFF);
        board_set_raid_led(slot, BOARD_RAID_LED_WARNING, BOARD_RAID_LED_STATE_OFF);
    }
    for (int led = 0; led < BOARD_CPU_LEDS; ++led)
        board_set_cpu_led(led, BOARD_LED_OFF);
    remove_config_watches(d);
    board_free();
    remove_board_objects(d);
    finish(0);
}

}  // namespace

void install_signal_handlers()
{
    posix_signal(SIGTERM, on_term);
    struct sigaction usr1 {};
    usr1.sa_handler = on_usr1;
    sigemptyset(&usr1.sa_mask);
    usr1.sa_flags = 0;  // no restart: the signal ends the wait
    sigaction(SIGUSR1, &usr1, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

void run(Daemon &d)
{
    for (;;) {
        note_term_signal();
        if (command_waiting(d)) {
            serve_one(d);
            continue;
        }
        housekeeping(d);
        note_term_signal();
        if (stop_flag) {
            serve_waiting(d);
            orderly_end(d);
        }
    }
}

}  // namespace panelmgrd
