// The maker's journal record model: the common part, and the conversion of every subtype
// driven by one descriptor table.
#include "journal/quorin.h"

#include <uuid/uuid.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ldb_internal.h"
#include "record_model.h"

// priorityOf maps severity 1 to 4 onto these in this order. The first letter of the name, I, W, E
// or C, also goes into a derived error code.
LDB_TYPE_T LDB_TYPE_T_priority_Information = LDB_TYPE_T_STATIC("Information");
LDB_TYPE_T LDB_TYPE_T_priority_Warning = LDB_TYPE_T_STATIC("Warning");
LDB_TYPE_T LDB_TYPE_T_priority_Error = LDB_TYPE_T_STATIC("Error");
LDB_TYPE_T LDB_TYPE_T_priority_Critical = LDB_TYPE_T_STATIC("Critical");

namespace {

using ldb::NUMBER_TEXT;
// With this marker zero itself means absent: a number written only when present, such as
// DecoderCrash, is left out at 0.
constexpr uint32_t NO_ABSENT = 0;

// Classes and event types (each table resolves its own names).
LDB_TYPE_T classPerformance = LDB_TYPE_T_STATIC("Performance");
LDB_TYPE_T classManagement = LDB_TYPE_T_STATIC("Management");
LDB_TYPE_T classMaintenance = LDB_TYPE_T_STATIC("Maintenance");
LDB_TYPE_T classHealth = LDB_TYPE_T_STATIC("Health");
LDB_TYPE_T classDebug = LDB_TYPE_T_STATIC("Debug");
LDB_TYPE_T typePlayout = LDB_TYPE_T_STATIC("Playout");
LDB_TYPE_T typeContent = LDB_TYPE_T_STATIC("Content");
LDB_TYPE_T typeSystem = LDB_TYPE_T_STATIC("System");
LDB_TYPE_T typeSecurity = LDB_TYPE_T_STATIC("Security");
LDB_TYPE_T typeApplication = LDB_TYPE_T_STATIC("Application");
LDB_TYPE_T typeOperational = LDB_TYPE_T_STATIC("Operational");
LDB_TYPE_T typeHealth = LDB_TYPE_T_STATIC("Health");

// The index in EXCEPTIONS is the exception's code; the structure itself does not hold it.
struct ExceptionType {
    const char *token;
    uint32_t severity;
};

// The order is part of the interface: a new entry must sit at the index of its code.
// InterruptedPlayback, for example, is code 3 with severity 2, a warning, while severity 3 gives
// an error. The 15 entries make 0 to 14 the known codes.
const ExceptionType EXCEPTIONS[] = {
    {"Unknown", 3},           {"GeneralError", 3},     {"SecurityAlert", 3},          {"InterruptedPlayback", 2},
    {"DecodingException", 2}, {"SPLFormatError", 3},   {"AssetMissingError", 3},      {"ScheduleError", 3},
    {"ScheduleCanceled", 2},  {"UnknownMacro", 2},     {"MacroCompleteWithError", 2}, {"MacroInterrupted", 2},
    {"InvalidBootSequence", 2}, {"AdjustmentRangeError", 2}, {"RebuildAborted", 3},
};
constexpr uint32_t EXCEPTION_COUNT = sizeof EXCEPTIONS / sizeof EXCEPTIONS[0];

// How a field becomes a property.
enum class Kind {
    Uuid,     // "urn:uuid:" text, dcml:type="UUIDType"
    Text,     // the text as given, of the field's value type
    Numeric,  // the text as given, xsi:type="double" when it reads as a number, else string
    Int64,    // "%lld"
    Int32,    // "%ld" of a 32-bit number
    Int,      // "%d"
    Uint32,   // "%u"
    Uint64,   // "%llu"
    // The second number must directly follow the first in the structure, as it is read at the
    // field's offset + 4.
    Rational, // two uint32 numbers, "%lu %lu"
    Boolean,  // "true" when set
    Mode,     // "enabled" or "disabled"
    Assets,   // one "AssetID" per asset
};

// Always writes the property even when the value is zero or a nil UUID; Present leaves it out when
// the field holds its absent value. Neither rejects the record, which is what required does.
enum class When { Always, Present };

// One row of the table that drives initialising, checking, writing and freeing a field. A new
// field needs its row: without one it is zeroed, but neither written nor freed.
struct Field {
    const char *property;
    Kind kind;
    // Counted from the start of the subtype's structure. It is applied to a QUORIN_RECORD pointer,
    // so the common part must be the structure's first member.
    size_t offset;
    When when;
    // An absent value in such a field makes QUORIN_RECORD_serialize refuse the whole record.
    bool required;
    bool keyword;        // the UUID's text becomes the record's keyword when written
    uint32_t absent;     // numbers: the value that means absent (and the initial value)
    LDB_TYPE_T *type;    // texts: the value type
};

// Describes one record structure: the names it gets in the journal, its size and its fields. The
// generic functions find it by the code stored in the record.
struct Subtype {
    uint32_t code;
    const char *name;
    LDB_TYPE_T *eventClass;
    LDB_TYPE_T *eventType;
    // Journal records refer to this member by address, so the table must not be copied or resized
    // once it is in use.
    LDB_TYPE_T subtypeName;  // the event subtype's static name value
    const char *digits;      // the six digits of the derived error code, or none
    // initSubtype clears this many bytes, so it must be the size of the structure that belongs to
    // the code.
    size_t size;
    const char *serializeName;
    std::vector<Field> fields;  // in property order
};

// With the defaults a nil UUID is still written, as its text. With PRESENT it is left out, and
// with required it stops the record.
Field uuid(const char *property, size_t offset, When when = When::Always, bool required = false, bool keyword = false)
{
    return {property, Kind::Uuid, offset, when, required, keyword, NO_ABSENT, &LDB_TYPE_T_dcml_UUIDType};
}
// Texts are written only when present, so a null pointer gives no property, while an empty text
// gives an empty one.
Field text(const char *property, size_t offset, bool required, LDB_TYPE_T *type = &LDB_TYPE_T_xsi_string)
{
    return {property, Kind::Text, offset, When::Present, required, false, NO_ABSENT, type};
}
Field numeric(const char *property, size_t offset, bool required)
{
    // The type stays null here because it depends on the text; writeField asks numericType for it.
    return {property, Kind::Numeric, offset, When::Present, required, false, NO_ABSENT, nullptr};
}
Field number(const char *property, Kind kind, size_t offset, When when = When::Always, uint32_t absent = NO_ABSENT,
             bool required = false)
{
    // The value type follows from the kind; what is not named here is an integer.
    LDB_TYPE_T *type = kind == Kind::Rational  ? &LDB_TYPE_T_dcml_RationalType
                       : kind == Kind::Boolean ? &LDB_TYPE_T_xsi_boolean
                       : kind == Kind::Mode    ? &LDB_TYPE_T_xsi_string
                                               : &LDB_TYPE_T_xsi_integer;
    return {property, kind, offset, when, required, false, absent, type};
}

// The offset within the subtype's own structure. A misspelt member fails to compile.
#define OFF(subtype, field) offsetof(QUORIN_##subtype, field)
// Fills the first eight members of Subtype, in their order, and leaves the field list to the row.
// The name serves as text and also selects the QUORIN_ structure, so the two cannot drift apart.
#define SUBTYPE(code, name, cls, type, digits) \
    code, #name, &cls, &type, LDB_TYPE_T_STATIC(#name), digits, sizeof(QUORIN_##name), "QUORIN_" #name "_serialize"

// Ten attributes give twenty fields, since each adds the plain value and its Raw_ counterpart.
// Their order here is the order of the properties.
std::vector<Field> smartFields()
{
    std::vector<Field> fields;
// Zero is a real reading for these counters, so absence has its own marker, QUORIN_ABSENT_U32.
// initSubtype sets it, and a value the caller does not fill in is not written.
#define SMART(attribute)                                                                                  \
    fields.push_back(number("SMART:" #attribute, Kind::Uint32, OFF(HardDiskStatus, attribute), When::Present, \
                            QUORIN_ABSENT_U32));                                                          \
    fields.push_back(number("SMART:Raw_" #attribute, Kind::Uint32, OFF(HardDiskStatus, Raw_##attribute),     \
                            When::Present, QUORIN_ABSENT_U32));
    SMART(Read_Error_Rate) SMART(Reallocated_Sector_Ct) SMART(Reallocated_Event) SMART(Spin_Up_Time)
    SMART(Seek_Error_Rate) SMART(Seek_Time_Performance) SMART(Spin_Retry_Count) SMART(Current_Pending_Sector)
    SMART(Offline_Uncorrectable) SMART(UDMA_CRC_Error_Count)
#undef SMART
    return fields;
}

std::vector<Field> concat(std::vector<Field> a, const std::vector<Field> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bool REQ = true, OPT = false;
const When PRESENT = When::Present;

// Never destroyed: records may still be made at exit, after the static destructors ran.
std::vector<Subtype> &subtypes()
{
    // The rows must stand in the order of their codes without a gap, because subtypeOf takes row
    // code - 1: HardDiskStatus, code 26, is element 25. Within a row, the order of the fields is
    // the order of the properties in the journal.
    static std::vector<Subtype> &table = *new std::vector<Subtype>{
        {SUBTYPE(1, SPLStart, classPerformance, typePlayout, nullptr),
         {uuid("ShowPlaylistID", OFF(SPLStart, ShowPlaylistID), When::Always, OPT, true),
          number("Duration", Kind::Int64, OFF(SPLStart, Duration)), text("ShowTitleText", OFF(SPLStart, ShowTitleText), OPT)}},
        {SUBTYPE(2, SPLEnd, classPerformance, typePlayout, nullptr),
         {uuid("ShowPlaylistID", OFF(SPLEnd, ShowPlaylistID), When::Always, REQ, true),
          number("Duration", Kind::Int64, OFF(SPLEnd, Duration)), text("ShowTitleText", OFF(SPLEnd, ShowTitleText), OPT)}},
        {SUBTYPE(3, CPLCheck, classPerformance, typePlayout, nullptr),
         {uuid("CompositionID", OFF(CPLCheck, CompositionID), When::Always, REQ, true),
          {"AssetID", Kind::Assets, OFF(CPLCheck, assets), When::Always, false, false, NO_ABSENT, &LDB_TYPE_T_dcml_UUIDType}}},
        {SUBTYPE(4, CPLStart, classPerformance, typePlayout, nullptr),
         {uuid("CompositionID", OFF(CPLStart, CompositionID), When::Always, REQ, true),
          text("ContentTitleText", OFF(CPLStart, ContentTitleText), REQ), text("ContentKind", OFF(CPLStart, ContentKind), REQ)}},
        {SUBTYPE(5, CPLSequencePlayed, classPerformance, typePlayout, nullptr),
         {uuid("CompositionID", OFF(CPLSequencePlayed, CompositionID), When::Always, REQ, true),
          number("EditRate", Kind::Rational, OFF(CPLSequencePlayed, EditRateNumerator), When::Always, QUORIN_ABSENT_U32, REQ),
          number("FirstFrame", Kind::Int32, OFF(CPLSequencePlayed, FirstFrame), When::Always, QUORIN_ABSENT_U32, REQ),
          number("LastFrame", Kind::Int32, OFF(CPLSequencePlayed, LastFrame), When::Always, QUORIN_ABSENT_U32, REQ)}},
        {SUBTYPE(6, CPLEnd, classPerformance, typePlayout, nullptr),
         {uuid("CompositionID", OFF(CPLEnd, CompositionID), When::Always, REQ, true),
          text("ContentTitleText", OFF(CPLEnd, ContentTitleText), REQ), text("ContentKind", OFF(CPLEnd, ContentKind), REQ),
          number("EditRate", Kind::Rational, OFF(CPLEnd, EditRateNumerator)),
          number("Duration", Kind::Int32, OFF(CPLEnd, Duration)),
          uuid("KeyDeliveryMessageID", OFF(CPLEnd, KeyDeliveryMessageID), PRESENT),
          text("KeyDeliveryMessageIssuer", OFF(CPLEnd, KeyDeliveryMessageIssuer), OPT, &LDB_TYPE_T_dcml_UUIDType),
          number("DecoderCrash", Kind::Uint32, OFF(CPLEnd, DecoderCrash), PRESENT),
          number("FrameUnderflow", Kind::Uint32, OFF(CPLEnd, FrameUnderflow), PRESENT),
          number("Stereoscopic", Kind::Boolean, OFF(CPLEnd, Stereoscopic), PRESENT),
          text("StereoscopicLicense", OFF(CPLEnd, StereoscopicLicense), OPT)}},
        {SUBTYPE(7, ScheduleStart, classPerformance, typePlayout, nullptr),
         {uuid("ShowPlaylistID", OFF(ScheduleStart, ShowPlaylistID), When::Always, REQ, true),
          uuid("ScheduleID", OFF(ScheduleStart, ScheduleID), When::Always, REQ)}},
        {SUBTYPE(8, ScheduleMode, classPerformance, typePlayout, nullptr),
         {text("AuthId", OFF(ScheduleMode, AuthId), REQ), number("Mode", Kind::Mode, OFF(ScheduleMode, Mode))}},
        {SUBTYPE(9, MacroComplete, classPerformance, typePlayout, nullptr),
         {text("MacroName", OFF(MacroComplete, MacroName), REQ),
          uuid("ShowPlaylistID", OFF(MacroComplete, ShowPlaylistID), PRESENT, OPT, true),
          text("ShowTitleText", OFF(MacroComplete, ShowTitleText), OPT)}},
        {SUBTYPE(10, ProjectorStatus, classPerformance, typePlayout, nullptr),
         {text("DeviceConnectedID", OFF(ProjectorStatus, DeviceConnectedID), REQ, &LDB_TYPE_T_xsi_base64Binary),
          uuid("ShowPlaylistID", OFF(ProjectorStatus, ShowPlaylistID), PRESENT, OPT, true),
          text("DowserStatus", OFF(ProjectorStatus, DowserStatus), OPT), text("LampStatus", OFF(ProjectorStatus, LampStatus), OPT)}},
        {SUBTYPE(11, PlayoutAlert, classPerformance, typePlayout, "000010"),
         {text("Initiator", OFF(PlayoutAlert, Initiator), REQ),
          uuid("CompositionID", OFF(PlayoutAlert, CompositionID), PRESENT, OPT, true),
          uuid("KeyDeliveryMessageID", OFF(PlayoutAlert, KeyDeliveryMessageID), PRESENT),
          uuid("ShowPlaylistID", OFF(PlayoutAlert, ShowPlaylistID), PRESENT),
          text("Description", OFF(PlayoutAlert, Description), OPT)}},
        {SUBTYPE(12, PlayoutLog, classPerformance, typePlayout, nullptr),
         {text("Initiator", OFF(PlayoutLog, Initiator), REQ),
          uuid("CompositionID", OFF(PlayoutLog, CompositionID), PRESENT, OPT, true),
          uuid("ShowPlaylistID", OFF(PlayoutLog, ShowPlaylistID), PRESENT),
          text("Description", OFF(PlayoutLog, Description), REQ)}},
        {SUBTYPE(13, AssetIngested, classManagement, typeContent, nullptr),
         {uuid("AssetID", OFF(AssetIngested, AssetID), When::Always, REQ, true), text("AssetType", OFF(AssetIngested, AssetType), REQ)}},
        {SUBTYPE(14, AssetRemoved, classManagement, typeContent, nullptr),
         {uuid("AssetID", OFF(AssetRemoved, AssetID), When::Always, REQ, true), text("AssetType", OFF(AssetRemoved, AssetType), REQ)}},
        {SUBTYPE(15, ZVPKDMRetrieved, classManagement, typeContent, nullptr),
         {uuid("KeyDeliveryMessageID", OFF(ZVPKDMRetrieved, KeyDeliveryMessageID), When::Always, REQ, true),
          uuid("CompositionID", OFF(ZVPKDMRetrieved, CompositionID), When::Always, REQ)}},
        {SUBTYPE(16, SystemPowerUp, classMaintenance, typeSystem, nullptr), {}},
        {SUBTYPE(17, SystemPowerDown, classMaintenance, typeSystem, nullptr), {}},
        {SUBTYPE(18, SystemReboot, classMaintenance, typeSystem, nullptr), {}},
        {SUBTYPE(19, RAIDMaintenance, classMaintenance, typeSystem, "020216"),
         {text("AuthId", OFF(RAIDMaintenance, AuthId), REQ), text("Operation", OFF(RAIDMaintenance, Operation), REQ),
          text("OSDeviceName", OFF(RAIDMaintenance, OSDeviceName), OPT), text("LogicalName", OFF(RAIDMaintenance, LogicalName), OPT)}},
        {SUBTYPE(20, SessionOpened, classMaintenance, typeSecurity, nullptr), {text("AuthId", OFF(SessionOpened, AuthId), REQ)}},
        {SUBTYPE(21, SessionClosed, classMaintenance, typeSecurity, nullptr), {text("AuthId", OFF(SessionClosed, AuthId), REQ)}},
        {SUBTYPE(22, TimeAdjust, classMaintenance, typeSecurity, nullptr),
         {text("AuthId", OFF(TimeAdjust, AuthId), REQ), number("TimeAdjust", Kind::Int32, OFF(TimeAdjust, TimeAdjust))}},
        {SUBTYPE(23, SoftwareUpdate, classMaintenance, typeApplication, "020420"),
         {text("AuthId", OFF(SoftwareUpdate, AuthId), REQ),
          text("SignerID", OFF(SoftwareUpdate, SignerID), REQ, &LDB_TYPE_T_xsi_base64Binary),
          text("PackageFilename", OFF(SoftwareUpdate, PackageFilename), REQ), text("Tag", OFF(SoftwareUpdate, Tag), OPT),
          text("Version", OFF(SoftwareUpdate, Version), OPT), text("Description", OFF(SoftwareUpdate, Description), OPT),
          text("Log", OFF(SoftwareUpdate, Log), OPT)}},
        {SUBTYPE(24, FirmwareUpdate, classMaintenance, typeApplication, "020421"),
         {text("AuthId", OFF(FirmwareUpdate, AuthId), REQ),
          text("SignerID", OFF(FirmwareUpdate, SignerID), REQ, &LDB_TYPE_T_xsi_base64Binary),
          text("FirmwareVersion", OFF(FirmwareUpdate, FirmwareVersion), REQ)}},
        {SUBTYPE(25, OperatorMaintenance, classMaintenance, typeOperational, nullptr),
         {text("AuthId", OFF(OperatorMaintenance, AuthId), REQ), text("Subject", OFF(OperatorMaintenance, Subject), REQ),
          text("Description", OFF(OperatorMaintenance, Description), OPT)}},
        {SUBTYPE(26, HardDiskStatus, classHealth, typeHealth, "030623"),
         concat({text("OSDeviceName", OFF(HardDiskStatus, OSDeviceName), REQ),
                 text("DeviceModel", OFF(HardDiskStatus, DeviceModel), REQ),
                 text("SerialNumber", OFF(HardDiskStatus, SerialNumber), REQ),
                 text("FirmwareVersion", OFF(HardDiskStatus, FirmwareVersion), REQ),
                 number("Capacity", Kind::Uint64, OFF(HardDiskStatus, Capacity))},
                smartFields())},
        {SUBTYPE(27, RAIDStatus, classHealth, typeHealth, "030624"),
         {text("OSDeviceName", OFF(RAIDStatus, OSDeviceName), REQ), text("Status", OFF(RAIDStatus, Status), REQ),
          text("PreviousStatus", OFF(RAIDStatus, PreviousStatus), OPT), text("LogicalName", OFF(RAIDStatus, LogicalName), OPT)}},
        {SUBTYPE(28, MemoryStatus, classHealth, typeHealth, "030625"),
         {text("Status", OFF(MemoryStatus, Status), REQ), text("PreviousStatus", OFF(MemoryStatus, PreviousStatus), OPT),
          number("CorrectedErrors", Kind::Uint32, OFF(MemoryStatus, CorrectedErrors), PRESENT, QUORIN_ABSENT_U32),
          number("UncorrectedErrors", Kind::Uint32, OFF(MemoryStatus, UncorrectedErrors), PRESENT, QUORIN_ABSENT_U32)}},
        {SUBTYPE(29, SensorStatus, classHealth, typeHealth, "030626"),
         {text("Sensor", OFF(SensorStatus, Sensor), REQ), text("Group", OFF(SensorStatus, Group), REQ),
          numeric("Value", OFF(SensorStatus, Value), REQ), text("Unit", OFF(SensorStatus, Unit), OPT),
          numeric("Threshold", OFF(SensorStatus, Threshold), OPT)}},
        {SUBTYPE(30, ProjectorSensorStatus, classHealth, typeHealth, nullptr),
         {text("Identifier", OFF(ProjectorSensorStatus, Identifier), REQ), text("Sensor", OFF(ProjectorSensorStatus, Sensor), REQ),
          text("Group", OFF(ProjectorSensorStatus, Group), OPT), numeric("Value", OFF(ProjectorSensorStatus, Value), OPT),
          text("Unit", OFF(ProjectorSensorStatus, Unit), OPT), numeric("Threshold", OFF(ProjectorSensorStatus, Threshold), OPT)}},
        {SUBTYPE(31, RTCStatus, classHealth, typeHealth, "020228"), {text("Status", OFF(RTCStatus, Status), REQ)}},
        {SUBTYPE(32, SecurityModuleNANDStatus, classHealth, typeHealth, "020229"),
         {text("Status", OFF(SecurityModuleNANDStatus, Status), REQ)}},
        {SUBTYPE(33, MaintenanceStatus, classHealth, typeHealth, "030630"),
         {text("Operation", OFF(MaintenanceStatus, Operation), REQ), text("Group", OFF(MaintenanceStatus, Group), REQ),
          text("Last", OFF(MaintenanceStatus, Last), REQ), text("Error", OFF(MaintenanceStatus, Error), OPT),
          text("Warning", OFF(MaintenanceStatus, Warning), OPT)}},
        {SUBTYPE(34, BackupStatus, classHealth, typeHealth, "030631"), {}},
        {SUBTYPE(35, SSDStatus, classHealth, typeHealth, "030632"),
         {number("BadBlockCount", Kind::Int, OFF(SSDStatus, BadBlockCount))}},
        // EventNotification records carry their own three names.
        {SUBTYPE(36, EventNotification, classDebug, typeApplication, nullptr),
         {text("Title", OFF(EventNotification, Title), REQ), text("Description", OFF(EventNotification, Description), OPT),
          text("Data", OFF(EventNotification, Data), OPT)}},
        {SUBTYPE(37, Debug, classDebug, typeApplication, nullptr),
         {text("Process", OFF(Debug, Process), REQ), text("Description", OFF(Debug, Description), REQ),
          number("ProcessID", Kind::Uint32, OFF(Debug, ProcessID), PRESENT)}},
    };
    return table;
}

#undef SUBTYPE

// The static event subtype "Alert" of Debug records.
LDB_TYPE_T subtypeAlert = LDB_TYPE_T_STATIC("Alert");

// Zero and codes above the count give null, so a record with a wrong code cannot reach past the
// table.
const Subtype *subtypeOf(uint32_t code)
{
    if (code == 0 || code > QUORIN_SUBTYPE_COUNT)
        return nullptr;
    return &subtypes()[code - 1];
}

// Reads the member at a table offset as a T. Nothing checks the type, so each caller must pick T
// by the field's kind.
template <typename T>
const T &at(const QUORIN_RECORD *record, size_t offset)
{
    return ldb::fieldAt<T>(record, offset);
}
template <typename T>
T &at(QUORIN_RECORD *record, size_t offset)
{
    return ldb::fieldAt<T>(record, offset);
}

using ldb::uuidText;
bool isNil(const uint8_t *uuid) { return ldb::isNilUuid(uuid); }

// True when the field holds a value (texts present, UUIDs not nil, numbers not absent).
bool present(const QUORIN_RECORD *record, const Field &f)
{
    // What counts as a value depends on the kind. The default branch reads 32 bits, which covers
    // Int32, Int, Uint32, Boolean and Mode, so fields of these kinds must be that wide.
    switch (f.kind) {
    case Kind::Uuid: return !isNil(&at<uint8_t>(record, f.offset));
    case Kind::Text:
    case Kind::Numeric: return at<char *>(record, f.offset) != nullptr;
    case Kind::Int64: return uint64_t(at<int64_t>(record, f.offset)) != f.absent;
    case Kind::Uint64: return at<uint64_t>(record, f.offset) != f.absent;
    case Kind::Rational:
        // Both numbers must be set: an edit rate of 24 whose denominator still holds the marker
        // counts as absent.
        return at<uint32_t>(record, f.offset) != f.absent && at<uint32_t>(record, f.offset + 4) != f.absent;
    // An empty asset list is no reason to refuse a record; it just yields no AssetID property.
    case Kind::Assets: return true;
    default: return at<uint32_t>(record, f.offset) != f.absent;
    }
}

bool complete(const QUORIN_RECORD *record, const Subtype &subtype)
{
    // These three names are not properties and so have no rows in the field table; they are
    // checked here, because serialize_common takes them from the record.
    if (subtype.code == QUORIN_SUBTYPE_EventNotification) {
        const auto *n = reinterpret_cast<const QUORIN_EventNotification *>(record);
        if (!n->event_class || !n->event_type || !n->event_subtype)
            return false;
    }
    // One missing required field is enough to refuse the record, so nothing is written for it in
    // part.
    for (const Field &f : subtype.fields)
        if (f.required && !present(record, f))
            return false;
    return true;
}

LDB_TYPE_T *numericType(const char *text)
{
    double value;
    // "21.5" yields one conversion and the type double; "off" yields none and stays a string, as
    // does an empty text, for which sscanf returns EOF.
    return std::sscanf(text, "%lf", &value) == 1 ? &LDB_TYPE_T_xsi_double : &LDB_TYPE_T_xsi_string;
}

// Writes one field as its properties (and the keyword).
void writeField(const QUORIN_RECORD *record, const Field &f, LDB_RECORD_LIST *journal, const char *caller)
{
    // The absent fields are left out here. What passes is either marked Always or known to hold a
    // value, so the Numeric branch does not hand a null text to sscanf.
    if (f.when == When::Present && !present(record, f))
        return;
    char value[NUMBER_TEXT];
    // Numbers and UUIDs are formatted into the local buffer. The other kinds point text at the
    // record's own string or at a literal.
    const char *text = value;
    LDB_TYPE_T *type = f.type;
    switch (f.kind) {
    case Kind::Uuid:
        uuidText(&at<uint8_t>(record, f.offset), value);
        if (f.keyword) {
            // Frees a keyword set earlier, so that the last field marked as keyword wins without
            // leaking the one before.
            ldb::freeText(&journal->keyword, caller);
            journal->keyword = checked_strdup(value, caller);
        }
        break;
    case Kind::Text: text = at<char *>(record, f.offset); break;
    case Kind::Numeric:
        text = at<char *>(record, f.offset);
        // Decided for each value, so the same property can be a double in one record and a string
        // in the next.
        type = numericType(text);
        break;
    case Kind::Int64: std::snprintf(value, sizeof value, "%" PRId64, at<int64_t>(record, f.offset)); break;
    case Kind::Int32:
    // Both kinds are read as int32_t, so negative values keep their sign.
    case Kind::Int: std::snprintf(value, sizeof value, "%d", at<int32_t>(record, f.offset)); break;
    case Kind::Uint32: std::snprintf(value, sizeof value, "%u", at<uint32_t>(record, f.offset)); break;
    case Kind::Uint64: std::snprintf(value, sizeof value, "%" PRIu64, at<uint64_t>(record, f.offset)); break;
    case Kind::Rational:
        // An edit rate of 24 over 1 is written as "24 1".
        std::snprintf(value, sizeof value, "%u %u", at<uint32_t>(record, f.offset), at<uint32_t>(record, f.offset + 4));
        break;
    // No "false" is written: the one Boolean field of the table, Stereoscopic, is marked PRESENT,
    // so at 0 it has already been left out.
    case Kind::Boolean: text = "true"; break;
    // Here zero has a meaning of its own. The Mode field is marked Always, so "disabled" is
    // written rather than skipped.
    case Kind::Mode: text = at<uint32_t>(record, f.offset) ? "enabled" : "disabled"; break;
    case Kind::Assets: {
        const list_head &assets = at<list_head>(record, f.offset);
        // Each asset becomes a property of the same name, in list order. These are created here,
        // so the function returns instead of falling through to the single create below. The cast
        // needs list to be the asset's first member.
        for (const list_head *l = assets.next; l != &assets; l = l->next) {
            uuidText(reinterpret_cast<const QUORIN_CPLCheck_ASSET *>(l)->AssetID, value);
            LDB_PROPERTY_LIST_create_ex(journal->properties, f.property, type, value);
        }
        return;
    }
    }
    // Guards a text row marked Always whose pointer is null; rows made by text() and numeric() are
    // Present and have left at the top.
    if (!text)
        return;
    LDB_PROPERTY_LIST_create_ex(journal->properties, f.property, type, text);
}

// Severity 1 is Information, 2 Warning, 3 Error and 4 Critical. Anything else gives null, and
// serialize_common then chooses a fallback.
LDB_TYPE_T *priorityOf(uint32_t severity)
{
    LDB_TYPE_T *const priorities[] = {&LDB_TYPE_T_priority_Information, &LDB_TYPE_T_priority_Warning,
                                      &LDB_TYPE_T_priority_Error, &LDB_TYPE_T_priority_Critical};
    return severity >= 1 && severity <= 4 ? priorities[severity - 1] : nullptr;
}

// Zeroes the structure, sets the absent markers and initialises the common part.
void initSubtype(QUORIN_RECORD *record, uint32_t code)
{
    // The code is not checked here. The generated init functions pass the codes of the subtype
    // list, which must all have a row in the table.
    const Subtype &subtype = *subtypeOf(code);
    // Overwrites without freeing, so a record already in use must go through its free function
    // before it is initialised again.
    std::memset(record, 0, subtype.size);
    for (const Field &f : subtype.fields) {
        // A zeroed list head is not an empty list: it has to point to itself before entries can be
        // added or the list walked.
        if (f.kind == Kind::Assets)
            ldb::listInit(&at<list_head>(record, f.offset));
        else if (f.absent != NO_ABSENT) {
            // Fields with the marker 0 need nothing, as the memset has already set them. The
            // others are written as 32 bits, so such a marker belongs to 32-bit fields only.
            at<uint32_t>(record, f.offset) = f.absent;
            if (f.kind == Kind::Rational)
                at<uint32_t>(record, f.offset + 4) = f.absent;
        }
    }
    // Must come after the memset, which would wipe the code, the timestamp and the list head set
    // here.
    QUORIN_RECORD_init(record, code);
}

// Frees the subtype's owned fields, then the common part.
void freeSubtype(QUORIN_RECORD *record, const char *caller)
{
    // The record's code decides which pointers are freed, so it must not change after
    // initialising. With an unknown code just the common part is freed.
    const Subtype *subtype = subtypeOf(record->subtype);
    if (subtype) {
        for (const Field &f : subtype->fields) {
            if (f.kind == Kind::Text || f.kind == Kind::Numeric)
                ldb::freeText(&at<char *>(record, f.offset), caller);
            if (f.kind == Kind::Assets) {
                list_head &assets = at<list_head>(record, f.offset);
                // The null test covers a record that was zeroed but never initialised.
                while (assets.next && !ldb::listEmpty(&assets)) {
                    list_head *l = assets.next;
                    ldb::listDel(l);
                    // An asset holds its UUID by value, so the block itself is all there is to
                    // free.
                    checked_free(l, caller);
                }
            }
        }
        if (subtype->code == QUORIN_SUBTYPE_EventNotification) {
            auto *n = reinterpret_cast<QUORIN_EventNotification *>(record);
            // An EventNotification owns its three names, unlike the other subtypes, whose names
            // are static. They are not in the field table and must be released by hand; clearing
            // them keeps a second free from touching them.
            for (LDB_TYPE_T **value : {&n->event_class, &n->event_type, &n->event_subtype})
                if (*value) {
                    LDB_TYPE_T_delete(*value);
                    *value = nullptr;
                }
        }
    }
    // Releases what the common part owns. The structure itself belongs to the caller and is not
    // freed.
    QUORIN_RECORD_free(record);
}

}  // namespace

// Each code must be paired with its own structure: initSubtype clears the size that the table
// gives for the code, which would overrun a smaller structure.
#define QUORIN_SUBTYPE_DEFINE(code, name)                                                           \
    extern "C" void QUORIN_##name##_init(QUORIN_##name *record) { initSubtype(&record->record, code); } \
    extern "C" void QUORIN_##name##_free(QUORIN_##name *record)                                       \
    {                                                                                                 \
        freeSubtype(&record->record, "QUORIN_" #name "_free");                                        \
    }
// Expands to one init and one free function for each entry of the subtype list.
QUORIN_RECORD_SUBTYPES(QUORIN_SUBTYPE_DEFINE)
#undef QUORIN_SUBTYPE_DEFINE

extern "C" QUORIN_CPLCheck_ASSET *QUORIN_CPLCheck_ASSET_create(QUORIN_CPLCheck *record, const QUORIN_UUID asset)
{
    LDB_ASSERT_GIVEN(record);
    auto *entry = static_cast<QUORIN_CPLCheck_ASSET *>(
        checked_calloc(1, sizeof(QUORIN_CPLCheck_ASSET), "QUORIN_CPLCheck_ASSET_create"));
    // The UUID is copied, so the caller's array may go. The entry belongs to the record, whose
    // free function releases it; the returned pointer is good until then.
    std::memcpy(entry->AssetID, asset, sizeof entry->AssetID);
    ldb::listAddTail(&entry->list, &record->assets);
    return entry;
}

// Does not set the severity. The subtype's init function has zeroed it, and serialize_common reads
// 0 as a request to derive it from the exceptions.
extern "C" void QUORIN_RECORD_init(QUORIN_RECORD *record, uint32_t code)
{
    LDB_ASSERT_GIVEN(record);
    record->subtype = code;
    // Drops whatever the list held, so this must run before the first exception is added.
    ldb::listInit(&record->exceptions);
    record->timestamp = int64_t(std::time(nullptr));
    // Null is not an error: the default device source is filled in when the record is serialized.
    record->device_source_id = nullptr;
    record->errcode = nullptr;
}

extern "C" void QUORIN_RECORD_free(QUORIN_RECORD *record)
{
    LDB_ASSERT_GIVEN(record);
    // A record may point straight at the shared default text, which it does not own and must not
    // free. Any other text here is the record's own.
    if (record->device_source_id != ldb::defaultDeviceSourceId())
        ldb::freeText(&record->device_source_id, "QUORIN_RECORD_free");
    record->device_source_id = nullptr;
    ldb::freeText(&record->errcode, "QUORIN_RECORD_free");
    // As with the assets, a null head is taken as empty. Deleting an entry unlinks it, so the loop
    // always looks at the first one.
    while (record->exceptions.next && !ldb::listEmpty(&record->exceptions))
        QUORIN_RECORD_EXCEPTION_delete(reinterpret_cast<QUORIN_RECORD_EXCEPTION *>(record->exceptions.next));
}

extern "C" QUORIN_RECORD_EXCEPTION *QUORIN_RECORD_EXCEPTION_create(QUORIN_RECORD *record, uint32_t code, const char *text)
{
    LDB_ASSERT_GIVEN(record);
    // The block is not zeroed, so code, text and list must all be set here.
    auto *entry = static_cast<QUORIN_RECORD_EXCEPTION *>(
        checked_malloc(sizeof(QUORIN_RECORD_EXCEPTION), "QUORIN_RECORD_EXCEPTION_create"));
    // The code is stored as given. An unknown one is met later: serializing writes it under the
    // token Unknown.
    entry->code = code;
    entry->text = text ? checked_strdup(text, "QUORIN_RECORD_EXCEPTION_create") : nullptr;
    ldb::listAddTail(&entry->list, &record->exceptions);
    return entry;
}

extern "C" int QUORIN_RECORD_EXCEPTION_delete(QUORIN_RECORD_EXCEPTION *entry)
{
    LDB_ASSERT_GIVEN(entry);
    // Unlinked before it is freed, so the record's list never points at released memory; a single
    // entry can thus be removed at any time.
    ldb::listDel(&entry->list);
    ldb::freeText(&entry->text, "QUORIN_RECORD_EXCEPTION_delete");
    checked_free(entry, "QUORIN_RECORD_EXCEPTION_delete");
    return 0;
}

extern "C" int QUORIN_RECORD_EXCEPTION_count(const QUORIN_RECORD *record)
{
    LDB_ASSERT_GIVEN(record);
    int count = 0;
    // The walk ends when it is back at the head, so the list must have been initialised; unlike
    // the free function, this has no test for a null head.
    for (const list_head *l = record->exceptions.next; l != &record->exceptions; l = l->next)
        ++count;
    return count;
}

extern "C" const char *QUORIN_RECORD_EXCEPTION_TYPE_to_string(uint32_t code)
{
    // The result is a static text that must not be freed. An unknown code gives null, so callers
    // need a fallback, as serialize_common has.
    if (code < EXCEPTION_COUNT)
        return EXCEPTIONS[code].token;
    std::fprintf(stderr, "BUG: Unexpected value (_exception:= %08X)\n", code);
    return nullptr;
}

extern "C" uint32_t QUORIN_RECORD_EXCEPTION_TYPE_to_parse(const char *text)
{
    LDB_ASSERT_GIVEN(text);
    // The inverse of the lookup by code, as an exact comparison with regard to case. A text that
    // is not in the table yields Unknown, which a caller cannot tell from the token "Unknown"
    // itself.
    for (uint32_t code = 0; code < EXCEPTION_COUNT; ++code)
        if (std::strcmp(EXCEPTIONS[code].token, text) == 0)
            return code;
    std::fprintf(stderr, "BUG: Unexpected value (_exception:= \"%s\")\n", text);
    return QUORIN_EXCEPTION_Unknown;
}

extern "C" uint32_t QUORIN_RECORD_EXCEPTION_TYPE_severity(uint32_t code)
{
    if (code < EXCEPTION_COUNT)
        return EXCEPTIONS[code].severity;
    std::fprintf(stderr, "BUG: Unexpected value (type:= %08X)\n", code);
    // The same severity as the table gives Unknown, so an unrecognised code still ranks as an
    // error.
    return 3;
}

extern "C" uint32_t QUORIN_RECORD_severity(const QUORIN_RECORD *record)
{
    LDB_ASSERT_GIVEN(record);
    // The most serious exception decides: with severities 2 and 3 the record gets 3. Zero remains
    // only when there are no exceptions, and then becomes 1, Information.
    uint32_t severity = 0;
    for (const list_head *l = record->exceptions.next; l != &record->exceptions; l = l->next) {
        const uint32_t s = QUORIN_RECORD_EXCEPTION_TYPE_severity(reinterpret_cast<const QUORIN_RECORD_EXCEPTION *>(l)->code);
        if (s > severity)
            severity = s;
    }
    return severity ? severity : 1;
}

// Fills the part of the journal record that all subtypes share and adds the exceptions as
// properties. Everything put into journal is a copy or a reference of its own, so the source
// record may be freed afterwards.
extern "C" void QUORIN_RECORD_serialize_common(const QUORIN_RECORD *record, LDB_RECORD_LIST *journal)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(journal);
    static const char *const caller = "QUORIN_RECORD_serialize_common";
    const Subtype *subtype = subtypeOf(record->subtype);
    LDB_ASSERT_GIVEN(subtype);
    journal->timestamp = record->timestamp;
    if (subtype->code == QUORIN_SUBTYPE_EventNotification) {
        const auto *n = reinterpret_cast<const QUORIN_EventNotification *>(record);
        // complete has made sure that these names are there; a direct caller of this function has
        // to see to that itself.
        journal->event_class = LDB_TYPE_T_ref(n->event_class);
        journal->event_type = LDB_TYPE_T_ref(n->event_type);
        journal->event_subtype = LDB_TYPE_T_ref(n->event_subtype);
    } else {
        journal->event_class = LDB_TYPE_T_ref(subtype->eventClass);
        journal->event_type = LDB_TYPE_T_ref(subtype->eventType);
        // Debug records appear under the subtype name Alert, not under their name in the table.
        journal->event_subtype =
            LDB_TYPE_T_ref(subtype->code == QUORIN_SUBTYPE_Debug ? &subtypeAlert : &subtypes()[subtype->code - 1].subtypeName);
    }
    // A severity set by the caller wins over the exceptions. Only when it is 0 is it derived, and
    // not for an EventNotification, whose caller is expected to set it.
    uint32_t severity = record->severity;
    if (severity == 0 && subtype->code != QUORIN_SUBTYPE_EventNotification)
        severity = QUORIN_RECORD_severity(record);
    LDB_TYPE_T *priority = priorityOf(severity);
    // Reached with a severity above 4, or with 0 in an EventNotification. The record is still
    // written: as Error when it carries exceptions, otherwise as Information.
    if (!priority) {
        std::fprintf(stderr, "BUG: Unexpected value (severity:= %08X)\n", severity);
        priority = QUORIN_RECORD_EXCEPTION_count(record) == 0 ? &LDB_TYPE_T_priority_Information
                                                              : &LDB_TYPE_T_priority_Error;
    }
    journal->priority = LDB_TYPE_T_ref(priority);

    const char *device = record->device_source_id ? record->device_source_id : ldb::defaultDeviceSourceId();
    journal->device_source_id = ldb::dupText(device, caller);

    // A code given by the caller is taken as it is; without one, only the subtypes with digits in
    // the table get a code.
    if (record->errcode) {
        journal->errcode = checked_strdup(record->errcode, caller);
    } else if (subtype->digits && subtype->code != QUORIN_SUBTYPE_EventNotification) {
        // The letter follows the priority the record gets (also after a fallback).
        char code[16];
        // A RAIDStatus with the priority Error gets "DCP-E030624": eleven characters and the
        // terminator, which fit the 16 bytes.
        std::snprintf(code, sizeof code, "DCP-%c%s", priority->name[0], subtype->digits);
        journal->errcode = checked_strdup(code, caller);
    }

    // Each exception becomes a property of its own, all named Exception, in the order they were
    // added.
    for (const list_head *l = record->exceptions.next; l != &record->exceptions; l = l->next) {
        const auto *e = reinterpret_cast<const QUORIN_RECORD_EXCEPTION *>(l);
        const char *token = QUORIN_RECORD_EXCEPTION_TYPE_to_string(e->code);
        // A null token cannot go into a std::string, so an unknown code takes the first table
        // entry's text.
        std::string value = token ? token : EXCEPTIONS[QUORIN_EXCEPTION_Unknown].token;
        // The detail follows a colon: ScheduleError with the text "late" becomes
        // "ScheduleError:late". Without a text the token stands alone.
        if (e->text)
            value += std::string(":") + e->text;
        LDB_PROPERTY_LIST_create_ex(journal->properties, "Exception", &LDB_TYPE_T_xsi_string, value.c_str());
    }
}

// Adds one journal record to *out, creating the list when *out is null. The list belongs to the
// caller in each case, also after a failure, when it may be a new one without a record.
extern "C" int QUORIN_RECORD_serialize(const QUORIN_RECORD *record, LDB_RECORD_LIST **out)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(out);
    if (!*out)
        *out = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *journal = LDB_RECORD_LIST_create(*out);
    const Subtype *subtype = subtypeOf(record->subtype);
    // Checked before anything is filled in. The new record is already tied to the list, so it is
    // deleted again and the caller's list keeps just its earlier records.
    if (!subtype || !complete(record, *subtype)) {
        LDB_RECORD_delete(journal);
        return -1;
    }
    // The common part goes first, which puts the Exception properties before those of the
    // subtype's own fields.
    QUORIN_RECORD_serialize_common(record, journal);
    for (const Field &f : subtype->fields)
        writeField(record, f, journal, subtype->serializeName);
    return 0;
}

extern "C" int QUORIN_RECORD_post(QRNLDB_SOCKET_T *socket, const QUORIN_RECORD *record)
{
    LDB_ASSERT_GIVEN(socket);
    LDB_ASSERT_GIVEN(record);
    LDB_RECORD_LIST *list = nullptr;
    int rc = QUORIN_RECORD_serialize(record, &list);
    if (rc == 0)
        rc = QRNLDB_SOCKET_T_serialize_post(socket, "Quorin", list);
    // Needed on both paths, as a refused record can leave a list behind. After a post it is no
    // longer used, since the queue holds its own copy of the text.
    LDB_RECORD_LIST_delete(list);
    return rc;
}
