/* Frame index file: a 512-byte header and one 24-byte record per frame, big-endian.
 * The functions work on an open descriptor; the caller owns it. */
#ifndef FRAMEINDEX_FRAME_INDEX_H
#define FRAMEINDEX_FRAME_INDEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRAME_INDEX_HEADER_SIZE 512
#define FRAME_INDEX_RECORD_SIZE 24
#define FRAME_INDEX_VERSION 1
#define FRAME_INDEX_GOP_START 0x01 /* flags bit 0: the frame starts a group of pictures */

typedef struct {
    uint8_t unused[8]; /* not written to the header */
    uint64_t value1;
    uint32_t value2;
    uint16_t value3;
    uint16_t value4;
} FrameIndexInfo;

typedef struct {
    uint64_t value_a;
    uint32_t value_b;
    uint32_t value_c;
    uint8_t flags;      /* FRAME_INDEX_GOP_START */
    uint8_t distance1;  /* frames since the last GOP start (first marking pass) */
    uint8_t distance2;  /* the same, second pass */
    uint8_t spare;      /* carried unchanged */
} FrameIndexRecord;

/* A new record: flags 1, the other bytes and values 0. */
void frame_index_record_init(FrameIndexRecord *record);

/* Writes the 512-byte header at offset 0 (info may be NULL). Returns 0; write errors are
 * not reported. */
int frame_index_write_header(int fd, const FrameIndexInfo *info);
/* Reads frame n's record. 0, or -1 after a debug message. */
int frame_index_read_record(int fd, unsigned long n, FrameIndexRecord *record);
/* Writes frame n's record. 0, or -1 after a debug message. */
int frame_index_write_record(int fd, unsigned long n, const FrameIndexRecord *record);
/* Stores in distance1 and distance2 of frames first..last the number of frames since the
 * last GOP start before each. 0, or -1 at the first failed read or write. */
int frame_index_mark_gops(int fd, unsigned long first, unsigned long last);

#ifdef __cplusplus
}
#endif

#endif
