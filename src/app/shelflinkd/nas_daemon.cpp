// The worker: the maintenance script's commands and their outcomes, the configuration
// check, the periodic and stop passes, status files and alarms, the stop message and the
// monitor thread; and the supervising parent of -d.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dcinema-toolkit/common_cache.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"
#include "dcinema-toolkit/snmp.h"
#include "shelflinkd.h"

const struct shelflinkd_timing shelflinkd_real_timing = {1000, 5, 30, 25};

namespace {

// ---- signals: noted by the handler, reported by the loops ----

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};         // the signal noted last, 0 once reported
std::atomic<int> g_signalCount{0};
std::atomic<pid_t> g_scriptGroup{0};  // process group of the running script, 0 when none
std::atomic<pid_t> g_supervisor{0};  // the supervising parent under -d, 0 without it

void workerHandler(int sig)
{
    signal(sig, SIG_IGN);
    g_signalCount.fetch_add(1);
    g_signal.store(sig);
    pid_t group = g_scriptGroup.load();
    if (group > 0)
        kill(-group, sig);
    // Under -d the parent hears of the stop too, but only while it is still our parent: an
    // orphaned worker has been adopted by someone else, who must not get the daemon's signal.
    pid_t parent = g_supervisor.load();
    if (parent > 0 && getppid() == parent)
        kill(parent, sig);
    g_stop.store(true);
}

void reportSignal()
{
    int sig = g_signal.exchange(0);
    if (sig != 0)
        v_printf(V_INFO, "%s received [%d] (sig_count=%d)\n", sig == SIGINT ? "SIGINT" : "SIGTERM", sig,
                 g_signalCount.load());
}

// ---- the daemon's state ----

struct Daemon {
    std::recursive_mutex lock;  // every state-word change and every script run
    NAS_ENTRY_T entries[NAS_MAX];
    NAS_STATE_T states[NAS_MAX];
    int verbose = 0;
    struct stat loadedStat {};  // the database as it was at the last load
    bool loaded = false;
    std::string serial;
    bool serialRead = false;
    std::set<std::string> refused;  // files whose refused write has been logged
};

Daemon g_daemon;

enum UnmountResult { UNMOUNT_FAILED, UNMOUNTED };

std::string nasName(int n) { return "nas" + std::to_string(n); }

// ---- files: status files, alarms and the access log ----
//
// The status and alarm directories under /tmp and the NAS shares can be written by others:
// every file there is created, truncated, appended to or removed through safe_file.h, never
// through a link planted at its name or its directory.

// Logs a write refused because of a link or a file that is not regular, once until a
// write to the same file succeeds again.
void noteWrite(const std::string &path, int result, int error)
{
    Daemon &d = g_daemon;
    if (result == 0) {
        d.refused.erase(path);
    } else if (safe_file_refused(error) && d.refused.insert(path).second) {
        v_printf(V_WARNING, "Refused to write %s: a link or not a regular file\n", path.c_str());
    }
}

// A status file holds one line: a value is cut at its first line feed or carriage return
// (as the mount options are), so no text from the database can add a line of its own.
void statusFile(const std::string &name, const std::string &value)
{
    std::string line = value.substr(0, value.find_first_of("\r\n"));
    int rc = snmp_file_set(name.c_str(), (line + "\n").c_str());
    noteWrite(SHELFLINKD_SNMP_DIR + name, rc, errno);
}

// Removes the file; true when nothing stands at the name any more.
bool removeFile(const std::string &path)
{
    int rc = safe_file_remove(path.c_str());
    bool gone = rc == 0 || errno == ENOENT;
    noteWrite(path, gone ? 0 : rc, errno);
    return gone;
}

void removeStatus(const std::string &name) { removeFile(SHELFLINKD_SNMP_DIR + name); }

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

int alarmLevel(const std::string &name)
{
    std::string base = SHELFLINKD_ALARM_DIR + name;
    if (exists(base + "_warning"))
        return 1;
    if (exists(base + "_error"))
        return 2;
    return 0;
}

// A change of level is logged only when its flag files could be written.
void setAlarm(const std::string &name, int level)
{
    if (alarmLevel(name) == level)
        return;
    std::string base = SHELFLINKD_ALARM_DIR + name;
    bool changed = removeFile(base + (level == 1 ? "_error" : "_warning"));
    if (level == 0)
        changed = removeFile(base + "_error") && changed;
    if (level > 0) {
        std::string flag = base + (level == 1 ? "_warning" : "_error");
        int rc = safe_file_write(flag.c_str(), 0666, "1", 1);
        noteWrite(flag, rc, errno);
        changed = rc == 0 && changed;
    }
    if (!changed)
        return;
    if (FILE *log = fopen(SHELFLINKD_ALARM_LOG, "a")) {
        const char *what = level == 1 ? "%s warning alarm raised\n" : level == 2 ? "%s error alarm raised\n" : "%s alarm cleared\n";
        fprintf(log, what, name.c_str());
        fclose(log);
    }
}

void accessLog(int n, const char *format, ...) __attribute__((format(printf, 2, 3)));
void accessLog(int n, const char *format, ...)
{
    Daemon &d = g_daemon;
    if (d.entries[n - 1].rw != '1')
        return;
    if (!d.serialRead) {
        char buffer[64] = "";
        if (common_cache_get("serial_number", buffer, 63) != nullptr)
            d.serial = buffer;
        d.serialRead = true;
    }
    char event[512];
    va_list args;
    va_start(args, format);
    vsnprintf(event, sizeof(event), format, args);
    va_end(args);
    char path[64];
    snprintf(path, sizeof(path), "%s%d%s", "/media/nas", n, "/log/access.log");
    // The share is writable by others: the file logger refuses a link at the log or at its
    // directory, and a log that is not a regular file.
    int rc = v_fpprintf(path, V_INFO, "%-10s - %s", d.serial.c_str(), event);
    noteWrite(path, rc, errno);
}

void publish()
{
    Daemon &d = g_daemon;
    for (int n = 1; n <= NAS_MAX; ++n) {
        std::string nas = nasName(n);
        if (d.entries[n - 1].number != 0) {
            statusFile("STOR_" + nas + "_active_list", nas);
            statusFile("STOR_" + nas + "_device", nas);
            const NAS_STATE_T *st = &d.states[n - 1];
            int worst = 0;
            for (const char *alarm : {"snmp", "fan", "temperature", "disk", "volume"}) {
                int level = alarmLevel("SU_nas" + std::to_string(n) + "_" + alarm);
                worst = level == 2 || worst == 2 ? 2 : (level == 1 ? 1 : worst);
            }
            bool up = nas_state_test(st, NAS_MOUNTED | NAS_LINKED);
            const char *state = "Unknown";
            int level = 0;
            if (nas_state_test(st, NAS_MOUNT_FAILED) || nas_state_test(st, NAS_LINK_FAILED) || worst == 2) {
                state = "Error";
                level = 2;
            } else if (up && worst == 1) {
                state = "Warning";
                level = 1;
            } else if (up) {
                state = "Normal";
            }
            statusFile("STOR_" + nas + "_state", state);
            setAlarm("STOR_" + nas + "_state", level);
            statusFile("SU_" + nas + "_state", state);
            statusFile("SU_" + nas + "_annotation_text", d.entries[n - 1].annotation);
        } else {
            for (const char *f : {"STOR_%s_active_list", "STOR_%s_device", "STOR_%s_state", "SU_%s_state",
                                  "SU_%s_annotation_text", "SU_%s_model"}) {
                char name[64];
                snprintf(name, sizeof(name), f, nas.c_str());
                removeStatus(name);
            }
            setAlarm("STOR_" + nas + "_state", 0);
        }
    }
}

// ---- debug dumps ----

void dumpStates()
{
    for (const NAS_STATE_T &st : g_daemon.states)
        v_printf(V_DEBUG, "nas%d : %04X\n", st.number, unsigned(st.state));
}

void dumpEntries()
{
    for (const NAS_ENTRY_T &e : g_daemon.entries)
        v_printf(V_DEBUG, "%d %s %c %s %s %s %s\n", e.number, e.name, e.enabled, e.address, e.dir, e.type,
                 e.options);
}

// ---- the maintenance script ----

// Runs the script with its arguments in a process group of its own; returns its exit
// status, or -1 when it could not run or was ended by a signal.
int runScript(const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>(SHELFLINKD_SCRIPT)};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(SHELFLINKD_SCRIPT, argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    g_scriptGroup.store(pid);
    int status = 0;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    g_scriptGroup.store(0);
    if (w != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int runNas(const char *command, int n, std::vector<std::string> rest)
{
    std::vector<std::string> args{command, nasName(n)};
    args.insert(args.end(), rest.begin(), rest.end());
    return runScript(args);
}

std::string v() { return std::to_string(g_daemon.verbose); }

NAS_STATE_T *stateOf(int n) { return &g_daemon.states[n - 1]; }

bool has(int n, uint32_t mask) { return nas_state_test(stateOf(n), mask); }

void event(int n, nas_event e) { nas_state_event(stateOf(n), n, e); }

// A failure message only when the failure is new.
#define FAILURE(n, bit, ...)                 \
    do {                                     \
        if (!has(n, bit))                    \
            v_printf(V_ERROR, __VA_ARGS__);  \
    } while (0)

void nasManage(int n)
{
    v_printf(V_DEBUG, "nas_manage nas%d\n", n);
    int rc = runNas("--manage", n, {v()});
    if (rc == 1 || rc == 20) {
        if (nas_state_event(stateOf(n), n, NAS_EV_UNLOCK)) {
            v_printf(V_INFO, "nas%d is unlocked\n", n);
            accessLog(n, "Unlocked\n");
        }
    } else if (rc == 0) {
        if (!nas_state_event(stateOf(n), n, NAS_EV_LOCK)) {
            v_printf(V_INFO, "nas%d is locked\n", n);
            accessLog(n, "Get the Lock\n");
        }
    }
}

void nasUnmanage(int n)
{
    v_printf(V_DEBUG, "nas_unmanage nas%d\n", n);
    int rc = runNas("--unmanage", n, {v()});
    event(n, NAS_EV_UNLOCK);
    if (rc == 1) {
        v_printf(V_INFO, "nas%d is unlocked\n", n);
        accessLog(n, "Unlocked\n");
    }
}

void nasMount(int n)
{
    v_printf(V_DEBUG, "nas_mount nas%d\n", n);
    int rc = runNas("--mount", n, {v()});
    if (rc == 0) {
        v_printf(V_INFO, "nas%d is mounted\n", n);
        accessLog(n, "Mounted on folder /media/nas%d\n", n);
        nasManage(n);
        event(n, NAS_EV_MOUNTED);
    } else if (rc == 1) {
        if (!has(n, NAS_MOUNTED)) {
            v_printf(V_INFO, "nas%d already mounted\n", n);
            nasManage(n);
        }
        event(n, NAS_EV_MOUNTED);
    } else if (rc == 20) {
        FAILURE(n, NAS_MOUNT_FAILED, "nas%d is unreachable !\n", n);
        event(n, NAS_EV_MOUNT_FAILED);
    } else {
        FAILURE(n, NAS_MOUNT_FAILED,
                "Failed to mount nas%d (err=%d, check nas tree files,nas' directory access and nfs server on nas)\n", n,
                rc);
        event(n, NAS_EV_MOUNT_FAILED);
    }
}

void nasUnlink(int n, int mode)
{
    v_printf(V_DEBUG, "nas_unlink nas%d\n", n);
    int rc = runNas("--unlink", n, {std::to_string(mode), v()});
    if (rc == 0) {
        if (!has(n, NAS_UNLINKED))
            v_printf(V_INFO, "nas%d is unlinked\n", n);
        event(n, NAS_EV_UNLINKED);
    } else {
        FAILURE(n, NAS_UNLINK_FAILED, "Failed to unlink nas%d\n", n);
        event(n, NAS_EV_UNLINK_FAILED);
    }
}

void nasLink(int n)
{
    v_printf(V_DEBUG, "nas_link nas%d\n", n);
    if (!has(n, NAS_MOUNTED))
        return;
    int rc = runNas("--link", n, {v()});
    if (rc == 0 || rc == 99) {
        if (!has(n, NAS_LINKED))
            v_printf(V_INFO, "nas%d is linked\n", n);
        else if (rc == 99)
            v_printf(V_INFO, "nas%d links are refreshed\n", n);
        event(n, NAS_EV_LINKED);
    } else if (rc >= 1 && rc <= 3) {
        if (rc == 1)
            FAILURE(n, NAS_LINK_FAILED, "Failed to link nas%d (check nas tree files and nas access)\n", n);
        else if (rc == 2)
            FAILURE(n, NAS_LINK_FAILED, "Failed to link nas%d\n", n);
        else
            FAILURE(n, NAS_LINK_FAILED, "Error on local storage, /data is not mounted read/write !!\n");
        event(n, NAS_EV_LINK_FAILED);
        nasUnlink(n, 0);
    }
}

UnmountResult nasUnmount(int n)
{
    v_printf(V_DEBUG, "nas_unmount nas%d\n", n);
    if (has(n, NAS_MOUNTED)) {
        nasUnmanage(n);
        accessLog(n, "Unmounting folder /media/nas%d\n", n);
    }
    int rc = runNas("--unmount", n, {"0"});
    if (rc == 2) {
        FAILURE(n, NAS_UNMOUNT_FAILED, "Failed to unmount nas%d\n", n);
        accessLog(n, "Failed to unmount folder /media/nas%d\n", n);
        event(n, NAS_EV_UNMOUNT_FAILED);
        g_daemon.entries[n - 1].enabled = '0';
        return UNMOUNT_FAILED;
    }
    if (rc == 0) {
        event(n, NAS_EV_UNMOUNTED);
        v_printf(V_INFO, "nas%d is unmounted\n", n);
    }
    return UNMOUNTED;
}

void nasRemount(int n)
{
    v_printf(V_DEBUG, "nas_remount nas%d\n", n);
    if (!has(n, NAS_MOUNTED))
        return;
    nasUnmanage(n);
    int rc = runNas("--remount", n, {v()});
    if (rc == 0) {
        nasManage(n);
        event(n, NAS_EV_MOUNTED);
        v_printf(V_INFO, "nas%d is remounted\n", n);
    } else {
        FAILURE(n, NAS_REMOUNT_FAILED, "Failed to remount nas%d (err=%d)\n", n, rc);
        event(n, NAS_EV_REMOUNT_FAILED);
    }
}

void freshState(int n)
{
    NAS_STATE_T *st = stateOf(n);
    st->number = n;
    st->state = 0;
    std::string p = "SU_nas" + std::to_string(n);
    statusFile(p + "_network_state", "Unknown");
    statusFile(p + "_mount_state", "Unknown");
    statusFile(p + "_link_state", "Unknown");
    statusFile(p + "_link_count", "0");
}

void dropNas(int n)
{
    g_daemon.entries[n - 1].number = 0;
    std::string p = "SU_nas" + std::to_string(n);
    for (const char *what : {"_mount_state", "_link_state", "_network_state"}) {
        removeStatus(p + what);
        setAlarm(p + what, 0);
    }
    removeStatus(p + "_link_count");
    stateOf(n)->number = 0;
}

// ---- configuration ----

void applyFile()
{
    Daemon &d = g_daemon;
    NAS_ENTRY_T fresh[NAS_MAX];
    nas_database_load(SHELFLINKD_DATABASE, fresh);
    int relink[NAS_MAX] = {}, remount[NAS_MAX] = {}, dropped[NAS_MAX] = {};
    int nRelink = 0, nRemount = 0, nDropped = 0;
    for (int i = 0; i < NAS_MAX; ++i) {
        NAS_ENTRY_T &old = d.entries[i];
        const NAS_ENTRY_T &now = fresh[i];
        int n = i + 1;
        if (old.number != 0 && now.number != 0) {
            memcpy(old.annotation, now.annotation, sizeof(old.annotation));
            memcpy(old.product, now.product, sizeof(old.product));
            v_printf(V_DEBUG, "nas%d is already in NAS database\n", n);
            enum { NONE, REMOUNT, RELINK } change = NONE;
            if (old.enabled == '0' && now.enabled == '1') {
                change = RELINK;
            } else if (strcmp(old.address, now.address) != 0) {
                v_printf(V_DEBUG, "Remount & relink due to IP modification\n");
                change = RELINK;
            } else if (strcmp(old.dir, now.dir) != 0) {
                v_printf(V_DEBUG, "Remount & relink due to Dir modification\n");
                change = RELINK;
            } else if (strcmp(old.type, now.type) != 0) {
                v_printf(V_DEBUG, "Remount due to Mount_Type modification\n");
                change = REMOUNT;
            } else if (old.rw != now.rw) {
                v_printf(V_DEBUG, "Remount due to ReadWrite modification\n");
                change = REMOUNT;
            } else if (strcmp(old.options, now.options) != 0) {
                v_printf(V_DEBUG, "Remount & relink due to Mount_Options modification\n");
                change = RELINK;
            }
            if (change == RELINK) {
                v_printf(V_DEBUG, "nas%d REMOUNT_AND_RELINK\n", n);
                relink[nRelink++] = n;
            } else if (change == REMOUNT) {
                v_printf(V_DEBUG, "nas%d REMOUNT\n", n);
                remount[nRemount++] = n;
            }
        } else if (now.number != 0) {
            v_printf(V_DEBUG, "nas%d is NEW\n", n);
            relink[nRelink++] = n;
        } else if (old.number != 0) {
            v_printf(V_DEBUG, "nas%d is DROPPED\n", n);
            dropped[nDropped++] = n;
        }
    }
    for (int i = 0; i < NAS_MAX; ++i)
        v_printf(V_DEBUG, "ID Remount_and_Relink %d    ID Remount_only %d    ID Dropped %d\n", relink[i], remount[i],
                 dropped[i]);

    for (int k = 0; k < nRelink; ++k) {
        int n = relink[k];
        if (d.entries[n - 1].number != 0) {
            v_printf(V_DEBUG, "remount & relink existing nas%d\n", n);
            d.entries[n - 1] = fresh[n - 1];
            nasUnlink(n, 1);
        } else {
            v_printf(V_DEBUG, "new nas%d\n", n);
            d.entries[n - 1] = fresh[n - 1];
            freshState(n);
        }
        nasUnmount(n);
        nasMount(n);
        nasLink(n);
    }
    for (int k = 0; k < nRemount; ++k) {
        int n = remount[k];
        v_printf(V_DEBUG, "remount only nas%d\n", n);
        d.entries[n - 1] = fresh[n - 1];
        nasRemount(n);
    }
    for (int k = 0; k < nDropped; ++k) {
        int n = dropped[k];
        v_printf(V_DEBUG, "drop nas%d\n", n);
        nasUnlink(n, 1);
        if (nasUnmount(n) == UNMOUNTED)
            dropNas(n);
    }
}

// The database counts as unchanged only when nothing of what a write changes has moved: its
// modification and change times to the nanosecond, its size and the file itself (a new
// file renamed over the name). Whole seconds would miss a change made in the second of a load.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && a.st_size == b.st_size &&
           a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

void checkConfiguration()
{
    std::lock_guard<std::recursive_mutex> guard(g_daemon.lock);
    struct stat st;
    if (stat(SHELFLINKD_DATABASE, &st) != 0)
        return;
    if (g_daemon.loaded && sameFile(st, g_daemon.loadedStat))
        return;
    v_printf(V_INFO, "Load config file\n");
    applyFile();
    publish();
    dumpEntries();
    dumpStates();
    g_daemon.loadedStat = st;
    g_daemon.loaded = true;
}

void allNasUp()
{
    std::lock_guard<std::recursive_mutex> guard(g_daemon.lock);
    v_printf(V_DEBUG, "allNasUp\n");
    for (int n = 1; n <= NAS_MAX; ++n) {
        if (g_daemon.entries[n - 1].number == 0)
            continue;
        if (has(n, NAS_UNMOUNT_FAILED)) {
            if (nasUnmount(n) == UNMOUNTED)
                dropNas(n);
        } else if (has(n, NAS_REMOUNT_FAILED)) {
            nasRemount(n);
        } else {
            nasMount(n);
            if (has(n, NAS_MOUNTED))
                nasLink(n);
            else
                nasUnlink(n, 1);
        }
    }
    publish();
    dumpStates();
}

void allNasDown()
{
    std::lock_guard<std::recursive_mutex> guard(g_daemon.lock);
    v_printf(V_DEBUG, "allNasDown\n");
    for (int n = 1; n <= NAS_MAX; ++n) {
        if (g_daemon.entries[n - 1].number == 0)
            continue;
        nasUnlink(n, 1);
        nasUnmount(n);
        dropNas(n);
    }
    publish();
}

void manageAll()
{
    std::lock_guard<std::recursive_mutex> guard(g_daemon.lock);
    for (int n = 1; n <= NAS_MAX; ++n) {
        if (g_daemon.entries[n - 1].number != 0)
            nasManage(n);
    }
}

void sleepTicks(const shelflinkd_timing *t, int ticks = 1)
{
    for (int i = 0; i < ticks && !g_stop.load(); ++i)
        posix_usleep(static_cast<unsigned long>(t->tick_ms) * 1000);
}

void monitor(const shelflinkd_timing *t)
{
    int seconds = 0;
    while (!g_stop.load()) {
        sleepTicks(t);
        if (g_stop.load())
            break;
        if (++seconds % t->manage_ticks == 0)
            manageAll();
    }
}

key_t queueKey() { return ftok(SHELFLINKD_QUEUE_PATH, SHELFLINKD_QUEUE_ID); }

// Stop message: type 1, 8 bytes of text whose first 32-bit word is 1. Longer messages
// are taken whole (and cut) so that they never stay at the head of the queue.
struct QueueMessage {
    long type;
    char text[256];
};

}  // namespace

int shelflinkd_worker(int verbose, const struct shelflinkd_timing *t)
{
    Daemon &d = g_daemon;
    d.verbose = verbose;
    int queue = msgget(queueKey(), IPC_CREAT | 0);
    if (queue < 0) {
        v_printf(V_ERROR, "Failed to create IPC queue\n");
        v_printf(V_ERROR, "%s\n", strerror(errno));
        return 1;
    }
    posix_signal(SIGTERM, workerHandler);
    posix_signal(SIGINT, workerHandler);
    for (auto &e : d.entries)
        nas_entry_clear(&e);
    for (auto &s : d.states)
        s = NAS_STATE_T{0, 0};
    {
        std::lock_guard<std::recursive_mutex> guard(d.lock);
        v_printf(V_DEBUG, "nas_clean_up\n");
        runScript({"--clean_up"});
    }
    std::thread monitorThread(monitor, t);

    int c = 0;
    while (true) {
        reportSignal();
        QueueMessage m;
        ssize_t got = msgrcv(queue, &m, sizeof(m.text), 1, IPC_NOWAIT | MSG_NOERROR);
        if (got >= 0) {
            uint32_t word = 0;
            memcpy(&word, m.text, sizeof(word));
            if (got == 8 && word == 1)
                g_stop.store(true);
            else
                v_printf(V_WARNING, "Undefined IPC message !\n");
            continue;
        }
        if (errno != ENOMSG && errno != EINTR) {
            v_printf(V_ERROR, "Error while reading the IPC queue\n");
            v_printf(V_ERROR, "%s\n", strerror(errno));
        }
        if (g_stop.load())
            break;
        if (c % t->check_ticks == 0)
            checkConfiguration();
        if (++c % t->up_ticks == 0) {
            allNasUp();
            c = 0;
        }
        sleepTicks(t);
        if (g_stop.load())
            break;
    }
    reportSignal();
    allNasDown();
    int id = msgget(queueKey(), 0);
    msgctl(id >= 0 ? id : queue, IPC_RMID, nullptr);
    monitorThread.join();
    v_printf(V_INFO, "Terminating..\n");
    return 0;
}

// ---- the supervising parent ----

namespace {

std::atomic<int> g_parentSignal{0};  // the signal to report, 0 once reported
std::atomic<bool> g_parentStop{false};

void parentHandler(int sig)
{
    signal(sig, SIG_IGN);
    g_parentSignal.store(sig);
    g_parentStop.store(true);
    kill(0, sig);  // the worker (scripts run in groups of their own)
}

void reportParentSignal()
{
    if (int sig = g_parentSignal.exchange(0))
        v_printf(V_INFO, "Parent received %s [%d]\n", sig == SIGINT ? "SIGINT" : "SIGTERM", sig);
}

double monotonic()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sleeps until the monotonic time until, or until a stop request.
void waitUntil(double until)
{
    while (!g_parentStop.load()) {
        double left = until - monotonic();
        if (left <= 0)
            return;
        posix_usleep(static_cast<unsigned long>(std::min(left, 0.1) * 1e6));
    }
}

}  // namespace

int shelflinkd_supervise(int restart_seconds, int (*run_worker)(void *), void *context)
{
    posix_signal(SIGTERM, parentHandler);
    posix_signal(SIGINT, parentHandler);
    // The stop signals are held back from the fork until the child has its own handlers, so
    // that a stop request can neither be taken by the child under the parent's handler nor
    // fall between the parent's last look and the new worker.
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    const pid_t self = getpid();
    for (;;) {
        sigprocmask(SIG_BLOCK, &stops, &previous);
        if (g_parentStop.load()) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            break;
        }
        double start = monotonic();
        pid_t pid = fork();
        if (pid == 0) {
            g_supervisor.store(self);
            posix_signal(SIGTERM, SIG_DFL);
            posix_signal(SIGINT, SIG_DFL);
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            _exit(run_worker(context));
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        int status = 0;
        pid_t w = -1;
        while (pid > 0) {
            w = waitpid(pid, &status, 0);
            reportParentSignal();
            if (w >= 0 || errno != EINTR)
                break;
        }
        if (w == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            v_printf(V_INFO, "NASD terminated with status: %x\n", status);
            return 0;
        }
        if (w == pid)
            v_printf(V_INFO, "NASD died with status: %x\n", status);
        waitUntil(start + restart_seconds);
        reportParentSignal();
    }
    // A stop request while no worker ran: nothing is left to stop.
    return 0;
}
