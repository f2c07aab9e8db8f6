// journalmigrate: the old secure-log record and payload files converted into the maker's
// journal and the security log, one batch each, after a Debug record marking the
// migration.
#include <strings.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dcinema-toolkit/base64.h"
#include "dcinema-toolkit/checked_alloc.h"
#include "dcinema-toolkit/dbcert.h"
#include "dcinema-toolkit/list_head.h"
#include "journal/ldb.h"
#include "journal/quorin.h"
#include "journal/smpte.h"
#include "journaltool.h"
#include "oldlog.h"
#include "sqldb.h"

namespace {

// Reads the slots of an old record file one by one, fetches a payload text for the codes that need
// one, and turns each known slot into maker or security records that gather in two lists in
// memory. Nothing reaches a journal until the whole file has been read and a closing Debug record
// has been added. heldBatch then compares each list with its journal, and insertBatch writes the
// lists that are not held there yet. LDB_IMPORT_T carries the files, journals and lists through
// all these steps. The order matters: the Debug record must come last in the maker's list, because
// the comparison leaves out the last entry.
const char *const QUORIN_JOURNAL = "/quorin/opt/dbs/quorin.db";
const char *const SMPTE_JOURNAL = "/quorin/opt/dbs/smpte.db";
const char *const MIGRATION_PROCESS = "journalmigrate.out";
const char *const MIGRATION_DESCRIPTION = "Quorin log database migrated.";
const char *const ZERO_SIGNER = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";  // Base64 of 20 zero bytes

// The values are matched against the code stored in each slot. A new code needs a case in convert
// and, if its converter reads the payload, one in needsPayload too.
enum : uint32_t {
    RecordEventTimeAdjust = 6,
    RecordEventPower = 100,
    RecordEventFwLoad = 105,
    RecordEventAsRunLogEvent = 1000,
    RecordEventKDMIngested = 2000,
    RecordEventCPLIngested = 2002,
    RecordEventKDMRemoved = 2003,
    RecordEventCPLRemoved = 2005,
    RecordEventFrameSequencePlayed = 10000,
    RecordEventCPLStart = 10001,
    RecordEventCPLEnd = 10002,
    RecordEventLinkOpened = 10300,
    RecordEventLinkClosed = 10301,
};

// The context of one run.
struct LDB_IMPORT_T {
    const char *recordPath;
    const char *payloadPath;
    // Non-zero writes both batches even when the journals already hold them.
    int force;
    RECORD_DB_T *records = nullptr;
    PAYLOAD_DB_T *payloads = nullptr;
    LDB *quorin = nullptr;
    LDB *smpte = nullptr;
    // Both lists start as null and are handed by address to the serialize calls. A list that is
    // still null at the end means that no record was added for that journal.
    LDB_RECORD_LIST *quorinList = nullptr;
    LDB_RECORD_LIST *smpteList = nullptr;
};

// Set only once a thumbprint was found, so a call that ended with the fallback looks at the files
// again next time.
bool deviceFound = false;

// The device source id: the Base64 of the first certificate's thumbprint of the first
// readable certificate file, else that of 20 zero bytes.
void setDeviceSourceId()
{
    if (deviceFound)
        return;
    static const char *const files[] = {"/quorin/etc/certs/mine/cert.sha256.pem", "/quorin/etc/certs/mine/cert.sha1.pem",
                                        "/quorin/etc/certs/mine/cert.mpeg.pem", "/quorin/etc/certs/mine/cert.system.pem",
                                        "/quorin/etc/certs/mine/cert.spb.pem"};
    char *id = nullptr;
    // The loop ends at the first readable file whether or not it yields a certificate. If that
    // file cannot be parsed, id stays null and the fallback is used, without a look at the later
    // files.
    for (const char *file : files) {
        if (access(file, R_OK) != 0)
            continue;
        list_head *list = list_head_create();
        if (DBCERT_T *certificate = dbcert_list_load_pem_file(list, file)) {
            unsigned char thumbprint[64];
            // Only the first DBCERT_THUMBPRINT_SHA1_LENGTH bytes are encoded, so a longer
            // thumbprint is cut to that length and a shorter one is not used.
            if (dbcert_copy_thumbprint(certificate, thumbprint) >= DBCERT_THUMBPRINT_SHA1_LENGTH)
                id = base64_encode_alloc(thumbprint, DBCERT_THUMBPRINT_SHA1_LENGTH);
        }
        dbcert_list_delete(list);
        break;
    }
    if (id) {
        deviceFound = true;
        LDB_RECORD_LIST_set_default_device_source_id(id);
        std::free(id);
        return;
    }
    LDB_RECORD_LIST_set_default_device_source_id(ZERO_SIGNER);
    std::fprintf(stderr, "Could not get device source id; using %s as default.\n", ZERO_SIGNER);
}

// Serializes into the maker's list. A failure is reported but not returned, so the run goes on
// without that record.
void addQuorin(LDB_IMPORT_T &c, QUORIN_RECORD *record, const char *name)
{
    if (QUORIN_RECORD_serialize(record, &c.quorinList) != 0)
        std::fprintf(stderr, "Could not serialize Quorin record %s.\n", name);
}

// The counterpart of addQuorin for the security log, with the same handling of a failure.
void addSmpte(LDB_IMPORT_T &c, SMPTE_RECORD *record, const char *name)
{
    if (SMPTE_RECORD_serialize(record, &c.smpteList) != 0)
        std::fprintf(stderr, "Could not serialize SMPTE record %s.\n", name);
}

// Gives record fields a heap copy of their own; cpl_sqldb_find counts on this when it frees a text
// before replacing it.
char *copyText(const char *text, const char *caller) { return checked_strdup(text, caller); }

// "%02d:%02d:%02d.%02d" as a frame count at 24 frames a second, or -1.
int32_t timecodeFrames(const std::string &text)
{
    int h, m, s, f;
    if (std::sscanf(text.c_str(), "%2d:%2d:%2d.%2d", &h, &m, &s, &f) != 4)
        return -1;
    // "00:01:00.12" gives (0 * 3600 + 1 * 60 + 0) * 24 + 12 = 1452.
    return int32_t(((h * 3600 + m * 60 + s) * 24) + f);
}

// Empty pieces are kept, so positions stay fixed: "a::b" gives "a", "" and "b". Even an empty text
// gives one piece, so index 0 exists in every result, while higher indexes need a size check.
std::vector<std::string> split(const char *text, char separator)
{
    std::vector<std::string> pieces(1);
    for (const char *p = text; *p; ++p) {
        if (*p == separator)
            pieces.emplace_back();
        else
            pieces.back() += *p;
    }
    return pieces;
}

// The composition's title and kind from the composition database, left untouched when the
// database does not open or has no row.
void cpl_sqldb_find(const uint8_t *uuid, char **title, char **kind)
{
    // On entry *title and *kind must be null or heap texts, since a found column frees the old
    // value.
    sqldb *db = cpl_sqldb_open_default();
    if (!db)
        return;
    // 36 characters of UUID text and the terminator.
    char text[37];
    uuid_unparse_lower(uuid, text);
    list_head result;
    sqldb_result_init(&result);
    // A list whose head points to itself is empty. Only the first row is read, even if the query
    // gave more.
    if (cpl_sqldb_get(db, text, &result) == 0 && result.next != &result) {
        const auto *row = reinterpret_cast<const sqldb_row *>(result.next);
        for (int i = 0; i < row->ncolumns; ++i) {
            const sqldb_column &column = row->columns[i];
            // A NULL column leaves the text as it was, so compositionTexts can still put its
            // fallback there.
            if (!column.value)
                continue;
            char **out = strcasecmp(column.name, "ContentTitleText") == 0 ? title
                         : strcasecmp(column.name, "ContentKind") == 0    ? kind
                                                                          : nullptr;
            if (out) {
                // Frees the value of an earlier column of the same name, so the last one wins
                // without a leak; freeing null does nothing.
                std::free(*out);
                *out = copyText(column.value, "cpl_sqldb_find");
            }
        }
    }
    sqldb_result_free(&result);
    cpl_sqldb_close(db);
}

// Title and kind of composition A with their fallbacks: its UUID text and "unknown".
void compositionTexts(const uint8_t *uuid, char **title, char **kind, const char *caller)
{
    // The two lookups fall back independently: a row with a title but no kind keeps its title and
    // gets "unknown" as the kind.
    cpl_sqldb_find(uuid, title, kind);
    if (!*title) {
        char text[37];
        uuid_unparse_lower(uuid, text);
        *title = copyText(text, caller);
    }
    if (!*kind)
        *kind = copyText("unknown", caller);
}

// Writes a clock change to both logs. The step is new time minus old time in seconds, and it stays
// 0 when the payload does not have the expected form; the two records are written even then.
void journaltool_import_RecordEventTimeAdjust(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    static const char *const caller = "journaltool_import_RecordEventTimeAdjust";
    int64_t step = 0;
    if (std::strncmp(payload, "localtime adjusted", 18) == 0) {
        const std::vector<std::string> pieces = split(payload, '"');
        // The two times stand between double quotes, which puts them at pieces 1 and 3. Old time
        // 12:00:00 and new time 12:00:05 on the same day give a step of 5; the reverse gives -5.
        if (pieces.size() >= 4) {
            struct tm before {}, after {};
            if (strptime(pieces[1].c_str(), "%a %b %d %T %Y", &before) && strptime(pieces[3].c_str(), "%a %b %d %T %Y", &after)) {
                // -1 makes mktime work out for itself whether daylight saving applies. The zero
                // left by the initializer would claim standard time and put summer times off by
                // the saving.
                before.tm_isdst = -1;
                after.tm_isdst = -1;
                step = int64_t(mktime(&after)) - int64_t(mktime(&before));
            }
        }
    }
    QUORIN_TimeAdjust q;
    QUORIN_TimeAdjust_init(&q);
    q.record.timestamp = e.timestamp;
    q.AuthId = copyText("quorin", caller);
    q.TimeAdjust = int32_t(step);
    addQuorin(c, &q.record, "TimeAdjust");
    QUORIN_TimeAdjust_free(&q);
    SMPTE_SPBClockAdjust s;
    SMPTE_SPBClockAdjust_init(&s);
    s.record.timestamp = e.timestamp;
    s.AuthId = copyText("quorin", caller);
    s.TimeOffset = step;
    addSmpte(c, &s.record, "SPBClockAdjust");
    SMPTE_SPBClockAdjust_free(&s);
}

// Accepts "on" and "off" in any letter case. With any other payload the slot leaves no record in
// either log.
void journaltool_import_RecordEventPower(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    const bool on = strcasecmp(payload, "on") == 0;
    if (!on && strcasecmp(payload, "off") != 0)
        return;
    // Power-up and power-down share one structure: the init function called on it decides which
    // record it becomes, and one free function serves both. The same pattern is used below for
    // assets, compositions and links.
    QUORIN_SystemPowerUp q;
    (on ? QUORIN_SystemPowerUp_init : QUORIN_SystemPowerDown_init)(&q);
    q.record.timestamp = e.timestamp;
    addQuorin(c, &q.record, on ? "SystemPowerUp" : "SystemPowerDown");
    QUORIN_SystemPowerUp_free(&q);
    SMPTE_SPBStartup s;
    (on ? SMPTE_SPBStartup_init : SMPTE_SPBShutdown_init)(&s);
    s.record.timestamp = e.timestamp;
    addSmpte(c, &s.record, on ? "SPBStartup" : "SPBShutdown");
    SMPTE_SPBStartup_free(&s);
}

// Takes the text between the first and second colon as the version, so "x:1.2:y" gives "1.2". The
// signer is not read from the old record; both new ones carry ZERO_SIGNER.
void journaltool_import_RecordEventFwLoad(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    static const char *const caller = "journaltool_import_RecordEventFwLoad";
    const std::vector<std::string> pieces = split(payload, ':');
    // Points into pieces, which must therefore stay alive and unchanged until both records have
    // taken their copies.
    const char *version = pieces.size() > 1 ? pieces[1].c_str() : nullptr;
    QUORIN_FirmwareUpdate q;
    QUORIN_FirmwareUpdate_init(&q);
    q.record.timestamp = e.timestamp;
    q.AuthId = copyText("quorin", caller);
    q.SignerID = copyText(ZERO_SIGNER, caller);
    q.FirmwareVersion = checked_strdup(version, caller);
    addQuorin(c, &q.record, "FirmwareUpdate");
    QUORIN_FirmwareUpdate_free(&q);
    SMPTE_SPBSoftware s;
    SMPTE_SPBSoftware_init(&s);
    s.record.timestamp = e.timestamp;
    s.AuthId = copyText("quorin", caller);
    s.SignerID = copyText(ZERO_SIGNER, caller);
    s.SoftwareVersion = checked_strdup(version, caller);
    addSmpte(c, &s.record, "SPBSoftware");
    SMPTE_SPBSoftware_free(&s);
}

// Splits one as-run line over two maker records: CPLEnd gets the error counts and the
// interruption, CPLSequencePlayed the frame range. The security log gets nothing from this code.
void journaltool_import_RecordEventAsRunLogEvent(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    static const char *const caller = "journaltool_import_RecordEventAsRunLogEvent";
    QUORIN_CPLEnd end;
    QUORIN_CPLEnd_init(&end);
    QUORIN_CPLSequencePlayed played;
    QUORIN_CPLSequencePlayed_init(&played);
    end.record.timestamp = played.record.timestamp = e.timestamp;
    std::memcpy(end.CompositionID, e.composition, 16);
    std::memcpy(end.KeyDeliveryMessageID, e.kdm, 16);
    std::memcpy(played.CompositionID, e.composition, 16);
    compositionTexts(e.composition, &end.ContentTitleText, &end.ContentKind, caller);
    end.EditRateNumerator = end.EditRateDenominator = 0;
    end.Duration = 0;
    // Matches the 24 frames a second that timecodeFrames uses; the two must change together, or
    // the frame numbers would no longer fit the stated rate.
    played.EditRateNumerator = 24;
    played.EditRateDenominator = 1;
    const std::vector<std::string> fields = split(payload, ',');
    // Fields 0 and 1 are not used, and a line that ends early leaves the remaining values as they
    // were set before. "a,b, 00:00:10.00, 00:01:00.12, 0, 0, I" gives FirstFrame 240, LastFrame
    // 1452, both counts 0 and an InterruptedPlayback exception.
    for (size_t i = 2; i < fields.size() && i < 7; ++i) {
        // Drops the single blank after the comma. The size test turns an empty field into an empty
        // value, which reads as no timecode and as a count of 0.
        const std::string value = fields[i].size() > 1 ? fields[i].substr(1) : std::string();
        switch (i) {
        case 2:
            // A field that is no timecode gives -1 and leaves the frame as the init function set
            // it.
            if (timecodeFrames(value) >= 0)
                played.FirstFrame = timecodeFrames(value);
            break;
        case 3:
            if (timecodeFrames(value) >= 0)
                played.LastFrame = timecodeFrames(value);
            break;
        case 4:
            end.DecoderCrash = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
            break;
        case 5:
            end.FrameUnderflow = uint32_t(std::strtoul(value.c_str(), nullptr, 10));
            break;
        case 6:
            if (strcasecmp(value.c_str(), "CE") == 0 || strcasecmp(value.c_str(), "I") == 0)
                QUORIN_RECORD_EXCEPTION_create(&end.record, QUORIN_EXCEPTION_InterruptedPlayback, nullptr);
            break;
        }
    }
    addQuorin(c, &end.record, "CPLEnd");
    addQuorin(c, &played.record, "CPLSequencePlayed");
    QUORIN_CPLEnd_free(&end);
    QUORIN_CPLSequencePlayed_free(&played);
}

// Codes 2000 to 2005: an asset ingested or removed, with the SMPTE key record for KDMs.
void journaltool_import_RecordEventAsset(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, bool removed, bool kdm)
{
    const char *caller = removed ? (kdm ? "journaltool_import_RecordEventKDMRemoved" : "journaltool_import_RecordEventCPLRemoved")
                                 : (kdm ? "journaltool_import_RecordEventKDMIngested" : "journaltool_import_RecordEventCPLIngested");
    QUORIN_AssetIngested q;
    (removed ? QUORIN_AssetRemoved_init : QUORIN_AssetIngested_init)(&q);
    q.record.timestamp = e.timestamp;
    // A key delivery message is identified by its own UUID, a composition by the composition's
    // UUID, though both are present in the slot.
    std::memcpy(q.AssetID, kdm ? e.kdm : e.composition, 16);
    q.AssetType = copyText(kdm ? "text/xml;kind=KDM" : "text/xml;kind=CPL", caller);
    addQuorin(c, &q.record, removed ? "AssetRemoved" : "AssetIngested");
    QUORIN_AssetIngested_free(&q);
    // Compositions are recorded in the maker's journal only.
    if (!kdm)
        return;
    if (removed) {
        SMPTE_KDMDeleted s;
        SMPTE_KDMDeleted_init(&s);
        s.record.timestamp = e.timestamp;
        std::memcpy(s.CompositionID, e.composition, 16);
        std::memcpy(s.KeyDeliveryMessageID, e.kdm, 16);
        addSmpte(c, &s.record, "KDMDeleted");
        SMPTE_KDMDeleted_free(&s);
    } else {
        SMPTE_KDMKeysReceived s;
        SMPTE_KDMKeysReceived_init(&s);
        s.record.timestamp = e.timestamp;
        std::memcpy(s.CompositionID, e.composition, 16);
        std::memcpy(s.KeyDeliveryMessageID, e.kdm, 16);
        addSmpte(c, &s.record, "KDMKeysReceived");
        SMPTE_KDMKeysReceived_free(&s);
    }
}

// Writes to the security log only. The record is added even when the payload lacks "TrackFileID:"
// or "Parameters:"; then the track, the frames, the mark and AuthId keep their initial values.
void journaltool_import_RecordEventFrameSequencePlayed(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    static const char *const caller = "journaltool_import_RecordEventFrameSequencePlayed";
    SMPTE_FrameSequencePlayed s;
    SMPTE_FrameSequencePlayed_init(&s);
    s.record.timestamp = e.timestamp;
    std::memcpy(s.CompositionID, e.composition, 16);
    std::memcpy(s.KeyDeliveryMessageID, e.kdm, 16);
    s.MarkKind = SMPTE_MARK_IMAGE;
    const char *track = std::strstr(payload, "TrackFileID:");
    const char *parameters = std::strstr(payload, "Parameters:");
    if (track && parameters) {
        // Steps over the 12 characters of "TrackFileID:".
        track += 12;
        // The length test keeps the copy of 36 characters inside the payload. The copy is needed
        // because uuid_parse wants a text that ends right after the UUID, while here more may
        // follow.
        if (std::strlen(track) >= 36) {
            char text[37];
            std::memcpy(text, track, 36);
            text[36] = '\0';
            if (uuid_parse(text, s.TrackFileID) != 0)
                uuid_clear(s.TrackFileID);
        }
        // Names and values alternate after the 11 characters of "Parameters:".
        // "FirstFrame:0:LastFrame:239:ImageMark:true" gives frames 0 to 239 and Mark 1.
        const std::vector<std::string> pairs = split(parameters + 11, ':');
        // Testing i + 1 leaves out a last name that has no value. Unknown names are passed over
        // together with their values.
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const std::string &name = pairs[i];
            const std::string &value = pairs[i + 1];
            if (strcasecmp(name.c_str(), "FirstFrame") == 0)
                s.FirstFrame = int32_t(std::strtol(value.c_str(), nullptr, 10));
            else if (strcasecmp(name.c_str(), "LastFrame") == 0)
                s.LastFrame = int32_t(std::strtol(value.c_str(), nullptr, 10));
            else if (strcasecmp(name.c_str(), "ImageMark") == 0 && value == "true")
                s.Mark = 1;
        }
        s.AuthId = copyText("quorin", caller);
    }
    addSmpte(c, &s.record, "FrameSequencePlayed");
    SMPTE_FrameSequencePlayed_free(&s);
}

// The security log's CPLStart or CPLEnd of composition A.
void addSmpteComposition(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, bool start)
{
    SMPTE_CPLStart s;
    (start ? SMPTE_CPLStart_init : SMPTE_CPLEnd_init)(&s);
    s.record.timestamp = e.timestamp;
    std::memcpy(s.CompositionID, e.composition, 16);
    addSmpte(c, &s.record, start ? "CPLStart" : "CPLEnd");
    SMPTE_CPLStart_free(&s);
}

// Goes into both logs; only the maker's record carries the title and kind.
void journaltool_import_RecordEventCPLStart(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e)
{
    QUORIN_CPLStart q;
    QUORIN_CPLStart_init(&q);
    q.record.timestamp = e.timestamp;
    std::memcpy(q.CompositionID, e.composition, 16);
    compositionTexts(e.composition, &q.ContentTitleText, &q.ContentKind, "journaltool_import_RecordEventCPLStart");
    addQuorin(c, &q.record, "CPLStart");
    QUORIN_CPLStart_free(&q);
    addSmpteComposition(c, e, true);
}

// Adds the security record only, since the maker's CPLEnd is built from the as-run event.
void journaltool_import_RecordEventCPLEnd(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e) { addSmpteComposition(c, e, false); }

// The device name starts after a prefix of fixed length, which is skipped by count and not
// compared. "link opened to device number:" has 29 characters, so with "projector-1" behind it
// that name remains. A payload of 29 characters or fewer gives an empty name.
void journaltool_import_RecordEventLink(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload, bool opened)
{
    SMPTE_LinkOpened s;
    (opened ? SMPTE_LinkOpened_init : SMPTE_LinkClosed_init)(&s);
    s.record.timestamp = e.timestamp;
    s.DeviceConnectedID = copyText(std::strlen(payload) > 29 ? payload + 29 : "",
                                   opened ? "journaltool_import_RecordEventLinkOpened"
                                          : "journaltool_import_RecordEventLinkClosed");
    addSmpte(c, &s.record, opened ? "LinkOpened" : "LinkClosed");
    SMPTE_LinkOpened_free(&s);
}

// Must list every code whose converter in convert reads the payload. A code left out here would
// reach its converter with an empty text, and one listed without need would lose its record when
// the chunk cannot be read.
bool needsPayload(uint32_t code)
{
    switch (code) {
    case RecordEventTimeAdjust:
    case RecordEventPower:
    case RecordEventFwLoad:
    case RecordEventAsRunLogEvent:
    case RecordEventFrameSequencePlayed:
    case RecordEventLinkOpened:
    case RecordEventLinkClosed:
        return true;
    default:
        return false;
    }
}

// The payload must not be null, as the converters search and compare it directly. Codes without a
// case are dropped without a message.
void convert(LDB_IMPORT_T &c, const RECORD_DB_ENTRY_T &e, const char *payload)
{
    switch (e.code) {
    case RecordEventTimeAdjust: journaltool_import_RecordEventTimeAdjust(c, e, payload); break;
    case RecordEventPower: journaltool_import_RecordEventPower(c, e, payload); break;
    case RecordEventFwLoad: journaltool_import_RecordEventFwLoad(c, e, payload); break;
    case RecordEventAsRunLogEvent: journaltool_import_RecordEventAsRunLogEvent(c, e, payload); break;
    case RecordEventKDMIngested: journaltool_import_RecordEventAsset(c, e, false, true); break;
    case RecordEventCPLIngested: journaltool_import_RecordEventAsset(c, e, false, false); break;
    case RecordEventKDMRemoved: journaltool_import_RecordEventAsset(c, e, true, true); break;
    case RecordEventCPLRemoved: journaltool_import_RecordEventAsset(c, e, true, false); break;
    case RecordEventFrameSequencePlayed: journaltool_import_RecordEventFrameSequencePlayed(c, e, payload); break;
    case RecordEventCPLStart: journaltool_import_RecordEventCPLStart(c, e); break;
    case RecordEventCPLEnd: journaltool_import_RecordEventCPLEnd(c, e); break;
    case RecordEventLinkOpened: journaltool_import_RecordEventLink(c, e, payload, true); break;
    case RecordEventLinkClosed: journaltool_import_RecordEventLink(c, e, payload, false); break;
    default: break;
    }
}

// Maps a missing type and a type without a name to the same empty text, so recordKey needs no null
// checks.
const char *nameOf(const LDB_TYPE_T *value) { return value && value->name ? value->name : ""; }

// A record's identity for matching: its time, its names and its properties (name and value,
// in any order), each text with its length in front so that no text runs into the next.
std::string recordKey(const LDB_RECORD_LIST *record)
{
    // Time 100 with the names "ab", "c" and none, and no properties, gives "100:2:ab:1:c:0::0".
    // With "a" and "bc" it gives "100:1:a:2:bc:0::0", so the two stay apart.
    std::string key = std::to_string(record->timestamp);
    auto add = [&key](const char *text) {
        const std::string piece = text ? text : "";
        key += ':' + std::to_string(piece.size()) + ':' + piece;
    };
    add(nameOf(record->event_class));
    add(nameOf(record->event_type));
    add(nameOf(record->event_subtype));
    std::vector<std::string> properties;
    LDB_PROPERTY_LIST *p;
    if (record->properties)
        LDB_PROPERTY_LIST_foreach(p, record->properties) {
            std::string property;
            for (const char *text : {p->name, p->value}) {
                const std::string piece = text ? text : "";
                property += std::to_string(piece.size()) + ':' + piece;
            }
            properties.push_back(property);
        }
    std::sort(properties.begin(), properties.end());
    key += ':' + std::to_string(properties.size());
    for (const std::string &property : properties)
        key += ':' + property;
    return key;
}

// The records of a batch still to be found in a journal, each stored record standing for
// one of them at most.
struct Wanted {
    // How many copies of each key are still to be found. Two identical records in a batch count 2
    // and need two stored records.
    std::unordered_map<std::string, size_t> count;
    // The sum of the counts, kept in step with them so that the end of the search shows without a
    // walk through the map.
    size_t missing = 0;
};

// Query callback that ticks off stored records against the batch. Stored records that are not
// wanted, or whose copies have all been found, are passed over.
int matchRecord(LDB *, LDB_RECORD_LIST *records, void *context)
{
    auto *wanted = static_cast<Wanted *>(context);
    LDB_RECORD_LIST *r;
    LDB_RECORD_LIST_foreach(r, records) {
        const auto found = wanted->count.find(recordKey(r));
        if (found != wanted->count.end() && found->second > 0) {
            --found->second;
            if (--wanted->missing == 0)
                return 1;  // all found: the query stops
        }
    }
    return 0;
}

// Empty means there was nothing to compare, and New that at least one record was not found, even
// if all the others were.
enum class Batch { Empty, Held, New };

// Whether the journal holds this log's converted batch: every record of it, recognised by
// its time, names and properties (the maker's batch without the Debug record that closes
// every run's batch (markerLast) and so tells no log from another). An old log is a ring
// re-dumped after newer events took slots, so two logs may agree anywhere but in one
// record; only a batch held whole counts. One query over the batch's time span.
Batch heldBatch(LDB *db, const LDB_RECORD_LIST *batch, bool markerLast)
{
    if (!batch)
        return Batch::Empty;
    // The list is circular and batch itself is only its head, so prev is the last record. Stopping
    // there leaves out the Debug record; a list with nothing else in it counts as Empty.
    const auto *end = markerLast ? batch->list.prev : &batch->list;
    Wanted wanted;
    int64_t from = 0, to = 0;
    for (const list_head *l = batch->list.next; l != end && l != &batch->list; l = l->next) {
        const auto *record = reinterpret_cast<const LDB_RECORD_LIST *>(l);
        // The first record sets both ends of the time span. This test sees missing before it is
        // raised, hence 0, while the one for the upper end sees it afterwards, hence 1.
        if (wanted.missing++ == 0 || record->timestamp < from)
            from = record->timestamp;
        if (wanted.missing == 1 || record->timestamp > to)
            to = record->timestamp;
        ++wanted.count[recordKey(record)];
    }
    if (wanted.missing == 0)
        return Batch::Empty;
    LDB_RECORD_LIST_QUERY *query = LDB_RECORD_LIST_QUERY_create();
    query->flags = LDB_QUERY_TIME_FROM | LDB_QUERY_TIME_TO;
    query->time_from = from;
    query->time_to = to;
    // matchRecord ends a complete match early with 1, so the outcome is read from wanted.missing
    // and not from the return value.
    LDB_query(db, query, matchRecord, &wanted);
    LDB_RECORD_LIST_QUERY_delete(query);
    return wanted.missing == 0 ? Batch::Held : Batch::New;
}

// Returns 0 or 1, which the caller places in a bit of its result. The list is used up whether or
// not the insert succeeds, and the caller's pointer becomes null so that the final cleanup does
// not delete it again. A null list counts as success.
int insertBatch(LDB *db, LDB_RECORD_LIST **list, const char *name)
{
    if (!*list)
        return 0;
    int failed = 0;
    if (LDB_insert(db, *list, nullptr) != 0) {
        char *reason = nullptr;
        LDB_strerror(&reason);
        std::fprintf(stderr, "Could not insert record into %s database: %s.\n", name, reason ? reason : "");
        std::free(reason);
        failed = 1;
    }
    LDB_RECORD_LIST_delete(*list);
    *list = nullptr;
    return failed;
}

// Skips a journal that was not opened, so it also serves when only the first one was. The pointers
// are cleared, so a second call does nothing.
void closeJournals(LDB_IMPORT_T &c)
{
    for (LDB *db : {c.quorin, c.smpte})
        if (db) {
            LDB_close(db);
            LDB_delete(db);
        }
    c.quorin = c.smpte = nullptr;
}

}  // namespace

// The payload text of a slot, terminated, or NULL after a message.
extern "C" char *journaltool_import_read_payload(PAYLOAD_DB_T *db, const RECORD_DB_ENTRY_T *entry, uint64_t position,
                                                 PAYLOAD_CHUNK_T *chunk)
{
    const unsigned long id = entry->id;
    // The header is read and verified before its length and data position are used below.
    if (payload_db_read_chunk_header(db, chunk, position) != 0 || payload_chunk_verify(chunk) != 0) {
        std::fprintf(stderr, "Could not read chunk for record id %lu.\n", id);
        return nullptr;
    }
    // The length comes from the file: a chunk whose data would run past the end of the file
    // is refused before anything is allocated.
    const uint64_t size = uint64_t(chunk->length) + 1;
    char *text = nullptr;
    // In a file of 1000 bytes, data at 900 may be 100 bytes long but not 101. A refused length
    // leaves text null and so shares the message and exit of a failed allocation.
    if (uint64_t(chunk->data) + chunk->length <= payload_db_size(db))
        text = static_cast<char *>(std::malloc(size_t(size)));
    if (!text) {
        std::fprintf(stderr, "Could not allocate %llu bytes of payload for record id %lu.\n",
                     static_cast<unsigned long long>(size), id);
        return nullptr;
    }
    if (payload_db_read_chunk_data(db, chunk, text) != 0) {
        std::fprintf(stderr, "Could not read chunk data for record id %lu\n", id);
        std::free(text);
        return nullptr;
    }
    // The stored data is read by length; the converters need a terminated text.
    text[chunk->length] = '\0';
    return text;
}

// Returns -1 when a file or journal cannot be opened or a damaged file cannot be used. Otherwise
// the result is a bit set of failed inserts: 1 for the maker's journal, 2 for the security log, 3
// for both, and 0 for none. Slots that were skipped do not change it.
int journaltool_import(const char *recordPath, const char *payloadPath, int force)
{
    LDB_IMPORT_T c{recordPath, payloadPath, force};
    setDeviceSourceId();
    // Taken once before the slots are read, so they are all measured against the same moment.
    const int64_t start = int64_t(std::time(nullptr));

    c.records = record_db_open(recordPath);
    if (!c.records) {
        std::fprintf(stderr, "Could not open database %s.\n", recordPath);
        return -1;
    }
    // A record file that fails its check gets one attempt at repair, and only if that fails too is
    // the run given up. The payload file has no such second chance.
    if (record_db_verify(c.records) != 0 && record_db_repair_records(c.records) != 0) {
        std::fputs("Could not import a corrupted database.\n", stderr);
        record_db_close(c.records);
        return -1;
    }
    c.payloads = payload_db_open(payloadPath);
    if (!c.payloads) {
        std::fprintf(stderr, "Could not open payload database %s.\n", payloadPath);
        record_db_close(c.records);
        return -1;
    }
    if (payload_db_verify(c.payloads) != 0) {
        std::fputs("Could not import a corrupted payload database.\n", stderr);
        record_db_close(c.records);
        close(c.payloads->fd);  // left as it is: no header rewrite
        std::free(c.payloads);
        return -1;
    }
    // Returns an open journal or null. After a failed open the handle is deleted here, so
    // closeJournals sees only journals that did open.
    auto openJournal = [](const char *path, const char *name) {
        LDB *db = LDB_create();
        if (LDB_open(db, path, name) != 0) {
            std::fprintf(stderr, "Could not create %s database.\n", name);
            LDB_delete(db);
            return static_cast<LDB *>(nullptr);
        }
        return db;
    };
    c.quorin = openJournal(QUORIN_JOURNAL, "Quorin");
    if (c.quorin)
        c.smpte = openJournal(SMPTE_JOURNAL, "SMPTE");
    if (!c.quorin || !c.smpte) {
        closeJournals(c);
        record_db_close(c.records);
        payload_db_close(c.payloads);
        return -1;
    }
    RECORD_DB_ENTRY_T entry;
    PAYLOAD_CHUNK_T chunk;
    for (int i = 0; i < RECORD_DB_SLOTS; ++i) {
        if (record_db_read(c.records, &entry, i) != 0) {
            std::fprintf(stderr, "Could not database record %d.\n", i);
            continue;
        }
        // Id 0 marks an unused slot.
        if (entry.id == 0)
            continue;
        // A stamp equal to start is still accepted; only later ones are skipped.
        const int64_t stamp = entry.timestamp;
        if (stamp > start) {
            std::fprintf(stderr, "Skipping record id %lu: time stamp %lu is %lu s in the future.\n",
                         static_cast<unsigned long>(entry.id), static_cast<unsigned long>(stamp),
                         static_cast<unsigned long>(stamp - start));
            continue;
        }
        char *payload = nullptr;
        if (needsPayload(entry.code)) {
            payload = journaltool_import_read_payload(c.payloads, &entry, entry.payload, &chunk);
            // The slot is skipped as a whole, so neither log gets a record made from a missing
            // payload.
            if (!payload) {
                std::fprintf(stderr, "Could not read chunk data for record id %lu\n", static_cast<unsigned long>(entry.id));
                continue;
            }
        }
        convert(c, entry, payload ? payload : "");
        std::free(payload);
    }

    // This record must be the last one added to the maker's list, because heldBatch leaves out the
    // final entry there. It carries the current time and process id, so it could not be matched
    // with the one from an earlier run. It is added even when no slot was converted.
    QUORIN_Debug debug;
    QUORIN_Debug_init(&debug);
    debug.record.timestamp = int64_t(std::time(nullptr));
    debug.Process = copyText(MIGRATION_PROCESS, "journaltool_import");
    debug.ProcessID = uint32_t(getpid());
    debug.Description = copyText(MIGRATION_DESCRIPTION, "journaltool_import");
    addQuorin(c, &debug.record, "Debug");
    QUORIN_Debug_free(&debug);

    // Each journal is looked at on its own: a run after a partial failure completes the
    // journal that is short and duplicates nothing in the other. A log with no maker record
    // of its own is recognised by its security records alone, and its maker's batch (the
    // Debug record only) goes in after them, once they are in: a run whose security batch
    // was refused leaves nothing for a re-run to write twice.
    const Batch smpte = heldBatch(c.smpte, c.smpteList, false);
    Batch quorin = heldBatch(c.quorin, c.quorinList, true);
    // Must be noted before quorin is overwritten, as it also decides when the Debug record is
    // written.
    const bool markerOnly = quorin == Batch::Empty;
    if (markerOnly)
        quorin = smpte == Batch::Held ? Batch::Held : Batch::New;
    // With force set neither batch counts as imported, so both are written again whatever the
    // journals hold.
    const bool quorinImported = !force && quorin == Batch::Held;
    const bool smpteImported = !force && smpte == Batch::Held;
    int result = 0;
    // An Empty security batch passes this test too, since it leaves nothing to write. Only New
    // means that the security log still lacks records.
    if (quorinImported && smpte != Batch::New) {
        std::fputs("The old log database was imported already; -f imports it again.\n", stderr);
    } else {
        if (quorinImported)
            std::fputs("The old log database was imported already into the Quorin database.\n", stderr);
        else if (!markerOnly)
            result |= insertBatch(c.quorin, &c.quorinList, "Quorin");
        // Reached with the maker's batch already held when an earlier run wrote only that one;
        // then just the security batch is added. In the opposite case the maker's batch has gone
        // in above and this message appears.
        if (smpteImported)
            std::fputs("The old log database was imported already into the SMPTE database.\n", stderr);
        else
            result |= insertBatch(c.smpte, &c.smpteList, "SMPTE") << 1;
        if (!quorinImported && markerOnly && result == 0)
            result |= insertBatch(c.quorin, &c.quorinList, "Quorin");
    }
    // Frees the lists that were not written, such as a batch the journal already held. Those
    // passed to insertBatch are null by now.
    for (LDB_RECORD_LIST **list : {&c.quorinList, &c.smpteList})
        if (*list) {
            LDB_RECORD_LIST_delete(*list);
            *list = nullptr;
        }

    record_db_close(c.records);
    payload_db_close(c.payloads);
    closeJournals(c);
    return result;
}
