// IEC 61937 AC-3 burst encoder: wraps one AC-3 frame into a 6,144-byte data burst that
// travels as two-channel 16-bit PCM (little-endian words). One thread per context.
#ifndef CODECS_SPDIF_H
#define CODECS_SPDIF_H

#include <cstdint>

constexpr int32_t SPDIF_BURST_BYTES = 6144;      // one AC-3 frame period as 2 x 16-bit PCM
constexpr int32_t SPDIF_PREAMBLE_BYTES = 8;
constexpr int32_t SPDIF_BUFFER_BYTES = 192000;
constexpr uint16_t SPDIF_PA = 0xF872;
constexpr uint16_t SPDIF_PB = 0x4E1F;
constexpr int32_t SPDIF_DATA_TYPE_AC3 = 1;

struct ByteWriter_t {
    uint8_t *start;
    uint8_t *cursor;
};

struct SpdifContext_t {
    int32_t pc;
    int32_t pd;
    int32_t burst_len;
    ByteWriter_t out;      // av_malloc'd, owned
    int32_t out_len;
    uint8_t *swap_buf;     // av_malloc'd, owned
    const uint8_t *in;
    int32_t in_len;
    int32_t use_preamble;
    int32_t extra_swap;
    int32_t flags;         // bit 0: big-endian output words (never set here)
};

// 0, or -1 when a buffer could not be allocated.
int spdif_init(SpdifContext_t *ctx);
int spdif_free(SpdifContext_t *ctx);
// 1: a burst of out_len bytes is at out.start; 0: refused (message on standard error).
int spdif_encode(SpdifContext_t *ctx, const uint8_t *frame, int32_t size);
int swap_16bit_words(uint8_t *dst, const uint8_t *src, int count);

void bw_put8(ByteWriter_t *w, uint8_t value);
void bw_put16be(ByteWriter_t *w, uint16_t value);
void bw_put16le(ByteWriter_t *w, uint16_t value);
void bw_fill(ByteWriter_t *w, uint8_t value, int count);
void bw_put_bytes(ByteWriter_t *w, const uint8_t *src, int count);

#endif
