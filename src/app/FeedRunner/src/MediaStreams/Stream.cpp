// Packet queues of the elementary streams.
#include "MediaStreams/Stream.h"

#include <cstring>
#include <new>

CStream::CStream(int32_t kind)
{
    // resetStream frees current.data, so that pointer must already be null when the constructor's
    // body begins.
    resetStream(kind);
}

CStream::~CStream()
{
    clearPackets();
    delete[] current.data;
}

// Returns the stream to its unassigned state under a new kind, freeing the queue and the current
// packet's data. The resampler pointer is only dropped here, not freed.
void CStream::resetStream(int32_t newKind)
{
    index = -1;
    marker1 = -1;
    marker2 = 0;
    audioDecoderOpen = videoDecoderOpen = subtitleDecoderOpen = false;
    clearPackets();
    kind = newKind;
    name.clear();
    resampler = nullptr;
    delete[] current.data;
    current.data = nullptr;
    current.size = 0;
    marker3 = 1;
}

void CStream::clearPackets()
{
    // Packets hold plain pointers to arrays the queue owns, so emptying the vector alone would
    // leak them.
    for (CPacket &p : packets)
        delete[] p.data;
    packets.clear();
    queuedBytes = 0;
}

bool FillPacket(const StreamSet &engine, const CStream &stream, const uint8_t *source,
                int64_t length, int64_t pts, int64_t dts, int32_t duration, CPacket &out,
                const int32_t *info)
{
    if (stream.kind == CStream::VIDEO && engine.demuxerWords) {
        out.demuxerWords[0] = engine.demuxerWords[0];
        out.demuxerWords[1] = engine.demuxerWords[1];
    } else {
        out.demuxerWords[0] = out.demuxerWords[1] = 0;
    }
    // Overwritten without being freed, so out must not own data on entry. The new array belongs to
    // whoever keeps the packet.
    out.data = nullptr;
    out.size = 0;
    if (length > 0) {
        out.data = new (std::nothrow) uint8_t[size_t(length)];
        // On this failure out has null data and size 0, but its times and info are not set.
        if (!out.data)
            return false;
        // No source asks for length bytes of zeros. A length of 0 or less gives an empty packet
        // and still succeeds.
        if (source)
            memcpy(out.data, source, size_t(length));
        else
            memset(out.data, 0, size_t(length));
        out.size = uint64_t(length);
    }
    out.pts = pts;
    out.dts = dts;
    out.duration = duration;
    out.inserted = false;
    if (info)
        memcpy(out.info, info, sizeof out.info);
    return true;
}

uint64_t appendToLastPacket(CStream &stream, const uint8_t *bytes, uint64_t length)
{
    if (stream.packets.empty())
        return 0;
    CPacket &last = stream.packets.back();
    // A larger array replaces the old one: 100 bytes with 20 appended become 120, and queuedBytes
    // grows by 20. The old array is freed only after copying, so a throwing new leaves the queue
    // as it was.
    uint8_t *grown = new uint8_t[size_t(last.size + length)];
    if (last.size)
        memcpy(grown, last.data, size_t(last.size));
    if (length)
        memcpy(grown + last.size, bytes, size_t(length));
    delete[] last.data;
    last.data = grown;
    last.size += length;
    stream.queuedBytes += length;
    return length;
}

// Joins the packet's bytes and duration to the last one, whose pts and dts stay. The bytes are
// copied, so packet keeps its own data. Returns the queue's length, where 0 means there was
// nothing to merge into.
size_t mergeIntoLastPacket(CStream &stream, const CPacket &packet)
{
    if (stream.packets.empty())
        return 0;
    appendToLastPacket(stream, packet.data, packet.size);
    CPacket &last = stream.packets.back();
    last.duration += packet.duration;
    last.info[CPacket::INFO_MERGED] = CPacket::MERGED_FIELDS;
    return stream.packets.size();
}

void removeFirstPacket(CStream &stream)
{
    if (stream.packets.empty())
        return;
    CPacket &first = stream.packets.front();
    delete[] first.data;
    if (stream.kind == CStream::AUDIO)
        stream.queuedBytes -= first.size;
    stream.packets.erase(stream.packets.begin());
}

// With several streams of one kind, the first in the list is returned.
CStream *streamOfKind(const StreamSet &engine, int32_t kind)
{
    for (const auto &s : engine.streams) {
        if (s->kind == kind)
            return s.get();
    }
    return nullptr;
}

// A stream has index -1 after resetStream, so looking up -1 can find one not yet assigned.
CStream *streamByIndex(const StreamSet &engine, int32_t index)
{
    for (const auto &s : engine.streams) {
        if (s->index == index)
            return s.get();
    }
    return nullptr;
}

void clearAllPackets(StreamSet &engine)
{
    for (auto &s : engine.streams)
        s->clearPackets();
    // The hook may be unset, and StreamEngine points it at its subtitle timeline.
    if (engine.clearSubtitles)
        engine.clearSubtitles();
}
