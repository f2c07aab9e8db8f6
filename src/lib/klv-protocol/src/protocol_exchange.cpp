// The client side of the command protocol: framing a request, sending it, reading exactly
// one reply message and checking it.
#include <cstdio>

#include "klv/protocol.h"
#include "klv_assert.h"
#include "klv_internal.h"

namespace {

// An exchange packs a sequence number and the request fields, puts key and length in front, sends
// the whole and reads one reply in stages: the key with the first length byte, any further length
// bytes, then the value. ProtocolCmd skips the remaining steps once its result is non-zero and
// always reaches the clean-up at its end. A good reply has the request's id with the reply bit,
// the same sequence number and a zero status byte. The header functions and the write loop serve
// the server side too.
constexpr uint32_t HEADER_PREFIX = KLV_KEY_SIZE + 1;    // key and first length byte
constexpr uint32_t FOUR_BYTE_LENGTH_FROM = 0xFFFFF1;    // values this long get 0x84 lengths
constexpr uint32_t DISCARD_CHUNK = 4;

// The process-wide request sequence counter; the first request carries 1.
uint32_t g_sequence = 1;

// A missing id is treated as a programming error, not as a result, so the caller uses the pointer
// without testing it.
const PACKER *requirePacker(const PROTOCOL *protocol, uint32_t id)
{
    const PACKER *pack = ProtocolGetPACKER(protocol->PackerTbl, id);
    if (!pack) {
        std::fprintf(stderr, "ERROR: No UL key for ID 0x%08lX\n", static_cast<unsigned long>(id));
        KLV_ASSERT(pack);
    }
    return pack;
}

// Reads and drops len bytes of an unwanted value, a few bytes at a time.
void discardValue(PROTOCOL *protocol, uint32_t len)
{
    uint8_t scratch[DISCARD_CHUNK];
    while (len > 0) {
        // Ten bytes are dropped as 4, 4 and 2.
        uint32_t n = len < DISCARD_CHUNK ? len : DISCARD_CHUNK;
        if (IOHandlerRead(protocol, scratch, n))
            return;
        len -= n;
    }
}

// Step 6 of an exchange: reads one whole message into reply. Returns 0 with *id set (0 when
// the header could not be decoded), or 1, 2 or 3.
uint8_t readReplyMessage(PROTOCOL *protocol, MEMBUF *reply, uint32_t *id)
{
    *id = 0;
    // The first read stops after one length byte because only that byte tells how many more belong
    // to the header.
    uint32_t need = HEADER_PREFIX;
    bool headerDone = false;
    for (;;) {
        // The value is read straight into storage of its announced size.
        if (!(headerDone ? klv::prepareExact(reply, need) : MemBufPrepare(reply, need))) {
            std::fprintf(stderr, "ERROR: Unable to prepare message buffer to accept data\n");
            return 2;
        }
        if (IOHandlerRead(protocol, reply->data + reply->windex, need))
            return 1;
        reply->windex += need;
        if (headerDone)
            return 0;  // the value has arrived

        // This holds only after the first read, so the length byte is examined once.
        if (reply->windex == HEADER_PREFIX) {
            uint8_t b = reply->data[KLV_KEY_SIZE];
            // 0x83 announces three more length bytes, so need becomes 3. 0x05 is itself the
            // length, and 0x80 announces none, so both go straight on to the decoding.
            if ((b & 0x80) && (b & 0x7F)) {
                need = b & 0x7F;  // the long form's length bytes come next
                continue;
            }
        }
        headerDone = true;
        uint8_t key[KLV_KEY_SIZE];
        // Taking the key out moves the read position on, so that after the length the buffer
        // stands at the value's first byte, where ProtocolCmd starts reading.
        MemBufRead(reply, key, KLV_KEY_SIZE);
        uint32_t len = 0;
        // The result is 0 here but *id is still 0, which cannot equal a reply id, so ProtocolCmd
        // ends with 6.
        if (!KLVReadLength(reply, &len) || len == 0) {
            std::fprintf(stderr, "ERROR: Failed to read KLV length\n");
            return 0;
        }
        uint32_t found = ProtocolLookupUL(protocol->PackerTbl, key);
        if (!found) {
            // The value is taken off the stream so that the next exchange does not start in the
            // middle of it.
            discardValue(protocol, len);
            return 3;
        }
        *id = found;
        need = len;
    }
}

}  // namespace

uint8_t IOHandlerWrite(PROTOCOL *protocol, PROTOCOL_WRITE_FN write, const void *data, uint32_t n)
{
    KLV_ASSERT(write);
    const auto *p = static_cast<const uint8_t *>(data);
    uint32_t nleft = n;
    while (nleft > 0) {
        // The callback may take less than it is offered: if 6 of 10 bytes go, p moves on by 6 and
        // the next call offers 4.
        int ndone = write(protocol->IOCtx, p, nleft);
        if (ndone <= 0)  // a write that moves nothing would loop for ever
            return 1;
        // A count above nleft would wrap the unsigned subtraction below and keep the loop running.
        KLV_ASSERT_TEXT(static_cast<uint32_t>(ndone) <= nleft, "ndone <= nleft");
        p += ndone;
        nleft -= static_cast<uint32_t>(ndone);
    }
    return 0;
}

uint8_t IOHandlerRead(PROTOCOL *protocol, void *buffer, uint32_t n)
{
    auto *p = static_cast<uint8_t *>(buffer);
    uint32_t nleft = n;
    while (nleft > 0) {
        int ndone = protocol->IORead(protocol->IOCtx, p, nleft);
        // End of stream counts as a failure like a negative result, since the caller needs all n
        // bytes.
        if (ndone <= 0) {
            std::fprintf(stderr, "ERROR: IOHandlerRead() FAILED - Read failure\n");
            return 1;
        }
        KLV_ASSERT_TEXT(static_cast<uint32_t>(ndone) <= nleft, "ndone <= nleft");
        p += ndone;
        nleft -= static_cast<uint32_t>(ndone);
    }
    return 0;
}

uint8_t ProtocolEncodeHeader(PROTOCOL *protocol, MEMBUF *buffer, uint32_t id)
{
    const PACKER *pack = requirePacker(protocol, id);
    if (MemBufError(buffer))
        return 2;
    // The key and length must stand before a value that is already in buffer, so the message is
    // built in a second one, which replaces the first only if every write succeeded.
    MEMBUF framed;
    MemBufInit(&framed);
    MemBufWrite(&framed, pack->UL, KLV_KEY_SIZE);
    // The last argument is the number of length bytes after the lead byte: with 3 the header takes
    // 16 + 1 + 3 = 20 bytes.
    KLVWriteBuffer(&framed, buffer->data, buffer->windex, buffer->windex < FOUR_BYTE_LENGTH_FROM ? 3 : 4);
    uint8_t rc = MemBufError(&framed);
    if (!rc)
        rc = MemBufAssign(buffer, &framed);
    MemBufCleanup(&framed);
    return rc;
}

uint8_t ProtocolDecodeHeader(PROTOCOL *protocol, uint32_t *id, MEMBUF *msg)
{
    KLV_ASSERT_TEXT(id, "pId");
    KLV_ASSERT(msg);
    uint8_t key[KLV_KEY_SIZE];
    uint32_t len = 0;
    // A short key, an unreadable length and an empty value all give 4; an unknown key gives 3
    // below. *id is written only on success.
    if (MemBufRead(msg, key, KLV_KEY_SIZE) != static_cast<int>(KLV_KEY_SIZE) || !KLVReadLength(msg, &len) ||
        len == 0) {
        std::fprintf(stderr, "ERROR: ProtocolDecodeHeader - Failed to read KLV length\n");
        return 4;
    }
    uint32_t found = ProtocolLookupUL(protocol->PackerTbl, key);
    if (!found)
        return 3;
    *id = found;
    return 0;
}

uint8_t ProtocolCmd(PROTOCOL *protocol, uint32_t id, const void *in, void *out)
{
    const PACKER *ipack = ProtocolGetPACKER(protocol->PackerTbl, id);
    const PACKER *opack = ProtocolGetPACKER(protocol->PackerTbl, id | PROTOCOL_REPLY_BIT);
    KLV_ASSERT(in || !ipack);
    KLV_ASSERT(out || !opack);
    // Init runs before anything can fail, because the failure path at the end calls Free on this
    // record.
    if (out && opack)
        opack->Init(out);

    // The number is used up even if the exchange fails, so a late reply to it does not match the
    // next request.
    uint32_t sequence = g_sequence++;
    MEMBUF request;
    MEMBUF reply;
    MemBufInit(&request);
    MemBufInit(&reply);
    reply.flags |= MEMBUF_FLAG_TRAILER;

    uint8_t rc = 0;
    protocol->Ops.WriteUInt32(&request, sequence);
    if (in && ipack)
        rc = ipack->Pack(protocol, in, &request);
    if (!rc && (MemBufError(&request) || MemBufError(&reply)))
        rc = 2;
    if (!rc)
        rc = ProtocolEncodeHeader(protocol, &request, id);
    if (!rc)
        rc = IOHandlerWrite(protocol, protocol->IOWrite, request.data, request.windex);
    // The server side runs here on the same PROTOCOL, between sending and reading, so its reply
    // can be read below. Its result is dropped.
    if (!rc && protocol->DespatchInCmd)
        (void)ProtocolGetDespatchFn(protocol);

    uint32_t replyId = 0;
    if (!rc) {
        rc = readReplyMessage(protocol, &reply, &replyId);
        if (rc)
            std::fprintf(stderr, "ERROR: FAILED - message decoding (error = %u)\n", rc);
    }
    if (!rc && MemBufError(&reply))
        rc = 2;
    if (!rc && replyId != (id | PROTOCOL_REPLY_BIT)) {
        std::fprintf(stderr, "ERROR: Unexpected reply ID\n");
        rc = 6;
    }
    if (!rc) {
        uint8_t err = 0;
        uint32_t echoed = protocol->Ops.ReadUInt32(&reply, 0, &err);
        if (err)
            rc = err;
        else if (echoed != sequence)
            rc = 6;
    }
    // The status byte lies behind the fields, so they are unpacked first even when the handler
    // failed; the record is then freed below with result 8.
    if (!rc && out && opack)
        rc = opack->Unpack(protocol, out, &reply);
    if (!rc) {
        uint8_t err = 0;
        uint8_t status = protocol->Ops.ReadUInt8(&reply, 0, &err);
        if (err)
            rc = err;
        else if (status != 0)
            rc = 8;
    }

    MemBufCleanup(&request);
    MemBufCleanup(&reply);
    // After a failure the reply's storage is released here. After success it belongs to the
    // caller, who gives it back with ProtocolCleanupReply.
    if (rc && out && opack)
        opack->Free(out);
    return rc;
}

void ProtocolCleanupReply(PROTOCOL *protocol, uint32_t replyId, void *reply)
{
    KLV_ASSERT_TEXT(replyId & 0x8000, "id & 0x8000");
    const PACKER *pack = ProtocolGetPACKER(protocol->PackerTbl, replyId);
    KLV_ASSERT(pack);
    pack->Free(reply);
}
