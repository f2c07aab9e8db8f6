// Reading back the parameter files of an unpacked settings archive: type id and
// version (unsigned 32-bit little-endian each), the raw record, and a CRC-32 over all
// of that.
#pragma once

#include <log4cxx/logger.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace persistence {
namespace settings {

// The most bytes read of one parameter file: the largest bus record and the 12 bytes
// of head and checksum. The read buffer holds one byte more.
constexpr size_t PARAMETER_FILE_READ_LIMIT = 32768 + 12;
constexpr size_t PARAMETER_BUFFER_SIZE = PARAMETER_FILE_READ_LIMIT + 1;
constexpr size_t PARAMETER_HEAD_SIZE = 8;
constexpr size_t PARAMETER_CHECKSUM_SIZE = 4;

// Receives one accepted parameter file: its path, the type id and version of its
// head, and the bytes after the head (the checksum bytes included, as the store
// restore hands them on). `record` points into the caller's buffer and is valid
// during the call only.
using ParameterDispatch =
    std::function<void(const std::string& path, uint32_t type, uint32_t version,
                       const unsigned char* record, size_t length)>;

// Whether the files of a directory must carry a correct checksum: the ping copy of
// the store does, files of the older single-directory store are taken unchecked.
enum class ChecksumTest { REQUIRED, SKIPPED };

// The standard CRC-32 (as zlib and zip compute it) of `count` bytes.
uint32_t parameterChecksum(const unsigned char* bytes, size_t count);

// Reads every regular file of `directory` (links and subdirectories are passed over;
// in the order the directory lists them) into `buffer`, which holds at least
// PARAMETER_BUFFER_SIZE bytes, and hands each accepted file to `dispatch`. With
// ChecksumTest::REQUIRED a file whose last four bytes are not the CRC-32 of the bytes
// before them, that is shorter than head and checksum, or longer than
// PARAMETER_FILE_READ_LIMIT, is skipped with WARN
// "File \"<name>\" contains a bad checksum. Skipping..."; with SKIPPED a file shorter
// than its head is passed over and a longer one is taken from its first
// PARAMETER_FILE_READ_LIMIT bytes. A missing directory holds no files. Returns the
// number of files dispatched.
size_t restoreParameterFiles(const std::string& directory, ChecksumTest test,
                             unsigned char* buffer, const log4cxx::LoggerPtr& logger,
                             const ParameterDispatch& dispatch);

}  // namespace settings
}  // namespace persistence
