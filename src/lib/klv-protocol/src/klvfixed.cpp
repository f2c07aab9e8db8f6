// The fixed field codec: big-endian integers and raw byte arrays.
#include "klv/klvfixed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "klv_assert.h"

void KLVFixedWriteUInt(MEMBUF *mb, uint64_t value, unsigned n)
{
    KLV_ASSERT(n == 1 || n == 2 || n == 4 || n == 8);
    uint8_t bytes[8];
    // Most significant byte first: 300 with n = 4 uses shifts 24, 16, 8 and 0 and gives 00 00 01
    // 2C.
    for (unsigned i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    // The result is dropped on purpose of the failed state: a write that did not fit leaves data
    // null, which MemBufError still reports after the last field.
    MemBufWrite(mb, bytes, n);
}

void KLVFixedWriteUInt8(MEMBUF *mb, uint8_t value) { KLVFixedWriteUInt(mb, value, 1); }
void KLVFixedWriteUInt16(MEMBUF *mb, uint16_t value) { KLVFixedWriteUInt(mb, value, 2); }
void KLVFixedWriteUInt32(MEMBUF *mb, uint32_t value) { KLVFixedWriteUInt(mb, value, 4); }
void KLVFixedWriteUInt64(MEMBUF *mb, uint64_t value) { KLVFixedWriteUInt(mb, value, 8); }

void KLVFixedWriteBuffer(MEMBUF *mb, const void *b, uint32_t nbytes)
{
    KLV_ASSERT(b || !nbytes);
    MemBufWrite(mb, b, nbytes);
}

void KLVFixedWriteNull(MEMBUF *mb)
{
    (void)mb;
    // A negated string literal is false, so reaching this call stops the process with the text as
    // its message.
    KLV_ASSERT(!"KLVFixedWriteNull is not supported");
}

// With nexpected 0 this takes everything left and reports the count in *len; otherwise it delivers
// exactly nexpected bytes or fails without moving rindex. *err is written only on failure, so an
// earlier error survives later successful reads.
void *KLVFixedReadRaw(MEMBUF *mb, void *buf, uint32_t nexpected, uint32_t *len, uint8_t *err)
{
    KLV_ASSERT_TEXT(len, "pLen");
    KLV_ASSERT_TEXT(err, "pError");
    KLV_ASSERT_TEXT(!(nexpected && !buf), "! (nexpected && !buf)");
    *len = 0;
    uint32_t avail = MemBufReadable(mb);
    // A read of the rest must leave the trailing status byte for the next read: 11 readable bytes
    // yield 10. Reads of a known size ignore the flag, so the status itself can still be read.
    if ((mb->flags & MEMBUF_FLAG_TRAILER) && nexpected == 0 && avail > 0)
        --avail;
    if (nexpected > 0 && avail > nexpected)
        avail = nexpected;
    // Nothing left is code 5, while some but too few bytes is code 4 below.
    if (avail == 0 && nexpected > 0) {
        std::fprintf(stderr, "ERROR: Incomplete data!\n");
        *err = 5;
        return nullptr;
    }
    if (nexpected > 0 && avail != nexpected) {
        std::fprintf(stderr, "ERROR: Unexpected length (expected %lu: read %lu)\n",
                     static_cast<unsigned long>(nexpected), static_cast<unsigned long>(avail));
        *err = 4;
        return nullptr;
    }
    if (!buf) {
        // The extra byte keeps the request above zero for an empty rest, so a null result means
        // that memory ran out. The caller owns this storage.
        buf = std::malloc(static_cast<size_t>(avail) + 1);
        if (!buf) {
            *err = 2;
            return nullptr;
        }
    }
    if (avail)
        std::memcpy(buf, mb->data + mb->rindex, avail);
    mb->rindex += avail;
    *len = avail;
    return buf;
}

uint64_t KLVFixedReadUInt(MEMBUF *mb, unsigned n, uint64_t dflt, uint8_t *err)
{
    uint8_t buf[8];
    KLV_ASSERT(n <= sizeof(buf));
    uint32_t len = 0;
    if (!KLVFixedReadRaw(mb, buf, n, &len, err))
        return dflt;
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i)
        value = (value << 8) | buf[i];
    return value;
}

uint8_t KLVFixedReadUInt8(MEMBUF *mb, uint8_t dflt, uint8_t *err)
{
    // The narrowing loses nothing: one byte was read, or dflt already has this type.
    return static_cast<uint8_t>(KLVFixedReadUInt(mb, 1, dflt, err));
}

uint16_t KLVFixedReadUInt16(MEMBUF *mb, uint16_t dflt, uint8_t *err)
{
    return static_cast<uint16_t>(KLVFixedReadUInt(mb, 2, dflt, err));
}

uint32_t KLVFixedReadUInt32(MEMBUF *mb, uint32_t dflt, uint8_t *err)
{
    return static_cast<uint32_t>(KLVFixedReadUInt(mb, 4, dflt, err));
}

uint64_t KLVFixedReadUInt64(MEMBUF *mb, uint64_t dflt, uint8_t *err)
{
    return KLVFixedReadUInt(mb, 8, dflt, err);
}

void *KLVFixedReadBuffer(MEMBUF *mb, void *buf, uint32_t n, uint8_t *err)
{
    KLV_ASSERT(buf);
    // This return is needed because KLVFixedReadRaw takes 0 as a request for everything left,
    // which could overrun buf.
    if (n == 0)
        return buf;
    uint32_t len = 0;
    // On failure the destination is zeroed so that the record holds no leftover bytes; the failure
    // itself is reported through err.
    if (!KLVFixedReadRaw(mb, buf, n, &len, err) || len < n)
        std::memset(buf, 0, n);
    return buf;
}

// The initialisers are positional, so their order must follow the members of FIELD_OPS. The block
// copy in unpackBatch applies only while ReadBuffer is KLVFixedReadBuffer.
const FIELD_OPS KLVFixedOps = {
    0,
    KLVFixedWriteUInt64,
    KLVFixedWriteUInt32,
    KLVFixedWriteUInt16,
    KLVFixedWriteUInt8,
    KLVFixedWriteBuffer,
    KLVFixedWriteNull,
    KLVFixedReadUInt64,
    KLVFixedReadUInt32,
    KLVFixedReadUInt16,
    KLVFixedReadUInt8,
    KLVFixedReadBuffer,
    KLVFixedReadRaw,
};
