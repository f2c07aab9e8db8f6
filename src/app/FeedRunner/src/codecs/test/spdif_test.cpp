// IEC 61937 bursts of AC-3 frames: preamble, payload order, odd sizes, refusal.
#include "codecs/spdif.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks spdif_encode() on synthetic frames against complete bursts, and the byte writer and word
// swap separately. A fixture ties each context to its scope, so init and free stay paired. frame()
// builds bytes that start with 0x0B 0x77, and the tests compare preamble, swapped payload and zero
// padding, or expect 0 for refused input.
struct Spdif {
    SpdifContext_t ctx;
    Spdif() { EXPECT_EQ(spdif_init(&ctx), 0); }
    ~Spdif() { spdif_free(&ctx); }
};

std::vector<uint8_t> frame(size_t size, uint8_t byte5 = 0x40)
{
    // At least six bytes are allocated so that the write to f[5] stays in bounds for shorter
    // frames; the final resize cuts the vector back, so frame(5) returns five bytes.
    std::vector<uint8_t> f(size < 6 ? 6 : size);
    for (size_t i = 0; i < size; i++)
        f[i] = static_cast<uint8_t>(i * 7 + 1);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[5] = byte5;
    f.resize(size);
    return f;
}

}  // namespace

TEST(Spdif, BurstLayout)
{
    // The last two preamble bytes hold the payload length in bits, low byte first, with odd sizes
    // rounded up: 1792 * 8 = 0x3800 gives 00 38, and 1001 counts as 1002, so 8016 = 0x1F50 gives
    // 50 1F.
    struct Case {
        size_t size;
        uint8_t byte5;
        std::vector<uint8_t> preamble;
        size_t padding;
    } cases[] = {
        {1792, 0x40, {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x38}, 4344},
        {1001, 0x40, {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x50, 0x1F}, 5134},
        {6136, 0x42, {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x02, 0xC0, 0xBF}, 0},
    };
    // One context serves every case. The 1001-byte frame follows a longer one, so its padding
    // check also catches payload left over from the previous burst.
    Spdif s;
    for (const Case &c : cases) {
        std::vector<uint8_t> f = frame(c.size, c.byte5);
        ASSERT_EQ(spdif_encode(&s.ctx, f.data(), static_cast<int32_t>(f.size())), 1);
        ASSERT_EQ(s.ctx.out_len, SPDIF_BURST_BYTES);
        const uint8_t *b = s.ctx.out.start;
        EXPECT_EQ(std::vector<uint8_t>(b, b + 8), c.preamble) << c.size;
        size_t even = c.size & ~size_t{1};
        for (size_t i = 0; i < even; i += 2) {
            ASSERT_EQ(b[8 + i], f[i + 1]);
            ASSERT_EQ(b[8 + i + 1], f[i]);
        }
        size_t end = 8 + even;
        // An odd last byte is padded to a word and swapped like the rest: for 1001 bytes, b[1008]
        // is the zero, b[1009] the last byte, and the padding starts at 1010.
        if (c.size & 1) {
            EXPECT_EQ(b[end], 0);
            EXPECT_EQ(b[end + 1], f.back());
            end += 2;
        }
        EXPECT_EQ(SPDIF_BURST_BYTES - end, c.padding);
        for (size_t i = end; i < SPDIF_BURST_BYTES; i++)
            ASSERT_EQ(b[i], 0) << i;
        EXPECT_EQ(s.ctx.out.start, b);  // buffers are reused
    }
}

TEST(Spdif, Refusals)
{
    Spdif s;
    // 6136 bytes plus the 8-byte preamble fill the burst exactly, so 6137 is the smallest size
    // that no longer fits.
    std::vector<uint8_t> big = frame(6137);
    testing::internal::CaptureStderr();
    EXPECT_EQ(spdif_encode(&s.ctx, big.data(), static_cast<int32_t>(big.size())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: spdif_encode() bitrate is too high\n");
    std::vector<uint8_t> tiny = frame(5);
    EXPECT_EQ(spdif_encode(&s.ctx, tiny.data(), 5), 0);
    SpdifContext_t released;
    spdif_init(&released);
    spdif_free(&released);
    std::vector<uint8_t> f = frame(1792);
    EXPECT_EQ(spdif_encode(&released, f.data(), 1792), 0);
}

TEST(Spdif, ByteWriterAndSwap)
{
    uint8_t buf[16] = {};
    ByteWriter_t w{buf, buf};
    bw_put8(&w, 1);
    bw_put16be(&w, 0x0203);
    bw_put16le(&w, 0x0504);
    // Two sixes are written here; the negative count on the next line must write nothing. With the
    // zero-length copy below, the cursor ends at 1 + 2 + 2 + 2 + 2 = 9.
    bw_fill(&w, 6, 2);
    bw_fill(&w, 9, -1);
    const uint8_t src[] = {7, 8};
    bw_put_bytes(&w, src, 2);
    bw_put_bytes(&w, src, 0);
    EXPECT_EQ(w.cursor - w.start, 9);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 6, 7, 8}));
    uint8_t words[20];
    uint8_t swapped[20];
    for (int i = 0; i < 20; i++)
        words[i] = static_cast<uint8_t>(i);
    // The count is in 16-bit words, not bytes: 10 covers all 20 bytes.
    EXPECT_EQ(swap_16bit_words(swapped, words, 10), 10);
    for (int i = 0; i < 20; i += 2) {
        EXPECT_EQ(swapped[i], words[i + 1]);
        EXPECT_EQ(swapped[i + 1], words[i]);
    }
}
