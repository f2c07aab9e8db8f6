// The frame writer of rings 1233 and 1236 and the output-rate status files.
#include "MediaStreams/FrameOutput.h"

#include "MediaStreams/CircularBuffer.h"
#include "feedrunner_paths.h"

#include "dcinema-toolkit/snmp.h"

#include <cstdio>
#include <ctime>

namespace {

// Publishes one frame: the audio block, then the video block go into the data ring, and the header
// record carrying their offsets goes into the header ring last. A header is therefore written only
// after both blocks it points to. The same call counts frames and refreshes the rate files from
// the time taken at its start.
constexpr int64_t NS_PER_SECOND = 1000000000;

int64_t systemMonotonic()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

std::string errorText(const char *format, int code)
{
    char text[96];
    snprintf(text, sizeof text, format, code);
    return text;
}

void writeRate(const char *name, double frames, double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%3.2f", seconds > 0 ? frames / seconds : 0.0);
    snmp_file_set(name, text);
}

// The reserved position goes back to the caller through offset, which must happen before the
// header record is built from it. Without a ring, offset stays unchanged.
int writeBlock(CCircularBuffer *ring, const uint8_t *block, uint64_t length, uint64_t &offset)
{
    if (!ring)
        return CCircularBuffer::ERR_NOT_ATTACHED;
    offset = ring->reserve(length);
    return ring->write(block, length, true);
}

}  // namespace

int64_t FrameOutput::now() const
{
    return clock ? clock() : systemMonotonic();
}

int writeAVFrame(FrameOutput &out, VideoFrameDescriptor &video, const uint8_t *videoBlock,
                 uint64_t videoLength, AudioFrameDescriptor &audio, const uint8_t *audioBlock,
                 uint64_t audioLength)
{
    const int64_t started = out.now();
    // A negative windowStart means that no rate window is open yet, so the first frame opens it.
    if (out.windowStart < 0)
        out.windowStart = started;

    int rc = writeBlock(out.avData, audioBlock, audioLength, audio.dataOffset);
    if (rc != 0) {
        out.message = errorText("Failed to write audio data to shared memory. Err %d", rc);
        return FrameOutput::ERR_WRITE;
    }
    rc = writeBlock(out.avData, videoBlock, videoLength, video.dataOffset);
    if (rc != 0) {
        out.message = errorText("Failed to write video data to shared memory. Err %d", rc);
        return FrameOutput::ERR_WRITE;
    }
    // Both dataOffset fields are filled by now, so the record can be built.
    avrecord::build(audio, video, out.record);
    rc = out.avHeaders ? out.avHeaders->write(out.record, sizeof out.record, false)
                       : CCircularBuffer::ERR_NOT_ATTACHED;

    // A frame counts once both blocks are stored, even if its header write failed; that error is
    // returned only after the rates are updated.
    ++out.outputFrames;
    ++out.windowFrames;
    const int64_t windowNs = started - out.windowStart;
    // Integer division drops the fraction, so the files are refreshed once RATE_WINDOW_SECONDS + 1
    // full seconds have passed.
    if (windowNs / NS_PER_SECOND > FrameOutput::RATE_WINDOW_SECONDS) {
        writeRate(feedrunner::STATUS_OUT_FPS, double(out.windowFrames),
                  double(windowNs) / NS_PER_SECOND);
        writeRate(feedrunner::STATUS_OUT_AVG_FPS, double(out.outputFrames),
                  double(started - out.runStart) / NS_PER_SECOND);
        out.windowStart = started;
        out.windowFrames = 0;
    }
    if (rc != 0) {
        out.message = errorText("Failed to write a/v header data to shared memory. Err %d", rc);
        return FrameOutput::ERR_WRITE;
    }
    return 0;
}
