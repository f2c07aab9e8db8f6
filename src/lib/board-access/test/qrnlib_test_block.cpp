// A stand-in identity library for the tests: its block is 40,960 bytes of a counting pattern.
#include <cstdint>

namespace {
uint8_t block[40960];
}

extern "C" const void *qrnlib_get_pointer(void)
{
    for (unsigned i = 0; i < sizeof block; ++i)
        block[i] = uint8_t(i * 7 + 1);
    return block;
}
