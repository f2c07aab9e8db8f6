/* The SMPTE security-log record model: one plain structure per security-log event
 * subtype, converted into a journal record of the journal "SMPTE", posted to the journal
 * daemon, or rebuilt from a journal record.
 *
 * Every subtype structure begins with the common header SMPTE_RECORD (its member
 * `record`). A structure lives in the caller's storage and owns its texts, its
 * DownstreamDevice array and its exception entries; its release function frees them.
 * SMPTE_RECORD_ANY holds any subtype, for SMPTE_RECORD_init_type and
 * SMPTE_RECORD_deserialize. A structure belongs to one thread. */
#ifndef JOURNAL_SMPTE_H
#define JOURNAL_SMPTE_H

#include <stdint.h>

#include "journal/ldb.h"
#include "journal/qrnldb.h"
#include "journal/quorin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exception codes: single bits. */
#define SMPTE_EXCEPTION_CPLFormatError 0x1u
#define SMPTE_EXCEPTION_CertFormatError 0x2u
#define SMPTE_EXCEPTION_AssetHashError 0x4u
#define SMPTE_EXCEPTION_AssetMissingError 0x8u
#define SMPTE_EXCEPTION_SignatureError 0x10u
#define SMPTE_EXCEPTION_KDMFormatError 0x20u
#define SMPTE_EXCEPTION_CheckValueError 0x40u
#define SMPTE_EXCEPTION_FrameMICError 0x80u
#define SMPTE_EXCEPTION_FrameSequenceError 0x100u
#define SMPTE_EXCEPTION_TrackFileIDError 0x200u
#define SMPTE_EXCEPTION_ContentAuthenticatorError 0x400u
#define SMPTE_EXCEPTION_TDLError 0x800u
#define SMPTE_EXCEPTION_KeyTypeError 0x1000u
#define SMPTE_EXCEPTION_ValidityWindowError 0x2000u
#define SMPTE_EXCEPTION_TLSError 0x4000u
#define SMPTE_EXCEPTION_UnknownError 0x8000u
#define SMPTE_EXCEPTION_QuerySPBError 0x10000u
#define SMPTE_EXCEPTION_QuerySPBAlert 0x20000u
#define SMPTE_EXCEPTION_ASMMessageError 0x40000u
#define SMPTE_EXCEPTION_ASMLogRequestFailed 0x80000u
#define SMPTE_EXCEPTION_SoftwareFailure 0x100000u
#define SMPTE_EXCEPTION_AdjustmentRangeError 0x200000u

typedef struct SMPTE_RECORD_EXCEPTION {
    struct list_head list;
    uint32_t code;
    char *text; /* owned, may be absent */
} SMPTE_RECORD_EXCEPTION;

/* The common header of every subtype structure. */
typedef struct SMPTE_RECORD {
    uint32_t subtype;            /* 1 to 21 */
    struct list_head exceptions; /* SMPTE_RECORD_EXCEPTION entries, in insertion order */
    int64_t timestamp;           /* seconds since 1970 */
    char *device_source_id;      /* owned, may be absent */
} SMPTE_RECORD;

/* The subtypes that have a structure: X(code, name). SPBMarriage (15) and SPBDivorce (16)
 * have none and never convert. */
#define SMPTE_RECORD_SUBTYPES(X)                                                                       \
    X(1, FrameSequencePlayed) X(2, CPLStart) X(3, CPLEnd) X(4, PlayoutComplete) X(5, CPLCheck)         \
    X(6, KDMKeysReceived) X(7, KDMDeleted) X(8, LinkOpened) X(9, LinkClosed) X(10, LinkException)      \
    X(11, LogTransfer) X(12, KeyTransfer) X(13, SPBOpen) X(14, SPBClose) X(17, SPBShutdown)            \
    X(18, SPBStartup) X(19, SPBClockAdjust) X(20, SPBSoftware) X(21, SPBSecurityAlert)

#define SMPTE_SUBTYPE_CODE(code, name) SMPTE_SUBTYPE_##name = code,
enum {
    SMPTE_RECORD_SUBTYPES(SMPTE_SUBTYPE_CODE) SMPTE_SUBTYPE_SPBMarriage = 15,
    SMPTE_SUBTYPE_SPBDivorce = 16,
    SMPTE_SUBTYPE_COUNT = 21
};
#undef SMPTE_SUBTYPE_CODE

/* Mark kinds of FrameSequencePlayed. */
#define SMPTE_MARK_IMAGE 0u
#define SMPTE_MARK_AUDIO 1u

typedef struct SMPTE_FrameSequencePlayed {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
    QUORIN_UUID KeyDeliveryMessageID;
    uint32_t MarkKind; /* SMPTE_MARK_IMAGE or SMPTE_MARK_AUDIO */
    QUORIN_UUID TrackFileID;
    int32_t FirstFrame;
    int32_t LastFrame;
    uint32_t Mark;     /* the mark flag */
    char *AuthId;
    uint32_t DownstreamDeviceCount;
    char **DownstreamDevice; /* DownstreamDeviceCount texts (owned) */
} SMPTE_FrameSequencePlayed;

typedef struct SMPTE_CPLStart {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
} SMPTE_CPLStart;
typedef SMPTE_CPLStart SMPTE_CPLEnd;

typedef struct SMPTE_PlayoutComplete {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
    char *AuthId;
} SMPTE_PlayoutComplete;

typedef struct SMPTE_CPLCheck {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
    char *SignerID;
} SMPTE_CPLCheck;

typedef struct SMPTE_KDMKeysReceived {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
    QUORIN_UUID KeyDeliveryMessageID;
    char *SignerID;
} SMPTE_KDMKeysReceived;

typedef struct SMPTE_KDMDeleted {
    SMPTE_RECORD record;
    QUORIN_UUID CompositionID;
    QUORIN_UUID KeyDeliveryMessageID;
} SMPTE_KDMDeleted;

typedef struct SMPTE_LinkOpened {
    SMPTE_RECORD record;
    char *DeviceConnectedID;
} SMPTE_LinkOpened;
typedef SMPTE_LinkOpened SMPTE_LinkClosed;
typedef SMPTE_LinkOpened SMPTE_LinkException;
typedef SMPTE_LinkOpened SMPTE_LogTransfer;
typedef SMPTE_LinkOpened SMPTE_KeyTransfer;

typedef struct SMPTE_SPBOpen {
    SMPTE_RECORD record;
    char *AuthId;
} SMPTE_SPBOpen;
typedef SMPTE_SPBOpen SMPTE_SPBClose;

typedef struct SMPTE_SPBShutdown {
    SMPTE_RECORD record;
} SMPTE_SPBShutdown;
typedef SMPTE_SPBShutdown SMPTE_SPBStartup;
typedef SMPTE_SPBShutdown SMPTE_SPBSecurityAlert;

typedef struct SMPTE_SPBClockAdjust {
    SMPTE_RECORD record;
    char *AuthId;
    int64_t TimeOffset; /* seconds */
} SMPTE_SPBClockAdjust;

typedef struct SMPTE_SPBSoftware {
    SMPTE_RECORD record;
    char *AuthId;
    char *SignerID;
    char *SoftwareVersion;
} SMPTE_SPBSoftware;

/* Storage for any subtype. */
typedef union SMPTE_RECORD_ANY {
    SMPTE_RECORD record;
    SMPTE_FrameSequencePlayed FrameSequencePlayed;
    SMPTE_PlayoutComplete PlayoutComplete;
    SMPTE_CPLCheck CPLCheck;
    SMPTE_KDMKeysReceived KDMKeysReceived;
    SMPTE_KDMDeleted KDMDeleted;
    SMPTE_LinkOpened LinkOpened;
    SMPTE_SPBOpen SPBOpen;
    SMPTE_SPBClockAdjust SPBClockAdjust;
    SMPTE_SPBSoftware SPBSoftware;
} SMPTE_RECORD_ANY;

/* One initialiser (zeroes, then SMPTE_RECORD_init) and one release function per subtype. */
#define SMPTE_SUBTYPE_FUNCTIONS(code, name)           \
    void SMPTE_##name##_init(SMPTE_##name *record);   \
    void SMPTE_##name##_free(SMPTE_##name *record);
SMPTE_RECORD_SUBTYPES(SMPTE_SUBTYPE_FUNCTIONS)
#undef SMPTE_SUBTYPE_FUNCTIONS

/* Code, empty exception list, timestamp = now, no device source id. */
void SMPTE_RECORD_init(SMPTE_RECORD *record, uint32_t code);
/* Stores code and runs that subtype's initialiser (codes 1-14 and 17-21). */
void SMPTE_RECORD_init_type(SMPTE_RECORD *record, uint32_t code);
/* Frees device_source_id and the exceptions. */
void SMPTE_RECORD_free(SMPTE_RECORD *record);
/* Runs the release function of the record's code (nothing for other codes). */
void SMPTE_RECORD_free_type(SMPTE_RECORD *record);

SMPTE_RECORD_EXCEPTION *SMPTE_RECORD_EXCEPTION_create(SMPTE_RECORD *record, uint32_t code, const char *text);
int SMPTE_RECORD_EXCEPTION_delete(SMPTE_RECORD_EXCEPTION *entry);
/* The token of a single code, or NULL after a BUG line. */
const char *SMPTE_RECORD_EXCEPTION_TYPE_to_string(uint32_t code);
/* The code whose token is text exactly; UnknownError after a BUG line for any other. */
uint32_t SMPTE_RECORD_EXCEPTION_TYPE_to_parse(const char *text);

void SMPTE_RECORD_serialize_common(const SMPTE_RECORD *record, LDB_RECORD_LIST *journal);
void SMPTE_RECORD_deserialize_common(SMPTE_RECORD *record, const LDB_RECORD_LIST *journal);
/* Appends one journal record to *out (created when NULL); 0, or -1 with nothing appended. */
int SMPTE_RECORD_serialize(const SMPTE_RECORD *record, LDB_RECORD_LIST **out);
/* Converts and posts as an "SMPTE" document; the conversion's result, else the post's. */
int SMPTE_RECORD_post(QRNLDB_SOCKET_T *socket, const SMPTE_RECORD *record);
/* Fills record (storage for any subtype, e.g. SMPTE_RECORD_ANY) from a journal record;
 * returns record, or NULL when the journal record is no SMPTE record this model reads
 * (record then holds nothing to release). */
SMPTE_RECORD *SMPTE_RECORD_deserialize(SMPTE_RECORD *record, const LDB_RECORD_LIST *journal);

#ifdef __cplusplus
}
#endif

#endif
