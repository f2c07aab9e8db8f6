// VC-1 advanced-profile unit splitter and header parser.
#include "codecs/vc1_parser.h"

#include <cstdlib>
#include <cstring>

namespace {

// Cuts a VC-1 byte stream into units at start codes and decodes selected header fields.
// vc1_parse_buffer() collects bytes in unit_buf; the next recognised start code sends the unit
// through vc1_unescape() into rbdu_buf and on to vc1_parse_unit(), which picks the header reader.
// Parser state persists between calls, so a unit may span buffers, and the last one stays pending
// until another start code arrives. Sequence and entry point fields decide which bits later frame
// headers contain, so the order of units matters.
constexpr uint32_t SEQUENCE_CODE = 0x0000010F;
constexpr uint32_t ENTRY_POINT_CODE = 0x0000010E;
constexpr uint32_t FRAME_CODE = 0x0000010D;
constexpr uint32_t END_OF_SEQUENCE_CODE = 0x0000010A;

// Callers that ignore the result use it to move bit_pos past a field. The width must not be 0,
// which vc1_read_bits() takes as a request to align.
uint32_t bits(Vc1Parser_t *p, int n)
{
    uint32_t v = 0;
    vc1_read_bits(p, n, &v);
    return v;
}

void sequenceHeader(Vc1Parser_t *p)
{
    p->profile = static_cast<int32_t>(bits(p, 2));
    p->level = static_cast<int32_t>(bits(p, 3));
    p->chroma_420 = bits(p, 2) == 1;
    // These four reads skip 33 bits. Their widths must stay exact, or every flag below would be
    // taken from the wrong position.
    bits(p, 8);   // FRMRTQ_POSTPROC, BITRTQ_POSTPROC
    bits(p, 1);   // POSTPROCFLAG
    bits(p, 12);  // MAX_CODED_WIDTH
    bits(p, 12);  // MAX_CODED_HEIGHT
    p->pulldown = static_cast<int32_t>(bits(p, 1));
    p->interlace = static_cast<int32_t>(bits(p, 1));
    p->tfcntrflag = static_cast<int32_t>(bits(p, 1));
    p->finterpflag = static_cast<int32_t>(bits(p, 1));
    bits(p, 1);
    p->psf = static_cast<int32_t>(bits(p, 1));
    if (bits(p, 1)) {  // DISPLAY_EXT
        bits(p, 14);
        bits(p, 14);
        // The four-bit code exists only when the flag is set, and only code 15 is followed by 16
        // more bits; the short-circuit keeps absent fields unread.
        if (bits(p, 1) && bits(p, 4) == 15)
            bits(p, 16);
        if (bits(p, 1)) {
            if (bits(p, 1) == 0) {
                bits(p, 8);
                bits(p, 4);
            } else {
                bits(p, 16);
            }
        }
    }
    p->seq_header_seen = 1;
}

// Keeps bit 2 and bits 11 and 12 of the payload, counted from 0. frameHeader() uses both fields;
// until an entry point is parsed they hold the zeros set by vc1_parser_init().
void entryPoint(Vc1Parser_t *p)
{
    bits(p, 2);
    p->panscan_flag = static_cast<int32_t>(bits(p, 1));
    bits(p, 8);
    p->quantizer = static_cast<int32_t>(bits(p, 2));
}

void frameHeader(Vc1Parser_t *p)
{
    // FCM is a single 0, or two bits when the first is 1.
    if (p->interlace && bits(p, 1))
        bits(p, 1);  // FCM
    // PTYPE is a prefix code: 0 is P (2), 10 is B (3), 110 is I (1), 1110 is BI (stored as 3) and
    // 1111 is a skipped picture (stored as 2).
    if (bits(p, 1) == 0)
        p->picture_type = 2;
    else if (bits(p, 1) == 0)
        p->picture_type = 3;
    else if (bits(p, 1) == 0)
        p->picture_type = 1;
    else
        p->picture_type = bits(p, 1) == 0 ? 3 : 2;
    if (p->tfcntrflag)
        bits(p, 8);
    bool interlacedPulldown = p->interlace && !p->psf;
    // Both fields outlive the frame, so they are cleared in case this header carries neither.
    p->rff = 0;
    p->rptfrm = 0;
    if (p->pulldown) {
        if (interlacedPulldown) {
            bits(p, 1);
            p->rff = static_cast<int32_t>(bits(p, 1));
        } else {
            p->rptfrm = static_cast<int32_t>(bits(p, 2));
        }
    }
    // Each window takes 18 + 18 + 14 + 14 = 64 bits. Their number follows the repeat fields: a
    // progressive frame with rptfrm 2 has three windows, an interlaced one with rff 1 also has
    // three.
    if (p->panscan_flag && bits(p, 1)) {
        int windows;
        if (interlacedPulldown)
            windows = p->pulldown ? 2 + p->rff : 2;
        else
            windows = p->pulldown ? 1 + p->rptfrm : 1;
        for (int i = 0; i < windows; i++) {
            bits(p, 18);
            bits(p, 18);
            bits(p, 14);
            bits(p, 14);
        }
    }
    // Nothing read from here on is stored; the reads only advance bit_pos, which vc1_parse_unit()
    // resets for the next unit.
    if (p->picture_type != 2) {
        bits(p, 1);  // RNDCTRL
        if (p->interlace)
            bits(p, 1);  // UVSAMP
        if (p->finterpflag)
            bits(p, 1);  // INTERPFRM
        if (p->picture_type == 3 && bits(p, 3) == 7)
            bits(p, 4);  // BFRACTION
        uint32_t pqindex = bits(p, 5);
        if (pqindex <= 8)
            bits(p, 1);  // HALFQP
        if (p->quantizer == 1)
            bits(p, 1);  // PQUANTIZER
    }
    p->frame_count++;
}

// The collected unit (without the three prefix bytes of the start code that ended it)
// is unescaped and parsed.
void completeUnit(Vc1Parser_t *p)
{
    int length = p->unit_len - 3;
    if (length <= 0)
        return;
    int out = vc1_unescape(p, length);
    // The index stays in bounds: length is at most VC1_UNIT_MAX - 3, and unescaping never
    // lengthens the data.
    p->rbdu_buf[out] = 0;
    vc1_parse_unit(p, out, 0);
}

// Rebuilds the whole start code from the window, because its first bytes went to the previous unit
// or were not stored at all. vc1_parse_unit() relies on these four bytes to identify the unit.
void restartUnit(Vc1Parser_t *p)
{
    p->unit_buf[0] = static_cast<uint8_t>(p->window >> 24);
    p->unit_buf[1] = static_cast<uint8_t>(p->window >> 16);
    p->unit_buf[2] = static_cast<uint8_t>(p->window >> 8);
    p->unit_buf[3] = static_cast<uint8_t>(p->window);
    p->unit_len = 4;
    p->collecting = 1;
}

}  // namespace

int vc1_parser_init(Vc1Parser_t *p)
{
    // Clearing first lets vc1_parser_free() run after a failed allocation. It also overwrites the
    // old pointers, so a parser that still owns buffers must be freed before it is initialised
    // again.
    memset(p, 0, sizeof *p);
    p->unit_buf = static_cast<uint8_t *>(malloc(VC1_UNIT_MAX));
    p->rbdu_buf = static_cast<uint8_t *>(malloc(VC1_UNIT_MAX));
    if (!p->unit_buf || !p->rbdu_buf) {
        vc1_parser_free(p);
        return -1;
    }
    // With a window of zeros, a stream that begins 01 0F would look like a complete sequence start
    // code; all ones rules that out.
    p->window = 0xFFFFFFFF;
    p->header_window = 0xFFFFFFFF;
    p->profile = 2;
    p->level = 4;
    p->chroma_420 = 1;
    p->valid = 1;
    return 1;
}

// Needs a parser that has been initialised once, and may then be repeated. Decoded header fields
// survive, so they can still be read after vc1_parse().
void vc1_parser_free(Vc1Parser_t *p)
{
    free(p->unit_buf);
    free(p->rbdu_buf);
    p->unit_buf = nullptr;
    p->rbdu_buf = nullptr;
    p->valid = 0;
}

// Returns -1 without buffers or when a unit outgrows unit_buf, otherwise 1. Frames and entry
// points are ignored until a sequence start code has been seen. Other start codes, such as 00 00
// 01 0C, are stored as part of the current unit.
int vc1_parse_buffer(const uint8_t *data, int length, Vc1Parser_t *p)
{
    if (!p->unit_buf || !p->rbdu_buf)
        return -1;
    for (int i = 0; i < length; i++) {
        p->window = (p->window << 8) | data[i];
        if (p->window == SEQUENCE_CODE) {
            p->in_sequence = 1;
            if (p->collecting)
                completeUnit(p);
            restartUnit(p);
        } else if ((p->window == FRAME_CODE || p->window == ENTRY_POINT_CODE) && p->in_sequence) {
            if (p->collecting)
                completeUnit(p);
            restartUnit(p);
        } else if (p->window == END_OF_SEQUENCE_CODE && p->in_sequence && p->collecting) {
            completeUnit(p);
            p->unit_len = 0;
            p->in_sequence = 0;
            p->collecting = 0;
        } else if (p->collecting) {
            // Checked before the byte is stored: the buffer holds VC1_UNIT_MAX bytes.
            if (p->unit_len >= VC1_UNIT_MAX)
                return -1;
            p->unit_buf[p->unit_len++] = data[i];
        }
    }
    return 1;
}

int vc1_parse(const uint8_t *data, int length, Vc1Parser_t *p)
{
    if (vc1_parser_init(p) != 1)
        return -1;
    int result = vc1_parse_buffer(data, length, p);
    vc1_parser_free(p);
    return result;
}

// Feeds the same data twice so that a start code at its beginning completes the unit left open at
// its end. Type 3 is the result when no frame gets parsed. The parser must already be initialised,
// and only the second pass's result is returned.
int vc1_parse_twice(const uint8_t *data, int length, Vc1Parser_t *p)
{
    p->seq_header_seen = 0;
    p->picture_type = 3;
    vc1_parse_buffer(data, length, p);
    return vc1_parse_buffer(data, length, p);
}

int vc1_unescape(Vc1Parser_t *p, int length)
{
    uint32_t window = 0xFFFFFFFF;
    int out = 0;
    for (int i = 0; i < length; i++) {
        uint8_t b = p->unit_buf[i];
        window = (window << 8) | b;
        p->rbdu_buf[out++] = b;
        // A 03 in the last position is kept, since there is no following byte to show whether it
        // is an escape.
        if ((window & 0xFFFFFF) == 0x000003 && i + 1 < length) {
            uint8_t next = p->unit_buf[++i];
            if (next <= 3)
                p->rbdu_buf[out - 1] = next;  // the 03 is dropped
            else
                p->rbdu_buf[out++] = next;
            // The window follows the escaped input, not the output. In 0 0 3 0 0 3 1 it holds 03
            // 00 after the first escape, so the next zero and 03 match again and the result is 0 0
            // 0 0 1.
            window = (window << 8) | next;
        }
    }
    return out;
}

int vc1_read_bits(Vc1Parser_t *p, int n, uint32_t *out)
{
    // A count of 0 reads up to the next byte boundary: at bit 3 that is 5 bits, at an aligned
    // position none.
    if (n == 0)
        n = static_cast<int>((8 - (p->bit_pos & 7)) & 7);
    if (n > 32)
        n = 32;
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        uint32_t byte = p->bit_pos >> 3;
        uint32_t bit = 0;
        // Past the end of the buffer zeros are delivered, while bit_pos keeps advancing.
        if (byte < static_cast<uint32_t>(VC1_UNIT_MAX))
            bit = (p->rbdu_buf[byte] >> (7 - (p->bit_pos & 7))) & 1;
        v = (v << 1) | bit;
        p->bit_pos++;
    }
    *out = v;
    return n;
}

void vc1_parse_unit(Vc1Parser_t *p, int length, int extra)
{
    (void)extra;
    p->bit_pos = 0;
    if (length < 4)
        return;
    // Four bytes push out everything the previous unit left in header_window, so the switch sees
    // only this unit's start code.
    for (int i = 0; i < 4; i++)
        p->header_window = (p->header_window << 8) | bits(p, 8);
    switch (p->header_window) {
    case SEQUENCE_CODE:
        sequenceHeader(p);
        break;
    case ENTRY_POINT_CODE:
        entryPoint(p);
        break;
    case FRAME_CODE:
        frameHeader(p);
        break;
    default:
        break;
    }
    uint32_t ignored;
    vc1_read_bits(p, 0, &ignored);
}
