// Journal records, their typed properties and query descriptions.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ldb_internal.h"

namespace {

// Creates, copies and frees records, their properties and query descriptions, all of them zeroed
// heap blocks that own their texts and property lists. Lists are circular and a head is itself a
// block of the element type, so walks start at the head's next link and stop on coming back to it.
// Names such as event class are held through LDB_TYPE_T_ref and given back when the holder is
// deleted. Casting a link to its block works only while the list member stays first in both
// structs.
LDB_PROPERTY_LIST *propertyOf(list_head *link) { return reinterpret_cast<LDB_PROPERTY_LIST *>(link); }
LDB_RECORD_LIST *recordOf(list_head *link) { return reinterpret_cast<LDB_RECORD_LIST *>(link); }

// Each holder gives back its value once; clearing the pointer makes a second call do nothing.
void releaseValue(LDB_TYPE_T **value)
{
    if (*value) {
        LDB_TYPE_T_delete(*value);
        *value = nullptr;
    }
}

LDB_TYPE_T *refValue(LDB_TYPE_T *value) { return value ? LDB_TYPE_T_ref(value) : nullptr; }

// A copy of every property of from appended to to; types may be absent when allowed.
void copyProperties(const LDB_PROPERTY_LIST *from, LDB_PROPERTY_LIST *to, bool complete, const char *caller)
{
    // The two lists must differ: appending to the list being walked would keep moving its end away
    // and the loop would not stop.
    for (list_head *l = from->list.next; l != &from->list; l = l->next) {
        const LDB_PROPERTY_LIST *p = propertyOf(l);
        if (complete) {
            // With complete set, a property lacking a name, type or value stops the process;
            // without it, missing parts are copied as nullptr.
            LDB_ASSERT_TEXT(p->name && p->type && p->value,
                            "property->name && property->type && property->value");
        }
        LDB_PROPERTY_LIST *copy = LDB_PROPERTY_LIST_create(to);
        copy->name = ldb::dupText(p->name, caller);
        copy->type = refValue(p->type);
        copy->value = ldb::dupText(p->value, caller);
    }
}

}  // namespace

namespace ldb {

// Accepts nullptr. The head itself is freed without releasing a name, type or value, so these must
// not be set on a head.
void deletePropertyList(LDB_PROPERTY_LIST *head, const char *caller)
{
    if (!head)
        return;
    // Ends because each deletion unlinks its entry, which brings the next one up behind the head.
    while (!listEmpty(&head->list))
        LDB_PROPERTY_LIST_delete_single(propertyOf(head->list.next));
    checked_free(head, caller);
}

}  // namespace ldb

// With nullptr the new record stands alone and can serve as a list head; otherwise it goes in just
// before the given one, which is the end when that is the head. Texts and type values start as
// nullptr, but the property head exists at once, so properties can be appended directly.
extern "C" LDB_RECORD_LIST *LDB_RECORD_LIST_create(LDB_RECORD_LIST *list)
{
    auto *record = static_cast<LDB_RECORD_LIST *>(
        checked_calloc(1, sizeof(LDB_RECORD_LIST), "LDB_RECORD_LIST_create"));
    ldb::listInit(&record->list);
    record->properties = LDB_PROPERTY_LIST_create(nullptr);
    if (list)
        ldb::listAddTail(&record->list, &list->list);
    return record;
}

extern "C" int LDB_RECORD_delete(LDB_RECORD_LIST *record)
{
    LDB_ASSERT_GIVEN(record);
    // Unlinking comes first, so that the neighbours do not keep pointing at freed memory; a record
    // in no list passes through unchanged.
    ldb::listDel(&record->list);
    for (char **text : {&record->creator, &record->keyword, &record->device_source_id, &record->errcode,
                        &record->reserved})
        ldb::freeText(text, "LDB_RECORD_delete");
    for (LDB_TYPE_T **value : {&record->event_class, &record->event_type, &record->event_subtype,
                               &record->priority})
        releaseValue(value);
    ldb::deletePropertyList(record->properties, "LDB_RECORD_delete");
    checked_free(record, "LDB_RECORD_delete");
    return 0;
}

// The head goes last because the loop reads its links. Given any member instead of the head, this
// frees the whole ring, the head included.
extern "C" int LDB_RECORD_LIST_delete(LDB_RECORD_LIST *head)
{
    LDB_ASSERT_GIVEN(head);
    while (!ldb::listEmpty(&head->list))
        LDB_RECORD_delete(recordOf(head->list.next));
    LDB_RECORD_delete(head);
    return 0;
}

// The copy belongs to no list. All four type values must be set, and each property needs a name,
// type and value, or the process stops; a record delivered by LDB_query can lack some of these.
extern "C" LDB_RECORD_LIST *LDB_RECORD_copy(const LDB_RECORD_LIST *record)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(record->event_class);
    LDB_ASSERT_GIVEN(record->event_type);
    LDB_ASSERT_GIVEN(record->event_subtype);
    LDB_ASSERT_GIVEN(record->priority);
    LDB_RECORD_LIST *copy = LDB_RECORD_LIST_create(nullptr);
    copy->id = record->id;
    copy->timestamp = record->timestamp;
    copy->event_class = LDB_TYPE_T_ref(record->event_class);
    copy->event_type = LDB_TYPE_T_ref(record->event_type);
    copy->event_subtype = LDB_TYPE_T_ref(record->event_subtype);
    copy->priority = LDB_TYPE_T_ref(record->priority);
    copy->creator = ldb::dupText(record->creator, "LDB_RECORD_copy");
    copy->keyword = ldb::dupText(record->keyword, "LDB_RECORD_copy");
    copy->device_source_id = ldb::dupText(record->device_source_id, "LDB_RECORD_copy");
    // The device entry is shared, not copied, and deleting a record leaves it alone, so it must
    // outlive the copy's use of it.
    copy->device = record->device;
    copy->errcode = ldb::dupText(record->errcode, "LDB_RECORD_copy");
    copy->reserved = ldb::dupText(record->reserved, "LDB_RECORD_copy");
    copyProperties(record->properties, copy->properties, true, "LDB_RECORD_copy");
    return copy;
}

// Copies the entries in order, under the conditions of LDB_RECORD_copy; fields set on the head
// itself are not carried over. LDB_query deletes a delivered list once the callback returns 0 and
// another record follows, so a callback that keeps records needs such a copy.
extern "C" LDB_RECORD_LIST *LDB_RECORD_LIST_copy(const LDB_RECORD_LIST *head)
{
    LDB_ASSERT_GIVEN(head);
    LDB_RECORD_LIST *copy = LDB_RECORD_LIST_create(nullptr);
    for (list_head *l = head->list.next; l != &head->list; l = l->next)
        ldb::listAddTail(&LDB_RECORD_copy(recordOf(l))->list, &copy->list);
    return copy;
}

// The text is derived from timestamp and id alone, so the same record gives the same text each
// time. Timestamp 1 with id 5 gives 00000001-0000-4000-8000-000000000005. The full text needs 37
// bytes with its terminator; a smaller buffer receives a cut but terminated one.
extern "C" char *LDB_RECORD_uuid(const LDB_RECORD_LIST *record, char *out, size_t nout)
{
    LDB_ASSERT_GIVEN(record);
    LDB_ASSERT_GIVEN(out);
    LDB_ASSERT(nout > 0);
    uint8_t b[16] = {};
    // Only the low 32 bits are kept, so timestamps 2^32 apart look alike here.
    const uint32_t time = uint32_t(uint64_t(record->timestamp));
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(time >> (24 - 8 * i));
    // The high half of this byte is the UUID version, 4.
    b[6] = 0x40;
    for (int i = 0; i < 8; ++i)
        b[8 + i] = uint8_t(record->id >> (56 - 8 * i));
    // The UUID variant bits replace the top two bits of the id, so ids from 2^62 upwards can
    // coincide with smaller ones.
    b[8] = uint8_t((b[8] & 0x3f) | 0x80);
    std::snprintf(out, nout,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

extern "C" LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_create(LDB_PROPERTY_LIST *list)
{
    auto *property = static_cast<LDB_PROPERTY_LIST *>(
        checked_calloc(1, sizeof(LDB_PROPERTY_LIST), "LDB_PROPERTY_LIST_create"));
    ldb::listInit(&property->list);
    if (list)
        ldb::listAddTail(&property->list, &list->list);
    return property;
}

// The texts are copied and the type gets its own reference, so the caller keeps what it passed in.
// The value may be nullptr, though LDB_RECORD_copy then refuses the record.
extern "C" LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_create_ex(LDB_PROPERTY_LIST *list, const char *name,
                                                          LDB_TYPE_T *type, const char *value)
{
    LDB_ASSERT_GIVEN(name);
    LDB_ASSERT_GIVEN(type);
    LDB_PROPERTY_LIST *property = LDB_PROPERTY_LIST_create(list);
    property->name = checked_strdup(name, "LDB_PROPERTY_LIST_create_ex");
    property->type = LDB_TYPE_T_ref(type);
    property->value = ldb::dupText(value, "LDB_PROPERTY_LIST_create_ex");
    return property;
}

extern "C" int LDB_PROPERTY_LIST_delete_single(LDB_PROPERTY_LIST *property)
{
    LDB_ASSERT_GIVEN(property);
    ldb::listDel(&property->list);
    ldb::freeText(&property->name, "LDB_PROPERTY_LIST_delete_single");
    ldb::freeText(&property->value, "LDB_PROPERTY_LIST_delete_single");
    releaseValue(&property->type);
    checked_free(property, "LDB_PROPERTY_LIST_delete_single");
    return 0;
}

// Returns the first match in list order, ignoring case, unlike the exact comparison LDB_query
// makes. Nameless entries are passed over, and the result still belongs to the list.
extern "C" LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_get(LDB_PROPERTY_LIST *head, const char *name)
{
    LDB_ASSERT_GIVEN(head);
    LDB_ASSERT_GIVEN(name);
    for (list_head *l = head->list.next; l != &head->list; l = l->next)
        if (propertyOf(l)->name && strcasecmp(propertyOf(l)->name, name) == 0)
            return propertyOf(l);
    return nullptr;
}

// Flags start at 0, which restricts nothing: a field takes effect in LDB_query only once its flag
// is set as well.
extern "C" LDB_RECORD_LIST_QUERY *LDB_RECORD_LIST_QUERY_create(void)
{
    auto *query = static_cast<LDB_RECORD_LIST_QUERY *>(
        checked_calloc(1, sizeof(LDB_RECORD_LIST_QUERY), "LDB_RECORD_LIST_QUERY_create"));
    query->properties = LDB_PROPERTY_LIST_create(nullptr);
    return query;
}

extern "C" LDB_RECORD_LIST_QUERY *LDB_RECORD_LIST_QUERY_copy(const LDB_RECORD_LIST_QUERY *query)
{
    LDB_ASSERT_GIVEN(query);
    LDB_RECORD_LIST_QUERY *copy = LDB_RECORD_LIST_QUERY_create();
    copy->flags = query->flags;
    copy->id_from = query->id_from;
    copy->id_to = query->id_to;
    copy->time_from = query->time_from;
    copy->time_to = query->time_to;
    // Unset type values are normal in a query, so nullptr is passed on here where LDB_RECORD_copy
    // would stop.
    copy->event_class = refValue(query->event_class);
    copy->event_type = refValue(query->event_type);
    copy->event_subtype = refValue(query->event_subtype);
    copy->priority = refValue(query->priority);
    copy->creator = ldb::dupText(query->creator, "LDB_RECORD_LIST_QUERY_copy");
    copy->keyword = ldb::dupText(query->keyword, "LDB_RECORD_LIST_QUERY_copy");
    copy->device = ldb::dupText(query->device, "LDB_RECORD_LIST_QUERY_copy");
    if (query->properties)
        copyProperties(query->properties, copy->properties, false, "LDB_RECORD_LIST_QUERY_copy");
    copy->offset = query->offset;
    copy->limit = query->limit;
    return copy;
}

// Not to be called from a callback of an LDB_query still running on this query, which reads its
// property conditions again for later rows.
extern "C" int LDB_RECORD_LIST_QUERY_delete(LDB_RECORD_LIST_QUERY *query)
{
    LDB_ASSERT_GIVEN(query);
    for (LDB_TYPE_T **value : {&query->event_class, &query->event_type, &query->event_subtype,
                               &query->priority})
        releaseValue(value);
    for (char **text : {&query->creator, &query->keyword, &query->device})
        ldb::freeText(text, "LDB_RECORD_LIST_QUERY_delete");
    ldb::deletePropertyList(query->properties, "LDB_RECORD_LIST_QUERY_delete");
    checked_free(query, "LDB_RECORD_LIST_QUERY_delete");
    return 0;
}
