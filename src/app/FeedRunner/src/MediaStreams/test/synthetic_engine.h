// A stream engine over a demultiplexer context made by hand (no input): one video stream
// on PID 256 and one audio stream on PID 257, as detection leaves them, so that tests can
// file packets of their own making. Plus builders of MPEG-2 headers and packets.
#ifndef MEDIASTREAMS_SYNTHETIC_ENGINE_H
#define MEDIASTREAMS_SYNTHETIC_ENGINE_H

#include "MediaStreams/StreamEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 1920 x 1080, frame rate code 3 (25) or the code given (4: 29.97), with an interlaced
// 4:2:0 sequence extension.
inline Bytes mpeg2Sequence(int rateCode = 3)
{
    return {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, uint8_t(0x30 | rateCode), 0x48, 0xD1, 0x6A, 0xA8,
            0, 0, 1, 0xB5, 0x14, 0x42, 0x00, 0x02, 0x00, 0x01};
}

constexpr uint8_t MPEG2_REPEAT_FIRST_FIELD = 0x02;

// A picture header of coding type ct (1 I, 2 P, 3 B) and temporal reference tr with a
// coding extension of structure st (3 frame, 1 top, 2 bottom), top field first plus the
// flags given, progressive_frame when progressive; then a little slice data.
inline Bytes mpeg2Picture(int tr, int ct, int st = 3, uint8_t flags = 0, bool progressive = false)
{
    return {0, 0, 1, 0x00, uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (ct << 3)), 0xFF, 0xF8,
            0, 0, 1, 0xB5, 0x8F, 0xFF, uint8_t(0xF0 | st), uint8_t(0x80 | flags), uint8_t(progressive ? 0x80 : 0x00),
            0, 0, 1, 0x01, 0x12, 0x34, 0x56};
}

struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

inline PacketPtr makePacket(int index, const Bytes &data, int64_t pts, int64_t dts, int64_t duration)
{
    PacketPtr p(av_packet_alloc());
    av_new_packet(p.get(), int(data.size()));
    if (!data.empty())
        memcpy(p->data, data.data(), data.size());
    p->stream_index = index;
    p->pts = pts;
    p->dts = dts;
    p->duration = duration;
    return p;
}

struct SyntheticEngine {
    static constexpr int VIDEO = 0;
    static constexpr int AUDIO = 1;

    StreamEngine engine;

    explicit SyntheticEngine(AVCodecID video = AV_CODEC_ID_MPEG2VIDEO, AVCodecID audio = AV_CODEC_ID_AC3,
                             int channels = 2)
    {
        AVFormatContext *context = avformat_alloc_context();
        AVStream *v = addStream(context, AVMEDIA_TYPE_VIDEO, video, 256);
        v->codecpar->width = 1920;
        v->codecpar->height = 1080;
        if (audio != AV_CODEC_ID_NONE) {
            AVStream *a = addStream(context, AVMEDIA_TYPE_AUDIO, audio, 257);
            a->codecpar->sample_rate = 48000;
            av_channel_layout_default(&a->codecpar->ch_layout, channels);
        }
        engine.formatContext = context;
        engine.streamCount = int32_t(context->nb_streams);
        addRecord(CStream::VIDEO, VIDEO, 256);
        if (audio != AV_CODEC_ID_NONE) {
            addRecord(CStream::AUDIO, AUDIO, 257).marker3 = audio == AV_CODEC_ID_AC3 ? 2 : 1;
            engine.hasAudio = true;
        }
        engine.hasVideo = true;
        engine.videoCodecKind = video == AV_CODEC_ID_H264 ? 1 : video == AV_CODEC_ID_VC1 ? 2 : 0;
        engine.width = 1920;
        engine.height = 1080;
        engine.frameRate = "25.00";
        engine.frameRateNum = 25;
        engine.frameRateDen = 1;
        engine.videoQueueTarget = 50;
        engine.audioChannels = engine.decoderChannels = channels;
        engine.aesOutput = audio == AV_CODEC_ID_AC3;
        engine.outputChannels = engine.aesOutput ? 2 : 6;
    }

    static AVStream *addStream(AVFormatContext *context, AVMediaType type, AVCodecID codec, int pid)
    {
        AVStream *st = avformat_new_stream(context, nullptr);
        st->id = pid;
        st->time_base = AVRational{1, 90000};
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = codec;
        return st;
    }

    CStream &addRecord(int32_t kind, int index, int pid)
    {
        auto stream = std::make_unique<CStream>(kind);
        stream->index = index;
        stream->marker1 = pid;
        engine.streams.push_back(std::move(stream));
        return *engine.streams.back();
    }

    CStream &video() { return *streamOfKind(engine, CStream::VIDEO); }
    CStream &audio() { return *streamOfKind(engine, CStream::AUDIO); }

    int32_t file(int index, const Bytes &data, int64_t pts, int64_t dts, int64_t duration, bool *complete = nullptr)
    {
        PacketPtr p = makePacket(index, data, pts, dts, duration);
        bool done = false;
        int32_t result = engine.filePacket(p.get(), done);
        if (complete)
            *complete = done;
        return result;
    }
};

#endif
