// The player's stream parsers and burst encoder beside FFmpeg's own, on the same packets
// of streams made by ffmpeg at start (in a temporary directory):
// - h264_scan_picture per access unit against libavcodec's H.264 parser;
// - the MPEG-2 picture-header scan against libavcodec's MPEG video parser;
// - spdif_encode against libavformat's "spdif" muxer on the same AC-3 frames.
// Items per second are packets (access units, pictures, AC-3 frames).
#include "codecs/h264_slice.h"
#include "codecs/mpeg2_headers.h"
#include "codecs/spdif.h"
#include "test_files.h"
#include "test_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Test packets held in memory, one inner vector per packet, so that the timed loops read no files.
// A list stays empty when its stream could not be made or read; the benchmarks check for that and
// skip. ac3Params stays null unless an audio stream was found.
struct Media {
    std::vector<std::vector<uint8_t>> h264;
    std::vector<std::vector<uint8_t>> mpeg2;
    std::vector<std::vector<uint8_t>> ac3;
    AVCodecParameters *ac3Params = nullptr;
};

constexpr int MAKE_LIMIT_MS = 600000;  // far beyond ffmpeg's time for the test media

// Runs args (a bare name looked up on PATH) with this program's output; whether it exited 0.
bool run(const std::vector<std::string> &args)
{
    testsupport::ChildOptions inherited;
    inherited.inheritOut = true;
    return testsupport::run(args, MAKE_LIMIT_MS, inherited).status == 0;
}

// The packets of the first stream of kind type in path.
void readPackets(const std::string &path, AVMediaType type, std::vector<std::vector<uint8_t>> *out,
                 AVCodecParameters **params = nullptr)
{
    // A file that cannot be opened leaves out and params untouched, so the caller sees an empty
    // list rather than an error.
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return;
    avformat_find_stream_info(fmt, nullptr);
    int index = av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
    if (index >= 0 && params) {
        *params = avcodec_parameters_alloc();
        avcodec_parameters_copy(*params, fmt->streams[index]->codecpar);
    }
    AVPacket *pkt = av_packet_alloc();
    while (index >= 0 && av_read_frame(fmt, pkt) >= 0) {
        // The bytes are copied, since unreferencing the packet below releases its buffer.
        if (pkt->stream_index == index)
            out->emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
}

// Makes the streams on the first call and returns the same ones afterwards. Each benchmark calls
// this before its timing loop, so the ffmpeg runs are not measured.
const Media &media()
{
    static Media m = [] {
        Media made;
        const testsupport::TempDir dir("codecs-bench");
        const std::string base = dir.path();
        // Inputs shared by both streams: 8 seconds at 25 frames per second, about 200 pictures,
        // plus a 48 kHz tone.
        std::vector<std::string> src = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                        "sine=frequency=997:sample_rate=48000", "-t", "8", "-map", "0:v",
                                        "-map", "1:a"};
        std::vector<std::string> h264 = src;
        for (const char *a : {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-pix_fmt",
                              "yuv420p", "-an", "-f", "mpegts"})
            h264.push_back(a);
        h264.push_back(base + "/h264.ts");
        std::vector<std::string> mpeg2 = src;
        // Six channels at 448 kbit/s give AC-3 frames of 1792 bytes: 1536 samples last 32 ms at 48
        // kHz, and 448000 * 0.032 / 8 = 1792.
        for (const char *a : {"-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2", "-flags", "+ilme+ildct",
                              "-ac", "6", "-c:a", "ac3", "-b:a", "448k", "-f", "mpegts"})
            mpeg2.push_back(a);
        mpeg2.push_back(base + "/mpeg2.ts");
        // Both streams or nothing: if either run fails, no packets are read and every benchmark
        // skips. The reading has to finish inside this lambda, while the temporary directory
        // object still exists.
        if (run(h264) && run(mpeg2)) {
            readPackets(base + "/h264.ts", AVMEDIA_TYPE_VIDEO, &made.h264);
            readPackets(base + "/mpeg2.ts", AVMEDIA_TYPE_VIDEO, &made.mpeg2);
            readPackets(base + "/mpeg2.ts", AVMEDIA_TYPE_AUDIO, &made.ac3, &made.ac3Params);
        }
        return made;
    }();
    return m;
}

// Times one libavcodec parser over all packets, once per iteration. Parser and codec context are
// created once outside the loop, so their set-up is not timed and the parser's state carries over
// from one iteration to the next.
void parseWithFfmpeg(benchmark::State &state, AVCodecID codec, const std::vector<std::vector<uint8_t>> &packets)
{
    if (packets.empty()) {
        state.SkipWithError("no test stream (ffmpeg failed)");
        return;
    }
    const AVCodec *decoder = avcodec_find_decoder(codec);
    AVCodecContext *ctx = avcodec_alloc_context3(decoder);
    AVCodecParserContext *parser = av_parser_init(codec);
    // Each packet already holds a whole picture, so the parser need not search for frame
    // boundaries or join data across calls, and one call per packet is enough.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    int64_t types = 0;
    for (auto _ : state) {
        for (const auto &p : packets) {
            uint8_t *out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser, ctx, &out, &outSize, p.data(), static_cast<int>(p.size()), AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, 0);
            // Summing a parsed field, with DoNotOptimize after the loop, gives the work a result
            // that the compiler must keep.
            types += parser->pict_type;
        }
    }
    benchmark::DoNotOptimize(types);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}

void BM_h264_scan_picture(benchmark::State &state)
{
    const auto &packets = media().h264;
    if (packets.empty()) {
        state.SkipWithError("no test stream (ffmpeg failed)");
        return;
    }
    auto ctx = std::make_unique<H264Dec_t>();
    int64_t classes = 0;
    for (auto _ : state) {
        // Each iteration starts from a zeroed context, as at the start of a stream; within the
        // pass the context is kept from packet to packet.
        memset(ctx.get(), 0, sizeof(H264Dec_t));
        for (const auto &p : packets) {
            h264_scan_picture(p.data(), p.size(), ctx.get());
            classes += ctx->picture_class;
        }
    }
    benchmark::DoNotOptimize(classes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}
BENCHMARK(BM_h264_scan_picture)->Unit(benchmark::kMicrosecond);

void BM_h264_ffmpeg_parser(benchmark::State &state)
{
    parseWithFfmpeg(state, AV_CODEC_ID_H264, media().h264);
}
BENCHMARK(BM_h264_ffmpeg_parser)->Unit(benchmark::kMicrosecond);

void BM_mpeg2_picture_header(benchmark::State &state)
{
    const auto &packets = media().mpeg2;
    if (packets.empty()) {
        state.SkipWithError("no test stream (ffmpeg failed)");
        return;
    }
    int64_t types = 0;
    for (auto _ : state) {
        for (const auto &p : packets) {
            // Cleared for each packet, so no value from the previous picture can enter the sum.
            int32_t picture[8] = {};
            mpeg2_parse_picture_header(p.data(), static_cast<int>(p.size()), picture);
            types += picture[0];
        }
    }
    benchmark::DoNotOptimize(types);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}
BENCHMARK(BM_mpeg2_picture_header)->Unit(benchmark::kMicrosecond);

void BM_mpeg2_ffmpeg_parser(benchmark::State &state)
{
    parseWithFfmpeg(state, AV_CODEC_ID_MPEG2VIDEO, media().mpeg2);
}
BENCHMARK(BM_mpeg2_ffmpeg_parser)->Unit(benchmark::kMicrosecond);

void BM_spdif_encode(benchmark::State &state)
{
    const auto &frames = media().ac3;
    if (frames.empty()) {
        state.SkipWithError("no test stream (ffmpeg failed)");
        return;
    }
    SpdifContext_t ctx;
    // One context serves all iterations; only the encoding calls are timed, not its set-up or
    // release.
    spdif_init(&ctx);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto &f : frames) {
            spdif_encode(&ctx, f.data(), static_cast<int32_t>(f.size()));
            bytes += ctx.out_len;
        }
    }
    benchmark::DoNotOptimize(bytes);
    spdif_free(&ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
}
BENCHMARK(BM_spdif_encode)->Unit(benchmark::kMicrosecond);

// Write callback for the muxer's output: adds the size to the counter behind opaque and reports
// all of it as written, so the muxer sees no error and no disk time is measured.
int discard(void *opaque, uint8_t *, int size)
{
    *static_cast<int64_t *>(opaque) += size;
    return size;
}

void BM_spdif_ffmpeg_muxer(benchmark::State &state)
{
    const Media &m = media();
    if (m.ac3.empty() || !m.ac3Params) {
        state.SkipWithError("no test stream (ffmpeg failed)");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        // A muxer context is built anew for each pass, as its header is written once per output.
        // That set-up is kept out of the timing.
        state.PauseTiming();
        AVFormatContext *oc = nullptr;
        avformat_alloc_output_context2(&oc, nullptr, "spdif", nullptr);
        AVStream *st = avformat_new_stream(oc, nullptr);
        avcodec_parameters_copy(st->codecpar, m.ac3Params);
        st->time_base = AVRational{1, 90000};
        // Must come from av_malloc, because the I/O context may free or replace this buffer
        // itself.
        auto *buffer = static_cast<uint8_t *>(av_malloc(65536));
        oc->pb = avio_alloc_context(buffer, 65536, 1, &bytes, nullptr, discard, nullptr);
        if (avformat_write_header(oc, nullptr) < 0) {
            state.SkipWithError("spdif muxer refused the stream");
            break;
        }
        AVPacket *pkt = av_packet_alloc();
        state.ResumeTiming();
        int64_t pts = 0;
        for (const auto &f : m.ac3) {
            // The packet only borrows the frame's bytes and holds no buffer reference, so freeing
            // it later leaves the media() data alone.
            pkt->data = const_cast<uint8_t *>(f.data());
            pkt->size = static_cast<int>(f.size());
            pkt->stream_index = 0;
            pkt->pts = pkt->dts = pts;
            // One AC-3 frame in 90 kHz ticks: 1536 samples / 48000 Hz = 32 ms, and 0.032 * 90000 =
            // 2880.
            pts += 2880;
            av_write_frame(oc, pkt);
        }
        // Flushed while the clock runs, so that output still in the buffer is passed to discard as
        // part of the measured work.
        avio_flush(oc->pb);
        state.PauseTiming();
        av_packet_free(&pkt);
        // The trailer comes before the I/O context is freed, since the muxer may still write
        // through it.
        av_write_trailer(oc);
        // avio_context_free does not release the buffer, so it is freed first, through pb, because
        // the pointer may no longer be the one allocated above.
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
        avformat_free_context(oc);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.ac3.size()));
}
BENCHMARK(BM_spdif_ffmpeg_muxer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
