/*
 * Checks the frame timing functions against fixed tables: ticks and audio samples per frame, the
 * parsing of rate texts and rate codes, and the audio delay, both its conversion to an offset and
 * its reading from a file. The tests share no state and can run in any order. Output variables are
 * mostly preset to values that no correct result has, so a function that forgets to write one, or
 * writes one it should leave alone, is caught.
 */
#include <sys/stat.h>
// Frame-rate tables, cadences and the audio delay.
#include "MediaStreams/FrameTiming.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(FrameTiming, CadenceTables)
{
    // The expected values fit 90000 ticks and 48000 samples per second: at 25.00 a frame takes
    // 90000 / 25 = 3600 ticks and 48000 / 25 = 1920 samples. The vectors for fractional rates run
    // past one cycle, so the wrap to its start is tested too. The rates 47.95 and 48.00 give 0
    // here, just as an unknown or empty rate does.
    struct Case {
        const char *rate;
        std::vector<int32_t> ticks, samples;  // frames 0, 1, 2, ...
    } cases[] = {
        {"23.98", {3754, 3753, 3754, 3754, 3754, 3753}, {2002, 2002}},
        {"24.00", {3750, 3750}, {2000, 2000}},
        {"25.00", {3600, 3600}, {1920, 1920}},
        {"29.97", {3003, 3003}, {1602, 1601, 1602, 1601, 1602, 1602}},
        {"30.00", {3000}, {1600}},
        {"47.95", {0}, {0}},
        {"48.00", {0}, {0}},
        {"50.00", {1800}, {960}},
        {"59.94", {1501, 1502, 1501}, {801, 801, 800, 801, 801, 801}},
        {"60.00", {1500}, {800}},
        {"12.34", {0}, {0}},
        {"", {0}, {0}},
    };
    for (const Case &c : cases) {
        for (size_t n = 0; n < c.ticks.size(); ++n)
            EXPECT_EQ(frameTicks(c.rate, int64_t(n)), c.ticks[n]) << c.rate << " frame " << n;
        for (size_t n = 0; n < c.samples.size(); ++n)
            EXPECT_EQ(frameSamples(c.rate, int32_t(n)), c.samples[n]) << c.rate << " frame " << n;
    }
    // At 24000/1001 frames per second a frame lasts 3753.75 ticks, so four frames must add up to
    // exactly 15015 or the cadence would drift.
    int64_t sum = 0;
    for (int n = 0; n < 4; ++n)
        sum += frameTicks("23.98", n);
    EXPECT_EQ(sum, 15015);
    // Likewise a frame at 30000/1001 needs 1601.6 samples, which makes 8008 over five frames.
    int32_t samples = 0;
    for (int n = 0; n < 5; ++n)
        samples += frameSamples("29.97", n);
    EXPECT_EQ(samples, 8008);
    // Negative frame numbers: no cadence where the table depends on the frame.
    EXPECT_EQ(frameTicks("23.98", -3), 0);
    EXPECT_EQ(frameTicks("59.94", -1), 0);
    EXPECT_EQ(frameSamples("29.97", -1), 0);
    // A rate with a constant frame length ignores the frame number, so even -1 gives the usual
    // value.
    EXPECT_EQ(frameTicks("25.00", -1), 3600);
}

TEST(FrameTiming, RatesFromTextAndCode)
{
    // The text is rewritten to two decimals, as "50" to "50.00". An unknown rate gives 0/1, which
    // keeps the denominator usable.
    struct TextCase {
        const char *in, *out;
        int32_t num, den;
    } texts[] = {{"50", "50.00", 50, 1},         {"25.00", "25.00", 25, 1}, {"29.97", "29.97", 30000, 1001},
                 {"47.95", "47.95", 48000, 1001}, {"12.34", "12.34", 0, 1},  {"", ".00", 0, 1}};
    for (const TextCase &c : texts) {
        std::string rate = c.in;
        int32_t num = -1, den = -1;
        frameRateFromText(rate, num, den);
        EXPECT_EQ(rate, c.out);
        EXPECT_EQ(num, c.num) << c.in;
        EXPECT_EQ(den, c.den) << c.in;
    }

    // A rate that already matches the code succeeds without touching num and den, hence the -1 in
    // those rows. Code 7 at height 1080 is accepted only in that way, while at 720 it sets 59.94.
    struct CodeCase {
        int height, code;
        const char *before;
        bool ok;
        const char *after;
        int32_t num, den;
    } codes[] = {
        {1080, 1, "", true, "23.98", 24000, 1001}, {1080, 4, "25.00", true, "29.97", 30000, 1001},
        {720, 6, "", true, "50.00", 50, 1},        {720, 7, "", true, "59.94", 60000, 1001},
        {1080, 7, "", false, "", -1, -1},          {1080, 7, "59.94", true, "59.94", -1, -1},
        {1080, 8, "60.00", true, "60.00", -1, -1}, {719, 3, "", false, "", -1, -1},
        {1080, 9, "", false, "", -1, -1},          {1080, 0, "", false, "", -1, -1},
        {1080, 3, "25.00", true, "25.00", -1, -1},
    };
    for (const CodeCase &c : codes) {
        std::string message = "old", rate = c.before;
        int32_t num = -1, den = -1;
        EXPECT_EQ(setFrameRateFromCode(c.height, c.code, message, rate, num, den), c.ok)
            << c.height << " " << c.code;
        EXPECT_EQ(rate, c.after);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
        // Success must clear the old message, and failure must replace it.
        EXPECT_EQ(message.empty(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(message, "Error: Failed to set video format. Video format does not correspond to a "
                               "standard format");
        }
    }

    std::string message;
    EXPECT_TRUE(checkFrameRateText("59.94", 1080, message));
    EXPECT_TRUE(checkFrameRateText("23.98", 720, message));
    EXPECT_FALSE(checkFrameRateText("23.98", 719, message));
    EXPECT_FALSE(checkFrameRateText("48.00", 1080, message));
    EXPECT_FALSE(message.empty());
}

TEST(FrameTiming, AudioDelayOffset)
{
    // Offsets are signed ticks: -2 frames at 59.94 give -2 * 1501.5 = -3003. Three frames would be
    // 4504.5, and the expected 4504 equals the cadence sum 1501 + 1502 + 1501.
    struct Case {
        const char *rate;
        int32_t frames;
        int64_t offset;
    } cases[] = {{"59.94", -2, -3003}, {"", 5, 0},          {"25.00", 0, 0},
                 {"23.98", 4, 15015},  {"29.97", 3, 9009}, {"59.94", 3, 4504}};
    for (const Case &c : cases) {
        FrameTiming t;
        t.frameRate = c.rate;
        t.audioDelayFrames = c.frames;
        t.audioDelayOffset = 99;
        computeAudioDelayOffset(t);
        EXPECT_EQ(t.audioDelayOffset, c.offset) << c.rate << " " << c.frames;
    }
}

TEST(FrameTiming, AudioDelayFile)
{
    char path[] = "/tmp/fr_delay_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed, since each case reopens the file by path.
    close(fd);
    struct Case {
        const char *content;
        int result;
        int32_t frames;
    } cases[] = {{"3\n", 0, 3}, {"-2", 0, -2}, {"abc\n", 0, 0}, {"\n5\n", -1, 0}, {"", -1, 0}, {"7 frames", 0, 7}};
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        // The temporary stream truncates the file and closes it at the end of this statement, so
        // the content is on hand before the read below.
        std::ofstream(path) << c.content;
        FrameTiming t;
        t.audioDelayFrames = 9;
        EXPECT_EQ(readAudioDelayFile(t, path), c.result) << c.content;
        EXPECT_EQ(t.audioDelayFrames, c.frames) << c.content;
    }
    FrameTiming t;
    t.audioDelayFrames = 9;
    EXPECT_EQ(readAudioDelayFile(t, "/nonexistent/audio_delay"), -1);
    EXPECT_EQ(t.audioDelayFrames, 0);
    unlink(path);
    // The path must be free before mkfifo can use it. A plain open for reading would block on a
    // FIFO without a writer, so this case hangs if the function does not refuse it first.
    ASSERT_EQ(mkfifo(path, 0666), 0);  // never waited on
    EXPECT_EQ(readAudioDelayFile(t, path), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INFO ]: Audio delay detected and set to -2 frame(s)"), std::string::npos);
    EXPECT_NE(err.find("[WARNG]: Failed to find file /nonexistent/audio_delay"), std::string::npos);
    unlink(path);
}

}  // namespace
