// The frame step: the warnings window and the GOP limit at their bounds, pictures too
// large for the frame buffer, audio of many channels, the inserted pull-down picture and
// the frame layout in a destination file.
#include "MediaStreams/StreamEngine.h"
#include "synthetic_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace {

constexpr int64_t T0 = 900000;
constexpr int64_t FRAME = 3600;

// A synchronised MPEG-2 engine without audio writing to a destination file; the step is
// driven by the pull-down counter, so that it files an inserted picture instead of
// reading, and writes the oldest picture of the list.
struct FrameStep : SyntheticEngine {
    explicit FrameStep(AVCodecID audio = AV_CODEC_ID_NONE, int channels = 2) : SyntheticEngine(AV_CODEC_ID_MPEG2VIDEO, audio, channels)
    {
        engine.videoSynced = true;
        engine.videoDestFile = tmpfile();
    }

    // Queues a picture of the given type and size at dts.
    void queue(int type, int64_t dts, size_t size = 64)
    {
        int32_t info[CPacket::INFO_WORDS] = {type, 0, 3, 5};
        Bytes data(size, 0x55);
        CPacket p;
        FillPacket(engine, video(), data.data(), int64_t(data.size()), dts + FRAME, dts, int32_t(FRAME), p, info);
        video().packets.push_back(p);
    }

    int32_t step()
    {
        engine.pulldownCount = 2;  // two repeated fields: one picture is due
        return engine.ProcessAVFrame();
    }

    // The bytes written to the destination file.
    Bytes written()
    {
        FILE *f = engine.videoDestFile;
        fflush(f);
        Bytes out(size_t(ftell(f)));
        rewind(f);
        out.resize(fread(out.data(), 1, out.size(), f));
        return out;
    }
};

}  // namespace

TEST(FrameStep, WarningsWindowAtItsBounds)
{
    struct Case {
        int64_t dts;      // of the picture, from the window start
        int32_t video, audio;
        int32_t result;
    };
    // At 25 frames a second the limit is 30 warnings.
    const Case cases[] = {
        {360001, 30, 30, 0},
        {360001, 31, 0, StreamEngine::FRAME_RESYNC},
        {360001, 0, 31, StreamEngine::FRAME_RESYNC},
        {360000, 31, 31, 0},  // the window is not over yet
        {-1, 31, 31, 0},      // a time before the window start does not count
    };
    for (const Case &c : cases) {
        FrameStep s;
        s.engine.windowStartDts = T0;
        s.engine.videoWarnings = c.video;
        s.engine.audioWarnings = c.audio;
        s.queue(1, T0 + c.dts);
        EXPECT_EQ(s.step(), c.result) << c.dts << " " << c.video << " " << c.audio;
        const bool evaluated = c.dts > 360000 && c.result == 0;
        EXPECT_EQ(s.engine.videoWarnings, evaluated ? 0 : c.video) << c.dts;
        EXPECT_EQ(s.engine.windowStartDts, evaluated ? T0 + c.dts : T0) << c.dts;
        EXPECT_EQ(s.engine.videoSynced, c.result == 0);
    }
}

TEST(FrameStep, GopLimitAtItsBounds)
{
    for (uint64_t frame : {250u, 251u}) {
        FrameStep s;
        s.engine.setRunState(1);
        s.engine.lastIntraFrame = 0;
        s.engine.frameNumber = frame;
        s.queue(2, T0);
        const int32_t result = s.step();
        if (frame == 250) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(s.engine.frameNumber, 251u);
            EXPECT_EQ(s.engine.runState(), 1);
        } else {
            EXPECT_EQ(result, StreamEngine::FRAME_RESYNC);
            EXPECT_EQ(s.engine.lastIntraFrame, -1);
            EXPECT_EQ(s.engine.runState(), 0);
            EXPECT_EQ(s.engine.formatContext, nullptr);  // the input is closed
        }
    }
    // An intra picture restarts the count; after a lost sync a negative distance passes.
    FrameStep s;
    s.engine.frameNumber = 400;
    s.engine.lastIntraFrame = 900;
    s.queue(2, T0);
    EXPECT_EQ(s.step(), 0);
    s.queue(1, T0 + FRAME);
    removeFirstPacket(s.video());  // the inserted picture
    EXPECT_EQ(s.step(), 0);
    EXPECT_EQ(s.engine.lastIntraFrame, 401);
}

TEST(FrameStep, PictureTooLargeForTheFrameBufferIsDropped)
{
    // The frame: two 168-byte descriptor triplets, 1920 samples of two 24-bit channels, the picture.
    const size_t room = StreamEngine::FRAME_BUFFER_SIZE - 2 * 168 - 1920 * 3 * 2;
    for (size_t size : {room, room + 1, size_t(2200000)}) {
        FrameStep s;
        s.engine.outputChannels = 2;
        s.queue(1, T0, size);
        EXPECT_EQ(s.step(), 0) << size;
        const bool fits = size <= room;
        EXPECT_EQ(s.engine.frameNumber, fits ? 1u : 0u) << size;
        EXPECT_EQ(s.engine.videoWarnings, fits ? 0 : 1) << size;
        EXPECT_EQ(s.video().packets.size(), 1u) << size;  // only the inserted picture is left
        EXPECT_EQ(s.written().size(), fits ? 168 + size : 0) << size;
    }
}

TEST(FrameStep, AudioOfSixteenChannelsKeepsItsFirstSix)
{
    FrameStep s(AV_CODEC_ID_PCM_S16LE, 16);
    s.engine.audioSynced = true;
    s.engine.outputChannels = 6;
    s.engine.audioDestFile = tmpfile();
    s.queue(1, T0);
    // Two frames' worth of 16-channel audio: channel c carries the value c + 1.
    Bytes pcm(2 * 1920 * 16 * 2);
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        pcm[2 * i] = uint8_t(i % 16 + 1);
    CPacket p;
    FillPacket(s.engine, s.audio(), pcm.data(), int64_t(pcm.size()), T0, T0, 0, p);
    s.audio().packets.push_back(p);
    s.audio().queuedBytes = p.size;
    ASSERT_EQ(s.step(), 0) << s.engine.message;
    FILE *f = s.engine.audioDestFile;
    fflush(f);
    ASSERT_EQ(ftell(f), 168 + 1920 * 3 * 6);
    Bytes out(168 + 1920 * 3 * 6);
    rewind(f);
    ASSERT_EQ(fread(out.data(), 1, out.size(), f), out.size());
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(out[168 + (1919 * 6 + c) * 3 + 1], c + 1);
}

TEST(FrameStep, InsertedPictureAndTheFrameLayout)
{
    FrameStep s;
    s.engine.audioDelayOffset = 7200;
    s.engine.outputChannels = 6;
    ASSERT_EQ(s.step(), 0) << s.engine.message;
    EXPECT_EQ(s.engine.pulldownCount, 0);
    const Bytes out = s.written();
    ASSERT_EQ(out.size(), 168u + 1024u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(avrecord::VIDEO_ITEM_KEY, avrecord::VIDEO_ITEM_KEY + 16));
    EXPECT_EQ(out[148], 0x06);  // the data key
    EXPECT_EQ(Bytes(out.begin() + 164, out.begin() + 168), (Bytes{0x83, 0x00, 0x04, 0x00}));
    const VideoFrameDescriptor d = avrecord::decodeVideo(out.data() + 20);
    // No times: the no-value pattern minus the audio delay offset.
    EXPECT_EQ(uint64_t(d.pts), 0x8000000000000000ULL - 7200);
    EXPECT_EQ(uint64_t(d.dts), 0x8000000000000000ULL - 7200);
    EXPECT_EQ(d.pictureType, 3u);
    EXPECT_EQ(d.pictureBytes, 1024u);
    EXPECT_EQ(d.frameNumber, 0u);
    EXPECT_EQ(d.width, 1920);
    EXPECT_EQ(d.rateNum, 25u);
}

TEST(FrameStep, InsertedPictureBehindAFullListKeepsItsMark)
{
    // Pictures with zero stuffing wait in the list; the step that inserts a picture behind
    // them writes the head picture trimmed, and the inserted one comes out whole when it
    // reaches the head.
    FrameStep s;
    Bytes stuffed(64, 0x55);
    stuffed.resize(64 + 20, 0);
    for (int i = 0; i < 3; ++i) {
        int32_t info[CPacket::INFO_WORDS] = {i ? 2 : 1, 0, 3, i};
        CPacket p;
        FillPacket(s.engine, s.video(), stuffed.data(), int64_t(stuffed.size()), T0 + i * FRAME, T0 + i * FRAME,
                   int32_t(FRAME), p, info);
        s.video().packets.push_back(p);
    }
    for (int i = 0; i < 4; ++i)  // each step inserts one more picture at the end
        ASSERT_EQ(s.step(), 0) << s.engine.message;
    const Bytes out = s.written();
    size_t at = 0;
    for (size_t expected : {64u + 6u, 64u + 6u, 64u + 6u, 1024u}) {
        ASSERT_LE(at + 168, out.size());
        const VideoFrameDescriptor d = avrecord::decodeVideo(out.data() + at + 20);
        EXPECT_EQ(d.pictureBytes, expected) << d.frameNumber;
        at += 168 + d.pictureBytes;
    }
    EXPECT_EQ(at, out.size());
}

TEST(FrameStep, CaptureFilesOpenAndCloseOnTheNextFrame)
{
    const std::string name = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/capture_test.aif";
    struct Case {
        int framesOn;       // frames stepped while capture is on
        long long expectedBytes;
        uint64_t frames;
    };
    // The frame that opens the file is not written to it; 1920 samples of six 24-bit channels.
    for (const Case &c : {Case{1, 0, 0}, Case{3, 2 * 1920 * 18, 2}}) {
        FrameStep s;
        s.engine.outputChannels = 6;
        s.engine.audioCaptureName = name;
        s.engine.captureAudio = true;
        for (int i = 0; i < c.framesOn; ++i)
            ASSERT_EQ(s.step(), 0);
        EXPECT_TRUE(s.engine.audioCaptureOpen);
        s.engine.captureAudio = false;
        ASSERT_EQ(s.step(), 0);
        EXPECT_FALSE(s.engine.audioCaptureOpen);
        EXPECT_EQ(s.engine.audioCaptureFrames, c.frames);
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.expectedBytes) << c.framesOn;
    }
    // A capture file that cannot be created switches the capture off.
    FrameStep s;
    s.engine.audioCaptureName = "/nonexistent/dir/capture.aif";
    s.engine.captureAudio = true;
    ASSERT_EQ(s.step(), 0);
    EXPECT_FALSE(s.engine.captureAudio);
    EXPECT_FALSE(s.engine.audioCaptureOpen);
}
