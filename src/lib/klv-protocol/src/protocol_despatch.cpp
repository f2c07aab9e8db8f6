// The server side of the command protocol: one request in, its handler run, one reply out.
#include <cstdio>
#include <cstdlib>

#include "klv/protocol.h"
#include "klv_assert.h"

namespace {

// One despatch gathers a request in small reads until its framing is complete, turns its key into
// an id and looks up two packers and a handler by that id. The sequence number read from the
// request opens the reply, the packed fields follow, and one status byte closes it. The header
// goes on last, just before the write. A non-zero result on the way ends the despatch with nothing
// sent.
constexpr uint32_t READ_CHUNK = 256;

// Owns one zeroed, initialised record of a message kind for the length of a despatch.
class Record {
public:
    explicit Record(const PACKER *pack) : pack_(pack), data_(std::calloc(1, pack->RecordSize))
    {
        if (data_)
            pack_->Init(data_);
    }
    ~Record()
    {
        // Free releases what the members own and has to read them, so it runs before the record's
        // own storage is freed.
        if (data_) {
            pack_->Free(data_);
            std::free(data_);
        }
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    void *get() const { return data_; }

private:
    const PACKER *pack_;
    void *data_;
};

// Owns a MEMBUF.
class Buffer {
public:
    explicit Buffer(uint32_t flags = 0) { MemBufInit(&mb_); mb_.flags = flags; }
    ~Buffer() { MemBufCleanup(&mb_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    MEMBUF *get() { return &mb_; }

private:
    MEMBUF mb_;
};

// The first entry without a handler ends the table, whatever its Id. With duplicate ids the first
// one wins.
const DESPATCH *findEntry(const DESPATCH *table, uint32_t id)
{
    for (; table->Handler; ++table)
        if (table->Id == id)
            return table;
    return nullptr;
}

// Reads until the buffer holds exactly one complete message.
uint8_t receiveFrame(PROTOCOL *protocol, MEMBUF *request)
{
    uint8_t chunk[READ_CHUNK];
    for (;;) {
        // A read may bring only part of a message: one of 300 bytes takes at least two passes,
        // each appended before the frame is checked again.
        int n = protocol->IORead(protocol->IOCtx, chunk, READ_CHUNK);
        if (n < 0)
            return 1;
        // A larger count would make the append below read past the end of chunk.
        KLV_ASSERT(static_cast<uint32_t>(n) <= READ_CHUNK);
        if (MemBufWrite(request, chunk, static_cast<uint32_t>(n)) < 0)
            return 2;
        uint32_t missing = 0;
        switch (KLVCheckFrame(request, &missing)) {
        case KLV_FRAME_INCOMPLETE:
            if (n == 0)
                return 1;  // end of stream before the message was whole
            continue;
        case KLV_FRAME_COMPLETE:
            return 0;
        case KLV_FRAME_BAD_LENGTH:
        // Surplus bytes cannot be kept for later, as the request buffer lives for one despatch.
        case KLV_FRAME_SURPLUS:
            return 9;
        default:
            std::fprintf(stderr, "ERROR: KLV_??? - Unknown state\n");
            return 9;
        }
    }
}

}  // namespace

uint8_t ProtocolGetDespatchFn(PROTOCOL *protocol)
{
    Buffer request;
    Buffer reply(MEMBUF_FLAG_TRAILER);

    uint8_t rc = receiveFrame(protocol, request.get());
    if (rc)
        return rc;
    uint32_t id = 0;
    rc = ProtocolDecodeHeader(protocol, &id, request.get());
    if (rc)
        return rc;

    KLV_ASSERT(protocol->DespatchTbl);
    const PACKER *ipack = ProtocolGetPACKER(protocol->PackerTbl, id);
    const PACKER *opack = ProtocolGetPACKER(protocol->PackerTbl, id | PROTOCOL_REPLY_BIT);
    const DESPATCH *entry = findEntry(protocol->DespatchTbl, id);
    // An id the packer table knows but the despatch table lacks also ends here.
    if (!entry || !ipack || !opack)
        return 3;

    {
        Record in(ipack);
        Record out(opack);
        if (in.get() && out.get()) {
            uint8_t err = 0;
            uint32_t sequence = protocol->Ops.ReadUInt32(request.get(), 0, &err);
            rc = err;
            if (!rc)
                rc = ipack->Unpack(protocol, in.get(), request.get());
            // A request that did not parse is answered with nothing, so its handler is not run.
            if (!rc) {
                // A failing handler does not fail the despatch: the reply is still packed and
                // sent, with status 1, which ProtocolCmd turns into result 8.
                bool failed = entry->Handler(in.get(), out.get()) != 0;
                protocol->Ops.WriteUInt32(reply.get(), sequence);
                rc = opack->Pack(protocol, out.get(), reply.get());
                protocol->Ops.WriteUInt8(reply.get(), failed ? 1 : 0);
            }
            if (!rc && (MemBufError(request.get()) || MemBufError(reply.get())))
                rc = 2;
        }
    }
    if (rc)
        return rc;

    // The header holds the value's length, so it can only be made once the status byte is in.
    rc = ProtocolEncodeHeader(protocol, reply.get(), id | PROTOCOL_REPLY_BIT);
    if (!rc)
        rc = IOHandlerWrite(protocol, protocol->IOWrite, reply.get()->data, reply.get()->windex);
    return rc;
}
