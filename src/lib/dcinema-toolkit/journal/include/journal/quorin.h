/* The maker's journal record model: one plain structure per event subtype, filled field by
 * field and converted into a journal record of the journal "Quorin", either appended to a
 * record list or posted to the journal daemon.
 *
 * Every subtype structure begins with the common header QUORIN_RECORD (its member
 * `record`); pass &structure.record to the common functions. A structure lives in the
 * caller's storage and owns its texts, exception entries and (EventNotification) one
 * reference on each of its name values; its subtype's release function frees them. A
 * structure belongs to one thread. */
#ifndef JOURNAL_QUORIN_H
#define JOURNAL_QUORIN_H

#include <stdint.h>

#include "journal/ldb.h"
#include "journal/qrnldb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A UUID in binary form; all zero is nil. */
typedef uint8_t QUORIN_UUID[16];

/* Absent marker of the numbers that start unset. */
#define QUORIN_ABSENT_U32 0xFFFFFFFFu

/* Exception codes. */
#define QUORIN_EXCEPTION_Unknown 0
#define QUORIN_EXCEPTION_GeneralError 1
#define QUORIN_EXCEPTION_SecurityAlert 2
#define QUORIN_EXCEPTION_InterruptedPlayback 3
#define QUORIN_EXCEPTION_DecodingException 4
#define QUORIN_EXCEPTION_SPLFormatError 5
#define QUORIN_EXCEPTION_AssetMissingError 6
#define QUORIN_EXCEPTION_ScheduleError 7
#define QUORIN_EXCEPTION_ScheduleCanceled 8
#define QUORIN_EXCEPTION_UnknownMacro 9
#define QUORIN_EXCEPTION_MacroCompleteWithError 10
#define QUORIN_EXCEPTION_MacroInterrupted 11
#define QUORIN_EXCEPTION_InvalidBootSequence 12
#define QUORIN_EXCEPTION_AdjustmentRangeError 13
#define QUORIN_EXCEPTION_RebuildAborted 14

typedef struct QUORIN_RECORD_EXCEPTION {
    struct list_head list;
    uint32_t code;
    char *text; /* owned, may be absent */
} QUORIN_RECORD_EXCEPTION;

/* The common header of every subtype structure. */
typedef struct QUORIN_RECORD {
    uint32_t subtype;            /* 1 to 37 */
    struct list_head exceptions; /* QUORIN_RECORD_EXCEPTION entries, in insertion order */
    uint32_t severity;           /* 0: derived from the exceptions; 1 Information ... 4 Critical */
    int64_t timestamp;           /* seconds since 1970 */
    char *device_source_id;      /* owned, may be absent: else the thread's default */
    char *errcode;               /* owned, may be absent: else derived */
} QUORIN_RECORD;

/* The four priorities, static name values shared by the record models. */
extern LDB_TYPE_T LDB_TYPE_T_priority_Information;
extern LDB_TYPE_T LDB_TYPE_T_priority_Warning;
extern LDB_TYPE_T LDB_TYPE_T_priority_Error;
extern LDB_TYPE_T LDB_TYPE_T_priority_Critical;

/* The subtypes: X(code, name). */
#define QUORIN_RECORD_SUBTYPES(X)                                                                        \
    X(1, SPLStart) X(2, SPLEnd) X(3, CPLCheck) X(4, CPLStart) X(5, CPLSequencePlayed) X(6, CPLEnd)       \
    X(7, ScheduleStart) X(8, ScheduleMode) X(9, MacroComplete) X(10, ProjectorStatus)                    \
    X(11, PlayoutAlert) X(12, PlayoutLog) X(13, AssetIngested) X(14, AssetRemoved)                       \
    X(15, ZVPKDMRetrieved) X(16, SystemPowerUp) X(17, SystemPowerDown) X(18, SystemReboot)               \
    X(19, RAIDMaintenance) X(20, SessionOpened) X(21, SessionClosed) X(22, TimeAdjust)                   \
    X(23, SoftwareUpdate) X(24, FirmwareUpdate) X(25, OperatorMaintenance) X(26, HardDiskStatus)         \
    X(27, RAIDStatus) X(28, MemoryStatus) X(29, SensorStatus) X(30, ProjectorSensorStatus)               \
    X(31, RTCStatus) X(32, SecurityModuleNANDStatus) X(33, MaintenanceStatus) X(34, BackupStatus)        \
    X(35, SSDStatus) X(36, EventNotification) X(37, Debug)

#define QUORIN_SUBTYPE_CODE(code, name) QUORIN_SUBTYPE_##name = code,
enum { QUORIN_RECORD_SUBTYPES(QUORIN_SUBTYPE_CODE) QUORIN_SUBTYPE_COUNT = 37 };
#undef QUORIN_SUBTYPE_CODE

/* ---- Subtype structures (fields after the header, in order) ---- */

typedef struct QUORIN_SPLStart {
    QUORIN_RECORD record;
    QUORIN_UUID ShowPlaylistID;
    int64_t Duration;
    char *ShowTitleText;
} QUORIN_SPLStart;
typedef QUORIN_SPLStart QUORIN_SPLEnd;

/* One asset of a CPLCheck record. */
typedef struct QUORIN_CPLCheck_ASSET {
    struct list_head list;
    QUORIN_UUID AssetID;
} QUORIN_CPLCheck_ASSET;

typedef struct QUORIN_CPLCheck {
    QUORIN_RECORD record;
    QUORIN_UUID CompositionID;
    struct list_head assets; /* QUORIN_CPLCheck_ASSET entries (owned) */
} QUORIN_CPLCheck;

typedef struct QUORIN_CPLStart {
    QUORIN_RECORD record;
    QUORIN_UUID CompositionID;
    char *ContentTitleText;
    char *ContentKind;
} QUORIN_CPLStart;

typedef struct QUORIN_CPLSequencePlayed {
    QUORIN_RECORD record;
    QUORIN_UUID CompositionID;
    uint32_t EditRateNumerator;   /* the four numbers start as -1 = unset */
    uint32_t EditRateDenominator;
    int32_t FirstFrame;
    int32_t LastFrame;
} QUORIN_CPLSequencePlayed;

typedef struct QUORIN_CPLEnd {
    QUORIN_RECORD record;
    QUORIN_UUID CompositionID;
    char *ContentTitleText;
    char *ContentKind;
    uint32_t EditRateNumerator;
    uint32_t EditRateDenominator;
    int32_t Duration;
    QUORIN_UUID KeyDeliveryMessageID;
    char *KeyDeliveryMessageIssuer;
    uint32_t DecoderCrash;
    uint32_t FrameUnderflow;
    uint32_t Stereoscopic;
    char *StereoscopicLicense;
} QUORIN_CPLEnd;

typedef struct QUORIN_ScheduleStart {
    QUORIN_RECORD record;
    QUORIN_UUID ShowPlaylistID;
    QUORIN_UUID ScheduleID;
} QUORIN_ScheduleStart;

typedef struct QUORIN_ScheduleMode {
    QUORIN_RECORD record;
    char *AuthId;
    uint32_t Mode;
} QUORIN_ScheduleMode;

typedef struct QUORIN_MacroComplete {
    QUORIN_RECORD record;
    char *MacroName;
    QUORIN_UUID ShowPlaylistID;
    char *ShowTitleText;
} QUORIN_MacroComplete;

typedef struct QUORIN_ProjectorStatus {
    QUORIN_RECORD record;
    char *DeviceConnectedID;
    char *LampStatus;
    char *DowserStatus;
    QUORIN_UUID ShowPlaylistID;
} QUORIN_ProjectorStatus;

typedef struct QUORIN_PlayoutAlert {
    QUORIN_RECORD record;
    char *Initiator;
    QUORIN_UUID ShowPlaylistID;
    QUORIN_UUID CompositionID;
    QUORIN_UUID KeyDeliveryMessageID;
    char *Description;
} QUORIN_PlayoutAlert;

typedef struct QUORIN_PlayoutLog {
    QUORIN_RECORD record;
    char *Initiator;
    QUORIN_UUID ShowPlaylistID;
    QUORIN_UUID CompositionID;
    char *Description;
} QUORIN_PlayoutLog;

typedef struct QUORIN_AssetIngested {
    QUORIN_RECORD record;
    QUORIN_UUID AssetID;
    char *AssetType;
} QUORIN_AssetIngested;
typedef QUORIN_AssetIngested QUORIN_AssetRemoved;

typedef struct QUORIN_ZVPKDMRetrieved {
    QUORIN_RECORD record;
    QUORIN_UUID KeyDeliveryMessageID;
    QUORIN_UUID CompositionID;
} QUORIN_ZVPKDMRetrieved;

typedef struct QUORIN_SystemPowerUp {
    QUORIN_RECORD record;
} QUORIN_SystemPowerUp;
typedef QUORIN_SystemPowerUp QUORIN_SystemPowerDown;
typedef QUORIN_SystemPowerUp QUORIN_SystemReboot;
typedef QUORIN_SystemPowerUp QUORIN_BackupStatus;

typedef struct QUORIN_RAIDMaintenance {
    QUORIN_RECORD record;
    char *AuthId;
    char *Operation;
    char *OSDeviceName;
    char *LogicalName;
} QUORIN_RAIDMaintenance;

typedef struct QUORIN_SessionOpened {
    QUORIN_RECORD record;
    char *AuthId;
} QUORIN_SessionOpened;
typedef QUORIN_SessionOpened QUORIN_SessionClosed;

typedef struct QUORIN_TimeAdjust {
    QUORIN_RECORD record;
    char *AuthId;
    int32_t TimeAdjust;
} QUORIN_TimeAdjust;

typedef struct QUORIN_SoftwareUpdate {
    QUORIN_RECORD record;
    char *AuthId;
    char *SignerID;
    char *PackageFilename;
    char *Tag;
    char *Version;
    char *Description;
    char *Log;
} QUORIN_SoftwareUpdate;

typedef struct QUORIN_FirmwareUpdate {
    QUORIN_RECORD record;
    char *AuthId;
    char *SignerID;
    char *FirmwareVersion;
} QUORIN_FirmwareUpdate;

typedef struct QUORIN_OperatorMaintenance {
    QUORIN_RECORD record;
    char *AuthId;
    char *Subject;
    char *Description;
} QUORIN_OperatorMaintenance;

/* HardDiskStatus: each SMART attribute as a raw and a value number, both absent
 * (QUORIN_ABSENT_U32) until set. */
#define QUORIN_SMART_ATTRIBUTE(name) uint32_t Raw_##name; uint32_t name;
typedef struct QUORIN_HardDiskStatus {
    QUORIN_RECORD record;
    char *OSDeviceName;
    char *DeviceModel;
    char *SerialNumber;
    char *FirmwareVersion;
    uint64_t Capacity;
    QUORIN_SMART_ATTRIBUTE(Read_Error_Rate)
    QUORIN_SMART_ATTRIBUTE(Reallocated_Sector_Ct)
    QUORIN_SMART_ATTRIBUTE(Reallocated_Event)
    QUORIN_SMART_ATTRIBUTE(Spin_Up_Time)
    QUORIN_SMART_ATTRIBUTE(Seek_Error_Rate)
    QUORIN_SMART_ATTRIBUTE(Seek_Time_Performance)
    QUORIN_SMART_ATTRIBUTE(Spin_Retry_Count)
    QUORIN_SMART_ATTRIBUTE(Current_Pending_Sector)
    QUORIN_SMART_ATTRIBUTE(Offline_Uncorrectable)
    QUORIN_SMART_ATTRIBUTE(UDMA_CRC_Error_Count)
} QUORIN_HardDiskStatus;
#undef QUORIN_SMART_ATTRIBUTE

typedef struct QUORIN_RAIDStatus {
    QUORIN_RECORD record;
    char *OSDeviceName;
    char *Status;
    char *PreviousStatus;
    char *LogicalName;
} QUORIN_RAIDStatus;

typedef struct QUORIN_MemoryStatus {
    QUORIN_RECORD record;
    char *Status;
    char *PreviousStatus;
    uint32_t CorrectedErrors;   /* absent: QUORIN_ABSENT_U32 */
    uint32_t UncorrectedErrors; /* absent: QUORIN_ABSENT_U32 */
} QUORIN_MemoryStatus;

typedef struct QUORIN_SensorStatus {
    QUORIN_RECORD record;
    char *Sensor;
    char *Group;
    char *Value;
    char *Unit;
    char *Threshold;
} QUORIN_SensorStatus;

typedef struct QUORIN_ProjectorSensorStatus {
    QUORIN_RECORD record;
    char *Identifier;
    char *Sensor;
    char *Group;
    char *Value;
    char *Unit;
    char *Threshold;
} QUORIN_ProjectorSensorStatus;

typedef struct QUORIN_RTCStatus {
    QUORIN_RECORD record;
    char *Status;
} QUORIN_RTCStatus;
typedef QUORIN_RTCStatus QUORIN_SecurityModuleNANDStatus;

typedef struct QUORIN_MaintenanceStatus {
    QUORIN_RECORD record;
    char *Operation;
    char *Group;
    char *Last;
    char *Error;
    char *Warning;
} QUORIN_MaintenanceStatus;

typedef struct QUORIN_SSDStatus {
    QUORIN_RECORD record;
    int32_t BadBlockCount;
} QUORIN_SSDStatus;

typedef struct QUORIN_EventNotification {
    QUORIN_RECORD record;
    LDB_TYPE_T *event_class; /* one reference each, owned */
    LDB_TYPE_T *event_type;
    LDB_TYPE_T *event_subtype;
    char *Title;
    char *Data;
    char *Description;
} QUORIN_EventNotification;

typedef struct QUORIN_Debug {
    QUORIN_RECORD record;
    char *Process;
    char *Description;
    uint32_t ProcessID;
} QUORIN_Debug;

/* One initialiser and one release function per subtype: QUORIN_<name>_init zeroes the
 * structure, sets its defaults and calls QUORIN_RECORD_init; QUORIN_<name>_free frees its
 * owned fields and calls QUORIN_RECORD_free. */
#define QUORIN_SUBTYPE_FUNCTIONS(code, name)            \
    void QUORIN_##name##_init(QUORIN_##name *record);   \
    void QUORIN_##name##_free(QUORIN_##name *record);
QUORIN_RECORD_SUBTYPES(QUORIN_SUBTYPE_FUNCTIONS)
#undef QUORIN_SUBTYPE_FUNCTIONS

/* Appends an asset to a CPLCheck record; returns it. */
QUORIN_CPLCheck_ASSET *QUORIN_CPLCheck_ASSET_create(QUORIN_CPLCheck *record, const QUORIN_UUID asset);

/* ---- Common part ---- */

/* Sets subtype = code, an empty exception list, timestamp = now, no device source id, no
 * error code. */
void QUORIN_RECORD_init(QUORIN_RECORD *record, uint32_t code);
/* Frees device_source_id (unless it is the thread's default text itself), errcode and the
 * exceptions. */
void QUORIN_RECORD_free(QUORIN_RECORD *record);

QUORIN_RECORD_EXCEPTION *QUORIN_RECORD_EXCEPTION_create(QUORIN_RECORD *record, uint32_t code, const char *text);
int QUORIN_RECORD_EXCEPTION_delete(QUORIN_RECORD_EXCEPTION *entry);
int QUORIN_RECORD_EXCEPTION_count(const QUORIN_RECORD *record);
/* The token of a code 0-14, or NULL after a BUG line for any other code. */
const char *QUORIN_RECORD_EXCEPTION_TYPE_to_string(uint32_t code);
/* The code whose token is text exactly; 0 after a BUG line for any other text. */
uint32_t QUORIN_RECORD_EXCEPTION_TYPE_to_parse(const char *text);
/* The severity a code contributes (3 after a BUG line for a code above 14). */
uint32_t QUORIN_RECORD_EXCEPTION_TYPE_severity(uint32_t code);
/* The highest severity of the record's exceptions, 1 without any. */
uint32_t QUORIN_RECORD_severity(const QUORIN_RECORD *record);

/* Fills the common fields of a journal record from record. */
void QUORIN_RECORD_serialize_common(const QUORIN_RECORD *record, LDB_RECORD_LIST *journal);
/* Appends one journal record for record to *out (a list head, created when NULL); returns
 * 0, or -1 (nothing appended) for an unknown subtype or a missing required field. */
int QUORIN_RECORD_serialize(const QUORIN_RECORD *record, LDB_RECORD_LIST **out);
/* Converts record and posts it to the logger as a "Quorin" document; returns the
 * conversion's result, else the post's. */
int QUORIN_RECORD_post(QRNLDB_SOCKET_T *socket, const QUORIN_RECORD *record);

#ifdef __cplusplus
}
#endif

#endif
