/* Transport-stream splitter: finds the packet size (188, 204 or 208) and the packet
 * boundaries of a byte stream, follows it through garbage, and keeps the unscrambled
 * packets of the selected PIDs. One state per stream engine, used from one thread.
 *
 * Use per read: point read_pointer at input, put the bytes there, set available to
 * their count, call tss_filter with the destination's free room. A packet cut by the end
 * of one input is kept and completed from the next input. */
#ifndef TSSPLITTER_TSS_H
#define TSSPLITTER_TSS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSS_PACKET_SIZE 188
#define TSS_MAX_PACKET_SIZE 208
#define TSS_INPUT_SIZE (2048 * TSS_PACKET_SIZE) /* 385,024 bytes */
#define TSS_PID_COUNT 8192
#define TSS_PID_PASS 0x01  /* packets of this PID pass */
#define TSS_PID_MARK 0x02  /* cleared by tss_reset */
#define TSS_SYNC_BYTE 0x47
#define TSS_SEARCH_MIN 624 /* bytes a search needs to confirm a packet start */

typedef struct {
    uint8_t input[TSS_INPUT_SIZE];         /* filled by the caller */
    uint8_t *read_pointer;                 /* next unconsumed byte */
    uint32_t available;                    /* unconsumed bytes at read_pointer */
    uint8_t pid_table[TSS_PID_COUNT];      /* TSS_PID_PASS, TSS_PID_MARK */
    uint32_t packet_size;                  /* 0 while not synchronised */
    int sync_loss_reported;                /* a loss has been logged */
    uint64_t resynchronisations;           /* searches that skipped bytes */
    uint64_t stream_offset;                /* bytes consumed since creation */
    uint8_t tail[TSS_MAX_PACKET_SIZE];     /* start of a packet cut by the end of input */
    uint32_t tail_length;                  /* bytes in tail, below packet_size */
} TSS_T;

/* Allocates the zeroed state (checked allocation: the process ends when memory is short). */
TSS_T *tss_create(void);
/* Copies the selected, unscrambled packets of the input into destination (at most size
 * bytes) and consumes the whole input. Returns the bytes written. */
uint32_t tss_filter(TSS_T *tss, uint8_t *destination, uint32_t size);
void tss_delete(TSS_T *tss);
/* Forgets the packet size, the input and the kept packet start; clears TSS_PID_MARK. */
void tss_reset(TSS_T *tss);

/* The owner's selection: no PID passes / pid passes (pid below TSS_PID_COUNT). */
void tss_select_none(TSS_T *tss);
void tss_select_pid(TSS_T *tss, unsigned pid);

#ifdef __cplusplus
}
#endif

#endif
