// tscatcher: receives a live transport stream over UDP (unicast or multicast) and copies
// every datagram unchanged into the player's input ring 1230. Runs in the foreground
// until SIGTERM; reports its state in the status files under /tmp/snmp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaStreams/CircularBuffer.h"
#include "dcinema-toolkit/crash_handler.h"
#include "dcinema-toolkit/daemonize.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"
#include "feedrunner_paths.h"
#include "iface_wait.h"
#include "mysocket.h"
#include "receiver_log.h"
#include "status_files.h"

namespace {

using namespace tscatcher;

const int crash_handler_installed = setup_sigsegv_non_dedicated();

constexpr const char *PROGRAM = "tscatcher";
constexpr const char *VERSION = "1.1.12-0";
constexpr const char *LOG_FILE = "/quorin/log/tscatcher.log";
constexpr const char *DEFAULT_ADDRESS = "239.255.0.1";
constexpr int DEFAULT_PORT = 1234;
constexpr const char *DEFAULT_INTERFACE = "eth0";
constexpr size_t FIELD_SIZE = 16;  // address and interface texts, terminator included
constexpr size_t RECEIVE_SIZE = 4096;
constexpr int WAIT_MS = 3000;
constexpr int PREVIOUS_STOP_WAIT_MS = 5000;  // a stop ends within one 3 s wait and the exit steps
constexpr int PREVIOUS_LOOK_MS = 50;
constexpr int REMOVED_RING_ATTEMPTS = 3;
constexpr const char *TURN_FILE = "/quorin/log/tscatcher.lock";  // receivers take turns at the ring on it
constexpr int TURN_LOOK_MS = 10;
constexpr int EXIT_TURN_WAIT_MS = 1000;
constexpr int RING_LOOK_MS = 200;

enum ReceiverState { STATE_IDLE = 0, STATE_WAITING = 1, STATE_RECEIVING = 2 };

// Set by the SIGTERM handler: the stop request, and the signal not yet logged. The
// handler only stores them; the main flow logs the signal when it looks.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t unlogged_signal = 0;

void on_stop_signal(int signo)
{
    unlogged_signal = signo;
    stop_requested = 1;
}

void log_caught_signal()
{
    int signo = unlogged_signal;
    if (signo == 0)
        return;
    unlogged_signal = 0;
    receiver_log(LOG_WARNING, "%s: caught signal[%d].\n", PROGRAM, signo);
}

struct Settings {
    char address[FIELD_SIZE] = "";
    int port = DEFAULT_PORT;
    char interface[FIELD_SIZE] = "";  // empty: none given, or unicast
    bool multicast = false;
};

bool copy_field(char (&field)[FIELD_SIZE], const char *text)
{
    if (strlen(text) >= FIELD_SIZE)
        return false;
    strcpy(field, text);
    return true;
}

bool parse_port(const char *text, int *port)
{
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 65535)
        return false;
    *port = int(value);
    return true;
}

// The positional arguments; false for a usage error.
bool read_arguments(int argc, char **argv, Settings *settings)
{
    if (argc > 4)
        return false;
    if (!copy_field(settings->address, argc > 1 ? argv[1] : DEFAULT_ADDRESS))
        return false;
    if (argc > 2 && !parse_port(argv[2], &settings->port))
        return false;
    if (argc > 3 && !copy_field(settings->interface, argv[3]))
        return false;
    int first = atoi(settings->address);
    settings->multicast = first >= 224 && first <= 239;
    if (!settings->multicast)
        settings->interface[0] = '\0';
    return true;
}

// Receivers take turns at the ring's key: the look for another receiver's ring and the
// attach (at the start and when the ring was removed under it), the removal and the detach
// (in the exit steps) are made under an exclusive lock, so that no receiver looks while
// another is between two of them. The lock is a write lock on a file of the receiver's own
// beside its log, mode 0600 in a directory only root may write: a lock on anything others
// can open, they could hold for ever (a read lock is enough to keep a write lock out). One
// that is not of this user alone (made by hand) is made anew. The kernel drops the lock with
// the process, however it ends. A lock still held at the deadline (a receiver stopped while
// it holds it) is passed over: the steps then go on without it, as they do when the file
// cannot be made.
bool own_turn_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 077) == 0;
}

int open_turn_file()
{
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(TURN_FILE, flags, 0600);
    if (fd >= 0 && own_turn_file(fd))
        return fd;
    // Only the file refused here is removed, never one another receiver made anew meanwhile.
    struct stat refused, st;
    const bool opened = fd >= 0 && fstat(fd, &refused) == 0;
    if (fd >= 0)
        close(fd);
    if (lstat(TURN_FILE, &st) == 0 && !S_ISDIR(st.st_mode) &&
        (!opened || (st.st_dev == refused.st_dev && st.st_ino == refused.st_ino)))
        unlink(TURN_FILE);
    fd = open(TURN_FILE, flags | O_EXCL, 0600);
    if (fd >= 0 && !own_turn_file(fd)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

class RingTurn {
public:
    RingTurn(int64_t deadline_ms, bool give_up_on_stop)
    {
        m_fd = open_turn_file();
        if (m_fd < 0)
            return;
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        while (fcntl(m_fd, F_OFD_SETLK, &whole) != 0) {
            if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || monotonic_ms() >= deadline_ms ||
                (give_up_on_stop && stop_requested)) {
                release();
                return;
            }
            usleep(TURN_LOOK_MS * 1000);
        }
    }
    ~RingTurn() { release(); }
    RingTurn(const RingTurn &) = delete;
    RingTurn &operator=(const RingTurn &) = delete;
    void release()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

void sleep_one_second()
{
    struct timespec left = {1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The process's name and what follows it in /proc/<pid>/stat ("state ppid ..."); false when
// it cannot be read (the process has gone).
bool read_process_stat(pid_t pid, std::string *name, std::string *fields)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char stat[1024] = "";  // "pid (name) state ..."
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    const char *open_paren = strchr(stat, '(');
    const char *close_paren = strrchr(stat, ')');
    if (!open_paren || !close_paren || close_paren < open_paren || close_paren[1] != ' ')
        return false;
    name->assign(open_paren + 1, close_paren);
    fields->assign(close_paren + 2);
    return true;
}

// True when pid is a receiver that still runs: a process of this program's name (also one
// started from a binary since replaced) and of this process's user (the name is anyone's to
// choose), not yet ended (a zombie has run its exit steps or never will).
bool is_running_receiver(pid_t pid)
{
    struct stat process;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0 || process.st_uid != geteuid())
        return false;
    std::string name, fields;
    if (!read_process_stat(pid, &name, &fields) || fields.empty())
        return false;
    return name == PROGRAM && fields[0] != 'Z' && fields[0] != 'X';
}

// True when pid maps the SysV segment id (its line in /proc/<pid>/maps: inode id, name
// "/SYSV<key>").
bool maps_segment(pid_t pid, int id)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/maps";
    FILE *maps = fopen(path.c_str(), "re");
    if (!maps)
        return false;
    bool found = false;
    char *line = nullptr;
    size_t size = 0;
    while (!found && getline(&line, &size, maps) > 0) {
        unsigned long inode = 0;
        char name[16] = "";
        found = sscanf(line, "%*s %*s %*s %*s %lu %15s", &inode, name) == 2 && inode == (unsigned long)id &&
                strncmp(name, "/SYSV", 5) == 0;
    }
    free(line);
    fclose(maps);
    return found;
}

// True when another receiver that still runs has the segment as its ring, whoever made it:
// it maps the segment, or (with the segment's state given) made it or was the last to
// attach or detach.
bool held_by_other_receiver(int id, const struct shmid_ds *state, pid_t *holder = nullptr)
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    bool held = false;
    struct dirent *entry;
    while (!held && (entry = readdir(proc)) != nullptr) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == long(getpid()) ||
            !is_running_receiver(pid_t(pid)))
            continue;
        held = (state && (pid == long(state->shm_cpid) || pid == long(state->shm_lpid))) ||
               maps_segment(pid_t(pid), id);
        if (held && holder)
            *holder = pid_t(pid);
    }
    closedir(proc);
    return held;
}

// When pid started, in clock ticks since boot (field 22 of /proc/<pid>/stat), or 0.
unsigned long long start_ticks(pid_t pid)
{
    std::string name, fields;
    unsigned long long ticks = 0;
    if (!read_process_stat(pid, &name, &fields) ||
        sscanf(fields.c_str(), "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &ticks) != 1)
        return 0;
    return ticks;
}

// True when receiver a started before receiver b (the pid decides between two of one tick).
bool started_before(pid_t a, pid_t b)
{
    const unsigned long long ta = start_ticks(a), tb = start_ticks(b);
    return ta != tb ? ta < tb : a < b;
}

// What the exit steps release.
struct Resources {
    int socket = -1;
    std::unique_ptr<CCircularBuffer> ring;
    pid_t newer = 0;  // the receiver that took the ring over, once seen
};

// Whom the pid file names: this process, another receiver that still runs (a newer one,
// started while this one was stopping), or nobody (missing, unreadable, or stale: a pid that
// ended or now belongs to another program).
enum class PidFileHolder { SELF, OTHER, NOBODY };

PidFileHolder pid_file_holder(pid_t *named = nullptr)
{
    char text[24];
    const ssize_t n = safe_file_read(PID_FILE, text, sizeof text - 1);
    if (n <= 0)
        return PidFileHolder::NOBODY;
    text[n] = '\0';
    char *end = nullptr;
    errno = 0;
    long pid = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || pid <= 0 || pid != long(pid_t(pid)))
        return PidFileHolder::NOBODY;
    if (pid == long(getpid()))
        return PidFileHolder::SELF;
    if (!is_running_receiver(pid_t(pid)))
        return PidFileHolder::NOBODY;
    if (named)
        *named = pid_t(pid);
    return PidFileHolder::OTHER;
}

// Removes the ring's segment, unless another receiver that still runs maps it (one that
// started while this one was starting, and took the same segment over), and then detaches.
// The removal comes first: while the detach of the mapping is under way the segment is
// already gone from this process's maps, and a receiver starting then must find it marked
// removed, not free to be taken over.
void release_ring(Resources &resources)
{
    if (!resources.ring)
        return;
    RingTurn turn(monotonic_ms() + EXIT_TURN_WAIT_MS, false);
    const int id = resources.ring->segmentId();
    if (id >= 0 && !held_by_other_receiver(id, nullptr))
        shmctl(id, IPC_RMID, nullptr);
    resources.ring->detach();
    resources.ring.reset();
}

// The exit steps leave the pid file and the state file to a newer receiver that holds
// them or took the ring over (a pid file this one wrote late, over the newer one's, names the
// newer one again); the ring they destroy is never one a newer receiver took over.
int exit_steps(Resources &resources, int status)
{
    const PidFileHolder holder = pid_file_holder();
    const bool superseded = resources.newer > 0 || holder == PidFileHolder::OTHER;
    if (!superseded)
        safe_file_remove(PID_FILE);
    else if (holder == PidFileHolder::SELF)
        status_write_number(PID_FILE, long(resources.newer));  // written over the newer one's
    if (resources.socket >= 0)
        mysocket_close(resources.socket);
    if (resources.ring)
        resources.ring->SetActive(0);
    if (!superseded)
        status_write_number(STATUS_FILE, STATE_IDLE);
    receiver_log(LOG_INFO, "Application %s exits\n", PROGRAM);
    release_ring(resources);
    return status;
}

// The segment of key 1230 when a previous receiver that still runs has it as its ring, else -1.
int previous_receivers_ring()
{
    const int id = shmget(feedrunner::RING_KEY_UDP_INPUT, 0, 0);
    struct shmid_ds state;
    if (id < 0 || shmctl(id, IPC_STAT, &state) != 0 || (state.shm_perm.mode & SHM_DEST))
        return -1;
    return held_by_other_receiver(id, &state) ? id : -1;
}

// A segment at key 1230 that another user made, or was given: its owner could remove it
// under the ring (the ring's mode lets anyone write it, not remove it). It is removed, to be
// made anew.
void remove_foreign_segment()
{
    const int id = shmget(feedrunner::RING_KEY_UDP_INPUT, 0, 0);
    struct shmid_ds state;
    if (id >= 0 && shmctl(id, IPC_STAT, &state) == 0 &&
        (state.shm_perm.uid != geteuid() || state.shm_perm.cuid != geteuid()))
        shmctl(id, IPC_RMID, nullptr);
}

// Attaches ring 1230, made anew or taken over. A segment found marked removed once attached
// (removed between the look-up of the key and the attach by a receiver that went on
// without its turn), another user's (made at the free key in between), or one a newer
// receiver writes, is let go and the key looked up again. 0, or -1.
int attach_ring(Resources &resources)
{
    for (int attempt = 0; attempt < REMOVED_RING_ATTEMPTS; ++attempt) {
        remove_foreign_segment();
        resources.ring = std::make_unique<CCircularBuffer>();
        if (resources.ring->Init(feedrunner::INPUT_RING_CAPACITY, feedrunner::RING_KEY_UDP_INPUT, true,
                                 feedrunner::INPUT_RING_BLOCK_SIZE) != 0)
            return -1;
        struct shmid_ds state;
        const int id = resources.ring->segmentId();
        if (shmctl(id, IPC_STAT, &state) == 0 && !(state.shm_perm.mode & SHM_DEST)) {
            pid_t other = 0;
            if (state.shm_perm.uid != geteuid() || state.shm_perm.cuid != geteuid()) {
                shmctl(id, IPC_RMID, nullptr);  // another user's, made at the free key in between
            } else if (held_by_other_receiver(id, nullptr, &other)) {
                // Another receiver went on past a turn this one held too long: two on one
                // ring. The newer one keeps writing the key's ring: a segment of its own, made
                // anew here when this one is the newer (the other then sees it superseded).
                if (!started_before(other, getpid())) {
                    resources.newer = other;
                    resources.ring->detach();
                    resources.ring.reset();
                    return -1;
                }
                shmctl(id, IPC_RMID, nullptr);
            } else {
                return 0;
            }
        }
        resources.ring->detach();
    }
    resources.ring.reset();
    return -1;
}

constexpr int RING_STOPPED = 1;

// Creates ring 1230. A previous receiver that still runs (a restart while its stop is under
// way) removes the segment it writes in its exit steps, whether it made that segment or took
// it over: taken over once more, that segment would go under this receiver and the player
// would follow the removal to a ring nobody writes. Its exit steps are awaited, bounded,
// and a previous receiver that does not stop loses its segment to this one (it ends once it
// sees that, leaving the pid and state files to this one, and its removal takes only its
// own). A segment no running receiver holds (the player's, made first; a receiver's that
// ended without its exit steps) is taken over, as the ring does.
// A stop asked for while waiting ends the wait with nothing taken. 0, -1, or RING_STOPPED.
int create_ring(Resources &resources)
{
    const int64_t deadline = monotonic_ms() + PREVIOUS_STOP_WAIT_MS;
    for (;;) {
        if (stop_requested)
            return RING_STOPPED;
        RingTurn turn(deadline, true);
        if (stop_requested)
            return RING_STOPPED;
        const int previous = previous_receivers_ring();
        if (previous < 0 || monotonic_ms() >= deadline) {
            if (previous >= 0)
                shmctl(previous, IPC_RMID, nullptr);
            return attach_ring(resources);
        }
        turn.release();
        usleep(PREVIOUS_LOOK_MS * 1000);
    }
}

enum class RingState { KEPT, SUPERSEDED, LOST };

// Looks whether the ring is still this receiver's. Once its segment was removed: when the key
// names a segment another receiver that still runs maps, a newer receiver has taken the ring
// over (this one did not stop within the newer one's wait), and this one ends, logged once;
// otherwise (the one that took it over ended, a start that failed after the take-over, a
// removal by hand) the ring is made again, in turn, and the player's reader follows the key
// to it. LOST when it cannot be made again.
RingState check_ring(Resources &resources)
{
    if (!resources.ring->replaced())
        return RingState::KEPT;
    RingTurn turn(monotonic_ms() + EXIT_TURN_WAIT_MS, false);
    const int named = shmget(feedrunner::RING_KEY_UDP_INPUT, 0, 0);
    pid_t other = 0;
    if (named >= 0 && held_by_other_receiver(named, nullptr, &other))
        resources.newer = other;
    else if (pid_file_holder(&other) == PidFileHolder::OTHER && started_before(getpid(), other))
        resources.newer = other;  // took the ring over; its own ring was removed, and it makes it again
    if (resources.newer > 0) {
        receiver_log(LOG_WARNING, "Circular buffer id %d taken over by a newer receiver, exiting.\n",
                     feedrunner::RING_KEY_UDP_INPUT);
        return RingState::SUPERSEDED;
    }
    const uint32_t active = resources.ring->IsActive();
    resources.ring->detach();
    receiver_log(LOG_WARNING, "Circular buffer id %d removed, creating it again.\n", feedrunner::RING_KEY_UDP_INPUT);
    if (attach_ring(resources) != 0) {
        if (resources.newer > 0) {  // a newer receiver came onto the ring made again
            receiver_log(LOG_WARNING, "Circular buffer id %d taken over by a newer receiver, exiting.\n",
                         feedrunner::RING_KEY_UDP_INPUT);
            return RingState::SUPERSEDED;
        }
        receiver_log(LOG_ERROR, "Can't init buffer, exiting.\n");
        return RingState::LOST;
    }
    resources.ring->SetActive(active);
    return RingState::KEPT;
}

// Until the stop flag is seen, or a newer receiver has taken the ring over or it could not
// be made again (looked at every RING_LOOK_MS at most, and before each state file write):
// idle, waiting, receiving.
RingState receive_loop(Resources &resources)
{
    const int socket = resources.socket;
    static uint8_t buffer[RECEIVE_SIZE];
    ReceiverState state = STATE_IDLE;
    int64_t next_look = 0;
    while (!stop_requested) {
        const int64_t now = monotonic_ms();
        if (now >= next_look) {
            next_look = now + RING_LOOK_MS;
            const RingState ring_state = check_ring(resources);
            if (ring_state != RingState::KEPT)
                return ring_state;
        }
        // No reference to the ring is kept across a look: a ring made again is a new object.
        switch (state) {
        case STATE_IDLE:
            receiver_log(LOG_INFO, "Waiting for data...\n");
            if (const RingState ring_state = check_ring(resources); ring_state != RingState::KEPT)
                return ring_state;
            status_write_number(STATUS_FILE, STATE_WAITING);
            state = STATE_WAITING;
            break;
        case STATE_WAITING:
            if (mysocket_wait_read_timer(socket, WAIT_MS) > 0) {
                receiver_log(LOG_INFO, "Start receiving data...\n");
                if (const RingState ring_state = check_ring(resources); ring_state != RingState::KEPT)
                    return ring_state;
                status_write_number(STATUS_FILE, STATE_RECEIVING);
                state = STATE_RECEIVING;
            }
            break;
        case STATE_RECEIVING: {
            struct sockaddr_in peer {};
            socklen_t peer_length = sizeof peer;
            int wait_result = 0;
            ssize_t length = mysocket_recvfrom_timer(socket, buffer, sizeof buffer, 0,
                                                     reinterpret_cast<struct sockaddr *>(&peer), &peer_length,
                                                     WAIT_MS, &wait_result);
            if (length < 0) {
                if (length == MYSOCKET_NOT_READABLE)
                    receiver_log(LOG_WARNING, "Timeout error. Reset status to idle\n");
                else
                    receiver_log(LOG_WARNING, "mysocket_recvfrom_timer() error. Reset status to idle\n");
                if (const RingState ring_state = check_ring(resources); ring_state != RingState::KEPT)
                    return ring_state;
                status_write_number(STATUS_FILE, STATE_IDLE);
                resources.ring->SetActive(0);
                state = STATE_IDLE;
                break;
            }
            CCircularBuffer &ring = *resources.ring;
            if (ring.IsActive() != 1)
                ring.SetActive(1);
            int result = ring.Write(buffer, uint64_t(length), true);
            if (result != 0)
                receiver_log(LOG_WARNING, "Warning ! Failed to write %d data to circ buffer. Write() error %d\n",
                             int(length), result);
            break;
        }
        }
    }
    log_caught_signal();
    return RingState::KEPT;
}

}  // namespace

int main(int argc, char **argv)
{
    (void)crash_handler_installed;
    if (daemon_log_to_file(LOG_FILE) != 0) {
        receiver_log(LOG_ERROR, "Can't open %s log file, exit.\n", PROGRAM);
        return 255;
    }
    printf("--\n");
    posix_signal(SIGTERM, on_stop_signal);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);

    receiver_log(LOG_INFO, "Start %s %s\n", PROGRAM, VERSION);
    status_write_number(STATUS_FILE, STATE_IDLE);

    Resources resources;
    Settings settings;
    if (!read_arguments(argc, argv, &settings)) {
        printf("Usage : %s [ip_multicast_address port]\n", PROGRAM);
        return exit_steps(resources, 255);
    }
    if (!settings.multicast)
        receiver_log(LOG_INFO, "Ip unicast address used : %s. Port used %d\n", settings.address, settings.port);
    else if (settings.interface[0])
        receiver_log(LOG_INFO, "Ip multicast address used : %s. Port used %d. Multicast listening interface %s\n",
                     settings.address, settings.port, settings.interface);
    else
        receiver_log(LOG_INFO, "Ip multicast address used : %s. Port used %d\n", settings.address, settings.port);
    status_write_text(ADDRESS_FILE, settings.address);
    status_write_number(PORT_FILE, settings.port);
    status_write_text(IFACE_FILE, settings.interface);

    receiver_log(LOG_INFO, "Creating write output circular buffer id %d size %d\n", feedrunner::RING_KEY_UDP_INPUT,
                 int(feedrunner::INPUT_RING_CAPACITY));
    const int created = create_ring(resources);
    if (created == RING_STOPPED) {
        log_caught_signal();
        return exit_steps(resources, 0);
    }
    if (created != 0) {
        receiver_log(LOG_ERROR, "Can't init buffer, exiting.\n");
        return exit_steps(resources, 255);
    }
    resources.ring->SetActive(0);

    resources.socket = mysocket_open_udp();
    if (resources.socket < 0) {
        receiver_log(LOG_ERROR, "socket() creation failure\n");
        return exit_steps(resources, 255);
    }
    if (mysocket_set_reuseaddr(resources.socket, 1) != 0)
        receiver_log(LOG_WARNING, "Setsockopt(SO_REUSEADDR) failure\n");

    struct in_addr local {};
    if (settings.multicast) {
        const char *name = settings.interface[0] ? settings.interface : DEFAULT_INTERFACE;
        while (!find_interface_address(resources.socket, name, &local)) {
            log_caught_signal();
            sleep_one_second();
        }
        log_caught_signal();
    }
    if (mysocket_bind_any(resources.socket, uint16_t(settings.port)) != 0) {
        receiver_log(LOG_ERROR, "bind() error\n");
        return exit_steps(resources, 255);
    }
    if (settings.multicast) {
        struct ip_mreq membership {};
        membership.imr_multiaddr.s_addr = inet_addr(settings.address);
        if (membership.imr_multiaddr.s_addr == INADDR_NONE) {
            receiver_log(LOG_ERROR, "inet_addr() error\n");
            return exit_steps(resources, 255);
        }
        membership.imr_interface = local;
        if (setsockopt(resources.socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            receiver_log(LOG_ERROR, "setsockopt() error\n");
            return exit_steps(resources, 255);
        }
    }
    RingState ring_state = check_ring(resources);
    if (ring_state == RingState::KEPT) {
        status_write_number(PID_FILE, long(getpid()));
        ring_state = receive_loop(resources);
    }
    return exit_steps(resources, ring_state == RingState::LOST ? 255 : 0);
}
