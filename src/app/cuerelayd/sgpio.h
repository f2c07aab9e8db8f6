/*
 * The GPIO service's datagrams: 128 bytes to 127.0.0.1 port 42002 (and replies on port
 * 42000, which the relay daemon does not use).
 */
#ifndef CUERELAYD_SGPIO_H
#define CUERELAYD_SGPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SGPIO_PORT 42002
#define SGPIO_REPLY_PORT 42000
#define SGPIO_DATAGRAM 128
#define SGPIO_TEXT 64 /* a type-2 record's value text, zero included */

/* One record: type 1 carries an 8-byte payload, type 2 a value text. */
typedef struct sgpio_record {
    uint32_t type;
    union {
        uint8_t payload[8];
        char text[SGPIO_TEXT];
    } u;
} sgpio_record;

typedef struct sgpio_reply sgpio_reply;

/* A zeroed record of type 1 or 2 (NULL for another type or without memory). */
sgpio_record *sgpio_new_record(uint32_t type);
uint32_t sgpio_record_type(const sgpio_record *record);
void sgpio_free_record(sgpio_record *record);

/* Sends the record as one 128-byte datagram from a fresh socket; 0 when all of it went out. */
int sgpio_send(const sgpio_record *record);

/* The reply side: a socket bound to 127.0.0.1 port 42000 (NULL on failure). */
sgpio_reply *sgpio_open_reply(void);
/* Waits up to ms for one well-formed datagram; *out is a fresh record of its type (NULL for an
 * unknown type, still 0). -1 on time-out, error or a bad datagram. */
int sgpio_receive(sgpio_reply *reply, sgpio_record **out, int ms);
void sgpio_close(sgpio_reply *reply);

#ifdef __cplusplus
}
#endif

#endif
