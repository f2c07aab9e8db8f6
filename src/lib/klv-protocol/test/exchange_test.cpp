// One request/reply exchange, client and server side, and the result codes that come out
// of its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "klv/klv_commands.h"
#include "test_support.h"

namespace {

using namespace klvtest;

// Lays out what follows the key and length of a reply: the sequence number, the command's own
// fields, then one status byte. With no fields the value is 5 bytes long.
Bytes replyValue(uint32_t sequence, const Bytes &fields, uint8_t status)
{
    Bytes v;
    put32(v, sequence);
    v.insert(v.end(), fields.begin(), fields.end());
    v.push_back(status);
    return v;
}

// An array field is the item count, the item size and then the items. Entry i is filled with 0xC0
// + i, so entry 1 is all 0xC1 and a misplaced entry shows up in the comparison.
Bytes cplListFields(uint32_t n)
{
    Bytes f;
    put32(f, n);
    put32(f, 16);
    for (uint32_t i = 0; i < n; ++i)
        f.insert(f.end(), 16, uint8_t(0xC0 + i));
    return f;
}

// The client sits on end 0 of the socket pair and the tests put a scripted peer on end 1. Tests
// that run many exchanges make a new pair for each, so that leftover bytes cannot reach the next
// case.
struct KlvExchange : testing::Test {
    SocketPair pair;
    PROTOCOL client;
    void SetUp() override { initClient(&client, &pair.fd[0]); }
};

TEST_F(KlvExchange, RequestWithoutFieldsAndReplyWithAList)
{
    // The answer carries the sequence number of the request just received; the client refuses a
    // reply with another number with code 6.
    ScriptedPeer peer(pair.fd[1], [](uint32_t seq, const Bytes &) {
        return message(REPLY_GETCPLLIST_Packer.UL, replyValue(seq, cplListFields(2), 0));
    });
    CMD_GETCPLLIST in;
    CMD_GETCPLLIST_Init(&in);
    REPLY_GETCPLLIST out;
    ASSERT_EQ(ProtocolCmd_GETCPLLIST(&client, &in, &out), 0);
    ASSERT_EQ(out.CplIdsCount, 2u);
    // The last byte of the second entry is right only if the entries were taken in steps of 16
    // bytes.
    EXPECT_EQ(out.CplIds[1].Uuid[15], 0xC1);
    ProtocolCleanupReply_GETCPLLIST(&client, &out);
    EXPECT_EQ(out.CplIds, nullptr);
    EXPECT_EQ(out.CplIdsCount, 0u);

    Bytes expected(CMD_GETCPLLIST_Packer.UL, CMD_GETCPLLIST_Packer.UL + 16);
    expected.insert(expected.end(), {0x83, 0, 0, 4});
    // The number is read back from the request, as its value depends on how many exchanges this
    // process has already made.
    put32(expected, sequenceOf(peer.request()));
    EXPECT_EQ(peer.request(), expected);
}

// Replies of more than a megabyte: the storage of one exchange is taken again by a later
// one only after its record has been cleaned up, and then holds the later reply whole.
TEST_F(KlvExchange, LargeReplyStorageIsReusedOnlyOnceReleased)
{
    constexpr uint32_t ENTRIES = 100000;  // 1.6 MB of compositions
    // Runs one exchange whose entries are all filled with the pattern. A failed ASSERT leaves only
    // the lambda, so the test body carries on after it.
    auto exchange = [&](uint8_t pattern, REPLY_GETCPLLIST *out) {
        ScriptedPeer peer(pair.fd[1], [&](uint32_t seq, const Bytes &) {
            Bytes fields;
            put32(fields, ENTRIES);
            put32(fields, 16);
            // Only the added bytes take the pattern; the count and item size in front of them stay
            // as written.
            fields.resize(fields.size() + size_t(ENTRIES) * 16, pattern);
            return message(REPLY_GETCPLLIST_Packer.UL, replyValue(seq, fields, 0));
        });
        CMD_GETCPLLIST in;
        CMD_GETCPLLIST_Init(&in);
        ASSERT_EQ(ProtocolCmd_GETCPLLIST(&client, &in, out), 0);
        ASSERT_EQ(out->CplIdsCount, ENTRIES);
    };
    // Checks each byte of each entry, so a single overwritten byte in a record that is still held
    // is noticed.
    auto holds = [&](const REPLY_GETCPLLIST &out, uint8_t pattern) {
        for (uint32_t i = 0; i < out.CplIdsCount; ++i) {
            for (uint8_t b : out.CplIds[i].Uuid) {
                if (b != pattern)
                    return false;
            }
        }
        return true;
    };

    REPLY_GETCPLLIST first;
    REPLY_GETCPLLIST second;
    exchange(0xA1, &first);
    exchange(0xB2, &second);
    // The first record has not been cleaned up yet, so its storage must not be handed to the
    // second reply.
    EXPECT_NE(second.CplIds, first.CplIds);
    EXPECT_TRUE(holds(first, 0xA1));
    EXPECT_TRUE(holds(second, 0xB2));

    // Cleanup sets first.CplIds to null, so the address has to be kept beforehand for the
    // comparison below.
    UUID *const released = first.CplIds;
    ProtocolCleanupReply_GETCPLLIST(&client, &first);
    REPLY_GETCPLLIST third;
    exchange(0xC3, &third);
    // The released block is expected back at the same address, while the second record, still
    // held, must keep its contents.
    EXPECT_EQ(third.CplIds, released);
    EXPECT_TRUE(holds(third, 0xC3));
    EXPECT_TRUE(holds(second, 0xB2));
    ProtocolCleanupReply_GETCPLLIST(&client, &second);
    ProtocolCleanupReply_GETCPLLIST(&client, &third);
}

// The counter belongs to the process and not to a PROTOCOL: a newly initialised object continues
// where the previous one stopped.
TEST_F(KlvExchange, SequenceNumbersCountAcrossProtocolObjects)
{
    uint32_t first = 0;
    uint32_t second = 0;
    {
        ScriptedPeer peer(pair.fd[1], [&](uint32_t seq, const Bytes &) {
            first = seq;
            return message(REPLY_PING_Packer.UL, replyValue(seq, {}, 0));
        });
        CMD_PING in;
        REPLY_PING out;
        ASSERT_EQ(ProtocolCmd_PING(&client, &in, &out), 0);
    }
    PROTOCOL other;
    initClient(&other, &pair.fd[0]);
    {
        ScriptedPeer peer(pair.fd[1], [&](uint32_t seq, const Bytes &) {
            second = seq;
            return message(REPLY_PING_Packer.UL, replyValue(seq, {}, 0));
        });
        CMD_PING in;
        REPLY_PING out;
        ASSERT_EQ(ProtocolCmd_PING(&other, &in, &out), 0);
    }
    // Only a lower bound is possible for the first number, since earlier tests in the same process
    // may have used some already.
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
}

TEST_F(KlvExchange, ShortFormLengthIsAccepted)
{
    ScriptedPeer peer(pair.fd[1], [](uint32_t seq, const Bytes &) {
        Bytes m(REPLY_PING_Packer.UL, REPLY_PING_Packer.UL + 16);
        // A length byte below 0x80 is the length itself: here 5, four bytes of sequence number and
        // one of status.
        m.push_back(0x05);
        Bytes v = replyValue(seq, {}, 0);
        m.insert(m.end(), v.begin(), v.end());
        return m;
    });
    CMD_PING in;
    REPLY_PING out;
    EXPECT_EQ(ProtocolCmd_PING(&client, &in, &out), 0);
}

// A RETRCPL reply of valueLength bytes (sequence, document, status) under a BER length of
// lengthBytes long-form bytes (0: the short form).
Bytes documentReply(uint32_t seq, uint32_t valueLength, unsigned lengthBytes)
{
    Bytes m(REPLY_RETRCPL_Packer.UL, REPLY_RETRCPL_Packer.UL + 16);
    if (lengthBytes == 0)
        m.push_back(uint8_t(valueLength));
    else
        m.push_back(uint8_t(0x80 + lengthBytes));
    // Writes the length with its highest byte first: 0x100 in two bytes becomes 0x82, 0x01, 0x00.
    for (unsigned i = lengthBytes; i > 0; --i)
        m.push_back(uint8_t(valueLength >> (8 * (i - 1))));
    size_t header = m.size();
    put32(m, seq);
    // Leaves room for the status byte added last, so the document takes valueLength - 5 bytes.
    // valueLength must be at least 5, or this would cut into the sequence number; at exactly 5 the
    // document is empty and the fill loop does not run.
    m.resize(header + valueLength - 1);
    // The pattern repeats only every 251 bytes, so data shifted by a few bytes or by a power of
    // two does not compare equal. It depends on the position in the message, so a copy for
    // comparison needs the same length form.
    for (size_t i = header + 4; i < m.size(); ++i)
        m[i] = uint8_t(i * 7 % 251);
    m.push_back(0);
    return m;
}

// The reply's value is read into storage of its announced size: every form of the length,
// at the edges of each form and of the buffer limit (a message of exactly MEMBUF_MAX_SIZE
// bytes is whole; one more byte is refused before anything is read).
TEST_F(KlvExchange, ValueLengthsAtEveryBerFormAndAtTheLimit)
{
    // The header takes 21 bytes: 16 of key, the byte 0x84 and four length bytes. A value of this
    // size therefore makes a message of exactly MEMBUF_MAX_SIZE.
    const uint32_t largest = MEMBUF_MAX_SIZE - 21;
    // Besides the smallest and largest value of the forms, length 5 appears in one and in four
    // length bytes: a longer form than necessary must be accepted too.
    const struct {
        uint32_t length;
        unsigned lengthBytes;
    } cases[] = {{5, 0},          {0x7F, 0},      {5, 1},         {0x80, 1},      {0xFF, 1},
                 {0x100, 2},      {0xFFFF, 2},    {0x10000, 3},   {0xFFFFFF, 3},  {5, 4},
                 {0x1000000, 4},  {largest, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " in " << c.lengthBytes << " bytes");
        SocketPair sp;
        PROTOCOL p;
        initClient(&p, &sp.fd[0]);
        ScriptedPeer peer(sp.fd[1], [&](uint32_t seq, const Bytes &) {
            return documentReply(seq, c.length, c.lengthBytes);
        });
        CMD_RETRCPL in{};
        REPLY_RETRCPL out;
        uint8_t rc = ProtocolCmd_RETRCPL(&p, &in, &out);
        sp.closeEnd(0);  // a reader that stopped early must not leave the peer blocked in its write
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(out.DocumentCount, c.length - 5);
        // Built with sequence number 0, which does not matter because only the document bytes are
        // compared.
        Bytes expected = documentReply(0, c.length, c.lengthBytes);
        // Steps back over the value and then past the sequence number. For length 0x80 in one byte
        // the message has 146 bytes, so the document starts at 146 - 128 + 4 = 22.
        size_t documentAt = expected.size() - c.length + 4;
        EXPECT_EQ(std::memcmp(out.Document, expected.data() + documentAt, out.DocumentCount), 0);
        ProtocolCleanupReply_RETRCPL(&p, &out);
    }

    SocketPair sp;
    PROTOCOL p;
    initClient(&p, &sp.fd[0]);
    ScriptedPeer peer(sp.fd[1], [&](uint32_t seq, const Bytes &) {
        // Takes a valid header with four length bytes, overwrites the length with one above the
        // limit and sends those 21 bytes alone. No value follows, so code 2 has to come from the
        // announced length.
        Bytes m = documentReply(seq, 5, 4);
        m[17] = uint8_t((largest + 1) >> 24);
        m[18] = uint8_t((largest + 1) >> 16);
        m[19] = uint8_t((largest + 1) >> 8);
        m[20] = uint8_t(largest + 1);
        m.resize(21);
        return m;
    });
    StderrCapture cap;
    CMD_RETRCPL in{};
    REPLY_RETRCPL out;
    EXPECT_EQ(ProtocolCmd_RETRCPL(&p, &in, &out), 2);
    EXPECT_NE(cap.text().find("ERROR: Unable to prepare message buffer to accept data\n"), std::string::npos);
}

// A failing exchange: what the peer answers, the result code and the messages printed.
struct FailureCase {
    const char *name;
    std::function<Bytes(uint32_t seq)> reply;
    // Set where the client waits for bytes that never come: only the end of the stream lets its
    // read fail instead of blocking.
    bool closeAfter;
    uint8_t code;
    // Searched for in this order; other text may stand between them. An empty list means that the
    // printed text is not checked.
    std::vector<std::string> messages;
};

TEST_F(KlvExchange, FailuresGiveTheirResultCodesAndMessages)
{
    const uint8_t *listKey = REPLY_GETCPLLIST_Packer.UL;
    const FailureCase cases[] = {
        {"status byte 1",
         [=](uint32_t s) { return message(listKey, replyValue(s, cplListFields(2), 1)); }, false, 8, {}},
        {"another sequence number",
         [=](uint32_t s) { return message(listKey, replyValue(s + 1, cplListFields(1), 0)); }, false, 6, {}},
        {"another command's reply key",
         [](uint32_t s) { return message(REPLY_GETKDMLIST_Packer.UL, replyValue(s, cplListFields(1), 0)); },
         false, 6, {"ERROR: Unexpected reply ID\n"}},
        {"zero length byte",
         [=](uint32_t s) {
             // 0x80 announces a long form with no length bytes at all. The client then reports an
             // unexpected reply and gives code 6, where the server gives code 4 for the same
             // header.
             Bytes m(listKey, listKey + 16);
             m.push_back(0x80);
             Bytes v = replyValue(s, {}, 0);
             m.insert(m.end(), v.begin(), v.end());
             return m;
         },
         false, 6, {"ERROR: Failed to read KLV length\n", "ERROR: Unexpected reply ID\n"}},
        {"five length bytes",
         [=](uint32_t) {
             // Five length bytes are refused for their number alone, although the length they
             // spell is just 9.
             Bytes m(listKey, listKey + 16);
             m.insert(m.end(), {0x85, 0, 0, 0, 0, 9});
             return m;
         },
         false, 6, {"ERROR: Failed to read KLV length\n", "ERROR: Unexpected reply ID\n"}},
        {"connection closed mid-reply",
         [=](uint32_t s) {
             // The value has 61 bytes (4 + 8 + 48 + 1), more than any header, so half of the
             // message ends inside the value.
             Bytes m = message(listKey, replyValue(s, cplListFields(3), 0));
             m.resize(m.size() / 2);
             return m;
         },
         true, 1,
         {"ERROR: IOHandlerRead() FAILED - Read failure\n", "ERROR: FAILED - message decoding (error = 1)\n"}},
        {"announced length beyond what arrives",
         [=](uint32_t s) {
             // Announces 0xFFFFF0 bytes but sends 61, so the read of the value meets the end of
             // the stream.
             Bytes m(listKey, listKey + 16);
             m.insert(m.end(), {0x83, 0xFF, 0xFF, 0xF0});
             Bytes v = replyValue(s, cplListFields(3), 0);
             m.insert(m.end(), v.begin(), v.end());
             return m;
         },
         true, 1,
         {"ERROR: IOHandlerRead() FAILED - Read failure\n", "ERROR: FAILED - message decoding (error = 1)\n"}},
        {"value beyond the buffer limit",
         [=](uint32_t) {
             // The length is beyond the buffer limit and no value is sent, nor is the stream
             // closed: the client has to refuse without waiting for more.
             Bytes m(listKey, listKey + 16);
             m.insert(m.end(), {0x84, 0x7F, 0xFF, 0xFF, 0xFF});
             return m;
         },
         false, 2,
         {"ERROR: Unable to prepare message buffer to accept data\n",
          "ERROR: FAILED - message decoding (error = 2)\n"}},
        {"array item size 17",
         [=](uint32_t s) {
             // Offset 7 is the lowest byte of the item size, after the four-byte count, so 16
             // becomes 17. An entry size other than the expected one ends the decoding.
             Bytes f = cplListFields(1);
             f[7] = 17;
             return message(listKey, replyValue(s, f, 0));
         },
         false, 4, {"ERROR: Unexpected pack item size!\n"}},
        {"no status byte",
         [=](uint32_t s) {
             // The fields are complete here; what runs out of data is the read of the status byte
             // after them.
             Bytes v = replyValue(s, cplListFields(1), 0);
             v.pop_back();
             return message(listKey, v);
         },
         false, 5, {"ERROR: Incomplete data!\n"}},
        {"sequence number cut short",
         [=](uint32_t) { return message(listKey, Bytes{0, 1}); }, false, 4,
         {"ERROR: Unexpected length (expected 4: read 2)\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair sp;
        PROTOCOL p;
        initClient(&p, &sp.fd[0]);
        StderrCapture cap;
        uint8_t rc;
        // Not initialised here, so the null pointer and zero count checked below have to be set by
        // the failing exchange itself.
        REPLY_GETCPLLIST out;
        {
            ScriptedPeer peer(sp.fd[1], [&](uint32_t seq, const Bytes &) { return c.reply(seq); }, c.closeAfter);
            CMD_GETCPLLIST in;
            rc = ProtocolCmd_GETCPLLIST(&p, &in, &out);
        }
        std::string text = cap.text();
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(out.CplIds, nullptr);
        EXPECT_EQ(out.CplIdsCount, 0u);
        // Moves past each message found, which enforces the order. A missing message leaves it in
        // place, so the later ones are still looked for and reported in their own right.
        size_t pos = 0;
        for (const auto &m : c.messages) {
            size_t at = text.find(m, pos);
            EXPECT_NE(at, std::string::npos) << "missing " << m << " in:\n" << text;
            pos = at == std::string::npos ? pos : at + m.size();
        }
    }
}

// Damaged replies (bytes changed, cut or added) never crash the reader: each exchange ends
// with a result code, and a failed one leaves the reply record empty.
TEST_F(KlvExchange, DamagedRepliesEndInAResultCode)
{
    // Builds one valid reply value with the library's own packer, for two zeroed items, and later
    // damages copies of it.
    REPLY_GETCPL3 good;
    REPLY_GETCPL3_Init(&good);
    AssetDesc assets[2] = {};
    good.Items = assets;
    good.ItemsCount = 2;
    MEMBUF mb;
    MemBufInit(&mb);
    // Holds the place of the sequence number, which each round overwrites with the number of its
    // request.
    client.Ops.WriteUInt32(&mb, 0);
    REPLY_GETCPL3_Pack(&client, &good, &mb);
    client.Ops.WriteUInt8(&mb, 0);
    Bytes value(mb.data, mb.data + mb.windex);
    MemBufCleanup(&mb);

    // The fixed seed gives the same series of damage on each run, so the round number printed on
    // failure points to a repeatable case.
    uint32_t rng = 12345;
    // Advances the generator and drops the low 8 bits, which repeat after short periods in a
    // generator of this kind and would make poor remainders.
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u, rng >> 8; };
    StderrCapture quiet;
    for (int round = 0; round < 400; ++round) {
        SocketPair sp;
        PROTOCOL p;
        initClient(&p, &sp.fd[0]);
        uint8_t rc;
        REPLY_GETCPL3 out;
        {
            ScriptedPeer peer(
                sp.fd[1],
                [&](uint32_t seq, const Bytes &) {
                    // The number is patched in before the damage, so a round that changes nothing
                    // is a valid reply and must succeed.
                    Bytes v = value;
                    for (int b = 0; b < 4; ++b)
                        v[b] = uint8_t(seq >> (24 - 8 * b));
                    Bytes m = message(REPLY_GETCPL3_Packer.UL, v);
                    // Overwrites zero to three bytes anywhere in the message, key and length
                    // included.
                    for (uint32_t k = next() % 4; k > 0; --k)
                        m[next() % m.size()] = uint8_t(next());
                    // About one reply in three is also cut, to a size from 0 up to one byte less
                    // than the whole.
                    if (next() % 3 == 0)
                        m.resize(next() % m.size());
                    return m;
                },
                true);
            CMD_GETCPL3 in{};
            rc = ProtocolCmd_GETCPL3(&p, &in, &out);
        }
        // Damage need not cause a failure, for instance when it hits only item data, so any code
        // up to 9, the highest this file expects, is accepted, 0 included.
        ASSERT_LE(rc, 9) << "round " << round;
        if (rc) {
            EXPECT_EQ(out.Items, nullptr);
            EXPECT_EQ(out.ItemsCount, 0u);
        } else {
            // A successful reply owns storage and has to be released; a failed one must already be
            // empty.
            ProtocolCleanupReply_GETCPL3(&p, &out);
        }
    }
}

TEST_F(KlvExchange, UnknownKeyIsReadAndDiscarded)
{
    ScriptedPeer peer(pair.fd[1], [](uint32_t seq, const Bytes &) {
        uint8_t key[16];
        std::memcpy(key, REPLY_GETCPLLIST_Packer.UL, 16);
        // Changing one byte gives a key that the client does not know; the same 7e appears in the
        // printed message.
        key[13] = 0x7E;
        Bytes m = message(key, replyValue(seq, cplListFields(2), 0));
        m.push_back(0x42);  // the next byte on the stream stays unread
        return m;
    });
    StderrCapture cap;
    CMD_GETCPLLIST in;
    REPLY_GETCPLLIST out;
    EXPECT_EQ(ProtocolCmd_GETCPLLIST(&client, &in, &out), 3);
    std::string text = cap.text();
    EXPECT_NE(text.find("ERROR: Unknown protocol UL key: 06 0e 2b 34 02 05 01 0a 0e 10 01 01 01 7e 02 00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ERROR: FAILED - message decoding (error = 3)\n"), std::string::npos);
    uint8_t next = 0;
    // The unknown message must be consumed to its last byte and no further, which leaves the
    // stream at the start of whatever comes next.
    ASSERT_EQ(read(pair.fd[0], &next, 1), 1);
    EXPECT_EQ(next, 0x42);
}

TEST_F(KlvExchange, WriteFailureAndOversizedRequest)
{
    // With the other end closed the request cannot be sent, which gives code 1.
    pair.closeEnd(1);
    CMD_PING ping;
    REPLY_PING pong;
    EXPECT_EQ(ProtocolCmd_PING(&client, &ping, &pong), 1);

    CMD_STORCPL big;
    CMD_STORCPL_Init(&big);
    // The document alone fills the whole buffer limit, leaving no room for the sequence number and
    // header. The peer is already gone, so code 2 instead of 1 shows that the request is refused
    // before anything is written.
    Bytes doc(MEMBUF_MAX_SIZE, 'x');
    big.Document = doc.data();
    big.DocumentCount = MEMBUF_MAX_SIZE;
    REPLY_STORCPL out;
    EXPECT_EQ(ProtocolCmd_STORCPL(&client, &big, &out), 2);
}

TEST_F(KlvExchange, EncodeHeaderSwitchesToFourLengthBytesAt0xFFFFF1)
{
    // Three length bytes could hold values up to 0xFFFFFF, but the encoder changes over earlier,
    // at 0xFFFFF1. The test pins both sides of that edge: 20 header bytes before it, 21 from there
    // on.
    for (uint32_t size : {0xFFFFF0u, 0xFFFFF1u}) {
        MEMBUF mb;
        MemBufInit(&mb);
        Bytes v(size, 0x33);
        // The value goes in first; the header is then placed in front of it, so the key is found
        // at the start of the data afterwards.
        MemBufWrite(&mb, v.data(), size);
        ASSERT_EQ(ProtocolEncodeHeader(&client, &mb, CMD_STORCPL_ID), 0);
        EXPECT_EQ(std::memcmp(mb.data, CMD_STORCPL_Packer.UL, 16), 0);
        EXPECT_EQ(mb.data[16], size == 0xFFFFF0u ? 0x83 : 0x84);
        EXPECT_EQ(mb.windex, size + (size == 0xFFFFF0u ? 20u : 21u));
        MemBufCleanup(&mb);
    }
}

// Each statement runs in a child process, so the parent's client stays usable. The patterns are
// matched against stderr, and those that quote assert text need a build with assertions enabled.
TEST_F(KlvExchange, ContractViolationsStopTheProcess)
{
    REPLY_PING out;
    CMD_PING in;
    EXPECT_DEATH(ProtocolCmd(&client, CMD_PING_ID, nullptr, &out), "in \\|\\| !ipack");
    EXPECT_DEATH(ProtocolCmd(&client, CMD_PING_ID, &in, nullptr), "out \\|\\| !opack");
    // Cleanup takes a reply id, which has the 0x8000 bit set; passing the command's id stops the
    // process.
    EXPECT_DEATH(ProtocolCleanupReply(&client, CMD_PING_ID, &out), "Assertion `id & 0x8000' failed");
    MEMBUF mb;
    MemBufInit(&mb);
    EXPECT_DEATH(ProtocolEncodeHeader(&client, &mb, 0x7777), "No UL key for ID 0x00007777");
    MemBufCleanup(&mb);
}

// ---- server side ----

int failingHandler(void *, void *) { return 1; }
int pingHandler(void *, void *) { return 0; }

// Only these two commands are served, which the refusal test relies on when it sends GETCPLLIST.
// The entry with id 0 closes the table.
const DESPATCH SERVER_TABLE[] = {
    {CMD_PING_ID, pingHandler, nullptr},
    {CMD_LOGOUT_ID, failingHandler, nullptr},
    {0, nullptr, nullptr},
};

// The mirror of the client fixture: the server holds end 1, and the tests write requests into end
// 0.
struct KlvServer : testing::Test {
    SocketPair pair;
    PROTOCOL server;
    void SetUp() override
    {
        ProtocolInit(&server, ProtocolPackerTbl, &KLVFixedOps, SERVER_TABLE);
        server.IOCtx = &pair.fd[1];
        server.IORead = fdRead;
        server.IOWrite = fdWrite;
    }
};

TEST_F(KlvServer, HandlerFailureSendsStatusOne)
{
    PROTOCOL client;
    initClient(&client, &pair.fd[0]);
    // Starts at a value that is not an expected result, so a thread that never stored its code
    // would be noticed.
    uint8_t serverRc = 255;
    // The client call blocks until it is answered, so the server needs its own thread. Its result
    // may be read only after the join.
    std::thread t([&] { serverRc = ProtocolGetDespatchFn(&server); });
    CMD_LOGOUT in;
    REPLY_LOGOUT out;
    // The handler's 1 travels as the status byte and becomes code 8 at the client. For the server
    // the exchange itself went well, hence its 0.
    EXPECT_EQ(ProtocolCmd_LOGOUT(&client, &in, &out), 8);
    t.join();
    EXPECT_EQ(serverRc, 0);
}

TEST_F(KlvServer, RefusedRequestsAreAnsweredWithNothing)
{
    Bytes seq;
    put32(seq, 1);
    Bytes unknownKey(CMD_PING_Packer.UL, CMD_PING_Packer.UL + 16);
    unknownKey[13] = 0x7F;
    Bytes zeroLen(CMD_PING_Packer.UL, CMD_PING_Packer.UL + 16);
    zeroLen.push_back(0x80);
    Bytes fiveLen(CMD_PING_Packer.UL, CMD_PING_Packer.UL + 16);
    fiveLen.insert(fiveLen.end(), {0x85, 0, 0, 0, 0, 4});
    Bytes twoAtOnce = message(CMD_PING_Packer.UL, seq);
    // A copy is needed because inserting a vector's own range into itself would use iterators that
    // the insertion can invalidate.
    Bytes second = twoAtOnce;
    twoAtOnce.insert(twoAtOnce.end(), second.begin(), second.end());
    Bytes shortSeq = message(CMD_PING_Packer.UL, Bytes{0, 1});

    struct Case {
        const char *name;
        Bytes request;
        uint8_t code;
        const char *message;
    } cases[] = {
        {"no despatch entry", message(CMD_GETCPLLIST_Packer.UL, seq), 3, nullptr},
        {"unknown key", message(unknownKey.data(), seq), 3, "ERROR: Unknown protocol UL key:"},
        {"zero length", zeroLen, 4, "ERROR: ProtocolDecodeHeader - Failed to read KLV length\n"},
        {"five length bytes", fiveLen, 9, nullptr},
        {"two requests at once", twoAtOnce, 9, nullptr},
        {"sequence number cut short", shortSeq, 4, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair sp;
        // The same PROTOCOL object serves all cases on fresh sockets, so a refused request must
        // not leave anything behind that spoils the next one.
        server.IOCtx = &sp.fd[1];
        StderrCapture cap;
        writeAll(sp.fd[0], c.request);
        EXPECT_EQ(ProtocolGetDespatchFn(&server), c.code);
        if (c.message) {
            EXPECT_NE(cap.text().find(c.message), std::string::npos) << cap.text();
        }
        // Ends the stream towards the client, so the read below returns 0 when no reply was sent
        // instead of blocking; a single reply byte would make it return 1.
        shutdown(sp.fd[1], SHUT_WR);
        uint8_t b;
        EXPECT_EQ(read(sp.fd[0], &b, 1), 0) << "a reply was sent";
    }
}

TEST_F(KlvServer, PeerGoneBeforeAWholeRequestIsAnIoFailure)
{
    // Sends 10 of the key's 16 bytes before the end is closed, so the server meets the end of the
    // stream inside the header.
    Bytes partial(CMD_PING_Packer.UL, CMD_PING_Packer.UL + 10);
    writeAll(pair.fd[0], partial);
    pair.closeEnd(0);
    EXPECT_EQ(ProtocolGetDespatchFn(&server), 1);
}

TEST_F(KlvServer, ClientServesOneRequestBetweenItsRequestAndItsReply)
{
    PROTOCOL client;
    ProtocolInit(&client, ProtocolPackerTbl, &KLVFixedOps, SERVER_TABLE);
    client.IOCtx = &pair.fd[0];
    client.IORead = fdRead;
    client.IOWrite = fdWrite;
    // Makes the client serve a request that arrives while it waits for its own reply, which is why
    // it was given a despatch table.
    client.DespatchInCmd = 1;

    Bytes served;
    // The order matters: the peer holds back the list reply until its own PING has been answered.
    // A client that did not serve the PING would leave both sides waiting. The variable served is
    // read only after the join.
    std::thread peer([&] {
        Bytes request = readMessage(pair.fd[1]);
        Bytes ping;
        put32(ping, 77);
        writeAll(pair.fd[1], message(CMD_PING_Packer.UL, ping));
        served = readMessage(pair.fd[1]);
        // Uses the number of the client's own request again; the 77 served in between must not
        // disturb what the client waits for.
        writeAll(pair.fd[1], message(REPLY_GETCPLLIST_Packer.UL, replyValue(sequenceOf(request), cplListFields(1), 0)));
    });
    CMD_GETCPLLIST in;
    REPLY_GETCPLLIST out;
    EXPECT_EQ(ProtocolCmd_GETCPLLIST(&client, &in, &out), 0);
    peer.join();
    EXPECT_EQ(out.CplIdsCount, 1u);
    ProtocolCleanupReply_GETCPLLIST(&client, &out);
    Bytes pong;
    // The answer to the PING repeats the peer's number 77, followed by status 0 from pingHandler.
    put32(pong, 77);
    pong.push_back(0);
    EXPECT_EQ(served, message(REPLY_PING_Packer.UL, pong));
}

}  // namespace
