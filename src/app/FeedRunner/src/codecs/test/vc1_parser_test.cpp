// The VC-1 unit splitter, unescaping and header parse.
#include "codecs/vc1_parser.h"

#include "bit_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sequence header unit: PROFILE 3, LEVEL 2, COLORDIFF_FORMAT 1, INTERLACE 1, no display
// extension.
std::vector<uint8_t> sequenceUnit()
{
    // The fields follow the order in which sequenceHeader() reads them. The first row ends with
    // the coded width and height, which the parser skips; in the second, the 1 is INTERLACE and
    // the last zero says that no display extension follows.
    BitWriter w;
    w.u(3, 2).u(2, 3).u(1, 2).u(0, 8).u(0, 1).u(959, 12).u(539, 12);
    w.u(0, 1).u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1);
    // These six bits come after the last one sequenceHeader() reads, so their values don't affect
    // the test.
    w.u(0, 1).u(0, 5).align();
    std::vector<uint8_t> out = {0, 0, 1, 0x0F};
    std::vector<uint8_t> body = w.bytes();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Frame header: FCM 0, then PTYPE.
std::vector<uint8_t> frameUnit(uint64_t ptype, int ptypeBits)
{
    // The leading FCM bit is read only because sequenceUnit() sets INTERLACE; after a progressive
    // sequence the parser would take it for the first bit of PTYPE. For PTYPE 110 the next two
    // bits are RNDCTRL and UVSAMP, and the 3 is the quantizer index.
    BitWriter w;
    w.u(0, 1).u(ptype, ptypeBits).u(0, 1).u(0, 1).u(3, 5).u(0, 8).align();
    std::vector<uint8_t> out = {0, 0, 1, 0x0D};
    std::vector<uint8_t> body = w.bytes();
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x55);
    return out;
}

struct Parser {
    Vc1Parser_t p;
    Parser() { EXPECT_EQ(vc1_parser_init(&p), 1); }
    ~Parser() { vc1_parser_free(&p); }
};

}  // namespace

TEST(Vc1Parser, Initialisation)
{
    Parser parser;
    EXPECT_EQ(parser.p.profile, 2);
    EXPECT_EQ(parser.p.level, 4);
    EXPECT_EQ(parser.p.chroma_420, 1);
    EXPECT_EQ(parser.p.valid, 1);
    // The fixture's destructor frees the parser a second time. That works because the first call
    // sets both pointers to null.
    vc1_parser_free(&parser.p);
    EXPECT_EQ(parser.p.valid, 0);
    EXPECT_EQ(parser.p.unit_buf, nullptr);
    // Even a valid start code is refused once the buffers are gone.
    const uint8_t data[] = {0, 0, 1, 0x0F};
    EXPECT_EQ(vc1_parse_buffer(data, sizeof data, &parser.p), -1);
}

TEST(Vc1Parser, SequenceThenFrame)
{
    std::vector<uint8_t> stream = concat({sequenceUnit(), frameUnit(6, 3)});
    {
        Parser parser;
        // The value 2 differs from the 1 that frameUnit(6, 3) would produce, so an early parse of
        // the frame would show.
        parser.p.picture_type = 2;
        EXPECT_EQ(vc1_parse_buffer(stream.data(), static_cast<int>(stream.size()), &parser.p), 1);
        EXPECT_EQ(parser.p.seq_header_seen, 1);
        EXPECT_EQ(parser.p.profile, 3);
        EXPECT_EQ(parser.p.picture_type, 2);  // the frame unit is not complete yet
    }
    // PTYPE is a prefix code of one to four bits: 110 gives type 1, 0 and 1111 give 2, 10 and 1110
    // give 3.
    struct Case {
        uint64_t ptype;
        int bits;
        int type;
    } cases[] = {{6, 3, 1}, {0, 1, 2}, {2, 2, 3}, {14, 4, 3}, {15, 4, 2}};
    for (const Case &c : cases) {
        Parser parser;
        std::vector<uint8_t> s = concat({sequenceUnit(), frameUnit(c.ptype, c.bits)});
        // A unit is parsed only when the next start code arrives. The second pass opens with the
        // sequence start code, which completes the frame left pending by the first pass.
        EXPECT_EQ(vc1_parse_twice(s.data(), static_cast<int>(s.size()), &parser.p), 1);
        EXPECT_EQ(parser.p.profile, 3);
        EXPECT_EQ(parser.p.level, 2);
        EXPECT_EQ(parser.p.chroma_420, 1);
        EXPECT_EQ(parser.p.interlace, 1);
        EXPECT_EQ(parser.p.seq_header_seen, 1);
        EXPECT_EQ(parser.p.picture_type, c.type) << c.ptype;
    }
}

TEST(Vc1Parser, FrameBeforeSequenceIsIgnored)
{
    Parser parser;
    // Both frame units would set type 1 if they were parsed; 2 must survive because no sequence
    // header has come before them.
    parser.p.picture_type = 2;
    std::vector<uint8_t> s = concat({frameUnit(6, 3), frameUnit(6, 3)});
    EXPECT_EQ(vc1_parse_buffer(s.data(), static_cast<int>(s.size()), &parser.p), 1);
    EXPECT_EQ(parser.p.picture_type, 2);
    EXPECT_EQ(parser.p.seq_header_seen, 0);
    // An end of sequence completes the frame unit.
    std::vector<uint8_t> ended = concat({sequenceUnit(), frameUnit(6, 3), {0, 0, 1, 0x0A}});
    EXPECT_EQ(vc1_parse_buffer(ended.data(), static_cast<int>(ended.size()), &parser.p), 1);
    EXPECT_EQ(parser.p.picture_type, 1);
    EXPECT_EQ(parser.p.in_sequence, 0);
    EXPECT_EQ(parser.p.collecting, 0);
}

TEST(Vc1Parser, Unescape)
{
    Parser parser;
    // A 03 after two zeros is dropped only when the next byte is at most 3, so 7 keeps it. The
    // third case has two escapes close together, and the last ends on the 03 with no byte left to
    // judge it by.
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{0, 0, 3, 2}, {0, 0, 2}},
        {{0, 0, 3, 7}, {0, 0, 3, 7}},
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {{9, 0, 0, 3}, {9, 0, 0, 3}},
    };
    for (const Case &c : cases) {
        // The bytes go straight into unit_buf, bypassing the start code splitter.
        memcpy(parser.p.unit_buf, c.in.data(), c.in.size());
        int n = vc1_unescape(&parser.p, static_cast<int>(c.in.size()));
        EXPECT_EQ(std::vector<uint8_t>(parser.p.rbdu_buf, parser.p.rbdu_buf + n), c.out);
    }
}

TEST(Vc1Parser, ReadBits)
{
    Parser parser;
    // 0xA5 is 1010 0101: three bits give 101 = 5. A count of 0 then reads the five bits up to the
    // byte boundary, 00101, which is 5 again, and the next four come from 0xF0.
    const uint8_t data[] = {0xA5, 0xF0};
    memcpy(parser.p.rbdu_buf, data, sizeof data);
    parser.p.bit_pos = 0;
    uint32_t v = 0;
    EXPECT_EQ(vc1_read_bits(&parser.p, 3, &v), 3);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(vc1_read_bits(&parser.p, 0, &v), 5);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(vc1_read_bits(&parser.p, 4, &v), 4);
    EXPECT_EQ(v, 15u);
    // Four bits remain in the buffer, so half of the eight-bit read lies past its end; the count
    // returned is still 8.
    parser.p.bit_pos = VC1_UNIT_MAX * 8u - 4;
    EXPECT_EQ(vc1_read_bits(&parser.p, 8, &v), 8);  // beyond the buffer reads zeros
}

TEST(Vc1Parser, OverlongUnitIsRefusedInsideTheBuffer)
{
    // A sequence header start code followed by 2 MiB of bytes without a start code: the
    // byte that would make the unit too long is never stored.
    std::vector<uint8_t> s(VC1_UNIT_MAX + 16, 0x11);
    s[0] = 0;
    s[1] = 0;
    s[2] = 1;
    s[3] = 0x0F;
    Parser parser;
    // The start code counts towards the unit, so this input fills the buffer exactly and is still
    // accepted.
    EXPECT_EQ(vc1_parse_buffer(s.data(), VC1_UNIT_MAX, &parser.p), 1);
    EXPECT_EQ(parser.p.unit_len, VC1_UNIT_MAX);
    Parser again;
    // The first of the 16 extra bytes triggers the refusal and leaves unit_len at the limit.
    EXPECT_EQ(vc1_parse_buffer(s.data(), static_cast<int>(s.size()), &again.p), -1);
    EXPECT_EQ(again.p.unit_len, VC1_UNIT_MAX);
    // vc1_parse wraps init, feed and release.
    Vc1Parser_t once;
    EXPECT_EQ(vc1_parse(s.data(), 64, &once), 1);
    EXPECT_EQ(once.valid, 0);
}
