// frameringcheck as the reader of rings 1233 and 1236 in another process, with this process
// writing frames through the player's frame writer: real MPEG-2 pictures and AC-3 frames of
// the test media (bursts made by the player's encoder), PCM tones, and frames with one
// fault each.
#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/CircularBuffer.h"
#include "MediaStreams/FrameOutput.h"
#include "codecs/spdif.h"
#include "feedrunner_paths.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::readFile;

using Bytes = std::vector<uint8_t>;

const std::string MEDIA = PLAYER_MEDIA_DIR;

// A file that cannot be opened gives an empty vector rather than an error, so a caller has to
// check what it got, as the first test does with its number of pictures.
Bytes readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An MPEG-2 elementary stream cut into the pieces a demultiplexer hands over: each from
// its sequence or GOP header (or its picture start code) to the next picture's.
std::vector<Bytes> mpeg2Pictures(const Bytes &es)
{
    // Starting with a cut at 0 puts any bytes before the first start code into the first piece.
    // Joined in order, the pieces are again the whole stream, which the comparison with the source
    // relies on.
    std::vector<size_t> cuts{0};
    bool picture = false;
    // The sum i + 3 is compared instead of subtracting from size(), which would wrap around for a
    // stream shorter than three bytes. The code byte es[i + 3] therefore exists.
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1)
            continue;
        const uint8_t code = es[i + 3];
        // Only the first of these codes after a picture cuts. In the sequence B3 B8 00 slices B3
        // 00, the second B3 cuts and clears the flag, so the 00 behind it stays in the same piece
        // as its sequence header.
        if ((code == 0xB3 || code == 0xB8 || code == 0x00) && picture) {
            cuts.push_back(i);
            picture = false;
        }
        // Set after the test above, because a picture start code both ends the picture before it
        // and opens its own.
        if (code == 0x00)
            picture = true;
    }
    // The end of the stream closes the last piece; the loop below takes each piece from one cut to
    // the next.
    cuts.push_back(es.size());
    std::vector<Bytes> out;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        out.emplace_back(es.begin() + long(cuts[k]), es.begin() + long(cuts[k + 1]));
    return out;
}

// Returns the coding type of the first picture header found: 1 for I, 2 for P, 3 for B, and 0 when
// there is no header.
uint32_t mpeg2Type(const Bytes &picture)
{
    // After the four bytes of the start code come ten bits of temporal reference, then three bits
    // of type. The type is thus in bits 5 to 3 of the byte at i + 5: 0x50 >> 3 is 10, and 10 & 7
    // is 2, a P picture.
    for (size_t i = 0; i + 5 < picture.size(); ++i)
        if (!picture[i] && !picture[i + 1] && picture[i + 2] == 1 && picture[i + 3] == 0)
            return (picture[i + 5] >> 3) & 7;
    return 0;
}

// The frame server's reader in a process of its own, started first.
class Reader {
public:
    // Returns once the reader has created its ready file, or after 5 s. The tests write their
    // frames after that, since a reader takes only records written after it joined.
    Reader(const std::string &dir, std::vector<std::string> args)
        : m_out(dir + "/reader" + std::to_string(++s_count) + ".txt")
    {
        const std::string ready = dir + "/ready";
        // Readers of one test share this path. A file left by an earlier reader would end the wait
        // below before the new process is up.
        unlink(ready.c_str());
        args.insert(args.begin(), FRAMERINGCHECK);
        args.push_back("--ready");
        args.push_back(ready);
        m_child = std::make_unique<testsupport::ChildProcess>(args, testsupport::outputTo(m_out, ""));
        EXPECT_TRUE(m_child->started());
        testsupport::waitUntil(
            [&] {
                struct stat st;
                return stat(ready.c_str(), &st) == 0;
            },
            5000);
    }
    // Waits for the reader's end (at most 30 s): its exit status and its output.
    int finish(std::string &output)
    {
        // The wait comes before the read so that the output is complete. A reader without -n or -t
        // ends when the rings go, so the Writer must be destroyed before this call or the whole 30
        // s pass.
        m_child->finished(30000);
        output = readFile(m_out);
        return m_child->exitCode();
    }
    pid_t pid() const { return m_child->pid(); }
    // Tells a reader that died by a signal from one that ended by itself with a failure status.
    int termSignal() const { return m_child->termSignal(); }

private:
    // Counts over all tests of the process, so that two readers in one directory never share an
    // output file.
    static int s_count;
    std::string m_out;
    std::unique_ptr<testsupport::ChildProcess> m_child;  // killed when still running at the end
};
int Reader::s_count = 0;

// The player's side: rings 1233 and 1236 created as their writer does, frames written by
// writeAVFrame. The rings are removed when the writer goes.
class Writer {
public:
    // The ring keys are constants, so the tests keep one Writer alive at a time, each in a block
    // of its own where a test needs several.
    Writer()
    {
        // EXPECT and not ASSERT, because a failing ASSERT returns from the function, which
        // googletest does not support in a constructor.
        EXPECT_EQ(m_data.init(feedrunner::AV_DATA_RING_CAPACITY, feedrunner::RING_KEY_AV_DATA, true,
                              feedrunner::AV_DATA_RING_BLOCK_SIZE), 0);
        EXPECT_EQ(m_headers.init(feedrunner::AV_HEADER_RING_CAPACITY, feedrunner::RING_KEY_AV_HEADERS, true,
                                 feedrunner::AV_HEADER_RING_BLOCK_SIZE), 0);
        // These pointers refer to members of this object, so a Writer has to stay where it was
        // built. The test that must end one early holds it by unique_ptr instead of moving it.
        m_out.avData = &m_data;
        m_out.avHeaders = &m_headers;
    }
    // One frame; mutate, when given, changes the record after the frame writer wrote it.
    void frame(AudioFrameDescriptor a, VideoFrameDescriptor v, const Bytes &audio, const Bytes &picture,
               uint32_t pictureBytes = 0, const std::function<void(uint8_t *)> &mutate = nullptr)
    {
        // Zero stands for the true size. Another value goes into the descriptor only, while the
        // triplet keeps the real length, so the two can be made to disagree.
        v.pictureBytes = pictureBytes ? pictureBytes : uint32_t(picture.size());
        a.dataBytes = uint32_t(audio.size());
        const Bytes audioBlock = triplet(0x16, 0x01, audio);
        const Bytes videoBlock = triplet(0x15, 0x05, picture);
        if (!mutate) {
            // A failing ASSERT leaves this method only; the test that called it goes on with its
            // next frame.
            ASSERT_EQ(writeAVFrame(m_out, v, videoBlock.data(), videoBlock.size(), a, audioBlock.data(),
                                   audioBlock.size()), 0);
            return;
        }
        // A faulty record: written as the frame writer does, changed before it is published.
        a.dataOffset = m_data.reserve(audioBlock.size());
        // Each offset is reserved just before its block is written, audio first and then video.
        // The header record follows last, so a reader that sees the record finds the data already
        // in place.
        ASSERT_EQ(m_data.write(audioBlock.data(), audioBlock.size(), true), 0);
        v.dataOffset = m_data.reserve(videoBlock.size());
        ASSERT_EQ(m_data.write(videoBlock.data(), videoBlock.size(), true), 0);
        uint8_t record[avrecord::RECORD_SIZE];
        avrecord::build(a, v, record);
        // The change is made to the encoded bytes, which lets a case break keys and reserved bytes
        // that no descriptor field can express.
        mutate(record);
        ASSERT_EQ(m_headers.write(record, sizeof record, false), 0);
    }
    // The header ring's header, as anyone who attaches the segment may write it.
    CircularBufferHeader *headers() const { return m_headers.header(); }

private:
    static Bytes triplet(uint8_t item, uint8_t element, const Bytes &payload)
    {
        // A 16-byte key, then the length: 0x83 announces three length bytes, high byte first, so
        // 1000 bytes of payload give 83 00 03 E8. A payload has to stay below 16,777,216 bytes to
        // fit.
        Bytes b{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, item, 0x01, element, 0x01,
                0x83, uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8), uint8_t(payload.size())};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
    CCircularBuffer m_data, m_headers;
    FrameOutput m_out;
};

// Descriptors of a clip of the 1080i25 pass-through stream.
void clipDescriptors(int64_t clip, uint64_t frame, uint32_t channels, uint32_t num, uint32_t den, bool aes,
                     AudioFrameDescriptor &a, VideoFrameDescriptor &v)
{
    // Both descriptors are reset first, so nothing from an earlier frame survives. The picture
    // type is left to the caller, and the two sizes to the code that writes the frame.
    a = AudioFrameDescriptor();
    v = VideoFrameDescriptor();
    a.clipId = v.clipId = clip;
    a.frameNumber = v.frameNumber = frame;
    a.channels = channels;
    a.rateNum = v.rateNum = num;
    a.rateDen = v.rateDen = den;
    a.aesActive = aes ? 1 : 0;
    // MPEG time stamps run at 90 kHz, so the first frame is at 10 s and the step of 3600 is 1/25
    // s: frame 5 gets 918000. The step is the same for every num and den.
    a.pts = 900000 + int64_t(frame) * 3600;
    v.width = 1920;
    v.height = 1080;
    v.interlaced = 1;
    v.pts = v.dts = a.pts;
}

// 24-bit samples (a zero byte, then the 16-bit value) of a stream of 16-bit stereo words on
// channels 1 and 2 of `channels`.
Bytes wordsAsSamples(const std::vector<uint16_t> &words, size_t first, uint32_t samples, uint32_t channels)
{
    // Zero-filled, so the channels after the second are silent and the lowest byte of each sample
    // is already 0.
    Bytes out(size_t(samples) * channels * 3, 0);
    for (uint32_t i = 0; i < samples; ++i)
        for (uint32_t c = 0; c < 2; ++c) {
            // The parameter first counts words, not stereo samples, so frame f of 1920 samples
            // starts at f * 3840. Words past the end of the stream become silence.
            const size_t k = first + size_t(i) * 2 + c;
            const uint16_t w = k < words.size() ? words[k] : 0;
            // Samples are stored low byte first. With 6 channels, sample 1 of channel 2 starts at
            // byte (6 + 1) * 3 = 21: byte 21 stays 0, byte 22 takes the low half and byte 23 the
            // high half.
            out[(size_t(i) * channels + c) * 3 + 1] = uint8_t(w);
            out[(size_t(i) * channels + c) * 3 + 2] = uint8_t(w >> 8);
        }
    return out;
}

// IEC 61937 bursts of `count` AC-3 frames from frame `first` of the source, as 16-bit words.
std::vector<uint16_t> bursts(const Bytes &ac3, size_t frameBytes, size_t first, size_t count)
{
    SpdifContext_t ctx;
    // Cleared before spdif_init, as a local C structure starts with indeterminate contents.
    memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(spdif_init(&ctx), 0);
    std::vector<uint16_t> words;
    for (size_t f = first; f < first + count; ++f) {
        // Each call must return 1, one finished burst per AC-3 frame; the test's count of bursts
        // per clip depends on it.
        EXPECT_EQ(spdif_encode(&ctx, &ac3[f * frameBytes], int32_t(frameBytes)), 1);
        // The burst is taken as low byte first, the same order in which wordsAsSamples() splits
        // the words again.
        for (int32_t k = 0; k + 1 < ctx.out_len; k += 2)
            words.push_back(uint16_t(ctx.out.start[k] | ctx.out.start[k + 1] << 8));
    }
    spdif_free(&ctx);
    return words;
}

class FrameRingCheck : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return m_dir + "/" + name; }
    testsupport::TempDir m_tmp{"frameringcheck"};  // removed with all it holds after the test
    // Members are built in the order they are declared, so m_tmp has to stay above m_dir, which
    // takes its path.
    std::string m_dir = m_tmp.path();
};

// A frame holds 1536 samples, which is 32 ms; 448,000 bit/s * 0.032 s / 8 gives 1792 bytes.
constexpr size_t AC3_FRAME = 1792;  // 448 kbit/s at 48 kHz

TEST_F(FrameRingCheck, FollowsTwoClipsOfPicturesAndBurstsBackToTheirSources)
{
    const Bytes es = readAll(MEDIA + "/mpeg2_1080i25_ac3.video");
    const Bytes ac3 = readAll(MEDIA + "/mpeg2_1080i25_ac3.ac3");
    const std::vector<Bytes> pictures = mpeg2Pictures(es);
    // Also stops the test when the media file is missing, before pictures[0] is used.
    ASSERT_GT(pictures.size(), 100u);
    ASSERT_EQ(mpeg2Type(pictures[0]), 1u);
    // The search starts beyond picture 39, the last of clip 1, so source pictures are left out
    // between the clips and the reader has to find its place in the reference again.
    size_t second = 45;  // clip 2 starts at the next intra picture
    while (second < pictures.size() && mpeg2Type(pictures[second]) != 1)
        ++second;
    // Keeps the index c.picture + f of clip 2 inside the list for all its 20 pictures.
    ASSERT_LT(second + 20, pictures.size());
    ASSERT_EQ(ac3.size() % AC3_FRAME, 0u);

    Bytes videoExpected, ac3Expected;
    {
        Reader reader(m_dir, {"-C", "--expect", "width=1920,height=1080,rate=25/1,coding=0,interlaced=1,channels=6,aes=1",
                              "--compare-video", MEDIA + "/mpeg2_1080i25_ac3.video", "--compare-ac3",
                              MEDIA + "/mpeg2_1080i25_ac3.ac3", "--video-out", path("video.out"), "--ac3-out",
                              path("ac3.out")});
        std::string output;
        {
            // The inner block removes the rings before finish() is called, and that is what ends
            // this reader.
            Writer writer;
            // Clip 1: pictures 0..39 with AC-3 frames 0..49; clip 2 after a re-sync: 20
            // pictures from an intra picture with AC-3 frames 60..84 (25 frames of 1,920
            // samples carry 25 bursts).
            const struct { int64_t clip; size_t picture, frames, ac3First, ac3Count; } clips[] = {
                {1, 0, 40, 0, 50}, {2, second, 20, 60, 25}};
            for (const auto &c : clips) {
                // A burst is 3072 words, so the 50 of clip 1 fill 153,600 words, exactly 40 frames
                // of 3840. Clip 2 likewise has 25 * 3072 = 20 * 3840, and no burst is cut off at
                // the end of a clip.
                const std::vector<uint16_t> words = bursts(ac3, AC3_FRAME, c.ac3First, c.ac3Count);
                ac3Expected.insert(ac3Expected.end(), ac3.begin() + long(c.ac3First * AC3_FRAME),
                                   ac3.begin() + long((c.ac3First + c.ac3Count) * AC3_FRAME));
                for (size_t f = 0; f < c.frames; ++f) {
                    AudioFrameDescriptor a;
                    VideoFrameDescriptor v;
                    clipDescriptors(c.clip, f, 6, 25, 1, true, a, v);
                    const Bytes &picture = pictures[c.picture + f];
                    v.pictureType = mpeg2Type(picture);
                    // Bursts do not line up with frames. Burst 1 covers words 3072 to 6143 while
                    // frame 1 starts at word 3840, so the reader has to join the parts from two
                    // records.
                    writer.frame(a, v, wordsAsSamples(words, f * 1920 * 2, 1920, 6), picture);
                    videoExpected.insert(videoExpected.end(), picture.begin(), picture.end());
                }
            }
        }
        EXPECT_EQ(reader.finish(output), 0) << output;
        // The audio size is 1920 samples * 6 channels * 3 bytes = 34560.
        EXPECT_NE(output.find("clip 1 frame 0 type I video " + std::to_string(pictures[0].size()) +
                              " audio 34560 sub 0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("clip 2 frame 19 type "), std::string::npos) << output;
        EXPECT_NE(output.find("frames 60 clips 2 "), std::string::npos) << output;
        EXPECT_NE(output.find("video: 60 of 60 pictures equal to the reference"), std::string::npos) << output;
        EXPECT_NE(output.find("ac3: 75 of 75 frames equal to the reference"), std::string::npos) << output;
    }
    // Compared after the reader has gone, so the files are complete. They must equal what was
    // handed to the writer in length too, which shows a lost or repeated picture or burst.
    EXPECT_TRUE(readAll(path("video.out")) == videoExpected);
    EXPECT_TRUE(readAll(path("ac3.out")) == ac3Expected);
}

// Six channels of tones at 29.97 frames per second, with its 1602/1601 cadence.
void writeTones(Writer &writer, const std::vector<int> &tones, size_t frames)
{
    // Runs on across frames, so the tones have no phase jump at a frame boundary.
    uint64_t t = 0;
    for (size_t f = 0; f < frames; ++f) {
        AudioFrameDescriptor a;
        VideoFrameDescriptor v;
        clipDescriptors(1, f, uint32_t(tones.size()), 30000, 1001, false, a, v);
        v.pictureType = f % 12 == 0 ? 1 : 3;
        // Five frames hold 3 * 1602 + 2 * 1601 = 8008 samples, exactly 5 * 48000 * 1001 / 30000.
        const uint32_t samples = (f % 5 == 1 || f % 5 == 3) ? 1601 : 1602;
        Bytes audio(size_t(samples) * tones.size() * 3, 0);
        for (uint32_t i = 0; i < samples; ++i, ++t)
            for (size_t c = 0; c < tones.size(); ++c) {
                const int16_t s = int16_t(16000 * std::sin(2 * M_PI * tones[c] * double(t) / 48000));
                audio[(size_t(i) * tones.size() + c) * 3 + 1] = uint8_t(s);
                // Low and high byte of the 16-bit value; the peak of 16000 fits. A negative sample
                // keeps its two's complement bytes, so -2 is stored as FE FF.
                audio[(size_t(i) * tones.size() + c) * 3 + 2] = uint8_t(uint16_t(s) >> 8);
            }
        // Filler instead of MPEG-2 data, with a length that differs from frame to frame.
        writer.frame(a, v, audio, Bytes(1000 + f, uint8_t(f)));
    }
}

TEST_F(FrameRingCheck, TellsEachChannelsToneAndTheCadence)
{
    const std::vector<int> tones{300, 500, 700, 900, 1100, 1300};
    // The second case expects silence where channel 6 carries 1300 Hz, and the third swaps the
    // first two channels. The line looked for there states the tone that was heard, not the one
    // expected.
    const struct { const char *expected; int status; const char *line; } cases[] = {
        {"300,500,700,900,1100,1300", 0, "channel 6: 1300 Hz"},
        {"300,500,700,900,1100,0", 1, "WRONG"},  // channel 6 is not silent
        {"500,300", 1, "channel 1: 300 Hz (rms"},
    };
    for (const auto &c : cases) {
        Reader reader(m_dir, {"-q", "-C", "--expect", "rate=30000/1001,channels=6,aes=0", "--tones", c.expected});
        {
            Writer writer;
            writeTones(writer, tones, 50);
        }
        std::string output;
        EXPECT_EQ(reader.finish(output), c.status) << c.expected << "\n" << output;
        EXPECT_NE(output.find(c.line), std::string::npos) << c.expected << "\n" << output;
        EXPECT_NE(output.find("frames 50 clips 1 I 5 P 0 B 45"), std::string::npos) << output;
        // Holds for the failing cases too: a wrong tone changes the exit status but is no error of
        // a record.
        EXPECT_EQ(output.find("error:"), std::string::npos) << output;
    }
}

// One fault per case, mostly in frame 5 of ten frames of 25 frames per second stereo, and
// a dropped picture that --allow-gaps accepts.
struct Fault {
    const char *name;
    std::vector<std::string> options;
    // Called for each frame with its index before the frame is written. It may change the
    // descriptors, the sample count, the picture or the stated picture size, where 0 means the
    // true size, or set mutate to alter the encoded record.
    std::function<void(int, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &samples, Bytes &picture,
                       uint32_t &pictureBytes, std::function<void(uint8_t *)> &mutate)> apply;
    // Text that must occur in the output. For the case that succeeds it is the report of the gap.
    const char *error;
    int status = 1;
};

TEST_F(FrameRingCheck, ReportsEachFaultOfARecordOrItsData)
{
    // The reference: eleven pictures; the frames carry the first ten unless a case changes them.
    Bytes reference;
    // The first byte of picture f is f * 7, so neighbouring pictures differ from byte 0 on. The
    // eleventh picture is there for the cases that drop one: their frame 9 carries picture 10.
    for (int f = 0; f < 11; ++f)
        for (int i = 0; i < 1000; ++i)
            reference.push_back(uint8_t(f * 7 + i * 13));
    {
        std::ofstream out(path("reference"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(reference.data()), long(reference.size()));
    }
    const Fault faults[] = {
        {"frame skipped", {"--consecutive"},
         [](int f, AudioFrameDescriptor &a, VideoFrameDescriptor &v, uint32_t &, Bytes &, uint32_t &, auto &) {
             // All later frames are shifted, not just one, so the numbers run 0 to 4 and 6 to 10
             // with a single jump.
             if (f >= 5) a.frameNumber = v.frameNumber = uint64_t(f) + 1;
         }, "frame 6: frame 6 follows frame 4"},
        {"clip starts with a P picture", {"--intra-first"},
         [](int f, AudioFrameDescriptor &a, VideoFrameDescriptor &v, uint32_t &, Bytes &, uint32_t &, auto &) {
             // Clip 2 numbers its frames from 0, so its start is regular and only the picture type
             // is left to object to.
             if (f >= 5) { a.clipId = v.clipId = 2; a.frameNumber = v.frameNumber = uint64_t(f) - 5; }
             if (f == 5) v.pictureType = 2;
         }, "clip 2 frame 0: first picture of the clip is of type P, not I"},
        {"clip restarts at frame 3", {"--consecutive"},
         [](int f, AudioFrameDescriptor &a, VideoFrameDescriptor &v, uint32_t &, Bytes &, uint32_t &, auto &) {
             if (f >= 5) { a.clipId = v.clipId = 2; a.frameNumber = v.frameNumber = uint64_t(f) - 2; }
         }, "clip starts at frame 3, not 0"},
        {"audio off the cadence", {"--cadence"},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &samples, Bytes &, uint32_t &, auto &) {
             // The data size follows the sample count, so record and data agree and only the
             // cadence is off: 1919 * 3 * 2 = 11514 bytes.
             if (f == 5) samples = 1919;
         }, "11514 audio bytes, the cadence gives 1920 samples x 3 x 2"},
        {"record key", {},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &, uint32_t &, auto &mutate) {
             // A part is a 16-byte key, 4 length bytes and a 128-byte descriptor, 148 bytes in
             // all, so this byte is the start of the second part's key.
             if (f == 5) mutate = [](uint8_t *r) { r[148] = 0x06; };
         }, "record keys are wrong"},
        {"reserved byte", {},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &, uint32_t &, auto &mutate) {
             // The 20 skips the key and length of the first part; the byte changed is number 100
             // of its descriptor.
             if (f == 5) mutate = [](uint8_t *r) { r[20 + 100] = 1; };
         }, "reserved descriptor bytes are not zero"},
        {"picture size", {},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &, uint32_t &bytes, auto &) {
             // One less than the 1000 bytes in the triplet, which stays as it is.
             if (f == 5) bytes = 999;
         }, "length 83 1000, the descriptor says 999"},
        {"bits per sample", {},
         [](int f, AudioFrameDescriptor &a, VideoFrameDescriptor &, uint32_t &, Bytes &, uint32_t &, auto &) {
             if (f == 5) a.bitsPerSample = 16;
         }, "audio is 16 bits at 48000 Hz"},
        {"layout change", {},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &v, uint32_t &, Bytes &, uint32_t &, auto &) {
             if (f >= 5) v.height = 1088;
         }, "stream layout changed within the clip"},
        {"expected value", {"--expect", "height=720"},
         [](int, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &, uint32_t &, auto &) {},
         "frame 0: height 1080, expected 720"},
        {"picture not from the source", {"--compare-video", "REFERENCE"},
         [](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &p, uint32_t &, auto &) {
             // Flips one bit, so the pictures before and after still match and the reported
             // position is exact.
             if (f == 5) p[500] ^= 1;
         }, "frame 5: picture differs from the reference at its byte 500"},
        {"picture dropped", {"--compare-video", "REFERENCE"},
         [&reference](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &p, uint32_t &, auto &) {
             // From frame 5 on each frame carries the next picture. Frame 5 begins with 42, the
             // first byte of picture 6, where the reference has 35, hence the difference at byte
             // 0.
             if (f >= 5) p.assign(reference.begin() + (f + 1) * 1000, reference.begin() + (f + 2) * 1000);
         }, "frame 5: picture differs from the reference at its byte 0"},
        {"picture dropped, gaps allowed", {"--compare-video", "REFERENCE", "--allow-gaps"},
         [&reference](int f, AudioFrameDescriptor &, VideoFrameDescriptor &, uint32_t &, Bytes &p, uint32_t &, auto &) {
             // The same data as in the case above. With --allow-gaps the reader skips the 1000
             // bytes of picture 5, finds the rest equal and succeeds.
             if (f >= 5) p.assign(reference.begin() + (f + 1) * 1000, reference.begin() + (f + 2) * 1000);
         }, "video: 1 gaps, 1000 reference bytes skipped", 0},
    };
    for (const Fault &fault : faults) {
        std::vector<std::string> options = fault.options;
        // The table holds a placeholder because the path lies in this test's temporary directory.
        // It is replaced in a copy, as the table is const.
        for (std::string &o : options)
            if (o == "REFERENCE")
                o = path("reference");
        Reader reader(m_dir, options);
        {
            Writer writer;
            for (int f = 0; f < 10; ++f) {
                AudioFrameDescriptor a;
                VideoFrameDescriptor v;
                clipDescriptors(1, uint64_t(f), 2, 25, 1, false, a, v);
                v.pictureType = f == 0 ? 1 : 2;
                uint32_t samples = 1920, pictureBytes = 0;
                Bytes picture(reference.begin() + f * 1000, reference.begin() + (f + 1) * 1000);
                std::function<void(uint8_t *)> mutate;
                // Runs after the defaults are set and before frame(), which takes the sizes from
                // the audio and picture it is given.
                fault.apply(f, a, v, samples, picture, pictureBytes, mutate);
                writer.frame(a, v, Bytes(size_t(samples) * 2 * 3, 0), picture, pictureBytes, mutate);
            }
        }
        std::string output;
        EXPECT_EQ(reader.finish(output), fault.status) << fault.name << "\n" << output;
        EXPECT_NE(output.find(fault.error), std::string::npos) << fault.name << "\n" << output;
        // The line breaks on both sides make sure the verdict is a line of its own and not part of
        // a message.
        EXPECT_NE(output.find(fault.status ? "\nFAILED\n" : "\nok\n"), std::string::npos) << fault.name << "\n" << output;
    }
}

// A descriptor triplet and a data triplet, as the player writes a frame's audio or video
// part into a destination file.
void appendPart(Bytes &file, const uint8_t descriptorKey[16], const uint8_t descriptor[128], uint8_t item,
                uint8_t element, const Bytes &payload)
{
    // Key, length and descriptor are laid out as in a ring record, but the data triplet follows
    // directly, so a file needs no offsets to find it.
    file.insert(file.end(), descriptorKey, descriptorKey + 16);
    file.insert(file.end(), avrecord::DESCRIPTOR_LENGTH, avrecord::DESCRIPTOR_LENGTH + 4);
    file.insert(file.end(), descriptor, descriptor + 128);
    const Bytes head{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, item, 0x01, element,
                     0x01, 0x83, uint8_t(payload.size() >> 16), uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), payload.begin(), payload.end());
}

TEST_F(FrameRingCheck, ChecksTheFramesOfDestinationFiles)
{
    Bytes video, audio;
    for (int f = 0; f < 12; ++f) {
        AudioFrameDescriptor a;
        VideoFrameDescriptor v;
        clipDescriptors(4, uint64_t(f), 2, 30000, 1001, false, a, v);
        v.pictureType = f == 0 ? 1 : 3;
        const Bytes picture(700 + size_t(f), uint8_t(f));
        const Bytes samples(size_t((f % 5 == 1 || f % 5 == 3) ? 1601 : 1602) * 2 * 3, 0);
        v.pictureBytes = uint32_t(picture.size());
        a.dataBytes = uint32_t(samples.size());
        // One buffer serves both parts. That works because appendPart() copies it into the file
        // before encodeVideo() fills it again.
        uint8_t descriptor[128];
        avrecord::encodeAudio(a, descriptor);
        appendPart(audio, avrecord::AUDIO_ITEM_KEY, descriptor, 0x16, 0x01, samples);
        avrecord::encodeVideo(v, descriptor);
        appendPart(video, avrecord::VIDEO_ITEM_KEY, descriptor, 0x15, 0x05, picture);
    }
    // Writes both files anew, runs the checker on them instead of on the rings, and returns its
    // exit status. Each stream is closed at the end of its loop pass, so the files are complete
    // when the program starts.
    auto check = [this](const Bytes &videoFile, const Bytes &audioFile, std::string &output) {
        for (const auto &f : {std::make_pair("video.klv", &videoFile), std::make_pair("audio.klv", &audioFile)}) {
            std::ofstream out(path(f.first), std::ios::binary);
            out.write(reinterpret_cast<const char *>(f.second->data()), long(f.second->size()));
        }
        const testsupport::RunResult r = testsupport::runProgram(
            FRAMERINGCHECK, {"-C", path("video.klv"), path("audio.klv")}, 30000, path("files.txt"));
        output = readFile(path("files.txt"));
        return r.status;
    };
    std::string output;
    EXPECT_EQ(check(video, audio, output), 0) << output;
    // Frame 11 has 700 + 11 = 711 picture bytes. As 11 % 5 is 1, it has 1601 samples, and 1601 * 2
    // * 3 = 9606 audio bytes.
    EXPECT_NE(output.find("clip 4 frame 11 type B video 711 audio 9606 sub 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("frames 12 clips 1 I 1 P 0 B 11"), std::string::npos) << output;

    // Only the last audio byte of frame 11 is missing and the video file is whole, so eleven
    // complete frames must still be counted.
    Bytes cut(audio.begin(), audio.end() - 1);
    EXPECT_EQ(check(video, cut, output), 1) << output;
    EXPECT_NE(output.find("the files end inside a frame"), std::string::npos) << output;
    EXPECT_NE(output.find("frames 11 "), std::string::npos) << output;
}

TEST_F(FrameRingCheck, JoinsLateReportsBeingLappedAndEndsWhenTold)
{
    auto write = [](Writer &writer, int64_t clip, int first, int count) {
        for (int f = first; f < first + count; ++f) {
            AudioFrameDescriptor a;
            VideoFrameDescriptor v;
            clipDescriptors(clip, uint64_t(f), 2, 50, 1, false, a, v);
            v.pictureType = f % 10 == 0 ? 1 : 2;
            writer.frame(a, v, Bytes(960 * 2 * 3, 0), Bytes(200, uint8_t(f)));
        }
    };
    {
        // A reader that joins a running ring takes the records from there on.
        std::unique_ptr<Writer> writer(new Writer);
        // This writer has to be older than the reader and still go before it. Nested blocks cannot
        // do that, so it is held by a pointer and reset.
        write(*writer, 1, 0, 7);
        Reader reader(m_dir, {"-C"});
        write(*writer, 1, 7, 5);
        writer.reset();  // the rings go; the reader ends
        std::string output;
        EXPECT_EQ(reader.finish(output), 0) << output;
        // Frame 6 was the last one written before the reader joined; the five it may count are 7
        // to 11.
        EXPECT_EQ(output.find("frame 6 "), std::string::npos) << output;
        EXPECT_NE(output.find("clip 1 frame 7 type P"), std::string::npos) << output;
        EXPECT_NE(output.find("frames 5 clips 1"), std::string::npos) << output;
    }
    {
        // A reader held up while more than 512 records are written knows it lost some.
        Reader reader(m_dir, {"-q"});
        {
            Writer writer;
            write(writer, 1, 0, 1);
            // Gives the reader time to take the first record, so it already has a position in the
            // ring when it is stopped.
            usleep(100000);
            kill(reader.pid(), SIGSTOP);
            // 600 records are 88 more than the ring holds, so the oldest unread ones are
            // overwritten while the reader stands still.
            write(writer, 1, 1, 600);
            kill(reader.pid(), SIGCONT);
        }
        std::string output;
        EXPECT_EQ(reader.finish(output), 1) << output;
        EXPECT_NE(output.find("the reader was lapped"), std::string::npos) << output;
    }
    {
        // A frame count, an idle time, a signal.
        Writer writer;
        // Five frames are written and the rings stay, so the count alone ends this reader.
        Reader counted(m_dir, {"-n", "3"});
        write(writer, 1, 0, 5);
        std::string output;
        EXPECT_EQ(counted.finish(output), 0) << output;
        EXPECT_NE(output.find("frames 3 clips 1"), std::string::npos) << output;

        Reader idle(m_dir, {"-t", "300"});
        // The frames of clip 1 are still in the ring, but the reader joined after them and must
        // count just these two.
        write(writer, 2, 0, 2);
        EXPECT_EQ(idle.finish(output), 0) << output;
        EXPECT_NE(output.find("frames 2 clips 1"), std::string::npos) << output;

        Reader signalled(m_dir, {"-q"});
        usleep(200000);
        kill(signalled.pid(), SIGTERM);
        EXPECT_EQ(signalled.finish(output), 1) << output;  // no frame seen
        // The summary is printed although SIGTERM came, so the signal ends the reading and not the
        // process outright.
        EXPECT_NE(output.find("frames 0 clips 0"), std::string::npos) << output;
    }
}

// A header ring whose header someone else wrote (any local user may): the reader reports the
// foreign capacity and reads its records inside the ring it mapped.
TEST_F(FrameRingCheck, AForeignCapacityInTheHeaderRingIsReportedAndReadInsideTheRing)
{
    Writer writer;
    for (int f = 0; f < 3; ++f) {
        AudioFrameDescriptor a;
        VideoFrameDescriptor v;
        clipDescriptors(1, uint64_t(f), 2, 50, 1, false, a, v);
        writer.frame(a, v, Bytes(960 * 2 * 3, 0), Bytes(200, uint8_t(f)));
    }
    CircularBufferHeader *h = writer.headers();
    // Set before the reader starts, so it meets the foreign values when it attaches. 2^40 is the
    // 1099511627776 looked for below.
    h->capacity = uint64_t(1) << 40;
    h->totalWritten = uint64_t(1) << 39;
    Reader reader(m_dir, {"-n", "2"});
    // Written after the header was changed, so that the reader has two new records to read with
    // these values in place and ends by its count.
    for (int f = 3; f < 5; ++f) {
        AudioFrameDescriptor a;
        VideoFrameDescriptor v;
        clipDescriptors(1, uint64_t(f), 2, 50, 1, false, a, v);
        writer.frame(a, v, Bytes(960 * 2 * 3, 0), Bytes(200, uint8_t(f)));
    }
    std::string output;
    EXPECT_EQ(reader.finish(output), 1) << output;
    // An exit status alone would not show how the reader ended. Using the foreign capacity to find
    // a record would lead outside the mapped memory and end in a signal.
    EXPECT_EQ(reader.termSignal(), 0) << output;
    EXPECT_NE(output.find("header ring capacity 1099511627776"), std::string::npos) << output;
}

}  // namespace
