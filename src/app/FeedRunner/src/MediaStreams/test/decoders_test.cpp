// The engine's decoders on generated transport streams, and the 24-bit PCM packing.
#include "MediaStreams/Decoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "engine_test_support.h"

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// One second of tone in a transport stream with the given audio encoder options.
bool makeStream(const std::string &path, std::vector<std::string> audio)
{
    // The sine source gives one mono channel for one second, so ffmpeg ends by itself; more
    // channels come only from an option such as -ac 6 in audio.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-loglevel", "quiet", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=1"};
    // ffmpeg applies options to the next file named, so these must stand after the input and
    // before the output path. The bitstream filter test uses the same place to add a second input.
    args.insert(args.end(), audio.begin(), audio.end());
    args.insert(args.end(), {"-f", "mpegts", path});
    return runProgram(args);
}

// Opens the engine on path and gives it one audio stream per demultiplexer stream.
void openOn(StreamEngine &engine, const std::string &path)
{
    // g_input is shared with readFromFile, so a file left by an earlier call is closed before its
    // pointer is replaced.
    if (g_input)
        fclose(g_input);
    g_input = fopen(path.c_str(), "rb");
    // ASSERT_ macros return without a value, so this helper has to be void; a failure ends the
    // helper, not the calling test.
    ASSERT_NE(g_input, nullptr);
    // The read function must be in place before openInput, because the demultiplexer gets its data
    // through it.
    engine.readFunction = readFromFile;
    ASSERT_EQ(engine.openInput(true), 1);
    ASSERT_GE(avformat_find_stream_info(engine.formatContext, nullptr), 0);
    // Each stream is entered as AUDIO whatever it really carries, so the video stream of the
    // bitstream filter test is an AUDIO entry too.
    for (unsigned i = 0; i < engine.formatContext->nb_streams; ++i) {
        engine.streams.emplace_back(new CStream(CStream::AUDIO));
        engine.streams.back()->index = int32_t(i);
    }
}

TEST(StreamDecoders, AudioDecodersAndConverters)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool aesOutput;
        bool decoderOpen;
        bool converter;
    } cases[] = {
        {"mp2", {"-c:a", "mp2"}, true, true, false},
        {"aac 44.1 kHz 6 ch", {"-c:a", "aac", "-ar", "44100", "-ac", "6"}, true, true, true},
        {"ac3 passed through", {"-c:a", "ac3"}, true, false, true},
        {"ac3 decoded (no IEC 61937)", {"-c:a", "ac3"}, false, true, true},
        {"ac3 at 44.1 kHz decoded", {"-c:a", "ac3", "-ar", "44100"}, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/tmp/decoders.ts";
        ASSERT_TRUE(makeStream(path, c.options));
        StreamEngine engine;
        // Set before openAudioDecoders, since the two 48 kHz AC-3 cases differ in nothing but this
        // flag.
        engine.aesOutput = c.aesOutput;
        openOn(engine, path);
        ASSERT_EQ(engine.streams.size(), 1u);
        ASSERT_TRUE(openAudioDecoders(engine)) << engine.message;
        CStream &stream = *engine.streams[0];
        EXPECT_EQ(stream.audioDecoderOpen, c.decoderOpen);
        // mp2 may decode planar: only the converters the rate or AC-3 demands are fixed.
        if (c.converter)
            EXPECT_NE(stream.resampler, nullptr);
        else if (codecContextOf(engine, stream)->sample_fmt == AV_SAMPLE_FMT_S16)
            EXPECT_EQ(stream.resampler, nullptr);
        // The pointer is kept to show that a second call leaves the same converter in place
        // instead of making another.
        void *converter = stream.resampler;
        EXPECT_TRUE(openAudioDecoders(engine));  // already open: nothing more
        EXPECT_EQ(stream.resampler, converter);
        engine.closeInput(true);
        EXPECT_TRUE(engine.streams.empty());
        EXPECT_TRUE(engine.codecContexts.empty());
    }
}

TEST(StreamDecoders, AudioStreamWithoutContextFails)
{
    StreamEngine engine;
    ASSERT_TRUE(makeStream("/tmp/dec2.ts", {"-c:a", "mp2"}));
    openOn(engine, "/tmp/dec2.ts");
    engine.streams[0]->index = 7;  // no such demultiplexer stream
    EXPECT_FALSE(openAudioDecoders(engine));
    EXPECT_EQ(engine.message, "Error: Unable find audio decoder.");
}

// Streams are tried in order: index 5 fails and is marked with -1, then index 0 opens. Index 0 is
// in fact the mp2 audio stream, which is enough for this test.
TEST(StreamDecoders, SubtitleFallsBackToTheNextStream)
{
    StreamEngine engine;
    ASSERT_TRUE(makeStream("/tmp/dec3.ts", {"-c:a", "mp2"}));
    openOn(engine, "/tmp/dec3.ts");
    // The AUDIO entry made by openOn is dropped, so that only the two subtitle entries remain.
    engine.streams.clear();
    for (int32_t index : {5, 0}) {  // the first has no context
        engine.streams.emplace_back(new CStream(CStream::SUBTITLES));
        engine.streams.back()->index = index;
    }
    EXPECT_TRUE(openSubtitleDecoder(engine));
    EXPECT_EQ(engine.streams[0]->index, -1);
    EXPECT_FALSE(engine.streams[0]->subtitleDecoderOpen);
    EXPECT_TRUE(engine.streams[1]->subtitleDecoderOpen);
    closeDecoders(engine);
    EXPECT_FALSE(engine.streams[1]->subtitleDecoderOpen);
}

TEST(StreamDecoders, PackPcm24)
{
    StreamEngine engine;
    engine.audioChannels = 2;
    engine.outputChannels = 6;
    // Little-endian 0x1234 and 0xABCD. Each gains a zero low byte, so 0x1234 becomes 00 34 12; the
    // two take 6 of the 18 bytes and the four absent channels fill the other 12 with zeros.
    const uint8_t stereo[] = {0x34, 0x12, 0xCD, 0xAB};
    // The 0xEE filling shows that the zeros of the unused channels are written by packPcm24 and
    // were not there before.
    std::vector<uint8_t> out(18, 0xEE);
    packPcm24(engine, out.data(), stereo, 1);
    std::vector<uint8_t> want = {0, 0x34, 0x12, 0, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, want);

    // 7.1 input keeps its first six channels of each sample frame.
    engine.audioChannels = 8;
    std::vector<uint8_t> eight;
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 8; ++c) {
            // The low byte holds the frame and the high byte the channel, so each output sample
            // tells where it came from: frame 1, channel 5 must come out as 00 01 05.
            eight.push_back(uint8_t(f));
            eight.push_back(uint8_t(c));
        }
    out.assign(36, 0xEE);
    packPcm24(engine, out.data(), eight.data(), 2);
    for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 6; ++c) {
            // Six output channels of three bytes each: frame 1, channel 5 starts at (1 * 6 + 5) *
            // 3 = 33, the last sample of the 36 bytes.
            const uint8_t *sample = &out[(f * 6 + c) * 3];
            EXPECT_EQ(sample[0], 0);
            EXPECT_EQ(sample[1], f) << f << " " << c;
            EXPECT_EQ(sample[2], c) << f << " " << c;
        }
}

TEST(StreamDecoders, BitstreamFilterFollowsTheVideoStream)
{
    ASSERT_TRUE(makeStream("/tmp/dec4.ts", {"-c:a", "mp2"}));
    StreamEngine engine;
    openOn(engine, "/tmp/dec4.ts");
    EXPECT_FALSE(createBitstreamFilter(engine, *engine.streams[0]));  // not H.264
    EXPECT_EQ(engine.annexbFilter, nullptr);
    // The tone stays input 0 and the picture becomes input 1; -map 1:v takes the picture alone, so
    // the H.264 video is stream 0.
    ASSERT_TRUE(makeStream("/tmp/dec4.ts", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                                            "-map", "1:v", "-c:v", "libx264"}));
    openOn(engine, "/tmp/dec4.ts");
    EXPECT_TRUE(createBitstreamFilter(engine, *engine.streams[0]));
    EXPECT_NE(engine.annexbFilter, nullptr);
    // Set to false so that the check after reset proves that reset turns it back to true.
    engine.firstVideoPacket = false;
    flushDemuxer(engine.formatContext);
    AVFormatContext *demuxer = engine.formatContext;  // reset forgets it; closed below
    engine.reset();
    EXPECT_EQ(engine.annexbFilter, nullptr);
    EXPECT_TRUE(engine.firstVideoPacket);
    // Handed back so that closeInput can close the demultiplexer that reset let go of.
    engine.formatContext = demuxer;
    engine.closeInput(true);
}

}  // namespace
