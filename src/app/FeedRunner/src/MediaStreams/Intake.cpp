// The demultiplexer's read function and the packet intake of the stream engine: one
// demultiplexed packet is read and filed into the audio, video or subtitle list.
#include "MediaStreams/Decoders.h"
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/StreamEngine.h"
#include "MediaStreams/Sync.h"
#include "SubPictures/sub_pictures.h"
#include "codecs/h264_slice.h"
#include "codecs/mpeg2_headers.h"
#include "codecs/spdif.h"
#include "utils/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

using feedrunner::fillArg;

namespace {

// Feeds the demultiplexer with bytes and sorts what it returns. demuxPacket asks for a packet,
// which makes the demultiplexer call readInput for data from a file or from the ring; filePacket
// then hands the packet to the audio, video or subtitle branch. The engine object carries the
// state between calls: inputCut tells demuxPacket that a read was broken off, and videoFormatKnown
// holds audio back until the video format is validated. Negative results tell the caller to stop,
// resynchronise or detect streams again, while 0 also covers packets that were dropped.
constexpr int64_t NO_TIME = AV_NOPTS_VALUE;  // 0x8000000000000000
// One AC-3 frame holds 1536 samples, which at 48 kHz is 32 ms or 2880 ticks of the 90 kHz clock.
constexpr int32_t AC3_DURATION = 2880;
// In 90 kHz ticks, so about 0.11 ms.
constexpr int64_t TIME_TOLERANCE = 10;
constexpr int READ_ATTEMPTS = 11;
// Compared with > on whole milliseconds, so the wait ends at 3500 ms.
constexpr int64_t RING_READ_LIMIT_MS = 3499;
constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int NOTHING_READ = AVERROR_EOF;  // a read that delivers nothing

const char *const FORMAT_ERROR =
    "Error: Failed to set video format. Video format does not correspond to a standard format";

std::string str(long long v) { return std::to_string(v); }

int64_t monotonicNs() { return feedrunner::monotonicNanoseconds(); }

// Absolute difference of the low 32 bits of two times.
int64_t deviation(int64_t a, int64_t b) { return std::llabs(int64_t(int32_t(uint32_t(uint64_t(a - b))))); }

// The unit is 1048576 bytes per second. An empty time span gives 0.00 instead of a division by
// zero.
void writeRate(const char *name, double bytes, double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%3.2f", seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
    StreamEngine::writeStatusFile(std::string("/tmp/snmp/") + name, text);
}

int readSourceFile(StreamEngine &engine, uint8_t *destination, int length)
{
    const int64_t entry = monotonicNs();
    // Paces the file by holding each read back until readDelayMs has passed since entry, in steps
    // of 5 ms.
    if (engine.readDelayMs > 0)
        while ((monotonicNs() - entry) / 1000000 < engine.readDelayMs)
            usleep(5000);
    if (engine.injectErrors) {
        logMessage(LOG_DEBUG, "Add error", engine.verbose);
        // These bytes are overwritten by the next fread, so the demultiplexer never sees them. A
        // request for 1000 bytes loses 849; one of 151 bytes or fewer loses none.
        if (length > 151)
            (void)!fread(destination, 1, size_t(length - 151), engine.sourceFile);  // simulated loss
    }
    const size_t got = fread(destination, 1, size_t(length), engine.sourceFile);
    engine.inputBytes += got;
    engine.inputWindowBytes += got;
    const int64_t now = monotonicNs();
    // The first read opens the rate window after its own bytes were counted.
    if (engine.inputWindowStart < 0)
        engine.inputWindowStart = now;
    if (now - engine.inputWindowStart >= NS_PER_SECOND) {
        writeRate("MPS_IN_MBPS", double(engine.inputWindowBytes), double(now - engine.inputWindowStart) / NS_PER_SECOND);
        writeRate("MPS_IN_AVG_MBPS", double(engine.inputBytes), double(now - engine.runStart) / NS_PER_SECOND);
        engine.inputWindowStart = now;
        engine.inputWindowBytes = 0;
    }
    // The end of a file is reported without setting inputCut, so the packets still held by the
    // demultiplexer are kept.
    return got ? int(got) : NOTHING_READ;
}

// The end of the demultiplexer's input inside a live stream: whatever it hands out next
// may be cut (demuxPacket drops it).
int endInput(StreamEngine &engine)
{
    engine.inputCut = true;
    return NOTHING_READ;
}

int readRingOrFeed(StreamEngine &engine, uint8_t *destination, int length)
{
    const int64_t start = monotonicNs();
    for (;;) {
        // The limit covers the whole wait for one request, not a single poll, because start is
        // taken once before the loop.
        if ((monotonicNs() - start) / 1000000 > RING_READ_LIMIT_MS) {
            // loseSync runs only while video is in sync, so repeated timeouts do not trigger it
            // again once sync is gone.
            if (engine.videoSynced) {
                logMessage(LOG_WARNING, "Timeout reading input circular buffer. We consider sync lost.", engine.verbose);
                loseSync(engine);
            }
            return endInput(engine);
        }
        const int got = engine.readInputData(destination, length);
        // A short read is passed on as it is; the loop does not try to fill the buffer.
        if (got > 0)
            return got;
        if (got == 0)
            return endInput(engine);
        // An empty ring is the one result worth waiting for. Other negative results are logged and
        // end the input at once.
        if (got == CCircularBuffer::ERR_NO_DATA) {
            usleep(5000);
            continue;
        }
        if (got == -1)
            logMessage(LOG_ERROR, "Pointer NULL !", engine.verbose);
        else {
            char text[96];
            snprintf(text, sizeof text, "%lld while trying to read %d bytes", (long long)got, length);
            logMessage(LOG_ERROR, text, engine.verbose);
        }
        return endInput(engine);
    }
}

// What the demultiplexer handed out after its input was ended inside the stream: the
// packet (when one came) is dropped, counted and logged; the lists it would have joined
// are emptied and the intake waits for an intra picture, so that no clip holds a gap.
void dropCutInput(StreamEngine &engine, const AVPacket *packet)
{
    // Cleared before anything else, so one break in the input drops at most one packet. If no
    // packet came out, the lists stay as they are and the caller simply reads again.
    engine.inputCut = false;
    if (!packet)
        return;
    ++engine.cutPackets;
    logMessage(LOG_WARNING,
               fillArg(fillArg(fillArg("Input ended inside a packet of stream %1 (%2 bytes): packet dropped (%3 so far).",
                                       (long long)packet->stream_index),
                               (long long)packet->size),
                       (long long)engine.cutPackets),
               engine.verbose);
    clearAllPackets(engine);
    flushDemuxer(engine.formatContext);
    // takeVideo now drops pictures until one of class 1 arrives, since later pictures may refer to
    // ones that were just thrown away.
    engine.waitForIntra = true;
}

// A packet of the demultiplexer, freed with its owner.
struct OwnedPacket {
    // The allocation may fail and leave null, which the user must check. The object must not be
    // copied, or both copies would free the same packet.
    AVPacket *p = av_packet_alloc();
    ~OwnedPacket() { av_packet_free(&p); }
};

// The no-time marker must pass through unshifted; adding an offset would turn it into a value that
// looks like a real time.
int64_t stored(int64_t t, int64_t offset) { return t == NO_TIME ? t : t + offset; }

// Values 1 and 2 are the single fields of a picture, 3 is a whole frame.
bool isField(int32_t structure) { return structure == 1 || structure == 2; }

// Files one picture into the video list (merged into the last one when it completes a
// field pair); the intake's result.
int32_t filePicture(StreamEngine &engine, CStream &stream, const AVPacket *packet, const int32_t *info,
                    bool &complete)
{
    const bool h264 = engine.videoCodecKind == 1;
    const int32_t structure = info[2];
    const bool pairable = (h264 || engine.videoCodecKind == 0) && isField(structure);
    // The last list entry is a lone field waiting for its partner, so this field is joined to it
    // and makes no entry of its own.
    if (pairable && !stream.packets.empty() && isField(stream.packets.back().info[2])) {
        // This temporary only borrows the demultiplexer's buffer, so it is not freed here.
        CPacket field;
        field.data = packet->data;
        field.size = uint64_t(packet->size);
        field.duration = int32_t(packet->duration);
        mergeIntoLastPacket(stream, field);
        ++stream.marker2;
        complete = true;
        return 0;
    }
    CPacket picture;
    // Video times are shifted by the audio delay while audio keeps its own times, so the delay
    // takes effect by moving the pictures. A positive offset makes video later.
    if (!FillPacket(engine, stream, packet->data, packet->size, stored(packet->pts, engine.audioDelayOffset),
                    stored(packet->dts, engine.audioDelayOffset), int32_t(packet->duration), picture, info)) {
        engine.message = "Error: FillPacket() failed.";
        return StreamEngine::FRAME_FAILED;
    }
    engine.lastVideoPts = packet->pts;
    if (!appendPacket(engine, stream, picture)) {
        // After a refused append the picture's buffer still belongs to this function.
        delete[] picture.data;
        return StreamEngine::FRAME_REDETECT;
    }
    // A first H.264 field does not complete a picture; the merge above does that when the second
    // one arrives.
    if (!(h264 && isField(structure))) {
        ++stream.marker2;
        complete = true;
    }
    // One more field shown than coded: the frame step inserts a picture per two of them.
    // Only a progressive frame repeats a field; the flag means nothing on an interlaced
    // frame or a field picture.
    if (engine.pulldownMode && engine.videoCodecKind == 0 && info[MPEG2_PIC_REPEAT_FIRST_FIELD] &&
        info[MPEG2_PIC_PROGRESSIVE_FRAME] && structure == 3)
        ++engine.pulldownCount;
    return 0;
}

void checkPulldown(StreamEngine &engine, const int32_t *info, const std::string &rate)
{
    // The mode is only switched on here, never off. It also disables the dts continuity check in
    // takeVideo, because repeated fields make the frame spacing uneven.
    if (info[MPEG2_PIC_REPEAT_FIRST_FIELD] && rate == "29.97" && engine.interlaced)
        engine.pulldownMode = true;
}

// The MPEG-2 branch: validates the sequence once, then scans the picture. 1 when the
// picture is to be filed, else the intake's result (0: dropped).
int32_t scanMpeg2(StreamEngine &engine, const AVPacket *packet, int32_t *info)
{
    if (!engine.videoFormatKnown) {
        Mpeg2SequenceInfo sequence = {};
        // Without a sequence header nothing can be validated, so packets are dropped until one
        // carries it.
        if (mpeg2_parse_sequence_header(packet->data, packet->size, &sequence) != 0) {
            engine.lastVideoPts = packet->pts;
            return 0;
        }
        engine.interlaced = !sequence.progressive_sequence;
        // The rate is worked out in local copies, so a refused format leaves the engine's rate as
        // it was.
        std::string text, rate = engine.frameRate;
        int32_t num = engine.frameRateNum, den = engine.frameRateDen;
        if (!setFrameRateFromCode(engine.height, sequence.frame_rate_code, text, rate, num, den)) {
            if (engine.message.empty())
                engine.message = FORMAT_ERROR;
            return StreamEngine::FRAME_NOT_STANDARD;
        }
        int32_t first[CPacket::INFO_WORDS] = {};
        // A failure here is not an error yet; the scan after validation reads the same header
        // again and reports it.
        if (mpeg2_parse_picture_header(packet->data, packet->size, first) == 0) {
            if (isField(first[MPEG2_PIC_STRUCTURE]) || first[MPEG2_PIC_STRUCTURE] == MPEG2_FIELD_PAIR)
                logMessage(LOG_INFO, "Input stream has some fields.", engine.verbose);
            checkPulldown(engine, first, rate);
        }
        if (rate != engine.frameRate) {
            logMessage(LOG_WARNING,
                       fillArg(fillArg("New frame rate detected: %1. Application will use now this new frame rate "
                                       "(previous was %2)",
                                       rate),
                               engine.frameRate),
                       engine.verbose);
            // For example, 25/1 gives 3600 and 30000/1001 gives 3003.
            logMessage(LOG_WARNING,
                       fillArg("Average video frame duration in pts unit becomes %1", 90000.0 * den / num),
                       engine.verbose);
            engine.frameRate = rate;
            engine.frameRateNum = num;
            engine.frameRateDen = den;
            // The delay is stored in frames, so its length in ticks changes with the rate.
            computeAudioDelayOffset(engine);
        }
        logMessage(LOG_INFO, engine.interlaced ? "MPEG2 Stream is interlaced" : "MPEG2 Stream is progressive",
                   engine.verbose);
        engine.videoFormatKnown = true;
    }
    // Runs for every picture, including the one that has just passed validation. A failed scan
    // drops the picture with a warning and returns 0, so the stream goes on.
    if (mpeg2_parse_picture_header(packet->data, packet->size, info) != 0) {
        engine.message = fillArg(fillArg("Warning: Failed to scan mpg picture. Picture skipped (size: %1 dts: %2.)",
                                         (long long)packet->size),
                                 (long long)packet->dts);
        engine.lastVideoPts = packet->pts;
        ++engine.videoWarnings;
        return 0;
    }
    checkPulldown(engine, info, engine.frameRate);
    return 1;
}

// Runs the H.264 bit-stream filter over the packet; true when it produced data other
// than its input (on transport streams it hands Annex B data back unchanged).
bool filterH264(StreamEngine &engine, AVPacket *packet)
{
    if (!engine.h264FilterEnabled || !engine.annexbFilter)
        return false;
    // The clone serves as the reference for the comparison and as the backup if the filter fails,
    // because sending moves the content out of packet.
    AVPacket *input = av_packet_clone(packet);
    if (!input)
        return false;
    bool produced = false;
    if (av_bsf_send_packet(engine.annexbFilter, packet) == 0 && av_bsf_receive_packet(engine.annexbFilter, packet) == 0) {
        produced = packet->size != input->size || memcmp(packet->data, input->data, size_t(input->size)) != 0;
    } else {
        // Restores the original data, so the caller can scan the picture whether or not the filter
        // worked.
        av_packet_unref(packet);
        av_packet_move_ref(packet, input);
    }
    av_packet_free(&input);
    return produced;
}

// The H.264 branch: validates the stream once, then scans the picture.
int32_t scanH264(StreamEngine &engine, AVPacket *packet, int32_t *info)
{
    // Filtering comes first because it may replace the packet's data and size, which the scans
    // below depend on.
    const bool produced = filterH264(engine, packet);
    const size_t size = size_t(packet->size);
    if (!engine.videoFormatKnown) {
        // Validation uses a scratch context, so the engine's own context sees this picture only
        // once, in the scan further down. It lives on the heap with its memory zeroed.
        auto first = std::make_unique<H264Dec_t>();
        memset(first.get(), 0, sizeof(H264Dec_t));
        // Both a parameter set and a readable picture are needed; until a packet has both, packets
        // are dropped without a warning.
        if (h264_find_sps(packet->data, size, first.get()) < 0 || h264_scan_picture(packet->data, size, first.get()) < 1) {
            engine.lastVideoPts = packet->pts;
            return 0;
        }
        std::string text;
        // Unlike MPEG-2, the rate is not taken from the stream here; the one already set is only
        // checked against the standard rates.
        if (!checkFrameRateText(engine.frameRate, engine.height, text)) {
            if (engine.message.empty())
                engine.message = FORMAT_ERROR;
            return StreamEngine::FRAME_NOT_STANDARD;
        }
        if (first->structure == 3) {
            // In H.264, pic_struct 1 to 4 describe single fields or field pairs. Other values
            // count as a frame, so with frame_mbs_only_flag set they mean progressive.
            const bool frameStructure = first->pic_struct < 1 || first->pic_struct > 4;
            engine.interlaced = !(first->frame_mbs_only_flag && (!first->pic_struct_present_flag || frameStructure));
        } else {
            engine.interlaced = true;
            // With field pictures the rate may count fields, so it is halved: 60000/1001 becomes
            // 30000/1001 and the text "29.97", and 50/1 becomes "25.00". Rates up to 30 stay.
            if (engine.frameRateNum > 30 * engine.frameRateDen) {
                const std::string previous = engine.frameRate;
                engine.frameRateNum /= 2;
                const double halved = double(engine.frameRateNum) / engine.frameRateDen;
                char rate[32];
                snprintf(rate, sizeof rate, "%.2f", halved);
                logMessage(LOG_INFO,
                           fillArg(fillArg("Input stream will be processed as if the framerate were %1 instead of %2",
                                           rate),
                                   previous),
                           engine.verbose);
                logMessage(LOG_INFO, fillArg("Average video frame duration in dts unit becomes %1", 90000.0 / halved),
                           engine.verbose);
                engine.frameRate = rate;
                // Needed after the halving, as each delayed frame now lasts twice as many ticks.
                computeAudioDelayOffset(engine);
            }
            logMessage(LOG_INFO, "Input stream has some fields.", engine.verbose);
        }
        logMessage(LOG_INFO, engine.interlaced ? "H264 Stream is interlaced" : "H264 Stream is progressive",
                   engine.verbose);
        engine.videoFormatKnown = true;
        // Decided once, on the picture that passes validation: if the filter gave back the same
        // bytes, later packets skip it and save the clone and comparison.
        if (engine.h264FilterEnabled && !produced) {
            logMessage(LOG_INFO, "Bitstream filter disabled. We don't need it", engine.verbose);
            engine.h264FilterEnabled = false;
        }
    }
    H264Dec_t &context = *engine.h264;
    // A picture that cannot be scanned is still filed, as class 3. While the intake waits for an
    // intra picture, that class keeps it out.
    if (h264_scan_picture(packet->data, size, &context) < 1) {
        engine.message = fillArg(fillArg("Warning: Failed to scan h264 picture. Picture will be flagged as a B-frame "
                                         "(size: %1 dts: %2.)",
                                         (long long)packet->size),
                                 (long long)packet->dts);
        info[0] = 3;
        ++engine.videoWarnings;
    } else {
        info[0] = context.picture_class;
    }
    info[2] = context.structure;
    info[3] = context.poc;
    return 1;
}

int32_t takeVideo(StreamEngine &engine, CStream &stream, AVPacket *packet, bool &complete)
{
    if (!codecContextOf(engine, stream)) {
        engine.message = "Error: Unknown video codec.";
        return StreamEngine::FRAME_FAILED;
    }
    // The value -1 marks a fresh start: the first packet only records its pts and is dropped.
    if (engine.lastVideoPts == -1) {
        engine.lastVideoPts = packet->pts;
        return 0;
    }
    if (packet->dts == NO_TIME) {
        logMessage(LOG_WARNING, "Invalid video dts value. We skip packet", engine.verbose);
        ++engine.videoWarnings;
        // Going back to -1 means the next packet is dropped as well, even when its dts is valid.
        engine.lastVideoPts = -1;
        return 0;
    }
    const int64_t dts = packet->dts;
    // The check needs an expected time and a packet duration. The difference is taken on 32 bits,
    // so a jump is judged by its low half only.
    if (!engine.pulldownMode && engine.nextVideoDts != -1 && deviation(dts, engine.nextVideoDts) > TIME_TOLERANCE &&
        packet->duration > 0) {
        const int64_t expected = engine.nextVideoDts;
        engine.windowWarnings.emplace_back(fillArg("Warning! Expected video dts value %1 ", (long long)expected) +
                                               fillArg("and received dts %1", (long long)dts) +
                                               fillArg("(expected - received = %1).", (long long)(expected - dts)),
                                           engine.frameNumber);
        engine.videoWarningSum += dts - expected;
    }
    if (!engine.windowWarnings.empty()) {
        // Deviations that cancel out are forgotten without a log line. With 7200 expected, a dts
        // of 7100 adds -100; a later one that is 100 too high brings the sum back to 0. If the sum
        // is not 0, the fifth warning causes the whole batch to be logged and the sum to restart.
        if (engine.videoWarningSum == 0) {
            engine.windowWarnings.clear();
        } else if (engine.windowWarnings.size() > 4) {
            for (const auto &warning : engine.windowWarnings)
                logMessage(LOG_WARNING, warning.first, engine.verbose, int64_t(warning.second));
            engine.windowWarnings.clear();
            engine.videoWarningSum = 0;
        }
    }
    // The next dts is predicted from the received one, not from the expected one, so a single jump
    // is reported once and does not repeat.
    engine.nextVideoDts = packet->duration > 0 && engine.videoFormatKnown ? dts + packet->duration : -1;

    int32_t info[CPacket::INFO_WORDS] = {};
    if (engine.videoCodecKind == 0 || engine.videoCodecKind == 1) {
        const int32_t scanned = engine.videoCodecKind == 0 ? scanMpeg2(engine, packet, info) : scanH264(engine, packet, info);
        // A result of 0 means the picture was dropped, a negative one is an error; only 1 goes on
        // to be filed.
        if (scanned < 1)
            return scanned;
        if (engine.waitForIntra) {
            if (info[0] != 1) {
                engine.lastVideoPts = packet->pts;
                return 0;
            }
            engine.waitForIntra = false;
        }
    }
    const int32_t ticks = frameTicks(engine.frameRate, 0);
    // Stores the display lead in frames, less one. At 25.00 a pts 10800 ticks after the dts gives
    // 10800 / 3600 - 1 = 2, and equal times give -1. Frame 0's length stands in for the whole
    // cadence, and rounding absorbs the difference. Without a pts the word stays 0.
    if (packet->pts != NO_TIME && ticks > 0)
        info[4] = int32_t(std::lround(double(packet->pts - dts) / ticks)) - 1;
    const int32_t filed = filePicture(engine, stream, packet, info, complete);
    if (filed < 0)
        return filed;
    if (stream.packets.empty()) {
        engine.message = "Error: Cannot add picture.";
        return StreamEngine::FRAME_FAILED;
    }
    return 0;
}

// Stores one block of audio as a new list packet with the packet's times.
int32_t fileAudio(StreamEngine &engine, CStream &stream, const AVPacket *packet, const uint8_t *data, int64_t size)
{
    CPacket audio;
    // The duration is passed as 0 and the times are not shifted by the audio delay, unlike those
    // of pictures.
    if (!FillPacket(engine, stream, data, size, packet->pts, packet->dts, 0, audio)) {
        engine.message = "Error: FillPacket() failed.";
        return StreamEngine::FRAME_FAILED;
    }
    if (!appendPacket(engine, stream, audio)) {
        delete[] audio.data;
        return StreamEngine::FRAME_REDETECT;
    }
    return 0;
}

// Decodes the packet to 16-bit PCM frame by frame into the audio list.
int32_t decodeAudio(StreamEngine &engine, CStream &stream, AVCodecContext *context, const AVPacket *packet)
{
    // The deleter frees the frame on each of the many early returns below.
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    if (!frame) {
        engine.message = "Error: Failed to decode audio packet.";
        return StreamEngine::FRAME_FAILED;
    }
    const std::string counter = str(stream.marker2);
    int frames = 0;
    int rc = avcodec_send_packet(context, packet);
    // One packet can yield several frames. The first creates the list entry with the packet's
    // times and the others are appended to it, so the entry stays a single block.
    while (rc >= 0) {
        rc = avcodec_receive_frame(context, frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        const int channels = context->ch_layout.nb_channels;
        // The list must keep one channel layout, so a changed count ends this packet with a
        // message. The result is still 0, which lets the intake continue.
        if (rc < 0 || channels != engine.decoderChannels) {
            const std::string changed = fillArg(fillArg(" Number of audio channel(s) has changed from %1 to %2. "
                                                        "Skipping packet...",
                                                        (long long)engine.decoderChannels),
                                                (long long)channels);
            if (rc >= 0) {
                engine.message = "Warning!" + changed;
                return 0;
            }
            engine.message = fillArg(frames == 0 ? "Warning! Failed to decode audio packet %1."
                                                 : "Warning! Failed to decode part of audio packet %1.",
                                     counter);
            if (channels == engine.decoderChannels) {
                engine.message += fillArg(" size = %1", (long long)packet->size);
                ++engine.audioWarnings;
            } else {
                engine.message += changed;
            }
            return 0;
        }
        const uint8_t *data;
        int64_t bytes;
        if (stream.resampler) {
            // Room is counted in samples per channel, each 2 bytes wide: a buffer of 1200 bytes
            // with 6 channels would hold 100.
            const int room = int(StreamEngine::AUDIO_BUFFER_SIZE / (2 * size_t(channels)));
            uint8_t *out = engine.m_audio_buf2;
            const int converted = swr_convert(static_cast<SwrContext *>(stream.resampler), &out, room,
                                              const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            // Filling the buffer completely counts as a failure, because samples may not have
            // fitted.
            if (converted < 0 || converted == room) {
                ++engine.audioWarnings;
                engine.message = converted < 0
                                     ? "Warning! Failed to resample audio frame"
                                     : "Warning! Failed to resample audio frame. Audio buffer is probably too small";
                return 0;
            }
            data = engine.m_audio_buf2;
            bytes = 2 * int64_t(channels) * converted;
        } else {
            // Only the first plane is used, so without a resampler the decoder's samples must
            // already be interleaved.
            data = frame->data[0];
            bytes = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, AVSampleFormat(frame->format), 1);
        }
        const int64_t sampleFrame = 2 * int64_t(engine.audioChannels);
        // Accepts only whole sample frames: with 6 output channels the size must be a multiple of
        // 12 bytes. A channel count of 0 is caught before the remainder is taken.
        if (bytes < 0 || sampleFrame == 0 || bytes % sampleFrame != 0) {
            ++engine.audioWarnings;
            logMessage(LOG_WARNING, fillArg("Wrong audio packet size (%1). We skip packet", (long long)bytes),
                       engine.verbose);
            return 0;
        }
        if (frames == 0) {
            const int32_t filed = fileAudio(engine, stream, packet, data, bytes);
            if (filed < 0)
                return filed;
        } else {
            appendToLastPacket(stream, data, uint64_t(bytes));
        }
        ++frames;
        av_frame_unref(frame.get());
    }
    // EAGAIN and end of file are the normal ways out of the loop. Only another error with no frame
    // decoded is reported here.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF && frames == 0) {
        engine.message = fillArg("Warning! Failed to decode audio packet %1.", counter) +
                         fillArg(" size = %1", (long long)packet->size);
        ++engine.audioWarnings;
        return 0;
    }
    ++stream.marker2;
    return 0;
}

// 90 kHz duration of a SMPTE 302M packet from its 4-byte header (audio size, channels,
// bits per sample); 0 when the header is cut short. The demultiplexer gives these
// packets no duration of their own.
int64_t s302mDuration(const uint8_t *data, int size)
{
    if (size < 4)
        return 0;
    // Example: 9600 bytes, 2 channels and 16 bits take (16 + 4) x 2 = 40 bits per sample pair, so
    // 76800 / 40 = 1920 samples, which last 3600 ticks or one frame at 25.00.
    const uint32_t header = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    const int64_t bytes = header >> 16;
    const int64_t channels = ((header >> 14) & 3) * 2 + 2;
    const int64_t bits = ((header >> 4) & 3) * 4 + 16;
    const int64_t samples = bytes * 8 / (channels * (bits + 4));
    return samples * 90000 / 48000;
}

int32_t takeAudio(StreamEngine &engine, CStream &stream, AVPacket *packet)
{
    AVCodecContext *context = codecContextOf(engine, stream);
    if (!context) {
        engine.message = "Error: Failed to find audio decoder.";
        return StreamEngine::FRAME_FAILED;
    }
    const bool ac3 = context->codec_id == AV_CODEC_ID_AC3;
    // Audio is dropped until the video format is known, so no sound is queued ahead of the first
    // usable picture.
    if ((ac3 && packet->size <= 16) || !engine.videoFormatKnown)
        return 0;
    if (packet->pts == NO_TIME) {
        ++engine.audioWarnings;
        engine.message = "Warning: Invalid audio pts value. We skip packet";
        return StreamEngine::FRAME_AUDIO_SKIPPED;
    }
    // Must come before the duration test below, which would otherwise skip these packets for
    // having none.
    if (packet->duration == 0 && context->codec_id == AV_CODEC_ID_S302M)
        packet->duration = s302mDuration(packet->data, packet->size);
    if (ac3) {
        // A wrong duration is logged but kept; only a missing one is replaced by the constant.
        if (packet->duration != AC3_DURATION)
            logMessage(LOG_WARNING,
                       fillArg(fillArg("Invalid AC3 audio frame duration %1 instead of %2", (long long)packet->duration),
                               (long long)AC3_DURATION),
                       engine.verbose);
        if (packet->duration == 0)
            packet->duration = AC3_DURATION;
    } else if (packet->duration == 0) {
        ++engine.audioWarnings;
        engine.message = "Warning: Invalid audio pkt duration. We skip packet";
        return StreamEngine::FRAME_AUDIO_SKIPPED;
    }
    const int64_t pts = packet->pts;
    // Unlike video, each deviation is logged at once, and the packet is still filed. After pts
    // 900000 with duration 2880, a pts from 902870 to 902890 passes silently.
    if (engine.nextAudioPts != -1 && deviation(pts, engine.nextAudioPts) > TIME_TOLERANCE)
        logMessage(LOG_WARNING,
                   fillArg("Expected audio pts value %1 ", (long long)engine.nextAudioPts) +
                       fillArg("and received pts %1", (long long)pts) +
                       fillArg("(expected - received = %1).", (long long)(engine.nextAudioPts - pts)),
                   engine.verbose);
    engine.nextAudioPts = packet->duration ? pts + packet->duration : -1;

    // For AES output the AC-3 data is wrapped for S/PDIF and stored still compressed, so the
    // decoder is bypassed.
    if (ac3 && engine.aesOutput) {
        if (spdif_encode(engine.spdif.get(), packet->data, packet->size) != 1) {
            engine.message = "Error: spdif_encode() failed.";
            return StreamEngine::FRAME_FAILED;
        }
        const int32_t filed = fileAudio(engine, stream, packet, engine.spdif->out.start, engine.spdif->out_len);
        if (filed < 0)
            return filed;
        ++stream.marker2;
        return 0;
    }
    return decodeAudio(engine, stream, context, packet);
}

void takeSubtitle(StreamEngine &engine, CStream &stream, const AVPacket *packet)
{
    AVCodecContext *context = codecContextOf(engine, stream);
    // Subtitles are optional: a missing decoder or a failed decode drops the packet without a
    // message or warning count.
    if (!context || !stream.subtitleDecoderOpen)
        return;
    // Once set here, the flag stays set for later packets, which need not repeat the definition.
    if (dvbsub_has_display_definition(packet->data, size_t(packet->size)))
        engine.subtitleDisplayDefined = true;
    AVSubtitle subtitle;
    int got = 0;
    if (avcodec_decode_subtitle2(context, &subtitle, &got, const_cast<AVPacket *>(packet)) < 0 || !got)
        return;
    int64_t time = packet->dts;
    CStream *video = streamOfKind(engine, CStream::VIDEO);
    // A subtitle older than the oldest queued picture is moved to one second before the newest:
    // with that at 900000 it gets 810000. A missing dts is the smallest 64-bit value, so it takes
    // this path too.
    if (video && !video->packets.empty() && packet->dts < video->packets.front().dts &&
        video->packets.back().dts != NO_TIME)
        time = video->packets.back().dts - 90000;
    engine.subtitles->handleSubtitle(engine.subtitleDisplayDefined, &subtitle, stored(time, engine.audioDelayOffset),
                                     engine.width, engine.height);
    // Releases the decoded rectangles, so the handler must not keep pointers into them after it
    // returns.
    avsubtitle_free(&subtitle);
}

}  // namespace

// Matches the byte reader's callback form, so the engine arrives as an opaque pointer. End of file
// stands for each kind of failure, and inputCut tells a broken live input from a finished one.
int StreamEngine::readInput(void *opaque, uint8_t *destination, int length)
{
    auto *engine = static_cast<StreamEngine *>(opaque);
    if (!engine)
        return NOTHING_READ;
    // demuxPacket restarts the watchdog before each av_read_frame, and one such call can read many
    // times. This check bounds their total time, while the ring limit bounds a single read.
    if (inputWatchdogElapsed() > inputWatchdogLimit()) {
        logMessage(LOG_WARNING, "FFmpeg timeout !", engine->verbose);
        return endInput(*engine);
    }
    if (engine->sourceFile)
        return readSourceFile(*engine, destination, length);
    return readRingOrFeed(*engine, destination, length);
}

// Reads until a packet arrives, the watchdog expires or the attempts run out. A return of 0 does
// not mean a picture is ready; only complete says so.
int32_t StreamEngine::demuxPacket(bool &complete)
{
    complete = false;
    message.clear();
    if (!formatContext) {
        message = "av_read_frame failed too many times! Forcing re-sync.";
        return FRAME_INPUT_FAILED;
    }
    OwnedPacket owned;
    AVPacket *packet = owned.p;
    if (!packet) {
        message = "Error: Cannot add picture.";
        return FRAME_FAILED;
    }
    for (int attempt = 1;; ++attempt) {
        av_packet_unref(packet);
        restartInputWatchdog();
        // A failed read leaves the byte reader at its end; each attempt reads on.
        if (formatContext->pb) {
            // The end-of-file state is sticky in the byte reader; if it were left set, the later
            // attempts would fail without asking for new data.
            formatContext->pb->eof_reached = 0;
            formatContext->pb->error = 0;
        }
        const bool read = av_read_frame(formatContext, packet) >= 0;
        // Tested before the read result, because a cut input can still yield a packet that looks
        // valid. With a packet the call ends with 0; without one the loop goes on.
        if (inputCut) {
            dropCutInput(*this, read ? packet : nullptr);
            if (read)
                return 0;
        }
        if (read)
            break;
        if (inputWatchdogElapsed() > inputWatchdogLimit()) {
            message = "av_read_frame timeout! Forcing re-sync.";
            return FRAME_INPUT_FAILED;
        }
        // Reached on the eleventh failed read if the watchdog has not expired first.
        if (attempt == READ_ATTEMPTS) {
            message = "av_read_frame failed too many times! Forcing re-sync.";
            return FRAME_INPUT_FAILED;
        }
        // Stays set if a later attempt succeeds, so the caller can learn of the gap even with a
        // good result, unless filing the packet replaces the text.
        message = "av_read_frame failed! Missing frame(s)...";
    }
    return filePacket(packet, complete);
}

int32_t StreamEngine::filePacket(AVPacket *packet, bool &complete)
{
    // The engine's stream list was made for streamCount streams, so a new total asks for detection
    // before the packet is looked at.
    if (int32_t(formatContext->nb_streams) != streamCount) {
        message = fillArg(fillArg("Warning! Possible new stream(s) detected (prev size = %1, new size = %2. Restarting "
                                  "stream detection...",
                                  (long long)streamCount),
                          (long long)formatContext->nb_streams);
        return FRAME_REDETECT;
    }
    restartInputWatchdog();
    // Packets of streams the engine does not follow are ignored.
    CStream *stream = streamByIndex(*this, packet->stream_index);
    if (!stream || packet->stream_index < 0)
        return 0;
    // The same index can come to stand for another stream, so the container's id is compared with
    // the stored one as well.
    if (formatContext->streams[packet->stream_index]->id != stream->marker1) {
        message = "Warning! Stream Id does not match: Possible new stream(s) detected. Restarting stream detection...";
        return FRAME_REDETECT;
    }
    // Kinds other than subtitles and audio are treated as video, the one branch that can set
    // complete.
    switch (stream->kind) {
    case CStream::SUBTITLES:
        takeSubtitle(*this, *stream, packet);
        return 0;
    case CStream::AUDIO:
        return takeAudio(*this, *stream, packet);
    default:
        return takeVideo(*this, *stream, packet, complete);
    }
}
