// The synchronisation protocol's messages: builders, parsers and cursor readers.
#include "smpte_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The count over every possible value catches a kind added or lost by accident. Fourteen is seven
// pairs of a request and its response, the pairs that the round trip below goes through.
TEST(SmpteCodec, KindTableHoldsTheFourteenKindsAndTheirKeys)
{
    int kinds = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int k = 0; k < 256; ++k) {
        if (smpte_kind_lookup(static_cast<uint8_t>(k)) != nullptr)
            ++kinds;
    }
    EXPECT_EQ(kinds, 14);
    EXPECT_EQ(smpte_kind_lookup(0x0E), nullptr);
    uint8_t key[16];
    smpte_make_key(SMPTE_UPDATE_TIMELINE_REQUEST, key);
    // Byte 12 tells the kinds apart: 0x0A here, 0x01 in the ANNOUNCE response further down.
    const uint8_t expected[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                  0x02, 0x07, 0x02, 0x02, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(key, expected, 16), 0);
}

// Every kind goes from its builder to its parser with its fields and its length.
TEST(SmpteCodec, EveryKindRoundTrips)
{
    // One buffer serves every message, so each parse has to come before the next build overwrites
    // it.
    uint8_t buf[2048];
    uint32_t id = 0;

    int n = smpte_build_announce_request(buf, sizeof(buf), 7, "hello");
    // Every message opens with 20 bytes: the 16 of the key, then 0x83 and a length of three bytes.
    EXPECT_EQ(n, 20 + 13 + 5);
    int32_t t = 0;
    char *text = nullptr;
    EXPECT_EQ(smpte_parse_announce_request(buf, n, &id, &t, &text), n);
    EXPECT_EQ(id, 7u);
    // The builder stamps the message with the clock, which may have moved on by the time it is
    // compared, hence the tolerance.
    EXPECT_NEAR(t, static_cast<int32_t>(time(nullptr)), 5);
    EXPECT_STREQ(text, "hello");
    // The parser hands over an allocated text, which its caller frees.
    free(text);

    n = smpte_build_announce_response(buf, sizeof(buf), 8, "test");
    EXPECT_EQ(n, 47);
    text = nullptr;
    // A response parser is given the identifier it must find, whereas a request parser writes out
    // the one it found.
    EXPECT_EQ(smpte_parse_announce_response(buf, n, 8, &t, &text), n);
    EXPECT_STREQ(text, "test");
    free(text);
    EXPECT_EQ(smpte_parse_announce_response(buf, n, 9, &t, nullptr), -1) << "another identifier";

    n = smpte_build_new_lease_request(buf, sizeof(buf), 3, 30);
    EXPECT_EQ(n, 28);
    uint32_t seconds = 0;
    EXPECT_EQ(smpte_parse_new_lease_request(buf, n, &id, &seconds), n);
    EXPECT_EQ(seconds, 30u);
    n = smpte_build_new_lease_response(buf, sizeof(buf), 3);
    // An empty response takes 30 bytes: 20, then 4 of identifier, 1 of status, 4 of text length
    // and the text's zero byte.
    EXPECT_EQ(n, 30);
    EXPECT_EQ(smpte_parse_new_lease_response(buf, n, 3), n);

    n = smpte_build_get_status_request(buf, sizeof(buf), 4);
    EXPECT_EQ(n, 24);
    EXPECT_EQ(smpte_parse_get_status_request(buf, n, &id), n);
    EXPECT_EQ(id, 4u);
    n = smpte_build_get_status_response(buf, sizeof(buf), 4, 10, "Processing");
    EXPECT_EQ(n, 40);
    char room[64];
    // A status other than 0 comes back negated in place of the length, so 10 gives -10, and the
    // text is still filled in.
    EXPECT_EQ(smpte_parse_get_status_response(buf, n, 4, room, sizeof(room)), -10) << "status 10";
    EXPECT_STREQ(room, "Processing");
    // A null text is sent as an empty one, which keeps the message at 30 bytes.
    n = smpte_build_get_status_response(buf, sizeof(buf), 4, 0, nullptr);
    EXPECT_EQ(n, 30);
    EXPECT_EQ(smpte_parse_get_status_response(buf, n, 4, room, sizeof(room)), 30);
    EXPECT_STREQ(room, "");

    n = smpte_build_set_location_request(buf, sizeof(buf), 5, 77, "reel 2");
    EXPECT_EQ(n, 20 + 9 + 6);
    uint32_t playout = 0;
    text = nullptr;
    EXPECT_EQ(smpte_parse_set_location_request(buf, n, &id, &playout, &text), n);
    EXPECT_EQ(playout, 77u);
    EXPECT_STREQ(text, "reel 2");
    free(text);
    n = smpte_build_set_location_response(buf, sizeof(buf), 5, 0, "ok");
    EXPECT_EQ(n, 20 + 10 + 2);
    EXPECT_EQ(smpte_parse_set_location_response(buf, n, 5, room, sizeof(room)), n);
    EXPECT_STREQ(room, "ok");

    n = smpte_build_output_mode_request(buf, sizeof(buf), 6, 1);
    EXPECT_EQ(n, 25);
    uint8_t mode = 0;
    EXPECT_EQ(smpte_parse_output_mode_request(buf, n, &id, &mode), n);
    EXPECT_EQ(mode, 1);
    n = smpte_build_output_mode_response(buf, sizeof(buf), 6, 2, nullptr);
    EXPECT_EQ(smpte_parse_output_mode_response(buf, n, 6, room, sizeof(room)), -2);

    const uint8_t extension[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The position needs more than 32 bits and the denominator is negative, so a narrowed field or
    // a lost sign would show.
    n = smpte_build_update_timeline_request(buf, sizeof(buf), 9, 11, 0x123456789ull, 24, -1, extension);
    // The extension adds one item of 24 bytes to the 56 of a message without it: 4 bytes, a length
    // form of 4 and the 16 of content.
    EXPECT_EQ(n, 80);
    uint64_t position = 0;
    int32_t num = 0, den = 0;
    uint8_t ext[16];
    EXPECT_EQ(smpte_parse_update_timeline_request(buf, n, &id, &playout, &position, &num, &den, ext), n);
    EXPECT_EQ(position, 0x123456789ull);
    EXPECT_EQ(num, 24);
    EXPECT_EQ(den, -1);
    EXPECT_EQ(memcmp(ext, extension, 16), 0);
    n = smpte_build_update_timeline_request(buf, sizeof(buf), 9, 11, 1, 24, 1, nullptr);
    EXPECT_EQ(n, 56);
    n = smpte_build_update_timeline_response(buf, sizeof(buf), 9, 0, nullptr);
    EXPECT_EQ(smpte_parse_update_timeline_response(buf, n, 9, room, sizeof(room)), n);

    n = smpte_build_terminate_lease_request(buf, sizeof(buf), 12);
    EXPECT_EQ(smpte_parse_terminate_lease_request(buf, n, &id), n);
    n = smpte_build_terminate_lease_response(buf, sizeof(buf), 12, 0, nullptr);
    EXPECT_EQ(smpte_parse_terminate_lease_response(buf, n, 12, room, sizeof(room)), n);
}

// The variant that takes the time as an argument makes the message the same on each run, so that
// it can be compared byte by byte.
TEST(SmpteCodec, AnnounceResponseHasTheDocumentedBytes)
{
    uint8_t buf[64];
    ASSERT_EQ(smpte_build_announce_response_at(buf, sizeof(buf), 7, "test", 0x01020304), 47);
    // The first length, 0x1B, is 27, the 47 bytes less the opening 20. The text's length of 5
    // counts "test" and its zero byte. The status 0 and an empty second text of length 1 end the
    // message.
    const uint8_t tail[] = {0x83, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x07, 0, 0, 0, 0, 1, 2, 3, 4,
                            0x83, 0x00, 0x00, 0x05, 't', 'e', 's', 't', 0, 0x00, 0x83, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(buf[12], 0x01);
    EXPECT_EQ(memcmp(buf + 16, tail, sizeof(tail)), 0);
}

// Each case spoils a valid message in one place, working on a copy where bytes change, so that the
// original stays good for the next case.
TEST(SmpteCodec, ParsersRefuseBrokenMessages)
{
    uint8_t buf[256];
    uint32_t id = 0, seconds = 0;
    int n = smpte_build_new_lease_request(buf, sizeof(buf), 1, 5);
    EXPECT_EQ(smpte_parse_new_lease_request(buf, 15, &id, &seconds), -1) << "shorter than a key";
    EXPECT_EQ(smpte_parse_get_status_request(buf, n, &id), -1) << "key of another kind";
    Bytes noForm(buf, buf + n);
    // Offset 16 is the first byte after the key, where the length form must begin.
    noForm[16] = 0x82;
    EXPECT_EQ(smpte_parse_new_lease_request(noForm.data(), n, &id, &seconds), -1) << "no 0x83";
    Bytes longer(buf, buf + n);
    // Offset 19 is the lowest byte of the length. The value really has 8 bytes, 4 of identifier
    // and 4 of seconds, so 9 claims one that is not there.
    longer[19] = 9;
    EXPECT_EQ(smpte_parse_new_lease_request(longer.data(), n, &id, &seconds), -1)
        << "declared value longer than the data";
    EXPECT_EQ(smpte_parse_new_lease_request(buf, n - 1, &id, &seconds), -1) << "field cut short";

    // A description of 4,097 bytes is refused; 4,096 is taken.
    std::vector<uint8_t> big(8192);
    std::string desc(4097, 'd');
    n = smpte_build_announce_request(big.data(), big.size(), 1, desc.c_str());
    int32_t t;
    char *text = nullptr;
    EXPECT_EQ(smpte_parse_announce_request(big.data(), n, &id, &t, &text), -1);
    // Dropping one character lands exactly on the limit, so the two parses pin it from both sides.
    desc.pop_back();
    n = smpte_build_announce_request(big.data(), big.size(), 1, desc.c_str());
    EXPECT_EQ(smpte_parse_announce_request(big.data(), n, &id, &t, &text), n);
    free(text);
}

TEST(SmpteCodec, UpdateTimelineExtensionItemsAreWalked)
{
    const uint8_t extension[16] = {0xAA};
    uint8_t buf[128];
    int n = smpte_build_update_timeline_request(buf, sizeof(buf), 1, 2, 3, 4, 5, extension);
    uint32_t id, playout;
    uint64_t pos;
    int32_t num, den;
    uint8_t ext[16];
    Bytes noForm(buf, buf + n);
    // The item starts at offset 56, where the message without an extension would end, and its
    // length form follows 4 bytes later.
    noForm[56 + 4] = 0x00;  // the item's 0x83
    EXPECT_EQ(smpte_parse_update_timeline_request(noForm.data(), n, &id, &playout, &pos, &num, &den, ext), -1);
    EXPECT_EQ(smpte_parse_update_timeline_request(buf, n - 1, &id, &playout, &pos, &num, &den, ext), -1)
        << "item cut short";
    Bytes twoItems(buf, buf + n);
    // Offset 55 is the low byte of the item count. After the one item the data ends at 80, so the
    // walk must stop there and refuse.
    twoItems[55] = 2;  // a count of two, with one item present
    EXPECT_EQ(smpte_parse_update_timeline_request(twoItems.data(), n, &id, &playout, &pos, &num, &den, ext), -1);
}

TEST(SmpteCodec, BuildersRefuseTooLittleCapacity)
{
    uint8_t buf[64];
    // 46 and 23 are each one byte less than the message needs. The location request would take 20
    // + 9 + 8 = 37 bytes.
    EXPECT_EQ(smpte_build_announce_response(buf, 46, 1, "test"), -1);
    EXPECT_EQ(smpte_build_get_status_request(buf, 23, 1), -1);
    EXPECT_EQ(smpte_build_set_location_request(buf, 30, 1, 1, "abcdefgh"), -1);
    EXPECT_EQ(smpte_build_get_status_request(nullptr, 64, 1), -1);
}

TEST(SmpteCodec, CursorReadersStayWithinTheData)
{
    // A code, a length form announcing 3 bytes, the text "ab" with its zero byte, and one byte
    // that belongs to nothing.
    const uint8_t data[] = {9, 0x83, 0, 0, 3, 'a', 'b', 0, 0xFF};
    const uint8_t *cursor = data;
    size_t left = sizeof(data);
    uint8_t code = 0;
    char text[8];
    ASSERT_EQ(smpte_take_code_and_text(&cursor, &left, &code, text, sizeof(text)), 0);
    EXPECT_EQ(code, 9);
    EXPECT_STREQ(text, "ab");
    // The read used 1 + 4 + 3 of the 9 bytes.
    EXPECT_EQ(left, 1u);
    char two[3];
    EXPECT_EQ(smpte_take_text(&cursor, &left, two, 2), -1);
    // The refused read of two bytes consumed nothing, so the last byte can still be taken.
    EXPECT_EQ(smpte_take_text(&cursor, &left, two, 1), 0);
    EXPECT_EQ(left, 0u);

    cursor = data;
    left = sizeof(data);
    // The text needs 3 bytes with its zero byte, one more than the room given.
    EXPECT_EQ(smpte_take_code_and_text(&cursor, &left, &code, text, 2), -1) << "text larger than the room";
    // Six bytes cover the code, the length form and just one of the three text bytes.
    left = 6;
    EXPECT_EQ(smpte_take_code_and_text(&cursor, &left, &code, text, sizeof(text)), -1) << "text past the data";
}

}  // namespace
