/*
 * Hashes a stream in one pass through OpenSSL's EVP interface and spells the result as text. A
 * smart pointer owns the digest context, so every throw after its creation still releases it.
 */
#include "common/MessageDigest.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace common {

namespace {

constexpr std::streamsize kBlockSize = 256;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string MessageDigest::getSha1ForStream(std::istream& stream)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest unavailable");

    char block[kBlockSize];
    for (;;) {
        stream.read(block, kBlockSize);
        const std::streamsize got = stream.gcount();
        if (EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(got)) != 1)
            throw std::runtime_error("SHA-1 digest failed");
        // A short block marks the end. A stream of exactly 256 bytes takes a second read, which
        // gets 0 bytes and adds nothing to the digest.
        if (got < kBlockSize)
            break;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-1 digest failed");

    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first: 0xa9 becomes "a9".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace common
