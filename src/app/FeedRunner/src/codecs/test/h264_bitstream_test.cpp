// The bit reader, Exp-Golomb codes, unescaping, start codes and unit iteration.
#include "codecs/h264_bitstream.h"

#include "bit_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks the bitstream helpers against small hand-made inputs whose results can be worked out on
// paper, and against one another on generated blocks. Two local helpers carry the shared work:
// units collects what the copying reader returns for a block, and errorCode turns a thrown
// BitstreamErr_t into a value that can be compared. The units are copied out because the reader's
// buffer is freed before they are returned. The tests share no state, so they can run in any
// order.
std::vector<std::vector<uint8_t>> units(const std::vector<uint8_t> &block)
{
    NalReader_t r = {};
    r.src = block.data();
    r.src_len = block.size();
    std::vector<std::vector<uint8_t>> out;
    while (nal_reader_next(&r))
        out.emplace_back(r.buf, r.buf + r.unit_len);
    free(r.buf);
    return out;
}

// Returns -1 when f throws nothing, so a missing error shows up as a mismatch. Exceptions of other
// types pass through to the test framework.
int errorCode(const std::function<void()> &f)
{
    try {
        f();
    } catch (const BitstreamErr_t &e) {
        return e.code;
    }
    return -1;
}

}  // namespace

TEST(H264Bitstream, ReadsBitsMostSignificantFirst)
{
    const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x5A};
    Bitstream_t bs;
    bs_init(&bs, data, uint32_t{40});
    EXPECT_EQ(bs_read_bits(&bs, 0), 0u);
    EXPECT_EQ(bs_bits_left(&bs), 40);
    // A width above 32 must be refused without moving the read position, which the next check
    // confirms.
    EXPECT_EQ(errorCode([&] { bs_read_bits(&bs, 33); }), BitstreamErr_t::TOO_MANY_BITS);
    EXPECT_EQ(bs_bits_left(&bs), 40);
    EXPECT_EQ(bs_read_bits(&bs, 32), 0xDEADBEEFu);
    // 0x5A is 0101 1010: the peek sees 0101 and consumes nothing, so the 3-bit read starts at the
    // same place and gets 010.
    EXPECT_EQ(bs_peek_bits(&bs, 4), 0x5u);
    EXPECT_EQ(bs_read_bits(&bs, 3), 2u);
    EXPECT_EQ(bs_align(&bs), 0x1Au);  // the five bits left of 0x5A
    EXPECT_EQ(errorCode([&] { bs_read_bits(&bs, 1); }), BitstreamErr_t::PAST_END);
    // The try variants report failure by returning -1 where the plain readers throw.
    uint32_t v = 7;
    EXPECT_EQ(bs_try_read_bits(&bs, 1, &v), -1);
    EXPECT_EQ(bs_try_peek_bits(&bs, 40, &v), -1);
}

TEST(H264Bitstream, ReadsAcrossBytes)
{
    const uint8_t data[] = {0x0F, 0xF0, 0x81};
    Bitstream_t bs;
    bs_init(&bs, data, uint16_t{24});
    EXPECT_EQ(bs_read_bits(&bs, 4), 0u);
    // After the first four bits, the next nine are 1111 1111 0, which is 0x1FE. They span two
    // bytes and leave 000 1000 0001 for the last read.
    EXPECT_EQ(bs_read_bits(&bs, 9), 0x1FEu);
    EXPECT_EQ(bs_read_bits(&bs, 11), 0x081u);
    EXPECT_EQ(bs_bits_left(&bs), 0);
}

TEST(H264Bitstream, ExpGolombCodes)
{
    // Each bit pattern is decoded both ways. 00101 has two leading zeros and the value 5, so ue is
    // 5 - 1 = 4; even codes map to negative numbers, so se is -2.
    struct Case {
        std::vector<int> bits;
        uint32_t ue;
        int32_t se;
    } cases[] = {
        {{1}, 0, 0},
        {{0, 1, 0}, 1, 1},
        {{0, 1, 1}, 2, -1},
        {{0, 0, 1, 0, 0}, 3, 2},
        {{0, 0, 1, 0, 1}, 4, -2},
    };
    for (const Case &c : cases) {
        BitWriter w;
        for (int b : c.bits)
            w.u(static_cast<uint64_t>(b), 1);
        // Readers always cover whole bytes.
        std::vector<uint8_t> bytes = w.align().bytes();
        Bitstream_t bs;
        bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
        EXPECT_EQ(bs_read_ue(&bs), c.ue);
        // Starts again at the first bit, since the unsigned read has consumed the code.
        bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
        EXPECT_EQ(bs_read_se(&bs), c.se);
    }
    // Long codes, over several zero bytes, and values beside other fields.
    BitWriter w;
    // 1000000 is written as 19 zeros and the 20 bits of 1000001. Those 39 bits end inside a byte,
    // so the next code starts unaligned.
    w.ue(1000000).se(-12345).ue(0).u(0x3, 2).ue(70000);
    std::vector<uint8_t> bytes = w.align().bytes();
    Bitstream_t bs;
    bs_init(&bs, bytes.data(), static_cast<uint32_t>(bytes.size() * 8));
    EXPECT_EQ(bs_read_ue(&bs), 1000000u);
    EXPECT_EQ(bs_read_se(&bs), -12345);
    EXPECT_EQ(bs_read_ue(&bs), 0u);
    EXPECT_EQ(bs_read_bits(&bs, 2), 3u);
    EXPECT_EQ(bs_read_ue(&bs), 70000u);
}

TEST(H264Bitstream, ExpGolombFailures)
{
    // No one bit ever ends the prefix, so the reader runs out of data.
    const uint8_t zeros[] = {0, 0, 0};
    Bitstream_t bs;
    bs_init(&bs, zeros, uint32_t{24});
    EXPECT_EQ(errorCode([&] { bs_read_ue(&bs); }), BitstreamErr_t::PAST_END);
    // 32 zeros come before the one bit. The 72 bits would hold the whole 65-bit code, so the error
    // comes from the prefix length and not from the end of the data.
    const uint8_t longPrefix[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    bs_init(&bs, longPrefix, uint32_t{72});
    EXPECT_EQ(errorCode([&] { bs_read_ue(&bs); }), BitstreamErr_t::TOO_MANY_BITS);
}

TEST(H264Bitstream, Unescape)
{
    // A 03 after two zeros goes only when another byte follows, so the one ending the second input
    // stays. In the third input the zero count starts afresh after a removed 03, and both are
    // dropped.
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0x11, 0, 0, 3}, {0x11, 0, 0, 3}},
        {{0, 0, 3, 0, 0, 3, 2}, {0, 0, 0, 0, 2}},
        {{0, 0, 4, 0}, {0, 0, 4, 0}},
    };
    for (const Case &c : cases) {
        // Unescaping only removes bytes, so the input's size is always enough room.
        std::vector<uint8_t> dst(c.in.size());
        // Starts at a value that matches no case, so a length left unset is noticed.
        size_t n = 99;
        nal_unescape(dst.data(), &n, c.in.data(), c.in.size());
        dst.resize(n);
        EXPECT_EQ(dst, c.out);
    }
}

TEST(H264Bitstream, StartCodesAndHeaderFields)
{
    const std::vector<uint8_t> block = {0, 0, 0, 1, 0x67, 0x42, 0x11, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    EXPECT_TRUE(nal_has_start_code(block.data()));
    // The search passes over the start code at offset 0 and finds the next one; a result of 0 can
    // therefore mean that there is none.
    EXPECT_EQ(nal_next_start_code(block.data(), block.size()), 7u);
    const std::vector<uint8_t> four = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    // A four-byte start code is reported at its first zero, offset 6, not at the three-byte code
    // inside it at offset 7.
    EXPECT_EQ(nal_next_start_code(four.data(), four.size()), 6u);
    EXPECT_EQ(nal_next_start_code(block.data(), 3), 0u);
    const uint8_t none[] = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(nal_has_start_code(none));
    EXPECT_EQ(nal_next_start_code(none, sizeof none), 0u);
    EXPECT_EQ(nal_header_offset(block.data()), 4);
    EXPECT_EQ(nal_header_offset(block.data() + 7), 3);
    // 0x67 is 0 11 00111: reference value 3 and type 7.
    EXPECT_EQ(nal_unit_type(block.data()), 7);
    EXPECT_EQ(nal_ref_idc(block.data()), 3);
    EXPECT_EQ(nal_unit_type(block.data() + 7), 8);
    EXPECT_TRUE(nal_is_slice(1));
    EXPECT_TRUE(nal_is_slice(5));
    EXPECT_FALSE(nal_is_slice(6));
    EXPECT_FALSE(nal_is_slice(0));
}

TEST(H264Bitstream, UnitIteration)
{
    const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 1, 2, 3};
    const std::vector<uint8_t> pps = {0, 0, 1, 0x68, 4, 5, 6};
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x65, 7, 8, 9, 10};
    // Start codes of both lengths stay with their own unit: the extra leading zero of slice must
    // not end up at the tail of pps.
    EXPECT_EQ(units(concat({sps, pps, slice})), (std::vector<std::vector<uint8_t>>{sps, pps, slice}));
    // Leading bytes before the first start code are dropped.
    EXPECT_EQ(units(concat({{9, 9}, sps, slice})), (std::vector<std::vector<uint8_t>>{sps, slice}));
    const std::vector<uint8_t> raw = {1, 2, 3, 4, 5, 6, 7};
    // A block without a start code comes back whole, as one unit.
    EXPECT_EQ(units(raw), (std::vector<std::vector<uint8_t>>{raw}));
    EXPECT_TRUE(units({}).empty());
}

TEST(H264Bitstream, DumpLineOnlyWhenVerbose)
{
    testing::internal::CaptureStderr();
    h264_dump_line(false, "hidden");
    h264_dump_line(true, "shown");
    // One capture covers both calls, so equality shows that the first wrote nothing and the second
    // added a newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n");
}

TEST(H264Bitstream, InPlaceWalkCutsTheReadersUnits)
{
    // Random blocks rich in zeros and ones: the in-place walk and the copying reader hand
    // out the same units.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after short
        // periods.
        return (seed >> 16) & 0xFF;
    };
    for (int round = 0; round < 2000; round++) {
        // Lengths run from 0 to 63, so empty blocks and blocks shorter than a start code can occur
        // too.
        std::vector<uint8_t> block(next() % 64);
        for (uint8_t &b : block) {
            uint32_t r = next();
            // About 47 percent of the bytes become 0 and 23 percent 1, which makes start codes,
            // and runs of zeros that nearly form one, frequent.
            b = r < 120 ? 0 : r < 180 ? 1 : static_cast<uint8_t>(next());
        }
        NalWalk_t walk = {block.data(), block.size(), 0, 0};
        std::vector<std::vector<uint8_t>> walked;
        while (nal_walk_next(&walk))
            walked.emplace_back(block.begin() + static_cast<long>(walk.pos),
                                block.begin() + static_cast<long>(walk.pos + walk.unit_len));
        ASSERT_EQ(walked, units(block)) << round;
    }
}
