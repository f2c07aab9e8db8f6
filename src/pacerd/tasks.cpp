// The throttling tasks: disk bandwidth of the playback engine, RAID rebuild speed, the
// NAS's FTP rates with the ingest throttle file, and the network throttling script.
#include "pacerd.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dcinema-toolkit/checked_alloc.h"
#include "dcinema-toolkit/file.h"
#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/process.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

// Turns the monitor's notices into throttling: each task is a callback table plus its own data,
// linked into one list that the poll loop walks. Disk and RAID tasks look a value up by playback
// and buffer status once these have settled, and write it only when it differs from the last one.
// The NAS task acts on player changes and owns a thread that keeps the ingest file fresh, while
// the network task runs a script on playback changes. Setup builds the list before polling starts,
// and freeing it also stops the thread.
pacerd_task_t *task_list = nullptr;

constexpr int32_t DEFAULT_RAID_SPEED = 7000; // KB/s
constexpr int32_t CRITICAL_RAID_SPEED = 1000;
constexpr int32_t DEFAULT_FTP_RATE = 1000;   // KB/s when a rate file cannot be read
constexpr mode_t IOBAND_MODE = 0664;
constexpr mode_t INGEST_MODE = 0666;
constexpr auto INGEST_PERIOD = std::chrono::seconds(10);

// Maps a status outside 0 to 2, such as PACERD_UNKNOWN (255), to column 3, so the table is never
// indexed out of bounds.
int table_index(int buffer)
{
    return buffer >= PACERD_BUFFER_OK && buffer <= PACERD_BUFFER_CRITICAL ? buffer : 3;
}

// A value table by buffer status (Ok, Warning, Critical, Unknown) and the last value
// written.
struct Throttle {
    int32_t values[4];
    // The disk table holds no -1, so its first settle writes even a 0.
    int32_t last = -1;
    // The buffer counts only while playing. With the disk table {0, 5, 1, 0}, playing with Warning
    // gives 5, but paused with Critical gives 0.
    int32_t value(int playback, int buffer) const
    {
        return values[playback == PACERD_PLAYING ? table_index(buffer) : PACERD_BUFFER_OK];
    }
};

// Writes the value as a line into the file, which lies in a directory the playback engine
// shares: whatever stands at the name (another user's file, a link, a FIFO) is replaced
// whole by a file of this process's own, never written through or adopted, so that the
// engine reads the old value or the new one; the file has its mode whatever the umask.
void write_ioband(int32_t value)
{
    // The longest value, -2147483648, takes 13 bytes with its newline and terminator.
    char text[16];
    int length = snprintf(text, sizeof text, "%d\n", value);
    if (safe_file_replace(PACERD_IOBAND, IOBAND_MODE, text, size_t(length)) != 0)
        v_printf(V_DEBUG, "(task_ioband): cannot write %s: %s\n", PACERD_IOBAND, strerror(errno));
}

void ioband_settled(pacerd_task_t *task, int playback, int buffer)
{
    Throttle *t = static_cast<Throttle *>(task->data);
    int32_t value = t->value(playback, buffer);
    if (value == t->last)
        return;
    if (value > 0)
        v_printf(V_INFO, "(%s): enable disk throttling to %d MB/s\n", task->name, value);
    else
        v_printf(V_INFO, "(%s): disable disk throttling\n", task->name);
    t->last = value;
    write_ioband(value);
}

void raid_settled(pacerd_task_t *task, int playback, int buffer)
{
    Throttle *t = static_cast<Throttle *>(task->data);
    int32_t value = t->value(playback, buffer);
    // A 0 from the Unknown column means no opinion here, so the kernel's setting stays as it is;
    // in the disk task 0 is a real value that lifts the limit.
    if (value == 0 || value == t->last)
        return;
    v_printf(V_INFO, "(%s): set raid minimum speed recovery to %u KB/s\n", task->name, unsigned(value));
    t->last = value;
    save_uint32_to_file(PACERD_RAID_SPEED, uint32_t(value));
}

// Keeps "/data/.ingest_throttle" fresh every 10 s until stopped.
class IngestThread {
public:
    // Keeps the name pointer without copying it, so the string must outlive the thread; the task
    // names passed in are literals.
    explicit IngestThread(const char *task_name) : name_(task_name), thread_([this] { run(); }) {}
    ~IngestThread()
    {
        {
            // Setting the flag under the mutex keeps it from falling between the thread's test of
            // stop_ and its sleep, where the wake-up would be lost and the join could last a whole
            // period.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    // Holds the mutex except while waiting, so a destructor that comes during a refresh blocks
    // until that refresh is done.
    void run()
    {
        v_printf(V_INFO, "(%s): enable ingest throttling\n", name_);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // /data is shared: removed and created afresh, never through a link standing at
            // the path or at /data.
            safe_file_remove(PACERD_INGEST_THROTTLE);
            // O_EXCL makes the open fail if something has taken the name since the removal; that
            // round is then skipped and the next one tries again.
            int fd = safe_file_open(PACERD_INGEST_THROTTLE, O_WRONLY | O_CREAT | O_EXCL, INGEST_MODE);
            if (fd >= 0) {
                // The umask can take bits from the mode given to open: with 022, 0666 becomes
                // 0644. This sets the full mode.
                fchmod(fd, INGEST_MODE);
                close(fd);
            }
            // The predicate sends spurious wake-ups back to waiting, so the wait ends early only
            // for a stop.
            wake_.wait_for(lock, INGEST_PERIOD, [this] { return stop_; });
        }
    }

    const char *name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_; // last: starts once the rest is built
};

// Owns both the device and the ingest thread. A null device means the next player change has to
// open it and read its rates again, which is how a failed exchange with the NAS is retried.
struct NasTask {
    nas_device_t *device = nullptr;
    nas_ftp_rate_t rate{};
    IngestThread *ingest = nullptr;
    ~NasTask()
    {
        delete ingest;
        nas_device_free(device);
    }
    void drop()
    {
        nas_device_free(device);
        device = nullptr;
    }
    // Returns only after the thread has been joined, so the ingest file is no longer touched by
    // it. Deleting a null pointer does nothing, so it may be called with no thread running.
    void stop_ingest()
    {
        delete ingest;
        ingest = nullptr;
    }
};

int32_t read_rate(const char *path)
{
    int value = 0;
    return read_integer_from_file(path, &value) == 0 ? value : DEFAULT_FTP_RATE;
}

void nas_player_changed(pacerd_task_t *task, int running)
{
    NasTask *t = static_cast<NasTask *>(task->data);
    if (!t->device) {
        t->device = nas_device_open_default();
        if (!t->device || nas_ftp_xfer_rate_get(t->device, &t->rate) != 0) {
            t->drop();
            return;
        }
    }
    // FTP stays enabled in both directions; only rate_control_enabled tells throttled from
    // unthrottled.
    t->rate.ftp_enabled = 1;
    if (running) {
        t->rate.rate_control_enabled = 1;
        t->rate.download_rate = read_rate(PACERD_RATE_DOWNLOAD);
        t->rate.upload_rate = read_rate(PACERD_RATE_UPLOAD);
        if (nas_ftp_xfer_rate_set(t->device, &t->rate) == 0)
            v_printf(V_INFO, "(%s): enable ftp throttling (%dKB/s up - %dKB/s down)\n", task->name,
                     t->rate.upload_rate, t->rate.download_rate);
        else
            t->drop();
        // Ends a thread that may still be running before the pointer is overwritten, so there is
        // one at most.
        t->stop_ingest();
        t->ingest = new IngestThread(task->name);
    } else {
        // The thread must be gone before the file is removed, or a late refresh could create it
        // again.
        t->stop_ingest();
        v_printf(V_INFO, "(%s): disable ingest throttling\n", task->name);
        safe_file_remove(PACERD_INGEST_THROTTLE);
        t->rate.rate_control_enabled = 0;
        if (nas_ftp_xfer_rate_set(t->device, &t->rate) == 0)
            v_printf(V_INFO, "(%s): disable ftp throttling\n", task->name);
        else
            t->drop();
    }
}

// Acts on the change itself without waiting for a settle. Paused, stopped and unknown all count as
// disable, so going from playing to paused to stopped runs the script with "disable" twice.
void dyntot_playback_changed(pacerd_task_t *task, int playback)
{
    bool enable = playback == PACERD_PLAYING;
    v_printf(V_INFO, enable ? "(%s): enable network throttling\n" : "(%s): disable network throttling\n",
             task->name);
    PROCESS_T *process = process_create();
    if (!process)
        return;
    if (process_add_argument_list(process, PACERD_NETWORK_SCRIPT, enable ? "enable" : "disable", nullptr) == 0)
        process_exec(process); // its result is not used
    process_delete(process);
}

// The addresses of these tables also serve as type tags when a task's data is freed.
const pacerd_task_callbacks_t IOBAND_CALLBACKS = {nullptr, nullptr, ioband_settled, nullptr};
const pacerd_task_callbacks_t RAID_CALLBACKS = {nullptr, nullptr, raid_settled, nullptr};
const pacerd_task_callbacks_t NAS_CALLBACKS = {nullptr, nullptr, nullptr, nas_player_changed};
const pacerd_task_callbacks_t DYNTOT_CALLBACKS = {dyntot_playback_changed, nullptr, nullptr, nullptr};

// Frees a task's data by its callback table.
void free_task_data(pacerd_task_t *task)
{
    // Data must be deleted as its real type, since NasTask's destructor stops the thread. A new
    // task kind that owns data needs a branch here; data under any other table is left alone.
    if (task->callbacks == &IOBAND_CALLBACKS || task->callbacks == &RAID_CALLBACKS)
        delete static_cast<Throttle *>(task->data);
    else if (task->callbacks == &NAS_CALLBACKS)
        delete static_cast<NasTask *>(task->data);
}

// Members without an initialiser, such as Throttle's values, are indeterminate on return, so setup
// assigns the whole table before using it.
template <typename T> T *new_data(const char *caller)
{
    T *data = new (std::nothrow) T;
    if (!data) {
        fprintf(stderr, "%s(): Out of memory.\n", caller);
        exit(CHECKED_ALLOC_EXIT_STATUS);
    }
    return data;
}

} // namespace

extern "C" {

pacerd_task_t *pacerd_task_create(const char *name, const pacerd_task_callbacks_t *callbacks, void *data)
{
    pacerd_task_t *task = static_cast<pacerd_task_t *>(checked_malloc(sizeof(pacerd_task_t), "pacerd_task_create"));
    task->name = name;
    task->callbacks = callbacks;
    task->data = data;
    task->next = nullptr;
    // Walking the links rather than the tasks makes an empty list no special case: end then points
    // at task_list itself.
    pacerd_task_t **end = &task_list;
    while (*end)
        end = &(*end)->next;
    *end = task;
    return task;
}

pacerd_task_t *pacerd_tasks(void)
{
    return task_list;
}

void pacerd_tasks_free(void)
{
    while (pacerd_task_t *task = task_list) {
        // Unlinked before it is freed, so the list never leads to a freed task.
        task_list = task->next;
        free_task_data(task);
        free(task);
    }
}

void pacerd_tasks_setup(void)
{
    Throttle *ioband = new_data<Throttle>("pacerd_task_create");
    *ioband = Throttle{{0, 5, 1, 0}};
    pacerd_task_create("task_ioband", &IOBAND_CALLBACKS, ioband);

    char type[16] = {0};
    if (read_string_from_file(PACERD_MS_TYPE, type, sizeof type) != 0) {
        if (safe_file_refused(errno))
            v_printf(V_WARNING, "%s is not a regular file; taken as missing\n", PACERD_MS_TYPE);
        else if (errno == EWOULDBLOCK)  // not waited for
            v_printf(V_WARNING, "%s is held by another process; taken as missing\n", PACERD_MS_TYPE);
    }
    if (strcmp(type, "RAID") == 0) {
        Throttle *raid = new_data<Throttle>("pacerd_task_create");
        *raid = Throttle{{DEFAULT_RAID_SPEED, DEFAULT_RAID_SPEED, CRITICAL_RAID_SPEED, 0}};
        uint32_t speed = 0;
        // An unreadable speed, 0 or 2147483647 leaves the default of 7000 in the table. Otherwise
        // the speed found now becomes the Ok and Warning value: with 5000, Critical lowers it to
        // 1000 and a settled Ok puts 5000 back.
        if (load_uint32_from_file(PACERD_RAID_SPEED, &speed) == 0 && speed != 0 && speed != 2147483647u) {
            raid->values[PACERD_BUFFER_OK] = raid->values[PACERD_BUFFER_WARNING] = int32_t(speed);
            v_printf(V_DEBUG, "(task_raid): kernel minimum speed %u KB/s\n", speed);
        }
        pacerd_task_create("task_raid", &RAID_CALLBACKS, raid);
    } else if (strcmp(type, "NAS") == 0) {
        NasTask *nas = new_data<NasTask>("pacerd_task_create");
        nas->device = nas_device_open_default();
        // A device that opens but fails to give its rates still gets a task, which tries again at
        // the next player change. One that does not open gets none, and its data, being in no
        // list, is deleted here.
        if (nas->device) {
            v_printf(V_INFO, "(%s): enabled (running from %s)\n", "task_nas", nas->device->storage->ip);
            if (nas_ftp_xfer_rate_get(nas->device, &nas->rate) != 0)
                nas->drop();
            pacerd_task_create("task_nas", &NAS_CALLBACKS, nas);
        } else {
            v_printf(V_INFO, "(%s): disabled (running from internal RAID)\n", "task_nas");
            delete nas;
        }
    }
    pacerd_task_create("task_dyntot", &DYNTOT_CALLBACKS, nullptr);
}

} // extern "C"
