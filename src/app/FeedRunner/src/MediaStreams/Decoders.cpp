/*
 * Prepares and releases the FFmpeg objects of the engine: decoder contexts, audio sample
 * converters and the H.264 bitstream filter; it also flushes the demuxer and packs PCM for output.
 * The open functions get their contexts from codecContextOf, which keeps one per stream index in
 * engine.codecContexts. That map owns them until closeDecoders frees them. As the index is the
 * only key, closeDecoders has to run before the engine goes on with another input, or the old
 * input's contexts would be found again.
 */
#include "MediaStreams/Decoders.h"

#include "MediaStreams/EngineLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cstring>

// The context carries the stream's parameters but is not opened; openDecoder does that. The caller
// borrows it and must not free it. Null means no input, an index outside it, or a failed
// allocation or copy, and then nothing is cached.
AVCodecContext *codecContextOf(StreamEngine &engine, const CStream &stream)
{
    AVFormatContext *format = engine.formatContext;
    if (!format || stream.index < 0 || unsigned(stream.index) >= format->nb_streams)
        return nullptr;
    auto found = engine.codecContexts.find(stream.index);
    if (found != engine.codecContexts.end())
        return found->second;
    AVStream *st = format->streams[stream.index];
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    if (!context)
        return nullptr;
    if (avcodec_parameters_to_context(context, st->codecpar) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    // Tells the decoder the unit of the packet timestamps, which the codec parameters do not
    // include.
    context->pkt_timebase = st->time_base;
    engine.codecContexts[stream.index] = context;
    return context;
}

// Opens the decoder of the context's codec in place; false when there is none or it fails.
static bool openDecoder(AVCodecContext *context)
{
    const AVCodec *codec = avcodec_find_decoder(context->codec_id);
    return codec && avcodec_open2(context, codec, nullptr) == 0;
}

// Stops at the first failure with the reason in engine.message; streams opened before that stay
// open until closeDecoders. Streams already done are skipped, so it may be called again.
bool openAudioDecoders(StreamEngine &engine)
{
    for (auto &owned : engine.streams) {
        CStream &stream = *owned;
        // A passed-through stream has no decoder open: its converter shows it is done.
        if (stream.kind != CStream::AUDIO || stream.index < 0 || stream.audioDecoderOpen || stream.resampler)
            continue;
        AVCodecContext *context = codecContextOf(engine, stream);
        if (!context) {
            engine.message = "Error: Unable find audio decoder.";
            return false;
        }
        // AC-3 carried as IEC 61937 data needs no decoder; any other AC-3 is decoded to PCM.
        bool passThrough = context->codec_id == AV_CODEC_ID_AC3 && engine.aesOutput && context->sample_rate == 48000;
        if (!passThrough) {
            if (!openDecoder(context)) {
                engine.message = "Error: Cannot open audio decoder.";
                return false;
            }
            stream.audioDecoderOpen = true;
        }
        // A passed-through stream whose format is still unknown has nothing to convert.
        if (passThrough && context->sample_fmt == AV_SAMPLE_FMT_NONE)
            continue;
        // Checked after opening, since the decoder may set the sample format only then. Planar
        // float at 48000 Hz or 16-bit at 44100 Hz gets a converter; interleaved 16-bit at 48000 Hz
        // needs none.
        if (context->sample_rate != 48000 || context->sample_fmt != AV_SAMPLE_FMT_S16) {
            AVChannelLayout layout;
            if (context->ch_layout.nb_channels > 0)
                av_channel_layout_copy(&layout, &context->ch_layout);
            else
                av_channel_layout_default(&layout, 2);
            SwrContext *converter = nullptr;
            // The same layout on both sides: rate and sample format change, the channels do not.
            int rc = swr_alloc_set_opts2(&converter, &layout, AV_SAMPLE_FMT_S16, 48000, &layout,
                                         context->sample_fmt, context->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (rc < 0 || swr_init(converter) < 0) {
                swr_free(&converter);
                engine.message = "Error: Cannot create audio sample converter.";
                return false;
            }
            stream.resampler = converter;
        }
    }
    return true;
}

// Opens at most one decoder per call, the first that works. Subtitles are optional: a failure is
// logged as a warning and the result is still true.
bool openSubtitleDecoder(StreamEngine &engine)
{
    for (auto &owned : engine.streams) {
        CStream &stream = *owned;
        if (stream.kind != CStream::SUBTITLES || stream.index < 0 || stream.subtitleDecoderOpen)
            continue;
        AVCodecContext *context = codecContextOf(engine, stream);
        const char *warning = nullptr;
        if (!context)
            warning = "Unable to find sub decoder. Skipping subtitle stream...";
        else if (!avcodec_find_decoder(context->codec_id))
            warning = "Failed to find decoder. Skipping subtitle stream...";
        else if (!openDecoder(context))
            warning = "Failed to open decoder. Skipping subtitle stream...";
        if (warning) {
            logMessage(LOG_WARNING, warning, engine.verbose);
            // Takes the stream out of use: the loops here skip a negative index and codecContextOf
            // returns null for it.
            stream.index = -1;
            continue;
        }
        logMessage(LOG_INFO, "Sub decoder successfully opened", engine.verbose);
        stream.subtitleDecoderOpen = true;
        break;
    }
    return true;
}

void closeDecoders(StreamEngine &engine)
{
    for (auto &owned : engine.streams) {
        CStream &stream = *owned;
        if (stream.kind == CStream::AUDIO) {
            SwrContext *converter = static_cast<SwrContext *>(stream.resampler);
            swr_free(&converter);
            // swr_free cleared only the local copy of the pointer. Left set, the field would
            // dangle and openAudioDecoders would skip the stream as done.
            stream.resampler = nullptr;
            stream.audioDecoderOpen = false;
        } else if (stream.kind == CStream::SUBTITLES) {
            stream.subtitleDecoderOpen = false;
        }
    }
    // Frees the contexts of all stream kinds, so pointers obtained from codecContextOf are invalid
    // from here on.
    for (auto &entry : engine.codecContexts)
        avcodec_free_context(&entry.second);
    engine.codecContexts.clear();
}

// Leaves no filter in place; createBitstreamFilter has to make a new one.
void resetBitstreamFilter(StreamEngine &engine)
{
    av_bsf_free(&engine.annexbFilter);
    engine.firstVideoPacket = true;
}

// Sets up the filter that turns length-prefixed H.264 units into start-code form. The previous
// filter is freed first, so after false there is none.
bool createBitstreamFilter(StreamEngine &engine, const CStream &video)
{
    av_bsf_free(&engine.annexbFilter);
    AVFormatContext *format = engine.formatContext;
    if (!format || video.index < 0 || unsigned(video.index) >= format->nb_streams)
        return false;
    AVStream *st = format->streams[video.index];
    const AVBitStreamFilter *filter = av_bsf_get_by_name("h264_mp4toannexb");
    if (!filter || av_bsf_alloc(filter, &engine.annexbFilter) < 0)
        return false;
    // Parameters and time base must both be set before av_bsf_init, which reads them; the comma
    // puts the time base in between.
    if (avcodec_parameters_copy(engine.annexbFilter->par_in, st->codecpar) < 0 ||
        (engine.annexbFilter->time_base_in = st->time_base, av_bsf_init(engine.annexbFilter) < 0)) {
        av_bsf_free(&engine.annexbFilter);
        return false;
    }
    return true;
}

// Drops data the demuxer has buffered, so that reading can go on from a new position.
void flushDemuxer(AVFormatContext *context)
{
    if (context)
        avformat_flush(context);
}

// Widens interleaved little-endian 16-bit samples to 24 bits by putting a zero byte below them: 34
// 12 becomes 00 34 12, that is 0x1234 to 0x123400. The destination needs frames * outputChannels *
// 3 bytes.
void packPcm24(const StreamEngine &engine, uint8_t *destination, const uint8_t *source, int64_t frames)
{
    const int in = engine.audioChannels;
    const int out = engine.outputChannels;
    for (int64_t f = 0; f < frames; ++f) {
        // Computed anew for each frame, so source channels beyond the output count are skipped.
        const uint8_t *frame = source + f * in * 2;  // one sample frame of the source
        for (int c = 0; c < out; ++c) {
            // Output channels the source lacks are silent: with 2 in and 4 out, 4 source bytes
            // become 6 bytes of sound and 6 zeros.
            if (c < in) {
                *destination++ = 0;
                *destination++ = frame[2 * c];
                *destination++ = frame[2 * c + 1];
            } else {
                *destination++ = 0;
                *destination++ = 0;
                *destination++ = 0;
            }
        }
    }
}
