// Base64 (RFC 4648, standard alphabet, padded).
#include "dcinema-toolkit/base64.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Converts bytes to base64 text and back, working on groups of three bytes and four characters.
// The encoder returns a new string that the caller frees, while the decoder fills the caller's
// buffer and reports the length. Decoding skips white space and accepts text without its padding.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int INVALID = -1;

// Inverse of ALPHABET, for example 'a' gives 26 and '0' gives 52.
int value_of(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return INVALID;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" char *base64_encode_alloc(const void *data, size_t count)
{
    if (!data && count > 0)
        return nullptr;
    // Keeps 4 * count + 5 below from wrapping around.
    if (count > (SIZE_MAX - 5) / 4)
        return nullptr;
    // Covers a padded last group and the terminator: one byte gets 6, and "TQ==" needs 5.
    char *out = static_cast<char *>(malloc(4 * count / 3 + 5));
    if (!out)
        return nullptr;
    const unsigned char *in = static_cast<const unsigned char *>(data);
    char *p = out;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *p++ = ALPHABET[v >> 18 & 63];
        *p++ = ALPHABET[v >> 12 & 63];
        *p++ = ALPHABET[v >> 6 & 63];
        *p++ = ALPHABET[v & 63];
    }
    if (i < count) {
        // One or two bytes remain, and missing ones count as zero: "M" becomes "TQ==", "Ma"
        // becomes "TWE=".
        uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < count ? uint32_t(in[i + 1]) << 8 : 0);
        *p++ = ALPHABET[v >> 18 & 63];
        *p++ = ALPHABET[v >> 12 & 63];
        *p++ = i + 1 < count ? ALPHABET[v >> 6 & 63] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return out;
}

// The count stays 0 on failure, although output may already hold decoded bytes.
extern "C" int base64_decode_n(unsigned char *output, size_t *count, const char *text, size_t output_size)
{
    if (count)
        *count = 0;
    if (!text || !count || (!output && output_size > 0))
        return -1;
    size_t written = 0;
    uint32_t bits = 0;
    int pending = 0;   // characters of the current quartet
    int padding = 0;   // '=' seen
    for (const char *p = text; *p; ++p) {
        if (is_space(*p))
            continue;
        if (*p == '=') {
            ++padding;
            continue;
        }
        int v = value_of(*p);
        // Only padding and white space may follow the first '='.
        if (v == INVALID || padding > 0)
            return -1;
        bits = bits << 6 | uint32_t(v);
        if (++pending == 4) {
            if (output_size - written < 3)
                return -1;
            output[written++] = uint8_t(bits >> 16);
            output[written++] = uint8_t(bits >> 8);
            output[written++] = uint8_t(bits);
            bits = 0;
            pending = 0;
        }
    }
    // A single leftover character carries 6 bits, too few for a byte. "TQ" and "TQ==" pass, "TQ="
    // does not.
    if (pending == 1 || (padding > 0 && pending + padding != 4))
        return -1;
    if (pending > 1) {
        size_t extra = size_t(pending - 1);
        if (output_size - written < extra)
            return -1;
        // Aligns the leftover bits as in a full quartet: "TQ" is 0x4D0, shifted by 12 to 0x4D0000,
        // giving byte 0x4D.
        bits <<= 6 * (4 - pending);
        output[written++] = uint8_t(bits >> 16);
        if (pending == 3)
            output[written++] = uint8_t(bits >> 8);
    }
    *count = written;
    return 0;
}
