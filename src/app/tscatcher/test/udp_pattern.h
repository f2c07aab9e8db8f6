// The counting pattern of udpsend: datagram number n starts with n as a 32-bit
// little-endian number; byte i after it is (n + i) modulo 256.
#ifndef TSCATCHER_TEST_UDP_PATTERN_H
#define TSCATCHER_TEST_UDP_PATTERN_H

#include <cstddef>
#include <cstdint>

namespace udptest {

inline void fill_pattern(uint8_t *data, size_t size, uint32_t number)
{
    for (size_t i = 0; i < size; ++i)
        data[i] = i < 4 ? uint8_t(number >> (8 * i)) : uint8_t(number + i);
}

}  // namespace udptest

#endif
