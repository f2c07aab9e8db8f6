// tsgen: copies a transport stream and adds a DVB subtitle stream, made with libavcodec's
// DVB subtitle encoder: every INTERVAL seconds (from START) a subtitle of two bitmap
// rectangles is shown for DURATION milliseconds, then cleared. The encoder writes a display
// definition segment when its codec context has a width and height: that is the default
// (the width and height of the video), --no-display-definition leaves them unset.
//
//   tsgen [--no-display-definition] [-p PID] [-s START] [-i INTERVAL] [-d DURATION_MS] IN OUT
//
// Subtitle n (from 1) draws its rectangles at a place and size of its own, so that the
// pictures of two subtitles differ. The other streams keep their PIDs and packets.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const USAGE =
    "usage: tsgen [--no-display-definition] [-p PID] [-s START] [-i INTERVAL] [-d DURATION_MS] IN OUT\n";

constexpr int64_t TICKS = 90000;     // the transport stream's clock
// Room for one encoded subtitle, 1048576 bytes. The two rectangles of a SubtitleImage hold at most
// 272 x 48 + 64 x 36 = 15360 pixels.
constexpr int SUBTITLE_BUFFER = 1 << 20;

struct Options {
    bool displayDefinition = true;
    int pid = 258;
    double start = 1.0;
    double interval = 2.0;
    int durationMs = 1000;
};

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Overwrites only the options that are given, so o must arrive with its defaults. in and out are
// set only on success and point into argv. False makes main print the usage.
bool parseOptions(int argc, char **argv, Options &o, const char *&in, const char *&out)
{
    // With a null flag getopt_long returns 'n' itself. As 'n' is missing from the short option
    // string, a plain -n falls to the default case.
    static const option longOptions[] = {{"no-display-definition", no_argument, nullptr, 'n'},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "p:s:i:d:", longOptions, nullptr)) != -1) {
        char *end = nullptr;
        switch (c) {
        case 'n': o.displayDefinition = false; break;
        // Base 0 also takes hexadecimal, so 0x102 and 258 are the same PID. The range leaves out
        // the PIDs below 16, reserved for tables, and 0x1FFF, the null packets.
        case 'p': o.pid = int(strtol(optarg, &end, 0)); if (*end || o.pid < 16 || o.pid > 0x1FFE) return false; break;
        case 's': o.start = strtod(optarg, &end); if (*end || o.start < 0) return false; break;
        // Zero is refused because run adds the interval to the time of the next subtitle, and its
        // loop ends only once that time has passed the packet's.
        case 'i': o.interval = strtod(optarg, &end); if (*end || o.interval <= 0) return false; break;
        case 'd': o.durationMs = int(strtol(optarg, &end, 10)); if (*end || o.durationMs <= 0) return false; break;
        default: return false;
        }
    }
    if (optind != argc - 2)
        return false;
    in = argv[optind];
    out = argv[optind + 1];
    return true;
}

// One subtitle's bitmaps: two rectangles of a four-colour palette whose place and size
// follow the subtitle's number.
struct SubtitleImage {
    std::vector<AVSubtitleRect> rects;
    // One byte per pixel, an index into palette.
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<uint32_t> palette{0x00000000, 0xFFFFFFFF, 0xFF202020, 0xFFFFD000};
    AVSubtitleRect *pointers[2] = {nullptr, nullptr};

    // The rectangles point into pixels and palette, and pointers into rects, so the object must
    // stay in place, with its vectors not resized, while a subtitle uses it.
    explicit SubtitleImage(int n)
    {
        rects.resize(2);
        pixels.resize(2);
        // For n = 1 the rectangles are 176 x 48 at (90, 440) and 64 x 28 at (300, 372). The second
        // ends at y = 416 at the lowest, above the first, so they don't overlap. Sizes and places
        // repeat after 40 subtitles.
        const int sizes[2][2] = {{160 + 16 * (n % 8), 48}, {64, 24 + 4 * (n % 4)}};
        const int places[2][2] = {{80 + 10 * (n % 10), 440}, {300, 380 - 8 * (n % 5)}};
        for (int r = 0; r < 2; ++r) {
            AVSubtitleRect &rect = rects[size_t(r)];
            memset(&rect, 0, sizeof rect);
            rect.type = SUBTITLE_BITMAP;
            rect.x = places[r][0];
            rect.y = places[r][1];
            rect.w = sizes[r][0];
            rect.h = sizes[r][1];
            rect.nb_colors = 4;
            std::vector<uint8_t> &p = pixels[size_t(r)];
            p.resize(size_t(rect.w * rect.h));
            for (int y = 0; y < rect.h; ++y)
                for (int x = 0; x < rect.w; ++x) {
                    const bool border = x < 2 || y < 2 || x >= rect.w - 2 || y >= rect.h - 2;
                    // Inside the two-pixel border, cells of 8 x 8 pixels run in diagonals that
                    // shift with n. For n = 1 the pixel (8, 8) gives 1 + 1 + 1 = 3, so colour 3;
                    // (16, 8) gives 4, so colour 1.
                    p[size_t(y * rect.w + x)] = border ? 2 : ((x / 8 + y / 8 + n) % 3 == 0 ? 3 : 1);
                }
            rect.data[0] = p.data();
            rect.linesize[0] = rect.w;
            rect.data[1] = reinterpret_cast<uint8_t *>(palette.data());
            pointers[r] = &rect;
        }
    }
};

// Owns the libav objects of one conversion. run fills the members as it goes and may return at any
// step, leaving the release to the destructor, so an object serves for one run.
class Generator {
public:
    explicit Generator(const Options &o) : m_options(o) {}
    ~Generator()
    {
        avcodec_free_context(&m_encoder);
        // The free functions here accept null, but oformat is read through m_output. The file must
        // be closed first, since freeing the context doesn't close it. m_subtitle goes with its
        // context.
        if (m_output) {
            if (!(m_output->oformat->flags & AVFMT_NOFILE))
                avio_closep(&m_output->pb);
            avformat_free_context(m_output);
        }
        avformat_close_input(&m_input);
        av_packet_free(&m_packet);
        av_free(m_buffer);
    }

    int run(const char *inPath, const char *outPath)
    {
        int rc = avformat_open_input(&m_input, inPath, nullptr, nullptr);
        if (rc < 0)
            return fail("cannot open " + std::string(inPath) + ": " + avError(rc));
        if ((rc = avformat_find_stream_info(m_input, nullptr)) < 0)
            return fail("cannot read the streams of " + std::string(inPath) + ": " + avError(rc));
        // The format is named outright, so the extension of outPath doesn't choose it.
        if ((rc = avformat_alloc_output_context2(&m_output, nullptr, "mpegts", outPath)) < 0)
            return fail("cannot make an output: " + avError(rc));
        int width = 0, height = 0;
        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            const AVStream *in = m_input->streams[i];
            AVStream *out = avformat_new_stream(m_output, nullptr);
            if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
                return fail("cannot copy stream " + std::to_string(i));
            // The input's tag may not suit the output container; with 0 the muxer picks its own.
            out->codecpar->codec_tag = 0;
            // The MPEG-TS muxer takes the stream's id as its PID, which is how the PIDs are kept.
            out->id = in->id;
            // Only a hint: avformat_write_header may change it, so packets are rescaled to the
            // output stream's time base later.
            out->time_base = in->time_base;
            if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !width) {
                width = in->codecpar->width;
                height = in->codecpar->height;
            }
        }
        // The encoder must be open before its parameters are copied to the new stream. That stream
        // is added last, so the copied ones keep their input indexes.
        if (!openEncoder(width, height))
            return 1;
        m_subtitle = avformat_new_stream(m_output, nullptr);
        if (!m_subtitle || avcodec_parameters_from_context(m_subtitle->codecpar, m_encoder) < 0)
            return fail("cannot add the subtitle stream");
        m_subtitle->id = m_options.pid;
        m_subtitle->time_base = AVRational{1, int(TICKS)};
        if ((rc = avio_open(&m_output->pb, outPath, AVIO_FLAG_WRITE)) < 0)
            return fail("cannot create " + std::string(outPath) + ": " + avError(rc));
        if ((rc = avformat_write_header(m_output, nullptr)) < 0)
            return fail("cannot write the output header: " + avError(rc));

        // START counts from the beginning of the input, whose clock rarely starts at zero. A
        // start_time of 1400000 microseconds becomes 126000 ticks, and START 1.0 puts the first
        // subtitle at 216000.
        const int64_t origin = m_input->start_time == AV_NOPTS_VALUE
                                   ? 0 : av_rescale_q(m_input->start_time, AV_TIME_BASE_Q, AVRational{1, int(TICKS)});
        int64_t next = origin + int64_t(m_options.start * TICKS);
        // -1 means that no subtitle is waiting to be cleared.
        int64_t clearAt = -1;
        int shown = 0;
        m_packet = av_packet_alloc();
        m_buffer = static_cast<uint8_t *>(av_malloc(SUBTITLE_BUFFER));
        if (!m_packet || !m_buffer)
            return fail("out of memory");
        while ((rc = av_read_frame(m_input, m_packet)) >= 0) {
            const AVStream *in = m_input->streams[m_packet->stream_index];
            // Decoding times follow the order of the packets in the stream. A packet without one
            // is copied but triggers no subtitle.
            const int64_t at = m_packet->dts == AV_NOPTS_VALUE
                                   ? AV_NOPTS_VALUE : av_rescale_q(m_packet->dts, in->time_base, AVRational{1, int(TICKS)});
            // Subtitles due before this packet go out first.
            while (at != AV_NOPTS_VALUE && (at >= next || (clearAt >= 0 && at >= clearAt))) {
                // The earlier event goes first, and on a tie the clear precedes the new subtitle.
                // If DURATION exceeds INTERVAL, the next subtitle comes before the clear and
                // replaces clearAt, so the screen is cleared only after the last one.
                if (clearAt >= 0 && clearAt <= next) {
                    if (!writeSubtitle(clearAt, 0))
                        return 1;
                    clearAt = -1;
                } else {
                    if (!writeSubtitle(next, ++shown))
                        return 1;
                    // With the defaults, a subtitle at 216000 is cleared at 306000 and the next is
                    // due at 396000.
                    clearAt = next + int64_t(m_options.durationMs) * TICKS / 1000;
                    next += int64_t(m_options.interval * TICKS);
                }
            }
            AVStream *out = m_output->streams[m_packet->stream_index];
            av_packet_rescale_ts(m_packet, in->time_base, out->time_base);
            m_packet->pos = -1;
            // Takes over the packet's data and leaves m_packet blank, ready for the next read.
            if ((rc = av_interleaved_write_frame(m_output, m_packet)) < 0)
                return fail("cannot write a packet: " + avError(rc));
        }
        if (rc != AVERROR_EOF)
            return fail("reading " + std::string(inPath) + " failed: " + avError(rc));
        // A subtitle still on screen when the input ends gets its clear, even past the last
        // packet.
        if (clearAt >= 0 && !writeSubtitle(clearAt, 0))
            return 1;
        // Also writes out the packets still queued for interleaving.
        if ((rc = av_write_trailer(m_output)) < 0)
            return fail("cannot finish the output: " + avError(rc));
        fprintf(stderr, "tsgen: %d subtitles%s on PID %d\n", shown,
                m_options.displayDefinition ? " with a display definition" : "", m_options.pid);
        return 0;
    }

private:
    // Returns 1 so that run can pass it on as the exit code; the bool methods discard it with a
    // comma and return false.
    int fail(const std::string &text)
    {
        fprintf(stderr, "tsgen: %s\n", text.c_str());
        return 1;
    }

    bool openEncoder(int width, int height)
    {
        const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
        if (!codec)
            return fail("no DVB subtitle encoder"), false;
        m_encoder = avcodec_alloc_context3(codec);
        if (!m_encoder)
            return fail("out of memory"), false;
        m_encoder->time_base = AVRational{1, int(TICKS)};
        // The size must be set before avcodec_open2. Without a known video size it falls back to
        // 1920 x 1080.
        if (m_options.displayDefinition) {
            m_encoder->width = width > 0 ? width : 1920;
            m_encoder->height = height > 0 ? height : 1080;
        }
        const int rc = avcodec_open2(m_encoder, codec, nullptr);
        if (rc < 0)
            return fail("cannot open the DVB subtitle encoder: " + avError(rc)), false;
        return true;
    }

    // Subtitle n at the time (90 kHz); n 0 clears the screen.
    bool writeSubtitle(int64_t at, int n)
    {
        AVSubtitle subtitle;
        memset(&subtitle, 0, sizeof subtitle);
        subtitle.start_display_time = 0;
        subtitle.end_display_time = n ? uint32_t(m_options.durationMs) : 0;
        // AVSubtitle counts pts in microseconds, so 306000 ticks become 3400000, while the display
        // times are milliseconds from pts.
        subtitle.pts = av_rescale_q(at, AVRational{1, int(TICKS)}, AV_TIME_BASE_Q);
        // Must outlive the encode call, which reads the rectangles through subtitle.rects. The
        // vectors own that memory, so avsubtitle_free must not be called. For n = 0 the image goes
        // unused and num_rects stays 0.
        SubtitleImage image(n);
        if (n) {
            subtitle.num_rects = 2;
            subtitle.rects = image.pointers;
        }
        const int size = avcodec_encode_subtitle(m_encoder, m_buffer, SUBTITLE_BUFFER, &subtitle);
        if (size < 0)
            return fail("cannot encode subtitle " + std::to_string(n) + ": " + avError(size)), false;
        AVPacket *packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, size) < 0) {
            av_packet_free(&packet);
            return fail("out of memory"), false;
        }
        // The muxer may hold the packet in its queue while the next subtitle is encoded into
        // m_buffer, so the packet needs its own copy.
        memcpy(packet->data, m_buffer, size_t(size));
        packet->stream_index = m_subtitle->index;
        packet->pts = packet->dts = at;
        packet->duration = n ? int64_t(m_options.durationMs) * TICKS / 1000 : 0;
        av_packet_rescale_ts(packet, AVRational{1, int(TICKS)}, m_subtitle->time_base);
        const int rc = av_interleaved_write_frame(m_output, packet);
        // Freed before rc is checked, so that a failed write doesn't leak it.
        av_packet_free(&packet);
        if (rc < 0)
            return fail("cannot write subtitle " + std::to_string(n) + ": " + avError(rc)), false;
        return true;
    }

    Options m_options;
    AVFormatContext *m_input = nullptr;
    AVFormatContext *m_output = nullptr;
    AVCodecContext *m_encoder = nullptr;
    AVStream *m_subtitle = nullptr;
    AVPacket *m_packet = nullptr;
    uint8_t *m_buffer = nullptr;
};

}  // namespace

// Exits with 0 on success or help, 1 when the run fails and 2 for bad arguments.
int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    const char *in = nullptr, *out = nullptr;
    if (!parseOptions(argc, argv, options, in, out)) {
        fputs(USAGE, stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    Generator generator(options);
    return generator.run(in, out);
}
