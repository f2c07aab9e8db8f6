// Stream detection and the start of a stream: the probe of the input, the choice of one
// video, one audio and one subtitle stream, and everything derived from them.
#include "MediaStreams/Decoders.h"
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/OutputFeedConfig.h"
#include "MediaStreams/StreamEngine.h"
#include "feedrunner_paths.h"
#include "utils/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <memory>

using feedrunner::fillArg;

namespace {

using feedrunner::DISCARD_PCM_PAD_FILE;

std::string snmp(const std::string &name) { return "/tmp/snmp/" + name; }

// The container index goes into the name, not the position among streams of one kind: index 2 with
// field pid gives /tmp/snmp/DATA2_pid. The buffer holds 63 characters, ample for the short field
// names used here.
std::string dataFile(unsigned index, const char *field)
{
    char name[64];
    snprintf(name, sizeof name, "DATA%u_%s", index, field);
    return snmp(name);
}

// The index is written both in the file names and as the content of the id file, so a reader can
// match the two.
void writeDataFiles(unsigned index, const char *type, int pid, const std::string &description)
{
    StreamEngine::writeStatusFile(dataFile(index, "type"), type);
    StreamEngine::writeStatusFile(dataFile(index, "id"), std::to_string(index));
    StreamEngine::writeStatusFile(dataFile(index, "pid"), std::to_string(pid));
    StreamEngine::writeStatusFile(dataFile(index, "desc"), description);
}

// Adds the engine's record of a chosen stream.
CStream &addStream(StreamEngine &engine, int32_t kind, unsigned index, int pid)
{
    // The record is built behind a unique_ptr and then moved into the list. The returned reference
    // points at the record itself, so it survives later additions and ends when detectStreams
    // clears the list.
    auto stream = std::make_unique<CStream>(kind);
    stream->index = int32_t(index);
    stream->marker1 = pid;
    engine.streams.push_back(std::move(stream));
    return *engine.streams.back();
}

// The decoding library's one-line description of the stream's codec.
std::string describe(StreamEngine &engine, unsigned index)
{
    // A throwaway record that just carries the index to codecContextOf. It is not put into the
    // engine's list, so streams that are announced but not chosen can be described too.
    CStream probe(CStream::VIDEO);
    probe.index = int32_t(index);
    AVCodecContext *context = codecContextOf(engine, probe);
    // Starts empty, so a stream without a codec context yields an empty description instead of
    // unset bytes.
    char text[260] = "";
    if (context)
        avcodec_string(text, sizeof text, context, 0);
    return text;
}

// Logs the stream (pattern with the positional arguments index, PID, codec description)
// and writes its four DATA files.
void announce(StreamEngine &engine, unsigned index, const AVStream *st, const char *pattern, const char *type)
{
    const std::string description = describe(engine, index);
    char line[400];
    // The arguments have a fixed order, and the pattern picks them by position. This lets the
    // subtitle text name the PID last. A new pattern must keep the types: 1 unsigned, 2 int, 3
    // string. Longer lines are cut at 399 characters.
    snprintf(line, sizeof line, pattern, index, st->id, description.c_str());
    logMessage(LOG_INFO, line, engine.verbose);
    writeDataFiles(index, type, st->id, description);
}

// The stream has parameters a decoder can be made from.
bool hasDecoderContext(const AVStream *st) { return st->codecpar->codec_id != AV_CODEC_ID_NONE; }

// Must list the same codecs that chooseVideo maps to a kind. The counting pass uses this test to
// find the last position a selection may be clamped to, so a codec missing on one side would send
// the clamp to the wrong stream.
bool usableVideoCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VC1;
}

// Compares the fraction as written, without reducing it: 2/180000 would not match. A mismatch
// leads to a warning and does not reject the stream.
bool is90kHz(AVRational timeBase) { return timeBase.num == 1 && timeBase.den == 90000; }

// One attempt at the declared frame rate: true when the rate is one of the known rates.
bool takeFrameRate(StreamEngine &engine, AVRational rate)
{
    // Guards the division below; a rate of 0/0 is refused here.
    if (rate.den <= 0)
        return false;
    char text[32];
    // The rate is matched as text with two decimals, so 30000/1001 becomes 29.97 before the
    // lookup.
    snprintf(text, sizeof text, "%.2f", double(rate.num) / rate.den);
    std::string declared = text;
    int32_t num = 0, den = 1;
    frameRateFromText(declared, num, den);
    if (num == 0)
        return false;
    // The engine is changed only after the rate is recognised, so a failed first attempt leaves
    // the defaults in place for the second one.
    engine.frameRate = declared;
    engine.frameRateNum = num;
    engine.frameRateDen = den;
    logMessage(LOG_INFO,
               fillArg(fillArg("Declared frame rate is %1. Average video frame duration in dts unit is %2", declared),
                       90000.0 * den / num),
               engine.verbose);
    return true;
}

// The position among its kind that the selection asks for, clamped to the last usable one.
struct Choice {
    // Zero or above selects by PID; a negative value hands the choice to index.
    int32_t pid;
    // Counts from 1 within the streams of one kind. Values of 1 or less, including -1, accept the
    // first candidate.
    int32_t index;
};

void clampChoice(StreamEngine &engine, Choice &choice, int32_t last, const char *text)
{
    // With last at 0 there is nothing usable to fall back on, so the request stays as it was.
    // Otherwise a request for 5 with last at 2 becomes 2.
    if (last > 0 && last < choice.index) {
        logMessage(LOG_INFO, fillArg(fillArg(text, (long long)choice.index), (long long)last), engine.verbose);
        choice.index = last;
    }
}

bool selected(const Choice &choice, int pid, int32_t count)
{
    // The index test is "at or after", not "equal". If the stream at the requested position is
    // refused, the next one of its kind still qualifies, because the caller keeps trying while its
    // index is negative.
    return choice.pid >= 0 ? pid == choice.pid : count >= choice.index;
}

// Adds the chosen audio stream and decides the output layout; false when it is not used.
void chooseAudio(StreamEngine &engine, const AVStream *st, unsigned index)
{
    const AVCodecParameters *par = st->codecpar;
    const bool ac3 = par->codec_id == AV_CODEC_ID_AC3;
    const int channels = par->ch_layout.nb_channels;
    // Neither branch adds a stream record or sets hasAudio. For AC3 the six output channels
    // remain, and detectStreams later copies them to the other channel counts if no audio stream
    // is taken.
    if (channels < 1) {
        if (ac3) {
            logMessage(LOG_INFO, "AC3 force audio channel", engine.verbose);
            engine.outputChannels = 6;
        } else {
            logMessage(LOG_WARNING, "Unable to detect the correct number of audio channel. Audio will be ignored",
                       engine.verbose);
        }
        return;
    }
    // marker3 tells the two cases apart in the record: 2 for AC3, 1 for any other codec.
    addStream(engine, CStream::AUDIO, index, st->id).marker3 = ac3 ? 2 : 1;
    engine.hasAudio = true;
    engine.audioIndex = int32_t(index);
    engine.audioChannels = engine.decoderChannels = channels;
    if (!is90kHz(st->time_base))
        logMessage(LOG_WARNING, "Audio timebase unit does not correspond to 90KHz", engine.verbose);
    if (engine.aesOutput) {
        // AES output needs AC3 at exactly 48000 Hz and uses two channels whatever the source has.
        // The early return keeps the PCM layout below from overwriting that count.
        if (ac3 && par->sample_rate == 48000) {
            engine.audioChannels = engine.outputChannels = 2;
            logMessage(LOG_INFO, "AC3 to AES conversion ENABLED", engine.verbose);
            return;
        }
        logMessage(LOG_WARNING, "Audio is not AC3 @ 48kHz. Aes conversion will be DISABLED", engine.verbose);
        // From here the stream is treated as PCM, so the flag must drop before the output layout
        // is worked out.
        engine.aesOutput = false;
    }
    // With pcmPadding at 1 the count is rounded up to an even number: 1 gives 2, 5 gives 6. Any
    // other setting gives six channels. Eight source channels would stay at 8, so the limit below
    // brings them down to 6.
    engine.outputChannels = engine.pcmPadding == 1 ? (engine.audioChannels + 1) / 2 * 2 : 6;
    if (engine.outputChannels > 6)
        engine.outputChannels = 6;
}

// Takes the chosen video stream when its codec, size and frame rate are usable.
bool chooseVideo(StreamEngine &engine, const AVStream *st, unsigned index)
{
    // The codec kind set here steers later steps: 0 trims trailing zeros in ProcessAVFrame, and 1
    // asks for the H.264 bitstream filter below.
    const AVCodecParameters *par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_MPEG2VIDEO)
        engine.videoCodecKind = 0;
    else if (par->codec_id == AV_CODEC_ID_H264)
        engine.videoCodecKind = 1;
    else if (par->codec_id == AV_CODEC_ID_VC1)
        engine.videoCodecKind = 2;
    else {
        logMessage(LOG_WARNING, "Unsupported video codec. Ignoring video stream.", engine.verbose);
        return false;
    }
    engine.width = int16_t(par->width);
    engine.height = int16_t(par->height);
    // Clears the rate of an earlier candidate or run. The zero numerator is what the test after
    // the two attempts relies on to see that neither succeeded.
    engine.frameRateNum = 0;
    engine.frameRateDen = 1;
    engine.frameRate = "00.00";
    // The smallest accepted height is 720. Returning here leaves videoIndex negative, so a later
    // video stream can still be tried.
    if (par->height <= 719) {
        logMessage(LOG_WARNING, "unsupported video resolution. Ignoring video stream.", engine.verbose);
        return false;
    }
    // A zero in either part of r_frame_rate makes the time base the first candidate. The average
    // rate is tried only if that first candidate is not recognised.
    AVRational first = st->r_frame_rate.num && st->r_frame_rate.den ? st->r_frame_rate : st->time_base;
    if (!takeFrameRate(engine, first) && !takeFrameRate(engine, st->avg_frame_rate))
        logMessage(LOG_WARNING, "Failed to get a valid declared frame rate", engine.verbose);
    if (engine.frameRateNum == 0) {
        logMessage(LOG_WARNING, "Unknown vide frame rate. Ignoring video stream.", engine.verbose);
        return false;
    }
    // About two seconds of pictures. Numerators up to 1000 are taken as whole frames per second,
    // larger ones as thousandths: 25 gives 50, and 30000 gives 30 x 2 = 60.
    engine.videoQueueTarget = engine.frameRateNum <= 1000 ? engine.frameRateNum * 2 : engine.frameRateNum / 1000 * 2;
    computeAudioDelayOffset(engine);
    if (!is90kHz(st->time_base))
        logMessage(LOG_WARNING, "Video timebase unit does not correspond to 90KHz", engine.verbose);
    // The record is added after the last refusal, so a rejected video stream leaves no entry in
    // the list. The filter below needs this record.
    CStream &video = addStream(engine, CStream::VIDEO, index, st->id);
    engine.hasVideo = true;
    engine.videoIndex = int32_t(index);
    if (engine.videoCodecKind == 1)
        engine.h264FilterEnabled = createBitstreamFilter(engine, video);
    return true;
}

}  // namespace

// The steps run in this order and stop at the first failure: detection needs the opened input, and
// the decoders are opened for the streams that detection has chosen. The ready timer starts once
// everything has succeeded.
bool StreamEngine::startStream(bool firstTime)
{
    if (!openInput(firstTime) || !detectStreams() || !openAudioDecoders(*this) || !openSubtitleDecoder(*this))
        return false;
    logMessage(LOG_INFO, "Stream is ready: Wait for sync...", verbose);
    readyTimer = now();
    return true;
}

bool StreamEngine::detectStreams()
{
    message.clear();
    {
        // A separate selector reads the requested PIDs ahead of the real one, to find out whether
        // the video PID has changed since the last run. It starts at -1 throughout, so nothing
        // from an earlier selection can pass for a new request.
        CStreamSelector probe;
        probe.videoPid = probe.audioPid = probe.subtitlePid = -1;
        probe.videoIndex = probe.audioIndex = probe.subtitleIndex = -1;
        probe.setFeedConfig({[] { return OutputFeedConfig::instance().feedMode(); },
                             [](int kind) { return OutputFeedConfig::instance().value(kind); }});
        // The log is silenced for this trial reading and then put back as it was. The order
        // matters: the PID test comes after the restore, so its decision to turn logging on is not
        // undone.
        const bool wasQuiet = logQuiet();
        logSetQuiet(true);
        probe.selectionChanged();
        logSetQuiet(wasQuiet);
        if (probe.videoPid >= 0 && probe.videoPid != selectedVideoPid)
            logSetQuiet(false);
    }
    if (!formatContext)
        return false;
    selector.selectionChanged();
    aesRequested = 1;
    pcmPadding = CStreamSelector::readIntFile(DISCARD_PCM_PAD_FILE);
    // -1 is treated as no padding, which selects the fixed six-channel layout in chooseAudio.
    if (pcmPadding == -1)
        pcmPadding = 0;
    aesOutput = aesRequested == 1;
    // Resets the published state before the long probe. If detection fails at that point, the
    // files show no streams instead of those of the previous input.
    writeStatusFile(snmp("DATA_count"), "0");
    for (const char *name : {"DATA_video_index", "DATA_audio_index", "DATA_subtitle_index"})
        writeStatusFile(snmp(name), "-1");
    // The decoders are closed while the stream records still exist; the list is emptied
    // afterwards.
    closeDecoders(*this);
    streams.clear();
    // -1 means "not chosen yet". The selection loop tests for it, and it is also what gets
    // published when a kind is not found.
    videoIndex = audioIndex = subtitleIndex = -1;

    // The probe may read from the input for a long time. Restarting the watchdog on both sides
    // gives the probe a full period and keeps its duration from counting against what follows.
    restartInputWatchdog();
    const int found = avformat_find_stream_info(formatContext, nullptr);
    restartInputWatchdog();
    if (found < 0) {
        message = "Error: Cannot get stream informations";
        return false;
    }
    hasVideo = hasAudio = false;
    const unsigned count = formatContext->nb_streams;
    Choice video{selector.videoPid, selector.videoIndex};
    Choice audio{selector.audioPid, selector.audioIndex};
    Choice subtitle{selector.subtitlePid, selector.subtitleIndex};
    logMessage(LOG_INFO, fillArg("%1 streams have been detected", (long long)count), verbose);
    logMessage(LOG_INFO, fillArg(fillArg(" Video filtering pid %1, idx %2", (long long)video.pid), (long long)video.index),
               verbose);
    logMessage(LOG_INFO, fillArg(fillArg(" Audio filtering pid %1, idx %2", (long long)audio.pid), (long long)audio.index),
               verbose);
    logMessage(LOG_INFO,
               fillArg(fillArg(" Subtitle filtering pid %1, idx %2", (long long)subtitle.pid), (long long)subtitle.index),
               verbose);

    // First pass: counts the candidates and notes the last usable position of each kind, so that
    // requests can be clamped before any stream is taken.
    int32_t audios = 0, subtitles = 0, videos = 0, lastAudio = 0, lastVideo = 0;
    for (unsigned i = 0; i < count; ++i) {
        const AVStream *st = formatContext->streams[i];
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            // The increment sits inside the condition on purpose: the stream counts as soon as its
            // codec is known, even if it has no channels. With three audio streams, the third
            // without channels, audios ends at 3 and lastAudio at 2.
            if (hasDecoderContext(st) && ++audios && st->codecpar->ch_layout.nb_channels >= 1)
                lastAudio = audios;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++subtitles;
            break;
        case AVMEDIA_TYPE_VIDEO:
            if (hasDecoderContext(st) && ++videos && usableVideoCodec(st->codecpar->codec_id))
                lastVideo = videos;
            break;
        default:
            break;
        }
    }
    clampChoice(*this, audio, lastAudio, "Audio: Ignoring out of bound audio selection %1. Forced to %2.");
    clampChoice(*this, video, lastVideo, "Video: Ignoring out of bound video selection %1. Forced to %2.");
    clampChoice(*this, subtitle, subtitles, "Video: Ignoring out of bound subtitle selection %1. Forced to %2.");

    writeProgramList(*this);
    streamCount = int32_t(count);

    // The second pass counts again from zero and must number streams by the same rules as the
    // first, or the clamped positions would point at different streams.
    audios = subtitles = videos = 0;
    for (unsigned i = 0; i < count; ++i) {
        const AVStream *st = formatContext->streams[i];
        const AVCodecParameters *par = st->codecpar;
        const AVMediaType type = par->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO && hasDecoderContext(st)) {
            ++audios;
            announce(*this, i, st, "Audio stream %1$u (pid %2$d): %3$s.", "AUDIO");
            // A PID request must also have reached the requested index, so the index can pass over
            // earlier audio streams with the same PID.
            if (audioIndex < 0 && selected(audio, st->id, audios) && (audio.pid < 0 || audios >= audio.index))
                chooseAudio(*this, st, i);
        } else if (type == AVMEDIA_TYPE_SUBTITLE) {
            ++subtitles;
            announce(*this, i, st, "Subtitle stream %1$u: %3$s. | pid: %2$d", "SUBTITLE");
            // Teletext is announced and counted but not taken, so it uses up a position without
            // becoming the chosen stream.
            if (subtitleIndex < 0 && par->codec_id != AV_CODEC_ID_DVB_TELETEXT &&
                selected(subtitle, st->id, subtitles)) {
                addStream(*this, CStream::SUBTITLES, i, st->id);
                subtitleIndex = int32_t(i);
                logMessage(LOG_INFO,
                           fillArg(fillArg("Sub time base: %1 | %2", (long long)st->time_base.num),
                                   (long long)st->time_base.den),
                           verbose);
                writeStatusFile(snmp("MPS_SStatus"), "1");
                writeStatusFile(snmp("DATA_subtitle_index"), std::to_string(i));
            }
        } else if (type == AVMEDIA_TYPE_VIDEO && hasDecoderContext(st)) {
            ++videos;
            announce(*this, i, st, "Video stream %1$u (pid %2$d): %3$s.", "VIDEO");
            // Remembers the requested PID, not the PID of the stream found. The next run compares
            // its own request with this value to decide whether the log should speak again.
            selectedVideoPid = video.pid;
            if (videoIndex < 0 && selected(video, st->id, videos))
                chooseVideo(*this, st, i);
        } else if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) {
            message = fillArg("Stream %1 has unknown type", (long long)i);
            logMessage(LOG_INFO, message, verbose);
            writeDataFiles(i, "UNKNOWN", st->id, "Not supported");
        }
    }
    // The count covers the streams of every kind, and it is written after the DATA files of the
    // individual streams.
    writeStatusFile(snmp("DATA_count"), std::to_string(streamCount));
    writeStatusFile(snmp("DATA_video_index"), std::to_string(videoIndex));
    writeStatusFile(snmp("DATA_audio_index"), std::to_string(audioIndex));
    writeStatusFile(snmp("DATA_subtitle_index"), std::to_string(subtitleIndex));

    if (!hasAudio) {
        logMessage(LOG_WARNING, "Failed to detect audio. Any missing video frame will make sync lost !", verbose);
        if (aesOutput) {
            logMessage(LOG_WARNING,
                       "There is no audio. AES conversion cannot be used. Audio silence will be in PCM format.",
                       verbose);
            aesOutput = false;
        }
    }
    // Video is the one stream that detection insists on. Without audio, the channel counts follow
    // the output layout, so silence can be built in the same shape.
    if (hasVideo) {
        logSetQuiet(false);
        if (!hasAudio)
            audioChannels = decoderChannels = outputChannels;
        return true;
    }
    message = "Cannot find any video stream.";
    if (video.pid >= 0)
        message += fillArg(" There was something wrong with video pid %1. Please select another source or another pid.",
                           (long long)video.pid);
    // The error is logged before the log goes quiet. Repeated attempts on the same source then
    // stay silent until video is found or another video PID is requested.
    logMessage(LOG_ERROR, message, true);
    logSetQuiet(true);
    return false;
}
