// Arrays of item records and trailing blobs inside a message value.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "klv/protocol.h"
#include "klv_assert.h"
#include "klv_internal.h"

uint8_t ProtocolPackBatch(PROTOCOL *protocol, const void *items, uint32_t count,
                          const PACKER *itemPacker, MEMBUF *mb)
{
    KLV_ASSERT(itemPacker);
    KLV_ASSERT_TEXT(itemPacker->NFields > 0, "pack->NFields > 0");
    KLV_ASSERT_TEXT(itemPacker->NBytes > 0, "pack->NBytes > 0");
    if (!items)
        count = 0;
    uint32_t itemSize = (protocol->Ops.flags & FIELD_OPS_ITEMSIZE_IS_NFIELDS) ? itemPacker->NFields
                                                                            : itemPacker->NBytes;
    protocol->Ops.WriteUInt32(mb, count);
    protocol->Ops.WriteUInt32(mb, itemSize);
    const auto *item = static_cast<const uint8_t *>(items);
    for (uint32_t i = 0; i < count; ++i, item += itemPacker->RecordSize) {
        uint8_t rc = itemPacker->Pack(protocol, item, mb);
        if (rc)
            return rc;
    }
    return MemBufError(mb);
}

namespace {

// The items of an array, after its count and item size: item by item through the item's
// Unpack, or with image set (see klv::unpackImageBatch) as one block where that is the same.
uint8_t unpackBatch(PROTOCOL *protocol, void **items, uint32_t *count, const PACKER *itemPacker, MEMBUF *mb,
                    bool image)
{
    KLV_ASSERT_TEXT(items, "pItems");
    KLV_ASSERT_TEXT(count, "pNItems");
    KLV_ASSERT(itemPacker);
    KLV_ASSERT_TEXT(itemPacker->NFields > 0, "pack->NFields > 0");
    KLV_ASSERT_TEXT(itemPacker->NBytes > 0, "pack->NBytes > 0");
    *items = nullptr;
    *count = 0;

    uint8_t err = 0;
    uint32_t n = protocol->Ops.ReadUInt32(mb, 0, &err);
    if (err)
        return err;
    uint32_t itemSize = protocol->Ops.ReadUInt32(mb, 0, &err);
    if (err)
        return err;
    if (!(protocol->Ops.flags & FIELD_OPS_ITEMSIZE_IS_NFIELDS) && itemSize != itemPacker->NBytes) {
        std::fprintf(stderr, "ERROR: Unexpected pack item size!\n");
        return 4;
    }
    // Every item takes at least one byte on the wire, so a count beyond the bytes that are
    // left can never be satisfied: refuse it before allocating for it.
    if (n > MemBufReadable(mb)) {
        std::fprintf(stderr, "ERROR: Incomplete data!\n");
        return 5;
    }

    // Each item's Unpack would read its NBytes with the fixed codec's ReadBuffer, which
    // copies them when they are all there; so when every item's bytes are there, one copy
    // does the same, and fills every byte of the storage.
    const uint64_t imageBytes = uint64_t(n) * itemPacker->NBytes;
    if (image && n > 0 && protocol->Ops.ReadBuffer == KLVFixedReadBuffer &&
        itemPacker->RecordSize == itemPacker->NBytes && imageBytes <= MemBufReadable(mb)) {
        void *storage = klv::takeBlock(imageBytes);
        if (!storage)
            return 2;
        std::memcpy(storage, mb->data + mb->rindex, imageBytes);
        mb->rindex += static_cast<uint32_t>(imageBytes);
        *items = storage;
        *count = n;
        return 0;
    }

    const uint64_t recordBytes = uint64_t(n ? n : 1) * itemPacker->RecordSize;
    void *storage = klv::takeKeptBlock(recordBytes);
    if (storage)
        std::memset(storage, 0, recordBytes);
    else
        storage = std::calloc(n ? n : 1, itemPacker->RecordSize);
    if (!storage)
        return 2;

    uint8_t rc = 0;
    auto *item = static_cast<uint8_t *>(storage);
    for (uint32_t i = 0; !rc && i < n; ++i, item += itemPacker->RecordSize)
        rc = itemPacker->Unpack(protocol, item, mb);

    if (rc) {
        klv::releaseBlock(storage);
        return rc;
    }
    *items = storage;
    *count = n;
    return 0;
}

}  // namespace

uint8_t ProtocolUnpackBatch(PROTOCOL *protocol, void **items, uint32_t *count, const PACKER *itemPacker,
                            MEMBUF *mb)
{
    return unpackBatch(protocol, items, count, itemPacker, mb, false);
}

uint8_t klv::unpackImageBatch(PROTOCOL *protocol, void **items, uint32_t *count, const PACKER *itemPacker,
                              MEMBUF *mb)
{
    return unpackBatch(protocol, items, count, itemPacker, mb, true);
}

uint8_t ProtocolPackArray(PROTOCOL *protocol, const void *data, uint32_t count, uint32_t itemsize,
                          MEMBUF *mb)
{
    KLV_ASSERT(itemsize > 0);
    if (data) {
        uint64_t bytes = static_cast<uint64_t>(count) * itemsize;
        if (bytes > MEMBUF_MAX_SIZE) {
            MemBufPrepare(mb, UINT32_MAX);  // cannot fit a message: fails the buffer
            return MemBufError(mb);
        }
        protocol->Ops.WriteBuffer(mb, data, static_cast<uint32_t>(bytes));
    }
    return MemBufError(mb);
}

uint8_t ProtocolUnpackArray(PROTOCOL *protocol, void **items, uint32_t *count, uint32_t itemsize,
                            MEMBUF *mb)
{
    KLV_ASSERT(itemsize > 0);
    KLV_ASSERT_TEXT(items, "pItems");
    KLV_ASSERT_TEXT(count, "pNItems");
    *items = nullptr;
    *count = 0;
    uint8_t err = 0;
    uint32_t len = 0;
    void *data = protocol->Ops.ReadRaw(mb, nullptr, 0, &len, &err);
    if (err || !data) {
        std::free(data);
        return err ? err : 2;
    }
    *items = data;
    *count = len / itemsize;
    return 0;
}
