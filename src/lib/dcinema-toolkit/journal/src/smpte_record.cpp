// The SMPTE security-log record model: conversion both ways, driven by one descriptor
// table of the subtypes and their fields.
#include "journal/smpte.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "ldb_internal.h"
#include "record_model.h"

namespace {

using ldb::fieldAt;
using ldb::NUMBER_TEXT;

LDB_TYPE_T classSecurity = LDB_TYPE_T_STATIC("Security");
LDB_TYPE_T typePlayout = LDB_TYPE_T_STATIC("Playout");
LDB_TYPE_T typeValidation = LDB_TYPE_T_STATIC("Validation");
LDB_TYPE_T typeKey = LDB_TYPE_T_STATIC("Key");
LDB_TYPE_T typeASM = LDB_TYPE_T_STATIC("ASM");
LDB_TYPE_T typeOperations = LDB_TYPE_T_STATIC("Operations");

const char *const EXCEPTION_TOKENS[] = {
    "CPLFormatError",    "CertFormatError",     "AssetHashError", "AssetMissingError",        "SignatureError",
    "KDMFormatError",    "CheckValueError",     "FrameMICError",  "FrameSequenceError",       "TrackFileIDError",
    "ContentAuthenticatorError", "TDLError",    "KeyTypeError",   "ValidityWindowError",      "TLSError",
    "UnknownError",      "QuerySPBError",       "QuerySPBAlert",  "ASMMessageError",          "ASMLogRequestFailed",
    "SoftwareFailure",   "AdjustmentRangeError",
};
constexpr int EXCEPTION_COUNT = sizeof EXCEPTION_TOKENS / sizeof EXCEPTION_TOKENS[0];

enum class Kind {
    Uuid,       // always written
    Text,       // written when present (required ones are always present)
    Frame,      // int32 "%ld"
    TimeOffset, // int64 "%lld", required not 0
    Mark,       // ImageMark / AudioMark after the mark kind
    Downstream, // one property per array entry
};

struct Field {
    const char *property;
    Kind kind;
    size_t offset;
    bool required;
    LDB_TYPE_T *type;
};

struct Subtype {
    uint32_t code;
    const char *name;
    LDB_TYPE_T *eventType;
    LDB_TYPE_T subtypeName;
    size_t size;                 // 0: no structure, never converts
    const char *serializeName;
    long keyword;                // offset of the keyword UUID, or -1
    std::vector<Field> fields;   // in property order
};

Field uuid(const char *name, size_t offset) { return {name, Kind::Uuid, offset, false, &LDB_TYPE_T_dcml_UUIDType}; }
Field text(const char *name, size_t offset, bool required, LDB_TYPE_T *type = &LDB_TYPE_T_xsi_string)
{
    return {name, Kind::Text, offset, required, type};
}

#define OFF(subtype, field) offsetof(SMPTE_##subtype, field)
#define SUBTYPE(code, name, type) code, #name, &type, LDB_TYPE_T_STATIC(#name), sizeof(SMPTE_##name), "SMPTE_" #name "_serialize"
#define NO_STRUCTURE(code, name, type) code, #name, &type, LDB_TYPE_T_STATIC(#name), 0, "SMPTE_" #name "_serialize"

std::vector<Field> link(size_t offset) { return {text("DeviceConnectedID", offset, true, &LDB_TYPE_T_xsi_base64Binary)}; }

// Never destroyed: records may still be made at exit, after the static destructors ran.
std::vector<Subtype> &subtypes()
{
    static std::vector<Subtype> &table = *new std::vector<Subtype>{
        {SUBTYPE(1, FrameSequencePlayed, typePlayout), long(OFF(FrameSequencePlayed, CompositionID)),
         {uuid("CompositionID", OFF(FrameSequencePlayed, CompositionID)),
          uuid("KeyDeliveryMessageID", OFF(FrameSequencePlayed, KeyDeliveryMessageID)),
          uuid("TrackFileID", OFF(FrameSequencePlayed, TrackFileID)),
          {"FirstFrame", Kind::Frame, OFF(FrameSequencePlayed, FirstFrame), false, &LDB_TYPE_T_xsi_integer},
          {"LastFrame", Kind::Frame, OFF(FrameSequencePlayed, LastFrame), false, &LDB_TYPE_T_xsi_integer},
          {"ImageMark", Kind::Mark, OFF(FrameSequencePlayed, Mark), true, &LDB_TYPE_T_xsi_boolean},
          {"DownstreamDevice", Kind::Downstream, OFF(FrameSequencePlayed, DownstreamDevice), false,
           &LDB_TYPE_T_xsi_base64Binary},
          text("AuthId", OFF(FrameSequencePlayed, AuthId), true)}},
        {SUBTYPE(2, CPLStart, typePlayout), long(OFF(CPLStart, CompositionID)), {uuid("CompositionID", OFF(CPLStart, CompositionID))}},
        {SUBTYPE(3, CPLEnd, typePlayout), long(OFF(CPLEnd, CompositionID)), {uuid("CompositionID", OFF(CPLEnd, CompositionID))}},
        {SUBTYPE(4, PlayoutComplete, typePlayout), long(OFF(PlayoutComplete, CompositionID)),
         {uuid("CompositionID", OFF(PlayoutComplete, CompositionID)), text("AuthId", OFF(PlayoutComplete, AuthId), false)}},
        {SUBTYPE(5, CPLCheck, typeValidation), long(OFF(CPLCheck, CompositionID)),
         {uuid("CompositionID", OFF(CPLCheck, CompositionID)),
          text("SignerID", OFF(CPLCheck, SignerID), false, &LDB_TYPE_T_xsi_base64Binary)}},
        {SUBTYPE(6, KDMKeysReceived, typeKey), long(OFF(KDMKeysReceived, KeyDeliveryMessageID)),
         {uuid("CompositionID", OFF(KDMKeysReceived, CompositionID)),
          uuid("KeyDeliveryMessageID", OFF(KDMKeysReceived, KeyDeliveryMessageID)),
          text("SignerID", OFF(KDMKeysReceived, SignerID), false, &LDB_TYPE_T_xsi_base64Binary)}},
        {SUBTYPE(7, KDMDeleted, typeKey), long(OFF(KDMDeleted, KeyDeliveryMessageID)),
         {uuid("CompositionID", OFF(KDMDeleted, CompositionID)),
          uuid("KeyDeliveryMessageID", OFF(KDMDeleted, KeyDeliveryMessageID))}},
        {SUBTYPE(8, LinkOpened, typeASM), -1, link(OFF(LinkOpened, DeviceConnectedID))},
        {SUBTYPE(9, LinkClosed, typeASM), -1, link(OFF(LinkClosed, DeviceConnectedID))},
        {SUBTYPE(10, LinkException, typeASM), -1, link(OFF(LinkException, DeviceConnectedID))},
        {SUBTYPE(11, LogTransfer, typeASM), -1, link(OFF(LogTransfer, DeviceConnectedID))},
        {SUBTYPE(12, KeyTransfer, typeASM), -1, link(OFF(KeyTransfer, DeviceConnectedID))},
        {SUBTYPE(13, SPBOpen, typeOperations), -1, {text("AuthId", OFF(SPBOpen, AuthId), true)}},
        {SUBTYPE(14, SPBClose, typeOperations), -1, {text("AuthId", OFF(SPBClose, AuthId), true)}},
        {NO_STRUCTURE(15, SPBMarriage, typeOperations), -1, {}},
        {NO_STRUCTURE(16, SPBDivorce, typeOperations), -1, {}},
        {SUBTYPE(17, SPBShutdown, typeOperations), -1, {}},
        {SUBTYPE(18, SPBStartup, typeOperations), -1, {}},
        {SUBTYPE(19, SPBClockAdjust, typeOperations), -1,
         {text("AuthId", OFF(SPBClockAdjust, AuthId), true),
          {"TimeOffset", Kind::TimeOffset, OFF(SPBClockAdjust, TimeOffset), true, &LDB_TYPE_T_xsi_integer}}},
        {SUBTYPE(20, SPBSoftware, typeOperations), -1,
         {text("AuthId", OFF(SPBSoftware, AuthId), true),
          text("SignerID", OFF(SPBSoftware, SignerID), true, &LDB_TYPE_T_xsi_base64Binary),
          text("SoftwareVersion", OFF(SPBSoftware, SoftwareVersion), true)}},
        {SUBTYPE(21, SPBSecurityAlert, typeOperations), -1, {}},
    };
    return table;
}

#undef SUBTYPE
#undef NO_STRUCTURE

const Subtype *subtypeOf(uint32_t code)
{
    if (code == 0 || code > SMPTE_SUBTYPE_COUNT)
        return nullptr;
    return &subtypes()[code - 1];
}

bool hasStructure(const Subtype *s) { return s && s->size != 0; }

bool present(const SMPTE_RECORD *r, const Field &f)
{
    switch (f.kind) {
    case Kind::Text: return fieldAt<char *>(r, f.offset) != nullptr;
    case Kind::TimeOffset: return fieldAt<int64_t>(r, f.offset) != 0;
    case Kind::Mark: {
        const uint32_t kind = reinterpret_cast<const SMPTE_FrameSequencePlayed *>(r)->MarkKind;
        return kind == SMPTE_MARK_IMAGE || kind == SMPTE_MARK_AUDIO;
    }
    default: return true;
    }
}

// Appends the field's properties; false when the record cannot be converted.
bool writeField(const SMPTE_RECORD *r, const Field &f, LDB_RECORD_LIST *j)
{
    char value[NUMBER_TEXT];
    const char *name = f.property;
    const char *text = value;
    switch (f.kind) {
    case Kind::Uuid: ldb::uuidText(&fieldAt<uint8_t>(r, f.offset), value); break;
    case Kind::Text:
        text = fieldAt<char *>(r, f.offset);
        if (!text)
            return true;
        break;
    case Kind::Frame: std::snprintf(value, sizeof value, "%d", fieldAt<int32_t>(r, f.offset)); break;
    case Kind::TimeOffset: std::snprintf(value, sizeof value, "%" PRId64, fieldAt<int64_t>(r, f.offset)); break;
    case Kind::Mark: {
        const auto *fsp = reinterpret_cast<const SMPTE_FrameSequencePlayed *>(r);
        if (fsp->MarkKind != SMPTE_MARK_IMAGE && fsp->MarkKind != SMPTE_MARK_AUDIO)
            return false;
        name = fsp->MarkKind == SMPTE_MARK_IMAGE ? "ImageMark" : "AudioMark";
        text = fsp->Mark ? "true" : "false";
        break;
    }
    case Kind::Downstream: {
        const auto *fsp = reinterpret_cast<const SMPTE_FrameSequencePlayed *>(r);
        for (uint32_t i = 0; i < fsp->DownstreamDeviceCount; ++i)
            if (fsp->DownstreamDevice[i])
                LDB_PROPERTY_LIST_create_ex(j->properties, name, f.type, fsp->DownstreamDevice[i]);
        return true;
    }
    }
    LDB_PROPERTY_LIST_create_ex(j->properties, name, f.type, text);
    return true;
}

void freeStructure(SMPTE_RECORD *r, const char *caller)
{
    const Subtype *s = subtypeOf(r->subtype);
    if (hasStructure(s)) {
        for (const Field &f : s->fields) {
            if (f.kind == Kind::Text)
                ldb::freeText(&fieldAt<char *>(r, f.offset), caller);
            if (f.kind == Kind::Downstream) {
                auto *fsp = reinterpret_cast<SMPTE_FrameSequencePlayed *>(r);
                for (uint32_t i = 0; i < fsp->DownstreamDeviceCount; ++i)
                    ldb::freeText(&fsp->DownstreamDevice[i], caller);
                if (fsp->DownstreamDevice)
                    checked_free(fsp->DownstreamDevice, caller);
                fsp->DownstreamDevice = nullptr;
                fsp->DownstreamDeviceCount = 0;
            }
        }
    }
    SMPTE_RECORD_free(r);
}

void initStructure(SMPTE_RECORD *r, uint32_t code)
{
    std::memset(r, 0, subtypeOf(code)->size);
    SMPTE_RECORD_init(r, code);
}

// Reads one property into the structure; false when the journal record is not readable.
bool readProperty(SMPTE_RECORD *r, const Subtype &s, const LDB_PROPERTY_LIST *p)
{
    static const char *const caller = "SMPTE_RECORD_deserialize";
    const char *value = p->value ? p->value : "";
    for (const Field &f : s.fields) {
        const bool markName = f.kind == Kind::Mark && (std::strcmp(p->name, "ImageMark") == 0 ||
                                                       std::strcmp(p->name, "AudioMark") == 0);
        if (!markName && std::strcmp(p->name, f.property) != 0)
            continue;
        switch (f.kind) {
        case Kind::Uuid: {
            static const char PREFIX[] = "urn:uuid:";
            if (std::strncmp(value, PREFIX, sizeof PREFIX - 1) != 0)
                return false;
            QUORIN_UUID parsed;
            if (uuid_parse(value + sizeof PREFIX - 1, parsed) == 0)
                std::memcpy(&fieldAt<uint8_t>(r, f.offset), parsed, sizeof parsed);
            return true;
        }
        case Kind::Text:
            ldb::freeText(&fieldAt<char *>(r, f.offset), caller);
            fieldAt<char *>(r, f.offset) = checked_strdup(value, caller);
            return true;
        case Kind::Frame: {
            errno = 0;
            const long long n = std::strtoll(value, nullptr, 10);
            if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
                return false;
            fieldAt<int32_t>(r, f.offset) = int32_t(n);
            return true;
        }
        case Kind::TimeOffset: {
            errno = 0;
            const long long n = std::strtoll(value, nullptr, 10);
            if (errno == ERANGE)
                return false;
            fieldAt<int64_t>(r, f.offset) = n;
            return true;
        }
        case Kind::Mark: {
            auto *fsp = reinterpret_cast<SMPTE_FrameSequencePlayed *>(r);
            if (strcasecmp(value, "true") != 0 && strcasecmp(value, "false") != 0)
                return false;
            fsp->MarkKind = std::strcmp(p->name, "ImageMark") == 0 ? SMPTE_MARK_IMAGE : SMPTE_MARK_AUDIO;
            fsp->Mark = strcasecmp(value, "true") == 0 ? 1 : 0;
            return true;
        }
        case Kind::Downstream: {
            auto *fsp = reinterpret_cast<SMPTE_FrameSequencePlayed *>(r);
            fsp->DownstreamDevice = static_cast<char **>(checked_realloc(
                fsp->DownstreamDevice, sizeof(char *) * (fsp->DownstreamDeviceCount + 1), caller));
            fsp->DownstreamDevice[fsp->DownstreamDeviceCount++] = checked_strdup(value, caller);
            return true;
        }
        }
    }
    return false;
}

}  // namespace

#define SMPTE_SUBTYPE_DEFINE(code, name)                                                            \
    extern "C" void SMPTE_##name##_init(SMPTE_##name *record) { initStructure(&record->record, code); } \
    extern "C" void SMPTE_##name##_free(SMPTE_##name *record) { freeStructure(&record->record, "SMPTE_" #name "_free"); }
SMPTE_RECORD_SUBTYPES(SMPTE_SUBTYPE_DEFINE)
#undef SMPTE_SUBTYPE_DEFINE

extern "C" void SMPTE_RECORD_init(SMPTE_RECORD *record, uint32_t code)
{
    LDB_ASSERT_GIVEN(record);
    record->subtype = code;
    ldb::listInit(&record->exceptions);
    record->timestamp = int64_t(std::time(nullptr));
    record->device_source_id = nullptr;
}

extern "C" void SMPTE_RECORD_init_type(SMPTE_RECORD *record, uint32_t code)
{
    LDB_ASSERT_GIVEN(record);
    record->subtype = code;
    if (hasStructure(subtypeOf(code)))
        initStructure(record, code);
}

extern "C" void SMPTE_RECORD_free(SMPTE_RECORD *record)
{
    LDB_ASSERT_GIVEN(record);
    ldb::freeText(&record->device_source_id, "SMPTE_RECORD_free");
    while (record->exceptions.next && !ldb::listEmpty(&record->exceptions))
        SMPTE_RECORD_EXCEPTION_delete(reinterpret_cast<SMPTE_RECORD_EXCEPTION *>(record->exceptions.next));
}

extern "C" void SMPTE_RECORD_free_type(SMPTE_RECORD *record)
{
    LDB_ASSERT_GIVEN(record);
    if (hasStructure(subtypeOf(record->subtype)))
        freeStructure(record, "SMPTE_RECORD_free_type");
}

extern "C" SMPTE_RECORD_EXCEPTION *SMPTE_RECORD_EXCEPTION_create(SMPTE_RECORD *record, uint32_t code, const char *text)
{
    LDB_ASSERT_GIVEN(record);
    auto *entry = static_cast<SMPTE_RECORD_EXCEPTION *>(
        checked_malloc(sizeof(SMPTE_RECORD_EXCEPTION), "SMPTE_RECORD_EXCEPTION_create"));
    entry->code = code;
    entry->text = text ? checked_strdup(text, "SMPTE_RECORD_EXCEPTION_create") : nullptr;
    ldb::listAddTail(&entry->list, &record->exceptions);
    return entry;
}

extern "C" int SMPTE_RECORD_EXCEPTION_delete(SMPTE_RECORD_EXCEPTION *entry)
{
    LDB_ASSERT_GIVEN(entry);
    ldb::listDel(&entry->list);
    ldb::freeText(&entry->text, "SMPTE_RECORD_EXCEPTION_delete");
    checked_free(entry, "SMPTE_RECORD_EXCEPTION_delete");
    return 0;
}

extern "C" const char *SMPTE_RECORD_EXCEPTION_TYPE_to_string(uint32_t code)
{
    for (int bit = 0; bit < EXCEPTION_COUNT; ++bit)
        if (code == (1u << bit))
            return EXCEPTION_TOKENS[bit];
    std::fprintf(stderr, "BUG: Unexpected value (_exception:= %08X)\n", code);
    return nullptr;
}

extern "C" uint32_t SMPTE_RECORD_EXCEPTION_TYPE_to_parse(const char *text)
{
    LDB_ASSERT_GIVEN(text);
    for (int bit = 0; bit < EXCEPTION_COUNT; ++bit)
        if (std::strcmp(EXCEPTION_TOKENS[bit], text) == 0)
            return 1u << bit;
    std::fprintf(stderr, "BUG: Unexpected value (_exception:= \"%s\")\n", text);
    return SMPTE_EXCEPTION_UnknownError;
}

extern "C" void SMPTE_RECORD_serialize_common(const SMPTE_RECORD *record, LDB_RECORD_LIST *journal)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(journal);
    const Subtype *s = subtypeOf(record->subtype);
    LDB_ASSERT_GIVEN(s);
    journal->timestamp = record->timestamp;
    journal->event_class = LDB_TYPE_T_ref(&classSecurity);
    journal->event_type = LDB_TYPE_T_ref(s->eventType);
    journal->event_subtype = LDB_TYPE_T_ref(&subtypes()[s->code - 1].subtypeName);
    const bool exceptions = !ldb::listEmpty(&record->exceptions);
    journal->priority = LDB_TYPE_T_ref(exceptions ? &LDB_TYPE_T_priority_Error : &LDB_TYPE_T_priority_Information);
    const char *device = record->device_source_id ? record->device_source_id : ldb::defaultDeviceSourceId();
    journal->device_source_id = ldb::dupText(device, "SMPTE_RECORD_serialize_common");
    for (const list_head *l = record->exceptions.next; l != &record->exceptions; l = l->next) {
        const auto *e = reinterpret_cast<const SMPTE_RECORD_EXCEPTION *>(l);
        const char *token = SMPTE_RECORD_EXCEPTION_TYPE_to_string(e->code);
        std::string value = token ? token : "UnknownError";
        if (e->text)
            value += std::string(":") + e->text;
        LDB_PROPERTY_LIST_create_ex(journal->properties, "Exception", &LDB_TYPE_T_xsi_string, value.c_str());
    }
}

extern "C" int SMPTE_RECORD_serialize(const SMPTE_RECORD *record, LDB_RECORD_LIST **out)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(out);
    if (!*out)
        *out = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *journal = LDB_RECORD_LIST_create(*out);
    const Subtype *s = subtypeOf(record->subtype);
    bool ok = hasStructure(s);
    for (size_t i = 0; ok && i < s->fields.size(); ++i)
        ok = !s->fields[i].required || present(record, s->fields[i]);
    if (ok) {
        SMPTE_RECORD_serialize_common(record, journal);
        if (s->keyword >= 0) {
            char keyword[NUMBER_TEXT];
            ldb::uuidText(&fieldAt<uint8_t>(record, size_t(s->keyword)), keyword);
            journal->keyword = checked_strdup(keyword, s->serializeName);
        }
        for (size_t i = 0; ok && i < s->fields.size(); ++i)
            ok = writeField(record, s->fields[i], journal);
    }
    if (!ok) {
        LDB_RECORD_delete(journal);
        return -1;
    }
    return 0;
}

extern "C" int SMPTE_RECORD_post(QRNLDB_SOCKET_T *socket, const SMPTE_RECORD *record)
{
    LDB_ASSERT_GIVEN(socket);
    LDB_ASSERT_GIVEN(record);
    LDB_RECORD_LIST *list = nullptr;
    int rc = SMPTE_RECORD_serialize(record, &list);
    if (rc == 0)
        rc = QRNLDB_SOCKET_T_serialize_post(socket, "SMPTE", list);
    LDB_RECORD_LIST_delete(list);
    return rc;
}

extern "C" void SMPTE_RECORD_deserialize_common(SMPTE_RECORD *record, const LDB_RECORD_LIST *journal)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(journal);
    record->timestamp = journal->timestamp;
    if (journal->device_source_id) {
        ldb::freeText(&record->device_source_id, "SMPTE_RECORD_deserialize_common");
        record->device_source_id = checked_strdup(journal->device_source_id, "SMPTE_RECORD_deserialize_common");
    }
    const LDB_PROPERTY_LIST *head = journal->properties;
    for (const list_head *l = head->list.next; l != &head->list; l = l->next) {
        const auto *p = reinterpret_cast<const LDB_PROPERTY_LIST *>(l);
        if (!p->name || strcasecmp(p->name, "Exception") != 0)
            continue;
        const std::string value = p->value ? p->value : "";
        const size_t colon = value.find(':');
        const std::string token = value.substr(0, colon);
        const uint32_t code = SMPTE_RECORD_EXCEPTION_TYPE_to_parse(token.c_str());
        SMPTE_RECORD_EXCEPTION_create(record, code, colon == std::string::npos ? nullptr : value.c_str() + colon + 1);
    }
}

extern "C" SMPTE_RECORD *SMPTE_RECORD_deserialize(SMPTE_RECORD *record, const LDB_RECORD_LIST *journal)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(journal);
    // A record read from a journal or a document may lack a name (one whose id names no
    // entry): it is no record this model knows.
    for (const LDB_TYPE_T *name : {journal->event_class, journal->event_type, journal->event_subtype})
        if (!name || !name->name)
            return nullptr;
    if (std::strcmp(journal->event_class->name, classSecurity.name) != 0)
        return nullptr;
    const Subtype *s = nullptr;
    for (const Subtype &candidate : subtypes())
        if (std::strcmp(candidate.eventType->name, journal->event_type->name) == 0 &&
            std::strcmp(candidate.name, journal->event_subtype->name) == 0)
            s = &candidate;
    if (!hasStructure(s))
        return nullptr;
    initStructure(record, s->code);
    SMPTE_RECORD_deserialize_common(record, journal);
    if (s->fields.empty())
        return record;
    const LDB_PROPERTY_LIST *head = journal->properties;
    for (const list_head *l = head->list.next; l != &head->list; l = l->next) {
        const auto *p = reinterpret_cast<const LDB_PROPERTY_LIST *>(l);
        if (p->name && std::strcmp(p->name, "Exception") == 0)
            continue;
        if (!p->name || !readProperty(record, *s, p)) {
            SMPTE_RECORD_free_type(record);
            return nullptr;
        }
    }
    return record;
}
