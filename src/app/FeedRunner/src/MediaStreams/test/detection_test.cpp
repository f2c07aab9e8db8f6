// Stream detection on short streams made with ffmpeg: the video list size of the frame
// rate, the output channel layout, the AES decision, and the once-only log of a failed
// detection with a selected video PID.
#include "MediaStreams/StreamEngine.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

std::string tmpPath(const std::string &name)
{
    return std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + name;
}

// One second of MPEG-2 video of the size and rate with the given audio, as a transport stream.
std::string makeStream(const std::string &name, const std::string &size, const std::string &rate,
                       const std::vector<std::string> &audio)
{
    const std::string path = tmpPath(name + ".ts");
    // Both sources are endless, so -t 1 ends the encoding. The -map order puts video first, which
    // is why the tests expect video index 0 and audio index 1.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=" + rate, "-f", "lavfi", "-i",
                                     "sine=frequency=997:sample_rate=48000", "-t", "1", "-map", "0:v", "-map", "1:a",
                                     "-c:v", "mpeg2video", "-b:v", "1M"};
    args.insert(args.end(), audio.begin(), audio.end());
    // The -streamid options fix the PIDs at 256 for video and 257 for audio, so a selected PID of
    // 300 is sure to be missing.
    args.insert(args.end(), {"-f", "mpegts", "-streamid", "0:256", "-streamid", "1:257", path});
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; the
    // path is returned even when ffmpeg failed.
    EXPECT_TRUE(runProgram(args)) << name;
    return path;
}

void writeConf(const std::string &name, const std::string &value)
{
    // The results are ignored because the directories may already exist; a real failure shows in
    // the fopen check below.
    mkdir("/quorin", 0755);
    mkdir("/quorin/etc", 0755);
    mkdir("/quorin/etc/conf", 0755);
    FILE *f = fopen(("/quorin/etc/conf/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s\n", value.c_str());
    fclose(f);
}

// Detection through the engine's read function seam; message keeps the engine's text.
bool detect(StreamEngine &engine, const std::string &path, std::string *message = nullptr)
{
    g_input = fopen(path.c_str(), "rb");
    EXPECT_NE(g_input, nullptr);
    engine.readFunction = readFromFile;
    const bool ok = engine.startStream(true);
    // Copied straight after startStream, so the text is that of the detection and not of the
    // closing.
    if (message)
        *message = engine.message;
    // The engine is closed before the file, since its read function reads from g_input.
    engine.closeInput(true);
    fclose(g_input);
    g_input = nullptr;
    return ok;
}

}  // namespace

// The list size is twice the rounded frame rate: 25.00 gives 50, 29.97 gives 60 and 23.98 gives
// 48. AES output is expected only for AC-3 at 48 kHz, with 2 output channels. Decoded stereo gives
// 6 channels without the padding file and 2 with "1" in it, as does mono; five channels give 6
// even with the file.
TEST(StreamDetection, DerivedFormatAndAudioLayout)
{
    struct Case {
        const char *name, *size, *rate;
        std::vector<std::string> audio;
        const char *discard;  // content of the PCM channel-padding file, nullptr: no file
        const char *frameRate;
        int listSize, outputChannels;
        bool aes;
    };
    const Case cases[] = {
        {"ac3_25", "1280x720", "25", {"-c:a", "ac3", "-ac", "2"}, nullptr, "25.00", 50, 2, true},
        {"ac3_44k_5ch", "1280x720", "30000/1001", {"-c:a", "ac3", "-ac", "5", "-ar", "44100"}, "1", "29.97", 60, 6,
         false},
        {"aac_stereo_pad", "1280x720", "24000/1001", {"-c:a", "aac", "-ac", "2"}, "1", "23.98", 48, 2, false},
        {"aac_stereo", "1280x720", "24000/1001", {"-c:a", "aac", "-ac", "2"}, nullptr, "23.98", 48, 6, false},
        {"mp2_mono_pad", "1920x1080", "25", {"-c:a", "mp2", "-ac", "1"}, "1", "25.00", 50, 2, false},
    };
    for (const Case &c : cases) {
        const std::string path = makeStream(c.name, c.size, c.rate, c.audio);
        // The file outlives a case and a test run, so it is removed first; the cases with nullptr
        // depend on its absence.
        unlink("/quorin/etc/conf/discard_pcm_audio_channel_pad");
        if (c.discard)
            writeConf("discard_pcm_audio_channel_pad", c.discard);
        StreamEngine engine;
        // The steps of detect() are repeated here because the engine's fields must be read before
        // closeInput.
        g_input = fopen(path.c_str(), "rb");
        ASSERT_NE(g_input, nullptr);
        engine.readFunction = readFromFile;
        ASSERT_TRUE(engine.startStream(true)) << c.name << ": " << engine.message;
        EXPECT_EQ(engine.frameRate, c.frameRate) << c.name;
        EXPECT_EQ(engine.videoQueueTarget, c.listSize) << c.name;
        EXPECT_EQ(engine.outputChannels, c.outputChannels) << c.name;
        EXPECT_EQ(engine.aesOutput, c.aes) << c.name;
        // The request is 1 in every case, also where aesOutput ends up false: what was asked for
        // and what was decided are kept apart.
        EXPECT_EQ(engine.aesRequested, 1) << c.name;
        EXPECT_EQ(engine.streamCount, 2) << c.name;
        EXPECT_EQ(engine.videoIndex, 0) << c.name;
        EXPECT_EQ(engine.audioIndex, 1) << c.name;
        engine.closeInput(true);
        fclose(g_input);
        g_input = nullptr;
    }
    unlink("/quorin/etc/conf/discard_pcm_audio_channel_pad");
}

// The same engine object runs all the detections, so the three failures count as repeats of one
// another.
TEST(StreamDetection, AFailedDetectionWithASelectedVideoPidLogsOnce)
{
    const std::string path = makeStream("pid_miss", "1280x720", "25", {"-c:a", "ac3", "-ac", "2"});
    writeConf("video_select.pid", "300");
    const std::string hint = "There was something wrong with video pid 300.";
    StreamEngine engine;
    testing::internal::CaptureStderr();
    std::string message;
    EXPECT_FALSE(detect(engine, path));
    EXPECT_FALSE(detect(engine, path));
    EXPECT_FALSE(detect(engine, path, &message));
    std::string log = testing::internal::GetCapturedStderr();
    size_t count = 0;
    // Starting again at at + 1 finds each further occurrence; three failed detections must leave
    // exactly one.
    for (size_t at = log.find(hint); at != std::string::npos; at = log.find(hint, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    // Only the log is limited to one entry: the message of the third failure still carries the
    // full hint.
    EXPECT_EQ(message, "Cannot find any video stream. " + hint +
                                  " Please select another source or another pid.");
    // Once the selection no longer names a missing PID, detection succeeds and logs again.
    unlink("/quorin/etc/conf/video_select.pid");
    // Reading the captured text ended the first capture, so the successful run needs a new one.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(detect(engine, path));
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Stream is ready: Wait for sync..."), std::string::npos) << log;
}
