// Streams and their packet queues.
#include "MediaStreams/Stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a packet through FillPacket with an empty stream set and a local audio stream, pts 1 and
// dts 2. The size comes from strlen, so the terminating null is not part of the data. A packet
// that is not put in a queue has to be released by the test with delete[] on its data.
CPacket packet(const char *text, int32_t duration = 0)
{
    StreamSet none;
    CStream audio(CStream::AUDIO);
    CPacket p;
    EXPECT_TRUE(FillPacket(none, audio, reinterpret_cast<const uint8_t *>(text), int64_t(strlen(text)), 1, 2,
                           duration, p));
    return p;
}

TEST(Packets, FillPacketCopiesZeroFillsAndTakesDemuxerWordsForVideo)
{
    const uint32_t words[2] = {0x11, 0x22};
    StreamSet engine;
    engine.demuxerWords = words;
    CStream video(CStream::VIDEO), audio(CStream::AUDIO);
    const int32_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    CPacket p;
    ASSERT_TRUE(FillPacket(engine, video, reinterpret_cast<const uint8_t *>("abc"), 3, 10, 20, 30, p, info));
    EXPECT_EQ(p.size, 3u);
    EXPECT_EQ(memcmp(p.data, "abc", 3), 0);
    EXPECT_EQ(p.pts, 10);
    EXPECT_EQ(p.dts, 20);
    EXPECT_EQ(p.duration, 30);
    // The same stream set serves both kinds: its words reach the video packet here, while the
    // audio packet below keeps 0.
    EXPECT_EQ(p.demuxerWords[0], 0x11u);
    EXPECT_EQ(p.info[7], 8);
    delete[] p.data;

    CPacket z;
    // A null source with a size of 4 is valid and yields four zero bytes.
    ASSERT_TRUE(FillPacket(engine, audio, nullptr, 4, 0, 0, 0, z));
    EXPECT_EQ(z.demuxerWords[0], 0u);
    EXPECT_EQ(memcmp(z.data, "\0\0\0\0", 4), 0);
    delete[] z.data;

    // Size 0 allocates nothing even when the source is not null, so there is no buffer to delete.
    CPacket empty;
    ASSERT_TRUE(FillPacket(engine, audio, reinterpret_cast<const uint8_t *>("x"), 0, 0, 0, 0, empty));
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0u);
}

TEST(Packets, QueueOperations)
{
    CStream audio(CStream::AUDIO), video(CStream::VIDEO);
    EXPECT_EQ(appendToLastPacket(audio, reinterpret_cast<const uint8_t *>("x"), 1), 0u);
    CPacket lone = packet("x");  // the queue takes no ownership: an empty one leaves it to us
    EXPECT_EQ(mergeIntoLastPacket(video, lone), 0u);
    delete[] lone.data;
    removeFirstPacket(audio);  // empty: nothing happens

    audio.packets.push_back(packet("ab"));
    audio.packets.push_back(packet("cd"));
    // Pushing straight into the deque bypasses the byte count, so it is set by hand: 2 + 2 = 4.
    audio.queuedBytes = 4;
    // The three bytes extend the last packet from 2 to 5 and raise the queued total from 4 to 7;
    // dropping "ab" then leaves 5.
    EXPECT_EQ(appendToLastPacket(audio, reinterpret_cast<const uint8_t *>("efg"), 3), 3u);
    EXPECT_EQ(audio.packets.back().size, 5u);
    EXPECT_EQ(memcmp(audio.packets.back().data, "cdefg", 5), 0);
    EXPECT_EQ(audio.queuedBytes, 7u);
    removeFirstPacket(audio);  // audio: lowers the queued bytes
    EXPECT_EQ(audio.queuedBytes, 5u);
    ASSERT_EQ(audio.packets.size(), 1u);
    EXPECT_EQ(memcmp(audio.packets.front().data, "cdefg", 5), 0);

    video.packets.push_back(packet("top", 1501));
    video.packets.push_back(packet("P1", 1501));
    CPacket second = packet("bottom", 1502);
    // Merging joins payloads (2 + 6 = 8 bytes) and adds durations (1501 + 1502 = 3003). The bytes
    // are copied, so the source packet still belongs to the test.
    EXPECT_EQ(mergeIntoLastPacket(video, second), 2u);
    delete[] second.data;
    EXPECT_EQ(video.packets.back().duration, 3003);
    EXPECT_EQ(video.packets.back().info[2], 99);
    EXPECT_EQ(memcmp(video.packets.back().data, "P1bottom", 8), 0);
    const uint64_t queued = video.queuedBytes;
    removeFirstPacket(video);  // video: the queued bytes stay
    EXPECT_EQ(video.queuedBytes, queued);
    EXPECT_EQ(video.packets.size(), 1u);

    // Unlike removing one packet, clearing resets the byte count for video too.
    video.clearPackets();
    EXPECT_TRUE(video.packets.empty());
    EXPECT_EQ(video.queuedBytes, 0u);
}

TEST(Packets, LookupsAndClearingAllStreams)
{
    StreamSet engine;
    int subtitleClears = 0;
    engine.clearSubtitles = [&] { ++subtitleClears; };
    for (int32_t kind : {CStream::AUDIO, CStream::VIDEO, CStream::AUDIO}) {
        engine.streams.push_back(std::make_unique<CStream>(kind));
        // The index is taken after the push, so the streams get 10, 20 and 30.
        engine.streams.back()->index = int32_t(engine.streams.size()) * 10;
        engine.streams.back()->packets.push_back(packet("p"));
    }
    // With two audio streams, the earlier one in the list is returned.
    EXPECT_EQ(streamOfKind(engine, CStream::AUDIO), engine.streams[0].get());
    EXPECT_EQ(streamOfKind(engine, CStream::SUBTITLES), nullptr);
    EXPECT_EQ(streamByIndex(engine, 30), engine.streams[2].get());
    EXPECT_EQ(streamByIndex(engine, 5), nullptr);
    clearAllPackets(engine);
    for (const auto &s : engine.streams)
        EXPECT_TRUE(s->packets.empty());
    // The subtitle callback runs once per call, not once per stream.
    EXPECT_EQ(subtitleClears, 1);

    // Each field is moved off its reset value first, so the checks show that resetStream really
    // restores it while switching the kind.
    CStream s(CStream::VIDEO);
    s.index = 4;
    s.name = "h264";
    s.videoDecoderOpen = true;
    s.packets.push_back(packet("q"));
    s.resetStream(CStream::SUBTITLES);
    EXPECT_EQ(s.kind, CStream::SUBTITLES);
    EXPECT_EQ(s.index, -1);
    EXPECT_EQ(s.marker1, -1);
    EXPECT_EQ(s.marker2, 0);
    EXPECT_EQ(s.marker3, 1);
    EXPECT_TRUE(s.name.empty());
    EXPECT_FALSE(s.videoDecoderOpen);
    EXPECT_TRUE(s.packets.empty());
}

}  // namespace
