// faderlinkd: options, the serial port, the line protocol, the loop and the library's callback.
#include "faderlinkd.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KQCompatC.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"

namespace {

// Carries the fader level both ways between a unit on the serial port and the bus library. The
// main thread reads lines and turns steps into new bus levels, while the library's callback writes
// each level it reports back to the unit. Both threads share the port's descriptor under one
// mutex, which is released before any call into the library. Signal handlers just set atomics that
// the loop looks at between lines. The callback is registered before the port is opened, so early
// levels find no descriptor and are dropped.
std::mutex g_port;                 // each whole line read and each level write
int g_fd = -1;                     // the serial port; -1 while not open
int g_lastKind = FADER_NOTHING;    // written and read by the main thread only
// The handler touches nothing but these atomics. It can interrupt code that holds a lock, where
// logging or locking could deadlock.
std::atomic<bool> g_stop{false};
// Counted, so that each SIGPIPE gets its own log line; of other signals only the latest number is
// kept.
std::atomic<int> g_sigpipes{0};
std::atomic<int> g_otherSignal{0};

const char kUsage[] =
    "USAGE: %s [-d] [-v] [-l <logfile>]\nList of availble option:\n"
    "  --daemonize, -d : daemonize application\n"
    "  --verbose,   -v : make application more verbose\n"
    "  --logfile,   -l : dump logs in specified filename\n\n";

void fader_on_signal(int signo)
{
    if (signo == SIGINT || signo == SIGTERM)
        g_stop.store(true);
    else if (signo == SIGPIPE)
        g_sigpipes.fetch_add(1);
    else
        g_otherSignal.store(signo);
}

// Signals are noted by the handler and reported here, outside it.
void reportSignals()
{
    // The exchange takes the count and clears it in one step, so a signal that arrives while these
    // lines are printed is kept for the next call.
    for (int n = g_sigpipes.exchange(0); n > 0; --n)
        v_printf(V_WARNING, "Received SIGPIPE\n");
    if (int signo = g_otherSignal.exchange(0))
        v_printf(V_WARNING, "Received signal %d\n", signo);
}

}  // namespace

int fader_parse_options(int argc, char **argv)
{
    static const option options[] = {{"set", no_argument, nullptr, 's'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool daemon = false;
    const char *logFile = nullptr;
    // Silences getopt's own message, leaving the usage text alone on standard error.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "hdvl:", options, nullptr)) != -1) {
        switch (c) {
        case 'd': daemon = true; break;
        case 'l': logFile = optarg; break;
        case 'v': v_set_verbosity_level(0); break;
        // Help, --set and unknown options all end here, and the process exits instead of returning
        // to the caller.
        default:
            fprintf(stderr, kUsage, argv[0]);
            exit(1);
        }
    }
    if (daemon) {
        // The log is opened before the daemon detaches, so that whoever starts it learns
        // that it cannot run.
        if (logFile == nullptr)
            logFile = FADER_LOG;
        int log = daemon_log_open(logFile, 0666);
        if (log < 0) {
            v_printf(V_ERROR, "Failed to append stdout to %s\n", logFile);
            return 1;
        }
        if (daemonize(1, 1) != 0) {
            v_printf(V_ERROR, "Failed to daemonize\n");
            return 1;
        }
        daemon_log_adopt(log);
    } else if (logFile != nullptr) {
        // Both streams go to the same file; append mode keeps them from overwriting each other.
        if (freopen(logFile, "a", stdout) == nullptr) {
            v_printf(V_ERROR, "Failed to append stdout to %s\n", logFile);
            return 1;
        }
        if (freopen(logFile, "a", stderr) == nullptr) {
            v_printf(V_ERROR, "Failed to append stderr to %s\n", logFile);
            return 1;
        }
    }
    return 0;
}

int fader_owns_port(void)
{
    char owner[64];
    // An assignment file that cannot be read restricts nothing, and the fader counts as the owner.
    if (load_string_from_file(FADER_RS232, owner, sizeof(owner)) != 0)
        return 0;
    return strcasecmp(owner, FADER_OWNER) == 0 ? 0 : -1;
}

int fader_setup(void)
{
    if (fader_owns_port() != 0) {
        v_printf(V_WARNING, "Remote Fader does not own serial port: '%s'\n", FADER_TTY);
        return -1;
    }
    return 0;
}

int app_open_tty(const char *path)
{
    // O_NOCTTY keeps the serial line from becoming the controlling terminal of the daemon.
    int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC);
    if (fd < 0)
        return -1;
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        close(fd);
        return -1;
    }
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    // 8 data bits, no parity, one stop bit, no hardware flow control; CLOCAL ignores the modem
    // lines.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)) | CS8 | CREAD | CLOCAL;
    t.c_iflag &= ~(IGNBRK | IXON | IXOFF | IXANY);
    // VMIN and VTIME below take effect only with canonical mode off. Without echo the unit does
    // not get its own lines back.
    t.c_lflag &= ~(ICANON | ECHO | ISIG);
    t.c_oflag = 0;
    // With a minimum of 0, a read that times out returns 0, which ref244_read_value takes as the
    // end of the line.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;  // a read waits at most 0.5 s for a byte
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void fader_close_tty(int fd)
{
    if (fd < 0)
        return;
    // Drops output still queued, so that the close does not wait for it to drain.
    tcflush(fd, TCIOFLUSH);
    close(fd);
}

int ref244_read_value(int *step)
{
    *step = 0;
    // Held for the whole line, so a level write from the callback may wait up to 0.5 s for each
    // byte still to come.
    std::lock_guard<std::mutex> lock(g_port);
    if (g_fd < 0) {
        v_printf(V_ERROR, "%s(): Can't read attempted on bad fd '%s'\n", "ref244_read_value", FADER_TTY);
        g_lastKind = FADER_NOTHING;
        return FADER_NOTHING;
    }
    char line[FADER_LINE_MAX];
    size_t n = 0;
    // Ends at a newline, a time-out, an error or a full buffer. The rest of a longer line is read
    // as the next one.
    while (n < sizeof(line)) {
        char c;
        if (read(g_fd, &c, 1) != 1)
            break;
        line[n++] = c;
        if (c == '\n')
            break;
    }
    int kind = FADER_NOTHING;
    // "kq410.ctrl.fader_delta 1" with its newline is 25 bytes and has "1" at byte 23; with "-1" it
    // is 26 bytes and has "-" there. A query is 18 bytes with "?" at byte 16. Length and prefix
    // together decide, and other input stays FADER_NOTHING.
    if ((n == 25 || n == 26) && memcmp(line, "kq410.ctrl", 10) == 0) {
        kind = FADER_STEP;
        *step = line[23] == '1' ? 1 : -1;
        v_printf(V_DEBUG, *step > 0 ? "Fader control +1\n" : "Fader control -1\n");
    } else if (n == 18 && memcmp(line, "kq410.sys", 9) == 0 && line[16] == '?') {
        kind = FADER_QUERY;
    }
    g_lastKind = kind;
    return kind;
}

int ref244_write_value(int level)
{
    // Also catches bus levels past INT_MAX, which callers cast to int: 4294967295 arrives as -1.
    if (level < 0 || level > 100)
        return -1;
    std::lock_guard<std::mutex> lock(g_port);
    if (g_fd < 0) {
        v_printf(V_ERROR, "%s(): Can't write attempted on bad fd '%s'\n", "ref244_write_value", FADER_TTY);
        return -1;
    }
    char line[32];
    // The longest line, for level 100, is 20 bytes and fits.
    int length = snprintf(line, sizeof(line), "kq410.sys.fader %d\n", level);
    ssize_t written = write(g_fd, line, static_cast<size_t>(length));
    // A partial write counts as a failure and is not resumed.
    if (written != length) {
        v_printf(V_DEBUG, "write (length %i) failed %s\n", static_cast<int>(written), strerror(errno));
        return -2;
    }
    return 0;
}

int fader_last_read_usable(void) { return g_lastKind == FADER_STEP || g_lastKind == FADER_QUERY; }

int fader_loop(void)
{
    // Steps and queries both count. Nine of them bring it to 9, the next query makes it 10, is
    // answered and resets it.
    int count = 0;
    while (!g_stop.load()) {
        reportSignals();
        int step = 0;
        int kind = ref244_read_value(&step);
        if (kind == FADER_STEP) {
            // The bus level is unsigned and may lie past 100 (or past INT_MAX): added in a wider
            // type, then clamped.
            long long sum = static_cast<long long>(kq_get_fader()) + step;
            int level = sum < 0 ? 0 : sum > 100 ? 100 : static_cast<int>(sum);
            // The port mutex must not be held here: the callback takes it while holding the
            // library's lock, so the two threads could deadlock.
            kq_set_fader(static_cast<unsigned int>(level));
            // The unit gets its level at once; when the bus reports the change, the callback
            // writes it again.
            if (fader_last_read_usable())
                ref244_write_value(level);
            ++count;
        } else if (kind == FADER_QUERY) {
            if (++count > 9) {
                v_printf(V_DEBUG, "Update fader level to ref244\n");
                ref244_write_value(static_cast<int>(kq_get_fader()));
                count = 0;
            }
        } else {
            // Also keeps the loop from spinning when reads fail immediately, as after a hangup. A
            // signal caught by this thread cuts the pause short.
            sleep(2);
        }
    }
    // Reports signals that arrived after the last round began.
    reportSignals();
    return 0;
}

void fader_level_changed(unsigned int level)
{
    v_printf(V_DEBUG, "Fader level updated to %d\n", static_cast<int>(level));
    // Levels above 100 are refused there, so the unit keeps the last level it was sent.
    ref244_write_value(static_cast<int>(level));
}

int fader_install_signals(void)
{
    static const struct {
        const char *name;
        int number;
    } signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGPIPE", SIGPIPE}};
    for (const auto &s : signals) {
        // A handled SIGPIPE no longer ends the process.
        if (posix_signal(s.number, fader_on_signal) == SIG_ERR) {
            v_printf(V_ERROR, "Failed to install handler for signal %s\n", s.name);
            return -1;
        }
    }
    return 0;
}

int faderlinkd_main(int argc, char **argv)
{
    int status = 1;
    if (fader_parse_options(argc, argv) == 0) {
        v_printf(V_INFO, "===  START OF LOG  ===\n");
        if (fader_setup() == 0) {
            char empty[] = "";
            kq_compat_init(empty);
            kq_register_fader_status_callback(fader_level_changed);
            int fd = app_open_tty(FADER_TTY);
            if (fd < 0) {
                v_printf(V_ERROR, "%s(): Can't open serial port '%s'\n", "app_open_tty", FADER_TTY);
            } else {
                v_printf(V_INFO, "Open serial port '%s'\n", FADER_TTY);
                {
                    // The callback is already registered and may be reading g_fd on the library's
                    // thread.
                    std::lock_guard<std::mutex> lock(g_port);
                    g_fd = fd;
                }
                if (fader_install_signals() == 0) {
                    fader_loop();
                    status = 0;
                }
                // Closing and resetting under one lock keeps the callback, which stays registered,
                // from writing to a closed or reused descriptor.
                std::lock_guard<std::mutex> lock(g_port);
                fader_close_tty(g_fd);
                g_fd = -1;
            }
        }
    }
    v_printf(V_INFO, "===  END OF LOG  ===\n");
    return status;
}
