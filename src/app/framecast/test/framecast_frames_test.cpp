// Frame records, assembly and the black frame, against rings laid out in plain memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "MediaStreams/AVHeaderRecord.h"
#include "black_picture.h"
#include "test_process.h"
#include "framecast.h"

using namespace framecast;

namespace {

// Lays out frames by hand in two byte vectors shaped like the rings, then runs fetching, probing
// and the black frame code on them without a player, shared memory or a thread. Rings::frame
// writes both payloads through element and builds the record that points to them. Tests then
// damage single bytes or fields and compare return codes, lengths and the messages printed to
// stdout. The fixed positions in them follow from one layout: a 16-byte key, a 4-byte BER length
// and a 128-byte header value, so 148 bytes before the data key and 168 before the data.
constexpr uint64_t DATA_CAPACITY = 8 << 20;  // room for a frame at the 4 MiB limit
constexpr int RECORDS = 512;

// Rings 1233 and 1236 as the player leaves them, in ordinary memory.
struct Rings {
    // The ring header comes first and the data area follows it directly, as area and record
    // expect.
    std::vector<uint8_t> data = std::vector<uint8_t>(sizeof(CircularBufferHeader) + DATA_CAPACITY);
    std::vector<uint8_t> records = std::vector<uint8_t>(sizeof(CircularBufferHeader) + RECORDS * RECORD_SIZE);
    // Next free byte of the data area. It never wraps, so all payloads of one test must fit into
    // DATA_CAPACITY together.
    uint64_t write = 0;
    STREAM_SLOT_T slot{};
    STREAM_STATS_T stats{};

    // Only the capacities are set in the ring headers; the write offsets stay 0, since these tests
    // name the record they want. The slot points into this object's own vectors and statistics, so
    // a Rings must not be copied or moved.
    Rings()
    {
        header(data)->capacity = DATA_CAPACITY;
        header(records)->capacity = RECORDS * RECORD_SIZE;
        slot.slot = 0;
        slot.stats = &stats;
        slot.data_ring = header(data);
        slot.record_ring = header(records);
        slot.record_count = RECORDS;
        EXPECT_EQ(frame_alloc(0, &slot.ring_frame), 0);
        EXPECT_EQ(frame_alloc(0, &slot.black), 0);
    }
    // Frees the buffers that frame_alloc gave the two frames. black_data is not among them,
    // because the test that sets it keeps it in a vector.
    ~Rings()
    {
        for (FRAME_T *f : {&slot.ring_frame, &slot.black}) {
            free(f->audio_buf);
            free(f->video_buf);
        }
    }
    static CircularBufferHeader *header(std::vector<uint8_t> &v) { return reinterpret_cast<CircularBufferHeader *>(v.data()); }
    uint8_t *area() { return data.data() + sizeof(CircularBufferHeader); }
    uint8_t *record(int r) { return records.data() + sizeof(CircularBufferHeader) + r * RECORD_SIZE; }

    // Appends key, length and value to the data area and returns the offset of the key, which is
    // what a record stores. The length takes the four-byte form: 1000 becomes 83 00 03 E8, and the
    // element takes 1020 bytes.
    uint64_t element(const uint8_t *key, const std::vector<uint8_t> &value)
    {
        uint64_t at = write;
        memcpy(area() + at, key, 16);
        uint8_t *ber = area() + at + 16;
        ber[0] = 0x83;
        ber[1] = uint8_t(value.size() >> 16);
        ber[2] = uint8_t(value.size() >> 8);
        ber[3] = uint8_t(value.size());
        memcpy(area() + at + 20, value.data(), value.size());
        write += 20 + value.size();
        return at;
    }

    // Record r with audio and video of the given sizes; frame IDs and clip as given.
    void frame(int r, size_t audio_size, size_t video_size, int64_t id = 7, int64_t clip = 3)
    {
        AudioFrameDescriptor a;
        VideoFrameDescriptor v;
        a.clipId = v.clipId = clip;
        a.frameNumber = v.frameNumber = uint64_t(id);
        a.channels = 6;
        a.dataBytes = uint32_t(audio_size);
        v.pictureType = 1;
        v.pictureBytes = uint32_t(video_size);
        v.rateNum = 25;
        v.rateDen = 1;
        // Audio goes first, so in fresh rings it starts at 0 and video at 20 plus the audio size.
        // The damage tests count on this. Both elements must be written before build, which needs
        // their offsets.
        a.dataOffset = element(AUDIO_DATA_KEY, std::vector<uint8_t>(audio_size, 0x11));
        v.dataOffset = element(VIDEO_DATA_KEY, std::vector<uint8_t>(video_size, 0x22));
        avrecord::build(a, v, record(r));
    }
};

// Runs call with stdout captured and returns the text; the call's own result goes to result. The
// flush moves text still buffered by printf into the capture before it is read.
std::string captured(const std::function<int()> &call, int *result)
{
    testing::internal::CaptureStdout();
    *result = call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Accepted are one, two or three length bytes after 81, 82 or 83, even with leading zeros as in 83
// 00 00 80. The short form, the indefinite 80 and four length bytes give -1.
TEST(BerDecode, LongFormsOnly)
{
    struct Case {
        std::vector<uint8_t> bytes;
        long length;
        int size;
    } cases[] = {
        {{0x81, 0x80}, 128, 2},
        {{0x82, 0x01, 0x02}, 0x102, 3},
        {{0x83, 0x00, 0x00, 0x80}, 128, 4},
        {{0x83, 0xFF, 0xFF, 0xFF}, 0xFFFFFF, 4},
        {{0x7F}, -1, 0},
        {{0x80}, -1, 0},
        {{0x84, 0, 0, 0, 1}, -1, 0},
        {{0x10}, -1, 0},
    };
    for (const Case &c : cases) {
        const uint8_t *value = nullptr;
        int size = 0;
        EXPECT_EQ(ber_decode(c.bytes.data(), &value, &size), c.length) << int(c.bytes[0]);
        // After a failure only the return value is specified here, so pointer and size are checked
        // for accepted forms alone.
        if (c.length >= 0) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(value, c.bytes.data() + c.size);
        }
    }
}

// The counts are for 48 kHz: 48000 / 25 is 1920. Rates with a fractional count need a repeating
// pattern, and an unsupported rate such as 48/1 or a denominator of 0 gives 0.
TEST(AudioSamplesPerFrame, RatesAndCadences)
{
    struct Case {
        uint32_t num, den;
        int samples[10];
    } cases[] = {
        {24, 1, {2000, 2000}}, {24000, 1001, {2002, 2002}}, {25, 1, {1920, 1920}},
        {30, 1, {1600, 1600}}, {30000, 1001, {1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602}},
        {60, 1, {800, 800}}, {50, 1, {960, 960}},
        {60000, 1001, {800, 800, 801, 801, 801, 801, 801, 801, 801, 801}}, {48, 1, {0, 0}},
        {24, 0, {0, 0}},
    };
    for (const Case &c : cases) {
        // Entries not listed are zero, so a zero third entry marks a constant rate, for which two
        // frames are enough.
        int frames = c.samples[2] ? 10 : 2;
        for (int n = 0; n < frames; ++n)
            EXPECT_EQ(audio_samples_per_frame(c.num, n, c.den), c.samples[n]) << c.num << "/" << c.den << " #" << n;
    }
    // The patterns must not drift against the clock. At 30000/1001 a frame lasts 1601.6 samples,
    // so five make 8008; at 60000/1001 it is 800.8, and ten make 8008.
    int five = 0, ten = 0;
    for (int n = 0; n < 5; ++n)
        five += audio_samples_per_frame(30000, n, 1001);
    for (int n = 0; n < 10; ++n)
        ten += audio_samples_per_frame(60000, n, 1001);
    EXPECT_EQ(five, 8008);
    EXPECT_EQ(ten, 8008);
}

// A fetched frame holds header pair and data pair back to back in one buffer for each medium: 148
// + 20 + 1000 is 1168 bytes of audio.
TEST(FrameFetch, AssemblesBothElementPairs)
{
    Rings r;
    // A record other than 0 shows that the index is really applied.
    r.frame(5, 1000, 5000);
    ASSERT_EQ(frame_fetch(&r.slot, &r.slot.ring_frame, 5), 0);
    const FRAME_T &f = r.slot.ring_frame;
    EXPECT_EQ(f.audio_len, 148u + 20 + 1000);
    EXPECT_EQ(f.video_len, 148u + 20 + 5000);
    EXPECT_EQ(f.audio_data_pos, 168u);
    EXPECT_EQ(f.video_data_pos, 168u);
    // The first payload byte shows that the position points behind the data key and its length,
    // not at them.
    EXPECT_EQ(f.video_buf[f.video_data_pos], 0x22);
    EXPECT_EQ(memcmp(f.video_buf, VIDEO_HEADER_KEY, 16), 0);
    EXPECT_EQ(memcmp(f.video_buf + 148, VIDEO_DATA_KEY, 16), 0);
    EXPECT_EQ(get64(f.video_header + 8), 7);
    EXPECT_EQ(frame_probe(&r.slot, &r.slot.ring_frame, 5), 0);
}

// The video header has to be found from the decoded length of the audio header, not at a fixed
// offset. Here it starts at 146 instead of 148.
TEST(FrameFetch, ShortAudioHeaderBerMovesTheVideoHeader)
{
    Rings r;
    r.frame(0, 10, 10);
    uint8_t *rec = r.record(0);
    // 81 80 in place of 83 00 00 80: everything after moves two bytes closer.
    memmove(rec + 18, rec + 20, RECORD_SIZE - 20);
    rec[16] = 0x81;
    rec[17] = 0x80;
    ASSERT_EQ(frame_fetch(&r.slot, &r.slot.ring_frame, 0), 0);
    EXPECT_EQ(memcmp(r.slot.ring_frame.video_header_key, VIDEO_HEADER_KEY, 16), 0);
    // The short length form is kept in the copy: 16 + 2 + 128 is 146.
    EXPECT_EQ(r.slot.ring_frame.audio_len, 146u + 20 + 10);
}

// Each case breaks one thing and expects both functions to refuse it, with prefix 2 from
// frame_fetch and 4 from frame_probe. In the record the audio key is at 0, its length at 16, its
// value at 20, and the video parts at 148, 164 and 168. In the data area the audio element starts
// at 0 and the video element at 120, with its length at 136.
TEST(FrameFetch, EveryCheckWithItsMessage)
{
    struct Case {
        const char *fetch_msg, *probe_msg;
        std::function<void(Rings &)> damage;
    } cases[] = {
        {"2. invalid audio header key.\n", "4. invalid audio header key.\n", [](Rings &r) { r.record(0)[3] ^= 1; }},
        {"2. invalid audio header BER.\n", "4. invalid audio header BER.\n", [](Rings &r) { r.record(0)[19] = 0x7F; }},
        {"2. invalid audio data key.\n", "4. invalid audio data key.\n", [](Rings &r) { r.area()[0] ^= 1; }},
        {"2. invalid audio data ber.\n", "4. invalid audio data ber.\n", [](Rings &r) { r.area()[16] = 0x10; }},
        {"2. incoherent audio frame size: 100 vs 101.\n", "4. incoherent audio frame size: 100 vs 101.\n",
         [](Rings &r) { put32(r.record(0) + 20 + 28, 101); }},
        {"2. invalid video header key.\n", "4. invalid video header key.\n", [](Rings &r) { r.record(0)[150] ^= 1; }},
        {"2. invalid video header ber.\n", "4. invalid video header ber.\n", [](Rings &r) { r.record(0)[164] = 0x84; }},
        {"2. invalid video data key.\n", "4. invalid video data key.\n", [](Rings &r) { r.area()[120] ^= 1; }},
        {"2. invalid video data ber.\n", "4. invalid video data ber.\n", [](Rings &r) { r.area()[136] = 0x05; }},
        {"2. incoherent video frame size: 200 vs 199.\n", "4. incoherent video frame size: 200 vs 199\n",
         [](Rings &r) { put32(r.record(0) + 168 + 40, 199); }},
        // Offsets that lead outside ring 1233's data area.
        {"2. invalid audio data key.\n", "4. invalid audio data key.\n",
         [](Rings &r) { put32(r.record(0) + 20 + 40, uint32_t(DATA_CAPACITY - 4)); }},
        {"2. invalid video data ber.\n", "4. invalid video data ber.\n", [](Rings &r) {
             // Key and length are well formed here, but the element needs 220 bytes and only 100
             // are left before the end of the area.
             uint64_t at = DATA_CAPACITY - 100;
             memcpy(r.area() + at, VIDEO_DATA_KEY, 16);
             r.area()[at + 16] = 0x83;
             r.area()[at + 17] = 0;
             r.area()[at + 18] = 0;
             // The same 200 as in the video header, so the size comparison can't be what refuses
             // the record.
             r.area()[at + 19] = 200;
             // Points the record at the planted element; the video header keeps its data offset at
             // byte 68 of its value.
             put32(r.record(0) + 168 + 68, uint32_t(at));
         }},
    };
    for (const Case &c : cases) {
        // New rings for each case, so that no damage carries over to the next.
        Rings r;
        // The sizes fix the positions used in the table: 20 + 100 puts the video element at 120.
        r.frame(0, 100, 200);
        c.damage(r);
        // Starts at 0 so that the expected -1 can only come from the call.
        int rc = 0;
        EXPECT_NE(captured([&] { return frame_fetch(&r.slot, &r.slot.ring_frame, 0); }, &rc).find(c.fetch_msg),
                  std::string::npos) << c.fetch_msg;
        EXPECT_EQ(rc, -1) << c.fetch_msg;
        EXPECT_NE(captured([&] { return frame_probe(&r.slot, &r.slot.ring_frame, 0); }, &rc).find(c.probe_msg),
                  std::string::npos) << c.probe_msg;
        EXPECT_EQ(rc, -1) << c.probe_msg;
    }
}

// Audio and video that disagree about clip or frame are still delivered; the mismatch is only
// reported.
TEST(FrameFetch, IncoherentIdsOnlyLog)
{
    Rings r;
    r.frame(0, 10, 10);
    // The audio header value starts at byte 20 of the record, and the frame ID at byte 8 of that
    // value.
    put64(r.record(0) + 20 + 8, 8);  // audio frame ID 8, video 7
    put64(r.record(0) + 20 + 0, 4);  // audio clip 4, video 3
    int rc = -1;
    std::string log = captured([&] { return frame_fetch(&r.slot, &r.slot.ring_frame, 0); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(log.find("2. incoherent a/v clip ID: 4 vs 3.\n"), std::string::npos);
    EXPECT_NE(log.find("2. incoherent a/v frame ID: 8 vs 7.\n"), std::string::npos);
    log = captured([&] { return frame_probe(&r.slot, &r.slot.ring_frame, 0); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(log.find("4. incoherent a/v frame ID: 8 vs 7.\n"), std::string::npos);
}

// The limit covers the whole assembled buffer, the 168 bytes of keys, lengths and header included.
TEST(FrameFetch, FramesTooLargeForTheBuffersAreRefused)
{
    {
        Rings r;
        // One byte too many: 49152 - 168 + 1 is 48985, and together with the 168 bytes that makes
        // 49153.
        r.frame(0, AUDIO_LIMIT - 168 + 1, 10);
        int rc = 0;
        std::string log = captured([&] { return frame_fetch(&r.slot, &r.slot.ring_frame, 0); }, &rc);
        EXPECT_EQ(rc, -1);
        EXPECT_NE(log.find("Incorrect large audio size 168 + 48985 > 49152.\n"), std::string::npos) << log;
        // The probe refuses the same record but prints nothing, unlike the other checks.
        EXPECT_EQ(captured([&] { return frame_probe(&r.slot, &r.slot.ring_frame, 0); }, &rc), "");
        EXPECT_EQ(rc, -1);
    }
    Rings r;
    r.frame(0, 10, VIDEO_LIMIT - 168);
    int rc = -1;
    captured([&] { return frame_fetch(&r.slot, &r.slot.ring_frame, 0); }, &rc);
    EXPECT_EQ(rc, 0);  // exactly at the limit
    EXPECT_EQ(r.slot.ring_frame.video_len, VIDEO_LIMIT);
}

// Follows the built-in frame from raw data through loading to sending. The raw data holds the
// audio pair at 0 and the video pair at 49152, and the loaded audio is empty until silence is
// built for the video's frame rate.
TEST(BlackFrame, BuiltInFrameAndItsSilence)
{
    Rings r;
    std::vector<uint8_t> data(BLACK_DATA_SIZE);
    size_t length = black_frame_fill(data.data());
    EXPECT_EQ(length, 49152u + 168 + BLACK_PICTURE_SIZE);
    r.slot.black_data = data.data();
    r.slot.black_data_len = length;
    ASSERT_EQ(black_frame_load(&r.slot.black, data.data(), length), 0);
    // Keys, lengths and header only, with no samples yet.
    EXPECT_EQ(r.slot.black.audio_len, 168u);
    EXPECT_EQ(r.slot.black.video_len, 168u + BLACK_PICTURE_SIZE);
    EXPECT_EQ(get32(r.slot.black.video_header + 40), BLACK_PICTURE_SIZE);
    ASSERT_EQ(black_frame_build_audio(&r.slot, 0), 0);
    EXPECT_EQ(r.slot.black.audio_len, 36168u);  // 2000 samples, 6 channels, 24 bits
    EXPECT_EQ(get32(r.slot.black.audio_header + 28), 36000u);
    EXPECT_EQ(get32(r.slot.black.audio_header + 16), 6u);
    EXPECT_EQ(get64(r.slot.black.audio_header + 0), -1);

    // 29.97: 1602, 1601, 1602, 1601, 1602 by frame number; an unknown rate keeps the loaded pair.
    put32(data.data() + 49152 + 20 + 24, 30000);
    // The rate is changed in the raw data and not in the loaded frame, so the lengths below show
    // that sending goes back to that data.
    put32(data.data() + 49152 + 20 + 28, 1001);
    const uint32_t expected[] = {1602, 1601, 1602, 1601, 1602};
    for (int n = 0; n < 5; ++n) {
        r.slot.frame_number = n;
        send_black_frame(&r.slot);
        // One sample takes 18 bytes: 6 channels of 3 bytes each.
        EXPECT_EQ(r.slot.black.audio_len, 168 + expected[n] * 18);
        EXPECT_EQ(r.slot.current, &r.slot.black);
    }
    // Only the five sends count; building the audio directly above did not.
    EXPECT_EQ(r.stats.black_total.load(), 5u);
    EXPECT_EQ(r.stats.sent_conn.load(), 5u);
    put32(data.data() + 49152 + 20 + 24, 48);
    put32(data.data() + 49152 + 20 + 28, 1);
    send_black_frame(&r.slot);
    // The send before this one left 168 + 1602 * 18, or 29004 bytes, so 168 shows that the old
    // silence was dropped.
    EXPECT_EQ(r.slot.black.audio_len, 168u);
}

// Each case damages a fresh copy of the built-in data, with the audio pair at 0 and the video pair
// at 49152. The length is passed by reference so that a case can also cut the data short.
TEST(BlackFrame, LoadChecksWithTheirMessages)
{
    struct Case {
        const char *msg;
        std::function<void(std::vector<uint8_t> &, size_t &)> damage;
    } cases[] = {
        {"1. invalid audio header key.\n", [](std::vector<uint8_t> &d, size_t &) { d[0] ^= 1; }},
        {"1. invalid audio header BER.\n", [](std::vector<uint8_t> &d, size_t &) { d[19] = 0x81; }},
        {"1. invalid audio data key.\n", [](std::vector<uint8_t> &d, size_t &) { d[150] ^= 1; }},
        {"1. invalid audio data ber.\n", [](std::vector<uint8_t> &d, size_t &) { d[164] = 0x04; }},
        {"1. incoherent audio frame size: 0 vs 12.\n", [](std::vector<uint8_t> &d, size_t &) { put32(d.data() + 20 + 28, 12); }},
        {"1. invalid video header key.\n", [](std::vector<uint8_t> &d, size_t &) { d[49152] ^= 1; }},
        {"1. invalid video header ber.\n", [](std::vector<uint8_t> &d, size_t &) { d[49152 + 16] = 0; }},
        {"1. invalid video data key.\n", [](std::vector<uint8_t> &d, size_t &) { d[49152 + 148] ^= 1; }},
        {"1. invalid video data ber.\n", [](std::vector<uint8_t> &d, size_t &) { d[49152 + 164] = 0x84; }},
        {"1. incoherent video frame size: ", [](std::vector<uint8_t> &d, size_t &) { put32(d.data() + 49152 + 20 + 40, 5); }},
        // Sizes beyond the bytes read, and an audio pair that passes 49,152 bytes.
        {"1. invalid video data ber.\n", [](std::vector<uint8_t> &, size_t &n) { n -= 1; }},
        {"1. invalid audio data ber.\n", [](std::vector<uint8_t> &d, size_t &) {
             // Header and length bytes agree on 49000, so the size comparison can't refuse it. The
             // pair would take 168 + 49000, or 49168 bytes, and run into the video pair at 49152.
             put32(d.data() + 20 + 28, 49000);
             d[165] = 0; d[166] = uint8_t(49000 >> 8); d[167] = uint8_t(49000 & 0xFF);
         }},
    };
    for (const Case &c : cases) {
        Rings r;
        std::vector<uint8_t> data(BLACK_DATA_SIZE);
        size_t length = black_frame_fill(data.data());
        c.damage(data, length);
        int rc = 0;
        std::string log = captured([&] { return black_frame_load(&r.slot.black, data.data(), length); }, &rc);
        EXPECT_EQ(rc, -1) << c.msg;
        // A substring is enough, since the message about the video size is listed without its
        // numbers.
        EXPECT_EQ(log.find(c.msg) != std::string::npos, true) << c.msg << " got " << log;
    }
}

// Has the ffmpeg program, which must be installed, decode the built-in picture to raw gray bytes,
// and checks that exactly one 1920 x 1080 picture of zeros comes out.
TEST(BlackFrame, PictureDecodesAsOneBlackFrame)
{
    const int FFMPEG_LIMIT_MS = 60000;  // longest ffmpeg may take to decode one picture
    char path[] = "/tmp/framecast-black-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, BLACK_PICTURE, BLACK_PICTURE_SIZE), ssize_t(BLACK_PICTURE_SIZE));
    close(fd);
    std::string out = std::string(path) + ".gray";
    const testsupport::RunResult ffmpeg = testsupport::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mpegvideo", "-i", path, "-f", "rawvideo", "-pix_fmt",
         "gray", out},
        FFMPEG_LIMIT_MS);
    ASSERT_FALSE(ffmpeg.timedOut);
    EXPECT_EQ(ffmpeg.status, 0) << ffmpeg.err;
    FILE *f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One byte more than a picture, so that output beyond a single frame shows up as a wrong
    // count.
    std::vector<uint8_t> pixels(1920 * 1080 + 1);
    size_t got = fread(pixels.data(), 1, pixels.size(), f);
    fclose(f);
    // Both files go before the last checks, so a wrong picture leaves nothing of them behind.
    unlink(path);
    unlink(out.c_str());
    EXPECT_EQ(got, 1920u * 1080);
    EXPECT_EQ(*std::max_element(pixels.begin(), pixels.begin() + long(got)), 0);
    EXPECT_EQ(BLACK_PICTURE[3], 0xB3);
}
