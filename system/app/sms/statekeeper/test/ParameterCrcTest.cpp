// The CRC-32 of parameter files against the reference CRC-32 of Boost, for every length up to
// beyond two blocks of eight bytes, at every alignment, and for the largest file.
#include <vector>

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include "ParameterStore.h"

TEST(ParameterCrc, MatchesTheStandardCrc32AtEveryLengthAndAlignment)
{
    std::vector<unsigned char> bytes(persistence::MAX_PARAMETER_FILE_SIZE + 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 131u + (i >> 7));
    auto reference = [&](size_t offset, size_t length) {
        boost::crc_32_type crc;
        crc.process_bytes(bytes.data() + offset, length);
        return crc.checksum();
    };
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length <= 40; ++length)
            EXPECT_EQ(reference(offset, length), persistence::parameterCrc(bytes.data() + offset, length))
                << "offset " << offset << ", length " << length;
    }
    EXPECT_EQ(reference(3, persistence::MAX_PARAMETER_FILE_SIZE),
              persistence::parameterCrc(bytes.data() + 3, persistence::MAX_PARAMETER_FILE_SIZE));
    EXPECT_EQ(0xCBF43926u, persistence::parameterCrc(reinterpret_cast<const unsigned char*>("123456789"), 9));
}
