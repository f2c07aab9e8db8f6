// glowd: the front-panel LED daemon. Every second it turns the alarm flag files, the RAID
// state, the disk activity and the presence of the SOAP service into LED commands on the
// board command queue, sending only what changed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <getopt.h>

#include "dcinema-toolkit/daemon_signals.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "glowd.h"
#include "panelmgrd/board_status.h"

namespace {

// Runs the daemon: reads the options, sets up the log and signal handling, finds the command
// queue, then alternates passes with sleeps until a stop is requested. One LedSender serves the
// disk LEDs, the front panel and the final switch-off, so its queue handle and failure state carry
// across them. DiskLeds and FrontPanel live as long as the loop, because they remember what was
// last sent.
constexpr const char *DAEMON_LOG = "/quorin/log/glowd.log";
// The pause comes on top of the work of a pass, so passes are at least slightly more than a second
// apart when the sleep runs its full length.
constexpr unsigned long PASS_USEC = 1000000;

[[noreturn]] void usage(const char *name)
{
    fprintf(stderr,
            "USAGE: %s [-d] [-v] [-l <logfile>]\n"
            "List of availble option:\n"
            "  --daemonize, -d : daemonize application\n"
            "  --verbose,   -v : make application more verbose\n"
            "  --logfile,   -l : dump logs in specified filename\n\n",
            name);
    exit(1);
}

void note_sigpipe()
{
    if (daemon_signals_take_sigpipe())
        v_printf(V_WARNING, "Received SIGPIPE\n");
}

// Covers every board slot, including those beyond the DISKS slots that the passes drive. The
// results are ignored because no later pass could repeat a failed send.
void all_leds_off(glowd::LedSender &leds)
{
    for (int slot = 0; slot < BOARD_RAID_SLOTS; ++slot) {
        leds.send_raid_led(slot, BOARD_RAID_LED_ACTIVITY, BOARD_RAID_LED_STATE_OFF);
        leds.send_raid_led(slot, BOARD_RAID_LED_WARNING, BOARD_RAID_LED_STATE_OFF);
    }
    for (int led = 0; led < BOARD_CPU_LEDS; ++led)
        leds.send_cpu_led(led, BOARD_LED_OFF);
}

}  // namespace

int main(int argc, char **argv)
{
    static const struct option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    bool daemon = false;
    const char *log_file = nullptr;
    opterr = 0;  // the usage text is the only message
    for (int c; (c = getopt_long(argc, argv, "hdvl:", LONG_OPTIONS, nullptr)) != -1;) {
        switch (c) {
        case 'd':
            daemon = true;
            break;
        case 'v':
            v_set_verbosity_level(V_DEBUG);
            break;
        case 'l':
            log_file = optarg;
            break;
        // Help, an unknown option and -l without its argument all end here, with exit status 1.
        default:
            usage(argv[0]);
        }
    }
    if (daemon) {
        // The log is opened before the daemon detaches, so that whoever starts it learns
        // that it cannot run.
        if (!log_file)
            log_file = DAEMON_LOG;
        int log = daemon_log_open(log_file, 0666);
        if (log < 0) {
            v_printf(V_ERROR, "Failed to append %s to %s\n", "stdout", log_file);
            return 1;
        }
        if (daemonize(1, 1) != 0) {
            v_printf(V_ERROR, "Failed to daemonize\n");
            return 1;
        }
        daemon_log_adopt(log);
    } else if (log_file) {
        int failed = daemon_append_std_streams(log_file);
        if (failed) {
            // A result of 1 means stdout could not be redirected, another nonzero result stderr.
            v_printf(V_ERROR, "Failed to append %s to %s\n", failed == 1 ? "stdout" : "stderr", log_file);
            return 1;
        }
    }
    v_printf(V_INFO, "===  START OF LOG  ===\n");
    if (const char *failed = daemon_signals_install()) {
        v_printf(V_ERROR, "Failed to install handler for signal %s\n", failed);
        v_printf(V_INFO, "===  END OF LOG  ===\n");
        return 1;
    }
    glowd::LedSender leds;
    // A queue missing at startup ends the program, whereas one lost later is looked up again by
    // LedSender::send.
    if (!leds.open()) {
        v_printf(V_ERROR, "Failed to get IPC queue: %s\n", strerror(errno));
        return 1;
    }
    v_printf(V_DEBUG, "Board command queue found, watching the front panel\n");

    glowd::DiskLeds disks;
    glowd::FrontPanel panel;
    while (!daemon_signals_stop_requested()) {
        disks.pass(leds);
        panel.pass(leds);
        note_sigpipe();
        // A stop that arrives during the pass skips the sleep, so the switch-off starts at once.
        if (!daemon_signals_stop_requested())
            posix_usleep(PASS_USEC);
        note_sigpipe();
    }
    // Must follow the loop, since another pass could light LEDs again. With a full queue these
    // sends share one grace period instead of waiting for ever.
    all_leds_off(leds);
    v_printf(V_INFO, "===  END OF LOG  ===\n");
    return 0;
}
