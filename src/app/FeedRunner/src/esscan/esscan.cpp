// esscan [--ac3 OUT] FILE: runs the player's stream parsers over a transport stream the way
// the packet intake does. Prints "sequence WIDTH HEIGHT" once, then "PTS TYPE STRUCTURE
// ORDER" per video packet in demultiplexing order; with --ac3 appends the IEC 61937 burst
// of every AC-3 packet of the first audio stream to OUT.
#include "codecs/h264_slice.h"
#include "codecs/mpeg2_headers.h"
#include "codecs/spdif.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Makes one pass over a file opened with libavformat, sending packets of the chosen audio stream
// to the burst encoder and those of the chosen video stream to the header parsers. Video lines are
// held back until the picture size is known, so that the sequence line comes first. Small owner
// structs release the library objects on every return path. The exit status is 2 for bad usage, 1
// for a failure and 0 otherwise.
const char *const USAGE = "usage: esscan [--ac3 OUT] FILE\n";

// avformat_close_input() accepts a null context, so the destructor also works when opening fails.
struct Input {
    AVFormatContext *format = nullptr;
    ~Input() { avformat_close_input(&format); }
};

// One packet is reused for the whole run; the read loop drops its data after each round, and this
// destructor frees the packet itself.
struct Packet {
    AVPacket *packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};

// The member order matters: the initialiser of ready fills spdif, which must therefore be declared
// first.
struct Burst {
    SpdifContext_t spdif;
    bool ready = spdif_init(&spdif) == 0;
    ~Burst() { spdif_free(&spdif); }
};

// Converts to 90 kHz ticks, with -1 for a packet without a timestamp. For example, 40 in a time
// base of 1/1000 becomes 3600.
int64_t pts90k(const AVPacket *packet, AVRational timeBase)
{
    if (packet->pts == AV_NOPTS_VALUE)
        return -1;
    return av_rescale_q(packet->pts, timeBase, AVRational{1, 90000});
}

}  // namespace

int main(int argc, char **argv)
{
    const char *ac3Path = nullptr;
    const char *path = nullptr;
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(USAGE, stdout);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        // When --ac3 is the last argument it fails this test, and its leading dash keeps it from
        // being taken as the path, so it ends in the usage error. So does a second path.
        if (!strcmp(argv[i], "--ac3") && i + 1 < argc)
            ac3Path = argv[++i];
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (!path) {
        fputs(USAGE, stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    Input input;
    if (avformat_open_input(&input.format, path, nullptr, nullptr) < 0) {
        fprintf(stderr, "esscan: cannot open %s\n", path);
        return 1;
    }
    if (avformat_find_stream_info(input.format, nullptr) < 0) {
        fprintf(stderr, "esscan: cannot read the streams of %s\n", path);
        return 1;
    }
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < input.format->nb_streams; i++) {
        const AVCodecParameters *par = input.format->streams[i]->codecpar;
        if (video < 0 && (par->codec_id == AV_CODEC_ID_MPEG2VIDEO || par->codec_id == AV_CODEC_ID_H264))
            video = static_cast<int>(i);
        // Takes the first audio stream whatever its codec. If that one isn't AC-3, a later AC-3
        // stream is not used, and --ac3 leaves an empty file.
        if (audio < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = static_cast<int>(i);
    }
    if (video < 0) {
        fprintf(stderr, "esscan: %s holds no MPEG-2 or H.264 video\n", path);
        return 1;
    }
    bool h264 = input.format->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264;
    bool ac3 = audio >= 0 && input.format->streams[audio]->codecpar->codec_id == AV_CODEC_ID_AC3;

    FILE *ac3Out = nullptr;
    if (ac3Path) {
        ac3Out = fopen(ac3Path, "wb");
        if (!ac3Out) {
            fprintf(stderr, "esscan: cannot create %s\n", ac3Path);
            return 1;
        }
    }
    Burst burst;
    // This context lives for the whole run and is passed to h264_scan_picture() for each packet.
    // The search for the sequence size uses a fresh probe instead, so it doesn't touch this one.
    auto context = std::make_unique<H264Dec_t>();
    memset(context.get(), 0, sizeof(H264Dec_t));
    bool sequenceKnown = false;
    std::vector<std::string> pending;  // lines before the sequence line
    Packet p;
    int status = 0;
    while (av_read_frame(input.format, p.packet) >= 0) {
        const AVPacket *packet = p.packet;
        if (packet->stream_index == audio && ac3 && ac3Out) {
            if (!burst.ready || spdif_encode(&burst.spdif, packet->data, packet->size) != 1) {
                fprintf(stderr, "Error: spdif_encode() failed.\n");
                // A failed burst is left out of the output and the scan goes on; only the exit
                // status records it.
                status = 1;
            } else {
                fwrite(burst.spdif.out.start, 1, static_cast<size_t>(burst.spdif.out_len), ac3Out);
            }
        }
        if (packet->stream_index == video) {
            if (!sequenceKnown) {
                int width = 0;
                int height = 0;
                if (h264) {
                    auto probe = std::make_unique<H264Dec_t>();
                    memset(probe.get(), 0, sizeof(H264Dec_t));
                    // The two parsers signal success differently: 1 here, 0 from the MPEG-2 one.
                    if (h264_find_sps(packet->data, static_cast<size_t>(packet->size), probe.get()) == 1) {
                        sequenceKnown = true;
                        width = probe->width;
                        height = probe->height;
                    }
                } else {
                    Mpeg2SequenceInfo info = {};
                    if (mpeg2_parse_sequence_header(packet->data, packet->size, &info) == 0) {
                        sequenceKnown = true;
                        width = info.horizontal_size;
                        height = info.vertical_size;
                    }
                }
                // The held lines follow the sequence line at once, and the current packet's line
                // is printed further down, so demultiplexing order is kept.
                if (sequenceKnown) {
                    printf("sequence %d %d\n", width, height);
                    for (const std::string &line : pending)
                        fputs(line.c_str(), stdout);
                    pending.clear();
                }
            }
            int32_t picture[8] = {};
            bool parsed;
            if (h264) {
                parsed = h264_scan_picture(packet->data, static_cast<size_t>(packet->size), context.get()) >= 1;
                // Uses the slots that are printed for MPEG-2 as well: 0 for type, 2 for structure,
                // 3 for order. Slot 1 is not printed.
                picture[0] = context->picture_class;
                picture[2] = context->structure;
                picture[3] = context->poc;
            } else {
                parsed = mpeg2_parse_picture_header(packet->data, packet->size, picture) == 0;
            }
            char line[96];
            int64_t pts = pts90k(packet, input.format->streams[video]->time_base);
            if (parsed)
                snprintf(line, sizeof line, "%lld %d %d %d\n", static_cast<long long>(pts), picture[0], picture[2],
                         picture[3]);
            else
                snprintf(line, sizeof line, "%lld -1 -1 -1\n", static_cast<long long>(pts));
            if (sequenceKnown)
                fputs(line, stdout);
            else
                pending.push_back(line);
        }
        // Releases the data that av_read_frame() attached, before the packet is filled again.
        av_packet_unref(p.packet);
    }
    // Lines remain here only if no sequence header was found; they are then printed without a
    // sequence line.
    for (const std::string &line : pending)
        fputs(line.c_str(), stdout);
    // fclose() flushes buffered data, so a full disk may show up only here.
    if (ac3Out && fclose(ac3Out) != 0) {
        fprintf(stderr, "esscan: cannot write %s\n", ac3Path);
        status = 1;
    }
    return status;
}
