#pragma once
// Records of the sizes that matter on the bus: a one-byte flag, an EQ preset (660 bytes) and
// the alerts list (23,204 bytes).

#include <cstdint>

#include "ipc/CatalogueRecords.h"

namespace ipc {

#pragma pack(push, 1)

template <unsigned int TYPE, std::size_t SIZE>
struct BenchMessage_10 {
    uint32_t sequence;
    unsigned char rest[SIZE - 4];

    static constexpr unsigned int type() { return TYPE; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

struct BenchFlagMessage_10 {
    uint8_t flag;

    static constexpr unsigned int type() { return 5200u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

#pragma pack(pop)

typedef BenchMessage_10<5201u, 660> BenchPresetMessage_10;
typedef BenchMessage_10<5202u, 23204> BenchAlertsMessage_10;

static_assert(sizeof(BenchFlagMessage_10) == 1, "size of BenchFlagMessage_10");
static_assert(sizeof(BenchPresetMessage_10) == 660, "size of BenchPresetMessage_10");
static_assert(sizeof(BenchAlertsMessage_10) == 23204, "size of BenchAlertsMessage_10");

}  // namespace ipc
