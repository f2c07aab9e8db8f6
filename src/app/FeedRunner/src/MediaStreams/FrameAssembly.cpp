// The per-frame step of the stream engine: one more packet in, or one synchronised frame
// (the oldest picture with one frame's worth of audio) out to the rings or the
// destination files, with the warnings window, the GOP limit, 3:2 pull-down (a picture
// inserted per two repeated fields the stream signals) and capture.
#include "MediaStreams/Decoders.h"
#include "MediaStreams/EngineLog.h"
#include "MediaStreams/StreamEngine.h"
#include "MediaStreams/Sync.h"
#include "SubPictures/sub_pictures.h"
#include "codecs/mpeg2_headers.h"
#include "utils/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using feedrunner::fillArg;

namespace {

constexpr int64_t WINDOW_TICKS = 360000;  // four seconds of 90 kHz
constexpr int64_t MAX_GOP = 250;
constexpr size_t AUDIO_BUFFER_BYTES = 36036;  // 3003 sample frames of six 16-bit channels
// The sum of 16 for the key, 4 for the length, 128 up to the data key at offset 148, then 16 and 4
// again. It must agree with the offsets in putTripletHead.
constexpr size_t TRIPLET_HEAD = 168;          // descriptor triplet, data key and length
constexpr size_t DATA_HEAD = 20;              // data key and length
constexpr int32_t INSERTED_BYTES = 1024;
// Repeated fields that make up one whole frame to insert in 3:2 pull-down.
constexpr int32_t REPEATED_FIELDS_PER_FRAME = 2;

// The data keys: the descriptor keys with 06 in place of their first byte.
void putDataKey(uint8_t *out, const uint8_t *descriptorKey)
{
    memcpy(out, descriptorKey, 16);
    out[0] = 0x06;
}

// Descriptor triplet, data key and BER length of count bytes.
void putTripletHead(uint8_t *out, const uint8_t *descriptorKey, const uint8_t *descriptor, uint32_t count)
{
    memcpy(out, descriptorKey, 16);
    memcpy(out + 16, avrecord::DESCRIPTOR_LENGTH, 4);
    memcpy(out + 20, descriptor, avrecord::DESCRIPTOR_SIZE);
    putDataKey(out + 148, descriptorKey);
    // BER long form: 0x83 announces three length bytes, high byte first. A count of 36036 is
    // written as 83 00 8C C4. Three bytes reach up to 16777215.
    out[164] = 0x83;
    out[165] = uint8_t(count >> 16);
    out[166] = uint8_t(count >> 8);
    out[167] = uint8_t(count);
}

// The references bind to the engine's own fields, so capture changes the engine's state directly.
// The two patterns go to snprintf: started takes one string, closed one long long.
struct Capture {
    bool &wanted;
    bool &open;
    FILE *&file;
    uint64_t &frames;
    const std::string &name;
    const char *started;
    const char *closed;
};

// Opens, writes to and closes a capture file as its console key asks.
void capture(Capture c, const uint8_t *bytes, size_t count)
{
    char text[512];
    // The call that opens the file returns without writing, so the capture begins with the
    // following frame.
    if (c.wanted && !c.open) {
        c.file = fopen(c.name.c_str(), "wb");
        if (!c.file) {
            snprintf(text, sizeof text, "Failed to create %s file.", c.name.c_str());
            logMessage(LOG_WARNING, text, true);
            // Clearing the request stops a file that cannot be created from being tried again at
            // each frame.
            c.wanted = c.open = false;
            return;
        }
        c.frames = 0;
        c.open = true;
        snprintf(text, sizeof text, c.started, c.name.c_str());
        logMessage(LOG_INFO, text, true);
        return;
    }
    if (c.open && c.wanted) {
        // A short write is not counted, so the total reported at closing covers complete frames.
        if (fwrite(bytes, 1, count, c.file) == count)
            ++c.frames;
        return;
    }
    // The file is closed on the first call after the request is withdrawn, not at the moment the
    // key is pressed.
    if (!c.wanted && c.open) {
        fclose(c.file);
        c.file = nullptr;
        snprintf(text, sizeof text, c.closed, (long long)c.frames);
        logMessage(LOG_INFO, text, true);
        c.open = false;
    }
}

}  // namespace

// Returns 0 both when more input is needed and when a frame has gone out, so a caller cannot tell
// the two apart by the result. Failures come back as codes, mostly with the reason in message.
int32_t StreamEngine::ProcessAVFrame()
{
    CStream *audio = streamOfKind(*this, CStream::AUDIO);
    CStream *video = streamOfKind(*this, CStream::VIDEO);
    message.clear();
    if (!video) {
        message = "Error: Failed to get video stream.";
        return FRAME_NO_VIDEO;
    }
    AudioFrameDescriptor audioDescriptor;
    VideoFrameDescriptor videoDescriptor;

    // Tells whether a picture is ready to go out. Demuxing, an inserted picture or reaching sync
    // can set it.
    bool complete = false;
    // An inserted picture takes the place of a demux step, so this call reads no input. The
    // counter is cleared only after the picture is in the list.
    if (pulldownCount >= REPEATED_FIELDS_PER_FRAME) {
        // The first word is the picture type. With 3 the inserted picture does not count as an
        // intra picture for the GOP limit below.
        int32_t info[CPacket::INFO_WORDS] = {3};
        CPacket picture;
        if (!FillPacket(*this, *video, nullptr, INSERTED_BYTES, NO_MEDIA_TIME, NO_MEDIA_TIME, 0, picture, info))
            return FRAME_FAILED;
        // The mark goes with the picture: it is written when it reaches the head of the
        // list, many calls later, and only it is spared the trim.
        picture.inserted = true;
        if (!appendPacket(*this, *video, picture)) {
            // The list did not take the packet, so its bytes still belong to this function and
            // must be freed here.
            delete[] picture.data;
            return FRAME_REDETECT;
        }
        complete = true;
        pulldownCount = 0;
    } else {
        const int32_t result = demuxPacket(complete);
        if (result < 0)
            return result;
    }
    if (!message.empty())
        logMessage(LOG_ERROR, message, verbose, int64_t(frameNumber));
    if (AVCodecContext *context = codecContextOf(*this, *video))
        videoDescriptor.pixelFormat = uint16_t(context->pix_fmt);

    // Until sync is found, calls just collect packets. Once it is, the queued picture goes out in
    // this same call, without waiting for another complete one.
    if (!videoSynced) {
        const int synced = checkVideoSync(*this);
        if (synced == 0)
            return 0;
        if (synced < 0) {
            message = "Error: Sync failed (Possible timeout error. Please check previous message). Restarting...";
            return FRAME_FAILED;
        }
        complete = true;
    }
    if (!complete)
        return 0;
    if (video->packets.empty()) {
        message = "Error: Video data list is empty. Restarting...";
        return FRAME_FAILED;
    }
    // An empty audio list is an error only after audio has synchronised. Without an audio stream,
    // or before its sync, the frame goes on to buildAudioFrame.
    if (audio && audio->packets.empty() && audioSynced) {
        message = "Error: Audio data list is empty. Restarting...";
        return FRAME_FAILED;
    }
    // The frame number matters because some rates have no whole number of samples per frame: at 48
    // kHz and 30000/1001 it is 1601.6, so the count has to vary between frames.
    const int32_t samples = frameSamples(frameRate, int32_t(frameNumber));

    // A reference into the list, valid until the packet is removed. Each path that loses sync or
    // drops the picture returns without touching it again.
    CPacket &picture = video->packets.front();
    if (windowStartDts == NO_MEDIA_TIME)  // synchronised on a picture without time: start here
        windowStartDts = picture.dts;
    if (picture.dts != NO_MEDIA_TIME && windowStartDts != NO_MEDIA_TIME && picture.dts - windowStartDts > WINDOW_TICKS) {
        // The limit is 30 percent of the frames in four seconds: at 25 frames per second it is 30,
        // so the 31st warning of either kind forces a new sync.
        const double limit = atof(frameRate.c_str()) * 4 * 30 / 100;
        const char *tooMany = videoWarnings > limit ? "video" : audioWarnings > limit ? "audio" : nullptr;
        if (tooMany) {
            logMessage(LOG_WARNING,
                       fillArg("During the last 2 seconds of video frames application has detected too many %1 "
                               "warnings. Forcing re-sync.",
                               tooMany),
                       verbose);
            loseSync(*this);
            return FRAME_RESYNC;
        }
        videoWarnings = audioWarnings = 0;
        windowStartDts = picture.dts;
    }
    // Trimming comes before the size is read below, so the fit test, the descriptor and the copy
    // all use the shortened picture.
    if (videoCodecKind == 0 && !picture.inserted)
        mpeg2_trim_trailing_zeros(picture);

    if (picture.info[0] == 1)
        lastIntraFrame = int64_t(frameNumber);
    // With the last intra picture at frame 100, frame 351 is the first to exceed the limit. Unlike
    // the warnings case above, this one also closes the input.
    if (int64_t(frameNumber) - lastIntraFrame > MAX_GOP) {
        logMessage(LOG_WARNING,
                   fillArg("Max gop size exceeded (%1). Forcing re-sync.", (long long)(int64_t(frameNumber) - lastIntraFrame)),
                   verbose);
        lastIntraFrame = -1;
        loseSync(*this);
        setRunState(0);
        closeInput(false);
        return FRAME_RESYNC;
    }

    // The 16-bit audio of the frame: 2 x audioChannels x samples bytes, never less than
    // the buffer of a six-channel frame.
    const size_t audioBytes16 = std::max(AUDIO_BUFFER_BYTES, 2 * size_t(std::max(audioChannels, 0)) * size_t(samples));
    std::unique_ptr<uint8_t[]> pcm(new (std::nothrow) uint8_t[audioBytes16]);
    if (!pcm)
        return FRAME_NO_MEMORY;
    // Audio is built for the decoding time of the picture. On failure the picture stays at the
    // head of the list and the frame number does not move.
    const int built = buildAudioFrame(*this, picture.dts, samples, pcm.get(), audioDescriptor.pts);
    if (built < 0)
        return built;

    // Three bytes per sample and output channel: 1602 samples in six channels make 28836 bytes.
    const uint32_t audioCount = uint32_t(samples) * 3 * uint32_t(outputChannels);
    const uint64_t pictureCount = picture.size;
    const size_t audioPart = (wrapAudio ? TRIPLET_HEAD : 0) + audioCount;
    const size_t videoHead = wrapVideo ? TRIPLET_HEAD : 0;
    // Checked before anything is written to the frame buffer. A dropped picture uses up no frame
    // number, but it counts as a video warning and so can contribute to a forced re-sync.
    if (audioPart + videoHead + pictureCount > FRAME_BUFFER_SIZE) {
        logMessage(LOG_WARNING,
                   fillArg(fillArg("Picture of %1 bytes does not fit the frame buffer. Picture %2 dropped.",
                                   (long long)pictureCount),
                           (long long)frameNumber),
                   verbose);
        ++videoWarnings;
        removeFirstPacket(*video);
        return 0;
    }

    audioDescriptor.clipId = clipId;
    audioDescriptor.frameNumber = frameNumber;
    audioDescriptor.channels = uint32_t(outputChannels);
    audioDescriptor.dataBytes = audioCount;
    audioDescriptor.rateNum = uint32_t(frameRateNum);
    audioDescriptor.rateDen = uint32_t(frameRateDen);
    audioDescriptor.aesActive = aesOutput ? 1 : 0;
    // The samples go behind the space reserved for the head, which is filled in afterwards.
    // Captures can then take the bare samples, while the destination file gets head and samples in
    // one piece.
    uint8_t *samplesAt = frameBuffer + (wrapAudio ? TRIPLET_HEAD : 0);
    packPcm24(*this, samplesAt, pcm.get(), samples);
    if (wrapAudio) {
        uint8_t descriptor[avrecord::DESCRIPTOR_SIZE];
        avrecord::encodeAudio(audioDescriptor, descriptor);
        putTripletHead(frameBuffer, avrecord::AUDIO_ITEM_KEY, descriptor, audioCount);
    }
    capture(
            {captureAudio, audioCaptureOpen, audioCaptureFile, audioCaptureFrames, audioCaptureName,
             "Audio Capture has been started to %s file. Press 'a' then enter to stop capture",
             "Close file. %lld audio frames have been captured."},
            samplesAt, audioCount);
    if (audioDestFile)
        fwrite(frameBuffer, 1, audioPart, audioDestFile);

    const int32_t structure = picture.info[2];
    // For kind 0, structures 1, 2 and merged fields count as field pictures; for kind 1, anything
    // but 3 does. Kind 2 leaves the state unchanged.
    if (videoCodecKind == 0)
        fieldState = structure == 1 || structure == 2 || structure == CPacket::MERGED_FIELDS ? 1 : 0;
    else if (videoCodecKind == 1)
        fieldState = structure == 3 ? 0 : 1;

    videoDescriptor.clipId = clipId;
    videoDescriptor.frameNumber = frameNumber;
    videoDescriptor.width = width;
    videoDescriptor.height = height;
    videoDescriptor.rateNum = uint32_t(frameRateNum);
    videoDescriptor.rateDen = uint32_t(frameRateDen);
    videoDescriptor.codingKind = uint32_t(videoCodecKind);
    videoDescriptor.pictureType = uint32_t(picture.info[0]);
    videoDescriptor.pictureBytes = uint32_t(pictureCount);
    videoDescriptor.demuxerWords[0] = picture.demuxerWords[0];
    videoDescriptor.demuxerWords[1] = picture.demuxerWords[1];
    videoDescriptor.interlaced = interlaced ? 1 : 0;
    videoDescriptor.displayOrder = uint32_t(picture.info[3]);
    videoDescriptor.subtitlePicture = uint32_t(subtitles->lookup(picture.dts));
    // An inserted picture has no times: the no-value pattern shifted like any other.
    videoDescriptor.pts = int64_t(uint64_t(picture.pts) - uint64_t(audioDelayOffset));
    // The subtraction is done unsigned so that the no-value pattern wraps around in a defined way
    // instead of overflowing a signed number.
    videoDescriptor.dts = int64_t(uint64_t(picture.dts) - uint64_t(audioDelayOffset));
    videoDescriptor.presentationDelay = uint32_t(picture.info[4]);

    // The video part follows the audio directly, so its place shifts with the sample count of the
    // frame.
    uint8_t *videoPart = frameBuffer + audioPart;
    if (wrapVideo) {
        uint8_t descriptor[avrecord::DESCRIPTOR_SIZE];
        avrecord::encodeVideo(videoDescriptor, descriptor);
        putTripletHead(videoPart, avrecord::VIDEO_ITEM_KEY, descriptor, uint32_t(pictureCount));
    }
    // An empty picture skips the copy, which keeps a possible null data pointer away from memcpy.
    if (pictureCount)
        memcpy(videoPart + videoHead, picture.data, size_t(pictureCount));
    capture(
            {captureVideo, videoCaptureOpen, videoCaptureFile, videoCaptureFrames, videoCaptureName,
             "Video Capture has been started to %s file. Press 'v' then enter to stop capture",
             "Close file. %lld video frames have been captured"},
            picture.data, size_t(pictureCount));

    if (videoDestFile) {
        fwrite(videoPart, 1, videoHead + size_t(pictureCount), videoDestFile);
        ++outputFrames;
    } else {
        // The rings receive the descriptors as structures, so the encoded ones are skipped: 168 -
        // 20 = 148 bytes, which leaves the data key, the length and the data. Without wrapping
        // there is no head to skip.
        const size_t audioSkip = wrapAudio ? TRIPLET_HEAD - DATA_HEAD : 0;
        const size_t videoSkip = wrapVideo ? TRIPLET_HEAD - DATA_HEAD : 0;
        const int written = writeAVFrame(*this, videoDescriptor, videoPart + videoSkip,
                                         videoHead - videoSkip + pictureCount, audioDescriptor,
                                         frameBuffer + audioSkip, audioPart - audioSkip);
        if (written < 0)
            return written;
    }
    // Must come after the last use of picture, since the reference ends here. The frame number
    // advances only for frames that were handed on.
    removeFirstPacket(*video);
    message = verbose ? fillArg("Frame %1 added.", (long long)frameNumber) : std::string();
    ++frameNumber;
    return 0;
}
