// The frame writer: one assembled frame becomes an audio block and a video block in ring
// 1233 and one header record in ring 1236. FrameOutput is the part of the stream engine
// that the writer uses; StreamEngine embeds it.
#ifndef MEDIASTREAMS_FRAMEOUTPUT_H
#define MEDIASTREAMS_FRAMEOUTPUT_H

#include "MediaStreams/AVHeaderRecord.h"

#include <cstdint>
#include <string>

class CCircularBuffer;

struct FrameOutput {
    static constexpr int ERR_WRITE = -7;
    static constexpr int64_t RATE_WINDOW_SECONDS = 4;  // rates are written after more than this

    CCircularBuffer *avData = nullptr;     // ring 1233 (not owned)
    CCircularBuffer *avHeaders = nullptr;  // ring 1236 (not owned)
    uint8_t record[avrecord::RECORD_SIZE] = {};  // the record being built
    uint64_t outputFrames = 0;    // frames written in this run
    uint64_t windowFrames = 0;    // frames written in the current rate window
    int64_t windowStart = -1;     // monotonic ns, -1 before the first frame
    int64_t runStart = 0;         // monotonic ns of the run's start (set by the worker)
    std::string message;          // error text of the last failing write
    int64_t (*clock)() = nullptr; // monotonic ns; nullptr: the system's monotonic clock

    int64_t now() const;
};

// Writes the audio block, the video block (each reserved so that it lies in one piece;
// their offsets go into the descriptors) and the record, and every more than 4 seconds the
// status files "MPS_OUT_FPS" and "MPS_OUT_AVG_FPS". 0, or -7 with the message set.
int writeAVFrame(FrameOutput &out, VideoFrameDescriptor &video, const uint8_t *videoBlock,
                 uint64_t videoLength, AudioFrameDescriptor &audio, const uint8_t *audioBlock,
                 uint64_t audioLength);

#endif
