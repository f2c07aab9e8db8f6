// The poll loop: the playback engine's status page and the player flag file, turned into
// playback, buffer and player statuses whose changes and settles go to the tasks.
#include "pacerd.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/posix.h"
#include "dcinema-toolkit/safe_file.h"

namespace {

constexpr size_t STATUS_OFFSET = 0, LEVEL_OFFSET = 34, CAPACITY_OFFSET = 38, FLAGS_OFFSET = 156;
constexpr double PLAYBACK_SETTLE = 1.0;
constexpr double BUFFER_SETTLE = 0.1;
constexpr unsigned long POLL_PERIOD_US = 100000;
constexpr int OK_ABOVE = 85, WARNING_ABOVE = 50;

uint32_t read_le(const uint8_t *at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

// Copies the page that the name stands for at this poll, read like a file: a page cut
// short while it is read gives fewer bytes, never a fault, and one the playback engine
// removed and made again is the new one. A copy smaller than the record (being created,
// or cut short by its writer) counts as missing; so does anything at the name that is not
// a regular file, and a page that another process holds a write lease on (it is not
// waited for), each said once.
void copy_page(pacerd_monitor_t *m)
{
    ssize_t n = safe_file_read(PACERD_PAGE_PATH, m->page, PACERD_PAGE_SIZE);
    int error = n < 0 ? errno : 0;
    bool refused = error != 0 && safe_file_refused(error);
    if (refused && !m->page_refused)
        v_printf(V_WARNING, "Status page %s is not a regular file; taken as missing\n", PACERD_PAGE_PATH);
    m->page_refused = refused;
    bool held = error == EWOULDBLOCK;
    if (held && !m->page_held)
        v_printf(V_WARNING, "Status page %s is held by another process; taken as missing\n", PACERD_PAGE_PATH);
    m->page_held = held;
    m->page_present = n == ssize_t(PACERD_PAGE_SIZE);
}

template <typename Call> void each_task(Call call)
{
    for (pacerd_task_t *task = pacerd_tasks(); task; task = task->next)
        call(task, task->callbacks);
}

// The buffer status while playing or paused.
int buffer_status(pacerd_monitor_t *m)
{
    const uint8_t *page = m->page_present ? m->page : nullptr;
    uint32_t flags = page ? read_le(page + FLAGS_OFFSET, 4) : 0;
    if (page && (flags & PACERD_FLAG_CACHE_STILL)) {
        if (!m->cache_still) {
            v_printf(V_DEBUG, "CacheStill bit set\n");
            m->cache_still = 1;
        }
        return PACERD_BUFFER_OK;
    }
    if (m->cache_still) {
        v_printf(V_DEBUG, "CacheStill bit cleared\n");
        m->cache_still = 0;
    }
    if (!page) {
        m->hbr = 0;
        return PACERD_BUFFER_CRITICAL;
    }
    if (flags & PACERD_FLAG_HBR) {
        if (!m->hbr) {
            v_printf(V_INFO, "HBR clip detected; buffer status forced to '%s'\n",
                     pacerd_buffer_name(PACERD_BUFFER_CRITICAL));
            m->hbr = 1;
        }
        return PACERD_BUFFER_CRITICAL;
    }
    m->hbr = 0;
    unsigned level = read_le(page + LEVEL_OFFSET, 2), capacity = read_le(page + CAPACITY_OFFSET, 2);
    if (capacity == 0)
        return PACERD_BUFFER_CRITICAL;
    int percent = int(double(level) * 100.0 / double(capacity) + 0.5);
    return percent > OK_ABOVE ? PACERD_BUFFER_OK : percent > WARNING_ABOVE ? PACERD_BUFFER_WARNING
                                                                          : PACERD_BUFFER_CRITICAL;
}

} // namespace

extern "C" {

const char *pacerd_playback_name(int status)
{
    switch (status) {
    case PACERD_STOPPED: return "Stopped";
    case PACERD_PLAYING: return "Playing";
    case PACERD_PAUSED: return "Paused";
    default: return "Unknown";
    }
}

const char *pacerd_buffer_name(int status)
{
    switch (status) {
    case PACERD_BUFFER_OK: return "Ok";
    case PACERD_BUFFER_WARNING: return "Warning";
    case PACERD_BUFFER_CRITICAL: return "Critical";
    default: return "Unknown";
    }
}

const char *pacerd_player_name(int running)
{
    return running == 1 ? "Running" : "NotRunning";
}

double pacerd_now(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void pacerd_monitor_init(pacerd_monitor_t *m)
{
    memset(m, 0, sizeof *m);
    m->playback = m->buffer = m->player = PACERD_UNKNOWN;
}

void pacerd_monitor_release(pacerd_monitor_t *m)
{
    m->page_present = 0;
}

void pacerd_monitor_poll(pacerd_monitor_t *m, double now)
{
    copy_page(m);

    int running = access(PACERD_PLAYER_FLAG, F_OK) == 0 ? 1 : 0;
    if (running != m->player) {
        m->player = running;
        v_printf(V_INFO, "Player status changed to '%s'\n", pacerd_player_name(running));
        each_task([&](pacerd_task_t *t, const pacerd_task_callbacks_t *c) {
            if (c->player_changed)
                c->player_changed(t, running);
        });
    }

    int playback = m->page_present ? int(m->page[STATUS_OFFSET]) : int(PACERD_UNKNOWN);
    if (playback != m->playback) {
        m->playback = playback;
        m->playback_changed_at = now;
        m->playback_unsettled = 1;
        v_printf(V_DEBUG, "Playback status changed to '%s'\n", pacerd_playback_name(playback));
        each_task([&](pacerd_task_t *t, const pacerd_task_callbacks_t *c) {
            if (c->playback_changed)
                c->playback_changed(t, playback);
        });
    } else if (m->playback_unsettled && now - m->playback_changed_at >= PLAYBACK_SETTLE) {
        m->playback_unsettled = 0;
        m->settle_notice = 1;
        v_printf(V_INFO, "Playback status stalled to '%s'\n", pacerd_playback_name(playback));
    }

    if (playback == PACERD_PLAYING || playback == PACERD_PAUSED) {
        int buffer = buffer_status(m);
        if (buffer != m->buffer) {
            m->buffer = buffer;
            m->buffer_changed_at = now;
            m->buffer_unsettled = 1;
            v_printf(V_DEBUG, "Buffer status changed to '%s'\n", pacerd_buffer_name(buffer));
            each_task([&](pacerd_task_t *t, const pacerd_task_callbacks_t *c) {
                if (c->buffer_changed)
                    c->buffer_changed(t, buffer);
            });
        } else if (m->buffer_unsettled && now - m->buffer_changed_at > BUFFER_SETTLE) {
            m->buffer_unsettled = 0;
            m->settle_notice = 1;
            v_printf(buffer == PACERD_BUFFER_OK ? unsigned(V_INFO) : unsigned(V_WARNING), "Buffer status stalled to '%s'\n",
                     pacerd_buffer_name(buffer));
        }
    } else if (playback == PACERD_STOPPED) {
        m->cache_still = 0;
        m->hbr = 0;
    }

    if (m->settle_notice) {
        int buffer = m->buffer;
        each_task([&](pacerd_task_t *t, const pacerd_task_callbacks_t *c) {
            if (c->settled)
                c->settled(t, playback, buffer);
        });
        m->settle_notice = 0;
    }
}

void pacerd_run(volatile sig_atomic_t *stop)
{
    pacerd_monitor_t monitor;
    pacerd_monitor_init(&monitor);
    while (!*stop) {
        pacerd_monitor_poll(&monitor, pacerd_now());
        posix_usleep(POLL_PERIOD_US);
    }
    pacerd_monitor_release(&monitor);
}

} // extern "C"
