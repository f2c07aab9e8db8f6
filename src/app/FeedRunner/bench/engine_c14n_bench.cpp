// The stream engine's audio path and the canonical writer against their floors, in one run:
// - the canonical writer against libxml2's canonicaliser on the same 1 MiB document, each
//   from its own parsed tree into memory (the outputs are compared first);
// - appendPacket plus buildAudioFrame over ten minutes of 48 kHz stereo audio in decoder
//   sized packets against a memcpy of the same bytes into a frame buffer.
// Synchronisation writes status files under /tmp/snmp: run it under scripts/sandbox.
#include "MediaStreams/Sync.h"
#include "mxml-c14n/mxml_c14n.h"
#include "mxml-c14n/mxml_c14n_load.h"

#include <benchmark/benchmark.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// ---- canonical writer ----

// A composition-list-like document of about 1 MiB: namespaces, unsorted attributes,
// references, comments and indentation.
std::string document()
{
    std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<CompositionPlaylist xmlns=\"urn:cpl\" xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">\n"
                    "  <ReelList>\n";
    // The size is tested before a whole reel is appended, so the text ends close to 1 MiB but not
    // exactly on it.
    for (int i = 0; d.size() < (1u << 20) - 200; ++i) {
        std::string n = std::to_string(i);
        // Each construct makes the canonical form differ from the source: Order="0"
        // Id="urn:uuid:0" comes out with Id first, the repeated dsig declaration is dropped
        // because the root already has it in scope, and <Duration/> becomes a start and end tag
        // pair.
        d += "    <Reel Order=\"" + n + "\" Id=\"urn:uuid:" + n + "\" xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">\n"
             "      <!-- reel " + n + " -->\n"
             "      <AnnotationText>Reel &amp; picture &lt;" + n + "&gt;</AnnotationText>\n"
             "      <dsig:DigestValue>q0vqu0VwX2Y9yq0vqu0VwX2Y9yo=</dsig:DigestValue>\n"
             "      <Duration/>\n    </Reel>\n";
    }
    return d + "  </ReelList>\n</CompositionPlaylist>\n";
}

// Member order matters: text is built first because both parsers read from it. Hand this around by
// reference, since a copied object would release the same two trees again.
struct Documents {
    std::string text = document();
    mxml_c14n_doc_t *ours = mxmlC14nLoadString(text.data(), text.size(), nullptr, 0);
    xmlDocPtr theirs = xmlReadMemory(text.data(), int(text.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    ~Documents()
    {
        mxmlC14nDocDelete(ours);
        xmlFreeDoc(theirs);
    }
};

// Built on the first call and kept until exit. Both benchmarks call this before their timed loops,
// so neither generating nor parsing the document is measured.
Documents &documents()
{
    static Documents d;
    return d;
}

std::string libxml2Form(xmlDocPtr doc)
{
    xmlChar *out = nullptr;
    // A null node set selects the whole document, and the 1 keeps comments. The result is the byte
    // count, or negative on failure, which turns into an empty string below.
    int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 1, &out);
    std::string s = n > 0 ? std::string(reinterpret_cast<char *>(out), size_t(n)) : "";
    xmlFree(out);
    return s;
}

void BM_C14nWriter1MiB(benchmark::State &state)
{
    Documents &d = documents();
    mxml_node_t *root = mxmlC14nDocRoot(d.ours);
    // This call takes the same arguments as the timed one, so the form that is checked is the form
    // that is measured. Starting at the root can still equal libxml2's whole-document output,
    // because only the XML declaration lies outside the root and canonical form drops it.
    char *first = mxmlC14nSaveAllocString(root, 1, 0);
    // The null test has to come first, as comparing a std::string with a null pointer is
    // undefined.
    if (!first || libxml2Form(d.theirs) != first) {
        free(first);
        state.SkipWithError("the canonical forms differ");
        return;
    }
    free(first);
    for (auto _ : state) {
        char *text = mxmlC14nSaveAllocString(root, 1, 0);
        benchmark::DoNotOptimize(text);
        free(text);
    }
    // The rate counts source bytes, not canonical output bytes, and the libxml2 floor does the
    // same, so the two figures compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.text.size()));
}
BENCHMARK(BM_C14nWriter1MiB)->Unit(benchmark::kMillisecond);

void BM_Floor_Libxml2C14n1MiB(benchmark::State &state)
{
    Documents &d = documents();
    for (auto _ : state) {
        xmlChar *out = nullptr;
        benchmark::DoNotOptimize(xmlC14NDocDumpMemory(d.theirs, nullptr, XML_C14N_1_0, nullptr, 1, &out));
        xmlFree(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.text.size()));
}
BENCHMARK(BM_Floor_Libxml2C14n1MiB)->Unit(benchmark::kMillisecond);

// ---- audio packets into frames ----

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;
constexpr int PACKET_SAMPLES = 1152;  // one MPEG audio frame
constexpr int FRAME_SAMPLES = RATE / 25;
constexpr int64_t TOTAL_SAMPLES = int64_t(RATE) * 600;  // ten minutes
// Two bytes per sample and channel: 1152 * 2 * 2 = 4608 bytes.
constexpr size_t PACKET_BYTES = size_t(PACKET_SAMPLES) * CHANNELS * 2;
// 1152 * 90000 / 48000 is exactly 2160, so adding it packet after packet builds up no rounding
// drift in the timestamps.
constexpr int64_t PACKET_TICKS = int64_t(PACKET_SAMPLES) * 90000 / RATE;
// One picture at 25 frames/s on the 90 kHz clock, the same span as FRAME_SAMPLES (1920 samples).
// Change the frame rate here, in FRAME_SAMPLES and in the engine settings together.
constexpr int64_t FRAME_TICKS = 3600;

int64_t fixedClock() { return 0; }

void BM_AudioPacketsToFrames10Min(benchmark::State &state)
{
    mkdir("/tmp/snmp", 0755);
    std::vector<uint8_t> source(PACKET_BYTES);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7);
    std::vector<uint8_t> frame(size_t(FRAME_SAMPLES) * CHANNELS * 2);
    bool failed = false;
    for (auto _ : state) {
        // A new engine per iteration lets the timestamps start again at 90000 with no audio left
        // over from the pass before. Its construction and destruction are part of the measured
        // time.
        StreamEngine engine;
        engine.clock = fixedClock;
        engine.frameRate = "25.00";
        engine.frameRateNum = 25;
        engine.audioChannels = CHANNELS;
        engine.aesOutput = false;
        engine.streams.emplace_back(new CStream(CStream::AUDIO));
        CStream &audio = *engine.streams.back();
        const int64_t start = 90000;
        // queued follows the samples appended but not yet taken by a frame; pts is the timestamp
        // of the next packet.
        int64_t queued = 0, pts = start, audioTime = 0;
        for (int64_t used = 0, picture = 0; used + FRAME_SAMPLES <= TOTAL_SAMPLES; used += FRAME_SAMPLES, ++picture) {
            // Packets and frames differ in length, so the number appended varies: two leave 2304 -
            // 1920 = 384 samples over, two more leave 768, then one makes exactly 1920 and leaves
            // 0. Five packets thus feed three frames.
            while (queued < FRAME_SAMPLES) {
                CPacket p;
                p.data = new uint8_t[PACKET_BYTES];
                memcpy(p.data, source.data(), PACKET_BYTES);
                p.size = PACKET_BYTES;
                p.pts = p.dts = pts;
                pts += PACKET_TICKS;
                // Only a refused packet is freed here; the buffer of an accepted one is left to
                // the engine.
                if (!appendPacket(engine, audio, p)) {
                    delete[] p.data;
                    failed = true;
                }
                // Counted even after a refusal, so the loop still ends; the failed flag then voids
                // the result.
                queued += PACKET_SAMPLES;
            }
            // Picture 1 asks for time 93600, which is 1440 ticks or 768 samples into the second
            // packet (pts 92160), right where picture 0 stopped.
            if (buildAudioFrame(engine, start + picture * FRAME_TICKS, FRAME_SAMPLES, frame.data(), audioTime) != 0)
                failed = true;
            queued -= FRAME_SAMPLES;
        }
        benchmark::DoNotOptimize(frame.data());
    }
    if (failed)
        state.SkipWithError("the engine refused a packet or ran out of audio");
    state.SetBytesProcessed(int64_t(state.iterations()) * TOTAL_SAMPLES * CHANNELS * 2);
}
BENCHMARK(BM_AudioPacketsToFrames10Min)->Unit(benchmark::kMillisecond);

void BM_Floor_MemcpyAudio10Min(benchmark::State &state)
{
    // The same bytes in frame-sized pieces into one frame buffer, as the engine's frames
    // stay in cache too.
    const size_t frameBytes = size_t(FRAME_SAMPLES) * CHANNELS * 2;
    std::vector<uint8_t> source(2 * frameBytes, 7), frame(frameBytes);
    for (auto _ : state) {
        for (int64_t used = 0, i = 0; used + FRAME_SAMPLES <= TOTAL_SAMPLES; used += FRAME_SAMPLES, ++i) {
            // Alternating between two source frames gives successive copies different source
            // addresses, while the 15360 bytes of source remain small enough to stay in cache.
            memcpy(frame.data(), source.data() + size_t(i % 2) * frameBytes, frameBytes);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * TOTAL_SAMPLES * CHANNELS * 2);
}
BENCHMARK(BM_Floor_MemcpyAudio10Min)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
