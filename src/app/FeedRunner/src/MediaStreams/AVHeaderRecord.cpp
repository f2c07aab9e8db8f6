// Serialisation of the frame header record.
#include "MediaStreams/AVHeaderRecord.h"

#include <cstring>

namespace avrecord {

// The audio and video keys differ only in the bytes at index 12 and 14, so code that tells the
// items apart has to compare at least one of these.
const uint8_t AUDIO_ITEM_KEY[16] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
const uint8_t VIDEO_ITEM_KEY[16] = {0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                    0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};
// Follows both keys, as the two descriptors have the same size, DESCRIPTOR_SIZE.
const uint8_t DESCRIPTOR_LENGTH[4] = {0x83, 0x00, 0x00, 0x80};
const uint8_t VIDEO_MARKER[4] = {0x89, 0xAB, 0xCD, 0xEF};

namespace {

// Stores value low byte first whatever the machine's byte order: a 32-bit 0x01020304 becomes 04 03
// 02 01. The width comes from the argument's type, so changing the type of a descriptor member
// changes the record layout, and the matching get must change with it.
template <typename T>
void put(uint8_t *out, size_t offset, T value)
{
    uint64_t v = uint64_t(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        out[offset + i] = uint8_t(v >> (8 * i));
}

// The reverse of put. T must be named, as nothing else gives the width. Negative values survive: a
// 32-bit -1 is stored as four FF bytes and the cast back to int32_t gives -1 again.
template <typename T>
T get(const uint8_t *in, size_t offset)
{
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= uint64_t(in[offset + i]) << (8 * i);
    return T(v);
}

}  // namespace

void encodeAudio(const AudioFrameDescriptor &d, uint8_t out[DESCRIPTOR_SIZE])
{
    using namespace audio;
    // Clears the whole descriptor first, so bytes that no field covers are 0 and not leftovers of
    // what the buffer held before.
    memset(out, 0, DESCRIPTOR_SIZE);
    put(out, CLIP_ID, d.clipId);
    put(out, FRAME_NUMBER, d.frameNumber);
    put(out, CHANNELS, d.channels);
    put(out, BITS, d.bitsPerSample);
    put(out, RATE, d.sampleRate);
    put(out, DATA_BYTES, d.dataBytes);
    put(out, RATE_NUM, d.rateNum);
    put(out, RATE_DEN, d.rateDen);
    put(out, DATA_OFFSET, d.dataOffset);
    put(out, AES, d.aesActive);
    put(out, PTS, d.pts);
}

void encodeVideo(const VideoFrameDescriptor &d, uint8_t out[DESCRIPTOR_SIZE])
{
    using namespace video;
    memset(out, 0, DESCRIPTOR_SIZE);
    put(out, CLIP_ID, d.clipId);
    put(out, FRAME_NUMBER, d.frameNumber);
    put(out, WIDTH, d.width);
    put(out, HEIGHT, d.height);
    put(out, RATE_NUM, d.rateNum);
    put(out, RATE_DEN, d.rateDen);
    put(out, CODING, d.codingKind);
    put(out, PICTURE_TYPE, d.pictureType);
    put(out, PICTURE_BYTES, d.pictureBytes);
    put(out, DEMUXER_WORDS, d.demuxerWords[0]);
    // The second demuxer word follows the first directly, four bytes on; decodeVideo reads the
    // pair the same way.
    put(out, DEMUXER_WORDS + 4, d.demuxerWords[1]);
    memcpy(out + MARKER, VIDEO_MARKER, sizeof VIDEO_MARKER);
    // The cast sets the width: a plain 3 is an int and would overwrite the two bytes after the
    // field as well.
    put(out, THREE, uint16_t(3));
    put(out, PIXEL_FORMAT, d.pixelFormat);
    put(out, INTERLACED, d.interlaced);
    put(out, DISPLAY_ORDER, d.displayOrder);
    put(out, DATA_OFFSET, d.dataOffset);
    put(out, FIELD, uint32_t(0));
    put(out, SUBTITLE, d.subtitlePicture);
    put(out, PTS, d.pts);
    put(out, DTS, d.dts);
    put(out, DELAY, d.presentationDelay);
}

// Takes the descriptor alone, not the record: in a record made by build it starts at
// AUDIO_DESCRIPTOR_OFFSET. The values are returned as stored, with no range check.
AudioFrameDescriptor decodeAudio(const uint8_t in[DESCRIPTOR_SIZE])
{
    using namespace audio;
    AudioFrameDescriptor d;
    d.clipId = get<int64_t>(in, CLIP_ID);
    d.frameNumber = get<uint64_t>(in, FRAME_NUMBER);
    d.channels = get<uint32_t>(in, CHANNELS);
    d.bitsPerSample = get<uint32_t>(in, BITS);
    d.sampleRate = get<uint32_t>(in, RATE);
    d.dataBytes = get<uint32_t>(in, DATA_BYTES);
    d.rateNum = get<uint32_t>(in, RATE_NUM);
    d.rateDen = get<uint32_t>(in, RATE_DEN);
    d.dataOffset = get<uint64_t>(in, DATA_OFFSET);
    d.aesActive = get<uint32_t>(in, AES);
    d.pts = get<int64_t>(in, PTS);
    return d;
}

// The marker, the constant 3 and the zero field word are the same in every record, so they are not
// read back: encoding a decoded descriptor writes them anew.
VideoFrameDescriptor decodeVideo(const uint8_t in[DESCRIPTOR_SIZE])
{
    using namespace video;
    VideoFrameDescriptor d;
    d.clipId = get<int64_t>(in, CLIP_ID);
    d.frameNumber = get<uint64_t>(in, FRAME_NUMBER);
    d.width = get<int32_t>(in, WIDTH);
    d.height = get<int32_t>(in, HEIGHT);
    d.rateNum = get<uint32_t>(in, RATE_NUM);
    d.rateDen = get<uint32_t>(in, RATE_DEN);
    d.codingKind = get<uint32_t>(in, CODING);
    d.pictureType = get<uint32_t>(in, PICTURE_TYPE);
    d.pictureBytes = get<uint32_t>(in, PICTURE_BYTES);
    d.demuxerWords[0] = get<uint32_t>(in, DEMUXER_WORDS);
    d.demuxerWords[1] = get<uint32_t>(in, DEMUXER_WORDS + 4);
    d.pixelFormat = get<uint16_t>(in, PIXEL_FORMAT);
    d.interlaced = get<uint16_t>(in, INTERLACED);
    d.displayOrder = get<uint32_t>(in, DISPLAY_ORDER);
    d.dataOffset = get<uint64_t>(in, DATA_OFFSET);
    d.subtitlePicture = get<uint32_t>(in, SUBTITLE);
    d.pts = get<int64_t>(in, PTS);
    d.dts = get<int64_t>(in, DTS);
    d.presentationDelay = get<uint32_t>(in, DELAY);
    return d;
}

// Lays out two items, audio then video, each as key, length and descriptor. The array size in the
// parameter is not enforced by the compiler: out must have room for RECORD_SIZE bytes. Only the
// descriptors are cleared before they are filled.
void build(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v, uint8_t out[RECORD_SIZE])
{
    memcpy(out + AUDIO_KEY_OFFSET, AUDIO_ITEM_KEY, 16);
    memcpy(out + AUDIO_LENGTH_OFFSET, DESCRIPTOR_LENGTH, 4);
    encodeAudio(a, out + AUDIO_DESCRIPTOR_OFFSET);
    memcpy(out + VIDEO_KEY_OFFSET, VIDEO_ITEM_KEY, 16);
    memcpy(out + VIDEO_LENGTH_OFFSET, DESCRIPTOR_LENGTH, 4);
    encodeVideo(v, out + VIDEO_DESCRIPTOR_OFFSET);
}

}  // namespace avrecord
