/*
 * The KLV command protocol: message records (PACKER), the connection object (PROTOCOL)
 * and one request/reply exchange.
 *
 * A request value is the uint32 sequence number followed by the request's fields; a reply
 * value is the echoed sequence number, the reply's fields and a uint8 status (0 success,
 * 1 the server's handler failed). A reply's id is the request's id | PROTOCOL_REPLY_BIT.
 *
 * Exchanges are synchronous and blocking, one thread per PROTOCOL; the sequence counter is
 * process-wide and not locked. Every operation returns a PROTOCOL_* result code.
 */
#ifndef KLV_PROTOCOL_H
#define KLV_PROTOCOL_H

#include <stdint.h>

#include "klv/klv.h"
#include "klv/klvfixed.h"
#include "klv/membuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    PROTOCOL_OK = 0,
    PROTOCOL_IO_FAILURE = 1,      /* a read or write callback failed */
    PROTOCOL_NO_MEMORY = 2,       /* a buffer or record could not be allocated or grown */
    PROTOCOL_UNKNOWN_MESSAGE = 3, /* unknown key, or (server) no despatch entry or records */
    PROTOCOL_LENGTH_ERROR = 4,    /* field too short, item size mismatch, bad header length */
    PROTOCOL_INCOMPLETE = 5,      /* a field with no bytes left */
    PROTOCOL_UNEXPECTED_REPLY = 6,/* wrong reply key or sequence number */
    PROTOCOL_SERVER_FAILED = 8,   /* the reply's status byte is not 0 */
    PROTOCOL_BAD_FRAME = 9        /* (server) more than four length bytes, surplus bytes */
};

#define PROTOCOL_REPLY_BIT 0x8000u

typedef struct PROTOCOL PROTOCOL;

/* The description of one message kind or item kind; constant data. */
typedef struct PACKER {
    void (*Init)(void *record);  /* sets every field to zero */
    void (*Free)(void *record);  /* frees array or blob storage, then zeroes the record */
    uint8_t (*Pack)(PROTOCOL *protocol, const void *record, MEMBUF *mb);
    uint8_t (*Unpack)(PROTOCOL *protocol, void *record, MEMBUF *mb);
    uint32_t Id;                 /* request 1..160, reply 0x8000 | request, items 0x80A1.. */
    uint8_t UL[KLV_KEY_SIZE];    /* the message key; for items byte 1 is the item index */
    uint32_t NBytes;             /* messages: sizeof the record; items: the wire item size */
    uint32_t NFields;            /* number of fields */
    const char *Name;            /* "CMD_x", "REPLY_x" or the item name */
    uint32_t RecordSize;         /* sizeof the in-memory record: what every allocation uses */
} PACKER;

/* A server-side handler: fills reply from request; 0 for success. */
typedef int (*DESPATCH_HANDLER)(void *request, void *reply);

typedef struct DESPATCH {
    uint32_t Id;              /* request id */
    DESPATCH_HANDLER Handler; /* null ends the list */
    void *Context;            /* for the table's owner; the despatcher does not use it */
} DESPATCH;

/* Stream callbacks; ctx is IOCtx. read returns the count read (>= 1) or a negative value
 * (end of stream included); write returns the count written or a negative value. */
typedef int (*PROTOCOL_READ_FN)(void *ctx, void *buffer, uint32_t max);
typedef int (*PROTOCOL_WRITE_FN)(void *ctx, const void *data, uint32_t n);

/* One per connection, owned by the caller; holds no allocated resources. */
struct PROTOCOL {
    void *IOCtx;
    PROTOCOL_READ_FN IORead;
    PROTOCOL_WRITE_FN IOWrite;
    const PACKER *const *PackerTbl;
    const DESPATCH *DespatchTbl; /* server side only */
    uint32_t DespatchInCmd;      /* serve one request between sending and reading a reply */
    FIELD_OPS Ops;
};

/* Zeroes p, then sets the tables and a copy of ops; the caller sets IOCtx, IORead and
 * IOWrite afterwards. despatchTbl is null for a client. */
void ProtocolInit(PROTOCOL *p, const PACKER *const *packerTbl, const FIELD_OPS *ops,
                  const DESPATCH *despatchTbl);
/* Nothing to release; returns p. */
PROTOCOL *ProtocolCleanup(PROTOCOL *p);

/* Calls write until all n bytes are written: 0, or 1 on a failed write. */
uint8_t IOHandlerWrite(PROTOCOL *protocol, PROTOCOL_WRITE_FN write, const void *data, uint32_t n);
/* Calls IORead until exactly n bytes have arrived: 0, or 1 on a failed read. */
uint8_t IOHandlerRead(PROTOCOL *protocol, void *buffer, uint32_t n);

/* Replaces the value held in buffer by the whole message of record id (key, long-form
 * length, value): 0, or 2. */
uint8_t ProtocolEncodeHeader(PROTOCOL *protocol, MEMBUF *buffer, uint32_t id);
/* Reads the key and length at rindex of a buffer holding a whole message: 0 and *id,
 * 3 for an unknown key, 4 for an unreadable or zero length. */
uint8_t ProtocolDecodeHeader(PROTOCOL *protocol, uint32_t *id, MEMBUF *msg);

/* One exchange for request id: in and out are the request and reply records (both always
 * given). On success out holds the reply and owns its array or blob storage (release it
 * with ProtocolCleanupReply); on failure out has been freed and zeroed. */
uint8_t ProtocolCmd(PROTOCOL *protocol, uint32_t id, const void *in, void *out);
/* Frees the array or blob storage of a reply record of kind replyId. */
void ProtocolCleanupReply(PROTOCOL *protocol, uint32_t replyId, void *reply);
/* Server side: receives one request, runs its DespatchTbl handler and sends the reply. */
uint8_t ProtocolGetDespatchFn(PROTOCOL *protocol);

/* Arrays of items: uint32 count, uint32 item size, the items. */
uint8_t ProtocolPackBatch(PROTOCOL *protocol, const void *items, uint32_t count,
                          const PACKER *itemPacker, MEMBUF *mb);
/* Allocates *items (zeroed, freed by the record's Free); on failure *items is null. */
uint8_t ProtocolUnpackBatch(PROTOCOL *protocol, void **items, uint32_t *count,
                            const PACKER *itemPacker, MEMBUF *mb);
/* Blobs: count x itemsize raw bytes, the rest of the value. */
uint8_t ProtocolPackArray(PROTOCOL *protocol, const void *data, uint32_t count, uint32_t itemsize,
                          MEMBUF *mb);
/* Allocates *items (at least one byte), freed by the record's Free. */
uint8_t ProtocolUnpackArray(PROTOCOL *protocol, void **items, uint32_t *count, uint32_t itemsize,
                            MEMBUF *mb);

/* The first record of table with that Id, or null. */
const PACKER *ProtocolGetPACKER(const PACKER *const *table, uint32_t id);
/* The Id of the record whose UL equals key; 0 (after printing the key) when none. */
uint32_t ProtocolLookupUL(const PACKER *const *table, const uint8_t *key);
/* 0 when key is the UL of a record of protocol's packer table, 1 otherwise. */
int ProtocolCheckUL(PROTOCOL *protocol, const uint8_t *key);

#ifdef __cplusplus
}
#endif

#endif
