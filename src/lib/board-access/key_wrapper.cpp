// RFC 3394 key wrap with AES-128, over single AES blocks. The step counter t is XORed
// into the integrity register either as its low 8 bits only (the mode of the device
// keys' producer, the default) or as the full 64-bit big-endian counter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>

#include "board_keys.h"
#include "nerilla_board.h"

namespace {

constexpr const char *SOURCE = "src/lib/common/key_wrapper";
constexpr uint8_t DEFAULT_IV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
// Shared by wrap and unwrap: once set, data wrapped here is no longer readable in the 8-bit mode
// if it has more than 42 blocks.
int full_counter = 0;  // process-wide; only ever moves from 0 to 1

// The modes agree while t is at most 255. At t = 256 the short mode changes nothing, while the
// full one flips the lowest bit of a[6].
void xor_counter(uint8_t a[8], uint64_t t)
{
    if (!full_counter) {
        a[7] ^= static_cast<uint8_t>(t);
        return;
    }
    for (int k = 7; k >= 0; --k, t >>= 8)
        a[k] ^= static_cast<uint8_t>(t);
}

}  // namespace

extern "C" void key_wrap_set_full_counter(int full)
{
    if (full)
        full_counter = 1;
}

// Returns a new buffer of 8 * n + 8 bytes for the caller to free. The data length is not recorded:
// 20 bytes become 3 blocks and 32 bytes of output, and unwrapping gives 24 back.
extern "C" uint8_t *key_wrap(const uint8_t *kek, const uint8_t *data, int length, int *out_length)
{
    if (!kek || !data || length <= 0)
        return nullptr;
    int n = (length + 7) / 8;
    // Zeroed memory supplies the padding of a short last block.
    auto *r = static_cast<uint8_t *>(calloc(static_cast<size_t>(n), 8));
    if (!r) {
        fprintf(stderr, "%s:%d  Failed to allocate internal input buffer\n", SOURCE, __LINE__);
        return nullptr;
    }
    auto *out = static_cast<uint8_t *>(malloc(8 * static_cast<size_t>(n) + 8));
    if (!out) {
        fprintf(stderr, "%s:%d  Failed to allocate internal output buffer\n", SOURCE, __LINE__);
        free(r);
        return nullptr;
    }
    memcpy(r, data, static_cast<size_t>(length));
    uint8_t a[8], b[16];
    memcpy(a, DEFAULT_IV, 8);
    bool ok = true;
    for (int j = 0; j <= 5 && ok; ++j)
        for (int i = 1; i <= n && ok; ++i) {
            memcpy(b, a, 8);
            memcpy(b + 8, r + 8 * (i - 1), 8);
            ok = nerilla::aes_ecb(kek, true, b, b, 16);
            memcpy(a, b, 8);
            // t runs from 1 to 6 * n without a gap; for n = 2 the last step, j = 5 and i = 2,
            // gives 12. The unwrap must meet the same values in reverse.
            xor_counter(a, static_cast<uint64_t>(n) * j + i);
            memcpy(r + 8 * (i - 1), b + 8, 8);
        }
    memcpy(out, a, 8);
    memcpy(out + 8, r, 8 * static_cast<size_t>(n));
    OPENSSL_cleanse(r, 8 * static_cast<size_t>(n));
    OPENSSL_cleanse(b, sizeof b);
    free(r);
    if (!ok) {
        free(out);
        return nullptr;
    }
    if (out_length)
        *out_length = 8 * n + 8;
    return out;
}

// Undoes the wrap from its last step to its first. The caller frees the result, whose length
// includes the padding.
extern "C" uint8_t *key_unwrap(const uint8_t *kek, const uint8_t *data, int length, int *out_length)
{
    int blocks = length > 0 ? (length + 7) / 8 : 0;
    // One block is the integrity register and at least one more must hold data, so 8 bytes are
    // refused.
    if (blocks < 2 || length <= 8) {
        fprintf(stderr, "%s:%d  Input size %d is too small\n", SOURCE, __LINE__, length);
        return nullptr;
    }
    if (!kek || !data)
        return nullptr;
    int n = blocks - 1;
    auto *in = static_cast<uint8_t *>(calloc(static_cast<size_t>(blocks), 8));
    if (!in) {
        fprintf(stderr, "%s:%d  Failed to allocate internal input buffer (%d blocks of %d bytes each)\n",
                SOURCE, __LINE__, blocks, 8);
        return nullptr;
    }
    auto *r = static_cast<uint8_t *>(malloc(8 * static_cast<size_t>(n)));
    if (!r) {
        fprintf(stderr, "%s:%d  Failed to allocate internal output buffer (%d blocks of %d bytes each)\n",
                SOURCE, __LINE__, n, 8);
        free(in);
        return nullptr;
    }
    memcpy(in, data, static_cast<size_t>(length));
    uint8_t a[8], b[16];
    memcpy(a, in, 8);
    memcpy(r, in + 8, 8 * static_cast<size_t>(n));
    bool ok = true;
    for (int j = 5; j >= 0 && ok; --j)
        for (int i = n; i >= 1 && ok; --i) {
            // The wrap applied the counter after encrypting, so it has to come off before
            // decrypting.
            xor_counter(a, static_cast<uint64_t>(n) * j + i);
            memcpy(b, a, 8);
            memcpy(b + 8, r + 8 * (i - 1), 8);
            ok = nerilla::aes_ecb(kek, false, b, b, 16);
            memcpy(a, b, 8);
            memcpy(r + 8 * (i - 1), b + 8, 8);
        }
    OPENSSL_cleanse(in, 8 * static_cast<size_t>(blocks));
    OPENSSL_cleanse(b, sizeof b);
    free(in);
    // The register returns to the initial value only with the right key, unchanged data and a
    // matching counter mode. Otherwise the recovered bytes are wiped and withheld, and a caller
    // can retry in the other mode.
    if (!ok || memcmp(a, DEFAULT_IV, 8) != 0) {
        OPENSSL_cleanse(r, 8 * static_cast<size_t>(n));
        free(r);
        return nullptr;
    }
    if (out_length)
        *out_length = 8 * n;
    return r;
}
