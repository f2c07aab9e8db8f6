// The identity layer: serial number, product name and the device key's private-key
// operations, on the board when it can and otherwise with the crypto library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "nerilla_board.h"

// Owns the board, the block and the cached product name, which identity_close releases. Only kinds
// 0 and 1 have a board; kinds 2 and 3 leave it null. The key offset and length keep the zeros from
// calloc.
struct identity {
    BOARD_T *board;
    uint8_t *block;
    int key_offset;
    int key_length;
    int kind;
    char *product_name;
};

namespace {

constexpr const char *PRODUCT_NAME_FILE = "/quorin/etc/oem/product_name";
// Indexed by kind - 2: kind 2 loads the first library and kind 3 the second.
constexpr const char *LIBRARY_PATHS[2] = {"/quorin/bin/libqrnlib.x86.so", "/quorin/bin/libqrnlib-mt.x86.so"};
constexpr const char *PRODUCT_NAMES[] = {"QVS1300", "QVS1200", "QVS1100", "ReelHaven", "RVX-M4", "RK-Edit", "QVS0900"};
constexpr int SIGN_BLOCK = 256;
// The 11 bytes are 00 01, at least eight FF and the 00 separator, so at most 245 data bytes fit in
// a block of 256.
constexpr int SIGN_PAD_LIMIT = SIGN_BLOCK - 11;

bool is_board_kind(const IDENTITY_T *id)
{
    return id->kind <= 1;
}

// Needs kind 2 or 3 and an allocated block. The library must offer IDENTITY_BLOCK_SIZE readable
// bytes at the pointer it returns.
bool load_block(IDENTITY_T *id)
{
    void *library = dlopen(LIBRARY_PATHS[id->kind - 2], RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return false;
    bool ok = false;
    auto get_pointer = reinterpret_cast<const void *(*)(void)>(dlsym(library, "qrnlib_get_pointer"));
    if (get_pointer) {
        const void *block = get_pointer();
        if (block) {
            // Copied before dlclose, since the pointer may lead into memory that goes away with
            // the library.
            memcpy(id->block, block, IDENTITY_BLOCK_SIZE);
            ok = true;
        }
    }
    dlclose(library);
    return ok;
}

// Takes the earliest error from the library's queue and removes it, so later entries stay queued.
void print_crypto_error()
{
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    printf("Err: %s\n", text);
}

// Runs one private-key operation into a new buffer of the modulus size.
int private_key_operation(IDENTITY_T *id, bool decrypt, const uint8_t *in, int length, uint8_t **out,
                          int *out_length)
{
    EVP_PKEY *key = identity_private_key(id);
    if (!key) {
        printf("failed to extract key");
        return -1;
    }
    // Goes in as the buffer's capacity and comes back from the operation as the number of bytes
    // written.
    size_t size = size_t(EVP_PKEY_get_size(key));
    auto *buffer = static_cast<uint8_t *>(malloc(size));
    EVP_PKEY_CTX *ctx = buffer ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    bool ok = false;
    if (ctx) {
        // Decryption expects OAEP. Signing sets no digest, so the input bytes are padded as they
        // are, without a digest header; with a 256-byte modulus that allows 245 bytes.
        if (decrypt)
            ok = EVP_PKEY_decrypt_init(ctx) == 1 &&
                 EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
                 EVP_PKEY_decrypt(ctx, buffer, &size, in, size_t(length)) == 1;
        else
            ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                 EVP_PKEY_sign(ctx, buffer, &size, in, size_t(length)) == 1;
        // An empty result counts as a failure, so a successful call hands out at least one byte.
        ok = ok && size >= 1;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) {
        print_crypto_error();
        free(buffer);
        return -1;
    }
    *out = buffer;
    *out_length = int(size);
    return 0;
}

// Hands the record's answer to the caller in a new buffer.
int board_answer(const board_rsa_rec &record, uint8_t **out, int *out_length)
{
    // The length comes back from the driver, so it is limited to the 300 bytes the record can hold
    // before it sizes the copy.
    uint32_t length = record.length > uint32_t(BOARD_DATA_SIZE) ? uint32_t(BOARD_DATA_SIZE) : record.length;
    // malloc(0) may return null, which would look like a lack of memory; an empty answer gets one
    // byte instead.
    auto *buffer = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!buffer)
        return -1;
    memcpy(buffer, record.data, length);
    *out = buffer;
    *out_length = int(length);
    return 0;
}

}  // namespace

extern "C" void identity_crypto_init(void)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                        nullptr);
}

extern "C" void identity_crypto_cleanup(void) {}

// Both branches allocate the block, though only kinds 2 and 3 fill it. A failure at any step goes
// through identity_close, which copes with the members still null from calloc.
extern "C" IDENTITY_T *identity_open(int kind)
{
    if (kind < 0 || kind > 3)
        return nullptr;
    auto *id = static_cast<IDENTITY_T *>(calloc(1, sizeof(IDENTITY_T)));
    if (!id)
        return nullptr;
    id->kind = kind;
    id->block = static_cast<uint8_t *>(calloc(1, IDENTITY_BLOCK_SIZE));
    bool ok = id->block != nullptr;
    if (ok && kind <= 1) {
        id->board = board_open();
        ok = id->board != nullptr;
    } else if (ok) {
        // The block is held scrambled by the library; the position of the device key in
        // it is not read here.
        ok = load_block(id);
    }
    if (!ok) {
        identity_close(id);
        return nullptr;
    }
    return id;
}

extern "C" IDENTITY_T *identity_open_board(void)
{
    return identity_open(0);
}

extern "C" void identity_close(IDENTITY_T *id)
{
    if (!id)
        return;
    if (id->board)
        board_close(id->board);
    if (id->block) {
        // The block can carry key material, so it is wiped before the memory is given back.
        OPENSSL_cleanse(id->block, IDENTITY_BLOCK_SIZE);
        free(id->block);
    }
    free(id->product_name);
    free(id);
}

// Returns a new string that the caller frees, or null for the library kinds and when the board
// gives no serial.
extern "C" char *identity_serial(IDENTITY_T *id)
{
    if (!id || !is_board_kind(id))
        return nullptr;
    uint8_t record[32] = {};
    if (board_serial(id->board, record) != 0)
        return nullptr;
    // One byte more than the 16 copied, so the zero from calloc ends the text even when the record
    // has no terminator in its first 16 bytes.
    auto *text = static_cast<char *>(calloc(1, 17));
    if (text)
        memcpy(text, record, strnlen(reinterpret_cast<char *>(record), 16));
    return text;
}

// Reads the file once per identity and keeps the result, so a later change of the file shows only
// in a new identity. The caller frees the copy it gets.
extern "C" char *identity_product_name(IDENTITY_T *id)
{
    if (!id->product_name) {
        char text[256] = {};
        if (FILE *f = fopen(PRODUCT_NAME_FILE, "re")) {
            size_t n = fread(text, 1, 255, f);
            text[n] = 0;
            fclose(f);
            // Keeps the first line only. A file that starts with a line break therefore gives an
            // empty name and the first built-in name is used.
            text[strcspn(text, "\r\n")] = 0;
        }
        id->product_name = strdup(text[0] ? text : PRODUCT_NAMES[0]);
        if (!id->product_name)
            return nullptr;
    }
    return strdup(id->product_name);
}

// Fetches the key from the board on every call and keeps no copy; the caller releases it with
// EVP_PKEY_free.
extern "C" EVP_PKEY *identity_private_key(IDENTITY_T *id)
{
    if (!id || !is_board_kind(id))
        return nullptr;  // the identity-library block's key is not read
    board_key_rec record;
    // Stays -1 for a kind 1 board without bit 0x80 in info[16], which is then not asked at all.
    // Kind 0 uses selector 0 and kind 1 selector 1.
    int rc = -1;
    if (id->kind == 0)
        rc = board_device_key(id->board, &record, 0);
    else if (id->board->info[16] & 0x80)
        rc = board_device_key(id->board, &record, 1);
    EVP_PKEY *key = nullptr;
    if (rc == 0) {
        // d2i_PrivateKey moves the pointer it is given, hence the separate variable. It stops at
        // the end of the DER data, so zero padding left by a key unwrap does no harm.
        const unsigned char *p = record.data;
        key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(record.length));
    }
    // The record held the private key in the clear; it is wiped whether or not parsing worked.
    OPENSSL_cleanse(&record, sizeof record);
    return key;
}

extern "C" int identity_rsa_decrypt(IDENTITY_T *id, const uint8_t *in, int length, uint8_t **out, int *out_length)
{
    if (!id || !in || length < 0 || !out || !out_length)
        return -1;
    if (id->kind == 0 && (id->board->info[4] & 0x02)) {
        board_rsa_rec record = {};
        // A longer input is cut to the record's capacity: 400 bytes are sent as 300.
        int n = length > BOARD_DATA_SIZE ? BOARD_DATA_SIZE : length;
        record.length = uint32_t(n);
        memcpy(record.data, in, size_t(n));
        int rc = board_rsa_decrypt(id->board, &record) == 0 ? board_answer(record, out, out_length) : -1;
        OPENSSL_cleanse(&record, sizeof record);
        return rc;
    }
    return private_key_operation(id, true, in, length, out, out_length);
}

extern "C" int identity_rsa_sign(IDENTITY_T *id, const uint8_t *in, int length, uint8_t **out, int *out_length)
{
    if (!id || !in || length < 0 || !out || !out_length)
        return -1;
    if (id->kind == 0 && (id->board->info[6] & 0x01)) {
        board_rsa_rec record = {};
        // An input of 256 bytes or more counts as a finished block: its first 256 bytes go out
        // with no padding added. Lengths from 246 to 255 are refused.
        if (length >= SIGN_BLOCK) {
            memcpy(record.data, in, SIGN_BLOCK);
        } else {
            if (length > SIGN_PAD_LIMIT)
                return -1;
            // PKCS#1 type-1 padding: 00 01 FF..FF 00 data.
            record.data[1] = 0x01;
            // The separator's index. For 245 bytes it is 10: FF fills indexes 2 to 9, index 10
            // keeps its zero from the initialiser, and the data runs from 11 to 255.
            int pad_end = SIGN_BLOCK - length - 1;
            memset(record.data + 2, 0xFF, size_t(pad_end - 2));
            memcpy(record.data + pad_end + 1, in, size_t(length));
        }
        record.length = SIGN_BLOCK;
        return board_rsa_sign(id->board, &record) == 0 ? board_answer(record, out, out_length) : -1;
    }
    return private_key_operation(id, false, in, length, out, out_length);
}

// The board still belongs to the identity and must not be closed by the caller; null for kinds 2
// and 3.
extern "C" BOARD_T *identity_board(IDENTITY_T *id)
{
    return id->board;
}

extern "C" const uint8_t *identity_block(IDENTITY_T *id)
{
    return id->block;
}

extern "C" int identity_key_offset(IDENTITY_T *id)
{
    return id->key_offset;
}

extern "C" int identity_key_length(IDENTITY_T *id)
{
    return id->key_length;
}

// The block's layout is the identity library's and is not read here: -1 for every kind.
extern "C" int identity_read_serial_block(IDENTITY_T *, char *)
{
    return -1;
}

extern "C" int identity_read_key_block(IDENTITY_T *, uint8_t *)
{
    return -1;
}
