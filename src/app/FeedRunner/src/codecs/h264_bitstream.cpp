// The H.264 bit reader, Exp-Golomb codes, emulation prevention and NAL unit iteration.
#include "codecs/h264_bitstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads bit fields and Exp-Golomb codes from a byte buffer and cuts H.264 byte streams into NAL
// units at their start codes. The bit reader holds one loaded byte in cur_byte with cur_bits of it
// unread, while avail_bits counts what is not loaded yet; running out throws BitstreamErr_t, which
// the bs_try_ functions turn into -1. NalReader_t copies its source into a growing buffer,
// NalWalk_t steps through the caller's memory. Both return units with start code and escapes in
// place, so nal_unescape has to run before the payload bits are read.
uint32_t mask(int k)
{
    // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
    return k >= 32 ? 0xFFFFFFFFu : ((1u << k) - 1u);
}

// Leading zero bits of an 8-bit value; 8 for 0.
int leadingZeros8(uint8_t v)
{
    static const struct Table {
        uint8_t z[256];
        Table()
        {
            for (int i = 0; i < 256; i++) {
                int n = 0;
                while (n < 8 && !(i & (0x80 >> n)))
                    n++;
                z[i] = static_cast<uint8_t>(n);
            }
        }
    } table;
    return table.z[v];
}

// A start code at p within len bytes.
bool startsWithCode(const uint8_t *p, size_t len)
{
    if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        return true;
    return len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

// Drops consume bytes from the front of the buffer, or enlarges it when consume is 0, then tops it
// up from the source. True means new bytes arrived, so false after a drop can still leave older
// bytes to work on.
bool refill(NalReader_t *r, size_t consume)
{
    if (consume > 0) {
        if (consume == r->fill) {
            r->fill = 0;
            r->unit_len = 0;
        } else if (consume < r->fill) {
            memmove(r->buf, r->buf + consume, r->fill - consume);
            r->unit_len -= consume < r->unit_len ? consume : r->unit_len;
            r->fill -= consume;
        } else {
            r->unit_len = 0;
        }
    } else {
        if (r->src_pos >= r->src_len)
            return false;
        // Growing by src_len makes room for all that is left of the source, so the copy below
        // takes it in at once.
        size_t capacity = r->capacity + r->src_len;
        uint8_t *grown = static_cast<uint8_t *>(realloc(r->buf, capacity));
        if (!grown) {
            // Growing failed: end the input so the iteration stops on what is held.
            r->src_pos = r->src_len;
            return false;
        }
        r->buf = grown;
        r->capacity = capacity;
    }
    size_t k = r->capacity - r->fill;
    if (r->src_len - r->src_pos < k)
        k = r->src_len - r->src_pos;
    if (k)
        memcpy(r->buf + r->fill, r->src + r->src_pos, k);
    r->fill += k;
    r->src_pos += k;
    return k != 0;
}

}  // namespace

const char *BitstreamErr_t::text() const
{
    return code == TOO_MANY_BITS ? "too many bits requested" : "read past payload end";
}

void bs_init(Bitstream_t *bs, const uint8_t *start, uint32_t nbits)
{
    memset(bs, 0, sizeof *bs);
    bs->next = start;
    bs->avail_bits = nbits;
}

void bs_init(Bitstream_t *bs, const uint8_t *start, uint16_t nbits)
{
    bs_init(bs, start, static_cast<uint32_t>(nbits));
}

// Bits come most significant first. Bytes taken before a PAST_END throw stay consumed;
// bs_peek_bits shows how to get the position back.
uint32_t bs_read_bits(Bitstream_t *bs, int n)
{
    if (n > 32 || n < 0)
        throw BitstreamErr_t{BitstreamErr_t::TOO_MANY_BITS};
    if (n == 0)
        return 0;
    if (n <= bs->cur_bits) {
        bs->cur_bits -= n;
        return (static_cast<uint32_t>(bs->cur_byte) >> bs->cur_bits) & mask(n);
    }
    int need = n - bs->cur_bits;
    // Bits of cur_byte that were already read are shifted up too and fall to the final mask(n).
    // With n = 12 and cur_bits = 3, need is 9: one whole byte goes in shifted by 1, then the top
    // bit of the next, which leaves cur_bits at 7.
    uint64_t value = static_cast<uint64_t>(bs->cur_byte) << need;
    while (need > 8) {
        if (bs->avail_bits < 8)
            throw BitstreamErr_t{BitstreamErr_t::PAST_END};
        value |= static_cast<uint64_t>(*bs->next) << (need - 8);
        need -= 8;
        bs->avail_bits -= 8;
        bs->next++;
    }
    if (bs->avail_bits < static_cast<uint32_t>(need))
        throw BitstreamErr_t{BitstreamErr_t::PAST_END};
    bs->cur_byte = *bs->next++;
    int take = bs->avail_bits < 8 ? static_cast<int>(bs->avail_bits) : 8;
    bs->cur_bits = take - need;
    bs->avail_bits -= take;
    value |= (static_cast<uint32_t>(bs->cur_byte) >> bs->cur_bits) & mask(need);
    return static_cast<uint32_t>(value) & mask(n);
}

// There is one save slot, and bs_peek_bits and bs_read_ue overwrite it, so a position saved here
// does not survive a call to either.
void bs_save(Bitstream_t *bs)
{
    bs->saved_cur_bits = bs->cur_bits;
    bs->saved_next = bs->next;
    bs->saved_cur_byte = bs->cur_byte;
    bs->saved_avail_bits = bs->avail_bits;
    bs->saved = 1;
}

void bs_restore(Bitstream_t *bs)
{
    bs->cur_bits = bs->saved_cur_bits;
    bs->next = bs->saved_next;
    bs->cur_byte = bs->saved_cur_byte;
    bs->avail_bits = bs->saved_avail_bits;
    bs->saved = 0;
}

uint32_t bs_peek_bits(Bitstream_t *bs, int n)
{
    bs_save(bs);
    uint32_t v;
    try {
        v = bs_read_bits(bs, n);
    } catch (...) {
        bs_restore(bs);
        throw;
    }
    bs_restore(bs);
    return v;
}

int32_t bs_bits_left(const Bitstream_t *bs)
{
    return bs->cur_bits + static_cast<int32_t>(bs->avail_bits);
}

// Counts the leading zeros bytewise, then reads the 1 bit and as many bits again. 00101 has two
// zeros, so three bits, 101, are read and 5 - 1 gives 4. More than 31 zeros ask for over 32 bits
// and throw.
uint32_t bs_read_ue(Bitstream_t *bs)
{
    int zeros = 0;
    uint8_t v;
    for (;;) {
        int32_t total = bs_bits_left(bs);
        if (total <= 7) {
            // The last few bits are moved to the top of the byte. If they are all zero, the count
            // becomes 8, more than is left, and the read below throws.
            v = static_cast<uint8_t>(bs_peek_bits(bs, total) << (8 - total));
            break;
        }
        v = static_cast<uint8_t>(bs_peek_bits(bs, 8));
        if (v != 0)
            break;
        bs_read_bits(bs, 8);
        zeros += 8;
    }
    int lz = leadingZeros8(v);
    bs_read_bits(bs, lz);
    return bs_read_bits(bs, zeros + lz + 1) - 1;
}

// Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
int32_t bs_read_se(Bitstream_t *bs)
{
    uint32_t k = bs_read_ue(bs);
    if (k & 1)
        return static_cast<int32_t>((k + 1) / 2);
    return -static_cast<int32_t>(k / 2);
}

int bs_try_read_bits(Bitstream_t *bs, int n, uint32_t *out)
{
    try {
        *out = bs_read_bits(bs, n);
        return 0;
    } catch (...) {
        return -1;
    }
}

int bs_try_peek_bits(Bitstream_t *bs, int n, uint32_t *out)
{
    try {
        *out = bs_peek_bits(bs, n);
        return 0;
    } catch (...) {
        return -1;
    }
}

uint32_t bs_align(Bitstream_t *bs)
{
    if (bs->cur_bits != 0)
        return bs_read_bits(bs, bs->cur_bits);
    if (bs_peek_bits(bs, 8) == 0x7F)
        bs_read_bits(bs, 8);
    return 0;
}

void nal_unescape(uint8_t *dst, size_t *out_len, const uint8_t *src, size_t len)
{
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        // 00 00 03 01 becomes 00 00 01. Output is no longer than input, so len bytes at dst
        // suffice.
        if (i + 3 < len && src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 3) {
            dst[o++] = 0;
            dst[o++] = 0;
            i += 3;
        } else {
            dst[o++] = src[i++];
        }
    }
    *out_len = o;
}

bool nal_has_start_code(const uint8_t *p)
{
    return startsWithCode(p, 4);
}

// Returns 0 for none, which is unambiguous because a code at p itself is passed over. A code is
// found when at least three bytes follow it, and a four-byte code is reported at its first zero.
size_t nal_next_start_code(const uint8_t *p, size_t len)
{
    if (len < 4)
        return 0;
    // The first i (from the scan start + 2, i + 3 < len) where p[i - 2..i] is 00 00 01;
    // memchr jumps between the rare 01 bytes of coded data.
    size_t start = nal_has_start_code(p) ? 3 : 0;
    size_t i = start + 2;
    while (i + 3 < len) {
        const void *one = memchr(p + i, 1, len - 3 - i);
        if (!one)
            return 0;
        i = static_cast<size_t>(static_cast<const uint8_t *>(one) - p);
        if (p[i - 1] == 0 && p[i - 2] == 0)
            return (i >= 3 && p[i - 3] == 0) ? i - 3 : i - 2;
        i++;
    }
    return 0;
}

int nal_header_offset(const uint8_t *p)
{
    return p[2] == 1 ? 3 : 4;
}

int nal_unit_type(const uint8_t *p)
{
    return p[nal_header_offset(p)] & 0x1F;
}

int nal_ref_idc(const uint8_t *p)
{
    return (p[nal_header_offset(p)] >> 5) & 3;
}

bool nal_is_slice(int type)
{
    return type >= 1 && type <= 5;
}

// The unit lies at buf for unit_len bytes until the next call, which moves or reallocates the
// buffer.
bool nal_reader_next(NalReader_t *r)
{
    if (r->unit_len != 0 || r->fill == 0) {
        if (!refill(r, r->unit_len) && r->unit_len >= r->fill)
            return false;
    }
    // Bytes ahead of the first start code are dropped. Without any code the data is returned as a
    // unit for which nal_reader_header gives -1.
    if (!startsWithCode(r->buf, r->fill))
        refill(r, nal_next_start_code(r->buf, r->fill));
    for (;;) {
        size_t found = r->fill > 4 ? nal_next_start_code(r->buf + 4, r->fill - 4) : 0;
        if (found) {
            r->unit_len = found + 4;
            return true;
        }
        if (!refill(r, 0)) {
            r->unit_len = r->fill;
            return true;
        }
    }
}

// In 00 00 01 67 AA BB 00 00 01 68 CE 38 80 the first unit has pos 0 and unit_len 6, the second
// pos 6 and unit_len 7, up to the end.
bool nal_walk_next(NalWalk_t *w)
{
    w->pos += w->unit_len;
    w->unit_len = 0;
    if (w->pos >= w->len)
        return false;
    const uint8_t *p = w->data + w->pos;
    size_t rest = w->len - w->pos;
    if (!startsWithCode(p, rest)) {
        w->pos += nal_next_start_code(p, rest);
        p = w->data + w->pos;
        rest = w->len - w->pos;
    }
    size_t found = rest > 4 ? nal_next_start_code(p + 4, rest - 4) : 0;
    w->unit_len = found ? found + 4 : rest;
    return true;
}

int nal_unit_header(const uint8_t *unit, size_t length)
{
    if (!startsWithCode(unit, length))
        return -1;
    size_t off = static_cast<size_t>(nal_header_offset(unit));
    return off < length ? unit[off] : -1;
}

int nal_reader_header(const NalReader_t *r)
{
    return nal_unit_header(r->buf, r->unit_len);
}

void h264_dump_line(bool verbose, const char *text)
{
    if (verbose)
        fprintf(stderr, "%s\n", text);
}
