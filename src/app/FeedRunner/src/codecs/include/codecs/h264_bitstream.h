// H.264 byte and bit machinery: the MSB-first bit reader with Exp-Golomb codes, removal
// of emulation-prevention bytes, Annex B start codes and the NAL unit iterator. Works on
// caller-owned memory (NalReader_t keeps its own copy of the input); one thread per object.
#ifndef CODECS_H264_BITSTREAM_H
#define CODECS_H264_BITSTREAM_H

#include <cstddef>
#include <cstdint>

// Thrown by the bit reader: code 0 more than 32 bits requested, 1 read past the data.
struct BitstreamErr_t {
    enum { TOO_MANY_BITS = 0, PAST_END = 1 };
    int code;
    // "too many bits requested" or "read past payload end".
    const char *text() const;
};

struct Bitstream_t {
    int32_t cur_bits;        // bits of cur_byte not yet consumed (0-8)
    const uint8_t *next;     // next byte to load
    uint8_t cur_byte;
    uint8_t saved_cur_byte;
    uint32_t avail_bits;     // bits still loadable from next onwards
    uint8_t saved;
    int32_t saved_cur_bits;
    const uint8_t *saved_next;
    uint32_t saved_avail_bits;
};

void bs_init(Bitstream_t *bs, const uint8_t *start, uint32_t nbits);
void bs_init(Bitstream_t *bs, const uint8_t *start, uint16_t nbits);
uint32_t bs_read_bits(Bitstream_t *bs, int n);
uint32_t bs_peek_bits(Bitstream_t *bs, int n);
void bs_save(Bitstream_t *bs);
void bs_restore(Bitstream_t *bs);
int32_t bs_bits_left(const Bitstream_t *bs);
uint32_t bs_read_ue(Bitstream_t *bs);
int32_t bs_read_se(Bitstream_t *bs);
// 0, or -1 when the read threw; the value goes to *out.
int bs_try_read_bits(Bitstream_t *bs, int n, uint32_t *out);
int bs_try_peek_bits(Bitstream_t *bs, int n, uint32_t *out);
// Reads and returns the rest of a partly consumed byte; on a byte boundary consumes one
// 0x7F byte when it follows. 0 in those cases.
uint32_t bs_align(Bitstream_t *bs);

// Copies len bytes to dst without the 03 of each 00 00 03 (one not followed by a byte is
// kept); *out_len receives the output length (at most len).
void nal_unescape(uint8_t *dst, size_t *out_len, const uint8_t *src, size_t len);
// p begins with 00 00 01 or 00 00 00 01 (four readable bytes).
bool nal_has_start_code(const uint8_t *p);
// Offset of the next start code after the one p may begin with, or 0 when none lies in
// [p, p + len); a four-byte code is reported from its leading zero.
size_t nal_next_start_code(const uint8_t *p, size_t len);
int nal_header_offset(const uint8_t *p);
int nal_unit_type(const uint8_t *p);
int nal_ref_idc(const uint8_t *p);
bool nal_is_slice(int type);

// The NAL unit iterator: zero it, set src and src_len, call nal_reader_next until it
// returns false, then free(buf).
struct NalReader_t {
    uint8_t *buf;        // owned (realloc)
    size_t unit_len;     // current unit at buf, start code included
    size_t fill;
    size_t capacity;
    const uint8_t *src;
    size_t src_len;
    size_t src_pos;
};
bool nal_reader_next(NalReader_t *reader);
// The same units as NalReader_t, found in place in the caller's block (no copy): zero it,
// set data and len, and take the unit at data + pos, unit_len bytes, after each true.
struct NalWalk_t {
    const uint8_t *data;
    size_t len;
    size_t pos;
    size_t unit_len;
};
bool nal_walk_next(NalWalk_t *walk);

// The header byte of a unit that begins with a start code, or -1 when it carries none.
int nal_unit_header(const uint8_t *unit, size_t length);
// The header byte of the reader's current unit, or -1.
int nal_reader_header(const NalReader_t *reader);

// The developer's dump: text on standard error when verbose is set.
void h264_dump_line(bool verbose, const char *text);

#endif
