// The board access and identity layer over the security/FPGA board's driver
// ("/dev/nerilla0"): one open board context, the capability-checked driver requests,
// the transfer cipher, the device key and its RFC 3394 key wrap, and the identity
// (serial number, product name, private-key operations) above it.
//
// Results: 0 or a count on success; -1, -22 (missing capability), -19 (no
// security-manager address) or the driver's negative errno on failure.
#ifndef NERILLA_BOARD_H
#define NERILLA_BOARD_H

#include <stddef.h>
#include <stdint.h>

#include "board_requests.h"

#ifdef __cplusplus
extern "C" {
#endif

struct board {
    int descriptor;
    uint8_t info[24];
    uint8_t info_ext[32];
};

enum {
    BOARD_INFO_SIZE = 24,
    BOARD_INFO_EXT_SIZE = 32,
    BOARD_KEY_DATA_SIZE = 1536,
    BOARD_DATA_SIZE = 300,
};

// Device key record.
struct board_key_rec {
    uint32_t length;
    uint8_t data[BOARD_KEY_DATA_SIZE];
    uint32_t selector;
} __attribute__((packed));

// Board data record.
struct board_data_rec {
    uint32_t length;
    uint8_t data[BOARD_DATA_SIZE];
    uint32_t selector;
} __attribute__((packed));

// RSA request record.
struct board_rsa_rec {
    uint32_t length;
    uint8_t data[BOARD_DATA_SIZE];
} __attribute__((packed));

// Security-manager address record.
struct board_address_rec {
    uint32_t words[3];
    uint16_t selector;
    uint16_t pad;
} __attribute__((packed));

// Record of requests 0x62.
struct board_secret_rec {
    uint32_t selector;
    uint8_t data[32];
    uint32_t length;
} __attribute__((packed));

#ifdef __cplusplus
static_assert(sizeof(struct board_key_rec) == 1544, "device key record");
static_assert(sizeof(struct board_data_rec) == 308, "board data record");
static_assert(sizeof(struct board_rsa_rec) == 304, "RSA request record");
static_assert(sizeof(struct board_address_rec) == 16, "address record");
static_assert(sizeof(struct board_secret_rec) == 40, "record 0x62");
#endif

// ---- Device path operations (also carried by the self-test tools) ----
const char *board_device_path(void);
void board_set_device_path(const char *path);
int board_close(BOARD_T *board);
// Opens the device path read-write into a new context holding only the descriptor;
// none when memory or the open fails.
BOARD_T *board_open_descriptor(void);
// The checked request of one row: -22 without calling the driver when the board lacks
// the row's capability, else 0 or the driver's -errno.
int board_request(BOARD_T *board, int row, void *record);
int board_request_value(BOARD_T *board, int row, unsigned long value);
int board_has_capability(const BOARD_T *board, int row);

// ---- Board access layer ----
BOARD_T *board_open(void);
const uint8_t *board_info(BOARD_T *board);
const uint8_t *board_info_ext(BOARD_T *board);
int board_serial(BOARD_T *board, uint8_t record[32]);
int board_checksummed(BOARD_T *board, uint8_t record[32]);
int board_retry_48(BOARD_T *board, void *record);
int board_retry_82(BOARD_T *board, void *record);
int board_data_49(BOARD_T *board, struct board_data_rec *record, uint32_t selector);
int board_data_49_short(BOARD_T *board, struct board_data_rec *record);
int board_data_4c(BOARD_T *board, struct board_data_rec *record, uint32_t selector);
int board_data_4c_short(BOARD_T *board, struct board_data_rec *record);
int board_device_key(BOARD_T *board, struct board_key_rec *record, uint32_t selector);
int board_store_device_key(BOARD_T *board, struct board_key_rec *record, uint32_t selector);
int board_rsa_decrypt(BOARD_T *board, struct board_rsa_rec *record);
int board_rsa_sign(BOARD_T *board, struct board_rsa_rec *record);
int board_counted_53(BOARD_T *board, void *record, int count);
int board_value_54(BOARD_T *board, int value);
int board_value_5e(BOARD_T *board, int value);
int board_get_5f(BOARD_T *board, int *value);
int board_trigger_5c(BOARD_T *board);
int board_secret_62(BOARD_T *board, struct board_secret_rec *record);
int board_secret_62_read(BOARD_T *board, uint32_t selector, uint8_t out[16]);
int board_get_77(BOARD_T *board, int *value);
int board_sm_address(BOARD_T *board, struct board_address_rec *record);
int board_sm_address_words(BOARD_T *board, uint32_t *address, uint32_t *port);
int board_sm_address_own(struct board_address_rec *record);
int board_sm_address_sel(BOARD_T *board, struct board_address_rec *record, uint16_t selector);
int board_sm_address_sel_words(BOARD_T *board, uint16_t selector, uint32_t *address, uint32_t *port);
int board_sm_address_sel_own(struct board_address_rec *record, uint16_t selector);
int board_sm_set(BOARD_T *board, uint32_t a, uint32_t b, uint32_t c);
int board_sm_set_sel(BOARD_T *board, uint32_t a, uint32_t b, uint32_t c, uint16_t selector);
int board_unsealed_80(BOARD_T *board, uint8_t record[20]);
int board_unsealed_93(BOARD_T *board, uint8_t record[20]);
int board_exchange_8a(BOARD_T *board, const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);
int board_read_8b(BOARD_T *board, uint8_t *out, size_t out_size);
int board_own_set_78(int value);
int board_own_get_79(void);
int board_no_request(int *out);
int board_encipher(const void *source, void *destination, size_t length);
int board_decipher(const void *source, void *destination, size_t length);
char *board_sm_endpoint(char *buffer, size_t size);

// ---- Key wrapper (RFC 3394, AES-128) ----
uint8_t *key_wrap(const uint8_t *kek, const uint8_t *data, int length, int *out_length);
uint8_t *key_unwrap(const uint8_t *kek, const uint8_t *data, int length, int *out_length);
void key_wrap_set_full_counter(int full);

// ---- Identity layer ----
typedef struct identity IDENTITY_T;
enum { IDENTITY_BLOCK_SIZE = 40960 };

void identity_crypto_init(void);
void identity_crypto_cleanup(void);
IDENTITY_T *identity_open(int kind);
IDENTITY_T *identity_open_board(void);
void identity_close(IDENTITY_T *identity);
char *identity_serial(IDENTITY_T *identity);
char *identity_product_name(IDENTITY_T *identity);
struct evp_pkey_st *identity_private_key(IDENTITY_T *identity);
int identity_rsa_decrypt(IDENTITY_T *identity, const uint8_t *in, int length, uint8_t **out, int *out_length);
int identity_rsa_sign(IDENTITY_T *identity, const uint8_t *in, int length, uint8_t **out, int *out_length);
BOARD_T *identity_board(IDENTITY_T *identity);
const uint8_t *identity_block(IDENTITY_T *identity);
int identity_key_offset(IDENTITY_T *identity);
int identity_key_length(IDENTITY_T *identity);
int identity_read_serial_block(IDENTITY_T *identity, char *buffer);
int identity_read_key_block(IDENTITY_T *identity, uint8_t *buffer);

#ifdef __cplusplus
}
#endif

#endif
