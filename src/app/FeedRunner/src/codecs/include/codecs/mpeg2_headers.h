// MPEG-2 video header scans over one demultiplexed packet: sequence header with its
// extension, group of pictures header, picture header with its coding extension, and the
// trim of the zero stuffing after a coded picture. Stateless; any thread.
#ifndef CODECS_MPEG2_HEADERS_H
#define CODECS_MPEG2_HEADERS_H

#include <cstdint>

class CPacket;

struct Mpeg2SequenceInfo {
    int32_t horizontal_size;
    int32_t vertical_size;
    int32_t aspect_ratio_information;
    int32_t frame_rate_code;
    int32_t bit_rate;            // bits per second
    int32_t vbv_buffer_size;
    int32_t profile;             // the three profile bits of profile_and_level_indication
    int32_t level;
    int32_t progressive_sequence;
    int32_t chroma_format;
};
static_assert(sizeof(Mpeg2SequenceInfo) == 40, "ten words");

struct Mpeg2GopInfo {
    int32_t drop_frame_flag;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t pictures;
    int32_t closed_gop;
};
static_assert(sizeof(Mpeg2GopInfo) == 24, "six words");

// Picture record words written by mpeg2_parse_picture_header (words 1 and 4 are the
// caller's).
enum Mpeg2PictureWord {
    MPEG2_PIC_CODING_TYPE = 0,      // 1 I, 2 P, 3 B, 4 D
    MPEG2_PIC_STRUCTURE = 2,        // 1 top, 2 bottom, 3 frame, 99 a field pair
    MPEG2_PIC_TEMPORAL_REFERENCE = 3,
    MPEG2_PIC_TOP_FIELD_FIRST = 5,
    MPEG2_PIC_REPEAT_FIRST_FIELD = 6,  // 0 or 2
    MPEG2_PIC_PROGRESSIVE_FRAME = 7,
};
constexpr int32_t MPEG2_FIELD_PAIR = 99;

// First offset i (i + 3 < length) of 00 00 01 xx with (xx & mask) == value, or -1; xx is
// stored in *code when code is not null.
int mpeg2_find_start_code(const uint8_t *buffer, int length, int mask, int value, int *code);
// Offset of the first picture (0x00), sequence header (0xB3) or group of pictures (0xB8)
// start code, or -1; *code receives which.
int mpeg2_find_picture_or_header(const uint8_t *buffer, int length, int *code);
// 0, or -1 when no sequence header lies in the buffer or a byte it needs lies beyond it.
int mpeg2_parse_sequence_header(const uint8_t *buffer, int length, Mpeg2SequenceInfo *info);
// 0, or -1 when no complete group of pictures header lies in the buffer.
int mpeg2_parse_gop_header(const uint8_t *buffer, int length, Mpeg2GopInfo *info);
// Fills words 0, 2, 3, 5, 6 and 7 of the eight-word picture record; 0, or -1 when the
// picture header or its extension is missing or cut short.
int mpeg2_parse_picture_header(const uint8_t *buffer, int length, int32_t *picture);
// Cuts a run of seven or more trailing zero bytes down to six.
void mpeg2_trim_trailing_zeros(CPacket &picture);

#endif
