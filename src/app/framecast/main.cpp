// framecast: serves the live stream player's frames (rings 1233 and 1236) to TCP clients,
// four slots of a video and an audio connection each. Command line, daemon mode with its
// restarting watchdog, kernel buffer tuning, listening sockets, statistics memory, the
// attachment of the rings and the accept loop.
#include "framecast.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"
#include "feedrunner_paths.h"
#include "utils/console_log.h"

namespace framecast {
// Holds the default until load_threshold stores the value of the threshold file. Relaxed ordering
// is enough because the number stands alone and publishes no other data.
std::atomic<int> empty_q_resume_threshold{DEFAULT_RESUME_THRESHOLD};
}

using namespace framecast;

namespace {

// Initialising this constant runs the installer before main is entered. The cast to void in main
// only marks the constant as used.
const int crash_handler_installed = setup_sigsegv_non_dedicated();

// Static storage, because the detached streaming threads keep pointers to these elements for as
// long as the process runs. Zero is a valid descriptor, so run_service must store -1 in both
// sockets before a slot counts as free.
STREAM_SLOT_T g_slots[SLOT_COUNT];
volatile sig_atomic_t g_run = 1;
pid_t g_child = 0;  // in the worker 0: the stop signal kills the whole process group

// The stop lines, formatted before the handler is installed (no stdio inside it).
struct StopLines {
    int signo;
    char text[128];
    size_t length;
};
// One entry per stop signal. It is filled before the handlers are installed and only read
// afterwards, so the handler needs no lock.
StopLines g_stop_lines[2];

void usage()
{
    printf("\n");
    printf("framecast %s\n", VERSION);
    printf("--\n");
    printf("framecast send video and audio data to Ethernet requestor.\n");
    printf("usage: framecast.out [-d] [-p PORT] [--help]\n");
    printf("\t-d: \t\tdaemonize application.\n");
    printf("\t-b IPADDR: bind to a specific IP address.\n");
    printf("\t-p PORT: \tlistening port for video requests (port+1 is used for audio requests).\n");
    printf("\t--help: \tprint help message.\n");
    printf("\t-v [-v...]: \tincrease verbosity.\n");
}

// Loops because write may take only part of the text. An interrupted call is repeated, while any
// other error or a zero result drops the rest. It calls nothing but write, which is allowed inside
// a signal handler.
void write_all(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

// The lines go out first, since SIGKILL cannot be caught and also hits the sender. With g_child at
// 0, kill addresses the caller's whole process group. The watchdog shares that group with its
// forked worker, so it dies as well and cannot start a replacement.
void on_stop_signal(int signo)
{
    for (const StopLines &lines : g_stop_lines)
        if (lines.signo == signo)
            write_all(lines.text, lines.length);
    g_run = 0;
    kill(g_child, SIGKILL);
}

// Must run before posix_signal installs the handler, which would otherwise find no matching entry
// and print nothing. Two ints of at most 11 characters each keep the text well below the 128
// bytes, so the length from snprintf is the length stored.
void prepare_stop_lines()
{
    const int signals[2] = {SIGTERM, SIGINT};
    for (int i = 0; i < 2; ++i) {
        StopLines &lines = g_stop_lines[i];
        lines.signo = signals[i];
        int n = snprintf(lines.text, sizeof lines.text,
                         "\nframecast: caught signal[%d]\n\nframecast: kill run_service [%d]\n",
                         signals[i], int(g_child));
        lines.length = n > 0 ? size_t(n) : 0;
    }
}

// The settings of the command line; every word is scanned, option values included.
struct Options {
    bool daemon = false;
    bool help = false;
    bool bad_address = false;
    bool bad_port = false;
    int port = DEFAULT_PORT;
    struct in_addr address = {htonl(INADDR_ANY)};
    int verbosity = 0;
};

// Runs once in main and again in each run_service, so it must stay free of side effects. Option
// values are not skipped: "-p -d" marks the port as bad and still turns daemon mode on. For ports
// the last one wins, so "-p 99999 -p 5000" ends with 5000 and bad_port cleared, whereas
// bad_address stays set once it is set.
Options scan(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char *word = argv[i];
        if (!strcmp(word, "-d")) {
            o.daemon = true;
        } else if (!strcmp(word, "-v")) {
            ++o.verbosity;
        } else if (!strcmp(word, "--help")) {
            o.help = true;
        } else if (!strcmp(word, "-p") && i + 1 < argc) {
            char *end = nullptr;
            // strtol reports overflow only through errno and never clears it, so an older error
            // would reject a good port. The end pointer catches the rest: no digits at all, or
            // text after them as in "4242x".
            errno = 0;
            long port = strtol(argv[i + 1], &end, 10);
            // The pairs use base to base + 3: a base above 65532 would wrap.
            if (errno || end == argv[i + 1] || *end || port < 1 || port > 65532) {
                o.bad_port = true;
                o.port = DEFAULT_PORT;
            } else {
                o.bad_port = false;
                o.port = int(port);
            }
        } else if (!strcmp(word, "-p")) {
            o.bad_port = true;
            o.port = DEFAULT_PORT;
        } else if (!strcmp(word, "-b")) {
            // inet_pton returns 1 only for a dotted IPv4 address, so host names are refused too.
            // main then prints the usage and exits with 1.
            if (i + 1 >= argc || inet_pton(AF_INET, argv[i + 1], &o.address) != 1)
                o.bad_address = true;
        }
    }
    return o;
}

// The file is opened without O_CREAT, so a missing kernel setting is an error and no file is made.
// The text goes out in one write because the kernel parses each write to such a file as a complete
// value.
int proc_write(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, text, strlen(text));
    close(fd);
    return n < 0 ? -1 : 0;
}

int tune_wmem_max(unsigned long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lu", value);
    return proc_write("/proc/sys/net/core/wmem_max", text);
}

// The kernel reads the three numbers as minimum, default and maximum bytes per socket, separated
// by white space.
int tune_triple(const char *path, unsigned long a, unsigned long b, unsigned long c)
{
    char text[96];
    snprintf(text, sizeof text, "%lu\t%lu\t%lu", a, b, c);
    return proc_write(path, text);
}

int tune_tcp_wmem(unsigned long a, unsigned long b, unsigned long c)
{
    return tune_triple("/proc/sys/net/ipv4/tcp_wmem", a, b, c);
}

int tune_tcp_rmem(unsigned long a, unsigned long b, unsigned long c)
{
    return tune_triple("/proc/sys/net/ipv4/tcp_rmem", a, b, c);
}

// Only the first line counts, and digits at its start are enough: "64 frames" gives 64. An empty
// or unreadable file, or a line without a leading number, returns -1 and leaves the value
// untouched.
int read_resume_threshold(int *value)
{
    char text[2048];
    ssize_t n = safe_file_read(THRESHOLD_FILE, text, sizeof text - 1);  // regular files only, never waited on
    if (n <= 0)
        return -1;
    text[n] = '\0';
    text[strcspn(text, "\r\n")] = '\0';
    char *end = nullptr;
    long number = strtol(text, &end, 10);
    if (end == text)
        return -1;
    *value = int(number);
    return 0;
}

// A missing file, or a name that is no regular file, gives -1. The accept loop compares with "not
// equal", so it notices the file appearing or vanishing as well as being edited.
time_t threshold_mtime()
{
    struct stat st;
    if (stat(THRESHOLD_FILE, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_mtime;
}

// Returns the number it stored so that callers can log it. Removing the file at run time therefore
// brings back the default of 64.
int load_threshold()
{
    int value = DEFAULT_RESUME_THRESHOLD;
    if (read_resume_threshold(&value) != 0)
        value = DEFAULT_RESUME_THRESHOLD;
    empty_q_resume_threshold.store(value, std::memory_order_relaxed);
    return value;
}

// Returns a listening descriptor, or -1 with nothing left open. The send buffer is set on the
// listener because accepted sockets inherit it, and a failure there is only logged. Linux caps the
// request at wmem_max and reports double the result: with a limit of 212992, the 2097152 asked for
// reads back as 425984 and the mismatch is logged. This is why main raises the limit first.
int tcp_declare_socket(const char *who, struct in_addr address, int port, int send_buffer)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0) {
        console_log_print(nullptr, 1, "%s(): Setsockopt(SO_SNDBUF) error.\n", who);
    } else {
        int got = 0;
        socklen_t length = sizeof got;
        if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &length) == 0 && got < send_buffer)
            console_log_print(nullptr, 1, "%s(): Mismatch send buffer size. Asked for %d and got %d bytes.\n",
                              who, send_buffer, got);
    }
    int one = 1;
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr = address;
    // SO_REUSEADDR has to precede bind. Without it a restarted worker could be refused its port
    // while connections of the previous one are still in TIME_WAIT.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Frees the statistics name for an exclusive create. What stands there is removed (a file
// another user can still shrink under a mapping, a FIFO, a link), an empty directory too. A
// directory that holds something is another user's files, never deleted here: it is moved
// aside under a fresh name, so that nobody keeps framecast from starting by planting one.
// 0, or -1 with errno.
int free_stats_name()
{
    if (shm_unlink(STATS_SHM_NAME) == 0 || errno == ENOENT)
        return 0;
    // Linux answers EISDIR when the name is a directory, the one case handled below. Any other
    // error goes to the caller with errno intact.
    if (errno != EISDIR)
        return -1;
    const std::string path = std::string(STATS_SHM_DIR) + STATS_SHM_NAME;
    if (rmdir(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    char aside[64];
    uint32_t random = 0;
    // errno still comes from rmdir here, and either value may mean "not empty". A random value of
    // 42 gives the suffix ".moved-0000002a", and RENAME_NOREPLACE makes the rename fail instead of
    // replacing something already at that name.
    if ((errno == ENOTEMPTY || errno == EEXIST) && getrandom(&random, sizeof random, 0) == ssize_t(sizeof random)) {
        snprintf(aside, sizeof aside, "%s%s.moved-%08x", STATS_SHM_DIR, STATS_SHM_NAME, unsigned(random));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside, RENAME_NOREPLACE) == 0) {
            console_log_print(nullptr, 1, "A directory stood at %s: moved aside to %s.\n", path.c_str(), aside);
            return 0;
        }
    }
    // Saved first because the logging call may change errno, which callers are promised.
    const int error = errno;
    console_log_print(nullptr, 0, "Can't remove the directory %s: %s.\n", path.c_str(), strerror(error));
    errno = error;
    return -1;
}

// Any user may make a name in /dev/shm: what stands at the name is never adopted, and the
// memory is made anew, only by this process. A few tries against a name made again between.
int stats_shm_open()
{
    for (int tries = 0; tries < STATS_SHM_TRIES; ++tries) {
        if (free_stats_name() != 0)
            return -1;
        // O_EXCL makes the call fail with EEXIST if the name came back after free_stats_name, and
        // only that failure is worth another round. Mode 0644 lets other users read the statistics
        // but not write them.
        int fd = shm_open(STATS_SHM_NAME, O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The memory's pages are reserved before it is mapped: a /dev/shm without room refuses the
// start here instead of a SIGBUS at the first store. A memory that cannot be made whole is
// removed again (the name is this process's own).
FRAMECAST_OUT_T *stats_shm_create()
{
    int fd = stats_shm_open();
    if (fd < 0)
        return nullptr;
    // ftruncate sets the size and leaves the contents zero, so all counters start at 0 without
    // being written. posix_fallocate returns an error number instead of setting errno, hence the
    // test against 0 for both.
    if (ftruncate(fd, sizeof(FRAMECAST_OUT_T)) != 0 || posix_fallocate(fd, 0, sizeof(FRAMECAST_OUT_T)) != 0) {
        close(fd);
        shm_unlink(STATS_SHM_NAME);
        return nullptr;
    }
    void *map = mmap(nullptr, sizeof(FRAMECAST_OUT_T), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the memory alive without the descriptor.
    close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    auto *out = static_cast<FRAMECAST_OUT_T *>(map);
    out->format.store(STATS_FORMAT, std::memory_order_relaxed);
    return out;
}

// Until rings 1233 and 1236 both exist, a try a second. The worker only waits for them:
// each streaming thread attaches and follows its own.
void wait_for_rings()
{
    // Rings already attached are kept between tries. The local object lets both segments go on
    // return, so the worker itself holds neither while it serves.
    PlayerRings rings;
    while (!rings.attach())
        sleep(1);
}

// The monotonic clock is immune to changes of the system time. The nanosecond part may be negative
// and still adds up: from 10.9 s to 12.1 s is 2 - 0.8 = 1.2.
double seconds_since(const struct timespec &then)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - then.tv_sec) + double(now.tv_nsec - then.tv_nsec) / 1e9;
}

// Limits a refusal warning to one a minute.
struct Refusals {
    struct timespec last = {0, 0};
    bool ever = false;
    int count = 0;
    // Counts each refusal, logged or not, and the caller resets the count after logging. Refusals
    // at 0, 10 and 61 seconds log the first and the third, with the count at 2 for the third.
    bool due()
    {
        ++count;
        if (ever && seconds_since(last) <= 60)
            return false;
        clock_gettime(CLOCK_MONOTONIC, &last);
        ever = true;
        return true;
    }
};

void accept_video(int listener, int pair_kind, Refusals &refused)
{
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    for (STREAM_SLOT_T &slot : g_slots) {
        if (slot.video_fd.load(std::memory_order_relaxed) != -1)
            continue;
        // Stored while video_fd is still -1, so the slot's thread does not yet own the slot. If
        // accept then fails, the slot simply stays free and the next client overwrites the kind.
        slot.pair_kind.store(pair_kind, std::memory_order_relaxed);
        int fd = accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &length);
        if (fd < 0)
            return;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        slot.video_peer.store(peer.sin_addr.s_addr, std::memory_order_relaxed);
        // The release store comes last: a thread that loads this descriptor with acquire ordering
        // also sees the pair kind and the peer address written before it.
        slot.video_fd.store(fd, std::memory_order_release);
        console_log_print(nullptr, 2, "Video connection accepted by thread #%d from %s (fd: %d).\n",
                          slot.slot, text, fd);
        return;
    }
    // With no slot free the connection is still accepted, then closed. Left in the queue, it would
    // make poll return at once on every pass and the loop would spin.
    int fd = accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &length);
    if (fd < 0)
        return;
    close(fd);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (refused.due()) {
        console_log_print(nullptr, 1, "No connection free for video, connection from %s refused.\n", text);
        refused.count = 0;
    }
}

// An audio connection carries no slot number, so it is matched by address: it joins the first slot
// that has a video client from the same IPv4 address and no audio yet. The video connection must
// therefore be accepted first, and audio without a partner is closed.
void accept_audio(int listener, Refusals &refused)
{
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    int fd = accept(listener, reinterpret_cast<struct sockaddr *>(&peer), &length);
    if (fd < 0)
        return;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    for (STREAM_SLOT_T &slot : g_slots) {
        if (slot.audio_fd.load(std::memory_order_relaxed) != -1 || slot.video_fd.load(std::memory_order_acquire) < 0 ||
            slot.video_peer.load(std::memory_order_relaxed) != peer.sin_addr.s_addr)
            continue;
        slot.audio_fd.store(fd, std::memory_order_release);
        console_log_print(nullptr, 2, "Audio connection accepted by thread #%d from %s (fd: %d).\n",
                          slot.slot, text, fd);
        return;
    }
    close(fd);
    if (refused.due()) {
        console_log_print(nullptr, 1, "No thread to welcome audio, connection from %s refused (%d missings).\n",
                          text, refused.count);
        refused.count = 0;
    }
}

// Sets up in a fixed order: handlers, threshold, sockets, statistics, rings, threads, then the
// accept loop, which has no exit. It returns only when a socket or the statistics memory cannot be
// made, with -1.
int run_service(int argc, char **argv, int previous_status)
{
    Options o = scan(argc, argv);
    // In the foreground the default actions stay, so Ctrl-C ends the process directly.
    if (o.daemon) {
        prepare_stop_lines();
        if (posix_signal(SIGTERM, on_stop_signal) == SIG_ERR)
            printf("[Error]: signal(SIGTERM) failure\n");
        if (posix_signal(SIGINT, on_stop_signal) == SIG_ERR)
            printf("[Error]: signal(SIGINT) failure\n");
    }
    if (o.bad_port)
        console_log_print(nullptr, 1, "Invalid port passed in argument, use default port %d.\n", DEFAULT_PORT);
    console_log_print(nullptr, 2, "===================================\n");
    console_log_print(nullptr, 2, "Version %s\n", VERSION);
    // This is the raw waitpid status, not an exit code: a worker killed by signal 11 without a
    // core dump shows 11, and exit code 1 would show 256.
    if (previous_status != 0)
        console_log_print(nullptr, 1, "Last child died with status %d\n", previous_status);

    // The time is noted before the file is read. An edit that falls between the two steps then
    // differs from the noted time and is picked up by the next look.
    time_t noted_mtime = threshold_mtime();
    console_log_print(nullptr, 2, "empty_q_resume_threshold = %d.\n", load_threshold());

    int listeners[4];
    for (int i = 0; i < 4; ++i) {
        // Even indexes are video and odd ones audio. With the default port, the first pair listens
        // on 4242 and 4243 and the second on 4244 and 4245.
        listeners[i] = tcp_declare_socket("tcp_declare_socket", o.address, o.port + i, SOCKET_SEND_BUFFER);
        if (listeners[i] < 0) {
            console_log_print(nullptr, 0, i % 2 == 0 ? "Can't declare video socket on tcp port %d, exit.\n"
                                                      : "Can't declare audio socket on tcp port %d, exit.\n",
                              o.port + i);
            for (int j = 0; j < i; ++j)
                close(listeners[j]);
            return -1;
        }
    }
    // Done after the sockets are bound, so a second instance on the same ports stops there and
    // does not remove the statistics name of the running one.
    FRAMECAST_OUT_T *stats = stats_shm_create();
    if (!stats) {
        console_log_print(nullptr, 0, "Can't create shared memory info.");
        return -1;
    }
    // The listeners are already open, so early clients wait in the kernel's queue until the accept
    // loop starts.
    wait_for_rings();

    for (int i = 0; i < SLOT_COUNT; ++i) {
        STREAM_SLOT_T &slot = g_slots[i];
        // Everything the thread reads must be in place before pthread_create, which makes these
        // writes visible to it. Setting the sockets to -1 marks the slot as free.
        slot.slot = i;
        slot.pair_kind.store(0);
        slot.video_fd.store(-1);
        slot.audio_fd.store(-1);
        slot.video_peer.store(0);
        slot.stats = &stats->slot[i];
        slot.data_ring = nullptr;  // attached by the slot's thread
        slot.record_ring = nullptr;
        // Whole records only: the division drops a remainder smaller than 296 bytes.
        slot.record_count = int(feedrunner::AV_HEADER_RING_CAPACITY / RECORD_SIZE);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, stream_thread, &slot) != 0)
            console_log_print(nullptr, 0, "Can't create thread #%d.\n", i);
        else
            pthread_detach(thread);
    }
    console_log_print(nullptr, 2, "--\n");

    Refusals video_refused, audio_refused;
    struct timespec last_look;
    clock_gettime(CLOCK_MONOTONIC, &last_look);
    for (;;) {
        // Checked on each pass, and the poll timeout of 500 ms brings the loop round even without
        // clients. A changed threshold thus takes effect within about five seconds.
        if (seconds_since(last_look) > 4) {
            clock_gettime(CLOCK_MONOTONIC, &last_look);
            time_t mtime = threshold_mtime();
            if (mtime != noted_mtime) {
                console_log_print(nullptr, 2, "updated empty_q_resume_threshold = %d.\n", load_threshold());
                noted_mtime = mtime;
            }
        }
        struct pollfd p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = {listeners[i], POLLIN, 0};
        // A timeout and an interrupted poll are treated alike: start the next pass.
        if (poll(p, 4, 500) <= 0)
            continue;
        // At most one video and one audio connection are taken per pass. A listener passed over
        // here stays readable, so the next poll reports it again. Video comes before audio so that
        // a client that opened both already owns a slot when its audio is matched.
        if (p[0].revents & POLLIN)
            accept_video(listeners[0], 0, video_refused);
        else if (p[2].revents & POLLIN)
            accept_video(listeners[2], 1, video_refused);
        if (p[1].revents & POLLIN)
            accept_audio(listeners[1], audio_refused);
        else if (p[3].revents & POLLIN)
            accept_audio(listeners[3], audio_refused);
    }
}

// Each worker is a fork that gets the wait status of the one before. Any end of a worker leads to
// a new one, even an exit with 0.
int watchdog(int argc, char **argv)
{
    int status = 0;
    for (;;) {
        struct timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child = fork();
        // If no process can be made, the loop ends and the service runs in this process, without a
        // restart should it stop.
        if (child < 0)
            break;
        if (child == 0) {
            run_service(argc, argv, status);
            // _exit keeps the child from returning into the parent's loop and from running its
            // exit handlers. A failed start ends with status 0 too, so the next worker does not
            // report it as a death.
            _exit(0);
        }
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        struct timespec end;
        clock_gettime(CLOCK_MONOTONIC, &end);
        long lived = long(end.tv_sec - start.tv_sec);
        // Keeps starts about 30 seconds apart, so a worker that fails at once does not restart in
        // a tight loop: one that lived 5 seconds is followed by a sleep of 25, one that lived 40
        // by none.
        if (lived > -30 && lived < 30)
            sleep(static_cast<unsigned>(30 - lived));
    }
    return run_service(argc, argv, 0);
}

}  // namespace

int main(int argc, char **argv)
{
    (void)crash_handler_installed;
    setvbuf(stdout, nullptr, _IOLBF, 0);  // whole log lines, also into a file or a pipe
    Options o = scan(argc, argv);
    // Raised before the first log line, and inherited by the forked workers.
    for (int i = 0; i < o.verbosity; ++i)
        console_log_verbosity_increase();
    if (o.help) {
        usage();
        return 0;
    }
    if (o.bad_address) {
        usage();
        return 1;
    }
    // These system-wide settings need privileges. A failure is only logged, as streaming still
    // works with smaller buffers. They must come before run_service creates its sockets.
    if (tune_wmem_max(4194304) != 0)
        console_log_print(nullptr, 1, "Failure to tune send buffer size. network transfers will not be optimized\n");
    if (tune_tcp_wmem(4096, 1048576, 1048576) != 0)
        console_log_print(nullptr, 1, "Failure to tune tcp send buffer size. network transfers will not be optimized\n");
    if (tune_tcp_rmem(4096, 1048576, 1048576) != 0)
        console_log_print(nullptr, 1, "Failure to tune tcp recv buffer size. network transfers will not be optimized\n");

    if (!o.daemon) {
        // Otherwise sending to a client that has closed its connection could end the whole
        // process. Ignored, the signal becomes an EPIPE error from the call.
        signal(SIGPIPE, SIG_IGN);
        return run_service(argc, argv, 0);
    }
    // The log is opened before the daemon detaches, so that whoever starts it learns that
    // it cannot run.
    int log = daemon_log_open(LOG_FILE, 0600);
    if (log < 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the console log line, to the caller's standard error
        console_log_print(nullptr, 0, "Can't open framecast log file, exit.\n");
        return 255;
    }
    if (daemonize(1, 0) != 0)
        return 255;
    daemon_log_adopt(log);
    // Without buffering, log text is written at once, and no pending text can be copied by fork
    // and written twice.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // Ignored signals stay ignored across fork, so setting them once here covers every worker.
    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    return watchdog(argc, argv);
}
