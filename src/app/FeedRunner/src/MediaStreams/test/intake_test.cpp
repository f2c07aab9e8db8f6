// The engine's read function and packet intake: the read retries and the watchdog, the
// time-stamp rules, the deferred video warnings, short AC-3 packets, H.264 field pairs and
// the injected-error mode.
#include "MediaStreams/StreamEngine.h"
#include "engine_test_support.h"
#include "synthetic_engine.h"

#include "../../codecs/test/h264_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr int64_t T0 = 900000;
constexpr int64_t FRAME = 3600;

// A watchdog clock the tests move by hand.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

struct FakeWatchdog {
    FakeWatchdog()
    {
        StreamEngine::watchdogClock = fakeClock;
        StreamEngine::restartInputWatchdog();
    }
    ~FakeWatchdog() { StreamEngine::watchdogClock = nullptr; }
};

// An MPEG-2 engine whose video format is validated: the first video packet is dropped
// (no previous presentation time), the second brings the sequence header and an intra
// picture at T0, the third a picture at T0 + FRAME; the next is expected at T0 + 2 FRAME.
struct Mpeg2Intake : SyntheticEngine {
    Mpeg2Intake()
    {
        file(VIDEO, cat({mpeg2Sequence(), mpeg2Picture(0, 1)}), T0 - FRAME, T0 - FRAME, FRAME);
        file(VIDEO, cat({mpeg2Sequence(), mpeg2Picture(0, 1)}), T0, T0, FRAME);
        picture(T0 + FRAME);
    }
    int32_t picture(int64_t dts, int type = 2) { return file(VIDEO, mpeg2Picture(1, type), dts, dts, FRAME); }
};

}  // namespace

TEST(PacketIntake, ReadFunctionOnAFile)
{
    SyntheticEngine s;
    EXPECT_EQ(StreamEngine::readInput(nullptr, nullptr, 188), AVERROR_EOF);

    FILE *file = tmpfile();
    Bytes content(1000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i);
    fwrite(content.data(), 1, content.size(), file);
    rewind(file);
    s.engine.sourceFile = file;
    uint8_t buffer[700];
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 100), 100);
    EXPECT_EQ(s.engine.inputBytes, 100u);
    // Injected errors drop length - 151 bytes before each read.
    s.engine.injectErrors = true;
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 188), 188);
    EXPECT_EQ(buffer[0], uint8_t(100 + 37));
    s.engine.injectErrors = false;
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 700), 1000 - 100 - 37 - 188);
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 700), AVERROR_EOF);  // the end of the file

    // The watchdog: past its limit nothing is read.
    rewind(file);
    FakeWatchdog watchdog;
    g_now += (StreamEngine::inputWatchdogLimit() + 1) * 1000000;
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 100), AVERROR_EOF);
    StreamEngine::restartInputWatchdog();
    EXPECT_EQ(StreamEngine::readInput(&s.engine, buffer, 100), 100);
}

namespace {

// The demultiplexer over a test stream, read through the engine's read function seam.
int g_failures = 0;        // failing reads still to give before the file is read again
int g_failedReads = 0;     // failing reads given
bool g_advanceClock = false;
int64_t g_longestLimit = 0;  // the longest watchdog limit a read saw

int failingThenFile(void *engine, uint8_t *destination, int length)
{
    g_longestLimit = std::max(g_longestLimit, StreamEngine::inputWatchdogLimit());
    if (g_failures != 0) {
        if (g_failures > 0)
            --g_failures;
        ++g_failedReads;
        if (g_advanceClock)
            g_now += (StreamEngine::inputWatchdogLimit() + 1) * 1000000;
        return -4;
    }
    return readFromFile(engine, destination, length);
}

class DemuxRead : public testing::Test {
protected:
    // MPEG-2 1080i25 with AC-3, made once per run by the player_media fixture.
    static void SetUpTestSuite() { s_path = std::string(PLAYER_MEDIA_DIR) + "/mpeg2_1080i25_ac3.ts"; }

    void SetUp() override
    {
        g_input = fopen(s_path.c_str(), "rb");
        ASSERT_NE(g_input, nullptr);
        g_failures = g_failedReads = 0;
        g_longestLimit = 0;
        g_advanceClock = false;
        engine.readFunction = failingThenFile;
        ASSERT_TRUE(engine.startStream(true)) << engine.message;
    }
    void TearDown() override
    {
        engine.closeInput(true);
        fclose(g_input);
    }

    // Reads with failing reads until the demultiplexer gives up.
    int32_t readUntilFailure()
    {
        g_failures = -1;
        bool complete = false;
        int32_t result = 0;
        for (int i = 0; i < 2000 && result >= 0; ++i) {
            g_failedReads = 0;
            result = engine.demuxPacket(complete);
        }
        return result;
    }

    static std::string s_path;
    StreamEngine engine;
};
std::string DemuxRead::s_path;

}  // namespace

TEST_F(DemuxRead, WatchdogLimitIsLongerWhileTheInputOpens)
{
    EXPECT_EQ(g_longestLimit, 50000);
    EXPECT_EQ(StreamEngine::inputWatchdogLimit(), 10000);
}

TEST_F(DemuxRead, TheEleventhFailedReadGivesUp)
{
    EXPECT_EQ(readUntilFailure(), StreamEngine::FRAME_INPUT_FAILED);
    EXPECT_EQ(engine.message, "av_read_frame failed too many times! Forcing re-sync.");
    // The byte reader calls the read function the same number of times per attempt.
    ASSERT_GT(g_failedReads, 0);
    ASSERT_EQ(g_failedReads % 11, 0);
    const int perAttempt = g_failedReads / 11;

    // Ten failed attempts, then the stream goes on: the read succeeds, the failures noted.
    g_failures = 10 * perAttempt;
    bool complete = false;
    EXPECT_GE(engine.demuxPacket(complete), 0);
    EXPECT_EQ(g_failures, 0);
    EXPECT_EQ(engine.message, "av_read_frame failed! Missing frame(s)...");
    // Eleven failed attempts give up even though data would follow.
    readUntilFailure();
    g_failures = 11 * perAttempt;
    EXPECT_EQ(engine.demuxPacket(complete), StreamEngine::FRAME_INPUT_FAILED);
    EXPECT_EQ(engine.message, "av_read_frame failed too many times! Forcing re-sync.");
}

TEST_F(DemuxRead, AReadPastTheWatchdogLimitIsATimeout)
{
    FakeWatchdog watchdog;
    readUntilFailure();  // the demultiplexer's own buffers empty
    g_advanceClock = true;
    g_failedReads = 0;
    bool complete = false;
    EXPECT_EQ(engine.demuxPacket(complete), StreamEngine::FRAME_INPUT_FAILED);
    EXPECT_EQ(engine.message, "av_read_frame timeout! Forcing re-sync.");
}

TEST_F(DemuxRead, InjectedErrorsWarnAndTheStreamRecovers)
{
    // The engine's own file input, from where the seam left off.
    engine.sourceFile = fopen(s_path.c_str(), "rb");
    ASSERT_NE(engine.sourceFile, nullptr);
    fseek(engine.sourceFile, ftell(g_input), SEEK_SET);
    engine.readFunction = nullptr;
    engine.videoDestFile = tmpfile();
    int warnings = 0;
    for (int i = 0; i < 3000 && engine.frameNumber < 3; ++i)
        ASSERT_GE(engine.ProcessAVFrame(), StreamEngine::FRAME_AUDIO_SKIPPED) << engine.message;
    ASSERT_EQ(engine.frameNumber, 3u);
    engine.injectErrors = true;
    for (int i = 0; i < 40 && warnings == 0; ++i) {
        int32_t result = engine.ProcessAVFrame();
        if (result < 0 || !engine.message.empty() || engine.videoWarnings || !engine.windowWarnings.empty())
            ++warnings;
        if (result == StreamEngine::FRAME_REDETECT || result == StreamEngine::FRAME_FAILED)
            break;
    }
    EXPECT_GT(warnings, 0);
    engine.injectErrors = false;
    // Recovery: a new start reads the rest of the file into frames again.
    engine.setRunState(0);
    engine.closeInput(false);
    ASSERT_TRUE(engine.startStream(false)) << engine.message;
    engine.videoDestFile = tmpfile();
    uint64_t before = engine.outputFrames;
    for (int i = 0; i < 3000 && engine.ProcessAVFrame() >= StreamEngine::FRAME_AUDIO_SKIPPED; ++i) {
    }
    EXPECT_GT(engine.outputFrames, before);
}

TEST(PacketIntake, LayoutChangesAskForANewDetection)
{
    SyntheticEngine s;
    s.engine.streamCount = 3;
    EXPECT_EQ(s.file(0, mpeg2Picture(0, 1), T0, T0, FRAME), StreamEngine::FRAME_REDETECT);
    EXPECT_EQ(s.engine.message, "Warning! Possible new stream(s) detected (prev size = 3, new size = 2. Restarting "
                                "stream detection...");
    s.engine.streamCount = 2;
    s.video().marker1 = 300;
    EXPECT_EQ(s.file(0, mpeg2Picture(0, 1), T0, T0, FRAME), StreamEngine::FRAME_REDETECT);
    EXPECT_EQ(s.engine.message,
              "Warning! Stream Id does not match: Possible new stream(s) detected. Restarting stream detection...");
}

TEST(PacketIntake, FirstVideoPacketsWaitForTheFormatAndAnIntraPicture)
{
    SyntheticEngine s;
    bool complete = true;
    EXPECT_EQ(s.file(0, cat({mpeg2Sequence(), mpeg2Picture(0, 1)}), T0 - FRAME, T0 - FRAME, FRAME, &complete), 0);
    EXPECT_TRUE(s.video().packets.empty());  // the first packet after a reset
    EXPECT_EQ(s.file(0, mpeg2Picture(0, 1), T0, T0, FRAME), 0);
    EXPECT_TRUE(s.video().packets.empty());  // no sequence header yet
    EXPECT_EQ(s.file(0, cat({mpeg2Sequence(), mpeg2Picture(1, 3)}), T0, T0, FRAME), 0);
    EXPECT_TRUE(s.engine.videoFormatKnown);
    EXPECT_TRUE(s.video().packets.empty());  // not an intra picture
    EXPECT_EQ(s.file(0, mpeg2Picture(2, 1), T0 + 2 * FRAME, T0 + FRAME, FRAME, &complete), 0);
    ASSERT_EQ(s.video().packets.size(), 1u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(s.video().packets[0].info[0], 1);
    EXPECT_EQ(s.video().packets[0].info[4], 0);  // presentation delay: one frame, minus one
    EXPECT_EQ(s.engine.interlaced, true);
}

TEST(PacketIntake, VideoTimeStampDeviationsAndDeferredWarnings)
{
    struct Case {
        std::vector<int64_t> deviations;  // of successive pictures, against the expected time
        size_t pending;                   // deferred warnings left
        int64_t sum;
    };
    const Case cases[] = {
        {{10}, 0, 0},                  // within the tolerance
        {{11}, 1, 11},                 // recorded
        {{-11}, 1, -11},
        {{11, -11}, 0, 0},             // opposite deviations cancel silently
        {{11, 11, 11, 11}, 4, 44},
        {{11, 11, 11, 11, 11}, 0, 0},  // the fifth logs them all
    };
    for (const Case &c : cases) {
        Mpeg2Intake s;
        int64_t dts = T0 + FRAME;
        for (int64_t d : c.deviations) {
            dts += FRAME + d;
            s.picture(dts);
        }
        EXPECT_EQ(s.engine.windowWarnings.size(), c.pending) << c.deviations.size() << " " << c.deviations[0];
        EXPECT_EQ(s.engine.videoWarningSum, c.sum) << c.deviations.size() << " " << c.deviations[0];
    }
    Mpeg2Intake s;
    s.engine.frameNumber = 7;
    s.picture(T0 + 2 * FRAME + 11);
    ASSERT_EQ(s.engine.windowWarnings.size(), 1u);
    EXPECT_EQ(s.engine.windowWarnings[0].first, "Warning! Expected video dts value " + std::to_string(T0 + 2 * FRAME) +
                                                    " and received dts " + std::to_string(T0 + 2 * FRAME + 11) +
                                                    "(expected - received = -11).");
    EXPECT_EQ(s.engine.windowWarnings[0].second, 7u);
}

TEST(PacketIntake, VideoWithoutDecodingTimeDropsTheNextPacketToo)
{
    Mpeg2Intake s;
    EXPECT_EQ(s.file(0, mpeg2Picture(1, 2), T0 + FRAME, AV_NOPTS_VALUE, FRAME), 0);
    EXPECT_EQ(s.engine.videoWarnings, 1);
    EXPECT_EQ(s.picture(T0 + 2 * FRAME), 0);
    EXPECT_EQ(s.video().packets.size(), 2u);
    EXPECT_EQ(s.picture(T0 + 3 * FRAME), 0);
    EXPECT_EQ(s.video().packets.size(), 3u);
}

TEST(PacketIntake, AudioRules)
{
    Mpeg2Intake s;
    // AC-3: 16 bytes and less are dropped, 17 bytes become an IEC 61937 burst.
    EXPECT_EQ(s.file(1, Bytes(16, 0x0B), T0, T0, 2880), 0);
    EXPECT_TRUE(s.audio().packets.empty());
    EXPECT_EQ(s.file(1, Bytes(17, 0x0B), T0, T0, 2880), 0);
    ASSERT_EQ(s.audio().packets.size(), 1u);
    EXPECT_EQ(s.audio().packets[0].size, 6144u);
    EXPECT_EQ(s.audio().packets[0].pts, T0);
    // A missing duration is AC-3's own.
    EXPECT_EQ(s.file(1, Bytes(100, 0x0B), T0 + 2880, T0 + 2880, 0), 0);
    EXPECT_EQ(s.engine.nextAudioPts, T0 + 2 * 2880);
    // Without a presentation time the packet is skipped.
    EXPECT_EQ(s.file(1, Bytes(100, 0x0B), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 2880), StreamEngine::FRAME_AUDIO_SKIPPED);
    EXPECT_EQ(s.engine.message, "Warning: Invalid audio pts value. We skip packet");
    EXPECT_EQ(s.engine.audioWarnings, 1);

    // Other codecs need a duration.
    SyntheticEngine mp2(AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2);
    mp2.engine.videoFormatKnown = true;
    EXPECT_EQ(mp2.file(1, Bytes(100), T0, T0, 0), StreamEngine::FRAME_AUDIO_SKIPPED);
    EXPECT_EQ(mp2.engine.message, "Warning: Invalid audio pkt duration. We skip packet");

    // Audio waits for the video format.
    SyntheticEngine early;
    EXPECT_EQ(early.file(1, Bytes(100, 0x0B), T0, T0, 2880), 0);
    EXPECT_TRUE(early.audio().packets.empty());
}

TEST(PacketIntake, H264FieldPairsBecomeOnePicture)
{
    SpsFields sps;
    sps.frame_mbs_only = 0;
    sps.height_map_units = 34;
    const Bytes headers = cat({spsUnit(sps), ppsUnit()});
    auto field = [](int type, int sliceType, int which, int frameNum) {
        SliceFields f;
        f.type = type;
        f.slice_type = sliceType;
        f.frame_mbs_only = false;
        f.field = which;
        f.frame_num = frameNum;
        f.poc_lsb = which == 2 ? 1 : 0;
        return sliceUnit(f);
    };
    for (const char *rate : {"25.00", "50.00"}) {
        SyntheticEngine s(AV_CODEC_ID_H264);
        s.engine.frameRate = rate;
        frameRateFromText(s.engine.frameRate, s.engine.frameRateNum, s.engine.frameRateDen);
        bool complete = true;
        EXPECT_EQ(s.file(0, cat({headers, field(5, 7, 1, 0)}), T0 - FRAME, T0 - FRAME, FRAME / 2), 0);
        EXPECT_EQ(s.file(0, cat({audUnit(), headers, field(5, 7, 1, 0)}), T0, T0, FRAME / 2, &complete), 0);
        EXPECT_FALSE(complete);
        EXPECT_TRUE(s.engine.interlaced);
        // Field-coded streams above 30 pictures a second run at half the rate.
        EXPECT_EQ(s.engine.frameRate, "25.00");
        EXPECT_EQ(s.engine.frameRateNum, 25);
        EXPECT_EQ(s.file(0, field(5, 7, 2, 0), T0 + FRAME / 2, T0 + FRAME / 2, FRAME / 2, &complete), 0);
        EXPECT_TRUE(complete);
        ASSERT_EQ(s.video().packets.size(), 1u);
        EXPECT_EQ(s.video().packets[0].info[0], 1);
        EXPECT_EQ(s.video().packets[0].info[2], CPacket::MERGED_FIELDS);
        EXPECT_EQ(s.video().packets[0].duration, FRAME);
        EXPECT_EQ(s.file(0, cat({audUnit(), field(1, 5, 1, 1)}), T0 + FRAME, T0 + FRAME, FRAME / 2, &complete), 0);
        EXPECT_FALSE(complete);
        EXPECT_EQ(s.video().packets.size(), 2u);
        EXPECT_EQ(s.video().packets[1].info[0], 2);
    }
}

// A 29.97 MPEG-2 engine that has filed two intra film pictures repeating a field each.
static void startFilm(SyntheticEngine &s)
{
    s.engine.frameRate = "29.97";
    frameRateFromText(s.engine.frameRate, s.engine.frameRateNum, s.engine.frameRateDen);
    const Bytes first = cat({mpeg2Sequence(4), mpeg2Picture(0, 1, 3, MPEG2_REPEAT_FIRST_FIELD, true)});
    s.file(0, first, T0 - 3003, T0 - 3003, 3003);
    s.file(0, first, T0, T0, 3003);
}

TEST(PacketIntake, RepeatedFieldsAt2997SwitchPullDownOn)
{
    SyntheticEngine s;
    startFilm(s);
    EXPECT_TRUE(s.engine.pulldownMode);
    EXPECT_EQ(s.engine.pulldownCount, 1);
    // Film cadence: the time stamps step by one and a half frames; no deviation is recorded.
    // The count is of repeated fields: two more in the next three pictures.
    int64_t dts = T0;
    for (int i = 1; i <= 3; ++i) {
        dts += i % 2 ? 4504 : 3003;
        s.file(0, mpeg2Picture(i, 2, 3, i % 2 ? MPEG2_REPEAT_FIRST_FIELD : 0, true), dts, dts, 3003);
    }
    EXPECT_EQ(s.engine.pulldownCount, 3);
    EXPECT_TRUE(s.engine.windowWarnings.empty());
    // Neither an interlaced picture nor, once the cadence stops, a progressive frame that
    // repeats no field is counted, though the mode stays on.
    s.file(0, mpeg2Picture(4, 2), dts + 3003, dts + 3003, 3003);
    s.file(0, mpeg2Picture(5, 2, 3, 0, true), dts + 6006, dts + 6006, 3003);
    EXPECT_EQ(s.engine.pulldownCount, 3);
    EXPECT_TRUE(s.engine.pulldownMode);
    EXPECT_EQ(s.video().packets.size(), 6u);
}

TEST(PacketIntake, PullDownCountResumesWithTheCadenceAfterVideo)
{
    // Film, video, film again in one stream: the mode stays on through the video and the
    // count follows the repeated fields of each film part, none of the video between.
    SyntheticEngine s;
    startFilm(s);
    ASSERT_TRUE(s.engine.pulldownMode);
    s.engine.pulldownCount = 0;
    int64_t dts = T0;
    int tr = 1;
    const auto picture = [&](bool repeat) {
        dts += repeat ? 4504 : 3003;
        s.file(0, mpeg2Picture(tr++ % 1024, 2, 3, repeat ? MPEG2_REPEAT_FIRST_FIELD : 0, true), dts, dts, 3003);
    };
    for (int i = 0; i < 8; ++i)
        picture(i % 2 == 0);  // four repeated fields
    EXPECT_EQ(s.engine.pulldownCount, 4);
    for (int i = 0; i < 30; ++i)
        picture(false);
    EXPECT_EQ(s.engine.pulldownCount, 4);
    for (int i = 0; i < 6; ++i)
        picture(i % 2 == 0);
    EXPECT_EQ(s.engine.pulldownCount, 7);
    EXPECT_TRUE(s.engine.pulldownMode);
}
TEST(PacketIntake, RepeatedFieldOnlyOfProgressiveFrames)
{
    // In an interlaced sequence a repeated first field is defined only for a progressive
    // frame: one signalled on an interlaced frame or on a field picture shows no extra
    // field and must not make a picture inserted.
    SyntheticEngine s;
    s.engine.frameRate = "29.97";
    frameRateFromText(s.engine.frameRate, s.engine.frameRateNum, s.engine.frameRateDen);
    const Bytes first = cat({mpeg2Sequence(4), mpeg2Picture(0, 1, 3, MPEG2_REPEAT_FIRST_FIELD, true)});
    s.file(0, first, T0 - 3003, T0 - 3003, 3003);
    s.file(0, first, T0, T0, 3003);
    ASSERT_TRUE(s.engine.pulldownMode);
    const int32_t before = s.engine.pulldownCount;
    int64_t dts = T0;
    for (int i = 1; i <= 6; ++i) {
        dts += 3003;
        s.file(0, mpeg2Picture(i, 2, 3, MPEG2_REPEAT_FIRST_FIELD, false), dts, dts, 3003);  // interlaced frame
    }
    EXPECT_EQ(s.engine.pulldownCount, before) << "interlaced frames";
    for (int i = 7; i <= 10; ++i) {
        dts += 1501;
        s.file(0, mpeg2Picture(i, 2, 1 + i % 2, MPEG2_REPEAT_FIRST_FIELD, false), dts, dts, 1501);  // fields
    }
    EXPECT_EQ(s.engine.pulldownCount, before) << "field pictures";
}
