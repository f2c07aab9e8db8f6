// The board's two AES-128 keys, read from the root-only setting "/quorin/etc/nerilla/keys".
#ifndef NERILLA_BOARD_KEYS_H
#define NERILLA_BOARD_KEYS_H

#include <cstddef>
#include <cstdint>

namespace nerilla {

constexpr const char *KEYS_FILE = "/quorin/etc/nerilla/keys";
constexpr size_t KEY_SIZE = 16;

enum class Key { Transfer, KeyEncryption };

// Holds one key for as long as it lives and wipes it on destruction. A missing or
// refused key leaves ok() false after one line on standard error naming the file.
class KeyHolder {
public:
    explicit KeyHolder(Key which);
    ~KeyHolder();
    KeyHolder(const KeyHolder &) = delete;
    KeyHolder &operator=(const KeyHolder &) = delete;
    bool ok() const { return ok_; }
    const uint8_t *bytes() const { return key_; }

private:
    uint8_t key_[KEY_SIZE] = {};
    bool ok_ = false;
};

// AES-128-ECB over whole 16-byte blocks with the given key; false when the crypto
// library refuses.
bool aes_ecb(const uint8_t *key, bool encrypt, const uint8_t *in, uint8_t *out, size_t length);

}  // namespace nerilla

#endif
