// Frame records of ring 1236, their data elements in ring 1233, frame assembly into a
// slot's buffers and the black frame.
#include "framecast.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "black_picture.h"
#include "feedrunner_paths.h"
#include "utils/console_log.h"

namespace framecast {

// The header and data keys of one stream differ only in the first byte, 0x42 against 0x06, and the
// audio and video keys only in bytes 12 and 14, so all KEY_SIZE bytes have to be compared.
const uint8_t AUDIO_HEADER_KEY[KEY_SIZE] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                            0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
const uint8_t AUDIO_DATA_KEY[KEY_SIZE] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
const uint8_t VIDEO_HEADER_KEY[KEY_SIZE] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                            0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};
const uint8_t VIDEO_DATA_KEY[KEY_SIZE] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                          0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};

namespace {

// The length 128 in the four-byte form: 0x83 says three length bytes follow, and 00 00 80 is 128.
// The fixed offsets 20 and 148 in the black frame builders rely on this form.
constexpr uint8_t HEADER_BER[4] = {0x83, 0x00, 0x00, 0x80};
// One prefix byte and at most three length bytes, the longest form that ber_decode accepts.
constexpr size_t BER_MAX = 4;

// Header fields.
constexpr size_t A_CLIP = 0, A_FRAME = 8, A_CHANNELS = 16, A_BITS = 20, A_RATE = 24,
                 A_SIZE = 28, A_EDIT_NUM = 32, A_EDIT_DEN = 36, A_OFFSET = 40;
constexpr size_t V_CLIP = 0, V_FRAME = 8, V_RATE_NUM = 24, V_RATE_DEN = 28, V_SIZE = 40,
                 V_OFFSET = 68;


}  // namespace

}  // namespace framecast

// The record, black-frame and buffer-limit messages carry no slot number.
#define FC_ERROR(...) console_log_print(nullptr, 0, __VA_ARGS__)

namespace framecast {

// Header fields are little-endian. Building the value byte by byte needs no alignment and gives
// the same result on any host: 80 07 00 00 is 1920.
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Low word first. The high word is widened before the shift, and eight FF bytes come back as -1,
// the id of a black frame.
int64_t get64(const uint8_t *p)
{
    return static_cast<int64_t>(uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t *p, int64_t v)
{
    put32(p, static_cast<uint32_t>(v));
    // The shift is done on the unsigned value, so -1 gives FFFFFFFF in the high half too.
    put32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

// Decodes a big-endian length, unlike the little-endian header fields: 83 00 00 80 gives 128 with
// a size of 4. Only the prefixes 0x81 to 0x83 are accepted; any other, the one-byte short form
// included, gives -1 and leaves value and size untouched. The caller must have made sure that up
// to four bytes can be read.
long ber_decode(const uint8_t *ber, const uint8_t **value, int *size)
{
    int bytes;
    switch (ber[0]) {
    case 0x81: bytes = 1; break;
    case 0x82: bytes = 2; break;
    case 0x83: bytes = 3; break;
    default: return -1;
    }
    long length = 0;
    for (int i = 1; i <= bytes; ++i)
        length = (length << 8) | ber[i];
    if (value)
        *value = ber + 1 + bytes;
    if (size)
        *size = bytes + 1;
    return length;
}

// The frame must not own buffers yet, because the memset drops its pointers without freeing them.
// On failure both pointers are null, so the caller has nothing to release.
int frame_alloc(int slot, FRAME_T *frame)
{
    memset(frame, 0, sizeof *frame);
    frame->audio_buf = static_cast<uint8_t *>(calloc(1, AUDIO_BUFFER_SIZE));
    if (!frame->audio_buf) {
        console_log_print(&slot, 0, "Failed to allocate audio memory.\n");
        return -1;
    }
    frame->video_buf = static_cast<uint8_t *>(calloc(1, VIDEO_BUFFER_SIZE));
    if (!frame->video_buf) {
        console_log_print(&slot, 0, "Failed to allocate video memory.\n");
        free(frame->audio_buf);
        frame->audio_buf = nullptr;
        return -1;
    }
    return 0;
}

// Appends all of count or nothing; a refused append leaves audio_len as it was.
int frame_append_audio(FRAME_T *frame, const uint8_t *bytes, uint32_t count)
{
    // Comparing with the room left, rather than adding, keeps a huge count from wrapping past the
    // check. It relies on audio_len not being above the limit already.
    if (count > AUDIO_LIMIT - frame->audio_len) {
        FC_ERROR("Incorrect large audio size %d + %d > %d.\n", frame->audio_len, count, AUDIO_LIMIT);
        return -1;
    }
    memcpy(frame->audio_buf + frame->audio_len, bytes, count);
    frame->audio_len += count;
    return 0;
}

// Keeps the same rule for the video buffer. The two functions share a signature so that
// append_element can take either one.
int frame_append_video(FRAME_T *frame, const uint8_t *bytes, uint32_t count)
{
    if (count > VIDEO_LIMIT - frame->video_len) {
        FC_ERROR("Incorrect large video size %d + %d > %d.\n", frame->video_len, count, VIDEO_LIMIT);
        return -1;
    }
    memcpy(frame->video_buf + frame->video_len, bytes, count);
    frame->video_len += count;
    return 0;
}

namespace {

// A header element inside a record copy: key, BER 128, header. Its end, or 0 when the
// key or the length is wrong (the message of the failing check is logged).
size_t header_at(const uint8_t *record, size_t pos, const uint8_t *key, const char *key_msg,
                 const char *ber_msg)
{
    // The bounds come first, so that the key and the longest BER can be read without leaving the
    // record. 0 is free to mean failure because a valid end always lies past the key.
    if (pos + KEY_SIZE + BER_MAX > RECORD_SIZE || memcmp(record + pos, key, KEY_SIZE) != 0) {
        FC_ERROR("%s", key_msg);
        return 0;
    }
    int ber_size = 0;
    long length = ber_decode(record + pos + KEY_SIZE, nullptr, &ber_size);
    // The end depends on the BER form: from pos 0, 83 00 00 80 ends the element at 148, while 81
    // 80 also means 128 but ends it at 146.
    if (length != long(HEADER_SIZE) || pos + KEY_SIZE + ber_size + HEADER_SIZE > RECORD_SIZE) {
        FC_ERROR("%s", ber_msg);
        return 0;
    }
    return pos + KEY_SIZE + ber_size + HEADER_SIZE;
}

// A data element in ring 1233's data area: key, BER equal to the header's size, data,
// all inside the area. Fills the key copy and the value's place; 0, or -1 after logging.
struct Element {
    // Checks and later copies both use this copy, so the key and length that were checked are the
    // ones that go out, even if the ring changes meanwhile.
    uint8_t head[KEY_SIZE + BER_MAX];  // key and BER, read once
    int ber_size;
    uint32_t length;
    // Points into the ring, not at a copy; the bytes are read only when append_element copies
    // them.
    const uint8_t *value;
};

int element_at(const uint8_t *area, uint64_t capacity, uint32_t offset, const uint8_t *key,
               uint32_t expected, Element &e, const char *key_msg, const char *ber_msg,
               const char *size_msg)
{
    // Widened to 64 bits, since an offset near 4 GiB would wrap in 32 bits and pass.
    if (uint64_t(offset) + sizeof e.head > capacity) {
        FC_ERROR("%s", key_msg);
        return -1;
    }
    memcpy(e.head, area + offset, sizeof e.head);
    if (memcmp(e.head, key, KEY_SIZE) != 0) {
        FC_ERROR("%s", key_msg);
        return -1;
    }
    long length = ber_decode(e.head + KEY_SIZE, nullptr, &e.ber_size);
    if (length < 0) {
        FC_ERROR("%s", ber_msg);
        return -1;
    }
    // The length in the ring must match the size that the record's header announced; a difference
    // means that the record and the data do not belong together.
    if (length != long(expected)) {
        FC_ERROR(size_msg, int(length), long(expected));
        return -1;
    }
    // With the length known, the whole value must lie before the end of the area. An element is
    // not continued at the start of the ring.
    if (uint64_t(offset) + KEY_SIZE + e.ber_size + length > capacity) {
        FC_ERROR("%s", ber_msg);
        return -1;
    }
    e.length = static_cast<uint32_t>(length);
    e.value = area + offset + KEY_SIZE + e.ber_size;
    return 0;
}

// Appends a data element found by element_at to the frame, after its stream's header: the
// key and BER, then the value, whose place in the buffer goes to data_pos (len is that
// buffer's fill). 0, or -1 after append has logged.
int append_element(FRAME_T *f, const Element &e, uint8_t *key_copy, uint32_t &data_pos, const uint32_t &len,
                   int (*append)(FRAME_T *, const uint8_t *, uint32_t))
{
    memcpy(key_copy, e.head, KEY_SIZE);
    if (append(f, e.head, KEY_SIZE + e.ber_size) != 0)
        return -1;
    // len refers to the fill that append has just advanced, so between the two appends it is the
    // offset of the value. With four-byte BERs that is 148 + 20 = 168.
    data_pos = len;
    return append(f, e.value, e.length);
}

const uint8_t *area_of(const CircularBufferHeader *ring)
{
    return reinterpret_cast<const uint8_t *>(ring) + sizeof(CircularBufferHeader);
}

// The capacity comes from the shared ring header, so it is capped at the mapped size: a larger
// value there must not lead reads past the mapping.
uint64_t capacity_of(const CircularBufferHeader *ring, uint64_t mapped)
{
    uint64_t capacity = __atomic_load_n(&ring->capacity, __ATOMIC_RELAXED);
    return capacity < mapped ? capacity : mapped;
}

// The caller has checked the record number. Working on a copy means that the bytes checked are the
// bytes used.
void copy_record(const STREAM_SLOT_T *slot, int record, uint8_t *out)
{
    memcpy(out, area_of(slot->record_ring) + size_t(record) * RECORD_SIZE, RECORD_SIZE);
}

// Only logs. Differing clip or frame ids do not make frame_fetch or frame_probe fail.
void compare_ids(const FRAME_T *f, const char *clip_msg, const char *frame_msg)
{
    long long a_clip = get64(f->audio_header + A_CLIP), v_clip = get64(f->video_header + V_CLIP);
    long long a_frame = get64(f->audio_header + A_FRAME), v_frame = get64(f->video_header + V_FRAME);
    if (a_clip != v_clip)
        FC_ERROR(clip_msg, a_clip, v_clip);
    if (a_frame != v_frame)
        FC_ERROR(frame_msg, a_frame, v_frame);
}

}  // namespace

// Assembles audio header, audio data, video header and video data in that order, keeping the keys
// and BERs as found. The contents count only when 0 is returned: a failure halfway leaves the
// parts appended so far, and the next call starts again from empty buffers.
int frame_fetch(STREAM_SLOT_T *slot, FRAME_T *f, int record)
{
    f->audio_len = 0;
    f->video_len = 0;
    if (record < 0 || record >= slot->record_count)
        return -1;
    uint8_t rec[RECORD_SIZE];
    copy_record(slot, record, rec);
    const uint8_t *area = area_of(slot->data_ring);
    uint64_t capacity = capacity_of(slot->data_ring, feedrunner::AV_DATA_RING_CAPACITY);

    size_t audio_end = header_at(rec, 0, AUDIO_HEADER_KEY, "2. invalid audio header key.\n",
                                 "2. invalid audio header BER.\n");
    if (!audio_end)
        return -1;
    memcpy(f->audio_header_key, rec, KEY_SIZE);
    // Counted back from the end, because the BER before the header may take two to four bytes.
    memcpy(f->audio_header, rec + audio_end - HEADER_SIZE, HEADER_SIZE);
    if (frame_append_audio(f, rec, static_cast<uint32_t>(audio_end)) != 0)
        return -1;

    Element a;
    if (element_at(area, capacity, get32(f->audio_header + A_OFFSET), AUDIO_DATA_KEY,
                   get32(f->audio_header + A_SIZE), a, "2. invalid audio data key.\n",
                   "2. invalid audio data ber.\n", "2. incoherent audio frame size: %d vs %ld.\n") != 0 ||
        append_element(f, a, f->audio_data_key, f->audio_data_pos, f->audio_len, frame_append_audio) != 0)
        return -1;

    // The video header element starts exactly where the audio one ended.
    size_t video_end = header_at(rec, audio_end, VIDEO_HEADER_KEY, "2. invalid video header key.\n",
                                 "2. invalid video header ber.\n");
    if (!video_end)
        return -1;
    memcpy(f->video_header_key, rec + audio_end, KEY_SIZE);
    memcpy(f->video_header, rec + video_end - HEADER_SIZE, HEADER_SIZE);
    if (frame_append_video(f, rec + audio_end, static_cast<uint32_t>(video_end - audio_end)) != 0)
        return -1;

    Element v;
    if (element_at(area, capacity, get32(f->video_header + V_OFFSET), VIDEO_DATA_KEY,
                   get32(f->video_header + V_SIZE), v, "2. invalid video data key.\n",
                   "2. invalid video data ber.\n", "2. incoherent video frame size: %d vs %ld.\n") != 0 ||
        append_element(f, v, f->video_data_key, f->video_data_pos, f->video_len, frame_append_video) != 0)
        return -1;

    compare_ids(f, "2. incoherent a/v clip ID: %lld vs %lld.\n", "2. incoherent a/v frame ID: %lld vs %lld.\n");
    return 0;
}

// Makes the checks of frame_fetch without touching the buffers or their lengths. The audio_header
// and video_header of f are overwritten, though, even when a later check fails.
int frame_probe(STREAM_SLOT_T *slot, FRAME_T *f, int record)
{
    if (record < 0 || record >= slot->record_count)
        return -1;
    uint8_t rec[RECORD_SIZE];
    copy_record(slot, record, rec);
    const uint8_t *area = area_of(slot->data_ring);
    uint64_t capacity = capacity_of(slot->data_ring, feedrunner::AV_DATA_RING_CAPACITY);

    size_t audio_end = header_at(rec, 0, AUDIO_HEADER_KEY, "4. invalid audio header key.\n",
                                 "4. invalid audio header BER.\n");
    if (!audio_end)
        return -1;
    memcpy(f->audio_header, rec + audio_end - HEADER_SIZE, HEADER_SIZE);
    size_t video_end = header_at(rec, audio_end, VIDEO_HEADER_KEY, "4. invalid video header key.\n",
                                 "4. invalid video header ber.\n");
    if (!video_end)
        return -1;
    memcpy(f->video_header, rec + video_end - HEADER_SIZE, HEADER_SIZE);

    // Only the sizes of these elements are used, to work out whether the assembled frame would
    // fit.
    Element a, v;
    if (element_at(area, capacity, get32(f->audio_header + A_OFFSET), AUDIO_DATA_KEY,
                   get32(f->audio_header + A_SIZE), a, "4. invalid audio data key.\n",
                   "4. invalid audio data ber.\n", "4. incoherent audio frame size: %d vs %ld.\n") != 0)
        return -1;
    if (element_at(area, capacity, get32(f->video_header + V_OFFSET), VIDEO_DATA_KEY,
                   get32(f->video_header + V_SIZE), v, "4. invalid video data key.\n",
                   "4. invalid video data ber.\n", "4. incoherent video frame size: %d vs %ld\n") != 0)
        return -1;
    // A frame that cannot be assembled whole is no place to start from either.
    if (audio_end + KEY_SIZE + a.ber_size + a.length > AUDIO_LIMIT ||
        (video_end - audio_end) + KEY_SIZE + v.ber_size + v.length > VIDEO_LIMIT)
        return -1;
    compare_ids(f, "4. incoherent a/v clip ID: %lld vs %lld.\n", "4. incoherent a/v frame ID: %lld vs %lld.\n");
    return 0;
}

// Writes the data that black_frame_load reads back, and returns the length used. data must hold
// BLACK_DATA_SIZE bytes, all of which are cleared first. The audio header therefore stays zero,
// and its size field agrees with the empty audio element.
size_t black_frame_fill(uint8_t *data)
{
    memset(data, 0, BLACK_DATA_SIZE);
    uint8_t *p = data;
    memcpy(p, AUDIO_HEADER_KEY, KEY_SIZE);
    memcpy(p + KEY_SIZE, HEADER_BER, 4);
    memcpy(p + 148, AUDIO_DATA_KEY, KEY_SIZE);
    p[164] = 0x83;  // data length 0: 83 00 00 00

    // The video pair has a fixed place, whatever the length of the audio pair; black_frame_load
    // looks for it there.
    p = data + BLACK_VIDEO_OFFSET;
    memcpy(p, VIDEO_HEADER_KEY, KEY_SIZE);
    memcpy(p + KEY_SIZE, HEADER_BER, 4);
    uint8_t *header = p + 20;
    put64(header + V_CLIP, -1);
    put64(header + V_FRAME, -1);
    put32(header + 16, 1920);
    put32(header + 20, 1080);
    // 24/1 is also what black_frame_build_audio reads to size the silence: 2000 samples a frame.
    put32(header + V_RATE_NUM, 24);
    put32(header + V_RATE_DEN, 1);
    put32(header + 36, 1);
    put32(header + V_SIZE, BLACK_PICTURE_SIZE);
    // 148 is key 16, BER 4 and header 128; the picture follows at 168, after another key and BER.
    memcpy(p + 148, VIDEO_DATA_KEY, KEY_SIZE);
    p[164] = 0x83;
    // Big-endian, and equal to the V_SIZE field above, or black_pair refuses the data. Three bytes
    // hold sizes below 16 MiB: 70000 becomes 01 11 70.
    p[165] = static_cast<uint8_t>(BLACK_PICTURE_SIZE >> 16);
    p[166] = static_cast<uint8_t>(BLACK_PICTURE_SIZE >> 8);
    p[167] = static_cast<uint8_t>(BLACK_PICTURE_SIZE);
    memcpy(p + 168, BLACK_PICTURE, BLACK_PICTURE_SIZE);
    return BLACK_VIDEO_OFFSET + 168 + BLACK_PICTURE_SIZE;
}

namespace {

// One element pair of the black-frame data at data[start, limit): header key, BER 128,
// header, data key, BER equal to the header's size, data. Its total size, or 0.
size_t black_pair(const uint8_t *data, size_t start, size_t limit, const uint8_t *header_key,
                  const uint8_t *data_key, uint8_t *key_copy, uint8_t *header_copy,
                  uint8_t *data_key_copy, uint32_t *data_pos, const char *const msg[5],
                  size_t size_field)
{
    const uint8_t *p = data + start;
    // A start past the limit gives no room instead of wrapping to a huge value, so data that is
    // too short fails at the key check.
    size_t room = limit > start ? limit - start : 0;
    if (room < KEY_SIZE + BER_MAX || memcmp(p, header_key, KEY_SIZE) != 0) {
        FC_ERROR("%s", msg[0]);
        return 0;
    }
    memcpy(key_copy, p, KEY_SIZE);
    int ber_size = 0;
    if (ber_decode(p + KEY_SIZE, nullptr, &ber_size) != long(HEADER_SIZE) ||
        KEY_SIZE + ber_size + HEADER_SIZE > room) {
        FC_ERROR("%s", msg[1]);
        return 0;
    }
    size_t pos = KEY_SIZE + ber_size;
    memcpy(header_copy, p + pos, HEADER_SIZE);
    pos += HEADER_SIZE;
    if (pos + KEY_SIZE + BER_MAX > room || memcmp(p + pos, data_key, KEY_SIZE) != 0) {
        FC_ERROR("%s", msg[2]);
        return 0;
    }
    memcpy(data_key_copy, p + pos, KEY_SIZE);
    pos += KEY_SIZE;
    long length = ber_decode(p + pos, nullptr, &ber_size);
    if (length < 0) {
        FC_ERROR("%s", msg[3]);
        return 0;
    }
    // size_field tells where the header keeps its data size: A_SIZE for audio, V_SIZE for video.
    uint32_t expected = get32(header_copy + size_field);
    if (length != long(expected)) {
        FC_ERROR(msg[4], int(length), long(expected));
        return 0;
    }
    pos += ber_size;
    if (pos + size_t(length) > room) {
        FC_ERROR("%s", msg[3]);
        return 0;
    }
    *data_pos = static_cast<uint32_t>(pos);
    // This total and data_pos both count from start, not from data, which suits black_frame_load:
    // it copies each pair to the beginning of its own buffer.
    return pos + size_t(length);
}

// In the order black_pair uses them: header key, header BER, data key, data BER or data past the
// limit, size mismatch. The last must keep its %d and %ld, since it is given an int and a long.
const char *const BLACK_AUDIO_MSG[5] = {
    "1. invalid audio header key.\n", "1. invalid audio header BER.\n", "1. invalid audio data key.\n",
    "1. invalid audio data ber.\n", "1. incoherent audio frame size: %d vs %ld.\n"};
const char *const BLACK_VIDEO_MSG[5] = {
    "1. invalid video header key.\n", "1. invalid video header ber.\n", "1. invalid video data key.\n",
    "1. invalid video data ber.\n", "1. incoherent video frame size: %d vs %ld.\n"};

}  // namespace

int black_frame_load(FRAME_T *f, const uint8_t *data, size_t length)
{
    // Capping at the buffer's limit as well as the data's length means that a pair black_pair
    // accepts also fits audio_buf.
    size_t audio_limit = length < AUDIO_LIMIT ? length : AUDIO_LIMIT;
    size_t audio = black_pair(data, 0, audio_limit, AUDIO_HEADER_KEY, AUDIO_DATA_KEY,
                              f->audio_header_key, f->audio_header, f->audio_data_key,
                              &f->audio_data_pos, BLACK_AUDIO_MSG, A_SIZE);
    if (!audio)
        return -1;
    memcpy(f->audio_buf, data, audio);
    f->audio_len = static_cast<uint32_t>(audio);

    // This limit counts from the start of data, so the video offset is added to the buffer's
    // limit.
    size_t video_limit = length < BLACK_VIDEO_OFFSET + VIDEO_LIMIT ? length : BLACK_VIDEO_OFFSET + VIDEO_LIMIT;
    size_t video = black_pair(data, BLACK_VIDEO_OFFSET, video_limit, VIDEO_HEADER_KEY, VIDEO_DATA_KEY,
                              f->video_header_key, f->video_header, f->video_data_key,
                              &f->video_data_pos, BLACK_VIDEO_MSG, V_SIZE);
    if (!video)
        return -1;
    memcpy(f->video_buf, data + BLACK_VIDEO_OFFSET, video);
    f->video_len = static_cast<uint32_t>(video);
    return 0;
}

// Samples per channel at 48 kHz, or 0 for a rate not in the table. Where a frame does not hold a
// whole number of samples, frame_number picks the step of a repeating pattern.
int audio_samples_per_frame(uint32_t rate_num, int frame_number, uint32_t rate_den)
{
    if (rate_den == 0)
        return 0;
    char rate[64];
    // Two decimals let exact and fractional rates share one table: 24000/1001 prints as 23.98 and
    // gives 2002.
    snprintf(rate, sizeof rate, "%.2f", double(rate_num) / double(rate_den));
    // Unsigned, so that a negative frame number still gives a remainder from 0 up.
    unsigned n = static_cast<unsigned>(frame_number);
    if (!strcmp(rate, "24.00")) return 2000;
    if (!strcmp(rate, "23.98")) return 2002;
    if (!strcmp(rate, "25.00")) return 1920;
    if (!strcmp(rate, "30.00")) return 1600;
    // The five-frame pattern 1602, 1601, 1602, 1601, 1602 adds up to 8008, exactly five frames at
    // 30000/1001.
    if (!strcmp(rate, "29.97")) return (n % 5) % 2 == 0 ? 1602 : 1601;
    if (!strcmp(rate, "60.00")) return 800;
    if (!strcmp(rate, "50.00")) return 960;
    // Two frames of 800 and eight of 801 make 8008 samples in ten frames.
    if (!strcmp(rate, "59.94")) return n % 10 <= 1 ? 800 : 801;
    return 0;
}

// Replaces the black frame's audio with silence that fits the video rate. The video header must be
// loaded already, as ids and rate come from it. An unknown rate returns -1 with some audio header
// fields changed, but audio_buf and audio_len untouched.
int black_frame_build_audio(STREAM_SLOT_T *slot, int frame_number)
{
    FRAME_T *f = &slot->black;
    uint8_t *a = f->audio_header;
    const uint8_t *v = f->video_header;
    put32(a + A_CHANNELS, 6);
    put32(a + A_BITS, 24);
    put32(a + A_RATE, 48000);
    put64(a + A_CLIP, get64(v + V_CLIP));
    put64(a + A_FRAME, get64(v + V_FRAME));
    put32(a + A_EDIT_NUM, get32(v + V_RATE_NUM));
    put32(a + A_EDIT_DEN, get32(v + V_RATE_DEN));
    memcpy(f->audio_header_key, AUDIO_HEADER_KEY, KEY_SIZE);
    memcpy(f->audio_data_key, AUDIO_DATA_KEY, KEY_SIZE);
    int samples = audio_samples_per_frame(get32(v + V_RATE_NUM), frame_number, get32(v + V_RATE_DEN));
    if (samples == 0)
        return -1;
    // Three bytes a sample and six channels, matching the fields above: 2000 samples make 36000
    // bytes.
    uint32_t size = uint32_t(samples) * 3 * 6;
    // Has to be set before the header is copied into the buffer below.
    put32(a + A_SIZE, size);
    uint8_t *out = f->audio_buf;
    memcpy(out, AUDIO_HEADER_KEY, KEY_SIZE);
    memcpy(out + 16, HEADER_BER, 4);
    memcpy(out + 20, a, HEADER_SIZE);
    memcpy(out + 148, AUDIO_DATA_KEY, KEY_SIZE);
    out[164] = 0x83;
    // The same size again, big-endian: 36000 is 83 00 8C A0.
    out[165] = static_cast<uint8_t>(size >> 16);
    out[166] = static_cast<uint8_t>(size >> 8);
    out[167] = static_cast<uint8_t>(size);
    memset(out + 168, 0, size);
    f->audio_data_pos = 168;
    f->audio_len = 168 + size;
    return 0;
}

// Makes the black frame the slot's current frame and rewinds the send positions. Loading comes
// before building the audio, which reads the video header.
void send_black_frame(STREAM_SLOT_T *slot)
{
    black_frame_load(&slot->black, slot->black_data, slot->black_data_len);
    black_frame_build_audio(slot, slot->frame_number);
    // Advanced after the audio is built, so successive black frames step through the sample
    // pattern.
    ++slot->frame_number;
    slot->current = &slot->black;
    slot->audio_sent = slot->video_sent = 0;
    // Taken after the audio is built, since that changes audio_len.
    slot->audio_to_send = slot->black.audio_len;
    slot->video_to_send = slot->black.video_len;
    STREAM_STATS_T *s = slot->stats;
    stat_add(s->sent_conn);
    stat_add(s->sent_total);
    stat_add(s->black_conn);
    stat_add(s->black_total);
    // The counters above add up over frames, while these two hold the sizes of this frame alone.
    stat_set(s->audio_bytes, slot->black.audio_len);
    stat_set(s->video_bytes, slot->black.video_len);
    console_log_print(nullptr, 4, "Sending black frame %d/%d\n", slot->black.audio_len, slot->black.video_len);
}

}  // namespace framecast
