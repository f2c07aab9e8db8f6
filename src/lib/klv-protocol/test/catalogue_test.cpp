// Every command of the catalogue: its keys, and a round trip of pattern-filled request and
// reply records between the client (ProtocolCmd_<NAME>) and the server side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "klv/klv_catalogue_fields.h"
#include "klv/klv_commands.h"
#include "test_support.h"

namespace {

using namespace klvtest;

// Records are filled, measured and compared by walking their field descriptors, so no command
// needs code of its own. The round trip takes each request and reply pair from the packer table,
// runs the server on a thread at one end of a socket pair and ProtocolCmd at the other, and
// compares what each side received with what was filled in. The handler finds its expectations in
// the global g_expect, set before the server thread starts and read after it is joined. The other
// tests check ids and keys, some sizes worked out by hand, and that the named call functions send
// their own command's key.
constexpr uint32_t ARRAY_ITEMS = 3;
constexpr uint32_t BLOB_BYTES = 24;  // a whole number of 1-, 4- and 8-byte items

// Descriptors give a member's place as a byte offset, so members are reached without knowing the
// record's type.
uint8_t *at(void *record, size_t offset) { return static_cast<uint8_t *>(record) + offset; }
const uint8_t *at(const void *record, size_t offset) { return static_cast<const uint8_t *>(record) + offset; }

// Fills every member of a record with bytes that depend on seed and the member.
void fill(const KLV_RECORD_DESC *desc, void *record, uint32_t seed)
{
    for (uint32_t f = 0; f < desc->NFields; ++f) {
        const KLV_FIELD_DESC &fd = desc->Fields[f];
        // Seed 1 and field 2 give 31 + 14 + 1 = 46. Neighbouring fields start 7 apart, so two
        // swapped one-byte members show up as a difference. Larger results wrap to a byte.
        uint8_t base = static_cast<uint8_t>(seed * 31 + f * 7 + 1);
        switch (fd.Kind) {
        case KLV_FIELD_UINT:
        case KLV_FIELD_BYTES:
            // Bytes inside a field step by 13 (46, 59, 72, 85), so a reversed byte order shows as
            // well.
            for (uint32_t i = 0; i < fd.Width; ++i)
                at(record, fd.Offset)[i] = static_cast<uint8_t>(base + i * 13);
            break;
        case KLV_FIELD_ARRAY: {
            const KLV_RECORD_DESC *item = KLVFindRecordDesc(fd.Item->Id);
            // Items are spaced by their size in memory, not by their size on the wire. The storage
            // passes to the record and is released by its packer's Free.
            auto *items = static_cast<uint8_t *>(std::calloc(ARRAY_ITEMS, fd.Item->RecordSize));
            // Each item gets a seed of its own, 101, 102 and 103 for seed 1, so items in the wrong
            // order are noticed.
            for (uint32_t i = 0; i < ARRAY_ITEMS; ++i)
                fill(item, items + i * fd.Item->RecordSize, seed + 100 + i);
            // The member's pointer type is unknown here, so the pointer itself is copied in as
            // bytes.
            std::memcpy(at(record, fd.Offset), &items, sizeof(items));
            uint32_t n = ARRAY_ITEMS;
            std::memcpy(at(record, fd.CountOffset), &n, sizeof(n));
            break;
        }
        case KLV_FIELD_BLOB: {
            auto *data = static_cast<uint8_t *>(std::malloc(BLOB_BYTES));
            for (uint32_t i = 0; i < BLOB_BYTES; ++i)
                data[i] = static_cast<uint8_t>(base ^ (i * 29));
            std::memcpy(at(record, fd.Offset), &data, sizeof(data));
            // The count is in items, not bytes: 24 bytes make 24 items of width 1 but 3 of width
            // 8.
            uint32_t n = BLOB_BYTES / fd.Width;
            std::memcpy(at(record, fd.CountOffset), &n, sizeof(n));
            break;
        }
        }
    }
}

// Describes the first difference between two records, or returns "".
std::string compare(const KLV_RECORD_DESC *desc, const void *a, const void *b)
{
    for (uint32_t f = 0; f < desc->NFields; ++f) {
        const KLV_FIELD_DESC &fd = desc->Fields[f];
        std::string where = std::string(desc->Packer->Name) + "." + fd.Name;
        // Only the bytes of the field are compared, so padding between members cannot cause a
        // difference.
        if (fd.Kind == KLV_FIELD_UINT || fd.Kind == KLV_FIELD_BYTES) {
            if (std::memcmp(at(a, fd.Offset), at(b, fd.Offset), fd.Width) != 0)
                return where + " differs";
            continue;
        }
        uint32_t na, nb;
        std::memcpy(&na, at(a, fd.CountOffset), 4);
        std::memcpy(&nb, at(b, fd.CountOffset), 4);
        // Counts are compared before contents because na bounds the reads from both sides below.
        if (na != nb)
            return where + " count " + std::to_string(na) + " != " + std::to_string(nb);
        const uint8_t *pa, *pb;
        std::memcpy(&pa, at(a, fd.Offset), sizeof(pa));
        std::memcpy(&pb, at(b, fd.Offset), sizeof(pb));
        // A null pointer is a difference even when both counts are 0.
        if (!pa || !pb)
            return where + " has no storage";
        if (fd.Kind == KLV_FIELD_BLOB) {
            if (std::memcmp(pa, pb, size_t(na) * fd.Width) != 0)
                return where + " bytes differ";
            continue;
        }
        const KLV_RECORD_DESC *item = KLVFindRecordDesc(fd.Item->Id);
        for (uint32_t i = 0; i < na; ++i) {
            // The nested text is appended to the place found so far, which gives a path such as
            // record.field[1]: item.field differs.
            std::string d = compare(item, pa + i * fd.Item->RecordSize, pb + i * fd.Item->RecordSize);
            if (!d.empty())
                return where + "[" + std::to_string(i) + "]: " + d;
        }
    }
    return "";
}

// Bytes that the fields of a record filled by fill() take on the wire.
uint32_t encodedSize(const KLV_RECORD_DESC *desc)
{
    // An array adds 8 bytes for its count and item size, so three 16-byte items take 8 + 48 = 56.
    // A blob adds its bytes alone, since it has no count on the wire and runs to the end of the
    // value.
    uint32_t n = 0;
    for (uint32_t f = 0; f < desc->NFields; ++f) {
        const KLV_FIELD_DESC &fd = desc->Fields[f];
        if (fd.Kind == KLV_FIELD_UINT || fd.Kind == KLV_FIELD_BYTES)
            n += fd.Width;
        else if (fd.Kind == KLV_FIELD_BLOB)
            n += BLOB_BYTES;
        else
            n += 8 + ARRAY_ITEMS * encodedSize(KLVFindRecordDesc(fd.Item->Id));
    }
    return n;
}

// A record of a message kind, freed with its storage.
struct Owned {
    const PACKER *pack;
    void *rec;
    // Init follows the zeroed allocation so that Free can be called even on a record nobody
    // filled.
    explicit Owned(const PACKER *p) : pack(p), rec(std::calloc(1, p->RecordSize)) { p->Init(rec); }
    ~Owned()
    {
        // Free needs the members to find their storage, so the record itself goes last.
        pack->Free(rec);
        std::free(rec);
    }
};

// What the server's handler checks and answers for the command being exchanged.
struct Expectation {
    // A handler is passed nothing but its two records, so what it should expect has to be global.
    const KLV_RECORD_DESC *request = nullptr;
    const KLV_RECORD_DESC *reply = nullptr;
    const void *expectedRequest = nullptr;
    uint32_t seed = 0;
    std::string mismatch;
    bool called = false;
} g_expect;

int patternHandler(void *request, void *reply)
{
    // An empty mismatch alone would not prove anything, as it is also the value before a first
    // run; this flag shows that the handler ran.
    g_expect.called = true;
    g_expect.mismatch = compare(g_expect.request, g_expect.expectedRequest, request);
    // The seed is one above the request's, the same one the test uses for the reply it expects.
    fill(g_expect.reply, reply, g_expect.seed + 1);
    return 0;
}

std::vector<DESPATCH> everyCommand()
{
    std::vector<DESPATCH> t;
    // Replies are in the packer table too, but only requests get a handler.
    for (const PACKER *const *p = ProtocolPackerTbl; *p; ++p)
        if (!((*p)->Id & PROTOCOL_REPLY_BIT))
            t.push_back({(*p)->Id, patternHandler, nullptr});
    // The null handler ends the table for the server's search.
    t.push_back({0, nullptr, nullptr});
    return t;
}

// Counts the bytes a callback writes, then passes them on.
struct CountingFd {
    int fd;
    uint64_t written = 0;
};
int countingWrite(void *ctx, const void *data, uint32_t n)
{
    auto *c = static_cast<CountingFd *>(ctx);
    int k = fdWrite(&c->fd, data, n);
    // Only bytes really taken are added; failures are passed on uncounted.
    if (k > 0)
        c->written += k;
    return k;
}
int countingRead(void *ctx, void *buf, uint32_t max) { return fdRead(&static_cast<CountingFd *>(ctx)->fd, buf, max); }

TEST(KlvCatalogue, HoldsEveryCommandOnceWithItsReplyAndKeys)
{
    std::set<uint32_t> ids;
    std::set<std::string> keys;
    uint32_t requests = 0;
    // The table holds each request directly followed by its reply, so the loop goes in steps of
    // two.
    for (const PACKER *const *p = ProtocolPackerTbl; *p; p += 2) {
        const PACKER *req = p[0];
        const PACKER *rep = p[1];
        // Without its reply a request would be followed by the terminator, and the step of two
        // would run past it.
        ASSERT_NE(rep, nullptr);
        ++requests;
        EXPECT_EQ(rep->Id, req->Id | 0x8000) << req->Name;
        EXPECT_TRUE(ids.insert(req->Id).second) << req->Name;
        EXPECT_GE(req->Id, 1u);
        EXPECT_LE(req->Id, 0xA0u);
        // Dropping the four characters of CMD_ turns CMD_PING into REPLY_PING.
        EXPECT_EQ(std::string(rep->Name), "REPLY_" + std::string(req->Name).substr(4));
        const uint8_t prefix[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01};
        EXPECT_EQ(std::memcmp(req->UL, prefix, 13), 0) << req->Name;
        EXPECT_EQ(std::memcmp(rep->UL, prefix, 13), 0) << rep->Name;
        EXPECT_EQ(rep->UL[13], req->UL[13]);
        EXPECT_EQ(rep->UL[15], req->UL[15]);
        EXPECT_EQ(req->UL[14] % 2, 1) << req->Name;
        // A reply's number is its request's plus one, 0x01 and 0x02 for example, except for
        // command 152, whose reply has 0x40.
        uint8_t replyNumber = req->Id == 152 ? 0x40 : req->UL[14] + 1;
        EXPECT_EQ(rep->UL[14], replyNumber) << rep->Name;
        // Requests and replies go into one set, so a key may not appear twice even across the two
        // kinds.
        EXPECT_TRUE(keys.insert(std::string(req->UL, req->UL + 16)).second) << req->Name;
        EXPECT_TRUE(keys.insert(std::string(rep->UL, rep->UL + 16)).second) << rep->Name;
        // p[-2] is the request before this one, which the first pair does not have.
        if (p != ProtocolPackerTbl) {
            EXPECT_GT(req->Id, p[-2]->Id) << "table order at " << req->Name;
        }
    }
    // The ids are distinct and lie in 1 to 160; the four unused ones listed below leave 156.
    EXPECT_EQ(requests, 156u);
    EXPECT_EQ(requests, uint32_t(PROTOCOL_COMMAND_COUNT));
    for (uint32_t unused : {10u, 27u, 28u, 29u})
        EXPECT_EQ(ids.count(unused), 0u);
    const uint8_t no3A[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01, 0x03, 0x3A, 0x00};
    // All keys were collected above, so this one may belong to neither a request nor a reply.
    EXPECT_EQ(keys.count(std::string(no3A, no3A + 16)), 0u);
    EXPECT_EQ(REPLY_RETRRUNTIMESPL_Packer.UL[14], 0x40);
    EXPECT_EQ(CMD_GETCPLLIST_Packer.UL[13], 0x01);
    EXPECT_EQ(CMD_GETCPLLIST_Packer.UL[14], 0x01);
    EXPECT_EQ(CMD_GET_FLMX_STATUS_Packer.UL[13], 0x12);
    EXPECT_EQ(CMD_GETKDM3_Packer.UL[15], 0x02);
}

TEST(KlvCatalogue, ValueSizesOfTheListedExamples)
{
    // The sums are written out by hand as a check on encodedSize, which the round trip relies on
    // for its byte counts. CMD_QUERYLOG has 24 + 3 * 72 = 240 bytes.
    struct SizeCase {
        const PACKER *pack;
        uint32_t fieldBytes;  // encoded fields, for the fill of this test
    } cases[] = {
        {&CMD_GETCPLLIST_Packer, 0},
        {&CMD_GETCPL_Packer, 16},
        {&CMD_JUMPFORWARD_Packer, 4},
        {&CMD_PLAYSPL_Packer, 0},
        {&REPLY_PLAYSPL_Packer, 0},
        {&CMD_PING_Packer, 0},
        {&CMD_LOGIN2_Packer, 48},
        {&CMD_SETDATETIME_Packer, 33},
        {&REPLY_GETDATETIME_Packer, 32},
        {&CMD_GET_FLMX_STATUS_Packer, 4},
        {&CMD_SHOWELEMENTSUPDATE_Packer, 8 + ARRAY_ITEMS * 17},
        {&CMD_QUERYLOG_Packer, 8 + 8 + 8 + ARRAY_ITEMS * 72},
        {&REPLY_INGESTGETJOBLIST_Packer, 8 + ARRAY_ITEMS * 12},
        {&REPLY_GETCPL2_Packer, 16 + 1 + 128 + 1 + 12 + 1 + 4 + 5 + 8 + ARRAY_ITEMS * 16 + 4 + 2 + 24 + 16 + 8},
        {&REPLY_RETRUUIDCFGFILELIST_Packer, 12 + 8 + ARRAY_ITEMS * 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodedSize(KLVFindRecordDesc(c.pack->Id)), c.fieldBytes) << c.pack->Name;
    EXPECT_EQ(REPLY_GETCPL2_Packer.NFields, 30u);
    EXPECT_EQ(REPLY_GETCPL2_Packer.NFields - 16, 14u);  // fields after the UUID array
}

TEST(KlvCatalogue, EveryCommandRoundTripsBetweenClientAndServer)
{
    // The server keeps only a pointer into this vector, so it must live as long as the server
    // does.
    static const std::vector<DESPATCH> table = everyCommand();
    SocketPair pair;
    CountingFd clientIo{pair.fd[0]};
    CountingFd serverIo{pair.fd[1]};
    PROTOCOL client;
    ProtocolInit(&client, ProtocolPackerTbl, &KLVFixedOps, nullptr);
    client.IOCtx = &clientIo;
    client.IORead = countingRead;
    client.IOWrite = countingWrite;
    PROTOCOL server;
    ProtocolInit(&server, ProtocolPackerTbl, &KLVFixedOps, table.data());
    server.IOCtx = &serverIo;
    server.IORead = countingRead;
    server.IOWrite = countingWrite;

    uint32_t exchanged = 0;
    for (const PACKER *const *p = ProtocolPackerTbl; *p; p += 2) {
        const PACKER *req = p[0];
        const PACKER *rep = p[1];
        SCOPED_TRACE(req->Name);
        Owned in(req);
        Owned expectedReply(rep);
        g_expect.request = KLVFindRecordDesc(req->Id);
        g_expect.reply = KLVFindRecordDesc(rep->Id);
        ASSERT_NE(g_expect.request, nullptr);
        ASSERT_NE(g_expect.reply, nullptr);
        g_expect.seed = req->Id;
        // The record is filled just below; the pointer is enough because the handler reads it only
        // during the exchange.
        g_expect.expectedRequest = in.rec;
        g_expect.called = false;
        fill(g_expect.request, in.rec, req->Id);
        fill(g_expect.reply, expectedReply.rec, req->Id + 1);

        clientIo.written = serverIo.written = 0;
        // 255 would show that the thread never stored a result.
        uint8_t serverRc = 255;
        // ProtocolCmd waits for the reply, so the server needs a thread of its own. Starting and
        // joining it orders the accesses to g_expect, which therefore needs no lock.
        std::thread srv([&] { serverRc = ProtocolGetDespatchFn(&server); });
        Owned out(rep);
        uint8_t rc = ProtocolCmd(&client, req->Id, in.rec, out.rec);
        // The join comes before the assertions: leaving the loop body with the thread still
        // joinable would terminate the process.
        srv.join();

        ASSERT_EQ(rc, 0);
        ASSERT_EQ(serverRc, 0);
        EXPECT_TRUE(g_expect.called);
        EXPECT_EQ(g_expect.mismatch, "");
        EXPECT_EQ(compare(g_expect.reply, expectedReply.rec, out.rec), "");
        // The header takes 20 bytes and the sequence number 4, so CMD_JUMPFORWARD with its 4 field
        // bytes sends 28. A reply has one more for the status: 25 when it has no fields.
        EXPECT_EQ(clientIo.written, 20 + 4 + encodedSize(g_expect.request));
        EXPECT_EQ(serverIo.written, 20 + 4 + encodedSize(g_expect.reply) + 1);
        // The destructor of out calls Free on the same record again, so Free must leave it fit for
        // a second call.
        ProtocolCleanupReply(&client, rep->Id, out.rec);
        ++exchanged;
    }
    EXPECT_EQ(exchanged, 156u);
}

TEST(KlvCatalogue, CallPairsUseTheirCommandIds)
{
    // A peer that records which key arrived and answers with an empty reply.
    struct Pair {
        const char *name;
        std::function<uint8_t(PROTOCOL *)> call;
        const PACKER *request;
    };
    // The reply records are left uninitialised on purpose of the call order: ProtocolCmd runs Init
    // on its output record before using it.
    const Pair pairs[] = {
        {"GETCPL",
         [](PROTOCOL *p) {
             CMD_GETCPL i{};
             REPLY_GETCPL o;
             uint8_t rc = ProtocolCmd_GETCPL(p, &i, &o);
             ProtocolCleanupReply_GETCPL(p, &o);
             return rc;
         },
         &CMD_GETCPL_Packer},
        {"RETRRUNTIMESPL",
         [](PROTOCOL *p) {
             CMD_RETRRUNTIMESPL i{};
             REPLY_RETRRUNTIMESPL o;
             uint8_t rc = ProtocolCmd_RETRRUNTIMESPL(p, &i, &o);
             ProtocolCleanupReply_RETRRUNTIMESPL(p, &o);
             return rc;
         },
         &CMD_RETRRUNTIMESPL_Packer},
        {"GET_FLMX_STATUS",
         [](PROTOCOL *p) {
             CMD_GET_FLMX_STATUS i{};
             REPLY_GET_FLMX_STATUS o;
             uint8_t rc = ProtocolCmd_GET_FLMX_STATUS(p, &i, &o);
             ProtocolCleanupReply_GET_FLMX_STATUS(p, &o);
             return rc;
         },
         &CMD_GET_FLMX_STATUS_Packer},
    };
    for (const auto &c : pairs) {
        SCOPED_TRACE(c.name);
        SocketPair sp;
        PROTOCOL client;
        initClient(&client, &sp.fd[0]);
        const PACKER *reply = ProtocolGetPACKER(ProtocolPackerTbl, c.request->Id | 0x8000);
        // got and rc are declared outside the inner block so that they are checked only after the
        // peer has been destroyed.
        Bytes got;
        uint8_t rc;
        {
            ScriptedPeer peer(sp.fd[1], [&](uint32_t seq, const Bytes &req) {
                got = req;
                Owned r(reply);
                MEMBUF mb;
                MemBufInit(&mb);
                // The value has the server's layout: the sequence number sent back, the fields of
                // an empty record, then status 0.
                KLVFixedWriteUInt32(&mb, seq);
                reply->Pack(&client, r.rec, &mb);
                KLVFixedWriteUInt8(&mb, 0);
                Bytes value(mb.data, mb.data + mb.windex);
                MemBufCleanup(&mb);
                return message(reply->UL, value);
            });
            rc = c.call(&client);
        }
        EXPECT_EQ(rc, 0);
        // The comparison below reads 16 bytes, so a shorter message must stop the test here.
        ASSERT_GE(got.size(), 16u);
        EXPECT_EQ(std::memcmp(got.data(), c.request->UL, 16), 0);
    }
}

}  // namespace
