// Helpers inside the protocol library, beside its C interface: the exchange and the
// generated record functions use them; callers of the library do not.
#ifndef KLV_INTERNAL_H
#define KLV_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "klv/protocol.h"

namespace klv {

// Storage for received values and unpacked arrays. releaseBlock frees what takeBlock or
// malloc gave, except that a large block is kept, a few per thread, so that the exchanges
// of one connection reuse their pages instead of mapping fresh ones every time.
// takeKeptBlock returns such a kept block of at least n bytes, or null; takeBlock returns
// one or else malloc's n bytes (null when memory ran out). The storage is uninitialised,
// and may be freed with free() as well.
void *takeKeptBlock(size_t n);
void *takeBlock(size_t n);
void releaseBlock(void *p);

// Like MemBufPrepare, but a buffer that must grow grows to exactly windex + n bytes instead
// of the next power of two: for a received value whose length the header announced, so it
// is read once into storage of its own size. The same limit (MEMBUF_MAX_SIZE) and the same
// failed state apply.
int prepareExact(MEMBUF *mb, uint32_t n);

// ProtocolUnpackBatch for item kinds whose record is their wire image (byte-array fields
// only, no padding): with the fixed codec the items are copied as one block when all their
// bytes are there; otherwise item by item, with the same results and messages.
uint8_t unpackImageBatch(PROTOCOL *protocol, void **items, uint32_t *count, const PACKER *itemPacker,
                         MEMBUF *mb);

}  // namespace klv

#endif
