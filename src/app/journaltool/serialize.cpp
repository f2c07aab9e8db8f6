// journaltool -s: one journal record built from command-line arguments, written as an LDB
// document to standard output.
#include "journaltool.h"

#include <strings.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "dcinema-toolkit/checked_alloc.h"
#include "journal/parser.h"
#include "journal/quorin.h"
#include "journal/smpte.h"

namespace {

// Handed to checked_strdup with each copy that setText makes.
const char *const CALLER = "journaltool_serialize";

// The value after key when arg starts with key (ignoring case), else nullptr.
const char *valueOf(const char *arg, const char *key)
{
    // The callers' keys all end in "=", so "Version=" cannot match "VersionTag=1". The result
    // points into arg and is not a copy. A bare "Status=" yields a pointer to the terminating zero
    // rather than nullptr, which is why callers that refuse empty values test *value as well.
    const size_t n = std::strlen(key);
    return strncasecmp(arg, key, n) == 0 ? arg + n : nullptr;
}

void setText(char **field, const char *value)
{
    // The field must hold nullptr or a heap string it owns. Freeing the old text first means that
    // a key given twice keeps its last value, and that value must not point into the old text.
    std::free(*field);
    *field = checked_strdup(value, CALLER);
}

// A whole decimal number within max; false for anything else.
bool parseUnsigned(const char *text, unsigned long long max, unsigned long long *out)
{
    // Requiring a digit up front refuses empty text, and also the blanks and signs that strtoull
    // would accept. Without it "-1" would be converted to a huge positive number.
    if (*text < '0' || *text > '9')
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so a leftover error would
    // make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // *end catches trailing characters, as in "12abc", and max catches what still fits in 64 bits.
    // With max 0xFFFFFFFF, "4294967295" passes while "4294967296" converts without an error and is
    // refused here. On refusal *out stays as it was.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

// The severity of a whole "Severity=<name>" argument within 1..max, else 0.
uint32_t severityOf(const char *arg, uint32_t max)
{
    // The order gives the codes: the index plus one is the severity, so Information is 1 and
    // Critical is 4.
    static const char *const names[] = {"Severity=Information", "Severity=Warning", "Severity=Error",
                                        "Severity=Critical"};
    // max cuts the list short and must not exceed the four names. With max 2, "Severity=Error" is
    // not found and gives 0; with max 0 no severity is accepted at all.
    for (uint32_t i = 0; i < max; ++i)
        if (strcasecmp(arg, names[i]) == 0)
            return i + 1;
    return 0;
}

// Selects how applyKey converts and stores a value. ErrCode goes to the errcode text of the common
// record part, the other kinds to the field at the row's offset.
enum class Kind { Text, U32, U64, ErrCode };

// One key of a record model: a text or number field at an offset of the subtype structure.
struct Key {
    // Includes the closing "=", which valueOf relies on to match a whole key.
    const char *key;
    Kind kind;
    // Counted from the start of the subtype structure, while applyKey adds it to the address of
    // the common record inside it. The record member therefore has to come first in each subtype
    // used with these tables.
    size_t offset;
};

// Adjacent string literals join, so TEXT(T, "Tag", Tag) makes the key "Tag=" with the offset of
// T's Tag pointer.
#define TEXT(type, key, field) {key "=", Kind::Text, offsetof(type, field)}

const Key RAID_MAINTENANCE[] = {TEXT(QUORIN_RAIDMaintenance, "AuthId", AuthId),
                                TEXT(QUORIN_RAIDMaintenance, "Operation", Operation),
                                TEXT(QUORIN_RAIDMaintenance, "OSDeviceName", OSDeviceName),
                                TEXT(QUORIN_RAIDMaintenance, "LogicalName", LogicalName)};
const Key RAID_STATUS[] = {TEXT(QUORIN_RAIDStatus, "OSDeviceName", OSDeviceName),
                           TEXT(QUORIN_RAIDStatus, "Status", Status),
                           TEXT(QUORIN_RAIDStatus, "PreviousStatus", PreviousStatus),
                           TEXT(QUORIN_RAIDStatus, "LogicalName", LogicalName)};
// SoftwareVersion and Version fill the same field, so whichever argument comes later wins.
const Key SOFTWARE_UPDATE[] = {TEXT(QUORIN_SoftwareUpdate, "AuthId", AuthId),
                               TEXT(QUORIN_SoftwareUpdate, "SignerID", SignerID),
                               TEXT(QUORIN_SoftwareUpdate, "PackageFilename", PackageFilename),
                               TEXT(QUORIN_SoftwareUpdate, "SoftwareVersion", Version),
                               TEXT(QUORIN_SoftwareUpdate, "Version", Version),
                               TEXT(QUORIN_SoftwareUpdate, "Tag", Tag),
                               TEXT(QUORIN_SoftwareUpdate, "Description", Description),
                               TEXT(QUORIN_SoftwareUpdate, "Log", Log)};
const Key SENSOR_STATUS[] = {TEXT(QUORIN_SensorStatus, "Sensor", Sensor), TEXT(QUORIN_SensorStatus, "Group", Group),
                             TEXT(QUORIN_SensorStatus, "Value", Value), TEXT(QUORIN_SensorStatus, "Unit", Unit),
                             TEXT(QUORIN_SensorStatus, "Threshold", Threshold)};
const Key PROJECTOR_SENSOR_STATUS[] = {TEXT(QUORIN_ProjectorSensorStatus, "Identifier", Identifier),
                                       TEXT(QUORIN_ProjectorSensorStatus, "Sensor", Sensor),
                                       TEXT(QUORIN_ProjectorSensorStatus, "Group", Group),
                                       TEXT(QUORIN_ProjectorSensorStatus, "Value", Value),
                                       TEXT(QUORIN_ProjectorSensorStatus, "Unit", Unit),
                                       TEXT(QUORIN_ProjectorSensorStatus, "Threshold", Threshold)};
const Key RTC_STATUS[] = {TEXT(QUORIN_RTCStatus, "Status", Status)};
const Key MAINTENANCE_STATUS[] = {TEXT(QUORIN_MaintenanceStatus, "Operation", Operation),
                                  TEXT(QUORIN_MaintenanceStatus, "Group", Group),
                                  TEXT(QUORIN_MaintenanceStatus, "Last", Last),
                                  TEXT(QUORIN_MaintenanceStatus, "Error", Error),
                                  TEXT(QUORIN_MaintenanceStatus, "Warning", Warning)};
// The offset 0 in the ErrorCode row is a filler, because applyKey does not read the offset for
// that kind.
const Key EVENT_NOTIFICATION[] = {TEXT(QUORIN_EventNotification, "Title", Title),
                                  TEXT(QUORIN_EventNotification, "Description", Description),
                                  TEXT(QUORIN_EventNotification, "Data", Data),
                                  {"ErrorCode=", Kind::ErrCode, 0}};

// Each use makes two rows, the plain value and its Raw_ twin: SMART(Spin_Up_Time) gives
// "SMART:Spin_Up_Time=" and "SMART:Raw_Spin_Up_Time=". The structure must have both fields as
// 32-bit numbers, since applyKey writes through a uint32_t pointer.
#define SMART(name)                                                                             \
    {"SMART:" #name "=", Kind::U32, offsetof(QUORIN_HardDiskStatus, name)},                     \
    {"SMART:Raw_" #name "=", Kind::U32, offsetof(QUORIN_HardDiskStatus, Raw_##name)}
// Capacity is the one 64-bit row here. A SMART value above 4294967295 is refused and leaves its
// field unchanged.
const Key HARD_DISK_STATUS[] = {TEXT(QUORIN_HardDiskStatus, "OSDeviceName", OSDeviceName),
                                TEXT(QUORIN_HardDiskStatus, "DeviceModel", DeviceModel),
                                TEXT(QUORIN_HardDiskStatus, "SerialNumber", SerialNumber),
                                TEXT(QUORIN_HardDiskStatus, "FirmwareVersion", FirmwareVersion),
                                {"Capacity=", Kind::U64, offsetof(QUORIN_HardDiskStatus, Capacity)},
                                SMART(Read_Error_Rate),
                                SMART(Reallocated_Sector_Ct),
                                SMART(Reallocated_Event),
                                SMART(Spin_Up_Time),
                                SMART(Seek_Error_Rate),
                                SMART(Seek_Time_Performance),
                                SMART(Spin_Retry_Count),
                                SMART(Current_Pending_Sector),
                                SMART(Offline_Uncorrectable),
                                SMART(UDMA_CRC_Error_Count)};
#undef SMART
#undef TEXT

// Sets the field that arg names from keys; false when it names none or its value is unfit.
bool applyKey(QUORIN_RECORD *record, const Key *keys, size_t nkeys, const char *arg)
{
    // The table offsets are in bytes, hence the char pointer. Keys and subtype must belong
    // together, because nothing at run time ties an offset to the structure it is applied to.
    char *base = reinterpret_cast<char *>(record);
    // With nkeys 0 the keys pointer is not touched, so the models without keys can pass nullptr.
    for (size_t i = 0; i < nkeys; ++i) {
        const char *value = valueOf(arg, keys[i].key);
        if (!value)
            continue;
        // An empty value counts as unfit: "Status=" keeps whatever an earlier "Status=..." stored.
        if (*value == '\0')
            return false;
        unsigned long long number = 0;
        switch (keys[i].kind) {
        case Kind::Text:
            setText(reinterpret_cast<char **>(base + keys[i].offset), value);
            return true;
        // errcode belongs to the common record, so it is reached by name and not through the
        // offset.
        case Kind::ErrCode:
            setText(&record->errcode, value);
            return true;
        // The number is parsed before anything is stored, so a refused value leaves the field as
        // it was.
        case Kind::U32:
            if (!parseUnsigned(value, 0xFFFFFFFFull, &number))
                return false;
            *reinterpret_cast<uint32_t *>(base + keys[i].offset) = uint32_t(number);
            return true;
        case Kind::U64:
            if (!parseUnsigned(value, ~0ull, &number))
                return false;
            *reinterpret_cast<uint64_t *>(base + keys[i].offset) = uint64_t(number);
            return true;
        }
    }
    // Both callers drop the result, so an argument that names no key is skipped and the record is
    // still written.
    return false;
}

// Writes a maker's record as a document named name; 1 when the model refuses the record.
int serializeQuorin(const QUORIN_RECORD *record, const char *name)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    // The list's address is passed, and the same variable is then written out and deleted.
    const int converted = QUORIN_RECORD_serialize(record, &list);
    // The document is written whatever the conversion returned. A refused record shows in the
    // result 1, which takes precedence over the result of the write.
    const int written = LDB_serialize(name, list, stdout);
    LDB_RECORD_LIST_delete(list);
    return converted != 0 ? 1 : written;
}

int serializeSmpte(uint32_t code)
{
    // This local object is the storage for the record, whatever its subtype.
    // SMPTE_RECORD_init_type sets it up for code, and SMPTE_RECORD_free_type has to release it
    // before the function returns.
    SMPTE_RECORD_ANY any;
    SMPTE_RECORD *record = reinterpret_cast<SMPTE_RECORD *>(&any);
    SMPTE_RECORD_init_type(record, code);
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    const int converted = SMPTE_RECORD_serialize(record, &list);
    const int written = LDB_serialize("SMPTE", list, stdout);
    LDB_RECORD_LIST_delete(list);
    SMPTE_RECORD_free_type(record);
    return converted != 0 ? 1 : written;
}

// A maker's subtype filled from the arguments by its keys, severities 1..maxSeverity and
// the given whole-argument exception; BadBlockCount is handled by its own row.
template <typename T>
int serializeModel(void (*init)(T *), void (*release)(T *), const Key *keys, size_t nkeys, uint32_t maxSeverity,
                   const char *exceptionArg, uint32_t exceptionCode, const char *name, int argc, char **argv)
{
    // The record lives on the stack; init must run before any field is set, and release frees what
    // the arguments put into it.
    T record;
    init(&record);
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        // A severity of 0 is false and falls through. A name beyond maxSeverity then reaches
        // applyKey, where no table has a "Severity=" key, and so has no effect.
        if (const uint32_t severity = severityOf(arg, maxSeverity)) {
            record.record.severity = severity;
            continue;
        }
        // The whole argument has to match, so "Exception=Other" is not taken here. Models without
        // an exception pass nullptr, which skips the comparison.
        if (exceptionArg && strcasecmp(arg, exceptionArg) == 0) {
            QUORIN_RECORD_EXCEPTION_create(&record.record, exceptionCode, nullptr);
            continue;
        }
        applyKey(&record.record, keys, nkeys, arg);
    }
    // Serializing has to come before release, because the record still owns the texts being
    // written.
    const int rc = serializeQuorin(&record.record, name);
    release(&record);
    return rc;
}

// Has its own loop because class, type and subtype are LDB_TYPE_T objects, which no Kind
// describes. Everything else goes through the EVENT_NOTIFICATION table as in serializeModel.
int serializeEventNotification(int argc, char **argv)
{
    QUORIN_EventNotification record;
    QUORIN_EventNotification_init(&record);
    // Information is the default; the last accepted severity argument replaces it.
    record.record.severity = 1;
    // Pairs each key with the address of the pointer it fills, so one loop can replace any of the
    // three.
    struct {
        const char *key;
        LDB_TYPE_T **field;
    } names[] = {{"Class=", &record.event_class},
                 {"EventType=", &record.event_type},
                 {"EventSubtype=", &record.event_subtype}};
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        if (const uint32_t severity = severityOf(arg, 4)) {
            record.record.severity = severity;
            continue;
        }
        bool named = false;
        for (auto &n : names) {
            const char *value = valueOf(arg, n.key);
            // An empty value does not count as named. The argument then goes on to applyKey, which
            // has no such key, and the field keeps its content.
            if (value && *value) {
                // The field owns its object, so the old one is released before the pointer is
                // overwritten.
                if (*n.field)
                    LDB_TYPE_T_delete(*n.field);
                *n.field = LDB_TYPE_T_create(value);
                named = true;
            }
        }
        if (!named)
            applyKey(&record.record, EVENT_NOTIFICATION, std::size(EVENT_NOTIFICATION), arg);
    }
    const int rc = serializeQuorin(&record.record, "Quorin");
    QUORIN_EventNotification_free(&record);
    return rc;
}

// Kept apart from serializeModel because the count is a signed 32-bit number, which the key tables
// have no Kind for.
int serializeSsdStatus(int argc, char **argv)
{
    QUORIN_SSDStatus record;
    QUORIN_SSDStatus_init(&record);
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        unsigned long long count = 0;
        // The limit 0x7FFFFFFF keeps the cast to int32_t in range: 2147483647 is stored as it is,
        // while 2147483648 is refused and stores 0.
        const char *value = valueOf(arg, "BadBlockCount=");
        if (const uint32_t severity = severityOf(arg, 2))
            record.record.severity = severity;
        else if (value && parseUnsigned(value, 0x7FFFFFFFull, &count))
            record.BadBlockCount = int32_t(count);
        else
            record.BadBlockCount = 0;
    }
    const int rc = serializeQuorin(&record.record, "Tmp");
    QUORIN_SSDStatus_free(&record);
    return rc;
}

// A plain journal record stamped now, with the given names and priority Information.
LDB_RECORD_LIST *plainRecord(const char *eventClass, const char *type, const char *subtype)
{
    // The head only anchors the list; the record is created on it. Callers get the head, reach the
    // record with LDB_RECORD_LIST_first, and delete the head when done.
    LDB_RECORD_LIST *head = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *record = LDB_RECORD_LIST_create(head);
    record->timestamp = int64_t(std::time(nullptr));
    // A null name leaves its field as LDB_RECORD_LIST_create set it. serializeGeneric passes three
    // nulls and fills the fields from its arguments.
    if (eventClass)
        record->event_class = LDB_TYPE_T_create(eventClass);
    if (type)
        record->event_type = LDB_TYPE_T_create(type);
    if (subtype)
        record->event_subtype = LDB_TYPE_T_create(subtype);
    // The field gets a reference of its own to the shared priority, because setPriority and
    // serializeGeneric hand the old value to LDB_TYPE_T_delete when they replace it.
    record->priority = LDB_TYPE_T_ref(&LDB_TYPE_T_priority_Information);
    return head;
}

void setPriority(LDB_RECORD_LIST *record, LDB_TYPE_T *priority)
{
    // The record gives up its old reference and takes over the one passed in, so callers pass a
    // fresh LDB_TYPE_T_ref and must not release it themselves.
    LDB_TYPE_T_delete(record->priority);
    record->priority = priority;
}

int serializeDiskSpaceQuota(int argc, char **argv)
{
    LDB_RECORD_LIST *head = plainRecord("Maintenance", "System", "DiskSpaceQuota");
    LDB_RECORD_LIST *record = LDB_RECORD_LIST_first(head);
    // Replaces the Information that plainRecord set. Only Warning and Error can be chosen below,
    // so any other severity argument leaves the current priority in place.
    setPriority(record, LDB_TYPE_T_ref(&LDB_TYPE_T_priority_Warning));
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        // Set by the tests of the chain below as they run. Each also wants a non-empty text, so
        // "LogicalName=" alone adds no property.
        const char *value = nullptr;
        // A repeated error code replaces the earlier one through setText, but each LogicalName,
        // OSDeviceName or Use% argument makes its own LDB_PROPERTY_LIST_create_ex call. "Use%=85"
        // hands on the text 85, unparsed, with the integer type beside it.
        if (strcasecmp(arg, "Severity=Warning") == 0)
            setPriority(record, LDB_TYPE_T_ref(&LDB_TYPE_T_priority_Warning));
        else if (strcasecmp(arg, "Severity=Error") == 0)
            setPriority(record, LDB_TYPE_T_ref(&LDB_TYPE_T_priority_Error));
        else if (((value = valueOf(arg, "ErrCode=")) || (value = valueOf(arg, "ErrorCode="))) && *value)
            setText(&record->errcode, value);
        else if ((value = valueOf(arg, "LogicalName=")) && *value)
            LDB_PROPERTY_LIST_create_ex(record->properties, "LogicalName", &LDB_TYPE_T_xsi_string, value);
        else if ((value = valueOf(arg, "OSDeviceName=")) && *value)
            LDB_PROPERTY_LIST_create_ex(record->properties, "OSDeviceName", &LDB_TYPE_T_xsi_string, value);
        else if ((value = valueOf(arg, "Use%=")) && *value)
            LDB_PROPERTY_LIST_create_ex(record->properties, "Use%", &LDB_TYPE_T_xsi_integer, value);
    }
    const int rc = LDB_serialize("Tmp", head, stdout);
    LDB_RECORD_LIST_delete(head);
    return rc;
}

// Any other word: a plain record described by every argument from the word itself on.
int serializeGeneric(int argc, char **argv)
{
    // Here argv still starts with the command word, because that word may itself be an argument
    // such as "Class=Maintenance".
    LDB_RECORD_LIST *head = plainRecord(nullptr, nullptr, nullptr);
    LDB_RECORD_LIST *record = LDB_RECORD_LIST_first(head);
    // Stays null unless "Database=" is given, and is passed to LDB_serialize as the document name
    // either way.
    char *database = nullptr;
    // The property that Name=, Value= and Type= apply to, which is the one opened last. Before the
    // first Property argument those three match nothing and are skipped.
    LDB_PROPERTY_LIST *property = nullptr;
    // Severity and Priority are two spellings for one field, and the later argument wins. The text
    // is taken as given and not checked against the names severityOf knows.
    struct {
        const char *key;
        LDB_TYPE_T **field;
    } names[] = {{"Class=", &record->event_class},
                 {"EventType=", &record->event_type},
                 {"EventSubtype=", &record->event_subtype},
                 {"Severity=", &record->priority},
                 {"Priority=", &record->priority}};
    // ErrCode and ErrorCode share a field too. Database is the one entry that points to a local
    // variable and not into the record, so it is freed separately at the end.
    struct {
        const char *key;
        char **field;
    } texts[] = {{"Database=", &database},
                 {"Creator=", &record->creator},
                 {"Keyword=", &record->keyword},
                 {"ErrCode=", &record->errcode},
                 {"ErrorCode=", &record->errcode}};
    int rc = 0;
    for (int i = 0; i < argc && rc == 0; ++i) {
        const char *arg = argv[i];
        // Takes no value: the word alone opens a new property, and the arguments after it describe
        // that one.
        if (strcasecmp(arg, "Property") == 0 || strcasecmp(arg, "-Property") == 0 ||
            strcasecmp(arg, "--Property") == 0) {
            property = LDB_PROPERTY_LIST_create(record->properties);
            continue;
        }
        const char *value = nullptr;
        // Unlike the record's own fields, a property accepts an empty text: "Name=" stores an
        // empty name.
        if (property && (value = valueOf(arg, "Name="))) {
            setText(&property->name, value);
            continue;
        }
        if (property && (value = valueOf(arg, "Value="))) {
            setText(&property->value, value);
            continue;
        }
        if (property && (value = valueOf(arg, "Type="))) {
            // The type is written as the Value element's attribute text: only one attribute
            // NAME="TEXT" keeps the document what the arguments describe.
            if (*value && !LDB_TYPE_T_is_attribute(value)) {
                std::fprintf(stderr, "Invalid property type: %s.\n", value);
                // Setting rc keeps the document from being written, while the cleanup after the
                // loop still runs.
                rc = 1;
                break;
            }
            // Type= may be repeated for one property, so the previous type object is released
            // first.
            if (property->type)
                LDB_TYPE_T_delete(property->type);
            property->type = LDB_TYPE_T_create(value);
            continue;
        }
        // Both tables are searched to the end without a break. No key in them is the start of
        // another, so an argument sets at most one field.
        for (auto &n : names)
            if ((value = valueOf(arg, n.key)) && *value) {
                if (*n.field)
                    LDB_TYPE_T_delete(*n.field);
                *n.field = LDB_TYPE_T_create(value);
            }
        for (auto &t : texts)
            if ((value = valueOf(arg, t.key)) && *value)
                setText(t.field, value);
    }
    // All arguments are read before anything is written, so a refused property type leaves
    // standard output without a partial document.
    if (rc == 0)
        rc = LDB_serialize(database, head, stdout);
    std::free(database);
    LDB_RECORD_LIST_delete(head);
    return rc;
}

}  // namespace

// Picks a builder by the first argument, ignoring case, and returns its result: 1 when a model
// refuses the record, otherwise what LDB_serialize returned. Known words go to a key table through
// serializeModel or to a function of their own, and an unknown word becomes a plain record. Each
// path builds one record, writes one document and frees what it made.
int journaltool_serialize(int argc, char **argv)
{
    if (argc < 1)
        return 1;
    const char *word = argv[0];
    // The known words get only the arguments after the word.
    const int n = argc - 1;
    char **args = argv + 1;
    auto is = [word](const char *name) { return strcasecmp(word, name) == 0; };
    // No keys and maxSeverity 0, so the exception is the one argument that has an effect here.
    if (is("SystemPowerUp"))
        return serializeModel<QUORIN_SystemPowerUp>(QUORIN_SystemPowerUp_init, QUORIN_SystemPowerUp_free, nullptr, 0,
                                                    0, "Exception=InvalidBootSequence",
                                                    QUORIN_EXCEPTION_InvalidBootSequence, "Quorin", n, args);
    // The count is passed as 0, so arguments after this word are not looked at. SystemReboot does
    // the same.
    if (is("SystemPowerDown"))
        return serializeModel<QUORIN_SystemPowerDown>(QUORIN_SystemPowerDown_init, QUORIN_SystemPowerDown_free,
                                                      nullptr, 0, 0, nullptr, 0, "Quorin", 0, args);
    if (is("SystemReboot"))
        return serializeModel<QUORIN_SystemReboot>(QUORIN_SystemReboot_init, QUORIN_SystemReboot_free, nullptr, 0, 0,
                                                   nullptr, 0, "Quorin", 0, args);
    if (is("HardDiskStatus"))
        return serializeModel<QUORIN_HardDiskStatus>(QUORIN_HardDiskStatus_init, QUORIN_HardDiskStatus_free,
                                                     HARD_DISK_STATUS, std::size(HARD_DISK_STATUS), 3, nullptr, 0,
                                                     "Quorin", n, args);
    // maxSeverity 0 means that severity arguments have no effect; RAIDStatus works the same way.
    if (is("RAIDMaintenance"))
        return serializeModel<QUORIN_RAIDMaintenance>(QUORIN_RAIDMaintenance_init, QUORIN_RAIDMaintenance_free,
                                                      RAID_MAINTENANCE, std::size(RAID_MAINTENANCE), 0,
                                                      "Exception=RebuildAborted", QUORIN_EXCEPTION_RebuildAborted,
                                                      "Quorin", n, args);
    if (is("RAIDStatus"))
        return serializeModel<QUORIN_RAIDStatus>(QUORIN_RAIDStatus_init, QUORIN_RAIDStatus_free, RAID_STATUS,
                                                 std::size(RAID_STATUS), 0, nullptr, 0, "Quorin", n, args);
    if (is("SoftwareUpdate"))
        return serializeModel<QUORIN_SoftwareUpdate>(QUORIN_SoftwareUpdate_init, QUORIN_SoftwareUpdate_free,
                                                     SOFTWARE_UPDATE, std::size(SOFTWARE_UPDATE), 4, nullptr, 0,
                                                     "Quorin", n, args);
    if (is("SensorStatus"))
        return serializeModel<QUORIN_SensorStatus>(QUORIN_SensorStatus_init, QUORIN_SensorStatus_free, SENSOR_STATUS,
                                                   std::size(SENSOR_STATUS), 4, nullptr, 0, "Quorin", n, args);
    if (is("ProjectorSensorStatus"))
        return serializeModel<QUORIN_ProjectorSensorStatus>(
            QUORIN_ProjectorSensorStatus_init, QUORIN_ProjectorSensorStatus_free, PROJECTOR_SENSOR_STATUS,
            std::size(PROJECTOR_SENSOR_STATUS), 4, nullptr, 0, "Quorin", n, args);
    if (is("DiskSpaceQuota"))
        return serializeDiskSpaceQuota(n, args);
    // The two SMPTE events take no arguments; the subtype code is all that sets them apart.
    if (is("SPBStartup"))
        return serializeSmpte(SMPTE_SUBTYPE_SPBStartup);
    if (is("SPBShutdown"))
        return serializeSmpte(SMPTE_SUBTYPE_SPBShutdown);
    if (is("RTCStatus"))
        return serializeModel<QUORIN_RTCStatus>(QUORIN_RTCStatus_init, QUORIN_RTCStatus_free, RTC_STATUS,
                                                std::size(RTC_STATUS), 4, nullptr, 0, "Quorin", n, args);
    // Borrows the RTC_STATUS rows, whose offset is taken from QUORIN_RTCStatus. Status therefore
    // has to sit at the same offset in both structures; a change to either one must keep that or
    // give this model its own table.
    if (is("SecurityModuleNANDStatus"))
        return serializeModel<QUORIN_SecurityModuleNANDStatus>(
            QUORIN_SecurityModuleNANDStatus_init, QUORIN_SecurityModuleNANDStatus_free, RTC_STATUS,
            std::size(RTC_STATUS), 4, nullptr, 0, "Quorin", n, args);
    if (is("MaintenanceStatus"))
        return serializeModel<QUORIN_MaintenanceStatus>(QUORIN_MaintenanceStatus_init, QUORIN_MaintenanceStatus_free,
                                                        MAINTENANCE_STATUS, std::size(MAINTENANCE_STATUS), 4, nullptr,
                                                        0, "Quorin", n, args);
    // Without keys, only Information and Warning can be set.
    if (is("BackupStatus"))
        return serializeModel<QUORIN_BackupStatus>(QUORIN_BackupStatus_init, QUORIN_BackupStatus_free, nullptr, 0, 2,
                                                   nullptr, 0, "Tmp", n, args);
    if (is("EventNotification"))
        return serializeEventNotification(n, args);
    if (is("SSDStatus"))
        return serializeSsdStatus(n, args);
    // Passes the full argument list, the word included, unlike the calls above.
    return serializeGeneric(argc, argv);
}
