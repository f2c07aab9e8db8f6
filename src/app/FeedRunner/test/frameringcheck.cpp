// frameringcheck: the frame server's side of the player's output rings, for tests. Attaches
// to ring 1236 (frame header records) and ring 1233 (frame data) as their reader, in a
// process of its own, before or after their writer created them (a reader that comes first
// makes the all-zero segments that the writer then adopts). Follows the records as they are
// written (their count is the header ring's totalWritten / 296), checks every record and the
// two data blocks it points at, and prints one line per frame:
//   clip 3 frame 0 type I video 187345 audio 34560 sub 0
// then a summary ("frames N clips C ..." and the time from the first frame to the last as
// "span S s"). Given two file names it checks the frames of the player's destination files
// (KLV triplets) the same way instead. Exit status 0 when every check passed and at least one frame was read, 1
// otherwise, 2 on a wrong command line, 3 when a ring cannot be attached.
#include "MediaStreams/AVHeaderRecord.h"
#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include <getopt.h>
#include <signal.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads frame records with their audio and video blocks, checks them and turns the result into an
// exit status. main() parses the Options, opens outputs and references, then calls run() for the
// rings or runFiles() for destination files. Both hand each record to frame(), which decodes it,
// finds its payloads through block() and passes them to the output files, RunMatcher, ToneMeter
// and BurstReader. Problems go to fault(), which only counts and prints, so checking goes on after
// an error and summary() judges at the end. Ring records are taken only after attach() and once
// initialise() has seen a written header.
const char *const USAGE =
    "usage: frameringcheck [-q] [-n FRAMES] [-t IDLE_MS] [--follow] [--ready FILE]\n"
    "                      [-C] [--consecutive] [--intra-first] [--cadence] [--expect NAME=VALUE,...]\n"
    "                      [--video-out FILE] [--audio-out FILE] [--ac3-out FILE]\n"
    "                      [--compare-video REFERENCE] [--compare-ac3 REFERENCE] [--allow-gaps]\n"
    "                      [--tones HZ,...] [VIDEO_FILE AUDIO_FILE]\n"
    "  VIDEO_FILE AUDIO_FILE  check the frames of the player's destination files (-o with KLV\n"
    "                      triplets) instead of the rings\n"
    "  -q                  no line per frame\n"
    "  -n FRAMES           end after this many frames\n"
    "  -t IDLE_MS          end when no frame came for this long\n"
    "  --follow            attach again when the writer removed its rings (else end there)\n"
    "  --ready FILE        create FILE once both rings are attached\n"
    "  -C                  --consecutive --intra-first --cadence\n"
    "  --consecutive       frame numbers run 0, 1, 2, ... within a clip; clip numbers rise\n"
    "  --intra-first       the first picture of every clip is an intra picture\n"
    "  --cadence           audio bytes = 48 kHz samples of the frame (frame-rate cadence) x 3 x channels\n"
    "  --expect            descriptor values of every frame: width height rate(N/D) coding\n"
    "                      interlaced channels aes\n"
    "  --video-out FILE    the coded pictures, one after the other\n"
    "  --audio-out FILE    the audio data (24-bit little-endian samples, channels interleaved)\n"
    "  --ac3-out FILE      the AC-3 frames carried as IEC 61937 bursts on channels 1 and 2\n"
    "  --compare-video REF every clip's pictures are a run of the elementary stream REF\n"
    "  --compare-ac3 REF   every clip's AC-3 frames are a run of the AC-3 frames in REF\n"
    "  --allow-gaps        a compared piece may lie further on in REF (pieces dropped), counted\n"
    "  --tones HZ,...      channel n carries the n-th tone (0: silent)\n";

// One record is an audio and a video descriptor triplet, each a 20-byte head and a 128-byte
// descriptor: 2 x 148 = 296 bytes.
constexpr uint64_t RECORD = avrecord::RECORD_SIZE;
constexpr size_t TRIPLET_HEAD = 20;  // 16-byte key and 4-byte BER length
const uint8_t AUDIO_DATA_KEY[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
const uint8_t VIDEO_DATA_KEY[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};
// Errors past this number are still counted and still fail the run; summary() prints how many were
// held back.
constexpr int MAX_ERROR_LINES = 50;
constexpr int POLL_US = 1000;
constexpr int SAMPLE_RATE = 48000;

// Written by the signal handler and read by the loop in run(), hence the type that a handler may
// store to.
volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// The monotonic clock keeps the idle limit and the printed span right when the wall clock is set
// during a run.
int64_t nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The acquire order keeps later reads, such as the copy of a record, from being done ahead of the
// read of the counter that announces them.
uint64_t load(const uint64_t &word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// 48 kHz samples of frame n at the rate num / den; -1 for a rate without a cadence.
int cadenceSamples(uint32_t num, uint32_t den, uint64_t n)
{
    // Whole rates divide 48000 evenly, for example 48000 / 25 = 1920. A rate of 48 gives 0, which
    // makes the cadence check expect a frame without audio bytes.
    if (den == 1) {
        switch (num) {
        case 24: return 2000;
        case 25: return 1920;
        case 30: return 1600;
        case 50: return 960;
        case 60: return 800;
        case 48: return 0;
        default: return -1;
        }
    }
    if (den == 1001) {
        switch (num) {
        case 24000: return 2002;
        // One frame lasts 1601.6 samples here, so five frames share 8008: 1602 + 1601 + 1602 +
        // 1601 + 1602 for n % 5 = 0 to 4. The pattern hangs on the frame number within the clip,
        // not on a count kept here.
        case 30000: return (n % 5 == 1 || n % 5 == 3) ? 1601 : 1602;
        case 48000: return 0;
        // One frame lasts 800.8 samples, so five share 4004: four of 801 and, at n % 5 = 2, one of
        // 800.
        case 60000: return n % 5 == 2 ? 800 : 801;
        default: return -1;
        }
    }
    return -1;
}

char typeLetter(uint32_t type)
{
    switch (type) {
    case 1: return 'I';
    case 2: return 'P';
    case 3: return 'B';
    case 0: return '-';
    default: return '?';
    }
}

// The command line as parsed. An empty path or a zero limit means that the option was not given;
// Checker keeps a reference to this object, so it must outlive the checker.
struct Options {
    bool quiet = false;
    uint64_t maxFrames = 0;
    int64_t idleMs = 0;
    bool follow = false;
    std::string ready;
    bool consecutive = false, intraFirst = false, cadence = false;
    // Descriptor name to expected value, both as text; checkExpect() compares strings, so a rate
    // is written as 30000/1001.
    std::map<std::string, std::string> expect;
    std::string videoOut, audioOut, ac3Out, compareVideo, compareAc3;
    // Both are set together or not at all; main() picks the mode by filesVideo being empty.
    std::string filesVideo, filesAudio;  // destination files instead of the rings
    std::vector<int> tones;
    bool haveTones = false;
    bool allowGaps = false;
};

// Appends to out, so callers pass an empty vector. An empty file is a success that adds nothing.
bool readFile(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    fclose(f);
    return true;
}

// Follows the pieces of one clip (pictures or AC-3 frames) through a reference file: the
// first piece is looked for anywhere, every later one must follow the previous. Zero
// bytes the player trims from the end of an MPEG-2 picture may be skipped in the reference.
// With gaps allowed a piece may also lie further on (pieces the player dropped).
class RunMatcher {
public:
    explicit RunMatcher(bool allowGaps) : m_allowGaps(allowGaps) {}
    bool load(const std::string &path) { return readFile(path, m_ref); }
    // Drops only the position: the next piece may lie anywhere in the reference again, while the
    // counts run on over all clips.
    void newClip() { m_placed = false; }
    // An empty text when the piece matches, else what is wrong.
    std::string match(const uint8_t *data, size_t length, bool skipZeros)
    {
        // Stops at the zero that begins a 00 00 01 start code. With 00 00 00 00 01 at the
        // position, two zeros are skipped and 00 00 01 is left for the comparison. A piece that
        // starts a clip has no position yet and skips this.
        if (m_placed && skipZeros)
            while (m_pos + 3 <= m_ref.size() && m_ref[m_pos] == 0 &&
                   !(m_ref[m_pos + 1] == 0 && m_ref[m_pos + 2] == 1))
                ++m_pos;
        // The normal case: the piece lies exactly where the previous one ended.
        if (m_placed && m_pos + length <= m_ref.size() && memcmp(&m_ref[m_pos], data, length) == 0) {
            m_pos += length;
            ++m_matched;
            return {};
        }
        if (m_placed && m_allowGaps) {
            // The search starts at the current position, so gaps only go forward. With the
            // position at 1000 and the piece found at 1500, one gap of 500 bytes is counted and
            // the piece still counts as matched.
            auto ahead = std::search(m_ref.begin() + long(m_pos), m_ref.end(), data, data + length);
            if (ahead != m_ref.end()) {
                ++m_gaps;
                m_gapBytes += uint64_t(ahead - m_ref.begin()) - m_pos;
                m_pos = size_t(ahead - m_ref.begin()) + length;
                ++m_matched;
                return {};
            }
        }
        std::string fault;
        // Counts the equal leading bytes to tell where the two part. A piece that runs over the
        // end of the reference reports the offset of that end.
        if (m_placed) {
            size_t at = 0;
            while (at < length && m_pos + at < m_ref.size() && m_ref[m_pos + at] == data[at])
                ++at;
            fault = "differs from the reference at its byte " + std::to_string(at) + " (reference offset " +
                    std::to_string(m_pos + at) + ")";
        }
        // Reached by the first piece of a clip and by one that failed above. The search covers the
        // whole reference and takes the first place that fits, which may lie before the old
        // position.
        auto found = std::search(m_ref.begin(), m_ref.end(), data, data + length);
        if (found == m_ref.end()) {
            // Without a position the next piece is looked for from the start, so one foreign piece
            // does not make all later ones fail.
            m_placed = false;
            return fault.empty() ? "is not in the reference" : fault;
        }
        if (!fault.empty())
            fault += ", found again at " + std::to_string(found - m_ref.begin());
        // The position moves even after a mismatch, so the following pieces are compared from the
        // new place. The piece itself is then reported as a fault and not counted as matched,
        // which also keeps the total below the number of pieces in summary().
        m_pos = size_t(found - m_ref.begin()) + length;
        m_placed = true;
        if (fault.empty())
            ++m_matched;
        return fault;
    }
    uint64_t matched() const { return m_matched; }
    uint64_t gaps() const { return m_gaps; }
    uint64_t gapBytes() const { return m_gapBytes; }

private:
    bool m_allowGaps;
    uint64_t m_gaps = 0, m_gapBytes = 0;
    std::vector<uint8_t> m_ref;
    size_t m_pos = 0;
    bool m_placed = false;
    uint64_t m_matched = 0;
};

// Power of the candidate tones in every channel, by Goertzel's recurrence over blocks of
// 100 ms.
class ToneMeter {
public:
    void setup(const std::vector<int> &tones)
    {
        // Zeros, which stand for silent channels, and repeated tones are left out: 1000,0,1000,440
        // gives the candidates 1000 and 440. This must run before the first add(), because each
        // channel sizes its state by this list once.
        for (int f : tones)
            if (f > 0 && std::find(m_freqs.begin(), m_freqs.end(), f) == m_freqs.end())
                m_freqs.push_back(f);
    }
    void add(const uint8_t *samples, uint32_t frames, uint32_t channels)
    {
        // The list only grows, so a clip with fewer channels leaves the measurements of the others
        // as they were.
        if (m_channels.size() < channels)
            m_channels.resize(channels);
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) {
                const uint8_t *s = samples + (size_t(i) * channels + c) * 3;
                // The three little-endian bytes go into the top of a 32-bit word and the shift
                // back by 8 extends the sign: 00 00 80 becomes -8388608, which is -1.0 after the
                // division by 2^23.
                int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
                push(m_channels[c], double(v) / 8388608.0);
            }
    }
    // Dominant candidate of a channel, 0 when silent.
    int dominant(size_t c, double &rms) const
    {
        const Channel &ch = m_channels[c];
        // The level covers every sample added, across clips. Below 0.0001 of full scale the
        // channel counts as silent; this test also protects the power list, which is still empty
        // for a channel without samples.
        rms = ch.count ? std::sqrt(ch.energy / double(ch.count)) : 0;
        if (rms < 1e-4 || m_freqs.empty())
            return 0;
        size_t best = 0;
        // Only a larger power replaces the best, so on a tie the tone named first on the command
        // line wins.
        for (size_t k = 1; k < m_freqs.size(); ++k)
            if (ch.power[k] > ch.power[best])
                best = k;
        return m_freqs[best];
    }
    size_t channels() const { return m_channels.size(); }

private:
    // 4800 samples, or 100 ms, which makes the filters about 10 Hz wide: enough to tell usual test
    // tones apart while a break in the signal spoils a single block.
    static constexpr int BLOCK = SAMPLE_RATE / 10;
    // s1 and s2 hold the last two values of the recurrence and power the sum over finished blocks,
    // one entry per candidate tone in the order of m_freqs.
    struct Channel {
        std::vector<double> s1, s2, power;
        double energy = 0;
        uint64_t count = 0;
        int inBlock = 0;
    };
    void push(Channel &ch, double x)
    {
        if (ch.power.empty()) {
            ch.s1.assign(m_freqs.size(), 0);
            ch.s2.assign(m_freqs.size(), 0);
            ch.power.assign(m_freqs.size(), 0);
        }
        ch.energy += x * x;
        ++ch.count;
        for (size_t k = 0; k < m_freqs.size(); ++k) {
            const double coeff = 2 * std::cos(2 * M_PI * m_freqs[k] / SAMPLE_RATE);
            // One step of a resonator tuned to the tone: s[n] = x[n] + 2 cos(w) s[n-1] - s[n-2]. A
            // sample at that frequency adds up in it, others largely cancel over the block.
            const double s = x + coeff * ch.s1[k] - ch.s2[k];
            ch.s2[k] = ch.s1[k];
            ch.s1[k] = s;
        }
        if (++ch.inBlock == BLOCK) {
            for (size_t k = 0; k < m_freqs.size(); ++k) {
                const double coeff = 2 * std::cos(2 * M_PI * m_freqs[k] / SAMPLE_RATE);
                // The squared magnitude at the tone needs just the last two values of the
                // recurrence. They are then cleared so that each block is measured by itself, and
                // powers are summed, so a phase jump between blocks cannot cancel what was found
                // before. Samples of an unfinished block are not in the power, though they are in
                // the level.
                ch.power[k] += ch.s1[k] * ch.s1[k] + ch.s2[k] * ch.s2[k] - coeff * ch.s1[k] * ch.s2[k];
                ch.s1[k] = ch.s2[k] = 0;
            }
            ch.inBlock = 0;
        }
    }
    std::vector<int> m_freqs;
    std::vector<Channel> m_channels;
};

// IEC 61937 bursts in the 16-bit words of channels 1 and 2, turned back into AC-3 frames.
class BurstReader {
public:
    // A burst cut off by the end of a clip is dropped, so its words are not joined with audio of
    // the next clip.
    void newClip() { m_words.clear(); m_start = 0; }
    void add(const uint8_t *samples, uint32_t frames, uint32_t channels)
    {
        if (channels < 2)
            return;
        for (uint32_t i = 0; i < frames; ++i) {
            const uint8_t *s = samples + size_t(i) * channels * 3;
            // The 16-bit word sits in the upper two bytes of each 24-bit sample; the lowest byte
            // is left out. Channel 1 takes bytes 0 to 2 and channel 2 bytes 3 to 5, and their
            // words alternate in the list.
            m_words.push_back(uint16_t(s[1] | s[2] << 8));
            m_words.push_back(uint16_t(s[4] | s[5] << 8));
        }
    }
    // The next whole burst's AC-3 frame; false when none is complete yet.
    bool next(std::vector<uint8_t> &frame, uint16_t &pc)
    {
        for (;;) {
            // Skips stuffing up to the two sync words. The last word is kept even when nothing was
            // found, because it may be the first sync word with its partner arriving in the next
            // frame.
            while (m_start + 1 < m_words.size() &&
                   !(m_words[m_start] == SPDIF_PA && m_words[m_start + 1] == SPDIF_PB))
                ++m_start;
            // Four header words are needed: two sync words, Pc with the data type and Pd with the
            // length. The position stays at the burst, so a later call starts again from its
            // header.
            if (m_start + 4 > m_words.size())
                return compact(), false;
            pc = m_words[m_start + 2];
            // Pd counts bits. A value of 14336 gives 1792 bytes, or 896 words after the header; an
            // odd number of bytes is rounded up to a whole word.
            const size_t bytes = m_words[m_start + 3] / 8;
            const size_t words = (bytes + 1) / 2;
            if (m_start + 4 + words > m_words.size())
                return compact(), false;
            frame.resize(bytes);
            for (size_t k = 0; k < bytes; ++k) {
                const uint16_t w = m_words[m_start + 4 + k / 2];
                // The first byte of the stream is the high half of a word: 0x0B77 gives 0B, then
                // 77.
                frame[k] = uint8_t(k % 2 == 0 ? w >> 8 : w);
            }
            m_start += 4 + words;
            return true;
        }
    }

private:
    static constexpr uint16_t SPDIF_PA = 0xF872, SPDIF_PB = 0x4E1F;
    void compact()
    {
        // Consumed words are erased only after more than 65536 have gathered, since each erase
        // moves all that remain. Positions count from the front, so m_start goes back to 0 with
        // it.
        if (m_start > (1u << 16)) {
            m_words.erase(m_words.begin(), m_words.begin() + long(m_start));
            m_start = 0;
        }
    }
    std::vector<uint16_t> m_words;
    size_t m_start = 0;
};

// The clip that the frames belong to now. The two descriptors are those of its first frame read,
// and later frames are compared with them for a change of layout.
struct ClipState {
    int64_t id = 0;
    uint64_t frames = 0;
    uint64_t lastFrame = 0;
    AudioFrameDescriptor audio;
    VideoFrameDescriptor video;
};

class Checker {
public:
    explicit Checker(const Options &o) : m_o(o) {}

    bool open()
    {
        // An unset path counts as success and leaves the file null, which later code takes as not
        // asked for. An existing file is emptied.
        auto output = [](const std::string &path, FILE *&f) {
            if (path.empty())
                return true;
            f = fopen(path.c_str(), "wb");
            if (!f)
                fprintf(stderr, "frameringcheck: cannot create %s: %s\n", path.c_str(), strerror(errno));
            return f != nullptr;
        };
        // The reference is read into memory whole, before any ring is attached, so slow reading
        // cannot make the reader fall behind the writer.
        auto reference = [this](const std::string &path, std::unique_ptr<RunMatcher> &m) {
            if (path.empty())
                return true;
            m.reset(new RunMatcher(m_o.allowGaps));
            if (m->load(path))
                return true;
            fprintf(stderr, "frameringcheck: cannot read %s\n", path.c_str());
            return false;
        };
        m_tones.setup(m_o.tones);
        // Stops at the first failure; files opened by then are closed by the destructor.
        return output(m_o.videoOut, m_videoOut) && output(m_o.audioOut, m_audioOut) &&
               output(m_o.ac3Out, m_ac3Out) && reference(m_o.compareVideo, m_videoRef) &&
               reference(m_o.compareAc3, m_ac3Ref);
    }

    ~Checker()
    {
        for (FILE *f : {m_videoOut, m_audioOut, m_ac3Out})
            if (f)
                fclose(f);
    }

    int run();
    int runFiles(const std::string &videoPath, const std::string &audioPath);

private:
    bool attach();
    void initialise();
    bool removed() const;
    // One frame: its record and, from destination files, its two data triplets (from the
    // data ring when not given).
    void frame(const uint8_t *record, const uint8_t *audioTriplet = nullptr, const uint8_t *videoTriplet = nullptr);
    bool block(const char *what, const uint8_t key[16], uint64_t offset, uint64_t length,
               const uint8_t *&payload, const uint8_t *given);
    void newClip(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v);
    void checkExpect(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v);
    void audioPayload(const AudioFrameDescriptor &a, const uint8_t *data);
    void fault(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int summary();

    const Options &m_o;
    std::unique_ptr<CCircularBuffer> m_data, m_headers;
    bool m_initialised = false;    // the ring's header has been written by its creator
    bool m_attachedFirst = false;  // the header was still zero when this reader attached
    uint64_t m_consumed = 0;       // records taken from ring 1236
    uint64_t m_slots = 0;          // records the header ring holds
    bool m_haveNextOffset = false;
    uint64_t m_nextOffset = 0;     // where the next audio block must lie in ring 1233
    bool m_haveClip = false;
    bool m_joinedLate = false;
    ClipState m_clip;
    int64_t m_current[2] = {0, 0}; // clip and frame of the record being checked
    uint64_t m_frames = 0, m_clips = 0, m_types[4] = {0, 0, 0, 0};
    uint64_t m_videoBytes = 0, m_audioBytes = 0, m_subtitleFrames = 0, m_ac3Frames = 0;
    std::vector<uint32_t> m_subtitles;
    uint64_t m_errors = 0;
    int64_t m_firstFrameMs = 0, m_lastFrameMs = 0;  // when the first and the last frame were read
    FILE *m_videoOut = nullptr, *m_audioOut = nullptr, *m_ac3Out = nullptr;
    std::unique_ptr<RunMatcher> m_videoRef, m_ac3Ref;
    ToneMeter m_tones;
    BurstReader m_bursts;
};

// The caller's position comes from m_current, which frame() sets first of all. Errors found
// outside a frame therefore carry the clip and frame of the last record, or 0 and 0 before the
// first. The return before the formatting keeps a broken stream from flooding the output.
void Checker::fault(const char *format, ...)
{
    ++m_errors;
    if (m_errors > MAX_ERROR_LINES)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("error: clip %" PRId64 " frame %" PRId64 ": %s\n", m_current[0], m_current[1], text);
}

// Also used by run() to follow a writer that made new rings, so everything tied to the old
// segments is replaced or reset here. Clip state and totals are kept, which lets the checks of
// rising clip numbers go on over the change. On failure run() ends with status 3.
bool Checker::attach()
{
    m_data.reset(new CCircularBuffer);
    m_headers.reset(new CCircularBuffer);
    if (m_data->init(feedrunner::AV_DATA_RING_CAPACITY, feedrunner::RING_KEY_AV_DATA, false,
                     feedrunner::AV_DATA_RING_BLOCK_SIZE) != 0 ||
        m_headers->init(feedrunner::AV_HEADER_RING_CAPACITY, feedrunner::RING_KEY_AV_HEADERS, false,
                        feedrunner::AV_HEADER_RING_BLOCK_SIZE) != 0) {
        fprintf(stderr, "frameringcheck: cannot attach rings %d and %d: %s\n", feedrunner::RING_KEY_AV_DATA,
                feedrunner::RING_KEY_AV_HEADERS, strerror(errno));
        return false;
    }
    m_initialised = false;
    // Must be read before initialise(): a zero capacity means that no writer has set up the header
    // yet, and so that not one record has been missed.
    m_attachedFirst = load(m_headers->header()->capacity) == 0;
    m_haveNextOffset = false;
    // A ring that runs already is joined at its current record; one whose header is still
    // zero (made here, or not yet written by its creator) is read from its first record.
    m_joinedLate = false;
    initialise();
    return true;
}

// Called on each pass of run() and does its work once per attachment, as soon as the header has a
// capacity. It decides where reading starts: after 500 records of 296 bytes a late reader begins
// at 148000 / 296 = 500, one that came first at 0.
void Checker::initialise()
{
    CircularBufferHeader *h = m_headers->header();
    if (m_initialised || load(h->capacity) == 0)
        return;
    const bool first = m_attachedFirst;
    m_attachedFirst = false;
    m_initialised = true;
    // Records are read inside the ring mapped here, whatever capacity the header gives.
    m_slots = feedrunner::AV_HEADER_RING_CAPACITY / RECORD;
    const uint64_t capacity = load(h->capacity), blockSize = load(h->blockSize);
    // A wrong size is reported but does not stop the run; reading goes on with the expected sizes.
    if (capacity != feedrunner::AV_HEADER_RING_CAPACITY || blockSize != RECORD)
        fault("header ring capacity %" PRIu64 " block size %" PRIu64, capacity, blockSize);
    const CircularBufferHeader *d = m_data->header();
    const uint64_t dataCapacity = load(d->capacity), dataBlockSize = load(d->blockSize);
    if (dataCapacity != feedrunner::AV_DATA_RING_CAPACITY || dataBlockSize != feedrunner::AV_DATA_RING_BLOCK_SIZE)
        fault("data ring capacity %" PRIu64 " block size %" PRIu64, dataCapacity, dataBlockSize);
    m_consumed = first ? 0 : load(h->totalWritten) / RECORD;
    // Lets the first clip begin in its middle: newClip() then accepts a first frame other than 0
    // and a first picture that is not an intra picture.
    m_joinedLate = m_consumed > 0;
}

// True once the writer marked the header ring for removal.
bool Checker::removed() const
{
    // A failed query is taken as removed too. A segment marked for removal stays mapped here until
    // this process detaches, so its remaining records can still be read.
    shmid_ds ds;
    if (shmctl(m_headers->segmentId(), IPC_STAT, &ds) != 0)
        return true;
    return (ds.shm_perm.mode & SHM_DEST) != 0;
}

// Polls the header ring and takes every record the writer has completed. It ends on a signal,
// after the wanted number of frames, after the idle time, or when the writer has removed the ring
// and all its records are read; each of these leads to summary().
int Checker::run()
{
    if (!attach())
        return 3;
    // Made after both rings are attached, so a script can wait for the file before it starts the
    // writer and miss no frame.
    if (!m_o.ready.empty()) {
        FILE *f = fopen(m_o.ready.c_str(), "w");
        if (f)
            fclose(f);
    }
    std::vector<uint8_t> record(RECORD);
    int64_t lastActivity = nowMs(), lastRemovalCheck = 0;
    while (!g_stop && !(m_o.maxFrames && m_frames >= m_o.maxFrames)) {
        CircularBufferHeader *h = m_headers->header();
        initialise();
        bool progressed = false;
        if (m_initialised && m_slots) {
            const uint64_t written = load(h->totalWritten) / RECORD;
            // This has to come before the subtraction below, which is unsigned and would turn a
            // smaller count into a huge lead.
            if (written < m_consumed) {
                // The writer started the ring afresh in the same segment.
                m_consumed = 0;
                m_haveNextOffset = false;
            }
            // Slot i is used again every m_slots records, so anything further back is gone. The
            // reader jumps to half a ring behind the writer to gain time. With 100 slots, 250
            // written and 100 consumed, it goes on at 200 and reports 100 lost.
            if (written - m_consumed > m_slots) {
                fault("the reader was lapped: %" PRIu64 " records lost", written - m_consumed - m_slots / 2);
                m_consumed = written - m_slots / 2;
                m_haveNextOffset = false;
            }
            while (m_consumed < written && !(m_o.maxFrames && m_frames >= m_o.maxFrames)) {
                // Copied out first, so that the checks work on bytes the writer can no longer
                // change.
                memcpy(record.data(), m_headers->data() + (m_consumed % m_slots) * RECORD, RECORD);
                const uint64_t k = m_consumed++;
                // The count is read again after the copy. With 100 slots, record 5 shares its slot
                // with record 105, so a count of 106 or more means the copy may hold the newer
                // record, and it is thrown away.
                if (load(h->totalWritten) / RECORD - k > m_slots) {
                    fault("record %" PRIu64 " was overwritten while it was read", k);
                    // The offset expected next came from the record before the lost one; keeping
                    // it would report a second, false error for the next frame.
                    m_haveNextOffset = false;
                    continue;
                }
                frame(record.data());
                progressed = true;
            }
        }
        const int64_t now = nowMs();
        if (progressed) {
            lastActivity = now;
            // After progress the counter is looked at again without sleeping, so a backlog is
            // worked off at full speed.
            continue;
        }
        // The time runs from the attachment as well, so a writer that never starts also ends the
        // wait.
        if (m_o.idleMs && now - lastActivity >= m_o.idleMs)
            break;
        if (now - lastRemovalCheck >= 20) {
            lastRemovalCheck = now;
            // The removal query is a system call and is made at most every 20 ms. Both conditions
            // are needed: records written just before the removal must be read before the ring is
            // left.
            if (removed() && load(h->totalWritten) / RECORD == m_consumed) {
                if (!m_o.follow)
                    break;
                if (!attach())
                    return 3;
                continue;
            }
        }
        // One millisecond between looks keeps the processor free while frames arrive tens of
        // milliseconds apart.
        usleep(POLL_US);
    }
    return summary();
}

// The frames of the destination files that the player writes with -o when their names do
// not end in "aif" / "m2v": per frame, the audio file holds the audio descriptor triplet and
// the audio data triplet, the video file the video descriptor triplet and the picture's.
int Checker::runFiles(const std::string &videoPath, const std::string &audioPath)
{
    std::vector<uint8_t> video, audio;
    if (!readFile(videoPath, video) || !readFile(audioPath, audio)) {
        fprintf(stderr, "frameringcheck: cannot read %s or %s\n", videoPath.c_str(), audioPath.c_str());
        return 2;
    }
    // One part: the descriptor triplet, then the data triplet; its size, 0 when it is cut.
    auto part = [](const std::vector<uint8_t> &file, size_t at) -> size_t {
        const size_t head = avrecord::DESCRIPTOR_SIZE + 2 * TRIPLET_HEAD;
        if (file.size() - at < head)
            return 0;
        const uint8_t *p = &file[at + TRIPLET_HEAD + avrecord::DESCRIPTOR_SIZE + 16];
        const size_t length = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        return file.size() - at - head < length ? 0 : head + length;
    };
    size_t va = 0, aa = 0;
    std::vector<uint8_t> record(RECORD);
    // Goes on while either file has data left, so a file with more frames than the other ends in
    // the error below instead of passing unnoticed.
    while (va < video.size() || aa < audio.size()) {
        const size_t vl = va < video.size() ? part(video, va) : 0;
        const size_t al = aa < audio.size() ? part(audio, aa) : 0;
        if (!vl || !al) {
            fault("the files end inside a frame (video at %zu of %zu, audio at %zu of %zu)", va, video.size(), aa,
                  audio.size());
            break;
        }
        // The record the ring writer would have built from the two descriptor triplets.
        memcpy(&record[avrecord::AUDIO_KEY_OFFSET], &audio[aa], TRIPLET_HEAD + avrecord::DESCRIPTOR_SIZE);
        memcpy(&record[avrecord::VIDEO_KEY_OFFSET], &video[va], TRIPLET_HEAD + avrecord::DESCRIPTOR_SIZE);
        const size_t data = TRIPLET_HEAD + avrecord::DESCRIPTOR_SIZE;
        frame(record.data(), &audio[aa + data], &video[va + data]);
        va += vl;
        aa += al;
    }
    return summary();
}

// One data triplet of ring 1233: its key, its length and where it lies.
bool Checker::block(const char *what, const uint8_t key[16], uint64_t offset, uint64_t length,
                    const uint8_t *&payload, const uint8_t *given)
{
    const uint64_t capacity = feedrunner::AV_DATA_RING_CAPACITY;
    // The offset is tested first so that capacity - offset cannot wrap below zero. The head counts
    // too: a block needs length + 20 bytes up to the end of the ring.
    if (!given && (offset > capacity || length + TRIPLET_HEAD > capacity - offset)) {
        fault("%s block at %" PRIu64 " of %" PRIu64 " bytes runs past the ring's end", what, offset, length);
        return false;
    }
    const uint8_t *p = given ? given : m_data->data() + offset;
    if (memcmp(p, key, 16) != 0) {
        fault("%s block at %" PRIu64 " has a wrong data key", what, offset);
        return false;
    }
    // 0x83 announces three length bytes, high byte first: 34560 is stored as 83 00 87 00. The
    // length must equal the descriptor's, which the callers then use as the size to read.
    const uint64_t ber = uint64_t(p[17]) << 16 | uint64_t(p[18]) << 8 | p[19];
    if (p[16] != 0x83 || ber != length) {
        fault("%s block at %" PRIu64 ": length %02X %" PRIu64 ", the descriptor says %" PRIu64, what, offset,
              p[16], ber, length);
        return false;
    }
    payload = p + TRIPLET_HEAD;
    return true;
}

// Judges the change from the old clip before m_clip is overwritten. The reference matchers and the
// burst reader start afresh, while the tone measurements and the expected data offset run on,
// because the data ring is filled without a break between clips.
void Checker::newClip(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v)
{
    const bool first = !m_haveClip;
    if (!first && m_o.consecutive && a.clipId <= m_clip.id)
        fault("clip number %" PRId64 " follows clip %" PRId64, a.clipId, m_clip.id);
    // Only the very first clip after a late join is excused; every later clip must start at frame
    // 0.
    if (m_o.consecutive && a.frameNumber != 0 && !(first && m_joinedLate))
        fault("clip starts at frame %" PRIu64 ", not 0", a.frameNumber);
    if (m_o.intraFirst && v.pictureType != 1 && !(first && m_joinedLate))
        fault("first picture of the clip is of type %c, not I", typeLetter(v.pictureType));
    m_haveClip = true;
    m_clip = ClipState();
    m_clip.id = a.clipId;
    m_clip.audio = a;
    m_clip.video = v;
    ++m_clips;
    if (m_videoRef)
        m_videoRef->newClip();
    if (m_ac3Ref)
        m_ac3Ref->newClip();
    m_bursts.newClip();
}

void Checker::checkExpect(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v)
{
    // parseExpect() lets through only the names handled here, so actual is always filled. The
    // comparison is of text: 1920 matches, 01920 does not.
    for (const auto &e : m_o.expect) {
        std::string actual;
        if (e.first == "width") actual = std::to_string(v.width);
        else if (e.first == "height") actual = std::to_string(v.height);
        else if (e.first == "rate") actual = std::to_string(v.rateNum) + "/" + std::to_string(v.rateDen);
        else if (e.first == "coding") actual = std::to_string(v.codingKind);
        else if (e.first == "interlaced") actual = std::to_string(v.interlaced);
        else if (e.first == "channels") actual = std::to_string(a.channels);
        else if (e.first == "aes") actual = std::to_string(a.aesActive);
        if (actual != e.second)
            fault("%s %s, expected %s", e.first.c_str(), actual.c_str(), e.second.c_str());
    }
}

// Gets a payload whose size block() has confirmed as dataBytes. The raw audio is written out
// before any interpretation, so the output file is complete even if the channel count is wrong.
void Checker::audioPayload(const AudioFrameDescriptor &a, const uint8_t *data)
{
    if (m_audioOut)
        fwrite(data, 1, a.dataBytes, m_audioOut);
    // Zero channels were reported by frame() already; going on would divide by zero.
    if (!a.channels)
        return;
    const uint32_t samples = a.dataBytes / (3 * a.channels);
    if (m_o.haveTones)
        m_tones.add(data, samples, a.channels);
    if (!m_ac3Out && !m_ac3Ref)
        return;
    m_bursts.add(data, samples, a.channels);
    std::vector<uint8_t> ac3;
    uint16_t pc = 0;
    // A burst need not line up with a video frame: one call may finish none, one or several, and
    // the rest waits in m_bursts for the next frame.
    while (m_bursts.next(ac3, pc)) {
        ++m_ac3Frames;
        // The low five bits of Pc are the data type, 1 for AC-3, and an AC-3 frame starts with the
        // sync bytes 0B 77. A bad burst is still counted, written and compared.
        if ((pc & 0x1F) != 1 || ac3.size() < 6 || ac3[0] != 0x0B || ac3[1] != 0x77)
            fault("burst %" PRIu64 " (Pc %04X, %zu bytes) carries no AC-3 frame", m_ac3Frames, pc, ac3.size());
        if (m_ac3Out)
            fwrite(ac3.data(), 1, ac3.size(), m_ac3Out);
        if (m_ac3Ref) {
            const std::string text = m_ac3Ref->match(ac3.data(), ac3.size(), false);
            if (!text.empty())
                fault("AC-3 frame of burst %" PRIu64 " %s", m_ac3Frames, text.c_str());
        }
    }
}

// Runs all checks on one record without stopping at the first error, so one bad frame may give
// several lines. The order matters in places: the position for fault() is set first, and the clip
// is settled before the payloads are matched, so that a new clip's first picture is looked for
// afresh.
void Checker::frame(const uint8_t *r, const uint8_t *audioTriplet, const uint8_t *videoTriplet)
{
    const AudioFrameDescriptor a = avrecord::decodeAudio(r + avrecord::AUDIO_DESCRIPTOR_OFFSET);
    const VideoFrameDescriptor v = avrecord::decodeVideo(r + avrecord::VIDEO_DESCRIPTOR_OFFSET);
    m_current[0] = v.clipId;
    m_current[1] = int64_t(v.frameNumber);
    ++m_frames;
    m_lastFrameMs = nowMs();
    if (m_frames == 1)
        m_firstFrameMs = m_lastFrameMs;

    // The record's framing.
    if (memcmp(r + avrecord::AUDIO_KEY_OFFSET, avrecord::AUDIO_ITEM_KEY, 16) != 0 ||
        memcmp(r + avrecord::VIDEO_KEY_OFFSET, avrecord::VIDEO_ITEM_KEY, 16) != 0)
        fault("record keys are wrong");
    if (memcmp(r + avrecord::AUDIO_LENGTH_OFFSET, avrecord::DESCRIPTOR_LENGTH, 4) != 0 ||
        memcmp(r + avrecord::VIDEO_LENGTH_OFFSET, avrecord::DESCRIPTOR_LENGTH, 4) != 0)
        fault("record lengths are not 83 00 00 80");
    const uint8_t *ad = r + avrecord::AUDIO_DESCRIPTOR_OFFSET;
    const uint8_t *vd = r + avrecord::VIDEO_DESCRIPTOR_OFFSET;
    // Everything between the last defined field and the end of the descriptor must be zero, so
    // data put there by a changed writer shows up here.
    if (std::any_of(ad + avrecord::audio::END, ad + avrecord::DESCRIPTOR_SIZE, [](uint8_t b) { return b; }) ||
        std::any_of(vd + avrecord::video::END, vd + avrecord::DESCRIPTOR_SIZE, [](uint8_t b) { return b; }))
        fault("reserved descriptor bytes are not zero");
    if (memcmp(vd + avrecord::video::MARKER, avrecord::VIDEO_MARKER, 4) != 0 || vd[avrecord::video::THREE] != 3 ||
        vd[avrecord::video::THREE + 1] != 0)
        fault("video descriptor marker or constant 3 is wrong");

    // The audio descriptor.
    if (a.clipId != v.clipId || a.frameNumber != v.frameNumber)
        fault("audio descriptor is clip %" PRId64 " frame %" PRIu64, a.clipId, a.frameNumber);
    if (a.bitsPerSample != 24 || a.sampleRate != 48000)
        fault("audio is %u bits at %u Hz", a.bitsPerSample, a.sampleRate);
    if (a.rateNum != v.rateNum || a.rateDen != v.rateDen)
        fault("audio frame rate %u/%u, video %u/%u", a.rateNum, a.rateDen, v.rateNum, v.rateDen);
    if (a.channels == 0 || a.channels > 16 || a.dataBytes % (3 * std::max(a.channels, 1u)) != 0)
        fault("%u audio bytes for %u channels", a.dataBytes, a.channels);
    if (a.aesActive > 1)
        fault("IEC 61937 flag %u", a.aesActive);

    // The video descriptor.
    if (v.width <= 0 || v.height <= 0)
        fault("picture size %d x %d", v.width, v.height);
    if (v.rateNum == 0 || v.rateDen == 0)
        fault("frame rate %u/%u", v.rateNum, v.rateDen);
    if (v.codingKind > 2)
        fault("coding kind %u", v.codingKind);
    // Type 0, a picture of unknown type, is accepted for coding kind 2 alone; it is printed as a
    // dash.
    if (v.pictureType < 1 || v.pictureType > 3) {
        if (!(v.codingKind == 2 && v.pictureType == 0))
            fault("picture type %u", v.pictureType);
    }
    if (v.pictureBytes == 0)
        fault("empty picture");
    if (v.interlaced > 1)
        fault("interlaced flag %u", v.interlaced);
    if (le32(vd + avrecord::video::FIELD) != 0)
        fault("field flag %u", le32(vd + avrecord::video::FIELD));

    // Clips and their run of frames.
    if (!m_haveClip || a.clipId != m_clip.id) {
        newClip(a, v);
    } else {
        if (m_o.consecutive && a.frameNumber != m_clip.lastFrame + 1)
            fault("frame %" PRIu64 " follows frame %" PRIu64, a.frameNumber, m_clip.lastFrame);
        const AudioFrameDescriptor &ca = m_clip.audio;
        const VideoFrameDescriptor &cv = m_clip.video;
        if (v.width != cv.width || v.height != cv.height || v.rateNum != cv.rateNum || v.rateDen != cv.rateDen ||
            v.codingKind != cv.codingKind || v.interlaced != cv.interlaced || a.channels != ca.channels ||
            a.aesActive != ca.aesActive)
            fault("stream layout changed within the clip");
    }
    m_clip.lastFrame = a.frameNumber;
    ++m_clip.frames;
    // At 25 frames per second and 6 channels a frame must hold 1920 x 3 x 6 = 34560 bytes. A
    // negative result means a rate without a cadence and has to be caught before the conversion to
    // unsigned.
    if (m_o.cadence) {
        const int samples = cadenceSamples(v.rateNum, v.rateDen, a.frameNumber);
        if (samples < 0)
            fault("frame rate %u/%u has no audio cadence", v.rateNum, v.rateDen);
        else if (a.dataBytes != uint32_t(samples) * 3 * a.channels)
            fault("%u audio bytes, the cadence gives %d samples x 3 x %u", a.dataBytes, samples, a.channels);
    }
    checkExpect(a, v);

    // The data blocks: the audio triplet, then the video triplet, each where the ring's
    // reservation puts it.
    const uint64_t capacity = feedrunner::AV_DATA_RING_CAPACITY;
    // A block is never split at the ring's end but moved to offset 0. With a capacity of 1000, 100
    // bytes at 900 just fit and stay, while 100 bytes at 950 go to 0.
    auto reserved = [capacity](uint64_t at, uint64_t length) { return at + length <= capacity ? at : 0; };
    const uint64_t audioLength = uint64_t(a.dataBytes) + TRIPLET_HEAD;
    const uint64_t videoLength = uint64_t(v.pictureBytes) + TRIPLET_HEAD;
    if (!audioTriplet) {
        // The expected place follows from the previous record, so it can be tested only when that
        // record was read. The video block is tested against the audio block of its own record and
        // needs no history.
        if (m_haveNextOffset && a.dataOffset != reserved(m_nextOffset, audioLength))
            fault("audio block at %" PRIu64 ", the previous frame ended at %" PRIu64, a.dataOffset, m_nextOffset);
        if (v.dataOffset != reserved(a.dataOffset + audioLength, videoLength))
            fault("video block at %" PRIu64 ", the audio block ends at %" PRIu64, v.dataOffset,
                  a.dataOffset + audioLength);
        m_haveNextOffset = true;
        // Taken from the offset found, not from the one expected, so one misplaced block does not
        // make every later frame fail.
        m_nextOffset = v.dataOffset + videoLength;
    }
    const uint8_t *audio = nullptr, *picture = nullptr;
    if (block("audio", AUDIO_DATA_KEY, a.dataOffset, a.dataBytes, audio, audioTriplet))
        audioPayload(a, audio);
    if (block("video", VIDEO_DATA_KEY, v.dataOffset, v.pictureBytes, picture, videoTriplet)) {
        if (m_videoOut)
            fwrite(picture, 1, v.pictureBytes, m_videoOut);
        if (m_videoRef) {
            // Skipping zeros in the reference is allowed for coding kind 0 only; the other kinds
            // must follow on byte for byte.
            const std::string text = m_videoRef->match(picture, v.pictureBytes, v.codingKind == 0);
            if (!text.empty())
                fault("picture %s", text.c_str());
        }
    }

    // Types above 3 share entry 0 with the unknown ones, which keeps the index inside the array;
    // summary() prints entries 1 to 3 only.
    ++m_types[v.pictureType < 4 ? v.pictureType : 0];
    m_videoBytes += v.pictureBytes;
    m_audioBytes += a.dataBytes;
    if (v.subtitlePicture) {
        // Counts the frames that carry a subtitle picture, while the list keeps each picture
        // number once, in the order of first appearance. Zero means no subtitle.
        ++m_subtitleFrames;
        if (std::find(m_subtitles.begin(), m_subtitles.end(), v.subtitlePicture) == m_subtitles.end())
            m_subtitles.push_back(v.subtitlePicture);
    }
    if (!m_o.quiet)
        printf("clip %" PRId64 " frame %" PRIu64 " type %c video %u audio %u sub %u\n", v.clipId, v.frameNumber,
               typeLetter(v.pictureType), v.pictureBytes, a.dataBytes, v.subtitlePicture);
}

// Prints the totals and gives the exit status. Every requested comparison can only turn ok to
// false, and a run without a single frame fails even when it has no errors.
int Checker::summary()
{
    if (m_errors > MAX_ERROR_LINES)
        printf("error: %" PRIu64 " more errors\n", m_errors - MAX_ERROR_LINES);
    printf("frames %" PRIu64 " clips %" PRIu64 " I %" PRIu64 " P %" PRIu64 " B %" PRIu64 " video-bytes %" PRIu64
           " audio-bytes %" PRIu64 " subtitle-frames %" PRIu64 " subtitles %zu errors %" PRIu64 "\n",
           m_frames, m_clips, m_types[1], m_types[2], m_types[3], m_videoBytes, m_audioBytes, m_subtitleFrames,
           m_subtitles.size(), m_errors);
    // The times are those of reading, so they tell something about the writer's pace on a ring but
    // nothing for files.
    if (m_frames > 1 && m_o.filesVideo.empty())
        printf("span %.3f s from the first frame to the last\n", double(m_lastFrameMs - m_firstFrameMs) / 1000);
    if (!m_subtitles.empty()) {
        printf("subtitle pictures:");
        for (uint32_t s : m_subtitles)
            printf(" %u", s);
        printf("\n");
    }
    bool ok = m_errors == 0 && m_frames > 0;
    if (m_videoRef) {
        printf("video: %" PRIu64 " of %" PRIu64 " pictures equal to the reference\n", m_videoRef->matched(), m_frames);
        if (m_o.allowGaps)
            printf("video: %" PRIu64 " gaps, %" PRIu64 " reference bytes skipped\n", m_videoRef->gaps(),
                   m_videoRef->gapBytes());
        // A picture whose block failed its checks was never compared, so it is missing from the
        // matched count here as well.
        ok = ok && m_videoRef->matched() == m_frames;
    }
    if (m_ac3Out || m_ac3Ref)
        printf("ac3: %" PRIu64 " bursts\n", m_ac3Frames);
    if (m_ac3Ref) {
        printf("ac3: %" PRIu64 " of %" PRIu64 " frames equal to the reference\n", m_ac3Ref->matched(), m_ac3Frames);
        if (m_o.allowGaps)
            printf("ac3: %" PRIu64 " gaps, %" PRIu64 " reference bytes skipped\n", m_ac3Ref->gaps(), m_ac3Ref->gapBytes());
        // At least one burst is required; otherwise a clip without any AC-3 would pass with 0 of 0
        // frames equal.
        ok = ok && m_ac3Frames > 0 && m_ac3Ref->matched() == m_ac3Frames;
    }
    if (m_o.haveTones) {
        for (size_t c = 0; c < m_tones.channels(); ++c) {
            double rms = 0;
            const int tone = m_tones.dominant(c, rms);
            // Channels beyond the list are printed but not judged. With 1000,0 and four channels,
            // channel 1 must carry 1000 Hz, channel 2 must be silent, and 3 and 4 are free.
            const bool expected = c < m_o.tones.size();
            const bool good = !expected || tone == m_o.tones[c];
            printf("channel %zu: %s%s (rms %.4f)%s\n", c + 1, tone ? std::to_string(tone).c_str() : "silent",
                   tone ? " Hz" : "", rms, good ? "" : " WRONG");
            ok = ok && good;
        }
        // Fewer measured channels than listed tones is a failure, also when no audio was read and
        // the loop above did not run.
        ok = ok && m_tones.channels() >= m_o.tones.size();
    }
    printf("%s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

bool parseList(const char *text, std::vector<int> &out)
{
    std::string s(text);
    size_t start = 0;
    // The comparison includes the end of the text, so a trailing comma leads to one more, empty
    // item and is refused like any other empty item.
    while (start <= s.size()) {
        const size_t end = s.find(',', start);
        const std::string item = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char *tail = nullptr;
        const long v = strtol(item.c_str(), &tail, 10);
        // Tones above 24000 Hz, half the sample rate, cannot exist in the audio and are refused.
        if (item.empty() || *tail || v < 0 || v > SAMPLE_RATE / 2)
            return false;
        out.push_back(int(v));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

// Checks the names but not the values, which are only compared as text later. A name given twice
// keeps its last value, and several --expect options add to the same map.
bool parseExpect(const char *text, std::map<std::string, std::string> &out)
{
    static const char *const NAMES[] = {"width", "height", "rate", "coding", "interlaced", "channels", "aes"};
    std::string s(text);
    size_t start = 0;
    // Unlike in parseList() a trailing comma is accepted here, since the loop ends at the end of
    // the text; an empty item in the middle has no equals sign and is refused.
    while (start < s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos)
            end = s.size();
        const std::string item = s.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string name = item.substr(0, eq);
        if (std::none_of(std::begin(NAMES), std::end(NAMES), [&](const char *n) { return name == n; }))
            return false;
        out[name] = item.substr(eq + 1);
        start = end + 1;
    }
    return !out.empty();
}

bool parseOptions(int argc, char **argv, Options &o)
{
    // Numbered from 256 so that the long options cannot collide with the character codes that
    // getopt_long returns for the short ones.
    enum { CONSECUTIVE = 256, INTRA, CADENCE, EXPECT, VIDEO_OUT, AUDIO_OUT, AC3_OUT, CMP_VIDEO, CMP_AC3,
           TONES, FOLLOW, READY, GAPS };
    static const option longOptions[] = {
        {"consecutive", no_argument, nullptr, CONSECUTIVE}, {"intra-first", no_argument, nullptr, INTRA},
        {"cadence", no_argument, nullptr, CADENCE}, {"expect", required_argument, nullptr, EXPECT},
        {"video-out", required_argument, nullptr, VIDEO_OUT}, {"audio-out", required_argument, nullptr, AUDIO_OUT},
        {"ac3-out", required_argument, nullptr, AC3_OUT}, {"compare-video", required_argument, nullptr, CMP_VIDEO},
        {"compare-ac3", required_argument, nullptr, CMP_AC3}, {"tones", required_argument, nullptr, TONES},
        {"follow", no_argument, nullptr, FOLLOW}, {"ready", required_argument, nullptr, READY},
        {"allow-gaps", no_argument, nullptr, GAPS},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "qn:t:C", longOptions, nullptr)) != -1) {
        char *end = nullptr;
        switch (c) {
        case 'q': o.quiet = true; break;
        // Text after the digits is refused, and so is 0, which stands for no limit inside Options.
        case 'n': o.maxFrames = strtoull(optarg, &end, 10); if (*end || !o.maxFrames) return false; break;
        case 't': o.idleMs = strtoll(optarg, &end, 10); if (*end || o.idleMs <= 0) return false; break;
        case 'C': o.consecutive = o.intraFirst = o.cadence = true; break;
        case CONSECUTIVE: o.consecutive = true; break;
        case INTRA: o.intraFirst = true; break;
        case CADENCE: o.cadence = true; break;
        case EXPECT: if (!parseExpect(optarg, o.expect)) return false; break;
        case VIDEO_OUT: o.videoOut = optarg; break;
        case AUDIO_OUT: o.audioOut = optarg; break;
        case AC3_OUT: o.ac3Out = optarg; break;
        case CMP_VIDEO: o.compareVideo = optarg; break;
        case CMP_AC3: o.compareAc3 = optarg; break;
        case TONES: if (!parseList(optarg, o.tones)) return false; o.haveTones = true; break;
        case FOLLOW: o.follow = true; break;
        case READY: o.ready = optarg; break;
        case GAPS: o.allowGaps = true; break;
        default: return false;
        }
    }
    // Two names are left over for the file mode. Options that only make sense with a live ring
    // rule it out: with one of them the names remain unparsed and the last line returns false.
    if (optind + 2 == argc && o.ready.empty() && !o.follow && !o.idleMs) {
        o.filesVideo = argv[optind];
        o.filesAudio = argv[optind + 1];
        return true;
    }
    return optind == argc;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    if (!parseOptions(argc, argv, options)) {
        fputs(USAGE, stderr);
        return 2;
    }
    // Line buffering hands each line on at once even into a pipe or a file, so a test can follow
    // the frames while the program runs.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // The handler only sets a flag, so a signal ends the ring loop in an orderly way and the
    // summary and exit status still appear.
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    Checker checker(options);
    // Outputs and references are opened before any ring is touched; a bad path gives the same
    // status 2 as a wrong command line.
    if (!checker.open())
        return 2;
    return options.filesVideo.empty() ? checker.run() : checker.runFiles(options.filesVideo, options.filesAudio);
}
