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

// 1920 x 1080, frame rate code 3 (25), with an interlaced 4:2:0 sequence extension.
inline Bytes mpeg2Sequence()
{
    return {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x33, 0x48, 0xD1, 0x6A, 0xA8,
            0, 0, 1, 0xB5, 0x14, 0x42, 0x00, 0x02, 0x00, 0x01};
}

// A picture header of coding type ct (1 I, 2 P, 3 B) and temporal reference tr with a
// coding extension of structure st (3 frame, 1 top, 2 bottom), then a little slice data.
inline Bytes mpeg2Picture(int tr, int ct, int st = 3)
{
    return {0, 0, 1, 0x00, uint8_t(tr >> 2), uint8_t(((tr & 3) << 6) | (ct << 3)), 0xFF, 0xF8,
            0, 0, 1, 0xB5, 0x8F, 0xFF, uint8_t(0xF0 | st), 0x80, 0x00,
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
        AVStream *v = avformat_new_stream(context, nullptr);
        v->id = 256;
        v->time_base = AVRational{1, 90000};
        v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codecpar->codec_id = video;
        v->codecpar->width = 1920;
        v->codecpar->height = 1080;
        if (audio != AV_CODEC_ID_NONE) {
            AVStream *a = avformat_new_stream(context, nullptr);
            a->id = 257;
            a->time_base = AVRational{1, 90000};
            a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            a->codecpar->codec_id = audio;
            a->codecpar->sample_rate = 48000;
            av_channel_layout_default(&a->codecpar->ch_layout, channels);
        }
        engine.formatContext = context;
        engine.streamCount = int32_t(context->nb_streams);
        auto vs = std::make_unique<CStream>(CStream::VIDEO);
        vs->index = VIDEO;
        vs->marker1 = 256;
        engine.streams.push_back(std::move(vs));
        if (audio != AV_CODEC_ID_NONE) {
            auto as = std::make_unique<CStream>(CStream::AUDIO);
            as->index = AUDIO;
            as->marker1 = 257;
            as->marker3 = audio == AV_CODEC_ID_AC3 ? 2 : 1;
            engine.streams.push_back(std::move(as));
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
