// KLV keys and BER lengths.
#include "klv/klv.h"

#include "klv_assert.h"

namespace {

constexpr uint8_t BER_LONG_FORM = 0x80;
constexpr uint32_t BER_SHORT_MAX = 0x7F;

// Number of bytes that hold len (1..4).
unsigned bytesFor(uint32_t len)
{
    // Testing n < 4 first keeps the shift below 32 bits, since a full-width shift would be
    // undefined. A length of 0 still takes one byte. For 0x1234, the shift by 8 leaves 0x12 and n
    // becomes 2, then the shift by 16 leaves 0 and the loop ends.
    unsigned n = 1;
    while (n < 4 && (len >> (8 * n)) != 0)
        ++n;
    return n;
}

// Encodes len into out as lenbytes asks; returns the byte count, 0 when no length is written.
unsigned encodeLength(uint32_t len, int lenbytes, uint8_t out[1 + KLV_MAX_LENGTH_BYTES])
{
    unsigned n;
    // A negative lenbytes selects the shortest encoding: 100 becomes the single byte 64 hex, 300
    // becomes 82 01 2C.
    if (lenbytes < 0) {
        if (len <= BER_SHORT_MAX) {
            out[0] = static_cast<uint8_t>(len);
            return 1;
        }
        n = bytesFor(len);
    } else if (lenbytes == 0) {
        if (len > BER_SHORT_MAX)
            return 0;
        out[0] = static_cast<uint8_t>(len);
        return 1;
    } else {
        // A positive lenbytes fixes the width, padding with leading zeros: with 4, a length of 300
        // becomes 84 00 00 01 2C. A width too narrow for len writes nothing instead of a truncated
        // length.
        n = static_cast<unsigned>(lenbytes);
        if (n > KLV_MAX_LENGTH_BYTES || bytesFor(len) > n)
            return 0;
    }
    out[0] = static_cast<uint8_t>(BER_LONG_FORM + n);
    for (unsigned i = 0; i < n; ++i)
        out[1 + i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
    return 1 + n;
}

}  // namespace

int KLVWritePrepareKL(MEMBUF *mb, const uint8_t *key, uint32_t keylen, uint32_t len, int lenbytes)
{
    KLV_ASSERT_TEXT(key || !keylen, "key");
    // The room covers key, longest length field and value, so the value written afterwards needs
    // no further growth. The sum is taken in 64 bits because len near UINT32_MAX would wrap to a
    // small number; the clamped request exceeds MEMBUF_MAX_SIZE and makes MemBufPrepare fail the
    // buffer.
    uint64_t room = static_cast<uint64_t>(keylen) + len + 1 + KLV_MAX_LENGTH_BYTES;
    int ok = MemBufPrepare(mb, room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room));
    if (!ok)
        return ok;
    if (keylen)
        MemBufWrite(mb, key, keylen);
    uint8_t ber[1 + KLV_MAX_LENGTH_BYTES];
    unsigned n = encodeLength(len, lenbytes, ber);
    if (n)
        MemBufWrite(mb, ber, n);
    KLV_ASSERT_TEXT(mb->windex <= mb->nbuffer, KLV_WINDEX_TEXT);
    return ok;
}

int KLVWriteBuffer(MEMBUF *mb, const void *b, uint32_t nbytes, int lenbytes)
{
    KLV_ASSERT(b || !nbytes);
    if (!KLVWritePrepareKL(mb, nullptr, 0, nbytes, lenbytes))
        return 0;
    if (MemBufWrite(mb, b, nbytes) < 0)
        return 0;
    KLV_ASSERT_TEXT(mb->windex <= mb->nbuffer, KLV_WINDEX_TEXT);
    return 1;
}

// Takes no byte count, so the caller must already know that the first byte and the length bytes it
// announces are present; KLVReadLength checks this before calling.
int KLVDecodeLength(const uint8_t *bytes, uint32_t *len)
{
    uint8_t b = bytes[0];
    if (b < BER_LONG_FORM) {
        *len = b;
        return 1;
    }
    unsigned n = b - BER_LONG_FORM;
    if (n > KLV_MAX_LENGTH_BYTES)
        return 0;
    uint32_t value = 0;
    // For 82 01 2C the value goes 0, 1, then 1 * 256 + 44 = 300. A lone 80 hex has no length bytes
    // and yields 0.
    for (unsigned i = 0; i < n; ++i)
        value = (value << 8) | bytes[1 + i];
    *len = value;
    return 1;
}

int KLVReadLength(MEMBUF *mb, uint32_t *len)
{
    uint32_t have = MemBufReadable(mb);
    if (have < 1)
        return 0;
    const uint8_t *p = mb->data + mb->rindex;
    unsigned n = p[0] < BER_LONG_FORM ? 0 : p[0] - BER_LONG_FORM;
    if (n > KLV_MAX_LENGTH_BYTES || have < 1 + n)
        return 0;
    if (!KLVDecodeLength(p, len))
        return 0;
    // rindex moves only after a successful decode, so a failed call leaves the read position where
    // it was.
    MemBufSkip(mb, 1 + n);
    return 1;
}

int KLVCheckFrame(const MEMBUF *mb, uint32_t *n)
{
    uint32_t have = MemBufReadable(mb);
    // The comparison includes equality because the first length byte must be there as well as the
    // key.
    if (have <= KLV_KEY_SIZE) {
        *n = KLV_KEY_SIZE + 1 - have;
        return KLV_FRAME_INCOMPLETE;
    }
    const uint8_t *p = mb->data + mb->rindex;
    uint8_t b = p[KLV_KEY_SIZE];
    uint64_t header = KLV_KEY_SIZE + 1;
    uint64_t length = b;
    if (b >= BER_LONG_FORM) {
        unsigned c = b - BER_LONG_FORM;
        header += c;
        // While incomplete, *n is the number of bytes known to be missing so far: first up to the
        // length byte, then the rest of the header, then the value. Reading just that many and
        // checking again does not run past the end of a well-formed message.
        if (have < header) {
            *n = static_cast<uint32_t>(header - have);
            return KLV_FRAME_INCOMPLETE;
        }
        if (c > KLV_MAX_LENGTH_BYTES)
            return KLV_FRAME_BAD_LENGTH;
        length = 0;
        for (unsigned i = 0; i < c; ++i)
            length = (length << 8) | p[KLV_KEY_SIZE + 1 + i];
    }
    // Header plus a length near UINT32_MAX does not fit in 32 bits, hence the 64-bit total.
    uint64_t total = header + length;
    if (have < total) {
        uint64_t missing = total - have;
        *n = missing > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(missing);
        return KLV_FRAME_INCOMPLETE;
    }
    if (have > total) {
        *n = 0;
        return KLV_FRAME_SURPLUS;
    }
    *n = static_cast<uint32_t>(total);
    return KLV_FRAME_COMPLETE;
}
