// The parameter store on disk: its directories, the parameter file format and the writer.
//
// A parameter file holds the record's type id and version (unsigned 32-bit little-endian
// each), the record's raw bytes and a CRC-32 over all of them; it is named "param", the
// name key, "_ver" and the version. Beside every write goes a one-line text dump of the
// record, named by the key and ".txt". Everything here runs on the server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <boost/crc.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/shared_ptr.hpp>

#include "messages.h"

namespace persistence {

// Fixed paths of the store.
static const std::string PERSISTENCE_DIRECTORY = "/quorin/kq/data/";
static const std::string PARAMETER_DIRECTORY = "/quorin/kq/data/parameters/";
static const std::string PARAMETER_PING_DIRECTORY = "/quorin/kq/data/parameters/ping/";
static const std::string PARAMETER_PONG_DIRECTORY = "/quorin/kq/data/parameters/pong/";
static const std::string PARAMETER_TEXT_DIRECTORY = "/quorin/kq/data/parameters/text/";
static const std::string TEMPORARY_DIRECTORY = "/tmp/kq/";

// Bytes of a parameter file around the record: type id, version, CRC-32.
static constexpr size_t PARAMETER_HEADER_SIZE = 8;
static constexpr size_t PARAMETER_CRC_SIZE = 4;
// The largest record a parameter file may hold, and so the most bytes read from one.
static constexpr size_t MAX_PARAMETER_RECORD_SIZE = 32768;
static constexpr size_t MAX_PARAMETER_FILE_SIZE =
    MAX_PARAMETER_RECORD_SIZE + PARAMETER_HEADER_SIZE + PARAMETER_CRC_SIZE;

// The standard CRC-32 (zlib, zip) of a byte range.
uint32_t parameterCrc(const unsigned char* data, size_t length);

// Reads an unsigned 32-bit little-endian value.
uint32_t readLittleEndian32(const unsigned char* data);

// directory followed by leaf, in one allocation.
inline std::string storePath(const std::string& directory, const std::string& leaf)
{
    std::string path;
    path.reserve(directory.size() + leaf.size());
    path += directory;
    path += leaf;
    return path;
}

// The text dump path of a name key.
inline std::string textDumpFileName(const std::string& key)
{
    return PARAMETER_TEXT_DIRECTORY + key + ".txt";
}

// What a write achieved: the parameter file and the text dump are checked apart, so the
// caller can keep the other copy of the parameter when its file is incomplete.
struct SaveResult {
    bool parameterFile;
    bool textDump;
};

// Writes bytes as the whole of fileName (created or truncated) and closes it; with flush
// the data reach the medium (fdatasync) before it returns. Whether every step succeeded;
// a file that failed may be left short, which its CRC then shows.
bool writeWholeFile(const std::string& fileName, const unsigned char* bytes, size_t length, bool flush);

// Flushes the entries of a directory (ending in "/" or not) to the medium.
bool syncDirectory(const std::string& directory);

// Writes the parameter file fileName of msg (truncating it) and, with textDump, rewrites
// its text dump. Every write, flush and close is checked; with flush the parameter file is
// on the medium before this returns.
template <typename MSG_TYPE>
SaveResult saveMessage(const std::string& fileName, const boost::shared_ptr<const MSG_TYPE>& msg,
                       bool flush = false, bool textDump = true)
{
    SaveResult result = {false, true};
    if (textDump) {
        // The line is printed in memory and written with one call: a file stream per dump
        // costs more than the dump itself.
        std::ostringstream text;
        text << *msg << '\n';
        const std::string line = text.str();
        result.textDump = !text.fail() && writeWholeFile(textDumpFileName(ipc::getName<MSG_TYPE>(msg)),
                                                         reinterpret_cast<const unsigned char*>(line.data()),
                                                         line.size(), false);
    }

    unsigned char bytes[PARAMETER_HEADER_SIZE + sizeof(MSG_TYPE) + PARAMETER_CRC_SIZE];
    const uint32_t type = MSG_TYPE::type();
    const uint32_t version = MSG_TYPE::getVersion();
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(type >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(version >> (8 * i));
    }
    std::memcpy(bytes + PARAMETER_HEADER_SIZE, static_cast<const void*>(msg.get()), sizeof(MSG_TYPE));
    const uint32_t checksum = parameterCrc(bytes, PARAMETER_HEADER_SIZE + sizeof(MSG_TYPE));
    for (int i = 0; i < 4; ++i)
        bytes[PARAMETER_HEADER_SIZE + sizeof(MSG_TYPE) + i] = static_cast<unsigned char>(checksum >> (8 * i));
    result.parameterFile = writeWholeFile(fileName, bytes, sizeof(bytes), flush);
    return result;
}

}  // namespace persistence
