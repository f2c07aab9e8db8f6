#include "ParameterStore.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

bool writeWholeFile(const std::string& fileName, const unsigned char* bytes, size_t length, bool flush)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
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
