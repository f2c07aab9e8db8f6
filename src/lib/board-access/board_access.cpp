// The board access layer: opening the board, the requests with handling of their own,
// the transfer cipher, the device key and the security manager's endpoint.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "board_keys.h"
#include "nerilla_board.h"

namespace {

constexpr const char *SM_ADDRESS_FILE = "/quorin/etc/nerilla/sm_address";
constexpr const char *SM_DEFAULT_ADDRESS = "127.0.0.1";
constexpr int RETRIES = 10;

// Tests a bit of the information block that board_open has read. When it is set, the device key
// crosses the board interface under the transfer cipher.
bool protected_transfers(const BOARD_T *board)
{
    return (board->info[4] & 0x02) != 0;
}

// Tells whether selector 1 is accepted for the address requests; board_sm_endpoint also chooses
// its port by it.
bool second_sm_address(const BOARD_T *board)
{
    return (board->info[6] & 0x80) != 0;
}

// The transfer cipher over whole blocks of an internal buffer; false without the key.
bool transfer_cipher(bool encrypt, const void *source, void *destination, size_t length)
{
    nerilla::KeyHolder key(nerilla::Key::Transfer);
    if (!key.ok())
        return false;
    return nerilla::aes_ecb(key.bytes(), encrypt, static_cast<const uint8_t *>(source),
                            static_cast<uint8_t *>(destination), length);
}

// Rounds up to the cipher's 16-byte block: 0 stays 0, 16 stays 16 and 17 becomes 32.
size_t whole_blocks(size_t length)
{
    return (length + 15) / 16 * 16;
}

// Makes at most RETRIES calls in all, the first included. Only -EINTR leads to another call;
// success or any other error returns at once, and ten interruptions in a row return -EINTR.
int retried(BOARD_T *board, int row, void *record)
{
    int rc = -EINTR;
    for (int i = 0; i < RETRIES && rc == -EINTR; ++i)
        rc = board_request(board, row, record);
    return rc;
}

bool parses_as_rsa_key(const uint8_t *data, long length)
{
    // d2i_PrivateKey advances the pointer it is given, so it gets a copy. Where it stops is not
    // compared with length, so bytes after the key do not make the test fail.
    const unsigned char *p = data;
    EVP_PKEY *key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
    EVP_PKEY_free(key);
    return key != nullptr;
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A request can succeed and still carry no address, which shows as a first word of all ones; that
// becomes -ENODEV. After a failed request the record is not looked at and the error passes
// through.
int address_answer(int rc, const board_address_rec *record)
{
    return rc == 0 && record->words[0] == 0xFFFFFFFFu ? -ENODEV : rc;
}

// Takes the first word of the file's first line if it is a dotted IPv4 address. A missing, empty
// or malformed file gives the default, so the result can be used in an endpoint without another
// check.
std::string default_sm_address()
{
    char text[64] = {};
    // The "e" makes the descriptor close on exec, so child programs do not inherit it.
    FILE *f = fopen(SM_ADDRESS_FILE, "re");
    if (f) {
        if (!fgets(text, sizeof text, f))
            text[0] = 0;
        fclose(f);
    }
    // fgets keeps the line end and inet_pton refuses trailing characters, so the text must be cut
    // before it is parsed.
    text[strcspn(text, " \t\r\n")] = 0;
    struct in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return SM_DEFAULT_ADDRESS;
    return text;
}

}  // namespace

// Returns a handle only once the information block is read and the channel call has succeeded;
// each failure after the descriptor is opened closes the board again. The block has to be loaded
// here because later calls choose their behaviour from its bits.
extern "C" BOARD_T *board_open(void)
{
    BOARD_T *board = board_open_descriptor();
    if (!board)
        return nullptr;
    if (board_request(board, BOARD_ROW_INFO, board->info) != 0) {
        board_close(board);
        return nullptr;
    }
    // Failure of the extended request is tolerated. The block is then built from the basic one:
    // bytes 4 to 7 move to the front, bytes 16 to 19 keep their offset and the rest is zero.
    if (board_request(board, BOARD_ROW_INFO_EXT, board->info_ext) != 0) {
        memset(board->info_ext, 0, sizeof board->info_ext);
        memcpy(board->info_ext, board->info + 4, 4);
        memcpy(board->info_ext + 16, board->info + 16, 4);
    }
    if (board_channel(board, 5) != 0) {
        board_close(board);
        return nullptr;
    }
    return board;
}

// Gives out the handle's own bytes, not a copy; protected_transfers and second_sm_address test
// these same bytes.
extern "C" const uint8_t *board_info(BOARD_T *board)
{
    return board->info;
}

extern "C" const uint8_t *board_info_ext(BOARD_T *board)
{
    return board->info_ext;
}

// After a failed request only byte 15 is cleared here and the error is returned. A request that
// succeeds with 0xFF in the first byte is reported as -1.
extern "C" int board_serial(BOARD_T *board, uint8_t record[32])
{
    int rc = board_request(board, BOARD_ROW_SERIAL, record);
    if (rc != 0) {
        record[15] = 0;
        return rc;
    }
    return record[0] == 0xFF ? -1 : 0;
}

// Overwrites byte 31 with the sum of the 31 bytes before it, modulo 256. With each of them 0x10
// the sum is 0x1F0 and 0xF0 is stored.
extern "C" int board_checksummed(BOARD_T *board, uint8_t record[32])
{
    uint8_t sum = 0;
    for (int i = 0; i < 31; ++i)
        sum = uint8_t(sum + record[i]);
    record[31] = sum;
    return board_request(board, BOARD_ROW_CHECKSUMMED, record);
}

extern "C" int board_retry_48(BOARD_T *board, void *record)
{
    return retried(board, BOARD_ROW_RETRY_48, record);
}

extern "C" int board_retry_82(BOARD_T *board, void *record)
{
    return retried(board, BOARD_ROW_RETRY_82, record);
}

// A length of all ones after a successful request means there is no data and becomes -1;
// board_data_4c makes no such check.
extern "C" int board_data_49(BOARD_T *board, board_data_rec *record, uint32_t selector)
{
    record->selector = selector;
    int rc = board_request(board, BOARD_ROW_DATA_49, record);
    return rc == 0 && record->length == 0xFFFFFFFFu ? -1 : rc;
}

extern "C" int board_data_49_short(BOARD_T *board, board_data_rec *record)
{
    return board_data_49(board, record, 0);
}

extern "C" int board_data_4c(BOARD_T *board, board_data_rec *record, uint32_t selector)
{
    record->selector = selector;
    return board_request(board, BOARD_ROW_DATA_4C, record);
}

extern "C" int board_data_4c_short(BOARD_T *board, board_data_rec *record)
{
    return board_data_4c(board, record, 0);
}

// Reads the key record, deciphers it if transfers are protected, and accepts the data either as an
// RSA private key in DER or as such a key wrapped under the key encryption key. On success the
// record holds the plain DER key and its length in both cases.
extern "C" int board_device_key(BOARD_T *board, board_key_rec *record, uint32_t selector)
{
    memset(record, 0, sizeof *record);
    record->selector = selector;
    bool prot = protected_transfers(board);
    // With protected transfers, selector 0 is refused before the board is asked.
    if (selector == 0 && prot)
        return -EINVAL;
    int rc = board_request(board, BOARD_ROW_DEVICE_KEY, record);
    if (rc != 0)
        return rc;
    uint32_t length = record->length;
    if (prot) {
        if (!transfer_cipher(false, record, record, BOARD_KEY_DATA_SIZE)) {
            OPENSSL_cleanse(record, sizeof *record);
            return -1;
        }
        // In the protected form the length is the first four deciphered bytes, high byte first, so
        // it can be read only after the cipher has run.
        length = be32(reinterpret_cast<uint8_t *>(record));
    }
    // The length comes from the board and bounds the reads of record->data below, so it must be
    // checked before the parser or the unwrapping uses it.
    if (length == 0xFFFFFFFFu || length > BOARD_KEY_DATA_SIZE)
        return -1;
    if (parses_as_rsa_key(record->data, length)) {
        record->length = length;
        return 0;
    }
    nerilla::KeyHolder kek(nerilla::Key::KeyEncryption);
    if (!kek.ok())
        return -1;
    int plain_length = 0;
    uint8_t *plain = key_unwrap(kek.bytes(), record->data, int(length), &plain_length);
    // The first attempt runs with the counter setting as it stands; only if that fails is the full
    // counter switched on and the same data tried again.
    if (!plain) {
        key_wrap_set_full_counter(1);
        plain = key_unwrap(kek.bytes(), record->data, int(length), &plain_length);
    }
    if (!plain)
        return -1;
    int rc2 = -1;
    // The unwrapped bytes must parse as a key and fit the record before the record is wiped and
    // refilled. If either test fails, the record keeps what was read.
    if (parses_as_rsa_key(plain, plain_length) && plain_length <= BOARD_KEY_DATA_SIZE) {
        OPENSSL_cleanse(record, sizeof *record);
        record->selector = selector;
        memcpy(record->data, plain, size_t(plain_length));
        record->length = uint32_t(plain_length);
        rc2 = 0;
    }
    // The unwrapped buffer belongs to this function and holds a private key, so it is wiped before
    // it is freed, whether or not the key was accepted.
    OPENSSL_cleanse(plain, size_t(plain_length));
    free(plain);
    return rc2;
}

// Without protected transfers the caller's record goes to the board as it is. Otherwise a copy is
// enciphered and sent through a different request, so the caller's record stays readable.
extern "C" int board_store_device_key(BOARD_T *board, board_key_rec *record, uint32_t selector)
{
    record->selector = selector;
    if (!protected_transfers(board))
        return board_request(board, BOARD_ROW_STORE_KEY, record);
    board_key_rec copy;
    memcpy(&copy, record, sizeof copy);
    // The length goes in front, high byte first, before enciphering, because board_device_key
    // reads it back from there after deciphering.
    put_be32(reinterpret_cast<uint8_t *>(&copy), record->length);
    int rc = -1;
    if (transfer_cipher(true, &copy, &copy, BOARD_KEY_DATA_SIZE))
        rc = board_request(board, BOARD_ROW_STORE_KEY_PROT, &copy);
    // If the cipher fails the copy still holds the key in the clear, so it is wiped on both paths.
    OPENSSL_cleanse(&copy, sizeof copy);
    return rc;
}

extern "C" int board_rsa_decrypt(BOARD_T *board, board_rsa_rec *record)
{
    return board_request(board, BOARD_ROW_RSA_DECRYPT, record);
}

extern "C" int board_rsa_sign(BOARD_T *board, board_rsa_rec *record)
{
    return board_request(board, BOARD_ROW_RSA_SIGN, record);
}

// Needs the board's capability and a count from 1 to 12. The count is only checked here; the
// request receives the record alone.
extern "C" int board_counted_53(BOARD_T *board, void *record, int count)
{
    if (!board_has_capability(board, BOARD_ROW_COUNTED_53) || count < 1 || count > 12)
        return -EINVAL;
    return board_request(board, BOARD_ROW_COUNTED_53, record);
}

// The value itself, 0 to 11, is passed to the request, whereas board_value_5e passes the address
// of its value.
extern "C" int board_value_54(BOARD_T *board, int value)
{
    if (!board_has_capability(board, BOARD_ROW_VALUE_54) || value < 0 || value > 11)
        return -EINVAL;
    return board_request_value(board, BOARD_ROW_VALUE_54, unsigned(value));
}

extern "C" int board_value_5e(BOARD_T *board, int value)
{
    if (!board_has_capability(board, BOARD_ROW_VALUE_5E) || value < -200 || value > 200)
        return -EINVAL;
    return board_request(board, BOARD_ROW_VALUE_5E, &value);
}

// The caller's value is written only on success and may be null when only the result code matters.
extern "C" int board_get_5f(BOARD_T *board, int *value)
{
    int v = 0;
    int rc = board_request(board, BOARD_ROW_GET_5F, &v);
    if (rc == 0 && value)
        *value = v;
    return rc;
}

extern "C" int board_trigger_5c(BOARD_T *board)
{
    return board_request(board, BOARD_ROW_TRIGGER_5C, nullptr);
}

extern "C" int board_secret_62(BOARD_T *board, board_secret_rec *record)
{
    int rc = board_request(board, BOARD_ROW_SECRET_62, record);
    if (rc != 0)
        return rc;
    // A reported length beyond the data field is cut to the field's size, then rounded up to whole
    // blocks: 20 bytes decipher as 32. A length of 0 skips the cipher and counts as success.
    size_t length = record->length > sizeof record->data ? sizeof record->data : record->length;
    if (length && !transfer_cipher(false, record->data, record->data, whole_blocks(length)))
        return -1;
    return 0;
}

// out is written only on success, and the local record, which may hold the deciphered secret, is
// wiped on both paths.
extern "C" int board_secret_62_read(BOARD_T *board, uint32_t selector, uint8_t out[16])
{
    board_secret_rec record;
    memset(&record, 0, sizeof record);
    record.selector = selector;
    int rc = board_secret_62(board, &record);
    if (rc == 0)
        memcpy(out, record.data, 16);
    OPENSSL_cleanse(&record, sizeof record);
    return rc;
}

extern "C" int board_get_77(BOARD_T *board, int *value)
{
    int v = 0;
    int rc = board_request(board, BOARD_ROW_GET_77, &v);
    if (rc == 0 && value)
        *value = v;
    return rc;
}

extern "C" int board_sm_address(BOARD_T *board, board_address_rec *record)
{
    return address_answer(board_request(board, BOARD_ROW_SM_ADDRESS, record), record);
}

// On failure address and port keep the values the caller had in them.
extern "C" int board_sm_address_words(BOARD_T *board, uint32_t *address, uint32_t *port)
{
    board_address_rec record = {};
    int rc = board_sm_address(board, &record);
    if (rc == 0) {
        *address = record.words[0];
        *port = record.words[1];
    }
    return rc;
}

extern "C" int board_sm_address_own(board_address_rec *record)
{
    BOARD_T *board = board_open();
    if (!board)
        return -1;
    int rc = board_sm_address(board, record);
    board_close(board);
    return rc;
}

// Selector 0 is accepted on every board, selector 1 only where the information block announces a
// second address. A refused selector leaves the record untouched.
extern "C" int board_sm_address_sel(BOARD_T *board, board_address_rec *record, uint16_t selector)
{
    if (selector > 1 || (selector == 1 && !second_sm_address(board)))
        return -EINVAL;
    record->selector = selector;
    return address_answer(board_request(board, BOARD_ROW_SM_ADDRESS_SEL, record), record);
}

extern "C" int board_sm_address_sel_words(BOARD_T *board, uint16_t selector, uint32_t *address, uint32_t *port)
{
    board_address_rec record = {};
    int rc = board_sm_address_sel(board, &record, selector);
    if (rc == 0) {
        *address = record.words[0];
        *port = record.words[1];
    }
    return rc;
}

extern "C" int board_sm_address_sel_own(board_address_rec *record, uint16_t selector)
{
    // Refuses an impossible selector without opening the board. Whether selector 1 is available
    // depends on the information block, so that check waits until the board is open.
    if (selector > 1)
        return -EINVAL;
    BOARD_T *board = board_open();
    if (!board)
        return -1;
    int rc = board_sm_address_sel(board, record, selector);
    board_close(board);
    return rc;
}

extern "C" int board_sm_set(BOARD_T *board, uint32_t a, uint32_t b, uint32_t c)
{
    board_address_rec record = {{a, b, c}, 0, 0};
    return board_request(board, BOARD_ROW_SM_SET, &record);
}

extern "C" int board_sm_set_sel(BOARD_T *board, uint32_t a, uint32_t b, uint32_t c, uint16_t selector)
{
    if (selector > 1 || (selector == 1 && !second_sm_address(board)))
        return -EINVAL;
    board_address_rec record = {{a, b, c}, selector, 0};
    return board_request(board, BOARD_ROW_SM_SET_SEL, &record);
}

// The request fills a 20-byte record. Its first four bytes stay as they came and the other 16, one
// cipher block, are deciphered in place; without the transfer key the result is -1.
static int unsealed(BOARD_T *board, int row, uint8_t record[20])
{
    int rc = board_request(board, row, record);
    if (rc != 0)
        return rc;
    return transfer_cipher(false, record + 4, record + 4, 16) ? 0 : -1;
}

extern "C" int board_unsealed_80(BOARD_T *board, uint8_t record[20])
{
    return unsealed(board, BOARD_ROW_UNSEALED_80, record);
}

extern "C" int board_unsealed_93(BOARD_T *board, uint8_t record[20])
{
    return unsealed(board, BOARD_ROW_UNSEALED_93, record);
}

// Works on a local copy, so in is not changed and out is written only on success. Larger buffers
// are accepted, but only their first 16 bytes take part.
extern "C" int board_exchange_8a(BOARD_T *board, const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size)
{
    if (!in || !out || in_size < 16 || out_size < 16)
        return -1;
    uint8_t record[16];
    memcpy(record, in, 16);
    int rc = board_request(board, BOARD_ROW_EXCHANGE_8A, record);
    if (rc == 0)
        memcpy(out, record, 16);
    return rc;
}

extern "C" int board_read_8b(BOARD_T *board, uint8_t *out, size_t out_size)
{
    if (!out || out_size < 16)
        return -1;
    return board_request(board, BOARD_ROW_READ_8B, out);
}

extern "C" int board_own_set_78(int value)
{
    BOARD_T *board = board_open();
    if (!board)
        return -1;
    int rc = board_request(board, BOARD_ROW_OWN_SET_78, &value);
    board_close(board);
    return rc;
}

// The value and the error share the return: -1 means that the board could not be opened or that
// the request failed.
extern "C" int board_own_get_79(void)
{
    BOARD_T *board = board_open();
    if (!board)
        return -1;
    int value = 0;
    int rc = board_request(board, BOARD_ROW_OWN_GET_79, &value);
    board_close(board);
    return rc == 0 ? value : -1;
}

extern "C" int board_no_request(int *out)
{
    if (out)
        *out = 0;
    return 0;
}

// Callers pass whole blocks; a length that is not a multiple of 16 would run the
// cipher past the buffer and is refused.
extern "C" int board_encipher(const void *source, void *destination, size_t length)
{
    if (!source || !destination || length % 16 != 0)
        return -1;
    return transfer_cipher(true, source, destination, length) ? 0 : -1;
}

// The length rule is that of board_encipher: a length of 0 passes the check, 15 is refused.
extern "C" int board_decipher(const void *source, void *destination, size_t length)
{
    if (!source || !destination || length % 16 != 0)
        return -1;
    return transfer_cipher(false, source, destination, length) ? 0 : -1;
}

// Starts from the configured or default address and replaces it only if the board gives one, so a
// board that cannot be opened still yields an endpoint. On a board with a second address only
// selector 1 is asked; if that fails, the starting endpoint stays and the first address is not
// tried.
extern "C" char *board_sm_endpoint(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return nullptr;
    buffer[size - 1] = 0;
    std::string endpoint = default_sm_address() + ":11730";
    if (BOARD_T *board = board_open()) {
        board_address_rec record = {};
        char dotted[INET_ADDRSTRLEN] = {};
        if (second_sm_address(board)) {
            // inet_ntop takes the word's bytes in memory order, so the board's address word must
            // already be in network byte order.
            if (board_sm_address_sel(board, &record, 1) == 0 &&
                inet_ntop(AF_INET, &record.words[0], dotted, sizeof dotted))
                endpoint = std::string(dotted) + ":43750";
        } else if (board_sm_address(board, &record) == 0 &&
                   inet_ntop(AF_INET, &record.words[0], dotted, sizeof dotted)) {
            endpoint = std::string(dotted) + ":11730";
        }
        board_close(board);
    }
    // An endpoint longer than size - 1 characters is cut and still terminated; the returned
    // pointer does not show that it was cut.
    snprintf(buffer, size, "%s", endpoint.c_str());
    return buffer;
}
