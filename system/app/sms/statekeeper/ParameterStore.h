// The parameter store on disk: its directories, the parameter file format and the writer.
//
// A parameter file holds the record's type id and version (unsigned 32-bit little-endian
// each), the record's raw bytes and a CRC-32 over all of them; it is named "param", the
// name key, "_ver" and the version. Beside every write goes a one-line text dump of the
// record, named by the key and ".txt". Everything here runs on the server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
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

// Writes the parameter file fileName of msg (truncating it) and rewrites its text dump.
// Every write, flush and close is checked; a file that could not be written completely
// is reported as failed (it may be left short, which its CRC then shows).
template <typename MSG_TYPE>
SaveResult saveMessage(const std::string& fileName, const boost::shared_ptr<const MSG_TYPE>& msg)
{
    SaveResult result = {false, false};
    const std::string key = ipc::getName<MSG_TYPE>(msg);

    std::ofstream text(textDumpFileName(key).c_str(), std::ios::out | std::ios::trunc);
    std::ofstream file(fileName.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);

    unsigned char head[PARAMETER_HEADER_SIZE];
    const uint32_t type = MSG_TYPE::type();
    const uint32_t version = MSG_TYPE::getVersion();
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<unsigned char>(type >> (8 * i));
        head[4 + i] = static_cast<unsigned char>(version >> (8 * i));
    }
    boost::crc_32_type crc;
    crc.process_bytes(head, sizeof(head));
    crc.process_bytes(msg.get(), sizeof(MSG_TYPE));
    file.write(reinterpret_cast<const char*>(head), sizeof(head));
    file.write(reinterpret_cast<const char*>(msg.get()), sizeof(MSG_TYPE));

    text << *msg << std::endl;
    text.close();
    result.textDump = !text.fail();

    const uint32_t checksum = crc.checksum();
    unsigned char tail[PARAMETER_CRC_SIZE];
    for (int i = 0; i < 4; ++i)
        tail[i] = static_cast<unsigned char>(checksum >> (8 * i));
    file.write(reinterpret_cast<const char*>(tail), sizeof(tail));
    file.flush();
    file.close();
    result.parameterFile = !file.fail();
    return result;
}

}  // namespace persistence
