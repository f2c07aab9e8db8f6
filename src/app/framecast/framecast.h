// framecast: the frame server. Records shared between the accept loop and the four
// streaming threads, the frame buffers of a slot, the statistics memory "framecast.out",
// and the operations of frame assembly and streaming.
#ifndef FRAMECAST_H
#define FRAMECAST_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <netinet/in.h>

#include "MediaStreams/CircularBuffer.h"

namespace framecast {

constexpr const char *VERSION = "1.3";
constexpr int DEFAULT_PORT = 4242;
constexpr int SLOT_COUNT = 4;
constexpr int DEFAULT_RESUME_THRESHOLD = 64;
constexpr const char *THRESHOLD_FILE = "/quorin/etc/conf/framecast/resume_threshold";
constexpr const char *BLACK_FRAME_FILE = "/quorin/etc/conf/framecast/frame_init.bin";
constexpr const char *BLACK_FRAME_FALLBACK = "/quorin/etc/framecast/frame_init.bin";
constexpr const char *LOG_FILE = "/quorin/log/framecast.log";
constexpr const char *STATS_SHM_NAME = "framecast.out";
constexpr const char *STATS_SHM_DIR = "/dev/shm/";  // where shm_open makes the name
constexpr int STATS_SHM_TRIES = 3;  // removals of a name made again between two steps
constexpr uint32_t STATS_FORMAT = 0x00010000;
constexpr int SOCKET_SEND_BUFFER = 0x200000;

constexpr size_t RECORD_SIZE = 296;
constexpr size_t HEADER_SIZE = 128;
constexpr size_t KEY_SIZE = 16;
constexpr uint32_t AUDIO_LIMIT = 0xC000;    // bytes of an audio element pair
constexpr uint32_t VIDEO_LIMIT = 0x400000;  // bytes of a video element pair
constexpr size_t AUDIO_BUFFER_SIZE = 0xC100;
constexpr size_t VIDEO_BUFFER_SIZE = 0x400100;
constexpr size_t BLACK_DATA_SIZE = 0x200400;
constexpr size_t BLACK_DATA_READ = 0x200000;  // most bytes taken from frame_init.bin
constexpr size_t BLACK_VIDEO_OFFSET = 0xC000;
constexpr size_t SEND_STEP = 0x80000;

extern const uint8_t AUDIO_HEADER_KEY[KEY_SIZE];
extern const uint8_t AUDIO_DATA_KEY[KEY_SIZE];
extern const uint8_t VIDEO_HEADER_KEY[KEY_SIZE];
extern const uint8_t VIDEO_DATA_KEY[KEY_SIZE];

using word = std::atomic<uint32_t>;
static_assert(sizeof(word) == 4 && word::is_always_lock_free, "statistics words are plain 32-bit words");

// One slot's statistics in "framecast.out" (little-endian). The signed 64-bit fields are
// two words, low word first, so that every field is a 4-byte aligned 32-bit word.
struct STREAM_STATS_T {
    word read_index, write_index, record_count, slot, reserved16;
    word black_total, restart_total, connections_total, skipped_total, reserved36;
    word queue_full_total, queue_empty_total, damaged_total, sent_total;
    char peer[16];
    char connect_text[32];
    word connect_time, reserved108;
    word black_conn, restart_conn, skipped_conn, reserved124;
    word queue_full_conn, queue_empty_conn, sent_conn, damaged_conn;
    word synchronised, queue_fill, audio_bytes, video_bytes, audio_left, video_left;
    word clip_id[2], frame_id[2];
    word width, height, rate_num, rate_den, video_word32, picture_type, video_size;
    word reserved212, reserved216, video_field60;
    word audio_clip_id[2], audio_frame_id[2];
    word channels, sample_rate, bits, audio_size, edit_num, edit_den;
};

struct FRAMECAST_OUT_T {
    word format;
    STREAM_STATS_T slot[SLOT_COUNT];
};

static_assert(sizeof(STREAM_STATS_T) == 264, "STREAM_STATS_T is 264 bytes");
static_assert(sizeof(FRAMECAST_OUT_T) == 1060, "framecast.out is 1060 bytes");
static_assert(offsetof(FRAMECAST_OUT_T, slot) == 4, "slot records follow the format word");
#define FC_AT(field, offset) static_assert(offsetof(STREAM_STATS_T, field) == offset, #field)
FC_AT(read_index, 0); FC_AT(write_index, 4); FC_AT(record_count, 8); FC_AT(slot, 12);
FC_AT(black_total, 20); FC_AT(restart_total, 24); FC_AT(connections_total, 28);
FC_AT(skipped_total, 32); FC_AT(queue_full_total, 40); FC_AT(queue_empty_total, 44);
FC_AT(damaged_total, 48); FC_AT(sent_total, 52); FC_AT(peer, 56); FC_AT(connect_text, 72);
FC_AT(connect_time, 104); FC_AT(black_conn, 112); FC_AT(restart_conn, 116);
FC_AT(skipped_conn, 120); FC_AT(queue_full_conn, 128); FC_AT(queue_empty_conn, 132);
FC_AT(sent_conn, 136); FC_AT(damaged_conn, 140); FC_AT(synchronised, 144);
FC_AT(queue_fill, 148); FC_AT(audio_bytes, 152); FC_AT(video_bytes, 156);
FC_AT(audio_left, 160); FC_AT(video_left, 164); FC_AT(clip_id, 168); FC_AT(frame_id, 176);
FC_AT(width, 184); FC_AT(height, 188); FC_AT(rate_num, 192); FC_AT(rate_den, 196);
FC_AT(video_word32, 200); FC_AT(picture_type, 204); FC_AT(video_size, 208);
FC_AT(video_field60, 220); FC_AT(audio_clip_id, 224); FC_AT(audio_frame_id, 232);
FC_AT(channels, 240); FC_AT(sample_rate, 244); FC_AT(bits, 248); FC_AT(audio_size, 252);
FC_AT(edit_num, 256); FC_AT(edit_den, 260);
#undef FC_AT

// The live stream player's two output rings as one thread holds them: attached read-only,
// never created, and followed when the player removes them and makes them anew. Used by
// the thread that owns it; the destructor lets both segments go.
class PlayerRings {
public:
    // Attaches ring 1233, then ring 1236, whichever is not attached; true when both are.
    bool attach();
    // Follows a ring that was removed or whose key names another segment now: the new
    // segment when there is one, none when not (the removed one is let go at once); then
    // attaches what is missing. True when either ring was followed or let go.
    bool follow();
    // The segments' headers, null while not attached.
    const CircularBufferHeader *data() const { return m_data ? m_data->header() : nullptr; }
    const CircularBufferHeader *records() const { return m_records ? m_records->header() : nullptr; }

private:
    std::unique_ptr<CCircularBuffer> m_data;     // ring 1233, frame data
    std::unique_ptr<CCircularBuffer> m_records;  // ring 1236, frame records
};

// One frame of a slot: copies of the keys and headers, and the element pairs as sent.
struct FRAME_T {
    uint8_t audio_header_key[KEY_SIZE];
    uint8_t audio_header[HEADER_SIZE];
    uint8_t audio_data_key[KEY_SIZE];
    uint32_t audio_data_pos;
    uint32_t audio_len;
    uint8_t *audio_buf;
    uint8_t video_header_key[KEY_SIZE];
    uint8_t video_header[HEADER_SIZE];
    uint8_t video_data_key[KEY_SIZE];
    uint32_t video_data_pos;
    uint32_t video_len;
    uint8_t *video_buf;
};

// A connection slot. The accept loop writes the sockets only while they are -1 (the peer
// and the pair kind before the video socket); the slot's thread writes -1 into them.
struct STREAM_SLOT_T {
    int slot;
    std::atomic<int> pair_kind;
    std::atomic<int> video_fd;
    std::atomic<int> audio_fd;
    std::atomic<uint32_t> video_peer;  // IPv4 address, network order
    char peer_text[16];
    STREAM_STATS_T *stats;
    const CircularBufferHeader *data_ring;
    const CircularBufferHeader *record_ring;
    int frame_number;
    FRAME_T *current;
    FRAME_T ring_frame;
    uint32_t video_to_send, video_sent;
    uint32_t audio_to_send, audio_sent;
    uint8_t *black_data;
    size_t black_data_len;
    FRAME_T black;
    int record_count;
    int read_index;
    int write_index;
};

// The threshold of queued frames at which a held first-pair client is served again.
extern std::atomic<int> empty_q_resume_threshold;

// Frames and records.
long ber_decode(const uint8_t *ber, const uint8_t **value, int *size);
int frame_alloc(int slot, FRAME_T *frame);
int frame_append_audio(FRAME_T *frame, const uint8_t *bytes, uint32_t count);
int frame_append_video(FRAME_T *frame, const uint8_t *bytes, uint32_t count);
int frame_fetch(STREAM_SLOT_T *slot, FRAME_T *frame, int record);
int frame_probe(STREAM_SLOT_T *slot, FRAME_T *scratch, int record);
size_t black_frame_fill(uint8_t *data);
int black_frame_load(FRAME_T *frame, const uint8_t *data, size_t length);
int black_frame_build_audio(STREAM_SLOT_T *slot, int frame_number);
int audio_samples_per_frame(uint32_t rate_num, int frame_number, uint32_t rate_den);
void send_black_frame(STREAM_SLOT_T *slot);

// Little-endian fields of the headers.
uint32_t get32(const uint8_t *p);
int64_t get64(const uint8_t *p);
void put32(uint8_t *p, uint32_t v);
void put64(uint8_t *p, int64_t v);
inline void store64(word *w, int64_t v)
{
    w[0].store(static_cast<uint32_t>(v), std::memory_order_relaxed);
    w[1].store(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32), std::memory_order_relaxed);
}
inline void stat_set(word &w, uint32_t v) { w.store(v, std::memory_order_relaxed); }
inline void stat_add(word &w) { w.fetch_add(1, std::memory_order_relaxed); }

// Streaming.
void *stream_thread(void *slot);

}  // namespace framecast

#endif
