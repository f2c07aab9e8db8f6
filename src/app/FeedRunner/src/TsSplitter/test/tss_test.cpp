// Transport-stream splitter on a generated stream: garbage, a start inside a packet,
// 204- and 208-byte packets, scrambled packets, and input cut at every offset of a packet.
#include "TsSplitter/tss.h"

#include "dcinema-toolkit/log.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
// These match the -streamid options given to ffmpeg below.
constexpr unsigned VIDEO_PID = 256, AUDIO_PID = 257;

// Four seconds of 720p MPEG-2 video (PID 256) and MPEG audio (PID 257), made once.
const Bytes &generatedStream()
{
    // The static runs the lambda once per process, and the file on disk is reused by later runs. A
    // failure leaves the stream empty for the whole process, which SetUp reports.
    static Bytes stream = [] {
        const std::string dir = "test-media", path = dir + "/tss_small.ts";
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            mkdir(dir.c_str(), 0755);
            // Written under a name with the process id and renamed when complete, so that test
            // processes running at once neither share a partial file nor read one. The name no
            // longer ends in .ts, hence the explicit -f mpegts.
            const std::string partial = path + "." + std::to_string(getpid());
            testsupport::ChildOptions options;
            options.inheritOut = true;
            const int status = testsupport::run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                 "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i",
                                                 "sine=frequency=997:sample_rate=48000", "-t", "4", "-map", "0:v",
                                                 "-map", "1:a", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts",
                                                 "-streamid", "0:256", "-streamid", "1:257", partial},
                                                120000, options)
                                   .status;
            if (status != 0 || rename(partial.c_str(), path.c_str()) != 0)
                return Bytes();
        }
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return stream;
}

// The PID has 13 bits: the low five of byte 1 and all of byte 2. Bytes 0x01 0x00 give 256; the
// mask drops the three flag bits.
unsigned pidOf(const uint8_t *p)
{
    return unsigned(p[1] & 0x1F) << 8 | p[2];
}

// The stream with every packet widened to size bytes by a trailer.
Bytes widened(const Bytes &ts, size_t size)
{
    // size must be at least 188, because the trailer length is an unsigned difference. The 0xFF
    // filler cannot be taken for a sync byte.
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
        out.insert(out.end(), size - 188, 0xFF);
    }
    return out;
}

// The packets of stream (of size bytes) whose PID is selected and that are not scrambled.
Bytes selected(const Bytes &stream, size_t size, const std::set<unsigned> &pids)
{
    // The reference result, computed without the splitter. The stream must start on a packet
    // boundary; packets are copied whole, trailer included.
    Bytes out;
    for (size_t at = 0; at + size <= stream.size(); at += size) {
        const uint8_t *p = &stream[at];
        // The top two bits of byte 3 are the scrambling control; zero means not scrambled.
        if (pids.count(pidOf(p)) && (p[3] & 0xC0) == 0)
            out.insert(out.end(), p, p + size);
    }
    return out;
}

struct Split {
    Bytes output;
    uint64_t resynchronisations = 0;
    // warnings holds what went to stderr, debug what went to stdout.
    std::string warnings, debug;
};

// Feeds stream to a new splitter in chunks of the given sizes (cycled), as the player
// does per feed read, into a destination with room for everything.
Split split(const Bytes &stream, const std::set<unsigned> &pids, const std::vector<size_t> &chunks)
{
    std::unique_ptr<TSS_T, void (*)(TSS_T *)> t(tss_create(), tss_delete);
    tss_select_none(t.get());
    for (unsigned pid : pids)
        tss_select_pid(t.get(), pid);
    Split result;
    // The spare room keeps the last calls from running short: a destination too small for a packet
    // receives nothing.
    result.output.resize(stream.size() + 4096);
    uint32_t written = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The debug level is needed for the messages about skipped bytes; the previous level is put
    // back before returning.
    unsigned previous = v_set_verbosity_level(V_DEBUG);
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        size_t n = std::min(chunks[i % chunks.size()], stream.size() - at);
        // input is a fixed array, so a larger chunk is cut to its size and the rest goes into the
        // next round.
        n = std::min<size_t>(n, TSS_INPUT_SIZE);
        memcpy(t->input, &stream[at], n);
        // Set again for each chunk, because the filter moves it past the bytes it has consumed.
        t->read_pointer = t->input;
        t->available = uint32_t(n);
        written += tss_filter(t.get(), result.output.data() + written, uint32_t(result.output.size() - written));
        EXPECT_EQ(t->available, 0u);
        at += n;
    }
    v_printf(V_ALARM, "end\n");  // flushes a folded repeat
    v_set_verbosity_level(previous);
    result.debug = testing::internal::GetCapturedStdout();
    result.warnings = testing::internal::GetCapturedStderr();
    result.output.resize(written);
    result.resynchronisations = t->resynchronisations;
    return result;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on a stream of
// whole 188-byte packets.
class Splitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts_ = generatedStream();
        ASSERT_GT(ts_.size(), 100000u) << "ffmpeg did not make the test stream";
        ASSERT_EQ(ts_.size() % 188, 0u);
    }
    Bytes ts_;
};

TEST_F(Splitter, KeepsTheSelectedPidsInStep)
{
    for (const std::set<unsigned> &pids : {std::set<unsigned>{0, VIDEO_PID}, std::set<unsigned>{AUDIO_PID},
                                           std::set<unsigned>{0, VIDEO_PID, AUDIO_PID}, std::set<unsigned>{}}) {
        // 18800 bytes are exactly 100 packets, so no packet is cut here. The empty selection must
        // give empty output.
        Split s = split(ts_, pids, {18800});
        EXPECT_EQ(s.output, selected(ts_, 188, pids));
        EXPECT_EQ(s.resynchronisations, 0u);
        EXPECT_EQ(count(s.warnings, "TS sync byte loss"), 0u);
    }
}

TEST_F(Splitter, GarbagePrefixIsSkippedWithOneLossMessage)
{
    Bytes stream(1000, 0x00);
    stream.insert(stream.end(), ts_.begin(), ts_.end());
    // With 1000 bytes of garbage in front, the first chunk ends 128 bytes into the 95th packet, so
    // this also exercises the kept packet start.
    Split s = split(stream, {VIDEO_PID, AUDIO_PID}, {18800});
    EXPECT_EQ(s.output, selected(ts_, 188, {VIDEO_PID, AUDIO_PID}));
    EXPECT_EQ(s.resynchronisations, 1u);
    EXPECT_EQ(count(s.warnings, "[WARNG]: TS sync byte loss at offset 0.\n"), 1u) << s.warnings;
    EXPECT_EQ(count(s.debug, "[DEBUG]: Skipped 1000 bytes of garbage.\n"), 1u) << s.debug;
}

TEST_F(Splitter, StartInsideAPacketSkipsItsTail)
{
    Bytes stream(ts_.begin() + 100, ts_.end());
    Split s = split(stream, {0, VIDEO_PID, AUDIO_PID}, {18800});
    // The 88 bytes left of the first packet are skipped, so the expected output begins with the
    // second.
    EXPECT_EQ(s.output, selected(Bytes(ts_.begin() + 188, ts_.end()), 188, {0, VIDEO_PID, AUDIO_PID}));
    EXPECT_EQ(s.resynchronisations, 1u);
    EXPECT_EQ(count(s.warnings, "TS sync byte loss at offset 0.\n"), 1u);
    EXPECT_EQ(count(s.debug, "Skipped 88 bytes of garbage.\n"), 1u);
}

TEST_F(Splitter, WidePacketsAreCopiedWithTheirTrailers)
{
    for (size_t size : {204, 208}) {
        Bytes stream = widened(ts_, size);
        // 18800 is no multiple of 204 or 208, so the chunks cut packets here too.
        Split s = split(stream, {VIDEO_PID}, {18800});
        EXPECT_EQ(s.output, selected(stream, size, {VIDEO_PID})) << size;
        EXPECT_EQ(s.output.size() % size, 0u);
        EXPECT_EQ(s.resynchronisations, 0u) << size;
    }
}

TEST_F(Splitter, ScrambledPacketsOfASelectedPidAreDropped)
{
    Bytes stream = ts_;
    size_t scrambled = 0;
    for (size_t at = 0; at < stream.size(); at += 188) {
        if (pidOf(&stream[at]) == VIDEO_PID && (at / 188) % 3 == 0) {
            // Alternates between the control values 3 and 2, so more than one non-zero value is
            // covered.
            stream[at + 3] |= (scrambled % 2 ? 0x80 : 0xC0);
            ++scrambled;
        }
    }
    // Guards against a test that passes because nothing was scrambled.
    ASSERT_GT(scrambled, 10u);
    Split s = split(stream, {VIDEO_PID}, {18800});
    EXPECT_EQ(s.output, selected(stream, 188, {VIDEO_PID}));
    EXPECT_EQ(s.output.size(), selected(ts_, 188, {VIDEO_PID}).size() - scrambled * 188);
}

TEST_F(Splitter, InputCutAtEveryOffsetOfAPacketLosesNothing)
{
    for (size_t size : {188, 204, 208}) {
        Bytes stream(100, 0x00);  // garbage first: exactly one loss
        Bytes packets = size == 188 ? ts_ : widened(ts_, size);
        packets.resize(packets.size() / 4 / size * size);  // a quarter keeps the test quick
        stream.insert(stream.end(), packets.begin(), packets.end());
        const Bytes expected = selected(packets, size, {0, VIDEO_PID, AUDIO_PID});
        for (size_t offset = 1; offset < size; ++offset) {
            // Each cycle takes 9 * size + 2 * offset bytes, so the cuts wander through the packet.
            // Even the shortest first chunk, 941 bytes for size 188 and offset 1, leaves 841
            // behind the garbage, above the 624 a search needs.
            Split s = split(stream, {0, VIDEO_PID, AUDIO_PID}, {5 * size + offset, size + offset, 3 * size});
            ASSERT_EQ(s.output, expected) << size << " cut at " << offset;
            ASSERT_EQ(s.resynchronisations, 1u) << size << " cut at " << offset;
            ASSERT_EQ(count(s.warnings, "TS sync byte loss"), 1u);
        }
    }
}

TEST(SplitterEdges, ShortInputWithoutSyncGivesNothing)
{
    // One byte below TSS_SEARCH_MIN, so no search takes place and nothing is logged.
    Bytes noise(623, 0x47);  // all sync bytes, but fewer than a search needs
    Split s = split(noise, {0}, {623});
    EXPECT_TRUE(s.output.empty());
    EXPECT_EQ(s.resynchronisations, 0u);
    EXPECT_EQ(s.warnings.find("TS sync"), std::string::npos);
    EXPECT_EQ(s.debug.find("Skipped"), std::string::npos);
    // More garbage than a search needs, without a packet: skipped and discarded.
    Split g = split(Bytes(2000, 0x00), {0}, {2000});
    EXPECT_TRUE(g.output.empty());
    EXPECT_EQ(g.resynchronisations, 1u);
    // A start needs 624 bytes from its position on. In 2000 bytes that leaves positions 0 to 1376,
    // so 1377 are skipped and the last 623 are too few to search.
    EXPECT_EQ(count(g.debug, "Skipped 1377 bytes of garbage.\n"), 1u) << g.debug;
}

// A packet of pid with continuity counter cc (payload filled with the counter).
Bytes makePacket(unsigned pid, uint8_t cc, size_t size = 188)
{
    // The set top bit keeps the filler from ever being 0x47, so the sync byte occurs once per
    // packet.
    Bytes p(size, uint8_t(cc | 0x80));
    p[0] = 0x47;
    p[1] = uint8_t(pid >> 8);
    p[2] = uint8_t(pid);
    // Payload without adaptation field, not scrambled. The counter has four bits and wraps: cc 20
    // gives 0x14.
    p[3] = uint8_t(0x10 | (cc & 0x0F));
    return p;
}

Bytes makePackets(size_t count, size_t size = 188, uint8_t first = 0)
{
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        Bytes p = makePacket(0x100, uint8_t(first + i), size);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(SplitterEdges, ASecondLossWhileReportedLogsOnlyTheSkip)
{
    Bytes stream = makePackets(10);
    stream.insert(stream.end(), 50, 0x00);
    Bytes more = makePackets(10, 188, 10);
    stream.insert(stream.end(), more.begin(), more.end());
    stream.insert(stream.end(), 70, 0x00);
    more = makePackets(10, 188, 20);
    stream.insert(stream.end(), more.begin(), more.end());
    // Everything goes in with one call, so both gaps are met while the first loss still counts as
    // reported. That loss is at 10 * 188 = 1880.
    Split s = split(stream, {0x100}, {stream.size()});
    EXPECT_EQ(s.output.size(), 30u * 188);
    EXPECT_EQ(s.resynchronisations, 2u);
    EXPECT_EQ(count(s.warnings, "TS sync byte loss at offset 1880.\n"), 1u) << s.warnings;
    EXPECT_EQ(count(s.warnings, "TS sync byte loss"), 1u);
    EXPECT_EQ(count(s.debug, "Skipped 50 bytes of garbage.\n"), 1u);
    EXPECT_EQ(count(s.debug, "Skipped 70 bytes of garbage.\n"), 1u);
}

TEST(SplitterEdges, ResetForgetsTheStreamAndTheMarks)
{
    std::unique_ptr<TSS_T, void (*)(TSS_T *)> t(tss_create(), tss_delete);
    // The state is set by hand to show that reset clears the mark on both PIDs but keeps the
    // selection of PID 5.
    t->pid_table[5] = TSS_PID_PASS | TSS_PID_MARK;
    t->pid_table[6] = TSS_PID_MARK;
    t->packet_size = 204;
    t->available = 99;
    t->tail_length = 10;
    tss_reset(t.get());
    EXPECT_EQ(t->pid_table[5], TSS_PID_PASS);
    EXPECT_EQ(t->pid_table[6], 0);
    EXPECT_EQ(t->packet_size, 0u);
    EXPECT_EQ(t->available, 0u);
    EXPECT_EQ(t->tail_length, 0u);
    // A destination of 188 bytes or less receives nothing.
    const Bytes stream = makePackets(10);
    tss_select_pid(t.get(), 0x100);
    memcpy(t->input, stream.data(), stream.size());
    t->read_pointer = t->input;
    t->available = uint32_t(stream.size());
    uint8_t small[188];
    // 1880 bytes are enough to find the packets; just the room is missing, one byte short of a
    // packet. The input is consumed all the same.
    EXPECT_EQ(tss_filter(t.get(), small, 187), 0u);
    EXPECT_EQ(t->available, 0u);
}

TEST(SplitterEdges, NeitherInputNorDestinationIsOverrun)
{
    // 204-byte packets; the destination has room for four and 200 bytes more.
    std::unique_ptr<TSS_T, void (*)(TSS_T *)> t(tss_create(), tss_delete);
    tss_select_pid(t.get(), 0x100);
    const Bytes stream = makePackets(8, 204);
    // The last 64 bytes are a guard beyond the size passed on. 0xEE occurs nowhere in the
    // generated packets, so any write there shows.
    Bytes destination(4 * 204 + 200 + 64, 0xEE);
    memcpy(t->input, stream.data(), 5 * 204);
    t->read_pointer = t->input;
    t->available = 5 * 204;
    // The room is 1016 bytes and five packets need 1020, so the fifth is left out whole, not cut.
    EXPECT_EQ(tss_filter(t.get(), destination.data(), 4 * 204 + 200), 4u * 204);
    EXPECT_EQ(t->available, 0u);
    for (size_t i = 4 * 204; i < destination.size(); ++i)
        ASSERT_EQ(destination[i], 0xEE) << i;

    // Input that ends 10 bytes into a packet: nothing is read beyond it, and the cut packet
    // is completed from the next input.
    Bytes out(8 * 204, 0);
    // The selection of PID 0x100 survives the reset, so it is not made again.
    tss_reset(t.get());
    memcpy(t->input, stream.data(), 4 * 204 + 194);
    // Sync bytes behind the end would look like valid data to a read that ignores available.
    memset(t->input + 4 * 204 + 194, 0x47, 64);  // bytes beyond the input
    t->read_pointer = t->input;
    t->available = 4 * 204 + 194;
    uint32_t written = tss_filter(t.get(), out.data(), uint32_t(out.size()));
    EXPECT_EQ(written, 4u * 204);
    EXPECT_EQ(t->tail_length, 194u);
    // Begins with the 10 bytes missing from the fifth packet, followed by three whole ones.
    memcpy(t->input, stream.data() + 4 * 204 + 194, 3 * 204 + 10);
    t->read_pointer = t->input;
    t->available = 3 * 204 + 10;
    written += tss_filter(t.get(), out.data() + written, uint32_t(out.size() - written));
    EXPECT_EQ(written, 8u * 204);
    EXPECT_EQ(out, stream);
    // Consumed bytes: four packets of the first input (the fifth had no room), then both inputs.
    EXPECT_EQ(t->stream_offset, 4u * 204 + (4 * 204 + 194) + (3 * 204 + 10));
}

}  // namespace
