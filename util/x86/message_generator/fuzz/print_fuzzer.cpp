// Hostile bus frames against the print dispatcher, as the bus monitor prints them. The first
// two bytes choose a record of the catalogue (an index past the last one takes the type id
// and version from the next eight bytes instead); the rest is the frame's payload, printed
// as text and by class name.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "message_catalogue.h"
#include "messages.h"

namespace {

// Swallows the text: only what printing reads matters here.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const ipc::catalogue::Table<ipc::catalogue::RecordInfo> records = ipc::catalogue::records();
    const size_t index = (static_cast<size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    uint32_t type = 0, version = 0;
    if (index < records.size()) {
        type = records[index].type;
        version = records[index].version;
    } else {
        if (size < 8)
            return 0;
        std::memcpy(&type, data, 4);
        std::memcpy(&version, data + 4, 4);
        data += 8;
        size -= 8;
    }
    if (size > 40000)
        return 0;
    // A copy of exactly the payload's length, so that any read past it is caught.
    uint8_t* payload = new uint8_t[size ? size : 1];
    if (size)
        std::memcpy(payload, data, size);
    NullBuffer sink;
    std::ostream os(&sink);
    ipc::parseAndPrint(type, version, payload, static_cast<uint32_t>(size), true, os);
    ipc::parseAndPrint(type, version, payload, static_cast<uint32_t>(size), false, os);
    delete[] payload;
    return 0;
}
