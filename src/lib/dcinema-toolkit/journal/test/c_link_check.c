/* A C program that includes the journal library's headers and links every entry point,
 * so that a missing name or a C++-only declaration fails the build. It runs a few
 * harmless calls: a record, its UUID and document, and the incremental parser. */
#include "journal/ldb.h"
#include "journal/parser.h"
#include "journal/qrnldb.h"
#include "journal/quorin.h"
#include "journal/smpte.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Taking the address of a function here forces the linker to find it, and the two subtype macros
   expand to an init and free pair for each record subtype. main walks the table, then builds a
   one-record list, checks its UUID, writes the list to memory and parses the text back. Last it
   fills a QUORIN_RTCStatus and converts it to a record list. The result is the exit status: 0 when
   the checks hold, 1 otherwise. The static name value takes part in the check through its
   reference count. */
static void *const entry_points[] = {
    (void *)LDB_create, (void *)LDB_open, (void *)LDB_close, (void *)LDB_delete, (void *)LDB_name,
    (void *)LDB_version, (void *)LDB_TYPE_T_create, (void *)LDB_TYPE_T_ref, (void *)LDB_TYPE_T_delete,
    (void *)LDB_TYPE_T_typeof, (void *)LDB_TYPE_create, (void *)LDB_TYPE_delete, (void *)LDB_TYPE_get,
    (void *)LDB_get_event_class, (void *)LDB_get_event_type, (void *)LDB_get_event_subtype,
    (void *)LDB_get_priority, (void *)LDB_get_property_value_type, (void *)LDB_get_device,
    (void *)LDB_DEVICE_LIST_create, (void *)LDB_DEVICE_LIST_delete_single,
    (void *)LDB_RECORD_LIST_set_default_device_source_id, (void *)LDB_error_code, (void *)LDB_error_name,
    (void *)LDB_strerror, (void *)LDB_exec, (void *)LDB_mprintf, (void *)LDB_RECORD_LIST_tbid,
    (void *)LDB_RECORD_LIST_create, (void *)LDB_RECORD_delete, (void *)LDB_RECORD_LIST_delete,
    (void *)LDB_RECORD_copy, (void *)LDB_RECORD_LIST_copy, (void *)LDB_RECORD_uuid,
    (void *)LDB_PROPERTY_LIST_create, (void *)LDB_PROPERTY_LIST_create_ex,
    (void *)LDB_PROPERTY_LIST_delete_single, (void *)LDB_PROPERTY_LIST_get,
    (void *)LDB_RECORD_LIST_QUERY_create, (void *)LDB_RECORD_LIST_QUERY_copy,
    (void *)LDB_RECORD_LIST_QUERY_delete, (void *)LDB_query, (void *)LDB_insert, (void *)LDB_purge,
    (void *)LDB_vacuum, (void *)LDB_migrate, (void *)LDB_last_record_list_id, (void *)LDB_serialize_header,
    (void *)LDB_RECORD_LIST_serialize_with_context, (void *)LDB_serialize_footer,
    (void *)LDB_serialize_with_context, (void *)LDB_serialize, (void *)LDB_RECORD_LIST_serialize,
    (void *)LDB_deserialize, (void *)LDB_XML_PARSER_T_create, (void *)LDB_XML_PARSER_T_reset,
    (void *)LDB_XML_PARSER_T_delete, (void *)LDB_XML_PARSER_T_parse, (void *)QRNLDB_SOCKET_T_create,
    (void *)QRNLDB_SOCKET_T_delete, (void *)QRNLDB_SOCKET_T_post, (void *)QRNLDB_SOCKET_T_serialize_post,
    (void *)QRNLDB_SOCKET_T_listener_register_for_notification, (void *)QRNLDB_SOCKET_T_listener_wait,
    (void *)QRNLDB_SOCKET_MSG_T_create, (void *)QRNLDB_SOCKET_MSG_T_delete, (void *)QRNLDB_SOCKET_LOGGER_T_create,
    (void *)QRNLDB_SOCKET_LOGGER_T_thread, (void *)QRNLDB_SOCKET_LOGGER_T_delete,
    (void *)QRNLDB_SOCKET_LISTENER_T_create, (void *)QRNLDB_SOCKET_LISTENER_T_thread,
    (void *)QRNLDB_SOCKET_LISTENER_T_thread_free, (void *)QRNLDB_SOCKET_LISTENER_T_delete,
    (void *)QUORIN_RECORD_init, (void *)QUORIN_RECORD_free, (void *)QUORIN_RECORD_EXCEPTION_create,
    (void *)QUORIN_RECORD_EXCEPTION_delete, (void *)QUORIN_RECORD_EXCEPTION_count,
    (void *)QUORIN_RECORD_EXCEPTION_TYPE_to_string, (void *)QUORIN_RECORD_EXCEPTION_TYPE_to_parse,
    (void *)QUORIN_RECORD_EXCEPTION_TYPE_severity, (void *)QUORIN_RECORD_severity,
    (void *)QUORIN_RECORD_serialize_common, (void *)QUORIN_RECORD_serialize, (void *)QUORIN_RECORD_post,
    (void *)QUORIN_CPLCheck_ASSET_create,
#define SUBTYPE_ENTRY_POINTS(code, name) (void *)QUORIN_##name##_init, (void *)QUORIN_##name##_free,
    QUORIN_RECORD_SUBTYPES(SUBTYPE_ENTRY_POINTS)
#undef SUBTYPE_ENTRY_POINTS
    (void *)SMPTE_RECORD_init, (void *)SMPTE_RECORD_init_type, (void *)SMPTE_RECORD_free,
    (void *)SMPTE_RECORD_free_type, (void *)SMPTE_RECORD_EXCEPTION_create, (void *)SMPTE_RECORD_EXCEPTION_delete,
    (void *)SMPTE_RECORD_EXCEPTION_TYPE_to_string, (void *)SMPTE_RECORD_EXCEPTION_TYPE_to_parse,
    (void *)SMPTE_RECORD_serialize_common, (void *)SMPTE_RECORD_deserialize_common, (void *)SMPTE_RECORD_serialize,
    (void *)SMPTE_RECORD_post, (void *)SMPTE_RECORD_deserialize,
#define SMPTE_ENTRY_POINTS(code, name) (void *)SMPTE_##name##_init, (void *)SMPTE_##name##_free,
    SMPTE_RECORD_SUBTYPES(SMPTE_ENTRY_POINTS)
#undef SMPTE_ENTRY_POINTS
};

/* A name value in static storage, as the record models keep theirs. */
static LDB_TYPE_T security = LDB_TYPE_T_STATIC("Security");

int main(void)
{
    size_t i;
    /* Reading the table keeps it in use, so the compiler has no ground to drop it together with
       its references. The linker has already done the real test by the time this loop runs. */
    for (i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i)
        if (!entry_points[i])
            return 1;

    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(NULL);
    LDB_RECORD_LIST *record = LDB_RECORD_LIST_create(list);
    record->timestamp = 1;
    record->id = 1;
    /* The record takes a counted reference to a value in static storage, while the three names
       below are created and handed over without a release here. Deleting the list must give the
       static reference back, which the last line checks by expecting a refcount of 1. */
    record->event_class = LDB_TYPE_T_ref(&security);
    record->event_type = LDB_TYPE_T_create("Playback");
    record->event_subtype = LDB_TYPE_T_create("SPLStart");
    record->priority = LDB_TYPE_T_create("Information");
    LDB_PROPERTY_LIST_create_ex(record->properties, "n", &LDB_TYPE_T_xsi_integer, "1");
    char uuid[37];
    /* A UUID is 36 characters of text, so 37 bytes leave room for the terminator. The expected
       text is constant, so the UUID must come out the same on each run. */
    if (strcmp(LDB_RECORD_uuid(record, uuid, sizeof uuid), "00000001-0000-4000-8000-000000000001") != 0)
        return 1;

    char *text = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    LDB_serialize("Tmp", list, out);
    /* The buffer and size of open_memstream are only valid after a flush or close, so this must
       come before the parser reads text. The buffer then belongs to the caller, hence the free
       below. */
    fclose(out);
    LDB_XML_PARSER_T *parser = LDB_XML_PARSER_T_create();
    const char *rest = NULL;
    /* doc is compared before the parser is deleted, and rest, which is to point at the text left
       over, before text is freed. With a document of size bytes, doc must hold size - 1 of them
       and rest the final line feed. If doc is null, the && chain stops before strlen or rest is
       used. */
    const char *doc = LDB_XML_PARSER_T_parse(parser, text, &rest);
    /* The document ends at "</LDB>"; its line feed is left over. */
    const int whole = doc && strlen(doc) + 1 == size && strcmp(rest, "\n") == 0;
    LDB_XML_PARSER_T_delete(parser);
    free(text);
    LDB_RECORD_LIST_delete(list);

    /* A maker's record as a C program fills it. */
    QUORIN_RTCStatus rtc;
    QUORIN_RTCStatus_init(&rtc);
    /* The string is a heap copy because no free for it appears here: it is left to
       QUORIN_RTCStatus_free. */
    rtc.Status = strdup("ok");
    LDB_RECORD_LIST *converted = NULL;
    const int rc = QUORIN_RECORD_serialize(&rtc.record, &converted);
    /* rc is tested first, so the converted list is read only after a successful conversion. The
       comparison must also come before the list is deleted, as errcode is part of its record. */
    const int rtcOk = rc == 0 && strcmp(LDB_RECORD_LIST_first(converted)->errcode, "DCP-I020228") == 0;
    LDB_RECORD_LIST_delete(converted);
    QUORIN_RTCStatus_free(&rtc);
    /* The refcount is read last, after the list that borrowed the value is gone. */
    return whole && rtcOk && security.refcount == 1 ? 0 : 1;
}
