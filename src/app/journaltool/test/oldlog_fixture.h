// Old secure-log files written byte by byte from their layouts, with the digests computed
// here, so that the tool's reading and digest rules are checked rather than echoed.
#ifndef JOURNALTOOL_OLDLOG_FIXTURE_H
#define JOURNALTOOL_OLDLOG_FIXTURE_H

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace fixture {

using Block = std::vector<uint8_t>;

inline void be32(Block &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

inline uint32_t readBe32(const Block &b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

inline void sha1Into(const uint8_t *data, size_t n, uint8_t *out32)
{
    std::memset(out32, 0, 32);
    unsigned int length = 0;
    EVP_Digest(data, n, out32, &length, EVP_sha1(), nullptr);
}

// The digest of a big-endian block: its digest field zeroed, the high words zeroed and the
// listed fields little-endian.
inline void digest(Block &b, size_t digestAt, std::initializer_list<size_t> fields,
                   std::initializer_list<size_t> highWords)
{
    Block copy = b;
    std::memset(copy.data() + digestAt, 0, 32);
    for (size_t h : highWords)
        std::memset(copy.data() + h, 0, 4);
    for (size_t f : fields) {
        const uint32_t v = readBe32(copy, f);
        std::memcpy(copy.data() + f, &v, 4);  // host order is little-endian
    }
    sha1Into(copy.data(), copy.size(), b.data() + digestAt);
}

struct Slot {
    uint32_t id = 0;
    int32_t timestamp = 0;
    uint32_t code = 0;
    uint32_t payload = 0;  // chunk header position
    std::string composition;  // UUID texts, empty: nil
    std::string kdm;
};

inline Block slotBlock(const Slot &s)
{
    Block b(256, 0);
    for (size_t k = 8; k < 24; ++k)
        b[k] = uint8_t(k * 7);  // the old logger's bytes, kept as stored
    be32(b, 0, s.id);
    be32(b, 4, uint32_t(s.timestamp));
    be32(b, 24, 0x01020304u);
    be32(b, 28, s.code);
    be32(b, 68, s.payload);
    if (!s.composition.empty())
        uuid_parse(s.composition.c_str(), b.data() + 112);
    if (!s.kdm.empty())
        uuid_parse(s.kdm.c_str(), b.data() + 128);
    digest(b, 76, {0, 4, 24, 28, 68}, {72});
    return b;
}

// An empty slot as the old logger leaves it: filler bytes, id 0, digest of the bytes as stored.
inline Block emptySlot(int i)
{
    Block b(256);
    for (size_t k = 0; k < 256; ++k)
        b[k] = uint8_t((k * 31 + size_t(i) * 17) & 0xFF);
    std::memset(b.data(), 0, 4);
    digest(b, 76, {}, {});
    return b;
}

struct RecordHeader {
    uint32_t lastId = 0, nextSlot = 0, wraps = 0;
};

inline Block recordHeader(const RecordHeader &h)
{
    Block b(256, 0);
    std::memcpy(b.data(), ".RDB", 4);
    be32(b, 4, 0x00010000u);
    be32(b, 8, 256);
    be32(b, 12, h.lastId);
    be32(b, 16, h.nextSlot);
    be32(b, 20, h.wraps);
    digest(b, 32, {4, 8, 12, 16, 20}, {});
    return b;
}

inline void writeRecordFile(const std::string &path, const std::map<int, Slot> &slots, RecordHeader h = {})
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const Block head = recordHeader(h);
    out.write(reinterpret_cast<const char *>(head.data()), 256);
    for (int i = 0; i < 32768; ++i) {
        const auto it = slots.find(i);
        const Block b = it == slots.end() ? emptySlot(i) : slotBlock(it->second);
        out.write(reinterpret_cast<const char *>(b.data()), 256);
    }
}

struct Chunk {
    std::string data;
    uint32_t id = 1;
    uint32_t slack = 0;
    int64_t next = -1;          // -1: the following chunk (0 for the last)
    int64_t lengthOverride = -1;  // a length field other than data's size
};

// A payload file with the chunks one after the other from offset 256; returns each chunk's
// header position.
inline std::vector<uint32_t> writePayloadFile(const std::string &path, const std::vector<Chunk> &chunks)
{
    std::vector<uint32_t> positions;
    uint32_t at = 256;
    for (const Chunk &c : chunks) {
        positions.push_back(at);
        at += 256 + uint32_t(c.data.size()) + c.slack;
    }
    Block file(256, 0);
    std::memcpy(file.data(), ".PDB", 4);
    be32(file, 4, 0x00010000u);
    be32(file, 8, chunks.empty() ? 0 : uint32_t(chunks.size()));
    be32(file, 12, chunks.empty() ? 0 : 256);
    digest(file, 20, {4, 8, 12}, {16});
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk &c = chunks[i];
        Block h(256, 0);
        std::memcpy(h.data(), "BDBRBMBI", 8);
        be32(h, 8, c.id);
        be32(h, 12, 1);
        be32(h, 16, c.lengthOverride >= 0 ? uint32_t(c.lengthOverride) : uint32_t(c.data.size()));
        sha1Into(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size(), h.data() + 20);
        be32(h, 52, positions[i] + 256);
        const int64_t next = c.next >= 0 ? c.next : (i + 1 < chunks.size() ? positions[i + 1] : 0);
        be32(h, 60, uint32_t(next));
        be32(h, 100, c.slack);
        digest(h, 68, {8, 12, 16, 52, 60, 100}, {56, 64});
        file.insert(file.end(), h.begin(), h.end());
        file.insert(file.end(), c.data.begin(), c.data.end());
        file.insert(file.end(), c.slack, 0);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(file.data()),
                                                                 std::streamsize(file.size()));
    return positions;
}

inline Block readBlock(const std::string &path, uint64_t at, size_t n = 256)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(at));
    Block b(n);
    in.read(reinterpret_cast<char *>(b.data()), std::streamsize(n));
    return b;
}

inline void flipByte(const std::string &path, uint64_t at)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(std::streamoff(at));
    char c;
    f.get(c);
    f.seekp(std::streamoff(at));
    f.put(char(c ^ 0x5A));
}

}  // namespace fixture

#endif
