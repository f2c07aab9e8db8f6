// Demonstration of the journal library for `make demo`: writes three records into the
// journal file named on the command line, then prints as one LDB document the records
// whose properties name the composition "Feature" (standard output).
//   ldb_journal_demo JOURNAL
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "journal/ldb.h"
#include "journal/parser.h"

namespace {

// Each LDB_TYPE_T_create result carries one reference that passes to the record, and creator is
// duplicated because the record frees its own texts, so deleting the list releases everything set
// here.
void addRecord(LDB_RECORD_LIST *list, int64_t timestamp, const char *subtype, const char *title, const char *creator)
{
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(list);
    r->timestamp = timestamp;
    r->event_class = LDB_TYPE_T_create("Security");
    r->event_type = LDB_TYPE_T_create("Playback");
    r->event_subtype = LDB_TYPE_T_create(subtype);
    r->priority = LDB_TYPE_T_create("Information");
    r->creator = strdup(creator);
    LDB_PROPERTY_LIST_create_ex(r->properties, "CompositionTitle", &LDB_TYPE_T_xsi_string, title);
    LDB_PROPERTY_LIST_create_ex(r->properties, "Reel", &LDB_TYPE_T_xsi_integer, "1");
}

// Runs once per selected record with a head holding just that one, so it writes a bare record;
// main supplies the document's start and end around the query. A nonzero result would stop the
// query.
int print(LDB *, LDB_RECORD_LIST *records, void *)
{
    return LDB_RECORD_LIST_serialize(records, stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s JOURNAL\n", argv[0]);
        return 0;
    }
    // Rejecting a leading dash keeps a mistyped option from being created as a journal file.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s JOURNAL\n", argv[0]);
        return 2;
    }
    LDB *db = LDB_create();
    // Giving a name lets a missing file be created; an existing journal keeps its stored name,
    // which is why the header below uses LDB_name(db).
    if (LDB_open(db, argv[1], "Quorin") != 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        LDB_delete(db);
        return 1;
    }
    // Must precede LDB_insert, which gives this id to records that name no device.
    LDB_RECORD_LIST_set_default_device_source_id("c2VydmVyLXRodW1icHJpbnQ=");
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    addRecord(list, 1767000000, "SPLStart", "Feature", "projectionist");
    addRecord(list, 1767000100, "SPLStart", "Trailer <R&D>", "automation");
    addRecord(list, 1767007200, "SPLEnd", "Feature", "automation");
    // One transaction: a failure stores none of the three records.
    int rc = LDB_insert(db, list, nullptr);
    LDB_RECORD_LIST_delete(list);

    LDB_RECORD_LIST_QUERY *query = LDB_RECORD_LIST_QUERY_create();
    query->flags = LDB_QUERY_PROPERTIES;
    // Name and value must both be equal, so the records at 1767000000 and 1767007200 match and the
    // trailer does not.
    LDB_PROPERTY_LIST_create_ex(query->properties, "CompositionTitle", &LDB_TYPE_T_xsi_string, "Feature");
    LDB_SERIALIZER_T document = {nullptr, nullptr, nullptr, stdout};
    if (rc == 0) {
        LDB_serialize_header(&document, LDB_name(db));
        rc = LDB_query(db, query, print, nullptr);
        // Written even when the query fails, so the root element is still closed.
        LDB_serialize_footer(&document);
    }
    if (rc != 0) {
        char *text = nullptr;
        LDB_strerror(&text);
        std::fprintf(stderr, "journal: %s\n", text ? text : "");
        free(text);
    }
    LDB_RECORD_LIST_QUERY_delete(query);
    LDB_delete(db);
    return rc == 0 ? 0 : 1;
}
