// The streaming thread of a connection slot: synchronisation on the frame queue, holding,
// skipping, black frames, and non-blocking sending of each frame's element pairs.
#include "framecast.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dcinema-toolkit/safe_file.h"
#include "utils/console_log.h"

namespace framecast {

namespace {

// Runs one loop per slot that waits for a video descriptor, then alternates between choosing a
// frame and sending it in small pieces. The path is select_next, synchronise when a starting point
// is needed, fetch_and_act, act_on_record, then send_step until both buffers are empty.
// STREAM_SLOT_T carries what the frame functions and other threads see, while Thread keeps the
// decisions that must survive from one turn to the next. A frame is copied out of the rings before
// it is sent, so the rings may change under a running send. Errors only set close_requested; the
// loop closes the descriptors on a later turn.
constexpr int V_FRAME = 8, V_WIDTH = 16, V_HEIGHT = 20, V_RATE_NUM = 24, V_RATE_DEN = 28,
              V_WORD32 = 32, V_TYPE = 36, V_SIZE = 40, V_FIELD60 = 60;
// Byte offsets into the value of the audio header. The clip ID lies at 0 in both headers, so the
// video code reads it with a plain get64(v).
constexpr int A_CLIP = 0, A_FRAME = 8, A_CHANNELS = 16, A_BITS = 20, A_RATE = 24, A_SIZE = 28,
              A_EDIT_NUM = 32, A_EDIT_DEN = 36;
// P needs no name: wait_i tests for anything but I, and skip_b tests for B alone.
constexpr int PICTURE_I = 1, PICTURE_B = 3;
constexpr long RING_LOOK_NS = 200 * 1000000L;  // how often a thread looks for re-created rings

void sleep_ms(int ms)
{
    usleep(ms * 1000);
}

// Everything of a connection that lives in the thread alone.
struct Thread {
    STREAM_SLOT_T *slot;
    bool connected = false;
    // Set where a failure is noticed and acted on at the top of the loop, so descriptors are never
    // closed halfway through a send step.
    bool close_requested = false;
    // Loop turns left until the TCP states are checked again; it counts turns, not time.
    int countdown = 100;
    // True while the slot's current frame has bytes to send. It decides whether a turn goes to
    // send_step or to select_next.
    bool in_progress = false;
    // The read position can't be used, so the next selection must search for a new starting
    // record.
    bool resync = true;
    // The queue ran empty and nothing more is fetched until it has refilled to the threshold.
    bool holding = false;
    // The next accepted frame begins a new run for the decoder: its audio is silenced and the B
    // pictures right after it are dropped.
    bool restart = false;
    bool wait_i = false;
    bool skip_b = false;
    int gop = 0;
    // Zero or less switches off the continuity check for the next record.
    long long last_frame_id = -1;
    long long last_clip_id = -1;
    int failed_record = -1;  // record whose previous fetch failed
    int prev_fill = 0;
    bool empty_warned = false;
    PlayerRings rings;                 // this thread's own attachments
    // Monotonic time of the last look. Zero lies far enough back for the next look to happen at
    // once.
    struct timespec rings_looked = {0, 0};
};

// Uses a variable named t from the calling scope, which is why helpers that log take the Thread.
#define LOG(level, ...) console_log_print(&t.slot->slot, level, __VA_ARGS__)

// Records written but not yet fetched. Adding record_count keeps the difference positive after the
// writer wraps: with 512 records, write 10 and read 500 give 22. Equal indexes give 0, so a writer
// exactly one lap ahead looks like an empty queue.
int fill_of(const STREAM_SLOT_T *s)
{
    return (s->write_index + s->record_count - s->read_index) % s->record_count;
}

// The slot's ring addresses from the thread's attachments.
void publish_rings(Thread &t)
{
    // Must follow each attach or follow, because following can destroy the attachment these
    // pointers came from.
    t.slot->data_ring = t.rings.data();
    t.slot->record_ring = t.rings.records();
}

// A record only tells where a frame's payload lies in the data ring, so neither ring is of use
// alone.
bool rings_ready(const STREAM_SLOT_T *s)
{
    return s->data_ring && s->record_ring;
}

// Turns the writer's byte offset into a record index; an offset of 513 whole records gives 1 in a
// ring of 512. The load yields a position only, and whether a record is usable is decided when it
// is fetched or probed.
int look_write_index(const STREAM_SLOT_T *s)
{
    uint64_t position = __atomic_load_n(&s->record_ring->writeOffset, __ATOMIC_RELAXED);
    return static_cast<int>((position / RECORD_SIZE) % uint64_t(s->record_count));
}

// Two results: when the query itself fails, state_ok is false and the return value is true, so a
// failed query is not taken for a lost connection. Callers must test both.
bool established(int fd, bool *state_ok)
{
    struct tcp_info info;
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        *state_ok = false;
        return true;
    }
    *state_ok = true;
    // A peer that has closed its side leaves the socket in CLOSE_WAIT, which already counts as
    // gone.
    return info.tcpi_state == TCP_ESTABLISHED;
}

// Puts the thread and the slot into the state of a fresh client. The ring indexes are left alone
// because resync makes the first selection choose them anew.
void connect_slot(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    STREAM_STATS_T *st = s->stats;
    struct in_addr address;
    // Relaxed is enough here: the loop's acquire load of video_fd came first, and the peer is
    // written before that descriptor.
    address.s_addr = s->video_peer.load(std::memory_order_relaxed);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    memset(s->peer_text, 0, sizeof s->peer_text);
    // Copies at most one byte less than the field, which was just zeroed, so the text stays
    // terminated.
    memcpy(s->peer_text, text, strnlen(text, sizeof s->peer_text - 1));
    memcpy(st->peer, s->peer_text, sizeof st->peer);
    stat_add(st->connections_total);
    stat_set(st->synchronised, 0);
    // Only counters of the current connection restart; the totals run on across clients.
    for (word *w : {&st->reserved108, &st->black_conn, &st->restart_conn, &st->skipped_conn,
                    &st->reserved124, &st->queue_full_conn, &st->queue_empty_conn, &st->sent_conn,
                    &st->damaged_conn})
        stat_set(*w, 0);
    time_t now = time(nullptr);
    char when[32] = "";
    ctime_r(&now, when);
    // ctime_r ends its text with a newline, which would otherwise end up in the statistics.
    when[strcspn(when, "\n")] = '\0';
    memcpy(st->connect_text, when, sizeof st->connect_text);
    stat_set(st->connect_time, static_cast<uint32_t>(now));
    LOG(2, "Incoming connection.\n");
    s->frame_number = 0;
    s->audio_sent = s->video_sent = 0;
    t.last_clip_id = -1;
    t.resync = true;
    t.in_progress = false;
    t.countdown = 100;
    t.connected = true;
    t.close_requested = false;
    t.holding = false;
    t.empty_warned = false;
    t.failed_record = -1;
}

// Ends the connection and returns the thread to waiting. A half-sent frame is simply abandoned,
// since the next client starts with a resynchronisation.
void close_slot(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    int video = s->video_fd.load(std::memory_order_relaxed);
    int audio = s->audio_fd.load(std::memory_order_relaxed);
    LOG(2, "Closing connection (fd: %d,%d).\n", video, audio);
    if (video >= 0)
        close(video);
    if (audio >= 0)
        close(audio);
    memset(s->stats->peer, 0, sizeof s->stats->peer);
    s->audio_fd.store(-1, std::memory_order_relaxed);
    // The loop takes a descriptor of 0 or more as a client to serve, so the closed number must not
    // stay here.
    s->video_fd.store(-1, std::memory_order_relaxed);
    t.connected = false;
    t.close_requested = false;
    t.in_progress = false;
}

// The clip block of the statistics, written when the clip changes.
void stats_clip(STREAM_SLOT_T *s, const FRAME_T *f)
{
    STREAM_STATS_T *st = s->stats;
    const uint8_t *v = f->video_header, *a = f->audio_header;
    stat_set(st->slot, static_cast<uint32_t>(s->slot));
    store64(st->clip_id, get64(v));
    stat_set(st->width, get32(v + V_WIDTH));
    stat_set(st->height, get32(v + V_HEIGHT));
    stat_set(st->rate_num, get32(v + V_RATE_NUM));
    stat_set(st->rate_den, get32(v + V_RATE_DEN));
    stat_set(st->video_word32, get32(v + V_WORD32));
    // Joins two little-endian bytes and keeps their sign: FF FF becomes -1 and is stored as
    // 4294967295.
    stat_set(st->video_field60, static_cast<uint32_t>(int32_t(int16_t(v[V_FIELD60] | v[V_FIELD60 + 1] << 8))));
    store64(st->audio_clip_id, get64(a + A_CLIP));
    stat_set(st->channels, get32(a + A_CHANNELS));
    stat_set(st->sample_rate, get32(a + A_RATE));
    stat_set(st->bits, get32(a + A_BITS));
    stat_set(st->edit_num, get32(a + A_EDIT_NUM));
    stat_set(st->edit_den, get32(a + A_EDIT_DEN));
    memcpy(st->peer, s->peer_text, sizeof st->peer);
}

// Passes over record read_index without sending it. The format must hold exactly one %d for the
// frame number. in_progress stays false, so the loop selects again on its next turn, and the
// zeroed last_frame_id lets the next record carry any ID.
void skip_record(Thread &t, const char *format)
{
    STREAM_SLOT_T *s = t.slot;
    ++s->frame_number;
    s->read_index = (s->read_index + 1) % s->record_count;
    LOG(1, format, s->frame_number);
    stat_add(s->stats->skipped_conn);
    stat_add(s->stats->skipped_total);
    t.last_frame_id = 0;
}

// Acts on record read_index just fetched into the ring frame.
void act_on_record(Thread &t, int valid)
{
    STREAM_SLOT_T *s = t.slot;
    STREAM_STATS_T *st = s->stats;
    FRAME_T *f = &s->ring_frame;
    // A record that can't be used gets one second chance. If record 40 fails, failed_record
    // becomes 40 and the index stays; if it fails again, the two match and reading moves on to 41.
    if (!valid) {
        t.holding = false;
        // Without this the next selection would search for a new start instead of trying the same
        // record again.
        t.resync = false;
        if (t.failed_record != s->read_index) {
            // First failure of this record: the same record again next time.
            t.failed_record = s->read_index;
            // A pair_kind of 0 gets a black frame to fill the gap before the retry, the other kind
            // just a short pause.
            if (s->pair_kind.load(std::memory_order_relaxed) == 0) {
                send_black_frame(s);
                t.in_progress = true;
            } else {
                sleep_ms(10);
            }
            return;
        }
        // Forgotten after the skip, so the same index gets its second chance again when the ring
        // comes round.
        t.failed_record = -1;
        ++s->frame_number;
        s->read_index = (s->read_index + 1) % s->record_count;
        LOG(1, "Failed frame #%d skipped\n", s->frame_number);
        stat_add(st->skipped_conn);
        stat_add(st->skipped_total);
        t.last_frame_id = 0;
        t.in_progress = false;
        return;
    }
    t.failed_record = -1;

    const uint8_t *v = f->video_header;
    long long clip = get64(v), frame_id = get64(v + V_FRAME);
    int type = static_cast<int>(get32(v + V_TYPE));
    if (clip == t.last_clip_id) {
        // Checked only within a clip and only between positive IDs. After frame 41, 42 passes and
        // 43 starts a resynchronisation; the record is not consumed, because synchronise picks a
        // new read_index.
        if (t.last_frame_id > 0 && frame_id > 0 && frame_id != t.last_frame_id + 1) {
            LOG(1, "Unexpected frame index (%lld != %lld)\n", t.last_frame_id + 1, frame_id);
            LOG(1, "\t frame %lld\n", frame_id);
            LOG(1, "\t rd %d, wr %d\n", s->read_index, s->write_index);
            LOG(1, "Queue data my be corrupted! Resynchronizing...\n");
            stat_add(st->damaged_conn);
            stat_add(st->damaged_total);
            stat_set(st->synchronised, 0);
            t.holding = false;
            t.resync = true;
            return;
        }
    } else {
        LOG(2, "New clip #%lld detected - %d/%d\n", clip, get32(v + V_RATE_NUM), get32(v + V_RATE_DEN));
        // Pictures from the middle of a new clip can't be decoded alone. last_clip_id changes only
        // when a frame is accepted, so each skipped record of the new clip comes through here
        // again.
        t.wait_i = true;
    }
    if (t.wait_i) {
        if (type == PICTURE_I) {
            t.restart = true;
        } else {
            skip_record(t, "B/P frame #%d skipped\n");
            return;
        }
    }
    if (t.skip_b) {
        if (type == PICTURE_B) {
            skip_record(t, "B frame #%d skipped\n");
            t.wait_i = false;
            return;
        }
        t.skip_b = false;
    }
    if (t.restart) {
        // Zeroes the samples but keeps keys, headers and length, so the client gets silence of the
        // expected size. The test also keeps the unsigned subtraction from wrapping.
        if (f->audio_len > f->audio_data_pos)
            memset(f->audio_buf + f->audio_data_pos, 0, f->audio_len - f->audio_data_pos);
        t.skip_b = true;
        stat_add(st->restart_conn);
        stat_add(st->restart_total);
    }
    t.gop = type == PICTURE_I ? 0 : t.gop + 1;
    if (s->pair_kind.load(std::memory_order_relaxed) == 1 && t.gop >= 255) {
        LOG(1, "Large gop detected.\n");
        t.wait_i = true;
    } else {
        t.wait_i = false;
    }
    LOG(4, "new frame #%d (%d %d) [%d %d] {%lld %lld} ready\n", s->frame_number, s->read_index,
        s->write_index, f->audio_len, f->video_len, static_cast<long long>(get64(f->audio_header + A_FRAME)),
        frame_id);

    t.last_frame_id = frame_id;
    // send_step works through current and these counters, so they must all describe this frame
    // before in_progress is set.
    s->current = f;
    s->audio_sent = s->video_sent = 0;
    s->audio_to_send = f->audio_len;
    s->video_to_send = f->video_len;
    ++s->frame_number;
    stat_add(st->sent_conn);
    stat_add(st->sent_total);
    stat_set(st->audio_bytes, f->audio_len);
    stat_set(st->video_bytes, f->video_len);
    // Advanced once the copy is accepted, not once it is sent, so the fill reported below counts
    // only records still to be fetched.
    s->read_index = (s->read_index + 1) % s->record_count;
    stat_set(st->read_index, static_cast<uint32_t>(s->read_index));
    stat_set(st->write_index, static_cast<uint32_t>(s->write_index));
    stat_set(st->record_count, static_cast<uint32_t>(s->record_count));
    stat_set(st->queue_fill, static_cast<uint32_t>(fill_of(s)));
    store64(st->frame_id, frame_id);
    stat_set(st->picture_type, static_cast<uint32_t>(type));
    stat_set(st->video_size, get32(v + V_SIZE));
    store64(st->audio_frame_id, get64(f->audio_header + A_FRAME));
    stat_set(st->audio_size, get32(f->audio_header + A_SIZE));
    // Must come before last_clip_id is updated, or the clip block would never be written.
    if (clip != t.last_clip_id)
        stats_clip(s, f);
    t.last_clip_id = clip;
    t.holding = false;
    t.restart = false;
    t.resync = false;
    t.in_progress = true;
}

// Overwrites ring_frame, so it may run only when no frame from that buffer is still being sent;
// select_next is reached only in that state.
void fetch_and_act(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    act_on_record(t, frame_fetch(s, &s->ring_frame, s->read_index) == 0);
}

// Queues a black frame while there is no starting point. resync stays set, so the search is
// repeated once the frame has gone out. The wait applies to pair_kind 1 alone and slows its
// repeats.
void black_for_sync(Thread &t, int second_pair_wait_ms)
{
    send_black_frame(t.slot);
    t.in_progress = true;
    if (t.slot->pair_kind.load(std::memory_order_relaxed) == 1)
        sleep_ms(second_pair_wait_ms);
}

void synchronise(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    const CircularBufferHeader *r = s->record_ring;
    // The null test comes first because r is read right after it. Until the record ring has
    // wrapped, the slots ahead of the writer, where the search begins, have not been filled.
    if (!rings_ready(s) || __atomic_load_n(&r->status, __ATOMIC_RELAXED) == 0 ||
        __atomic_load_n(&r->wrapped, __ATOMIC_RELAXED) == 0) {
        black_for_sync(t, 500);
        return;
    }
    int count = s->record_count;
    FRAME_T *scratch = &s->ring_frame;
    int newest = (s->write_index + count - 1) % count;
    // With 7 records or fewer the loop below would have no turns: 7 / 2 - 3 is 0, while 8 gives 1.
    if (count > 7 && frame_probe(s, scratch, newest) == 0) {
        // Kept aside because each probe in the loop reuses the scratch frame.
        long long clip = get64(scratch->video_header);
        // The records after the start, never the start itself: with 512 records from 383 behind
        // the writer to 131 behind it.
        int index = (s->write_index + count / 4) % count;
        // The quarter just ahead of the writer is left out, as it holds the oldest records, which
        // are overwritten next.
        for (int n = 0; n < count / 2 - 3; ++n) {
            index = (index + 1) % count;
            if (frame_probe(s, scratch, index) != 0)
                continue;
            if (get64(scratch->video_header) != clip || get32(scratch->video_header + V_TYPE) != PICTURE_I)
                continue;
            s->read_index = index;
            s->frame_number = 0;
            stat_set(s->stats->synchronised, 1);
            LOG(2, "Syncing to frame #%d (%d)\n", s->read_index, s->write_index);
            // These values make act_on_record take the record as the start of a new clip with no
            // predecessor.
            t.last_frame_id = 0;
            t.last_clip_id = -1;
            t.holding = false;
            t.wait_i = true;
            t.restart = true;
            t.failed_record = -1;
            fetch_and_act(t);
            return;
        }
    }
    black_for_sync(t, 10);
}

// At most every RING_LOOK_NS: follows the player's rings when it removed them or made them
// anew (it ended and started again). A changed ring starts a resynchronisation, which sends
// black frames until both rings are there and the new record ring has wrapped. The rings are
// read only in the selection of the next frame, so that they may change between any turns.
void look_at_rings(Thread &t)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still sum correctly: from 10.9 s to 11.2 s is
    // 1000000000 - 700000000, or 300 ms.
    long elapsed = (now.tv_sec - t.rings_looked.tv_sec) * 1000000000L + (now.tv_nsec - t.rings_looked.tv_nsec);
    if (elapsed < RING_LOOK_NS)
        return;
    t.rings_looked = now;
    STREAM_SLOT_T *s = t.slot;
    // Read before follow, which may destroy the rings these pointers lead to.
    const bool had = rings_ready(s);
    const bool changed = t.rings.follow();
    publish_rings(t);
    if (changed && had)
        LOG(1, "Queue rings removed by the player, resynchronizing...\n");
    if (!rings_ready(s)) {
        t.resync = true;
        return;
    }
    // A missing ring that has now appeared counts as well as a replaced one. Indexes from the old
    // ring mean nothing in the new one.
    if (changed || !had) {
        s->write_index = look_write_index(s);
        t.holding = false;
        t.resync = true;
        stat_set(s->stats->synchronised, 0);
    }
}

// Decides what goes out next, in an order that matters: missing rings first, then an overrun or a
// pending resynchronisation, then an empty or refilling queue, and only then the record itself. It
// may return with nothing chosen, and the loop then calls it again.
void select_next(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    STREAM_STATS_T *st = s->stats;
    if (!rings_ready(s)) {
        synchronise(t);
        return;
    }
    // Must be taken before write_index moves, since the overrun test compares both fills at the
    // same read_index.
    int old_fill = fill_of(s);
    s->write_index = look_write_index(s);
    int fill = fill_of(s);
    stat_set(st->write_index, static_cast<uint32_t>(s->write_index));
    stat_set(st->queue_fill, static_cast<uint32_t>(fill));
    stat_set(st->record_count, static_cast<uint32_t>(s->record_count));
    // With the reader still, the fill shrinks only when the writer has passed it. With 512 records
    // and read 100, write 90 is a fill of 502, and write 110 a fill of 10.
    if (fill < old_fill && !t.resync && !t.restart) {
        LOG(1, "Queue full, data may be lost! Resynchronizing...\n");
        stat_add(st->queue_full_conn);
        stat_add(st->queue_full_total);
        stat_set(st->synchronised, 0);
        t.resync = true;
    }
    if (t.resync) {
        synchronise(t);
        return;
    }
    int threshold = empty_q_resume_threshold.load(std::memory_order_relaxed);
    if (s->read_index == s->write_index) {
        // A threshold below 2 would be met by the first new record, so holding would gain nothing;
        // that case just polls every 10 ms.
        if (s->pair_kind.load(std::memory_order_relaxed) == 0 && threshold >= 2) {
            if (!t.holding) {
                t.holding = true;
                LOG(1, "Queue empty, holding streaming...\n");
                stat_add(st->queue_empty_conn);
                stat_add(st->queue_empty_total);
            }
        } else {
            sleep_ms(10);
            return;
        }
    }
    if (t.holding) {
        // With a threshold of 5, fills of 1 to 4 keep waiting, so streaming doesn't stop again
        // after a single record.
        if (fill < threshold) {
            sleep_ms(10);
            return;
        }
        LOG(1, "Recover streaming...\n");
        t.holding = false;
    }
    fetch_and_act(t);
}

// Waits up to 10 ms for fd to take data and sends the next piece. 1 sent, 0 nothing
// (the wait ran out or EINTR), -1 the connection is to be closed.
int send_piece(int fd, const uint8_t *data, uint32_t *sent, uint32_t total, const char *wait_msg,
               Thread &t, bool log_wait)
{
    // Errors and hang-ups count as ready, so that send reports them and the connection gets
    // closed.
    struct pollfd p = {fd, POLLOUT, 0};
    int ready = poll(&p, 1, 10);
    if (ready <= 0 || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        if (log_wait)
            LOG(4, wait_msg, ready);
        if (ready < 0 && errno != EINTR)
            return -1;
        return 0;
    }
    size_t length = total - *sent;
    if (length > SEND_STEP)
        length = SEND_STEP;
    // A full socket buffer returns at once instead of blocking the thread, and a closed peer gives
    // an error instead of SIGPIPE, which would by default end the process.
    ssize_t n = send(fd, data + *sent, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    *sent += static_cast<uint32_t>(n);
    return 1;
}

// Sends at most one piece of audio and one of video per call, so neither connection holds up the
// other for long. When both are finished it chooses the next frame in the same turn.
void send_step(Thread &t)
{
    STREAM_SLOT_T *s = t.slot;
    FRAME_T *f = s->current;
    int audio = s->audio_fd.load(std::memory_order_relaxed);
    int video = s->video_fd.load(std::memory_order_relaxed);
    if (audio >= 0 && s->audio_sent < s->audio_to_send) {
        if (send_piece(audio, f->audio_buf, &s->audio_sent, s->audio_to_send, "audio select_ret: %d\n", t,
                       s->frame_number == 0) < 0) {
            t.close_requested = true;
            return;
        }
    }
    if (s->video_sent < s->video_to_send) {
        if (send_piece(video, f->video_buf, &s->video_sent, s->video_to_send, "video select_ret: %d\n", t,
                       s->frame_number == 1) < 0) {
            t.close_requested = true;
            return;
        }
    }
    stat_set(s->stats->audio_left, s->audio_to_send - s->audio_sent);
    stat_set(s->stats->video_left, s->video_to_send - s->video_sent);
    bool audio_left = s->audio_sent < s->audio_to_send;
    bool video_left = s->video_sent < s->video_to_send;
    if (!audio_left && !video_left) {
        LOG(4, "frame #%d completed (%d,%d %d) [%d %d] {%lld/%lld}\n", s->frame_number, s->read_index,
            s->write_index, fill_of(s), s->audio_sent, s->video_sent,
            static_cast<long long>(get64(f->video_header)), static_cast<long long>(get64(f->video_header + V_FRAME)));
        s->audio_sent = s->video_sent = 0;
        // Cleared before select_next, which sets it again only if it has found something to send.
        t.in_progress = false;
        select_next(t);
    } else if (!video_left && audio < 0) {
        // The video is out but there is no audio connection yet. The frame stays in progress until
        // one appears, and the pause keeps the loop from spinning.
        sleep_ms(5);
    }
}

}  // namespace

// Prepares the buffers and the black frame, attaches the rings and then serves one client after
// another. Missing rings don't stop it, but a failed allocation or a black frame that doesn't load
// ends the thread.
void *stream_thread(void *argument)
{
    Thread t;
    t.slot = static_cast<STREAM_SLOT_T *>(argument);
    STREAM_SLOT_T *s = t.slot;
    memset(s->stats->peer, 0, sizeof s->stats->peer);
    stat_set(s->stats->slot, static_cast<uint32_t>(s->slot));
    if (frame_alloc(s->slot, &s->ring_frame) != 0 || frame_alloc(s->slot, &s->black) != 0)
        return nullptr;
    s->black_data = static_cast<uint8_t *>(calloc(1, BLACK_DATA_SIZE));
    if (!s->black_data)
        return nullptr;
    s->black_data_len = 0;
    for (const char *path : {BLACK_FRAME_FILE, BLACK_FRAME_FALLBACK}) {
        ssize_t got = safe_file_read(path, s->black_data, BLACK_DATA_READ);  // regular files only
        // The first file that can be read wins, even an empty one; a length of 0 then leads to the
        // built-in picture below.
        if (got < 0)
            continue;
        s->black_data_len = size_t(got);
        break;
    }
    if (s->black_data_len == 0)
        s->black_data_len = black_frame_fill(s->black_data);
    if (black_frame_load(&s->black, s->black_data, s->black_data_len) != 0) {
        LOG(0, "Failure to load black frame.\n");
        return nullptr;
    }
    black_frame_build_audio(s, 0);
    const uint8_t *v = s->black.video_header, *a = s->black.audio_header;
    LOG(2, "frame black\n");
    LOG(2, "\t%lld/%lld (%dx%d @ %d/%d) %d\n", static_cast<long long>(get64(v)),
        static_cast<long long>(get64(v + V_FRAME)), get32(v + V_WIDTH), get32(v + V_HEIGHT),
        get32(v + V_RATE_NUM), get32(v + V_RATE_DEN), get32(v + V_TYPE));
    LOG(2, "\t%lld/%lld %d, %dkHz %d/%d\n", static_cast<long long>(get64(a)),
        static_cast<long long>(get64(a + A_FRAME)), get32(a + A_CHANNELS), get32(a + A_RATE),
        get32(a + A_EDIT_NUM), get32(a + A_EDIT_DEN));
    // Gives current a valid frame before the first selection.
    s->current = &s->black;
    s->read_index = 0;
    t.rings.attach();
    publish_rings(t);
    clock_gettime(CLOCK_MONOTONIC, &t.rings_looked);
    s->write_index = rings_ready(s) ? look_write_index(s) : 0;
    LOG(2, "Starting working thread #%d.\n", s->slot);

    for (;;) {
        // Every thread, connected or not, lets a removed ring go; a frame being sent is a
        // copy and goes on from the frame buffers.
        look_at_rings(t);
        if (!t.connected) {
            if (s->video_fd.load(std::memory_order_acquire) >= 0) {  // the peer is written before
                connect_slot(t);
                // A new client is served only from rings looked at now: one the player removed
                // since the last look is let go before its first frame is chosen.
                t.rings_looked = {0, 0};
            } else {
                sleep_ms(10);
            }
            continue;
        }
        // Sending alone would not reveal a client that left while the queue is empty or held, so
        // the TCP state is asked for every 100 turns.
        if (t.countdown <= 0) {
            bool ok;
            int video = s->video_fd.load(std::memory_order_relaxed);
            if (!established(video, &ok) && ok) {
                LOG(2, "Video connection aborted (fd: %d) %d.\n", video, t.in_progress ? 1 : 0);
                t.close_requested = true;
            }
            int audio = s->audio_fd.load(std::memory_order_relaxed);
            if (audio >= 0 && !established(audio, &ok) && ok) {
                LOG(2, "Audio connection aborted (fd: %d). %d\n", audio, t.in_progress ? 1 : 0);
                t.close_requested = true;
            }
            t.countdown = 100;
        }
        --t.countdown;
        // Stands after the state check and before any sending, so a lost connection gets no
        // further data.
        if (t.close_requested) {
            close_slot(t);
            continue;
        }
        if (!t.in_progress)
            select_next(t);
        else
            send_step(t);
    }
    return nullptr;
}

}  // namespace framecast
