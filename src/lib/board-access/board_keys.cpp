// The key setting file and the AES-128-ECB transfer cipher.
#include "board_keys.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace nerilla {

namespace {

// Maps either letter case and answers -1 for anything else, so a single sign test in parse_key
// rejects a bad digit.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the whole file when it is a regular file owned by root with no group or
// other permission bits.
bool read_protected(std::string &text)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
    // below use the descriptor, so they judge the same file that is then read.
    int fd = open(KEYS_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Mode 0600 leaves nothing under the 077 mask; 0640 leaves 040 and is refused. The size limit
    // lets the single read below take the whole file.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
              (st.st_mode & 077) == 0 && st.st_size < 4096;
    if (ok) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        ok = n >= 0;
        if (ok)
            text.assign(buf, static_cast<size_t>(n));
        // The stack copy of the key text is wiped here; the copy in text is left for the caller to
        // wipe.
        OPENSSL_cleanse(buf, sizeof buf);
    }
    close(fd);
    return ok;
}

// Walks the text line by line, and the first line starting with "name=" decides: a bad value there
// fails at once, even if a later line is good. On failure key may already hold some bytes.
bool parse_key(const std::string &text, const char *name, uint8_t *key)
{
    std::string prefix = std::string(name) + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(pos, prefix.size(), prefix) == 0) {
            size_t value = pos + prefix.size();
            size_t length = end - value;
            // A file with CRLF line ends is accepted; the carriage return is not counted as part
            // of the value.
            if (length > 0 && text[end - 1] == '\r')
                --length;
            if (length != 2 * KEY_SIZE)
                return false;
            for (size_t i = 0; i < KEY_SIZE; ++i) {
                int hi = hex_value(text[value + 2 * i]), lo = hex_value(text[value + 2 * i + 1]);
                if (hi < 0 || lo < 0)
                    return false;
                key[i] = static_cast<uint8_t>(hi << 4 | lo);
            }
            return true;
        }
        pos = end + 1;
    }
    return false;
}

}  // namespace

KeyHolder::KeyHolder(Key which)
{
    const char *name = which == Key::Transfer ? "transfer_key" : "key_encryption_key";
    std::string text;
    ok_ = read_protected(text) && parse_key(text, name, key_);
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    if (!ok_) {
        // A bad digit late in the value leaves the earlier bytes stored, so a refused key is
        // cleared as well.
        OPENSSL_cleanse(key_, sizeof key_);
        fprintf(stderr, "board: no usable %s in %s\n", name, KEYS_FILE);
    }
}

KeyHolder::~KeyHolder()
{
    OPENSSL_cleanse(key_, sizeof key_);
}

bool aes_ecb(const uint8_t *key, bool encrypt, const uint8_t *in, uint8_t *out, size_t length)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int n = 0;
    // Padding is on by default and would make decryption hold back the last block, giving n = 0
    // for 16 bytes. With it off, a partial block is held back instead: 20 bytes give n = 16, which
    // fails the length test. Input and output may be the same buffer, as the key wrap uses it.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 &&
              static_cast<size_t>(n) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace nerilla
