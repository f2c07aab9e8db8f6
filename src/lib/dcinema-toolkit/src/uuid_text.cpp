// Text form of a binary UUID.
#include "dcinema-toolkit/uuid_text.h"

#include <cstring>

namespace {

// The two lower-case hexadecimal digits of every byte value.
struct HexPairs {
    char pair[256][2];
    constexpr HexPairs() : pair()
    {
        const char digits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = digits[b >> 4];
            pair[b][1] = digits[b & 15];
        }
    }
};

constexpr HexPairs HEX;

// Bytes per group of the 8-4-4-4-12 form.
constexpr int GROUP_BYTES[] = {4, 2, 2, 2, 6};

}  // namespace

extern "C" int dcinema_uuid_unparse(const unsigned char u[16], char *buffer)
{
    char *t = buffer;
    for (int g = 0; g < 5; ++g) {
        if (g)
            *t++ = '-';
        for (int b = 0; b < GROUP_BYTES[g]; ++b, ++u, t += 2)
            std::memcpy(t, HEX.pair[*u], 2);
    }
    *t = '\0';
    return DCINEMA_UUID_TEXT_LENGTH;
}
