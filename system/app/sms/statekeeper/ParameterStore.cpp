/*
 * Computes the checksum that guards a parameter file and does the raw file writes and directory
 * flushes. The checksum uses tables filled once during static initialisation, taking eight bytes
 * per step and single bytes for the rest. The I/O helpers share no state and report any failure
 * only by returning false. A file's data and its directory entry are flushed by separate calls, so
 * making a new file durable takes both.
 */
#include "ParameterStore.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace persistence {

namespace {

// The reflected CRC-32 (polynomial 0xEDB88320) eight bytes at a time: table k gives the
// remainder of a byte followed by k zero bytes.
struct CrcTables {
    uint32_t table[8][256];

    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[0][i] = c;
        }
        // Each table extends the one before it by one zero byte, so they must be built in
        // ascending order.
        for (int k = 1; k < 8; ++k) {
            for (uint32_t i = 0; i < 256; ++i)
                table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFFu];
        }
    }
};

const CrcTables crcTables;

// readLittleEndian32, inline for the CRC's inner loop: one load where the machine is
// little-endian.
inline uint32_t load32(const unsigned char* data)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t value;
    std::memcpy(&value, data, sizeof(value));
    return value;
#else
    return uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
#endif
}

}  // namespace

uint32_t parameterCrc(const unsigned char* data, size_t length)
{
    const uint32_t(&t)[8][256] = crcTables.table;
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC so far is folded into the first four bytes only. The first byte has seven more after
    // it and so uses table 7. A 20-byte input takes two rounds and leaves four bytes to the loop
    // below.
    for (; length >= 8; data += 8, length -= 8) {
        const uint32_t low = crc ^ load32(data);
        const uint32_t high = load32(data + 4);
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    for (; length > 0; ++data, --length)
        crc = t[0][(crc ^ *data) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

uint32_t readLittleEndian32(const unsigned char* data)
{
    return uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24);
}

bool writeWholeFile(const std::string& fileName, const unsigned char* bytes, size_t length, bool flush)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    // write may take only part of the bytes, so each round continues at done.
    while (ok && done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    if (ok && flush)
        ok = ::fdatasync(fd) == 0;
    // close runs even after a failure, to release the descriptor, and can itself report a late
    // write error.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

bool syncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace persistence
