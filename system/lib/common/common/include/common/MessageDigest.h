#pragma once
// Digests of byte streams, as lower-case hexadecimal text.
#include <istream>
#include <string>

namespace common {

class MessageDigest {
public:
    // The SHA-1 digest (40 hexadecimal digits) of the stream's remaining bytes. The stream is
    // read in blocks of 256 bytes up to its end. Throws std::runtime_error when the digest
    // cannot be computed.
    static std::string getSha1ForStream(std::istream& stream);
};

}  // namespace common
