/* The old secure log: the record file (a header and a ring of 32768 fixed-size event
 * records) and the payload file (a header and a chain of chunks holding the records'
 * texts). Every header, slot and chunk header carries a SHA-1 digest that detects damage;
 * the record file can be repaired in place.
 *
 * On disk the numeric fields are big-endian and positions are 64-bit pairs whose high word
 * is always 0. In memory the structures below hold those fields in host order (the
 * appliance is little-endian), which is also the form their digests cover. */
#ifndef JOURNALTOOL_OLDLOG_H
#define JOURNALTOOL_OLDLOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DB_SLOTS 32768
#define RECORD_DB_BLOCK 256
#define RECORD_DB_FILE_SIZE ((RECORD_DB_SLOTS + 1) * RECORD_DB_BLOCK)
#define RECORD_DB_VERSION 0x00010000u
#define PAYLOAD_DB_VERSION 0x00010000u
#define PAYLOAD_KIND_TEXT 1u

/* A 32-byte digest field: SHA-1 in the first 20 bytes, then 12 zero bytes. */
typedef uint8_t OLDLOG_DIGEST[32];

typedef struct __attribute__((packed)) RECORD_DB_HEADER_T {
    char magic[4];        /* ".RDB" */
    uint32_t version;     /* 0x00010000 */
    uint32_t slot_size;   /* 256 */
    uint32_t last_id;     /* last record id issued */
    uint32_t next_slot;   /* 0 to 32767 */
    uint32_t wraps;       /* incremented each time slot 32767 is written */
    uint8_t zero24[8];
    OLDLOG_DIGEST digest;
    uint8_t zero64[192];
} RECORD_DB_HEADER_T;

typedef struct __attribute__((packed)) RECORD_DB_ENTRY_T {
    uint32_t id;            /* 0: empty slot */
    int32_t timestamp;      /* seconds since 1970 */
    uint8_t logger8[16];    /* the old logger's, kept as stored */
    uint32_t number;        /* the old logger's numeric field */
    uint32_t code;          /* event code */
    uint8_t logger32[36];
    uint32_t payload;       /* position of the payload's chunk header (low word) */
    uint32_t payload_high;  /* 0 */
    OLDLOG_DIGEST digest;
    uint8_t logger108[4];
    uint8_t composition[16];  /* composition UUID */
    uint8_t kdm[16];          /* key delivery message UUID */
    uint8_t logger144[112];
} RECORD_DB_ENTRY_T;

typedef struct __attribute__((packed)) PAYLOAD_DB_HEADER_T {
    char magic[4];      /* ".PDB" */
    uint32_t version;   /* 0x00010000 */
    uint32_t counter;   /* id of the last chunk stored */
    uint32_t first;     /* position of the chain's first chunk header, 0: none */
    uint32_t first_high;
    OLDLOG_DIGEST digest;
    uint8_t zero52[204];
} PAYLOAD_DB_HEADER_T;

typedef struct __attribute__((packed)) PAYLOAD_CHUNK_T {
    char magic[8];        /* "BDBRBMBI" */
    uint32_t id;          /* 0: free chunk */
    uint32_t kind;        /* 1: text */
    uint32_t length;      /* data bytes */
    OLDLOG_DIGEST data_digest;
    uint32_t data;        /* data position = header position + 256 */
    uint32_t data_high;
    uint32_t next;        /* next chunk header of the chain, 0: last */
    uint32_t next_high;
    OLDLOG_DIGEST digest;
    uint32_t slack;       /* bytes of the data area beyond length */
    uint8_t zero104[152];
} PAYLOAD_CHUNK_T;

#ifdef __cplusplus
static_assert(sizeof(RECORD_DB_HEADER_T) == 256, "record file header");
static_assert(sizeof(RECORD_DB_ENTRY_T) == 256, "record slot");
static_assert(sizeof(PAYLOAD_DB_HEADER_T) == 256, "payload file header");
static_assert(sizeof(PAYLOAD_CHUNK_T) == 256, "chunk header");
#endif

typedef struct RECORD_DB_T {
    int fd;
    RECORD_DB_HEADER_T header; /* host order */
} RECORD_DB_T;

typedef struct PAYLOAD_DB_T {
    int fd;
    PAYLOAD_DB_HEADER_T header; /* host order */
} PAYLOAD_DB_T;

/* ---- Record file (results 0 or -1 unless said otherwise) ---- */
RECORD_DB_T *record_db_open(const char *path);
RECORD_DB_T *record_db_create(const char *path);
int record_db_close(RECORD_DB_T *db);
int record_db_flush_header(RECORD_DB_T *db);
int record_db_read(RECORD_DB_T *db, RECORD_DB_ENTRY_T *entry, int i);
int record_db_append(RECORD_DB_T *db, RECORD_DB_ENTRY_T *entry);
/* Stores the slot's digest into entry->digest. */
void record_db_entry_digest(RECORD_DB_ENTRY_T *entry);
int record_db_verify_header(const RECORD_DB_T *db);
int record_db_verify_entry(const RECORD_DB_T *db, const RECORD_DB_ENTRY_T *entry);
int record_db_verify(RECORD_DB_T *db);
/* Slot indexes, or -1. */
int record_db_newest(RECORD_DB_T *db);
int record_db_oldest(RECORD_DB_T *db);
int record_db_repair_header(RECORD_DB_T *db);
int record_db_repair_records(RECORD_DB_T *db);
int record_db_fill_slot(RECORD_DB_T *db, int i);
uint32_t record_db_wraps(const RECORD_DB_T *db);
uint32_t record_db_slot_after_next(const RECORD_DB_T *db);

/* ---- Payload file ---- */
PAYLOAD_DB_T *payload_db_open(const char *path);
PAYLOAD_DB_T *payload_db_create(const char *path);
int payload_db_close(PAYLOAD_DB_T *db);
int payload_db_flush_header(PAYLOAD_DB_T *db);
int payload_db_verify_header(const PAYLOAD_DB_T *db);
int payload_db_read_chunk_header(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk, uint64_t position);
int payload_chunk_verify(const PAYLOAD_CHUNK_T *chunk);
int payload_db_read_chunk_data(PAYLOAD_DB_T *db, const PAYLOAD_CHUNK_T *chunk, void *buffer);
/* Walks the chain: 0 when it ends normally, -1 at the first damaged or misplaced chunk. */
int payload_db_verify(PAYLOAD_DB_T *db);
int payload_db_free_chunk(PAYLOAD_DB_T *db, uint64_t position);
/* A new chunk header (free with free()) describing the stored bytes, or NULL. */
PAYLOAD_CHUNK_T *payload_db_put(PAYLOAD_DB_T *db, uint32_t kind, const void *data, uint32_t length);
int payload_db_write_chunk_header(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk);
int payload_db_write_chunk(PAYLOAD_DB_T *db, PAYLOAD_CHUNK_T *chunk, const void *data);
/* The file's size in bytes, or 0 when it cannot be had. */
uint64_t payload_db_size(const PAYLOAD_DB_T *db);

#ifdef __cplusplus
}
#endif

#endif
