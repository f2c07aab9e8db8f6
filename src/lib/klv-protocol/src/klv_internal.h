// Helpers inside the protocol library, beside its C interface: the exchange and the
// generated record functions use them; callers of the library do not.
#ifndef KLV_INTERNAL_H
#define KLV_INTERNAL_H

#include <stdint.h>

#include "klv/protocol.h"

namespace klv {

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
