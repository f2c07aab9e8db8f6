// MPEG-2 sequence, GOP and picture headers, field pairs, trailing zeros, short packets.
#include "codecs/mpeg2_headers.h"

#include "MediaStreams/Stream.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// 1920 x 1080, aspect 3, frame rate code 4, bit rate value 0x12345 (18 bits), VBV 0x155.
const Bytes SEQUENCE = {0, 0, 1, 0xB3, 0x78, 0x04, 0x38, 0x34, 0x48, 0xD1, 0x6A, 0xA8};
// Sequence extension: profile 4 (Main), level 4 (High), interlaced, 4:2:0, bit rate
// extension 1.
const Bytes SEQUENCE_EXT = {0, 0, 1, 0xB5, 0x14, 0x42, 0x00, 0x02, 0x00, 0x01};
const Bytes GOP = {0, 0, 1, 0xB8, 0x84, 0x2B, 0x6A, 0xC0};

// A picture header of coding type ct and temporal reference tr, with a picture coding
// extension of structure st and the flags byte flags (top_field_first 0x80,
// repeat_first_field 0x02).
Bytes picture(int tr, int ct, int st, uint8_t flags, uint8_t progressive = 0x80)
{
    Bytes b = {0, 0, 1, 0x00, static_cast<uint8_t>(tr >> 2), static_cast<uint8_t>(((tr & 3) << 6) | (ct << 3)), 0xFF, 0xF8};
    Bytes e = {0, 0, 1, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | st), flags, progressive};
    b.insert(b.end(), e.begin(), e.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Mpeg2Headers, SequenceHeaderWithAndWithoutExtension)
{
    Mpeg2SequenceInfo info = {};
    info.progressive_sequence = 7;
    Bytes plain = cat({{0xAA}, SEQUENCE, {0, 0, 1, 0x00}});
    ASSERT_EQ(mpeg2_parse_sequence_header(plain.data(), static_cast<int>(plain.size()), &info), 0);
    EXPECT_EQ(info.horizontal_size, 1920);
    EXPECT_EQ(info.vertical_size, 1080);
    EXPECT_EQ(info.aspect_ratio_information, 3);
    EXPECT_EQ(info.frame_rate_code, 4);
    EXPECT_EQ(info.vbv_buffer_size, 0x155);
    EXPECT_EQ(info.bit_rate, 0x12345 * 400);
    EXPECT_EQ(info.profile, 0);
    EXPECT_EQ(info.level, 0);
    EXPECT_EQ(info.progressive_sequence, 7);

    Bytes full = cat({SEQUENCE, SEQUENCE_EXT});
    ASSERT_EQ(mpeg2_parse_sequence_header(full.data(), static_cast<int>(full.size()), &info), 0);
    EXPECT_EQ(info.profile, 4);
    EXPECT_EQ(info.level, 4);
    EXPECT_EQ(info.progressive_sequence, 0);
    EXPECT_EQ(info.chroma_format, 1);
    EXPECT_EQ(info.bit_rate, ((1 << 18) + 0x12345) * 400);
}

TEST(Mpeg2Headers, GopHeader)
{
    Mpeg2GopInfo gop = {};
    ASSERT_EQ(mpeg2_parse_gop_header(GOP.data(), static_cast<int>(GOP.size()), &gop), 0);
    EXPECT_EQ(gop.drop_frame_flag, 1);
    EXPECT_EQ(gop.hours, 1);
    EXPECT_EQ(gop.minutes, 2);
    EXPECT_EQ(gop.seconds, 27);
    EXPECT_EQ(gop.pictures, 21);
    EXPECT_EQ(gop.closed_gop, 1);
}

TEST(Mpeg2Headers, PictureHeaders)
{
    struct Case {
        Bytes data;
        int32_t type, structure, tr, tff, rff, progressive;
    } cases[] = {
        {picture(5, 1, 3, 0x80), 1, 3, 5, 1, 0, 1},
        {picture(1022, 3, 3, 0x02, 0), 3, 3, 1022, 0, 2, 0},
        {cat({picture(2, 2, 1, 0x80, 0), picture(2, 2, 2, 0x80, 0)}), 2, 99, 2, 1, 0, 0},
        {cat({picture(2, 2, 2, 0x00, 0), picture(2, 2, 1, 0x00, 0)}), 2, 99, 2, 0, 0, 0},
        {cat({picture(2, 2, 1, 0x80, 0), picture(2, 2, 1, 0x80, 0)}), 2, 1, 2, 1, 0, 0},
        {picture(2, 2, 2, 0x80, 0), 2, 2, 2, 1, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t rec[8] = {0, 11, 0, 0, 44, 0, 0, 0};
        ASSERT_EQ(mpeg2_parse_picture_header(c.data.data(), static_cast<int>(c.data.size()), rec), 0);
        EXPECT_EQ(rec[0], c.type);
        EXPECT_EQ(rec[1], 11);
        EXPECT_EQ(rec[2], c.structure);
        EXPECT_EQ(rec[3], c.tr);
        EXPECT_EQ(rec[4], 44);
        EXPECT_EQ(rec[5], c.tff);
        EXPECT_EQ(rec[6], c.rff);
        EXPECT_EQ(rec[7], c.progressive);
    }
    // An extension that is not a picture coding extension: a frame picture.
    Bytes other = picture(0, 1, 3, 0x80);
    other[12] = 0x2F;
    int32_t rec[8] = {};
    ASSERT_EQ(mpeg2_parse_picture_header(other.data(), static_cast<int>(other.size()), rec), 0);
    EXPECT_EQ(rec[2], 3);
    // No extension start code at all.
    Bytes whole = picture(0, 1, 3, 0);
    Bytes bare(whole.begin(), whole.begin() + 8);
    EXPECT_EQ(mpeg2_parse_picture_header(bare.data(), static_cast<int>(bare.size()), rec), -1);
}

namespace {

// The picture structure as the header parser defines it, word for word: a field whose next
// picture in the buffer is the opposite field and not itself a pair's first half. Recursive,
// so only for short chains.
int32_t recursiveStructure(const uint8_t *buffer, int length, bool &ok)
{
    ok = false;
    int s = mpeg2_find_start_code(buffer, length, 0xFF, 0x00, nullptr);
    if (s < 0 || length - s < 6)
        return 0;
    int ext = mpeg2_find_start_code(buffer + s, length - s, 0xFF, 0xB5, nullptr);
    if (ext < 0 || length - s - ext < 9)
        return 0;
    ok = true;
    const uint8_t *e = buffer + s + ext;
    if (!(e[4] >> 7))
        return 3;
    int32_t structure = e[6] & 3;
    if (structure == 1 || structure == 2) {
        bool nextOk = false;
        int32_t next = recursiveStructure(e, length - s - ext, nextOk);
        if (nextOk && (next == 1 || next == 2) && next + structure == 3)
            return 99;
    }
    return structure;
}

// A chain of n alternating field pictures, the first a top field; with tight set, each
// picture's last two bytes (zero flags) start the next picture's start code.
Bytes fieldChain(size_t n, bool tight)
{
    Bytes chain;
    for (size_t i = 0; i < n; i++) {
        Bytes p = picture(1, 2, i % 2 ? 2 : 1, 0, 0);
        if (tight && i + 1 < n)
            p.resize(p.size() - 2);
        chain.insert(chain.end(), p.begin(), p.end());
    }
    return chain;
}

struct ParseJob {
    const Bytes *data;
    int32_t rec[8];
    int result;
};

// Parses on a thread with a 64 KiB stack: the parse needs no more however long the chain.
int parseOnSmallStack(const Bytes &data, int32_t *structure)
{
    ParseJob job{&data, {}, -2};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        auto *j = static_cast<ParseJob *>(arg);
        j->result = mpeg2_parse_picture_header(j->data->data(), static_cast<int>(j->data->size()), j->rec);
        return nullptr;
    };
    if (pthread_create(&thread, &attr, run, &job) != 0)
        return -3;
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    *structure = job.rec[MPEG2_PIC_STRUCTURE];
    return job.result;
}

}  // namespace

TEST(Mpeg2Headers, FieldChainsGiveTheRecursiveResult)
{
    // Random chains of fields, frames, reserved structures and other extensions, cut
    // anywhere and with junk between the pictures.
    std::mt19937 random(46);
    for (int round = 0; round < 20000; round++) {
        Bytes data;
        const int pictures = 1 + int(random() % 12);
        for (int i = 0; i < pictures; i++) {
            const uint32_t kind = random() % 8;
            Bytes p = picture(int(random() % 1024), 1 + int(random() % 3), kind < 6 ? 1 + int(kind % 2) : int(kind - 6) * 3,
                              uint8_t(random() & 0x82), uint8_t(random() & 0x80));
            if (random() % 16 == 0)
                p[10] = 0x2F;  // another extension: a frame
            if (random() % 8 == 0)
                p.insert(p.begin(), {0xAA, 0, 0});
            data.insert(data.end(), p.begin(), p.end());
        }
        data.resize(data.size() - random() % 10);
        bool ok = false;
        const int32_t expected = recursiveStructure(data.data(), static_cast<int>(data.size()), ok);
        int32_t rec[8] = {};
        ASSERT_EQ(mpeg2_parse_picture_header(data.data(), static_cast<int>(data.size()), rec), ok ? 0 : -1) << round;
        if (ok) {
            ASSERT_EQ(rec[MPEG2_PIC_STRUCTURE], expected) << round;
        }
    }
    // Alternating runs: the first field pairs when the run's length is even; a repeated
    // field ends the run.
    for (size_t n = 1; n <= 9; n++) {
        Bytes chain = fieldChain(n, n % 3 == 0);
        int32_t rec[8] = {};
        ASSERT_EQ(mpeg2_parse_picture_header(chain.data(), static_cast<int>(chain.size()), rec), 0);
        EXPECT_EQ(rec[MPEG2_PIC_STRUCTURE], n % 2 ? 1 : 99) << n;
        Bytes repeated = cat({fieldChain(n, false), picture(0, 1, n % 2 ? 1 : 2, 0, 0), fieldChain(4, false)});
        ASSERT_EQ(mpeg2_parse_picture_header(repeated.data(), static_cast<int>(repeated.size()), rec), 0);
        EXPECT_EQ(rec[MPEG2_PIC_STRUCTURE], n % 2 ? 1 : 99) << n;
    }
}

TEST(Mpeg2Headers, DeepFieldChainsNeedNoStack)
{
    // A 2 MiB packet (the player's packet limit) of field headers in 13-byte steps, and a
    // longer chain, both parsed on a small stack.
    for (size_t n : {size_t(161319), size_t(300001), size_t(300000)}) {
        Bytes chain = fieldChain(n, n < 300000);
        int32_t structure = 0;
        ASSERT_EQ(parseOnSmallStack(chain, &structure), 0) << n;
        EXPECT_EQ(structure, n % 2 ? 1 : 99) << n;
    }
}

TEST(Mpeg2Headers, CutShortPacketsFail)
{
    Mpeg2SequenceInfo info = {};
    Mpeg2GopInfo gop = {};
    int32_t rec[8] = {};
    Bytes seq = cat({SEQUENCE, SEQUENCE_EXT});
    Bytes pic = picture(3, 1, 3, 0x80);
    // Every cut that loses a byte a parse needs makes it fail; none reads beyond the cut
    // (each cut is a fresh allocation of exactly that size).
    for (size_t n = 0; n < seq.size(); n++) {
        Bytes cut(seq.begin(), seq.begin() + static_cast<long>(n));
        // Without byte 11 no header; with the extension's start code cut off no extension;
        // with the extension cut short a failure.
        int expected = n < SEQUENCE.size() ? -1 : n < SEQUENCE.size() + 4 ? 0 : n < SEQUENCE.size() + 8 ? -1 : 0;
        EXPECT_EQ(mpeg2_parse_sequence_header(cut.data(), static_cast<int>(cut.size()), &info), expected) << n;
    }
    for (size_t n = 0; n < pic.size(); n++) {
        Bytes cut(pic.begin(), pic.begin() + static_cast<long>(n));
        EXPECT_EQ(mpeg2_parse_picture_header(cut.data(), static_cast<int>(cut.size()), rec), -1) << n;
    }
    for (size_t n = 0; n < GOP.size(); n++) {
        Bytes cut(GOP.begin(), GOP.begin() + static_cast<long>(n));
        EXPECT_EQ(mpeg2_parse_gop_header(cut.data(), static_cast<int>(cut.size()), &gop), -1) << n;
    }
    const uint8_t three[] = {0, 0, 1};
    EXPECT_EQ(mpeg2_find_start_code(three, 3, 0, 0, nullptr), -1);
}

TEST(Mpeg2Headers, StartCodeSearch)
{
    Bytes data = cat({{0, 0, 1, 0xB2, 9, 9}, {0, 0, 1, 0xB5, 1}, GOP, picture(0, 1, 3, 0)});
    int code = -1;
    EXPECT_EQ(mpeg2_find_start_code(data.data(), static_cast<int>(data.size()), 0xF0, 0xB0, &code), 0);
    EXPECT_EQ(code, 0xB2);
    EXPECT_EQ(mpeg2_find_start_code(data.data(), static_cast<int>(data.size()), 0xFF, 0xB5, &code), 6);
    EXPECT_EQ(mpeg2_find_picture_or_header(data.data(), static_cast<int>(data.size()), &code), 11);
    EXPECT_EQ(code, 0xB8);
    Bytes none = {0, 0, 1, 0xB5, 0, 0, 1, 0xB2, 0};
    EXPECT_EQ(mpeg2_find_picture_or_header(none.data(), static_cast<int>(none.size()), &code), -1);
}

TEST(Mpeg2Headers, TrailingZeros)
{
    struct Case {
        size_t zeros;
        uint64_t size;
    } cases[] = {{10, 1 + 6}, {7, 1 + 6}, {6, 1 + 6}, {3, 1 + 3}};
    for (const Case &c : cases) {
        Bytes data(1, 0x42);
        data.resize(1 + c.zeros, 0);
        CPacket packet;
        packet.data = data.data();
        packet.size = data.size();
        mpeg2_trim_trailing_zeros(packet);
        EXPECT_EQ(packet.size, c.size) << c.zeros;
        packet.data = nullptr;
    }
    Bytes zeros(20, 0);
    CPacket all;
    all.data = zeros.data();
    all.size = zeros.size();
    mpeg2_trim_trailing_zeros(all);
    EXPECT_EQ(all.size, 7u);
    Bytes six(6, 0);
    all.data = six.data();
    all.size = six.size();
    mpeg2_trim_trailing_zeros(all);
    EXPECT_EQ(all.size, 6u);
    all.data = nullptr;
}
