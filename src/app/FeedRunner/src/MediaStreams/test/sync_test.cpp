// Packet lists and audio/video synchronisation on synthetic packets, with a settable clock.
#include "MediaStreams/Sync.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Test time in nanoseconds, read by the engine through fakeClock. It stands still until a test
// adds to it, so timeouts can be hit to the exact millisecond; SetUp puts it back to 1000 ms
// before each test.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }
constexpr int64_t MS = 1000000;
// In 90 kHz ticks, the unit of the packet times here: 90000 / 25 = 3600.
constexpr int64_t D = 3600;  // one frame at 25 Hz

// The whole file; "<missing>" when it cannot be read.
std::string slurp(const std::string &path)
{
    return testsupport::readFileOr(path, "<missing>");
}

class Sync : public ::testing::Test {
protected:
    // Builds an engine as if detection had found 25 Hz video and stereo PCM audio. The engine owns
    // the streams; video and audio are borrowed pointers that go stale once their stream is
    // removed from the vector.
    void SetUp() override
    {
        mkdir("/tmp/snmp", 0755);
        g_now = 1000 * MS;
        engine.clock = fakeClock;
        engine.readyTimer = g_now;
        engine.frameRate = "25.00";
        engine.frameRateNum = 25;
        engine.audioChannels = 2;
        engine.aesOutput = false;
        engine.streams.emplace_back(new CStream(CStream::VIDEO));
        engine.streams.emplace_back(new CStream(CStream::AUDIO));
        video = engine.streams[0].get();
        audio = engine.streams[1].get();
    }
    // Fills the buffer with one constant 16-bit sample, so a fade shows up as any value other than
    // 1000. The caller owns the returned buffer.
    CPacket packet(int64_t time, uint64_t size, int16_t value = 1000)
    {
        CPacket p;
        p.data = new uint8_t[size];
        for (uint64_t i = 0; i + 1 < size; i += 2)
            memcpy(p.data + i, &value, 2);
        p.size = size;
        p.pts = p.dts = time;
        return p;
    }
    // A stored packet's buffer belongs to the list; a refused one stays with the caller and is
    // freed here.
    bool add(CStream *s, int64_t time, uint64_t size = 8)
    {
        CPacket p = packet(time, size);
        bool stored = appendPacket(engine, *s, p);
        if (!stored)
            delete[] p.data;
        return stored;
    }
    // Lists 59 pictures from time 0 and synchronises video.
    void syncVideo(int64_t first = 90000)
    {
        // 59 is the smallest list that synchronises. The pictures run from first to first + 58 *
        // D, 298800 by default.
        for (int i = 0; i < 59; ++i)
            ASSERT_TRUE(add(video, first + i * D));
        ASSERT_EQ(checkVideoSync(engine), 1);
    }
    StreamEngine engine;
    CStream *video = nullptr;
    CStream *audio = nullptr;
};

TEST_F(Sync, VideoDecodingTimeSteps)
{
    // A repeated time and a forward gap of up to 180000 ticks (2 s) are accepted; one tick more,
    // or any step back, is refused. The last time is set again for each case, so no case depends
    // on the one before.
    struct { int64_t step; bool stored; } cases[] = {
        {D, true}, {D + D / 3, true}, {D + D / 3 + 1, true}, {0, true}, {180000, true}, {180001, false}, {-1, false},
    };
    for (const auto &c : cases) {
        engine.lastVideoDts = 90000;
        engine.message.clear();
        EXPECT_EQ(add(video, 90000 + c.step), c.stored) << c.step;
    }
    engine.lastVideoDts = 90000;
    EXPECT_FALSE(add(video, 80000));
    EXPECT_EQ(engine.message, "Previous dts received was bigger(90000) compare to current (80000).Input source may "
                              "have changed. We restart stream detection");
    // The refused source's times are forgotten: its pictures are taken after the new detection.
    EXPECT_TRUE(add(video, 80000));
    // A refused forward jump clears the remembered time just as a backward one does, so the same
    // packet is accepted on the second try.
    engine.lastVideoDts = 90000;
    EXPECT_FALSE(add(video, 90000 + 180001));
    EXPECT_TRUE(add(video, 90000 + 180001));
}

TEST_F(Sync, Ac3PresentationTimeSteps)
{
    engine.aesOutput = true;
    // An AC-3 frame of 1536 samples at 48 kHz lasts 2880 ticks. 2870 and 2890 lie within tolerance
    // of one period and 5760 is exactly two, but 4000 fits neither.
    struct { int64_t step; bool stored; } cases[] = {{2870, true}, {2890, true}, {5760, true}, {4000, false}};
    for (const auto &c : cases) {
        audio->clearPackets();
        ASSERT_TRUE(add(audio, 10000, 6144));
        EXPECT_EQ(add(audio, 10000 + c.step, 6144), c.stored) << c.step;
    }
    // The last case was refused, so only its first packet counts: clearing the list also resets
    // the byte total, and a refused packet adds nothing.
    EXPECT_EQ(audio->queuedBytes, 6144u);
}

TEST_F(Sync, VideoSyncAndItsTimeout)
{
    for (int i = 0; i < 58; ++i)
        ASSERT_TRUE(add(video, 90000 + i * D));
    EXPECT_EQ(checkVideoSync(engine), 0);
    int clip = engine.clipId;
    // A non-zero start value makes the reset to 0 at synchronisation visible.
    engine.frameNumber = 17;
    ASSERT_TRUE(add(video, 90000 + 58 * D));
    EXPECT_EQ(checkVideoSync(engine), 1);
    EXPECT_TRUE(engine.videoSynced);
    EXPECT_EQ(engine.clipId, clip + 1);
    EXPECT_EQ(engine.frameNumber, 0u);
    EXPECT_EQ(engine.windowStartDts, 90000);
    EXPECT_EQ(slurp("/tmp/snmp/MPS_VSync"), "1");
    EXPECT_EQ(slurp("/tmp/snmp/MPS_VStatus"), "1");

    StreamEngine other;
    other.clock = fakeClock;
    other.readyTimer = g_now;
    // Exactly 6000 ms after readyTimer the engine still waits; one millisecond later it gives up
    // with -1.
    g_now += 6000 * MS;
    EXPECT_EQ(checkVideoSync(other), 0);
    g_now += MS;
    EXPECT_EQ(checkVideoSync(other), -1);
}

TEST_F(Sync, FullVideoListWhileSyncedLosesSync)
{
    syncVideo();
    // The 60th picture fills the list. The next one is refused, and the whole list is dropped
    // along with the sync.
    ASSERT_TRUE(add(video, 90000 + 59 * D));
    EXPECT_FALSE(add(video, 90000 + 60 * D));
    EXPECT_FALSE(engine.videoSynced);
    EXPECT_TRUE(video->packets.empty());
    // Not synced: the oldest picture makes room.
    engine.lastVideoDts = 0;
    // The first of the 61 pictures, at time 1, is pushed out, which leaves 60 with D + 1 = 3601 in
    // front.
    for (int i = 0; i < 61; ++i)
        ASSERT_TRUE(add(video, i * D + 1));
    EXPECT_EQ(video->packets.size(), 60u);
    EXPECT_EQ(video->packets.front().dts, D + 1);
}

// Audio aligns when its first packet lies less than one frame from the picture.
TEST_F(Sync, AudioSyncThreshold)
{
    // 1920 sample frames at 48 kHz last 40 ms, one picture at 25 Hz; at 4 bytes each, a packet
    // holds exactly one output frame.
    const int32_t samples = 1920;
    std::vector<uint8_t> frame(samples * 4);
    int64_t audioTime = 0;
    for (int64_t offset : {D, D - 1}) {
        audio->clearPackets();
        engine.audioSynced = false;
        ASSERT_TRUE(add(audio, 90000 + offset, samples * 4));
        ASSERT_TRUE(add(audio, 90000 + offset + D, samples * 4));
        EXPECT_EQ(buildAudioFrame(engine, 90000, samples, frame.data(), audioTime), 0);
        EXPECT_EQ(engine.audioSynced, offset < D) << offset;
        if (offset < D) {
            EXPECT_EQ(audioTime, 90000 + offset);
            // Drift is picture time minus audio time, so audio that starts 3599 ticks late gives
            // -3599.
            EXPECT_EQ(engine.avDrift, -offset);
            EXPECT_EQ(slurp("/tmp/snmp/MPS_AStatus"), "1");
            // Faded in: the first sample frame is 0 of 1000, the last 1000.
            int16_t first, last;
            memcpy(&first, frame.data(), 2);
            memcpy(&last, frame.data() + frame.size() - 2, 2);
            EXPECT_EQ(first, 1000 / samples);
            EXPECT_EQ(last, 1000);
            EXPECT_EQ(audio->packets.size(), 1u);
        } else {
            // Audio a full frame ahead is left unaligned: the call still succeeds, but delivers
            // silence stamped with the picture's time.
            EXPECT_EQ(audioTime, 90000);
            EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), long(frame.size()));
        }
    }
}

TEST_F(Sync, DriftLimits)
{
    const int32_t samples = 1920;
    std::vector<uint8_t> frame(samples * 4);
    int64_t audioTime = 0;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(add(audio, 100000 + i * D, samples * 4));
    engine.audioSynced = true;
    engine.avDrift = 0;
    EXPECT_EQ(buildAudioFrame(engine, 100000 + 3 * D, samples, frame.data(), audioTime), 0);  // exactly 3 frames
    EXPECT_FALSE(engine.driftTimerRunning);
    EXPECT_EQ(engine.avDrift, 3 * D);
    EXPECT_EQ(slurp("/tmp/snmp/MPS_AVDrift"), std::to_string(3 * D));
    // Each call consumes one packet, so the front time is read again before the next drift is
    // chosen.
    int64_t first = audio->packets.front().pts;
    EXPECT_EQ(buildAudioFrame(engine, first + 3 * D + 1, samples, frame.data(), audioTime), 0);
    EXPECT_TRUE(engine.driftTimerRunning);
    first = audio->packets.front().pts;
    // Beyond three frames of drift, sync is kept until the timer has run for more than 2 s.
    g_now += 2001 * MS;
    EXPECT_EQ(buildAudioFrame(engine, first + 4 * D, samples, frame.data(), audioTime), 0);
    EXPECT_FALSE(engine.audioSynced);  // constant drift for more than 2 s
    EXPECT_EQ(slurp("/tmp/snmp/MPS_AStatus"), "0");

    engine.audioSynced = true;
    engine.driftTimerRunning = false;
    first = audio->packets.front().pts;
    EXPECT_EQ(buildAudioFrame(engine, first + 6 * D, samples, frame.data(), audioTime), 0);  // exactly 6: kept
    EXPECT_TRUE(engine.audioSynced);
    first = audio->packets.front().pts;
    // Above six frames (21601 ticks) sync is lost at once; the clock has not moved since the
    // previous call.
    EXPECT_EQ(buildAudioFrame(engine, first + 6 * D + 1, samples, frame.data(), audioTime), 0);
    EXPECT_FALSE(engine.audioSynced);
}

TEST_F(Sync, SilenceWithoutAudioAndCutPackets)
{
    engine.streams.pop_back();  // no audio stream
    // The 0xEE filling proves that silence is written, not merely left in the buffer.
    std::vector<uint8_t> frame(1920 * 4, 0xEE);
    int64_t audioTime = 0;
    EXPECT_EQ(buildAudioFrame(engine, 123456, 1920, frame.data(), audioTime), 0);
    EXPECT_EQ(audioTime, 123456);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), long(frame.size()));

    // A frame cut across packets; the remainder's time advances by the consumed part.
    engine.streams.emplace_back(new CStream(CStream::AUDIO));
    audio = engine.streams.back().get();
    // Setting the flag directly skips alignment and its fade-in.
    engine.audioSynced = true;
    ASSERT_TRUE(add(audio, 1000, 4800));   // 1200 sample frames
    ASSERT_TRUE(add(audio, 3250, 4800));
    EXPECT_EQ(buildAudioFrame(engine, 1000, 1920, frame.data(), audioTime), 0);
    EXPECT_EQ(audioTime, 1000);
    ASSERT_EQ(audio->packets.size(), 1u);
    EXPECT_EQ(audio->packets.front().size, 4800u - 2880u);
    // The frame needs 7680 bytes: 4800 from the first packet and 2880 from the second. A packet
    // lasts 1200 * 90 / 48 = 2250 ticks, so the remainder moves on by 2880 * 2250 / 4800 = 1350,
    // to 4600.
    EXPECT_EQ(audio->packets.front().pts, 3250 + 2880 * ((4800 / 4) * 90 / 48) / 4800);
    EXPECT_EQ(audio->queuedBytes, 1920u);
    // Only 1920 of the 7680 bytes needed are left.
    EXPECT_EQ(buildAudioFrame(engine, 4600, 1920, frame.data(), audioTime), -1);  // runs dry
}

TEST_F(Sync, FadeInLeavesIec61937BurstsAlone)
{
    engine.aesOutput = true;
    ASSERT_TRUE(add(audio, 1000, 64));
    std::vector<uint8_t> before(audio->packets.front().data, audio->packets.front().data + 64);
    // With AES output the packet carries coded data, which scaling as samples would corrupt.
    fadeInFirstAudioPacket(engine);
    EXPECT_EQ(std::vector<uint8_t>(audio->packets.front().data, audio->packets.front().data + 64), before);
    engine.aesOutput = false;
    fadeInFirstAudioPacket(engine);
    int16_t first;
    memcpy(&first, audio->packets.front().data, 2);
    // 64 bytes are 16 sample frames, and the ramp starts at one sixteenth: 1000 / 16 = 62.
    EXPECT_EQ(first, 1000 / 16);
}

TEST_F(Sync, LoseSyncResetsFilesAndLists)
{
    StreamEngine::writeStatusFile("/tmp/snmp/DATA_count", "4");
    // Five sets of files exist while the count says 4; the checks below expect sets 0 to 3 to go
    // and set 4 to stay.
    for (int i = 0; i < 5; ++i)
        for (const char *field : {"id", "pid", "desc", "type"})
            StreamEngine::writeStatusFile("/tmp/snmp/DATA" + std::to_string(i) + "_" + field, "x");
    StreamEngine::writeStatusFile("/tmp/snmp/DATA_video_index", "0");
    syncVideo();
    ASSERT_TRUE(add(audio, 100, 8));
    // Moves the clock off its start value, so the restarted readyTimer can be told from the one
    // SetUp stored.
    g_now += 50 * MS;
    loseSync(engine);
    EXPECT_FALSE(engine.videoSynced || engine.audioSynced);
    EXPECT_TRUE(video->packets.empty() && audio->packets.empty());
    EXPECT_EQ(engine.readyTimer, g_now);
    EXPECT_EQ(slurp("/tmp/snmp/DATA_count"), "0");
    EXPECT_EQ(slurp("/tmp/snmp/DATA_video_index"), "-1");
    EXPECT_EQ(slurp("/tmp/snmp/MPS_VStatus"), "0");
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(access(("/tmp/snmp/DATA" + std::to_string(i) + "_pid").c_str(), F_OK), 0) << i;
    EXPECT_EQ(access("/tmp/snmp/DATA4_pid", F_OK), 0);
}

}  // namespace
