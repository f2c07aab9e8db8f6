// Elementary streams and their packet queues.
#ifndef MEDIASTREAMS_STREAM_H
#define MEDIASTREAMS_STREAM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// An owned copy of one demultiplexed packet. The destructor leaves data alone: the queue
// operations free it.
class CPacket {
public:
    static constexpr int INFO_WORDS = 8;
    static constexpr int INFO_MERGED = 2;       // information word set to MERGED_FIELDS
    static constexpr int32_t MERGED_FIELDS = 99;  // a second field was merged in

    virtual ~CPacket() = default;

    uint8_t *data = nullptr;  // owned by the queue (new[])
    uint64_t size = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    int32_t duration = 0;                  // 90 kHz ticks
    uint32_t demuxerWords[2] = {0, 0};     // video packets: the demultiplexer's words
    int32_t info[INFO_WORDS] = {};         // picture information of the parsers
    bool inserted = false;                 // a picture made for 3:2 pull-down, not received
};

class CStream {
public:
    enum Kind { VIDEO = 0, AUDIO = 1, SUBTITLES = 2 };

    explicit CStream(int32_t kind);
    virtual ~CStream();
    CStream(const CStream &) = delete;
    CStream &operator=(const CStream &) = delete;

    void resetStream(int32_t kind);
    // Frees every queued packet's data and empties the queue.
    void clearPackets();

    int32_t kind = VIDEO;
    std::vector<CPacket> packets;  // oldest first
    int32_t index = -1;            // demultiplexer index
    int32_t marker1 = -1;          // the PID expected of the demultiplexer stream
    int32_t marker2 = 0;           // packets taken in
    std::string name;
    void *resampler = nullptr;     // audio sample converter (not owned here)
    CPacket current;               // working packet with its own buffer (new[])
    bool audioDecoderOpen = false;
    bool videoDecoderOpen = false;
    bool subtitleDecoderOpen = false;
    int32_t marker3 = 1;           // audio format: 2 AC-3, 1 other
    uint64_t queuedBytes = 0;
};

// The streams part of the stream engine; StreamEngine embeds it.
struct StreamSet {
    std::vector<std::unique_ptr<CStream>> streams;
    const uint32_t *demuxerWords = nullptr;  // the demultiplexer's two words, when open
    std::function<void()> clearSubtitles;    // empties the subtitle timeline
};

// Fills out from source (zero-filled when source is null) for length bytes; video
// packets take the demultiplexer's words. False only when the allocation fails.
bool FillPacket(const StreamSet &engine, const CStream &stream, const uint8_t *source,
                int64_t length, int64_t pts, int64_t dts, int32_t duration, CPacket &out,
                const int32_t *info = nullptr);
// Appends bytes to the last queued packet; returns length (0 on an empty queue).
uint64_t appendToLastPacket(CStream &stream, const uint8_t *bytes, uint64_t length);
// Appends a second field to the last queued picture; returns the queue length.
size_t mergeIntoLastPacket(CStream &stream, const CPacket &packet);
void removeFirstPacket(CStream &stream);
CStream *streamOfKind(const StreamSet &engine, int32_t kind);
CStream *streamByIndex(const StreamSet &engine, int32_t index);
void clearAllPackets(StreamSet &engine);

#endif
