// Hostile KLV values against every record of the command catalogue. The first two bytes
// choose the record (its index in the packer table), the third says whether the value
// ends in a reply's status trailer; the rest is the value, unpacked into a fresh record
// and freed again. The same bytes are also read as a whole message's header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "klv/klv_catalogue.h"

namespace {

uint32_t packerCount()
{
    uint32_t n = 0;
    while (ProtocolPackerTbl[n])
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t count = packerCount();
    if (size < 3 || size > MEMBUF_MAX_SIZE / 2)
        return 0;
    PROTOCOL protocol;
    ProtocolInit(&protocol, ProtocolPackerTbl, &KLVFixedOps, nullptr);

    const PACKER *packer = ProtocolPackerTbl[((uint32_t(data[0]) << 8) | data[1]) % count];
    const bool trailer = data[2] & 1;
    data += 3;
    size -= 3;

    MEMBUF mb;
    MemBufInit(&mb);
    MemBufWrite(&mb, data, uint32_t(size));
    mb.flags = trailer ? MEMBUF_FLAG_TRAILER : 0;
    void *record = std::calloc(1, packer->RecordSize);
    if (record) {
        packer->Init(record);
        (void)packer->Unpack(&protocol, record, &mb);
        packer->Free(record);
        std::free(record);
    }

    mb.rindex = 0;
    uint32_t id = 0;
    (void)ProtocolDecodeHeader(&protocol, &id, &mb);
    MemBufCleanup(&mb);
    return 0;
}
