/*
 * MEMBUF: the growable byte buffer in which every KLV message is built before it is sent
 * and collected before it is parsed.
 *
 * A MEMBUF lives in its owner's frame; only its storage is allocated, and MemBufCleanup
 * frees it. The capacity starts at MEMBUF_INITIAL_SIZE, only doubles and never exceeds
 * MEMBUF_MAX_SIZE. When memory runs out or the limit is passed the buffer enters the failed
 * state (data is null): it stays failed, later writes are ignored and report failure, reads
 * return nothing, and the owner checks MemBufError once after a whole message.
 *
 * A MEMBUF belongs to one exchange and is not shared between threads.
 */
#ifndef KLV_MEMBUF_H
#define KLV_MEMBUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MEMBUF_INITIAL_SIZE 64u
#define MEMBUF_MAX_SIZE 0x2000000u /* 33,554,432 bytes, a message with its header */
#define MEMBUF_FLAG_TRAILER 0x1u   /* the last written byte is a trailer (a reply's status) */

typedef struct MEMBUF {
    uint8_t *data;    /* owned storage; null in the failed state */
    uint32_t nbuffer; /* capacity in bytes */
    uint32_t rindex;  /* index of the next byte to read */
    uint32_t windex;  /* index one past the last byte written */
    uint32_t flags;   /* MEMBUF_FLAG_TRAILER */
} MEMBUF;

/* Allocates the initial storage; on allocation failure the buffer starts failed. */
void MemBufInit(MEMBUF *mb);
/* Frees the storage; the buffer is then in the failed state until MemBufInit. */
void MemBufCleanup(MEMBUF *mb);
/* 1 when at least n bytes are free after windex (growing the buffer as needed), 0 when
 * the buffer is or has just become failed. */
int MemBufPrepare(MEMBUF *mb, uint32_t n);
/* Appends n bytes of src; returns n, or -1 when the buffer could not take them. */
int MemBufWrite(MEMBUF *mb, const void *src, uint32_t n);
/* Copies up to n bytes from rindex into dst and advances rindex; returns the count
 * (0 when nothing is left), or -1 for a failed buffer. */
int MemBufRead(MEMBUF *mb, void *dst, uint32_t n);
/* Replaces dst's content by src's written bytes; 0, or 2 after
 * "ERROR: MemBufAssign failed!" when dst could not take them all. */
uint8_t MemBufAssign(MEMBUF *dst, const MEMBUF *src);
/* 2 for a failed buffer, else 0 (the result code of an exhausted buffer). */
uint8_t MemBufError(const MEMBUF *mb);
/* Bytes left to read (0 for a failed buffer). */
uint32_t MemBufReadable(const MEMBUF *mb);
/* Bytes free after windex without growing (0 for a failed buffer). */
uint32_t MemBufSpace(const MEMBUF *mb);
/* The next byte (0-255), advancing rindex; -1 when none is left or the buffer failed. */
int MemBufGetByte(MEMBUF *mb);
/* Advances rindex by n, or to windex when fewer than n bytes remain. */
void MemBufSkip(MEMBUF *mb, uint32_t n);
/* Prints the buffer's state and written bytes to standard output when enable is non-zero. */
void MemBufDump(const MEMBUF *mb, int enable);

#ifdef __cplusplus
}
#endif

#endif
