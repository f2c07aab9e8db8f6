// restwatch: follows the standby input (the board's signal in the status record, or one
// bit of the FPGA input word) and runs the standby init script with "start" when standby
// is requested and "stop" when it is released, once the level has held for two polls.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemon_signals.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/process.h"
#include "dcinema-toolkit/safe_file.h"
#include "panelmgrd/board_status.h"

#define LOG_PREFIX "restwatch.out    : "

namespace {

constexpr const char *STANDBY_SUPPORT = "/quorin/etc/standby_support";
constexpr const char *FPGA_GPI = "/tmp/var/export/fpga_gpi";
constexpr const char *STANDBY_SCRIPT = "/quorin/etc/init.d/quorin-standby.d";
constexpr const char *DAEMON_LOG = "/quorin/log/bootseq.log";
constexpr size_t SUPPORT_MAX = 255;   // longest standby_support text taken
constexpr size_t FPGA_GPI_READ = 16;  // bytes of the FPGA word read
constexpr unsigned long POLL_USEC = 250000;
constexpr int FAILURE = 255;

constexpr int CONFIG_BOARD_SIGNAL = 1;
constexpr int CONFIG_FPGA_FIRST = 10, CONFIG_FPGA_LAST = 13;

enum Source { SOURCE_NONE, SOURCE_BOARD, SOURCE_FPGA };
enum Level { DOWN = 0, UP = 1 };

// Installed before main runs.
const int crash_handler_installed = setup_sigsegv();

struct Watcher {
    const board_status_shm *status = nullptr;
    int config = -1;
    Source source = SOURCE_NONE;
    bool fpga_refused = false;  // the FPGA word's name was found not to be a regular file (said once)
    bool fpga_held = false;     // another process's write lease kept the FPGA word from being read (said once)
};

Source source_of(int config)
{
    if (config == CONFIG_BOARD_SIGNAL)
        return SOURCE_BOARD;
    if (config >= CONFIG_FPGA_FIRST && config <= CONFIG_FPGA_LAST)
        return SOURCE_FPGA;
    return SOURCE_NONE;
}

// The whole file without one trailing line end, as a decimal number (an empty file gives
// 0); -1 when it is missing, unreadable or longer than SUPPORT_MAX bytes.
int read_standby_support()
{
    char text[SUPPORT_MAX + 2];
    ssize_t total = safe_file_read(STANDBY_SUPPORT, text, sizeof text - 1);
    if (total < 0 || size_t(total) > SUPPORT_MAX)
        return -1;
    text[total] = '\0';
    if (total > 0 && text[total - 1] == '\n')
        text[total - 1] = '\0';
    return atoi(text);
}

// The board's signal: one aligned word that the board daemon writes whole, read afresh.
int32_t standby_signal(const Watcher &w)
{
    return *static_cast<const volatile int32_t *>(&w.status->standby_signal);
}

// The current level: true with level set, false when it cannot be read.
bool read_standby_gpio(Watcher &w, Level &level)
{
    if (w.source == SOURCE_BOARD) {
        int32_t signal = standby_signal(w);
        if (signal < 0)
            return false;
        level = signal == 1 ? UP : DOWN;
        return true;
    }
    char text[FPGA_GPI_READ + 1];
    ssize_t n = safe_file_read(FPGA_GPI, text, FPGA_GPI_READ);
    int error = n < 0 ? errno : 0;
    bool refused = error != 0 && safe_file_refused(error);
    if (refused && !w.fpga_refused)
        v_printf(V_WARNING, LOG_PREFIX "%s is not a regular file\n", FPGA_GPI);
    w.fpga_refused = refused;
    bool held = error == EWOULDBLOCK;  // not waited for: a failed read now
    if (held && !w.fpga_held)
        v_printf(V_WARNING, LOG_PREFIX "%s is held by another process\n", FPGA_GPI);
    w.fpga_held = held;
    if (n <= 0)
        return false;
    text[n] = '\0';
    unsigned long word = strtoul(text, nullptr, 10);
    level = (word >> (w.config - CONFIG_FPGA_FIRST)) & 1 ? UP : DOWN;
    return true;
}

const char *level_text(Level level)
{
    return level == UP ? "up" : "down";
}

const char *meaning_text(Level level)
{
    return level == UP ? "normal" : "standby";
}

void print_help(const char *name)
{
    printf("\n"
           "%s: standby input watcher\n"
           "  Server for SM transmitted messages\n"
           "Usage: %s [OPTIONS]\n"
           "[OPTIONS]:\n"
           "  -h, --help                : prints out this help menu\n"
           "  -v, --verbose             : make the application more verbose\n"
           "  -l, --logfile <filename>  : print logs in <filename>\n"
           "  -d, --daemonize           : daeminize the application\n"
           "  -s, --state               : dumps the standby gpio state\n"
           "  -i, --initial <state>     : initial gpio state to consider\n"
           "\n",
           name, name);
}

// -s: the current state, without log lines.
[[noreturn]] void print_state(Watcher &w)
{
    if (w.source == SOURCE_BOARD) {
        int32_t signal = standby_signal(w);
        if (signal >= 0)
            printf("%s\n", signal == 1 ? "normal" : "standby");
    } else if (w.source == SOURCE_FPGA) {
        w.fpga_refused = w.fpga_held = true;  // the query prints nothing but the state
        Level level = DOWN;
        if (!read_standby_gpio(w, level))
            level = DOWN;
        printf("%s", meaning_text(level));
    }
    exit(0);
}

[[noreturn]] void stop(int status)
{
    v_printf(V_INFO, LOG_PREFIX "=== STOP ===\n");
    exit(status);
}

bool is(const char *arg, const char *short_form, const char *long_form)
{
    return strcmp(arg, short_form) == 0 || strcmp(arg, long_form) == 0;
}

// Reports the configuration; false when the feature is disabled.
bool standby_config(const Watcher &w)
{
    if (w.source == SOURCE_BOARD) {
        v_printf(V_INFO, LOG_PREFIX "Monitor GPIO standby bit (config=%d)\n", w.config);
        return true;
    }
    if (w.source == SOURCE_FPGA) {
        v_printf(V_INFO, LOG_PREFIX "Monitor FPGA bit %d (config=%d)\n", w.config - CONFIG_FPGA_FIRST, w.config);
        return true;
    }
    if (w.config > 0)
        v_printf(V_ERROR, LOG_PREFIX "Unsupported configuration %d\n", w.config);
    v_printf(V_INFO, LOG_PREFIX "standby feature disabled\n");
    return false;
}

void run_standby_script(Level level)
{
    PROCESS_T *process = process_create();
    if (!process)
        return;
    if (process_add_argument_list(process, STANDBY_SCRIPT, level == UP ? "stop" : "start", nullptr) == 0)
        process_exec(process);
    process_delete(process);
}

void note_sigpipe()
{
    if (daemon_signals_take_sigpipe())
        v_printf(V_WARNING, LOG_PREFIX "Received SIGPIPE\n");
}

}  // namespace

int main(int argc, char **argv)
{
    (void)crash_handler_installed;
    Watcher w;
    int segment = board_segment_lookup();
    if (segment < 0) {
        v_printf(V_ERROR, "restwatch: failed to access the shared memory: %s\n", strerror(errno));
        stop(1);
    }
    w.status = board_segment_attach(segment);
    if (!w.status) {
        v_printf(V_ERROR, "restwatch: failed to attach shared memory: %s\n", strerror(errno));
        stop(1);
    }
    w.config = read_standby_support();
    w.source = source_of(w.config);

    bool daemon = false;
    const char *log_file = nullptr;
    const char *initial = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        bool needs_value = is(arg, "-l", "--logfile") || is(arg, "-i", "--initial");
        if (needs_value && i + 1 >= argc) {
            v_printf(V_ERROR, LOG_PREFIX "Missing parameter for option '%s'\n", arg);
            return FAILURE;
        }
        if (is(arg, "-h", "--help")) {
            print_help(argv[0]);
            return 0;
        } else if (is(arg, "-v", "--verbose")) {
            v_set_verbosity_level(V_DEBUG);
        } else if (is(arg, "-l", "--logfile")) {
            log_file = argv[++i];
        } else if (is(arg, "-d", "--daeminize")) {
            daemon = true;
        } else if (is(arg, "-s", "--state")) {
            print_state(w);
        } else if (is(arg, "-i", "--initial")) {
            initial = argv[++i];
        } else {
            v_printf(V_ERROR, LOG_PREFIX "Unknown option '%s'\n", arg);
            return FAILURE;
        }
    }

    if (daemon) {
        // The log is opened before the daemon detaches, so that whoever starts it learns
        // that it cannot run.
        if (!log_file)
            log_file = DAEMON_LOG;
        int log = daemon_log_open(log_file, 0666);
        if (log < 0) {
            v_printf(V_ERROR, LOG_PREFIX "Failed to append %s to %s\n", "stdout", log_file);
            stop(FAILURE);
        }
        if (daemonize(1, 1) != 0) {
            v_printf(V_ERROR, LOG_PREFIX "Failed to daemonize\n");
            stop(FAILURE);
        }
        daemon_log_adopt(log);
    } else if (log_file) {
        int failed = daemon_append_std_streams(log_file);
        if (failed) {
            v_printf(V_ERROR, LOG_PREFIX "Failed to append %s to %s\n", failed == 1 ? "stdout" : "stderr", log_file);
            stop(FAILURE);
        }
    }
    v_printf(V_INFO, LOG_PREFIX "=== START ===\n");
    if (access(STANDBY_SCRIPT, F_OK) != 0) {
        v_printf(V_ERROR, LOG_PREFIX "Standby script does not exist\n");
        stop(FAILURE);
    }
    if (access(STANDBY_SCRIPT, X_OK) != 0) {
        v_printf(V_ERROR, LOG_PREFIX "Standby script is not executable\n");
        stop(FAILURE);
    }
    if (!standby_config(w))
        stop(FAILURE);
    if (const char *failed = daemon_signals_install()) {
        v_printf(V_ERROR, LOG_PREFIX "Failed to install handler for signal %s\n", failed);
        stop(FAILURE);
    }

    Level previous = DOWN;
    if (initial) {
        previous = strcasecmp(initial, "standby") == 0 ? DOWN : UP;
    } else if (!read_standby_gpio(w, previous)) {
        v_printf(V_ERROR, LOG_PREFIX "Failed to read standby gpio state\n");
        previous = DOWN;
    }
    v_printf(V_INFO, LOG_PREFIX "Standby initial GPIO state: %s (%s)\n", level_text(previous), meaning_text(previous));
    int confirmations = 2;  // the initial level never runs the script

    while (!daemon_signals_stop_requested()) {
        posix_usleep(POLL_USEC);
        note_sigpipe();
        if (daemon_signals_stop_requested())
            break;
        Level level = DOWN;
        if (!read_standby_gpio(w, level)) {
            v_printf(V_ERROR, LOG_PREFIX "Failed to read gpio state\n");
            continue;
        }
        if (level != previous) {
            v_printf(V_INFO, LOG_PREFIX "Standby GPIO state: %s (%s)\n", level_text(level), meaning_text(level));
            confirmations = 1;
            previous = level;
        } else if (confirmations == 1) {
            confirmations = 2;
            run_standby_script(level);
        }
    }
    shmdt(w.status);
    stop(0);
}
