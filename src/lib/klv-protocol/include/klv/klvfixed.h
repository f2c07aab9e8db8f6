/*
 * The fixed field codec: how the field kinds of a message value are written and read.
 * Integers travel big-endian with their fixed width, byte arrays as they are. Writers
 * append at windex and report nothing (a buffer that cannot grow enters the failed state);
 * readers take an error byte by address and set it to a result code on failure (4 a field
 * shorter than its width, 5 no bytes left, 2 out of memory), leaving it untouched otherwise.
 */
#ifndef KLV_KLVFIXED_H
#define KLV_KLVFIXED_H

#include <stdint.h>

#include "klv/membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FIELD_OPS_ITEMSIZE_IS_NFIELDS 0x1u /* arrays carry NFields as their item size, unchecked */

/* The field operations a PROTOCOL packs and unpacks with (copied into it at init). */
typedef struct FIELD_OPS {
    uint32_t flags; /* FIELD_OPS_ITEMSIZE_IS_NFIELDS */
    void (*WriteUInt64)(MEMBUF *mb, uint64_t value);
    void (*WriteUInt32)(MEMBUF *mb, uint32_t value);
    void (*WriteUInt16)(MEMBUF *mb, uint16_t value);
    void (*WriteUInt8)(MEMBUF *mb, uint8_t value);
    void (*WriteBuffer)(MEMBUF *mb, const void *b, uint32_t nbytes);
    void (*WriteNull)(MEMBUF *mb);
    uint64_t (*ReadUInt64)(MEMBUF *mb, uint64_t dflt, uint8_t *err);
    uint32_t (*ReadUInt32)(MEMBUF *mb, uint32_t dflt, uint8_t *err);
    uint16_t (*ReadUInt16)(MEMBUF *mb, uint16_t dflt, uint8_t *err);
    uint8_t (*ReadUInt8)(MEMBUF *mb, uint8_t dflt, uint8_t *err);
    void *(*ReadBuffer)(MEMBUF *mb, void *buf, uint32_t n, uint8_t *err);
    void *(*ReadRaw)(MEMBUF *mb, void *buf, uint32_t nexpected, uint32_t *len, uint8_t *err);
} FIELD_OPS;

/* The codec of this system: flags 0 and the functions below. */
extern const FIELD_OPS KLVFixedOps;

/* Appends the n low-order bytes (n = 1, 2, 4, 8) of value, most significant first. */
void KLVFixedWriteUInt(MEMBUF *mb, uint64_t value, unsigned n);
void KLVFixedWriteUInt8(MEMBUF *mb, uint8_t value);
void KLVFixedWriteUInt16(MEMBUF *mb, uint16_t value);
void KLVFixedWriteUInt32(MEMBUF *mb, uint32_t value);
void KLVFixedWriteUInt64(MEMBUF *mb, uint64_t value);
/* Appends nbytes bytes of b. */
void KLVFixedWriteBuffer(MEMBUF *mb, const void *b, uint32_t nbytes);
/* Not supported by this codec: stops the process. */
void KLVFixedWriteNull(MEMBUF *mb);

/* Reads an n-byte (n <= 8) big-endian integer; on failure returns dflt and sets *err. */
uint64_t KLVFixedReadUInt(MEMBUF *mb, unsigned n, uint64_t dflt, uint8_t *err);
uint8_t KLVFixedReadUInt8(MEMBUF *mb, uint8_t dflt, uint8_t *err);
uint16_t KLVFixedReadUInt16(MEMBUF *mb, uint16_t dflt, uint8_t *err);
uint32_t KLVFixedReadUInt32(MEMBUF *mb, uint32_t dflt, uint8_t *err);
uint64_t KLVFixedReadUInt64(MEMBUF *mb, uint64_t dflt, uint8_t *err);
/* Fills the n bytes of buf; on failure or a short read they are zeroed and *err is set.
 * Returns buf. */
void *KLVFixedReadBuffer(MEMBUF *mb, void *buf, uint32_t n, uint8_t *err);
/* Reads nexpected bytes into buf, or with buf null and nexpected 0 the rest of the value
 * into a new block of *len + 1 bytes that the caller frees (stopping before a trailer).
 * Returns buf or the new block, or null with *len = 0, *err set and nothing consumed. */
void *KLVFixedReadRaw(MEMBUF *mb, void *buf, uint32_t nexpected, uint32_t *len, uint8_t *err);

#ifdef __cplusplus
}
#endif

#endif
