// The frame header record byte for byte, and the frame writer over rings 1233 and 1236.
#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/CircularBuffer.h"
#include "MediaStreams/FrameOutput.h"
#include "feedrunner_paths.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::readFile;

// Little-endian value at an offset of the expected bytes.
void le(std::vector<uint8_t> &out, size_t offset, uint64_t value, int width)
{
    // The lowest byte goes first, so 0x01020304 in four bytes becomes 04 03 02 01. The vector must
    // already reach offset + width, since nothing here grows it, and width may be at most 8
    // because a 64-bit value cannot be shifted by 64.
    for (int i = 0; i < width; ++i)
        out[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// Multi-byte values with differing bytes make a swapped or shortened field show up in the
// comparison. The offset set here matters only when the record is built directly, because
// writeAVFrame replaces it with the real ring position.
AudioFrameDescriptor knownAudio()
{
    AudioFrameDescriptor a;
    a.clipId = -2;
    a.frameNumber = 0x0102030405060708ull;
    a.channels = 6;
    // 1602 samples of three bytes in six channels, 28836 bytes; the ring test sizes its audio
    // block the same way, so the descriptor matches the data.
    a.dataBytes = 1602 * 3 * 6;
    a.rateNum = 30000;
    a.rateDen = 1001;
    a.dataOffset = 0x1122334455667788ull;
    a.aesActive = 1;
    a.pts = 0x0A0B0C0D0E0F1011ll;
    return a;
}

// The negative pts, the dts close to the signed maximum and the offset with its top bit set would
// each come back changed if a field were narrowed or lost its sign on the way.
VideoFrameDescriptor knownVideo()
{
    VideoFrameDescriptor v;
    v.clipId = 7;
    v.frameNumber = 41;
    v.width = 1920;
    v.height = 1080;
    v.rateNum = 30000;
    v.rateDen = 1001;
    v.codingKind = 1;
    v.pictureType = 3;
    v.pictureBytes = 123456;
    v.demuxerWords[0] = 0xDEADBEEF;
    v.demuxerWords[1] = 0x01020304;
    v.pixelFormat = 0xFFFF;
    v.interlaced = 1;
    v.displayOrder = 12;
    v.dataOffset = 0x8877665544332211ull;
    v.subtitlePicture = 5;
    v.pts = -3003;
    v.dts = 0x7FFFFFFFFFFFFFF0ll;
    v.presentationDelay = 2;
    return v;
}

// The record of knownAudio and knownVideo, offset by offset.
std::vector<uint8_t> expectedRecord(uint64_t audioOffset, uint64_t videoOffset)
{
    // Two items of 148 bytes each: a 16-byte key, 4 length bytes and a 128-byte value. Starting
    // from zeros also states that the gaps must be zero, such as the two bytes at v + 62 and the
    // tail of each value.
    std::vector<uint8_t> r(296, 0);
    const uint8_t audioKey[16] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                  0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
    const uint8_t videoKey[16] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                  0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};
    // A BER long-form length: 0x83 says that three length bytes follow, and 00 00 80 is 128, the
    // size of the value.
    const uint8_t ber[4] = {0x83, 0x00, 0x00, 0x80};
    memcpy(&r[0], audioKey, 16);
    memcpy(&r[16], ber, 4);
    const size_t a = 20;
    le(r, a + 0, uint64_t(-2), 8);
    le(r, a + 8, 0x0102030405060708ull, 8);
    le(r, a + 16, 6, 4);
    // knownAudio sets neither this 24 nor the 48000 after it, so the record must get both without
    // the test's help.
    le(r, a + 20, 24, 4);
    le(r, a + 24, 48000, 4);
    le(r, a + 28, 1602 * 3 * 6, 4);
    le(r, a + 32, 30000, 4);
    le(r, a + 36, 1001, 4);
    le(r, a + 40, audioOffset, 8);
    le(r, a + 48, 1, 4);
    le(r, a + 52, 0x0A0B0C0D0E0F1011ull, 8);
    memcpy(&r[148], videoKey, 16);
    memcpy(&r[164], ber, 4);
    const size_t v = 168;
    le(r, v + 0, 7, 8);
    le(r, v + 8, 41, 8);
    le(r, v + 16, 1920, 4);
    le(r, v + 20, 1080, 4);
    le(r, v + 24, 30000, 4);
    le(r, v + 28, 1001, 4);
    le(r, v + 32, 1, 4);
    le(r, v + 36, 3, 4);
    le(r, v + 40, 123456, 4);
    le(r, v + 44, 0xDEADBEEF, 4);
    le(r, v + 48, 0x01020304, 4);
    // These four bytes are compared in this order. Passed to le as 0x89ABCDEF they would come out
    // reversed.
    const uint8_t marker[4] = {0x89, 0xAB, 0xCD, 0xEF};
    memcpy(&r[v + 52], marker, 4);
    le(r, v + 56, 3, 2);
    le(r, v + 58, 0xFFFF, 2);
    le(r, v + 60, 1, 2);
    le(r, v + 64, 12, 4);
    le(r, v + 68, videoOffset, 8);
    le(r, v + 76, 0, 4);
    le(r, v + 80, 5, 4);
    le(r, v + 84, uint64_t(-3003), 8);
    le(r, v + 92, 0x7FFFFFFFFFFFFFF0ull, 8);
    le(r, v + 100, 2, 4);
    return r;
}

TEST(AVHeaderRecord, BuiltByteForByteAndReadBack)
{
    uint8_t record[296];
    // A byte that build leaves untouched stays 0xCC and fails against the zeros of the expected
    // record, so the padding is checked too.
    memset(record, 0xCC, sizeof record);
    avrecord::build(knownAudio(), knownVideo(), record);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 296),
              expectedRecord(0x1122334455667788ull, 0x8877665544332211ull));

    // The decoders take the start of the value, not of the item: 16 + 4 = 20 for audio and 148 +
    // 20 = 168 for video.
    AudioFrameDescriptor a = avrecord::decodeAudio(record + 20);
    VideoFrameDescriptor v = avrecord::decodeVideo(record + 168);
    EXPECT_EQ(a.clipId, -2);
    EXPECT_EQ(a.pts, 0x0A0B0C0D0E0F1011ll);
    EXPECT_EQ(a.dataOffset, 0x1122334455667788ull);
    EXPECT_EQ(v.pts, -3003);
    EXPECT_EQ(v.dts, 0x7FFFFFFFFFFFFFF0ll);
    EXPECT_EQ(v.demuxerWords[0], 0xDEADBEEFu);
    EXPECT_EQ(v.interlaced, 1);
    EXPECT_EQ(v.presentationDelay, 2u);
    // A default audio descriptor carries the unknown time.
    avrecord::encodeAudio(AudioFrameDescriptor{}, record);
    EXPECT_EQ(avrecord::decodeAudio(record).pts, NO_MEDIA_TIME);
    // Encoded at the start of the buffer without a key, the pts fills bytes 52 to 59, so this is
    // its highest byte. It was 0 before, the top byte of the rate denominator in the full record.
    EXPECT_EQ(record[59], 0x80);
}

// Time in nanoseconds as the writer sees it. It is shared by the whole file, so SetUp puts it back
// to 0 before each test.
int64_t g_now = 0;
int64_t fakeClock()
{
    return g_now;
}

class FrameWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/snmp", 0755);
        ASSERT_EQ(data_.init(feedrunner::AV_DATA_RING_CAPACITY, feedrunner::RING_KEY_AV_DATA, true,
                             feedrunner::AV_DATA_RING_BLOCK_SIZE), 0);
        ASSERT_EQ(headers_.init(feedrunner::AV_HEADER_RING_CAPACITY, feedrunner::RING_KEY_AV_HEADERS,
                                true, feedrunner::AV_HEADER_RING_BLOCK_SIZE), 0);
        out_.avData = &data_;
        out_.avHeaders = &headers_;
        out_.clock = fakeClock;
        g_now = 0;
    }

    // The writer holds plain pointers to these rings. Members are destroyed in reverse order, so
    // declaring the rings first keeps them alive longer than out_.
    CCircularBuffer data_, headers_;
    FrameOutput out_;
};

TEST_F(FrameWriter, FillsBothRingsWithContiguousBlocksAndTheRecord)
{
    std::vector<uint8_t> audio(1602 * 3 * 6, 0xA5), video(123456, 0x5A);
    // Put the data ring's write offset where the video block no longer fits.
    data_.header()->writeOffset = feedrunner::AV_DATA_RING_CAPACITY - audio.size() - 1000;
    // Taken before the write, which moves the offset. The audio block fits here and leaves 1000
    // bytes to the end of the ring, too few for the 123456 of the video.
    const uint64_t audioAt = data_.header()->writeOffset;
    AudioFrameDescriptor a = knownAudio();
    VideoFrameDescriptor v = knownVideo();
    ASSERT_EQ(writeAVFrame(out_, v, video.data(), video.size(), a, audio.data(), audio.size()), 0);
    EXPECT_EQ(a.dataOffset, audioAt);
    EXPECT_EQ(v.dataOffset, 0u);  // restarted at 0 instead of being split
    EXPECT_EQ(memcmp(data_.data() + audioAt, audio.data(), audio.size()), 0);
    EXPECT_EQ(memcmp(data_.data(), video.data(), video.size()), 0);
    EXPECT_EQ(data_.header()->writeOffset, video.size());
    EXPECT_EQ(headers_.header()->writeOffset, 296u);
    EXPECT_EQ(std::vector<uint8_t>(headers_.data(), headers_.data() + 296), expectedRecord(audioAt, 0));
    EXPECT_EQ(out_.outputFrames, 1u);

    // A second frame follows in both rings.
    ASSERT_EQ(writeAVFrame(out_, v, video.data(), video.size(), a, audio.data(), audio.size()), 0);
    // The offsets continue from the wrapped video block: audio at 123456, video at 123456 + 28836
    // = 152292.
    EXPECT_EQ(a.dataOffset, video.size());
    EXPECT_EQ(v.dataOffset, video.size() + audio.size());
    EXPECT_EQ(std::vector<uint8_t>(headers_.data() + 296, headers_.data() + 592),
              expectedRecord(video.size(), video.size() + audio.size()));

    // The frame server's side: another process attaches both rings by key and size, takes
    // the last record at writeOffset - 296 and follows its offsets into ring 1233.
    pid_t child = fork();
    // The child has its own copies of audio and video to compare with, but opens the rings through
    // new objects. It must leave by _exit, or it would go on running the test program and its
    // cleanup beside the parent.
    if (child == 0) {
        CCircularBuffer data, headers;
        if (data.init(268435628 - 172, feedrunner::RING_KEY_AV_DATA, false, 0) != 0 ||
            headers.init(151724 - 172, feedrunner::RING_KEY_AV_HEADERS, false, 0) != 0)
            _exit(10);
        // The offset is 592 after two frames, so the last record starts at 296.
        const uint8_t *record = headers.data() + headers.header()->writeOffset - 296;
        AudioFrameDescriptor ra = avrecord::decodeAudio(record + 20);
        VideoFrameDescriptor rv = avrecord::decodeVideo(record + 168);
        const bool ok = ra.dataOffset == video.size() &&
                        rv.dataOffset == video.size() + audio.size() &&
                        memcmp(data.data() + ra.dataOffset, audio.data(), ra.dataBytes) == 0 &&
                        memcmp(data.data() + rv.dataOffset, video.data(), rv.pictureBytes) == 0;
        _exit(ok ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED keeps a child killed by a signal from passing. Exit code 10 means that a ring
    // could not be attached, 11 that the offsets or the data differ.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(FrameWriter, RatesAreWrittenAfterMoreThanFourWholeSeconds)
{
    constexpr int64_t S = 1000000000;
    // The run starts one second before the first window, so the two rates divide by different
    // times and cannot be mistaken for each other.
    out_.runStart = -S;
    uint8_t block[16] = {};
    AudioFrameDescriptor a;
    VideoFrameDescriptor v;
    for (int64_t t : {int64_t(0), 1 * S, 2 * S, 3 * S, 4 * S, 5 * S - 1}) {
        g_now = t;
        ASSERT_EQ(writeAVFrame(out_, v, block, sizeof block, a, block, sizeof block), 0);
    }
    EXPECT_EQ(access("/tmp/snmp/MPS_OUT_FPS", F_OK), -1);  // 4.99 s: 4 whole seconds
    // The frame that completes the window is counted before the rates are worked out: 7 / 5 = 1.40
    // and 7 / 6 = 1.17.
    g_now = 5 * S;
    ASSERT_EQ(writeAVFrame(out_, v, block, sizeof block, a, block, sizeof block), 0);
    EXPECT_EQ(readFile("/tmp/snmp/MPS_OUT_FPS"), "1.40");      // 7 frames in 5 s
    EXPECT_EQ(readFile("/tmp/snmp/MPS_OUT_AVG_FPS"), "1.17");  // 7 frames in 6 s of the run
    EXPECT_EQ(out_.windowFrames, 0u);
    // The next window starts at 5 s.
    for (int64_t t : {6 * S, 10 * S + 1}) {
        g_now = t;
        ASSERT_EQ(writeAVFrame(out_, v, block, sizeof block, a, block, sizeof block), 0);
    }
    // The frame at 6 s is only one second into the window, so the one just past 10 s triggers the
    // write. The window count restarted at 0, while the average still covers all nine frames: 9 /
    // 11 = 0.82.
    EXPECT_EQ(readFile("/tmp/snmp/MPS_OUT_FPS"), "0.40");      // 2 frames in 5 s
    EXPECT_EQ(readFile("/tmp/snmp/MPS_OUT_AVG_FPS"), "0.82");  // 9 frames in 11 s
}

// The return value is -7 in all three cases, so only the message tells which part failed and with
// what code. Each call gets past the parts before the failing one: audio first, then video, then
// the header record.
TEST_F(FrameWriter, FailuresNameThePartAndCode)
{
    std::vector<uint8_t> big(feedrunner::AV_DATA_RING_BLOCK_SIZE + 1), small(8);
    AudioFrameDescriptor a;
    VideoFrameDescriptor v;
    EXPECT_EQ(writeAVFrame(out_, v, small.data(), small.size(), a, big.data(), big.size()), -7);
    EXPECT_EQ(out_.message, "Failed to write audio data to shared memory. Err -20");
    EXPECT_EQ(writeAVFrame(out_, v, small.data(), 0, a, small.data(), small.size()), -7);
    EXPECT_EQ(out_.message, "Failed to write video data to shared memory. Err -3");
    EXPECT_EQ(out_.outputFrames, 0u);
    out_.avHeaders = nullptr;
    EXPECT_EQ(writeAVFrame(out_, v, small.data(), small.size(), a, small.data(), small.size()), -7);
    EXPECT_EQ(out_.message, "Failed to write a/v header data to shared memory. Err -1");
    // The frame is counted once both data blocks are in the ring, before the header record is
    // written. A failed header therefore still raises the count, while the two earlier failures
    // left it at 0.
    EXPECT_EQ(out_.outputFrames, 1u);
}

}  // namespace
