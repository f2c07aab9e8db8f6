/*
 * KLV keys and BER lengths on a MEMBUF.
 *
 * A message is a 16-byte key, a BER length (short form, or 0x80 + n followed by n = 1..4
 * bytes, most significant first) and the value.
 */
#ifndef KLV_KLV_H
#define KLV_KLV_H

#include <stdint.h>

#include "klv/membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLV_KEY_SIZE 16u
#define KLV_MAX_LENGTH_BYTES 4u

/* Frame states of KLVCheckFrame. */
enum {
    KLV_FRAME_COMPLETE = 0,   /* n = the message's total size */
    KLV_FRAME_INCOMPLETE = 1, /* n = bytes still missing, at least */
    KLV_FRAME_BAD_LENGTH = 2, /* more than four length bytes */
    KLV_FRAME_SURPLUS = 3     /* more bytes held than the message needs */
};

/* Prepares room for keylen + len + 5 bytes, then appends keylen bytes of key and a BER
 * length for len: lenbytes < 0 the shortest form; 0 the short form when len < 128, else
 * nothing; 1..4 the long form with exactly that many bytes when len fits, else nothing.
 * The value itself is not written. Returns the result of MemBufPrepare. */
int KLVWritePrepareKL(MEMBUF *mb, const uint8_t *key, uint32_t keylen, uint32_t len, int lenbytes);
/* Appends a BER length for nbytes as above (no key), then the nbytes bytes of b; 1, or 0
 * when the buffer failed. */
int KLVWriteBuffer(MEMBUF *mb, const void *b, uint32_t nbytes, int lenbytes);
/* Reads a BER length at rindex: 1 and *len, or 0 when a byte is missing or more than four
 * length bytes are announced (nothing is consumed then). */
int KLVReadLength(MEMBUF *mb, uint32_t *len);
/* The same over bytes whose first byte is the length's first byte; the caller guarantees
 * that the whole length (at most 5 bytes, or up to the announced count) is readable. */
int KLVDecodeLength(const uint8_t *bytes, uint32_t *len);
/* The completeness of the message held from index 0 of mb (KLV_FRAME_*), with *n as the
 * states above say. */
int KLVCheckFrame(const MEMBUF *mb, uint32_t *n);

#ifdef __cplusplus
}
#endif

#endif
