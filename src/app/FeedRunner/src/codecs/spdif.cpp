// IEC 61937 AC-3 bursts.
#include "codecs/spdif.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// Builds a burst as four header words, the frame's bytes as 16-bit words, then zeros up to the
// fixed length. spdif_init must succeed before spdif_encode, which rewinds the context's output
// buffer and writes through helpers that advance one shared cursor. Those helpers check no bounds,
// so the size test in spdif_encode is what keeps them inside the buffer. A finished burst stays in
// that buffer until the next call overwrites it.
constexpr int32_t AC3_BSMOD_BYTE = 5;  // bsmod: bits 0-2 of this byte of the frame

void putWord(SpdifContext_t *ctx, uint16_t value)
{
    if (ctx->flags & 1)
        bw_put16be(&ctx->out, value);
    else
        bw_put16le(&ctx->out, value);
}

}  // namespace

void bw_put8(ByteWriter_t *w, uint8_t value)
{
    *w->cursor++ = value;
}

void bw_put16be(ByteWriter_t *w, uint16_t value)
{
    bw_put8(w, static_cast<uint8_t>(value >> 8));
    bw_put8(w, static_cast<uint8_t>(value));
}

void bw_put16le(ByteWriter_t *w, uint16_t value)
{
    bw_put8(w, static_cast<uint8_t>(value));
    bw_put8(w, static_cast<uint8_t>(value >> 8));
}

void bw_fill(ByteWriter_t *w, uint8_t value, int count)
{
    // A negative count would turn into a huge size_t in memset.
    if (count <= 0)
        return;
    memset(w->cursor, value, static_cast<size_t>(count));
    w->cursor += count;
}

void bw_put_bytes(ByteWriter_t *w, const uint8_t *src, int count)
{
    if (count <= 0)
        return;
    memcpy(w->cursor, src, static_cast<size_t>(count));
    w->cursor += count;
}

// count is in words, not bytes: 11 words take one round of eight and three steps of the tail loop.
// dst must not be src, because the tail writes dst[2 * i] before it reads src[2 * i].
int swap_16bit_words(uint8_t *dst, const uint8_t *src, int count)
{
    // Eight words per round (the compiler turns the round into vector shuffles).
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint16_t w[8];
        // Copying through w lets src and dst lie at odd addresses.
        memcpy(w, src + 2 * i, sizeof w);
        for (uint16_t &x : w)
            x = __builtin_bswap16(x);
        memcpy(dst + 2 * i, w, sizeof w);
    }
    for (; i < count; i++) {
        dst[2 * i] = src[2 * i + 1];
        dst[2 * i + 1] = src[2 * i];
    }
    return count;
}

int spdif_init(SpdifContext_t *ctx)
{
    // Drops any pointers already in the context, so it must not own buffers at this point.
    memset(ctx, 0, sizeof *ctx);
    ctx->burst_len = SPDIF_BURST_BYTES;
    ctx->use_preamble = 1;
    ctx->out.start = static_cast<uint8_t *>(av_malloc(SPDIF_BUFFER_BYTES));
    ctx->out.cursor = ctx->out.start;
    ctx->swap_buf = static_cast<uint8_t *>(av_malloc(SPDIF_BUFFER_BYTES));
    // One buffer may still be held on failure; spdif_free releases it, since av_free accepts null.
    if (!ctx->out.start || !ctx->swap_buf)
        return -1;
    return 0;
}

int spdif_free(SpdifContext_t *ctx)
{
    av_free(ctx->out.start);
    av_free(ctx->swap_buf);
    // Null pointers make a second spdif_free harmless and let spdif_encode refuse the context.
    ctx->out.start = ctx->out.cursor = nullptr;
    ctx->swap_buf = nullptr;
    return 0;
}

int spdif_encode(SpdifContext_t *ctx, const uint8_t *frame, int32_t size)
{
    // A frame without its bit stream information cannot be wrapped.
    if (!ctx->out.start || !ctx->swap_buf || !frame || size <= AC3_BSMOD_BYTE)
        return 0;
    ctx->in = frame;
    ctx->in_len = size;
    // Payload length in bits, rounded up to whole words: 1793 bytes count as 1794, giving 14352.
    ctx->pd = ((size + 1) & ~1) * 8;
    ctx->out.cursor = ctx->out.start;
    ctx->use_preamble = 1;
    ctx->extra_swap = 0;
    ctx->pc = ((frame[AC3_BSMOD_BYTE] & 7) << 8) | SPDIF_DATA_TYPE_AC3;
    ctx->burst_len = SPDIF_BURST_BYTES;
    // Rounding down leaves room for the extra byte of an odd frame: 1793 bytes give 4342, and 8 +
    // 1794 + 4342 = 6144. A frame of 6137 bytes gives -2 and is refused.
    int32_t padding = (SPDIF_BURST_BYTES - SPDIF_PREAMBLE_BYTES - size) & ~1;
    if (padding < 0) {
        fprintf(stderr, "Error: spdif_encode() bitrate is too high\n");
        return 0;
    }
    if (padding + size > SPDIF_BUFFER_BYTES - 1) {
        size_t grown = static_cast<size_t>(padding + size + 9);
        void *out = av_realloc(ctx->out.start, grown);
        if (!out) {
            fprintf(stderr, "Error: 1.spdif_encode() realloc failed\n");
            return 0;
        }
        ctx->out.start = ctx->out.cursor = static_cast<uint8_t *>(out);
        void *swap = av_realloc(ctx->swap_buf, grown);
        if (!swap) {
            fprintf(stderr, "Error: 2.spdif_encode() realloc failed\n");
            return 0;
        }
        ctx->swap_buf = static_cast<uint8_t *>(swap);
    }
    putWord(ctx, SPDIF_PA);
    putWord(ctx, SPDIF_PB);
    putWord(ctx, static_cast<uint16_t>(ctx->pc));
    putWord(ctx, static_cast<uint16_t>(ctx->pd));
    // AC-3 bytes arrive high byte first, so little-endian output needs each pair swapped. With
    // both values 0, the swap is taken.
    if ((ctx->flags & 1) == ctx->extra_swap) {
        swap_16bit_words(ctx->swap_buf, frame, size / 2);
        bw_put_bytes(&ctx->out, ctx->swap_buf, size & ~1);
    } else {
        bw_put_bytes(&ctx->out, frame, size & ~1);
    }
    // The last odd byte becomes the high half of a word whose low half is zero, so little-endian
    // output holds 00 and then the byte.
    if (size & 1)
        putWord(ctx, static_cast<uint16_t>(frame[size - 1] << 8));
    bw_fill(&ctx->out, 0, padding);
    ctx->out_len = static_cast<int32_t>(ctx->out.cursor - ctx->out.start);
    return 1;
}
