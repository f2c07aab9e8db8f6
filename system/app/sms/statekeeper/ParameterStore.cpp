#include "ParameterStore.h"

namespace persistence {

uint32_t parameterCrc(const unsigned char* data, size_t length)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, length);
    return crc.checksum();
}

uint32_t readLittleEndian32(const unsigned char* data)
{
    return uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
}

}  // namespace persistence
