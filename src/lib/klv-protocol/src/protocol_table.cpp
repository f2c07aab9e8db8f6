// The packer table: lookups by id and by key.
#include <cstdio>
#include <cstring>

#include "klv/protocol.h"
#include "klv_assert.h"

// Lookups walk a null-terminated array of packer pointers from the front, so the first match wins.
// ProtocolInit keeps only the pointers to both tables, which must outlive the PROTOCOL, but copies
// the field operations. It also clears the I/O callbacks and their context, so those have to be
// set after it.
const PACKER *ProtocolGetPACKER(const PACKER *const *table, uint32_t id)
{
    KLV_ASSERT(table);
    for (; *table; ++table)
        if ((*table)->Id == id)
            return *table;
    return nullptr;
}

uint32_t ProtocolLookupUL(const PACKER *const *table, const uint8_t *key)
{
    KLV_ASSERT(table);
    KLV_ASSERT(key);
    for (; *table; ++table)
        if (std::memcmp((*table)->UL, key, KLV_KEY_SIZE) == 0)
            return (*table)->Id;
    // A miss is reported as 0, so a packer with Id 0 could not be told from one.
    std::fprintf(stderr, "ERROR: Unknown protocol UL key:");
    for (unsigned i = 0; i < KLV_KEY_SIZE; ++i)
        std::fprintf(stderr, " %02x", key[i]);
    std::fprintf(stderr, "\n");
    return 0;
}

// Unlike ProtocolLookupUL this prints nothing for an unknown key.
int ProtocolCheckUL(PROTOCOL *protocol, const uint8_t *key)
{
    KLV_ASSERT(protocol->PackerTbl);
    for (const PACKER *const *t = protocol->PackerTbl; *t; ++t)
        if (std::memcmp((*t)->UL, key, KLV_KEY_SIZE) == 0)
            return 0;
    return 1;
}

void ProtocolInit(PROTOCOL *p, const PACKER *const *packerTbl, const FIELD_OPS *ops,
                  const DESPATCH *despatchTbl)
{
    KLV_ASSERT(p);
    KLV_ASSERT_TEXT(ops, "pack");
    KLV_ASSERT(packerTbl);
    std::memset(p, 0, sizeof(*p));
    p->PackerTbl = packerTbl;
    p->DespatchTbl = despatchTbl;
    p->Ops = *ops;
}

PROTOCOL *ProtocolCleanup(PROTOCOL *p)
{
    KLV_ASSERT(p);
    return p;
}
