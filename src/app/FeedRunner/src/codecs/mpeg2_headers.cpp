// MPEG-2 video header scans. Every parse checks that the bytes it reads lie inside the
// packet: packets from the network may be cut short anywhere.
#include "codecs/mpeg2_headers.h"

#include "MediaStreams/Stream.h"

namespace {

constexpr int SEQUENCE_HEADER_CODE = 0xB3;
constexpr int GOP_CODE = 0xB8;
constexpr int PICTURE_CODE = 0x00;
constexpr int EXTENSION_CODE = 0xB5;

// True when bytes [offset, offset + last] all lie inside the buffer.
bool holds(int length, int offset, int last)
{
    return offset >= 0 && last < length - offset;
}

bool isField(int32_t structure)
{
    return structure == 1 || structure == 2;
}

// The structure a picture's extension gives: the picture_structure of a picture coding
// extension, 3 (a frame) for any other extension.
int32_t codedStructure(const uint8_t *extension)
{
    return (extension[4] >> 7) ? extension[6] & 3 : 3;
}

// The first picture header of the buffer and the first extension after it: false when
// either is missing or cut short; rest counts the bytes from the extension on.
bool findPicture(const uint8_t *buffer, int length, const uint8_t *&header, const uint8_t *&extension, int &rest)
{
    int s = mpeg2_find_start_code(buffer, length, 0xFF, PICTURE_CODE, nullptr);
    if (s < 0 || !holds(length, s, 5))
        return false;
    int ext = mpeg2_find_start_code(buffer + s, length - s, 0xFF, EXTENSION_CODE, nullptr);
    if (ext < 0 || !holds(length - s, ext, 8))
        return false;
    header = buffer + s;
    extension = header + ext;
    rest = length - s - ext;
    return true;
}

}  // namespace

int mpeg2_find_start_code(const uint8_t *buffer, int length, int mask, int value, int *code)
{
    for (int i = 0; i < length - 3; i++) {
        if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1 &&
            (buffer[i + 3] & mask) == value) {
            if (code)
                *code = buffer[i + 3];
            return i;
        }
    }
    return -1;
}

int mpeg2_find_picture_or_header(const uint8_t *buffer, int length, int *code)
{
    int p = 0;
    while (p < length) {
        int found = 0;
        int at = mpeg2_find_start_code(buffer + p, length - p, 0, 0, &found);
        if (at < 0)
            return -1;
        if (found == PICTURE_CODE || found == SEQUENCE_HEADER_CODE || found == GOP_CODE) {
            if (code)
                *code = found;
            return p + at;
        }
        p += at + 4;
    }
    return -1;
}

int mpeg2_parse_sequence_header(const uint8_t *buffer, int length, Mpeg2SequenceInfo *info)
{
    int s = mpeg2_find_start_code(buffer, length, 0xFF, SEQUENCE_HEADER_CODE, nullptr);
    if (s < 0 || !holds(length, s, 11))
        return -1;
    const uint8_t *b = buffer + s;
    int ext = mpeg2_find_start_code(b, length - s, 0xFF, EXTENSION_CODE, nullptr);
    if (ext >= 0 && !holds(length - s, ext, 7))
        return -1;
    info->horizontal_size = b[4] * 16 + (b[5] >> 4);
    info->vertical_size = (b[5] & 0x0F) * 256 + b[6];
    info->aspect_ratio_information = b[7] >> 4;
    info->frame_rate_code = b[7] & 0x0F;
    int32_t bit_rate_value = b[8] * 1024 + b[9] * 4 + (b[10] >> 6);
    info->vbv_buffer_size = (b[10] & 0x1F) * 32 + (b[11] >> 3);
    if (ext < 0) {
        info->profile = 0;
        info->level = 0;
        info->bit_rate = bit_rate_value * 400;
        return 0;
    }
    const uint8_t *e = b + ext;
    info->profile = e[4] & 7;
    info->level = e[5] >> 4;
    info->progressive_sequence = (e[5] >> 3) & 1;
    info->chroma_format = (e[5] >> 1) & 3;
    int64_t extension = (e[6] & 0x1F) * 128 + (e[7] >> 1);
    info->bit_rate = static_cast<int32_t>(((extension << 18) + bit_rate_value) * 400);
    return 0;
}

int mpeg2_parse_gop_header(const uint8_t *buffer, int length, Mpeg2GopInfo *info)
{
    int s = mpeg2_find_start_code(buffer, length, 0xFF, GOP_CODE, nullptr);
    if (s < 0 || !holds(length, s, 7))
        return -1;
    const uint8_t *b = buffer + s;
    info->drop_frame_flag = b[4] >> 7;
    info->hours = (b[4] >> 2) & 0x1F;
    info->minutes = (b[4] & 3) * 16 + (b[5] >> 4);
    info->seconds = (b[5] & 7) * 8 + (b[6] >> 5);
    info->pictures = (b[6] & 0x1F) * 2 + (b[7] >> 7);
    info->closed_gop = (b[7] >> 6) & 1;
    return 0;
}

int mpeg2_parse_picture_header(const uint8_t *buffer, int length, int32_t *picture)
{
    const uint8_t *b = nullptr, *e = nullptr;
    int rest = 0;
    if (!findPicture(buffer, length, b, e, rest))
        return -1;
    picture[MPEG2_PIC_TEMPORAL_REFERENCE] = b[4] * 4 + (b[5] >> 6);
    picture[MPEG2_PIC_CODING_TYPE] = (b[5] >> 3) & 7;
    const int32_t structure = codedStructure(e);
    picture[MPEG2_PIC_STRUCTURE] = structure;
    if (isField(structure)) {
        // A field is the first half of a pair when the next picture of the buffer is the
        // opposite field and is not itself the first half of a pair. Along a run of
        // alternating fields the answer therefore alternates back from the run's last
        // field, which pairs with nothing: the first field pairs when the run holds an odd
        // number of steps. The run is walked in a loop, so a packet of any number of field
        // headers costs no stack.
        uint64_t steps = 0;
        int32_t current = structure;
        const uint8_t *from = e;
        int left = rest;
        const uint8_t *nextHeader = nullptr, *nextExtension = nullptr;
        int nextRest = 0;
        while (findPicture(from, left, nextHeader, nextExtension, nextRest)) {
            const int32_t next = codedStructure(nextExtension);
            if (!isField(next) || next + current != 3)
                break;
            ++steps;
            current = next;
            from = nextExtension;
            left = nextRest;
        }
        if (steps % 2 == 1)
            picture[MPEG2_PIC_STRUCTURE] = MPEG2_FIELD_PAIR;
    }
    picture[MPEG2_PIC_TOP_FIELD_FIRST] = e[7] >> 7;
    picture[MPEG2_PIC_REPEAT_FIRST_FIELD] = e[7] & 2;
    picture[MPEG2_PIC_PROGRESSIVE_FRAME] = e[8] >> 7;
    return 0;
}

void mpeg2_trim_trailing_zeros(CPacket &picture)
{
    int64_t size = static_cast<int64_t>(picture.size);
    if (size <= 6 || !picture.data)
        return;
    for (int64_t i = size - 7; i < size; i++)
        if (picture.data[i] != 0)
            return;
    for (;;) {
        size--;
        picture.size = static_cast<uint64_t>(size);
        if (size - 7 <= 0 || picture.data[size - 7] != 0)
            return;
    }
}
