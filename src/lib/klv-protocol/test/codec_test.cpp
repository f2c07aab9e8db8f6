// The field codec, item arrays, blobs, generated record functions and table lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "klv/klv_catalogue.h"
#include "test_support.h"

namespace {

using klvtest::Bytes;
using klvtest::StderrCapture;

// The tests share a PROTOCOL with the fixed codec and a MEMBUF that plays the part of a message
// value. Bytes are written or loaded into it and read back through the codec or the generated
// record functions. Writing and reading have separate positions, so what was just packed can be
// unpacked at once. With the trailer flag the last byte is a reply's status, which an unpack
// leaves in place. A field cut short gives error 4 and one with no bytes left gives 5. Another
// group of tests runs the same arrays through two codecs and wants equal outcomes.
struct KlvCodec : testing::Test {
    PROTOCOL p;
    MEMBUF mb;
    void SetUp() override
    {
        ProtocolInit(&p, ProtocolPackerTbl, &KLVFixedOps, nullptr);
        MemBufInit(&mb);
    }
    void TearDown() override { MemBufCleanup(&mb); }
    Bytes written() const { return Bytes(mb.data, mb.data + mb.windex); }
    void load(const Bytes &b, bool trailer = false)
    {
        // MemBufWrite appends at windex, so both positions go back to the start before new bytes
        // are loaded.
        mb.windex = mb.rindex = 0;
        MemBufWrite(&mb, b.data(), b.size());
        mb.flags = trailer ? MEMBUF_FLAG_TRAILER : 0;
    }
};

TEST_F(KlvCodec, IntegersTravelMostSignificantByteFirst)
{
    KLVFixedWriteUInt16(&mb, 0x1234);
    KLVFixedWriteUInt64(&mb, 0x0102030405060708ull);
    KLVFixedWriteUInt32(&mb, 0xA1B2C3D4);
    KLVFixedWriteUInt8(&mb, 0xFE);
    // The fields lie back to back, 2 + 8 + 4 + 1 = 15 bytes, with nothing to mark their type. They
    // must be read in the order they were written.
    EXPECT_EQ(written(), (Bytes{0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 0xA1, 0xB2, 0xC3, 0xD4, 0xFE}));
    uint8_t err = 0;
    EXPECT_EQ(KLVFixedReadUInt16(&mb, 0, &err), 0x1234);
    EXPECT_EQ(KLVFixedReadUInt64(&mb, 0, &err), 0x0102030405060708ull);
    EXPECT_EQ(KLVFixedReadUInt32(&mb, 0, &err), 0xA1B2C3D4u);
    EXPECT_EQ(KLVFixedReadUInt8(&mb, 0, &err), 0xFE);
    EXPECT_EQ(err, 0);
}

TEST_F(KlvCodec, ShortFieldKeepsItsValueAndConsumesNothing)
{
    load({0xAB, 0xCD});
    StderrCapture cap;
    uint8_t err = 0;
    // Four bytes are wanted and two are there: the given default 77 comes back and the read
    // position stays, so the 16-bit read below still finds both bytes.
    EXPECT_EQ(KLVFixedReadUInt32(&mb, 77, &err), 77u);
    EXPECT_EQ(err, 4);
    EXPECT_EQ(mb.rindex, 0u);
    uint8_t err2 = 0;
    EXPECT_EQ(KLVFixedReadUInt16(&mb, 0, &err2), 0xABCD);
    EXPECT_EQ(err2, 0);
    // Nothing is left now, which is error 5 and not the 4 of a field cut short.
    EXPECT_EQ(KLVFixedReadUInt8(&mb, 9, &err2), 9);
    EXPECT_EQ(err2, 5);
    // The ones show that a failed buffer read clears its target, where an integer read would give
    // back the default.
    uint8_t buf[4] = {1, 1, 1, 1};
    uint8_t err3 = 0;
    KLVFixedReadBuffer(&mb, buf, 4, &err3);
    EXPECT_EQ(err3, 5);
    EXPECT_EQ(Bytes(buf, buf + 4), Bytes(4, 0));
    std::string text = cap.text();
    EXPECT_NE(text.find("ERROR: Unexpected length (expected 4: read 2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Incomplete data!\n"), std::string::npos) << text;
}

TEST_F(KlvCodec, UnpackAttemptsEveryFieldAndReturnsTheLastFailure)
{
    // REPLY_GETSUBOFFSET is uint8, bytes[16]: give it 1 + 2 bytes.
    load({0x05, 0xEE, 0xFF});
    REPLY_GETSUBOFFSET r;
    REPLY_GETSUBOFFSET_Init(&r);
    StderrCapture cap;
    EXPECT_EQ(REPLY_GETSUBOFFSET_Unpack(&p, &r, &mb), 4);
    EXPECT_EQ(r.Field1, 5);
    // The two bytes that did arrive, 0xEE and 0xFF, are not left in the short field.
    EXPECT_EQ(Bytes(r.Field2, r.Field2 + 16), Bytes(16, 0));

    // CMD_INGESTREMOTEASSET is uint32, uint16, bytes[16], bytes[16], blob: the uint32 finds
    // 2 bytes (4) and keeps its value, the uint16 reads them, the byte arrays find none (5).
    load({0x12, 0x34});
    CMD_INGESTREMOTEASSET s;
    CMD_INGESTREMOTEASSET_Init(&s);
    // A value other than the one Init leaves, to show that the failed read does not touch the
    // member.
    s.Field1 = 99;
    EXPECT_EQ(CMD_INGESTREMOTEASSET_Unpack(&p, &s, &mb), 5);
    EXPECT_EQ(s.Field1, 99u);
    EXPECT_EQ(s.Field2, 0x1234);
    CMD_INGESTREMOTEASSET_Free(&s);
    // Only the short field fails: the result is its 4.
    load({0xAB, 0xCD});
    CMD_JUMPFORWARD j;
    CMD_JUMPFORWARD_Init(&j);
    EXPECT_EQ(CMD_JUMPFORWARD_Unpack(&p, &j, &mb), 4);
}

TEST_F(KlvCodec, BlobRunsToTheEndAndLeavesTheStatusByteInAReply)
{
    // REPLY_RETRCPL: blob(1). Ten bytes after the earlier fields: a 9-byte document.
    Bytes value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    load(value, true);
    REPLY_RETRCPL r;
    REPLY_RETRCPL_Init(&r);
    ASSERT_EQ(REPLY_RETRCPL_Unpack(&p, &r, &mb), 0);
    EXPECT_EQ(r.DocumentCount, 9u);
    EXPECT_EQ(Bytes(r.Document, r.Document + 9), Bytes(value.begin(), value.begin() + 9));
    // Of the ten bytes the blob took nine; the last is for whoever reads the status.
    EXPECT_EQ(MemBufReadable(&mb), 1u);
    REPLY_RETRCPL_Free(&r);
    EXPECT_EQ(r.Document, nullptr);

    // An empty blob: count 0 and a one-byte allocation.
    load({0}, true);
    ASSERT_EQ(REPLY_RETRCPL_Unpack(&p, &r, &mb), 0);
    EXPECT_EQ(r.DocumentCount, 0u);
    // The pointer tells an empty blob that was unpacked from one that was released, which is null.
    EXPECT_NE(r.Document, nullptr);
    REPLY_RETRCPL_Free(&r);

    // Wide blob items: whole items only, raw in-memory form.
    uint32_t ev[2] = {0x11223344, 0x55667788};
    // The items are copied in the machine's own byte order, so the values checked below hold on
    // any platform.
    Bytes raw(reinterpret_cast<uint8_t *>(ev), reinterpret_cast<uint8_t *>(ev) + 8);
    raw.insert(raw.end(), {0xAA, 0xBB, 0xCC});  // a partial item
    raw.push_back(0);                           // status
    load(raw, true);
    REPLY_INGESTGETEVENTLIST e;
    REPLY_INGESTGETEVENTLIST_Init(&e);
    // The value has 8 + 3 + 1 = 12 bytes. Without the status 11 remain, which make two whole
    // 4-byte items; the partial third does not cause an error.
    ASSERT_EQ(REPLY_INGESTGETEVENTLIST_Unpack(&p, &e, &mb), 0);
    ASSERT_EQ(e.DataCount, 2u);
    EXPECT_EQ(e.Data[0], 0x11223344u);
    EXPECT_EQ(e.Data[1], 0x55667788u);
    REPLY_INGESTGETEVENTLIST_Free(&e);
}

TEST_F(KlvCodec, ArraysCarryCountItemSizeAndItems)
{
    UUID ids[3];
    for (int i = 0; i < 3; ++i)
        std::memset(ids[i].Uuid, 0x10 + i, 16);
    REPLY_GETCPLLIST r;
    REPLY_GETCPLLIST_Init(&r);
    // The record only borrows the local array, so r must not be passed to Free.
    r.CplIds = ids;
    r.CplIdsCount = 3;
    ASSERT_EQ(REPLY_GETCPLLIST_Pack(&p, &r, &mb), 0);
    // The count 3 and the item size 16 take four bytes each, and the three items follow without
    // gaps.
    Bytes expected = {0, 0, 0, 3, 0, 0, 0, 0x10};
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), 16, uint8_t(0x10 + i));
    EXPECT_EQ(written(), expected);

    REPLY_GETCPLLIST back;
    REPLY_GETCPLLIST_Init(&back);
    ASSERT_EQ(REPLY_GETCPLLIST_Unpack(&p, &back, &mb), 0);
    ASSERT_EQ(back.CplIdsCount, 3u);
    EXPECT_EQ(std::memcmp(back.CplIds, ids, sizeof(ids)), 0);
    REPLY_GETCPLLIST_Free(&back);

    Bytes wrongSize = expected;
    // Byte 7 is the low byte of the item size, which now says 17 where a UUID has 16.
    wrongSize[7] = 17;
    load(wrongSize);
    StderrCapture cap;
    EXPECT_EQ(REPLY_GETCPLLIST_Unpack(&p, &back, &mb), 4);
    // A refused array leaves no storage behind, so back needs no further Free.
    EXPECT_EQ(back.CplIds, nullptr);
    EXPECT_EQ(back.CplIdsCount, 0u);
    EXPECT_NE(cap.text().find("ERROR: Unexpected pack item size!\n"), std::string::npos);
}

TEST_F(KlvCodec, ItemRecordsAreAllocatedAtTheirRealSize)
{
    // JOB_ITEM is 12 bytes on the wire but larger in memory here: the items must not overlap.
    static_assert(sizeof(JOB_ITEM) >= 12, "JOB_ITEM holds its fields");
    // NBytes is the size on the wire and RecordSize the size in memory. Spacing items by the first
    // would make them overlap wherever the second is larger.
    EXPECT_EQ(JOB_ITEM_Packer.NBytes, 12u);
    EXPECT_EQ(JOB_ITEM_Packer.RecordSize, sizeof(JOB_ITEM));
    EXPECT_EQ(AssetDesc_Packer.NBytes, 60u);
    EXPECT_EQ(AssetDesc_Packer.RecordSize, sizeof(AssetDesc));

    Bytes v = {0, 0, 0, 4, 0, 0, 0, 12};
    for (int i = 0; i < 4; ++i) {
        // Each item is built as 8 + 2 + 1 + 1 = 12 bytes, matching the item size in the array's
        // head.
        for (int b = 0; b < 8; ++b)
            v.push_back(uint8_t(i * 16 + b));
        v.insert(v.end(), {uint8_t(0xA0 + i), uint8_t(i), uint8_t(0xB0 + i), uint8_t(0xC0 + i)});
    }
    load(v);
    REPLY_INGESTGETJOBLIST r;
    REPLY_INGESTGETJOBLIST_Init(&r);
    ASSERT_EQ(REPLY_INGESTGETJOBLIST_Unpack(&p, &r, &mb), 0);
    ASSERT_EQ(r.JobsCount, 4u);
    for (int i = 0; i < 4; ++i) {
        // The first byte sent is the most significant one, so the top byte of item 2 is 0x20, and
        // its Field2 is 0xA202.
        EXPECT_EQ(r.Jobs[i].Field1 >> 56, uint64_t(i * 16));
        EXPECT_EQ(r.Jobs[i].Field2, (0xA0 + i) << 8 | i);
        EXPECT_EQ(r.Jobs[i].Field3, 0xB0 + i);
        EXPECT_EQ(r.Jobs[i].Field4, 0xC0 + i);
    }
    REPLY_INGESTGETJOBLIST_Free(&r);
}

TEST_F(KlvCodec, ArrayCountBeyondTheDataFailsWithoutAllocatingForIt)
{
    // The count claims 4294967295 items of 16 bytes, but only 3 bytes follow. The byte total would
    // not even fit in 32 bits.
    load({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 16, 1, 2, 3});
    REPLY_GETCPLLIST r;
    REPLY_GETCPLLIST_Init(&r);
    StderrCapture cap;
    EXPECT_EQ(REPLY_GETCPLLIST_Unpack(&p, &r, &mb), 5);
    EXPECT_EQ(r.CplIds, nullptr);
    EXPECT_EQ(r.CplIdsCount, 0u);
}

// A codec that is the fixed one but for its ReadBuffer, which only forwards: arrays are
// then unpacked item by item.
int g_forwardedReads = 0;
void *forwardReadBuffer(MEMBUF *mb, void *buf, uint32_t n, uint8_t *err)
{
    // The counter proves that the item by item path really ran; equal outcomes alone would not.
    ++g_forwardedReads;
    return KLVFixedReadBuffer(mb, buf, n, err);
}

// What an unpack left: its result, the items it handed over, what it consumed and printed.
struct UnpackOutcome {
    uint8_t rc;
    uint32_t count;
    Bytes items;
    uint32_t rindex;
    std::string messages;
    bool operator==(const UnpackOutcome &o) const
    {
        // The messages are compared too, so both paths must also report a failure in the same
        // words.
        return rc == o.rc && count == o.count && items == o.items && rindex == o.rindex && messages == o.messages;
    }
};

// GoogleTest finds this function by its name and uses it to show the two outcomes when a
// comparison fails.
void PrintTo(const UnpackOutcome &o, std::ostream *os)
{
    *os << "rc " << int(o.rc) << ", " << o.count << " items (" << o.items.size() << " bytes), rindex "
        << o.rindex << ", messages \"" << o.messages << "\"";
}

// The unpack and release functions and the two members come in as pointers, so one body serves
// both reply types.
template <typename Reply, typename Item>
UnpackOutcome unpackReply(const FIELD_OPS &ops, uint8_t (*unpack)(PROTOCOL *, Reply *, MEMBUF *),
                          void (*release)(Reply *), uint32_t Reply::*count, Item *Reply::*items,
                          const Bytes &value)
{
    PROTOCOL p;
    ProtocolInit(&p, ProtocolPackerTbl, &ops, nullptr);
    MEMBUF mb;
    MemBufInit(&mb);
    MemBufWrite(&mb, value.data(), uint32_t(value.size()));
    mb.flags = MEMBUF_FLAG_TRAILER;
    Reply r;
    // Zeroing makes the items pointer null even if the unpack fails before it gets to the array.
    std::memset(&r, 0, sizeof(r));
    StderrCapture cap;
    UnpackOutcome o;
    o.rc = unpack(&p, &r, &mb);
    o.messages = cap.text();
    o.rindex = mb.rindex;
    o.count = r.*count;
    // The items are copied out before release frees them. Comparing whole items byte for byte
    // works because these types are their own wire image and have no padding.
    if (r.*items) {
        const auto *b = reinterpret_cast<const uint8_t *>(r.*items);
        o.items.assign(b, b + size_t(r.*count) * sizeof(Item));
    }
    release(&r);
    MemBufCleanup(&mb);
    return o;
}

// Arrays of items that are their own wire image (UUID, CPLPLAYSTAT) are copied as one block
// with the fixed codec; item by item (another codec) gives the same outcome on every cut
// of the value: items all there, the status byte missing, an item cut short, none left.
TEST_F(KlvCodec, ImageItemArraysUnpackAsItemByItemOnEveryCut)
{
    FIELD_OPS forwarding = KLVFixedOps;
    // Only this one operation differs from the fixed codec, so any difference in outcome comes
    // from the way the array was unpacked.
    forwarding.ReadBuffer = forwardReadBuffer;

    Bytes list = {0, 0, 0, 3, 0, 0, 0, 16};
    // This value starts with a 4-byte field, then count 3 and item size 48. With its items and
    // status it has 12 + 144 + 1 = 157 bytes, the list 8 + 48 + 1 = 57.
    Bytes stats = {0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 48};
    for (int i = 0; i < 3 * 48; ++i) {
        if (i < 3 * 16)
            list.push_back(uint8_t(0x40 + i));
        stats.push_back(uint8_t(0x80 + i));
    }
    list.push_back(0);
    stats.push_back(0);

    // The upper bound is included, so the last pass takes the whole value.
    for (size_t cut = 0; cut <= stats.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        const Bytes statsCut(stats.begin(), stats.begin() + cut);
        auto statsWith = [&](const FIELD_OPS &ops) {
            return unpackReply(ops, REPLY_GETCPLPLAYSTAT_Unpack, REPLY_GETCPLPLAYSTAT_Free,
                               &REPLY_GETCPLPLAYSTAT::ItemsCount, &REPLY_GETCPLPLAYSTAT::Items, statsCut);
        };
        g_forwardedReads = 0;
        EXPECT_EQ(statsWith(KLVFixedOps), statsWith(forwarding));
        // The number of reads is fixed only for the uncut value: three items with two byte fields
        // each make 6.
        if (cut == stats.size()) {
            EXPECT_EQ(g_forwardedReads, 3 * 2);  // two byte fields per item
        }

        // The list is the shorter value, so its part ends after cut 57 while the other goes on.
        if (cut > list.size())
            continue;
        const Bytes listCut(list.begin(), list.begin() + cut);
        auto listWith = [&](const FIELD_OPS &ops) {
            return unpackReply(ops, REPLY_GETCPLLIST_Unpack, REPLY_GETCPLLIST_Free, &REPLY_GETCPLLIST::CplIdsCount,
                               &REPLY_GETCPLLIST::CplIds, listCut);
        };
        UnpackOutcome fixed = listWith(KLVFixedOps);
        EXPECT_EQ(fixed, listWith(forwarding));
        if (cut == list.size()) {
            EXPECT_EQ(fixed.rc, 0);
            EXPECT_EQ(fixed.count, 3u);
            // The first 8 bytes are count and item size and the last is the status, which leaves
            // the 48 bytes of the items.
            EXPECT_EQ(fixed.items, Bytes(list.begin() + 8, list.end() - 1));
            EXPECT_EQ(fixed.rindex, list.size() - 1);  // the status byte is left
        }
    }
}

TEST_F(KlvCodec, TableLookups)
{
    EXPECT_EQ(ProtocolGetPACKER(ProtocolPackerTbl, 0x7777), nullptr);
    EXPECT_EQ(ProtocolGetPACKER(ProtocolPackerTbl, 8), &CMD_GETCPLLIST_Packer);
    EXPECT_EQ(ProtocolLookupUL(ProtocolPackerTbl, REPLY_GETCPLLIST_Packer.UL), 0x8008u);
    EXPECT_EQ(ProtocolCheckUL(&p, CMD_PING_Packer.UL), 0);
    EXPECT_EQ(ProtocolCheckUL(&p, UUID_Packer.UL), 1);  // items are not in the table
    // The eleven bytes not given are zero, which is why the message below ends in a row of 00.
    uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 0xff};
    StderrCapture cap;
    EXPECT_EQ(ProtocolLookupUL(ProtocolPackerTbl, key), 0u);
    EXPECT_EQ(cap.text(),
              "ERROR: Unknown protocol UL key: 06 0e 2b 34 ff 00 00 00 00 00 00 00 00 00 00 00\n");
}

TEST_F(KlvCodec, ContractViolationsStopTheProcess)
{
    uint8_t err = 0;
    uint32_t len = 0;
    // Each of these statements runs in a child process, so a stopped one leaves the buffer and
    // variables here as they were. The expected text is a regular expression, hence the escaped
    // brackets.
    EXPECT_DEATH(KLVFixedWriteNull(&mb), "KLVFixedWriteNull");
    // A null buffer is refused only when bytes are expected. The next two calls expect 0, so it is
    // the missing length or error pointer that stops them.
    EXPECT_DEATH(KLVFixedReadRaw(&mb, nullptr, 4, &len, &err), "Assertion `! \\(nexpected && !buf\\)' failed");
    EXPECT_DEATH(KLVFixedReadRaw(&mb, nullptr, 0, nullptr, &err), "Assertion `pLen' failed");
    EXPECT_DEATH(KLVFixedReadRaw(&mb, nullptr, 0, &len, nullptr), "Assertion `pError' failed");
    // Nine bytes are one more than the widest integer read above.
    EXPECT_DEATH(KLVFixedReadUInt(&mb, 9, 0, &err), "n <= sizeof\\(buf\\)");
    void *items = nullptr;
    EXPECT_DEATH(ProtocolUnpackArray(&p, &items, &len, 0, &mb), "itemsize > 0");
    EXPECT_DEATH(ProtocolUnpackBatch(&p, nullptr, &len, &UUID_Packer, &mb), "Assertion `pItems' failed");
    EXPECT_DEATH(ProtocolUnpackBatch(&p, &items, nullptr, &UUID_Packer, &mb), "Assertion `pNItems' failed");
}

}  // namespace
