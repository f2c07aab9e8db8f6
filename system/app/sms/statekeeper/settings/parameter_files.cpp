#include "parameter_files.h"

#include <boost/crc.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace persistence {
namespace settings {

namespace {

uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads at most `limit` bytes of the regular file `path` without following a link;
// returns the count read, 0 when it cannot be opened.
size_t readParameterFile(const std::string& path, unsigned char* buffer, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    while (total < limit) {
        const ssize_t n = ::read(fd, buffer + total, limit - total);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

// The file's last path component in double quotes, a quote or ampersand inside it
// preceded by an ampersand.
std::string quotedLeaf(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::quoted(path.filename().string(), '"', '&');
    return text.str();
}

}  // namespace

uint32_t parameterChecksum(const unsigned char* bytes, size_t count) {
    boost::crc_32_type crc;
    crc.process_bytes(bytes, count);
    return crc.checksum();
}

size_t restoreParameterFiles(const std::string& directory, ChecksumTest test,
                             unsigned char* buffer, const log4cxx::LoggerPtr& logger,
                             const ParameterDispatch& dispatch) {
    namespace fs = std::filesystem;
    size_t dispatched = 0;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) return 0;
    for (const fs::directory_entry& entry : entries) {
        std::error_code statusError;
        if (!fs::is_regular_file(entry.symlink_status(statusError))) continue;
        const std::string path = entry.path().string();
        // The buffer's spare byte tells a file longer than the largest parameter file:
        // its last four bytes are not among those read, so it has no checksum to pass.
        size_t n = readParameterFile(path, buffer, PARAMETER_BUFFER_SIZE);
        const bool oversize = n > PARAMETER_FILE_READ_LIMIT;
        if (oversize) n = PARAMETER_FILE_READ_LIMIT;
        if (test == ChecksumTest::REQUIRED) {
            if (oversize || n < PARAMETER_HEAD_SIZE + PARAMETER_CHECKSUM_SIZE ||
                parameterChecksum(buffer, n - PARAMETER_CHECKSUM_SIZE) !=
                    le32(buffer + n - PARAMETER_CHECKSUM_SIZE)) {
                LOG4CXX_WARN(logger, "File " << quotedLeaf(entry.path())
                                             << " contains a bad checksum. Skipping...");
                continue;
            }
        } else if (n < PARAMETER_HEAD_SIZE) {
            continue;
        }
        dispatch(path, le32(buffer), le32(buffer + 4), buffer + PARAMETER_HEAD_SIZE,
                 n - PARAMETER_HEAD_SIZE);
        ++dispatched;
    }
    return dispatched;
}

}  // namespace settings
}  // namespace persistence
