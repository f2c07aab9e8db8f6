#pragma once
// The value that the handshake demo's owner owns: a numbered line of text.

#include <cstdint>

#include "ipc/CatalogueRecords.h"

namespace ipc {

#pragma pack(push, 1)

struct DemoValueMessage_10 {
    uint32_t serial;  // raised by whoever changes the value
    char text[60];    // NUL-terminated when shorter than the field

    static constexpr unsigned int type() { return 5100u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};

#pragma pack(pop)

static_assert(sizeof(DemoValueMessage_10) == 64, "size of DemoValueMessage_10");

}  // namespace ipc
