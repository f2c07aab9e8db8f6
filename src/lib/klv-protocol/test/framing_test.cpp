// The message buffer and KLV framing: growth and its limit, reads, BER lengths, frame checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "klv/klv.h"
#include "klv/membuf.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ties the buffer to the scope, so it is released even when a failed ASSERT leaves the test early.
// written() starts at the first byte whatever rindex is, and gives an empty vector once data is
// null.
struct Buf {
    MEMBUF mb;
    Buf() { MemBufInit(&mb); }
    ~Buf() { MemBufCleanup(&mb); }
    Bytes written() const { return mb.data ? Bytes(mb.data, mb.data + mb.windex) : Bytes(); }
};

TEST(KlvMemBuf, GrowsByDoublingUpToTheLimitThenFailsForGood)
{
    Buf b;
    EXPECT_EQ(b.mb.nbuffer, 64u);
    // One byte more than the initial 64 forces exactly one doubling, to 128.
    Bytes chunk(65, 0xAB);
    EXPECT_EQ(MemBufWrite(&b.mb, chunk.data(), 65), 65);
    EXPECT_EQ(b.mb.nbuffer, 128u);

    Bytes big(1 << 20, 0x5A);
    while (b.mb.windex + big.size() <= MEMBUF_MAX_SIZE)
        ASSERT_EQ(MemBufWrite(&b.mb, big.data(), big.size()), int(big.size()));
    // Fills the buffer to the exact limit: the last permitted byte must still be accepted without
    // an error.
    uint32_t rest = MEMBUF_MAX_SIZE - b.mb.windex;
    ASSERT_EQ(MemBufWrite(&b.mb, big.data(), rest), int(rest));
    EXPECT_EQ(b.mb.windex, MEMBUF_MAX_SIZE);
    EXPECT_EQ(b.mb.nbuffer, MEMBUF_MAX_SIZE);
    EXPECT_EQ(MemBufError(&b.mb), 0);

    uint8_t one = 1;
    // One byte past the limit puts the buffer in error state 2 and drops its data. The failure is
    // sticky: even a zero-length write then returns -1, and readable bytes and space both read as
    // 0.
    EXPECT_EQ(MemBufWrite(&b.mb, &one, 1), -1);
    EXPECT_EQ(MemBufError(&b.mb), 2);
    EXPECT_EQ(b.mb.data, nullptr);
    EXPECT_EQ(MemBufWrite(&b.mb, &one, 1), -1);
    EXPECT_EQ(MemBufWrite(&b.mb, &one, 0), -1);
    EXPECT_EQ(MemBufReadable(&b.mb), 0u);
    EXPECT_EQ(MemBufSpace(&b.mb), 0u);
    EXPECT_EQ(MemBufGetByte(&b.mb), -1);
    uint8_t out[4];
    EXPECT_EQ(MemBufRead(&b.mb, out, 4), -1);
}

TEST(KlvMemBuf, PrepareRefusesOneHugeRequestWithoutTouchingMemory)
{
    Buf b;
    // Prepare answers 1 for success and 0 for refusal, whereas MemBufWrite returns a count or -1.
    // Asking an empty buffer for exactly the limit is allowed.
    EXPECT_EQ(MemBufPrepare(&b.mb, MEMBUF_MAX_SIZE), 1);
    EXPECT_EQ(MemBufPrepare(&b.mb, 0xFFFFFFFFu), 0);
    EXPECT_EQ(MemBufError(&b.mb), 2);
}

TEST(KlvMemBuf, ReadsGetSkipAndAssign)
{
    Buf b;
    const uint8_t src[] = {1, 2, 3, 4, 5};
    MemBufWrite(&b.mb, src, 5);
    uint8_t out[8] = {};
    EXPECT_EQ(MemBufRead(&b.mb, out, 2), 2);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(MemBufGetByte(&b.mb), 3);
    EXPECT_EQ(MemBufRead(&b.mb, out, 8), 2);  // more than is left: what is left
    EXPECT_EQ(out[0], 4);
    // At the end of the data a block read returns 0, while MemBufGetByte returns -1.
    EXPECT_EQ(MemBufRead(&b.mb, out, 8), 0);
    EXPECT_EQ(MemBufGetByte(&b.mb), -1);
    // Reading only moves rindex, so setting it back makes all five bytes readable again.
    b.mb.rindex = 0;
    MemBufSkip(&b.mb, 3);
    EXPECT_EQ(MemBufReadable(&b.mb), 2u);
    // Skipping too far stops at windex, here 5, instead of running past the written bytes.
    MemBufSkip(&b.mb, 100);
    EXPECT_EQ(b.mb.rindex, 5u);

    Buf c;
    MemBufWrite(&c.mb, src, 3);
    c.mb.rindex = 2;
    // Assign copies all the written bytes of b, although its rindex has already reached the end,
    // and replaces both the old content and the old rindex of c.
    EXPECT_EQ(MemBufAssign(&c.mb, &b.mb), 0);
    EXPECT_EQ(c.written(), Bytes(src, src + 5));
    EXPECT_EQ(c.mb.rindex, 0u);
}

TEST(KlvMemBuf, DumpShowsStateAndBytes)
{
    Buf b;
    testing::internal::CaptureStdout();
    MemBufDump(&b.mb, 0);
    MemBufDump(&b.mb, 1);
    std::string empty = testing::internal::GetCapturedStdout();
    EXPECT_NE(empty.find("for 64 bytes, windex = 0, rindex = 0\n\t<empty>\n"), std::string::npos) << empty;

    // One byte more than a dump row of 16, so a second row at offset 00000010 has to appear.
    Bytes data(17);
    for (int i = 0; i < 17; ++i)
        data[i] = uint8_t(i);
    MemBufWrite(&b.mb, data.data(), 17);
    testing::internal::CaptureStdout();
    MemBufDump(&b.mb, 1);
    std::string full = testing::internal::GetCapturedStdout();
    EXPECT_NE(full.find("\n\t00000000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\t00000010: 10 \n"),
              std::string::npos)
        << full;

    // An impossible request is a cheap way into the failed state, with no need to fill the buffer.
    MemBufPrepare(&b.mb, 0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    MemBufDump(&b.mb, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\n\t<failed>\n"), std::string::npos);
}

// lenbytes -1 asks for the shortest form, 0 for the single-byte form, and 1 to 4 for exactly that
// many bytes after the 0x80 + n byte. An empty expected means that no length is written.
struct LengthCase {
    uint32_t len;
    int lenbytes;
    Bytes expected;
};

TEST(KlvLength, WritesEachFormAsAsked)
{
    // The short form ends at 127 (7F); 128 already needs 81 80. A forced width pads with leading
    // zeros: 5 in three bytes is 83 00 00 05.
    const LengthCase cases[] = {
        {127, -1, {0x7F}},
        {128, -1, {0x81, 0x80}},
        {0, -1, {0x00}},
        {0x1234, -1, {0x82, 0x12, 0x34}},
        {0xFFFFFF, -1, {0x83, 0xFF, 0xFF, 0xFF}},
        {0x1000000, -1, {0x84, 0x01, 0x00, 0x00, 0x00}},
        {5, 3, {0x83, 0x00, 0x00, 0x05}},
        {0xFFFFF0, 3, {0x83, 0xFF, 0xFF, 0xF0}},
        {0xFFFFF1, 4, {0x84, 0x00, 0xFF, 0xFF, 0xF1}},
        {0x1000000, 4, {0x84, 0x01, 0x00, 0x00, 0x00}},
        {3, 4, {0x84, 0x00, 0x00, 0x00, 0x03}},
        {100, 0, {0x64}},
        {128, 0, {}},    // short form impossible: no length byte
        {256, 1, {}},    // does not fit one byte: no length byte
        {255, 1, {0x81, 0xFF}},
        {0x10000, 2, {}},
    };
    for (const auto &c : cases) {
        Buf b;
        // The call returns 1 even when the length does not fit the asked form, so only the written
        // bytes tell these cases apart.
        ASSERT_EQ(KLVWritePrepareKL(&b.mb, nullptr, 0, c.len, c.lenbytes), 1);
        EXPECT_EQ(b.written(), c.expected) << "len " << c.len << " lenbytes " << c.lenbytes;
    }
}

TEST(KlvLength, PrepareWritesKeyAndLeavesRoomForTheValue)
{
    Buf b;
    const uint8_t key[16] = {0x06, 0x0E, 0x2B, 0x34};
    ASSERT_EQ(KLVWritePrepareKL(&b.mb, key, 16, 1000, -1), 1);
    // 16 key bytes plus 82 03 E8 for 1000 make 19; the room for the value is reserved but not
    // counted in windex.
    EXPECT_EQ(b.mb.windex, 19u);
    EXPECT_GE(MemBufSpace(&b.mb), 1000u);

    Buf w;
    const uint8_t data[3] = {9, 8, 7};
    ASSERT_EQ(KLVWriteBuffer(&w.mb, data, 3, 3), 1);
    EXPECT_EQ(w.written(), (Bytes{0x83, 0, 0, 3, 9, 8, 7}));
}

TEST(KlvLength, ReadsShortAndLongFormsAndRefusesFiveLengthBytes)
{
    // consumed is the rindex expected afterwards. It is 0 for each refused input: a failed read
    // must leave the position where it was.
    struct ReadCase {
        Bytes in;
        int ok;
        uint32_t len;
        uint32_t consumed;
    };
    const ReadCase cases[] = {
        {{0x05}, 1, 5, 1},
        {{0x80}, 1, 0, 1},
        {{0x81, 0x80}, 1, 128, 2},
        {{0x84, 0x01, 0x02, 0x03, 0x04}, 1, 0x01020304, 5},
        {{0x85, 1, 2, 3, 4, 5}, 0, 0, 0},
        {{0x83, 0x00}, 0, 0, 0},  // a length byte missing
        {{}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        Buf b;
        MemBufWrite(&b.mb, c.in.data(), c.in.size());
        uint32_t len = 0;
        EXPECT_EQ(KLVReadLength(&b.mb, &len), c.ok) << testing::PrintToString(c.in);
        if (c.ok) {
            EXPECT_EQ(len, c.len);
        }
        EXPECT_EQ(b.mb.rindex, c.consumed);
        if (!c.in.empty()) {
            uint32_t dlen = 0;
            Bytes padded = c.in;
            // KLVDecodeLength gets a bare pointer and no size, so the input is padded to keep its
            // reads inside the vector.
            padded.resize(8, 0);
            // Padding would supply the length bytes missing from the 0x83 case and turn it into a
            // valid length, so that case is left out here.
            if (c.in[0] != 0x83) {
                EXPECT_EQ(KLVDecodeLength(padded.data(), &dlen), c.ok);
            }
        }
    }
}

TEST(KlvFrame, ReportsCompletenessOfHeldBytes)
{
    Bytes msg(16, 0x06);
    msg.push_back(0x08);
    msg.resize(25, 0xEE);  // key, short length 8, 8 value bytes

    // For an incomplete frame n is the number of bytes to read next, for a complete one its whole
    // size. Ten held bytes lack 7 to reach the first length byte at 17; twenty of the 25 lack 5.
    // With 18 bytes of longForm just the 2 missing length bytes are asked for, since the value
    // size is not known yet.
    struct FrameCase {
        Bytes bytes;
        int state;
        uint32_t n;
    };
    Bytes longForm(16, 0x06);
    longForm.insert(longForm.end(), {0x83, 0x00, 0x00, 0x02, 0xAA, 0xBB});
    Bytes fiveBytes(16, 0x06);
    fiveBytes.insert(fiveBytes.end(), {0x85, 0, 0, 0, 0, 1});
    Bytes surplus = msg;
    surplus.push_back(0);
    const FrameCase cases[] = {
        {Bytes(msg.begin(), msg.begin() + 10), KLV_FRAME_INCOMPLETE, 7},
        {Bytes(msg.begin(), msg.begin() + 16), KLV_FRAME_INCOMPLETE, 1},
        {Bytes(msg.begin(), msg.begin() + 20), KLV_FRAME_INCOMPLETE, 5},
        {msg, KLV_FRAME_COMPLETE, 25},
        {surplus, KLV_FRAME_SURPLUS, 0},
        {Bytes(longForm.begin(), longForm.begin() + 18), KLV_FRAME_INCOMPLETE, 2},
        {Bytes(longForm.begin(), longForm.begin() + 21), KLV_FRAME_INCOMPLETE, 1},
        {longForm, KLV_FRAME_COMPLETE, 22},
        {fiveBytes, KLV_FRAME_BAD_LENGTH, 0},
    };
    for (const auto &c : cases) {
        Buf b;
        MemBufWrite(&b.mb, c.bytes.data(), c.bytes.size());
        // An arbitrary start value, so that an n the call fails to set shows up in the comparison.
        uint32_t n = 12345;
        EXPECT_EQ(KLVCheckFrame(&b.mb, &n), c.state) << c.bytes.size() << " bytes";
        if (c.state != KLV_FRAME_BAD_LENGTH) {
            EXPECT_EQ(n, c.n) << c.bytes.size() << " bytes";
        }
    }
}

// EXPECT_DEATH runs each statement in a child process, so b stays usable here. The test needs
// assert() compiled in, that is, a build without NDEBUG. The pipes are escaped because the
// expected text is a regular expression.
TEST(KlvContractsDeathTest, ViolationsStopTheProcess)
{
    Buf b;
    EXPECT_DEATH(KLVWritePrepareKL(&b.mb, nullptr, 16, 0, -1), "KLVWritePrepareKL: Assertion `key' failed");
    EXPECT_DEATH(MemBufWrite(&b.mb, nullptr, 3), "MemBufWrite: Assertion `b \\|\\| !nbytes' failed");
    EXPECT_DEATH(KLVWriteBuffer(&b.mb, nullptr, 3, -1), "b \\|\\| !nbytes");
}

}  // namespace
