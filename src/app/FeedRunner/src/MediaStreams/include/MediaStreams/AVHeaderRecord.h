// The 296-byte frame header record of ring 1236: the audio descriptor and the video
// descriptor, each as a KLV triplet (16-byte key, BER length 83 00 00 80, 128 bytes).
// Descriptors are kept in memory as plain records and serialised field by field,
// little-endian, at the appliance's offsets (the 64-bit fields lie at unaligned offsets).
#ifndef MEDIASTREAMS_AVHEADERRECORD_H
#define MEDIASTREAMS_AVHEADERRECORD_H

#include <cstddef>
#include <cstdint>

constexpr int64_t NO_MEDIA_TIME = INT64_MIN;  // 0x8000000000000000: time unknown

struct AudioFrameDescriptor {
    int64_t clipId = 0;          // raised at every video synchronisation
    uint64_t frameNumber = 0;    // within the clip
    uint32_t channels = 0;       // output audio channels
    uint32_t bitsPerSample = 24;
    uint32_t sampleRate = 48000;
    uint32_t dataBytes = 0;      // samples x 3 x channels
    uint32_t rateNum = 0;        // video frame rate
    uint32_t rateDen = 0;
    uint64_t dataOffset = 0;     // of the audio block in ring 1233 (set by writeAVFrame)
    uint32_t aesActive = 0;      // 1 when AC-3 goes out as AES bursts
    int64_t pts = NO_MEDIA_TIME; // first sample, 90 kHz
};

struct VideoFrameDescriptor {
    int64_t clipId = 0;
    uint64_t frameNumber = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t rateNum = 0;
    uint32_t rateDen = 0;
    uint32_t codingKind = 0;     // 0 MPEG-2, 1 H.264, 2 VC-1
    uint32_t pictureType = 0;    // 1 I, 2 P, 3 B
    uint32_t pictureBytes = 0;   // coded picture size
    uint32_t demuxerWords[2] = {0, 0};
    uint16_t pixelFormat = 0xFFFF;
    uint16_t interlaced = 0;
    uint32_t displayOrder = 0;   // temporal reference / picture order
    uint64_t dataOffset = 0;     // of the video block in ring 1233 (set by writeAVFrame)
    uint32_t subtitlePicture = 0;
    int64_t pts = 0;             // 90 kHz, minus the audio delay offset
    int64_t dts = 0;
    uint32_t presentationDelay = 0;  // in frame durations
};

namespace avrecord {

constexpr size_t DESCRIPTOR_SIZE = 128;
constexpr size_t RECORD_SIZE = 296;
constexpr size_t AUDIO_KEY_OFFSET = 0;
constexpr size_t AUDIO_LENGTH_OFFSET = 16;
constexpr size_t AUDIO_DESCRIPTOR_OFFSET = 20;
constexpr size_t VIDEO_KEY_OFFSET = 148;
constexpr size_t VIDEO_LENGTH_OFFSET = 164;
constexpr size_t VIDEO_DESCRIPTOR_OFFSET = 168;
static_assert(AUDIO_DESCRIPTOR_OFFSET + DESCRIPTOR_SIZE == VIDEO_KEY_OFFSET, "record layout");
static_assert(VIDEO_DESCRIPTOR_OFFSET + DESCRIPTOR_SIZE == RECORD_SIZE, "record layout");

extern const uint8_t AUDIO_ITEM_KEY[16];
extern const uint8_t VIDEO_ITEM_KEY[16];
extern const uint8_t DESCRIPTOR_LENGTH[4];  // 83 00 00 80
extern const uint8_t VIDEO_MARKER[4];       // 89 AB CD EF at offset 52

// Offsets inside the descriptors.
namespace audio {
constexpr size_t CLIP_ID = 0, FRAME_NUMBER = 8, CHANNELS = 16, BITS = 20, RATE = 24,
                 DATA_BYTES = 28, RATE_NUM = 32, RATE_DEN = 36, DATA_OFFSET = 40, AES = 48,
                 PTS = 52, END = 60;
}
namespace video {
constexpr size_t CLIP_ID = 0, FRAME_NUMBER = 8, WIDTH = 16, HEIGHT = 20, RATE_NUM = 24,
                 RATE_DEN = 28, CODING = 32, PICTURE_TYPE = 36, PICTURE_BYTES = 40,
                 DEMUXER_WORDS = 44, MARKER = 52, THREE = 56, PIXEL_FORMAT = 58,
                 INTERLACED = 60, DISPLAY_ORDER = 64, DATA_OFFSET = 68, FIELD = 76,
                 SUBTITLE = 80, PTS = 84, DTS = 92, DELAY = 100, END = 104;
}

// Serialises one descriptor into 128 bytes (the reserved bytes zero).
void encodeAudio(const AudioFrameDescriptor &d, uint8_t out[DESCRIPTOR_SIZE]);
void encodeVideo(const VideoFrameDescriptor &d, uint8_t out[DESCRIPTOR_SIZE]);
// Reads one descriptor back from 128 bytes.
AudioFrameDescriptor decodeAudio(const uint8_t in[DESCRIPTOR_SIZE]);
VideoFrameDescriptor decodeVideo(const uint8_t in[DESCRIPTOR_SIZE]);
// Builds the whole 296-byte record.
void build(const AudioFrameDescriptor &a, const VideoFrameDescriptor &v, uint8_t out[RECORD_SIZE]);

}  // namespace avrecord

#endif
