// Messages of the auxiliary content synchronisation protocol.
//
// A message is a 16-byte key (the protocol's prefix, the kind byte, three zero bytes), 0x83,
// a 3-byte big-endian value length and the value, which starts with a 4-byte request
// identifier. All numbers are big-endian. Texts are either trailing (to the end of the value,
// with their zero byte) or counted (0x83, a 3-byte length that counts the zero byte, the
// bytes).
//
// Builders write one message into buffer and return its length, or -1 when capacity does not
// hold it. Request parsers return 20 + the value length, or -1. Response parsers return 20 +
// the value length, the negated response code when it is not 0, or -1. Texts handed out by
// parsers are copies the caller frees with free().
#ifndef CAPTIONCTL_SMPTE_CODEC_H
#define CAPTIONCTL_SMPTE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <ctime>

enum smpte_kind : uint8_t {
    SMPTE_ANNOUNCE_REQUEST = 0x00,
    SMPTE_ANNOUNCE_RESPONSE = 0x01,
    SMPTE_NEW_LEASE_REQUEST = 0x02,
    SMPTE_NEW_LEASE_RESPONSE = 0x03,
    SMPTE_GET_STATUS_REQUEST = 0x04,
    SMPTE_GET_STATUS_RESPONSE = 0x05,
    SMPTE_SET_LOCATION_REQUEST = 0x06,
    SMPTE_SET_LOCATION_RESPONSE = 0x07,
    SMPTE_OUTPUT_MODE_REQUEST = 0x08,
    SMPTE_OUTPUT_MODE_RESPONSE = 0x09,
    SMPTE_UPDATE_TIMELINE_REQUEST = 0x0A,
    SMPTE_UPDATE_TIMELINE_RESPONSE = 0x0B,
    SMPTE_TERMINATE_LEASE_REQUEST = 0x0C,
    SMPTE_TERMINATE_LEASE_RESPONSE = 0x0D,
};

enum {
    SMPTE_KEY_LENGTH = 16,
    SMPTE_HEADER_LENGTH = 20,      // key, 0x83 and the 3-byte length
    SMPTE_LONG_FORM = 0x83,        // BER long form with three length bytes
    SMPTE_TEXT_MAX = 4096,         // longest text a parser copies
    SMPTE_EXTENSION_LENGTH = 16,   // the one extension item value the builder writes
};

// One kind of message: its key byte, its name, and the value length when it is fixed
// (-1 when it depends on texts or items).
struct smpte_kind_info {
    smpte_kind kind;
    const char *name;
    int fixed_value_length;
};

// The fourteen kinds, by kind byte; nullptr for another byte.
const smpte_kind_info *smpte_kind_lookup(uint8_t kind);

// Writes the key of kind into key (16 bytes).
void smpte_make_key(smpte_kind kind, uint8_t *key);

// Cursor readers: each takes from *cursor (with *left bytes left), moves the cursor past
// what it took and returns 0, or -1 when the data does not hold it.
int smpte_take_bytes(const uint8_t **cursor, size_t *left, void *out, size_t count);
// count bytes as a text with a zero byte added (out holds count + 1 bytes).
int smpte_take_text(const uint8_t **cursor, size_t *left, char *out, size_t count);
// One byte (the code), then a counted text copied into text (room bytes, zero-terminated).
int smpte_take_code_and_text(const uint8_t **cursor, size_t *left, uint8_t *code, char *text,
                             size_t room);

// Builders.
int smpte_build_announce_request(uint8_t *buf, size_t cap, uint32_t id, const char *description);
int smpte_build_announce_response(uint8_t *buf, size_t cap, uint32_t id, const char *description);
// The same with the time given (the responder's clock).
int smpte_build_announce_response_at(uint8_t *buf, size_t cap, uint32_t id, const char *description,
                                     time_t now);
int smpte_build_new_lease_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t seconds);
int smpte_build_new_lease_response(uint8_t *buf, size_t cap, uint32_t id);
int smpte_build_get_status_request(uint8_t *buf, size_t cap, uint32_t id);
int smpte_build_get_status_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t status,
                                    const char *text);
int smpte_build_set_location_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t playout,
                                     const char *location);
int smpte_build_set_location_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code,
                                      const char *text);
int smpte_build_output_mode_request(uint8_t *buf, size_t cap, uint32_t id, uint8_t mode);
int smpte_build_output_mode_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code,
                                     const char *text);
int smpte_build_update_timeline_request(uint8_t *buf, size_t cap, uint32_t id, uint32_t playout,
                                        uint64_t position, int32_t numerator, int32_t denominator,
                                        const uint8_t *extension);
int smpte_build_update_timeline_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code,
                                         const char *text);
int smpte_build_terminate_lease_request(uint8_t *buf, size_t cap, uint32_t id);
int smpte_build_terminate_lease_response(uint8_t *buf, size_t cap, uint32_t id, uint8_t code,
                                         const char *text);

// Request parsers.
int smpte_parse_announce_request(const uint8_t *data, size_t len, uint32_t *id, int32_t *time,
                                 char **description);
int smpte_parse_new_lease_request(const uint8_t *data, size_t len, uint32_t *id, uint32_t *seconds);
int smpte_parse_get_status_request(const uint8_t *data, size_t len, uint32_t *id);
int smpte_parse_set_location_request(const uint8_t *data, size_t len, uint32_t *id,
                                     uint32_t *playout, char **location);
int smpte_parse_output_mode_request(const uint8_t *data, size_t len, uint32_t *id, uint8_t *mode);
int smpte_parse_update_timeline_request(const uint8_t *data, size_t len, uint32_t *id,
                                        uint32_t *playout, uint64_t *position, int32_t *numerator,
                                        int32_t *denominator, uint8_t *extension);
int smpte_parse_terminate_lease_request(const uint8_t *data, size_t len, uint32_t *id);

// Response parsers (text and room: where the response text goes; text may be nullptr).
int smpte_parse_announce_response(const uint8_t *data, size_t len, uint32_t id, int32_t *time,
                                  char **description);
int smpte_parse_new_lease_response(const uint8_t *data, size_t len, uint32_t id);
int smpte_parse_get_status_response(const uint8_t *data, size_t len, uint32_t id, char *text,
                                    size_t room);
int smpte_parse_set_location_response(const uint8_t *data, size_t len, uint32_t id, char *text,
                                      size_t room);
int smpte_parse_output_mode_response(const uint8_t *data, size_t len, uint32_t id, char *text,
                                     size_t room);
int smpte_parse_update_timeline_response(const uint8_t *data, size_t len, uint32_t id, char *text,
                                         size_t room);
int smpte_parse_terminate_lease_response(const uint8_t *data, size_t len, uint32_t id, char *text,
                                         size_t room);

#endif
