// Shared pieces of the journal library's tests.
#include "journal_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>


#include <uuid/uuid.h>

namespace ldbtest {

RunResult run(const std::vector<std::string> &argv, const std::string &input)
{
    constexpr int RUN_LIMIT_MS = 60000;  // longest a program may run before it is killed
    testsupport::ChildOptions options;
    options.input = input;
    return testsupport::run(argv, RUN_LIMIT_MS, options);
}

std::string journalSchemaSql(bool version210)
{
    std::string sql =
        "CREATE TABLE DeviceList (id INTEGER NOT NULL PRIMARY KEY, identifier VARCHAR(255) NOT NULL);"
        "CREATE TABLE t_EventClass (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);"
        "CREATE TABLE t_EventType (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);"
        "CREATE TABLE t_EventSubtype (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);"
        "CREATE TABLE t_Priority (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);"
        "CREATE TABLE t_PropertyValueType (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);"
        "CREATE TABLE RecordList (id INTEGER NOT NULL PRIMARY KEY, timestamp INTEGER NOT NULL,"
        " class INTEGER NOT NULL, eventType INTEGER NOT NULL, eventSubtype INTEGER NOT NULL,"
        " priority INTEGER NOT NULL, deviceSourceId INTEGER NOT NULL, creator VARCHAR(255), keyword VARCHAR(255)";
    // The RecordList text above stops without its closing parenthesis, so this line can end it
    // either way: after nine columns for 2.1.0, or after eleven with errcode and reserved added.
    sql += version210 ? ");" : ", errcode VARCHAR(16), reserved VARCHAR(255));";
    sql += "CREATE TABLE PropertyList (tbid INTEGER NOT NULL, fkid INTEGER NOT NULL, name VARCHAR(255) NOT NULL,"
           " valueType INTEGER NOT NULL, value TEXT NOT NULL);"
           "CREATE TABLE _Private (name VARCHAR(255) NOT NULL, valueType VARCHAR(255) NOT NULL, value TEXT);"
           "CREATE INDEX PropertyList_tbid ON PropertyList(tbid);"
           "CREATE INDEX PropertyList_fkid ON PropertyList(fkid);"
           "INSERT INTO _Private VALUES ('databaseName', 'xsi:type=\"string\"', 'Quorin');"
           "INSERT INTO t_PropertyValueType VALUES (1, 'xsi:type=\"string\"'), (7, 'xsi:type=\"integer\"');"
           "INSERT INTO t_EventClass VALUES (3, 'Security');"
           "INSERT INTO t_EventType VALUES (4, 'Playback');"
           "INSERT INTO t_EventSubtype VALUES (5, 'SPLStart');"
           "INSERT INTO t_Priority VALUES (6, 'Warning');"
           "INSERT INTO DeviceList VALUES (9, 'dev-9');";
    sql += std::string("INSERT INTO _Private VALUES ('databaseVersion', 'xsi:type=\"string\"', '") +
           (version210 ? "2.1.0" : "2.2.0") + "');";
    // These inserts name no columns, so the number of values has to match the table made above:
    // nine for 2.1.0, eleven otherwise. Record 12 has the higher id but the earlier timestamp (400
    // against 500), so ordering by id and ordering by time give different results. Its optional
    // columns are NULL.
    if (version210)
        sql += "INSERT INTO RecordList VALUES (11, 500, 3, 4, 5, 6, 9, 'op', 'kw');"
               "INSERT INTO RecordList VALUES (12, 400, 3, 4, 5, 6, 9, NULL, NULL);";
    else
        sql += "INSERT INTO RecordList VALUES (11, 500, 3, 4, 5, 6, 9, 'op', 'kw', 'E-1', 'spare');"
               "INSERT INTO RecordList VALUES (12, 400, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);";
    // Both properties point at record 11 through fkid, and record 12 has none. Value types 7 and 1
    // are the rows put into t_PropertyValueType above, so a change of those ids has to be made
    // here as well.
    sql += "INSERT INTO PropertyList VALUES (2, 11, 'count', 7, '42'), (2, 11, 'title', 1, 'A < B');";
    return sql;
}

std::string sqlite(const std::string &path, const std::string &sql)
{
    const RunResult r = run({"sqlite3", "-batch", path, sql});
    // EXPECT rather than ASSERT, because gtest's fatal checks only work in functions returning
    // void. After a failure the caller still gets whatever sqlite3 printed.
    EXPECT_EQ(r.status, 0) << "sqlite3 failed on: " << sql;
    return r.out;
}

void JournalTest::SetUp()
{
    TempDir::SetUp();
    file = path("quorin.db");
    db = LDB_create();
    // A fatal failure here makes gtest skip the test body, but TearDown still runs and gets the
    // handle made above.
    ASSERT_EQ(LDB_open(db, file.c_str(), "Quorin"), 0);
}

void JournalTest::TearDown()
{
    LDB_delete(db);
    // This default is set without a journal handle, so it outlives db. Clearing it keeps a test
    // that set it from changing the records of the tests after it.
    LDB_RECORD_LIST_set_default_device_source_id(nullptr);
    TempDir::TearDown();
}

void JournalTest::reopen()
{
    LDB_close(db);
    // The same handle is used again, so copies of db stay valid. No name is passed this time,
    // unlike in SetUp. A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
}

LDB_RECORD_LIST *addRecord(LDB_RECORD_LIST *list, int64_t timestamp, const char *keyword,
                           const std::vector<PropertySpec> &properties, const char *device,
                           const char *event_class, const char *priority)
{
    LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(list);
    r->timestamp = timestamp;
    r->event_class = LDB_TYPE_T_create(event_class);
    r->event_type = LDB_TYPE_T_create("Playback");
    r->event_subtype = LDB_TYPE_T_create("SPLStart");
    r->priority = LDB_TYPE_T_create(priority);
    // Texts are copied to the heap, so a test may free and replace them in the record. Null stays
    // null and means that the record has no such text.
    r->keyword = keyword ? strdup(keyword) : nullptr;
    r->device_source_id = device ? strdup(device) : nullptr;
    for (const PropertySpec &p : properties)
        LDB_PROPERTY_LIST_create_ex(r->properties, p.name, &LDB_TYPE_T_xsi_string, p.value);
    return r;
}

int collect(LDB *, LDB_RECORD_LIST *records, void *context)
{
    auto *d = static_cast<Delivered *>(context);
    LDB_RECORD_LIST *r;
    LDB_RECORD_LIST_foreach(r, records) {
        d->ids.push_back(r->id);
        // A null keyword is stored as an empty string, so the two can't be told apart in the
        // result. The same goes for property values below.
        d->keywords.push_back(r->keyword ? r->keyword : "");
        std::vector<std::string> props;
        LDB_PROPERTY_LIST *p;
        LDB_PROPERTY_LIST_foreach(p, r->properties) props.push_back(std::string(p->name) + "=" +
                                                                    (p->value ? p->value : ""));
        // Pushed even when the record has no properties, so that ids, keywords and properties stay
        // parallel and one index serves all three.
        d->properties.push_back(props);
    }
    return 0;
}

Delivered query(LDB *db, const LDB_RECORD_LIST_QUERY *q, int *rc)
{
    Delivered d;
    const int result = LDB_query(db, q, collect, &d);
    // A caller that passes rc judges the result itself, which lets a test expect a failing query.
    // Without rc a non-zero result fails the test.
    if (rc)
        *rc = result;
    else
        EXPECT_EQ(result, 0);
    return d;
}

std::string serialize(const char *name, const LDB_RECORD_LIST *records)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    LDB_serialize(name, records, out);
    // open_memstream sets text and size reliably only after a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller and is freed below.
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

// These are initialised from literals, so they hold their values before any start-up code runs.
// The header's A, B and C copy the pointers and depend on that.
const char *const UUID_A = "aaaaaaaa-0000-4000-8000-00000000000a";
const char *const UUID_B = "bbbbbbbb-0000-4000-8000-00000000000b";
const char *const UUID_C = "cccccccc-0000-4000-8000-00000000000c";

std::string urn(const char *uuid) { return std::string("urn:uuid:") + uuid; }

void parseUuid(uint8_t out[16], const char *text) { uuid_parse(text, out); }

char *ownedText(const char *text) { return strdup(text); }

void dropText(char **text)
{
    // Setting the pointer to null after the free makes a second call on the same field harmless.
    free(*text);
    *text = nullptr;
}

std::string summary(const LDB_RECORD_LIST *r)
{
    auto text = [](const char *s) { return std::string(s ? s : "-"); };
    std::string s = text(r->event_class->name) + "/" + r->event_type->name + "/" + r->event_subtype->name + " " +
                    r->priority->name + " " + text(r->errcode) + " " + text(r->keyword);
    const LDB_PROPERTY_LIST *p;
    LDB_PROPERTY_LIST_foreach(p, r->properties) {
        std::string type = p->type->name;
        // Takes the text between the quotes and relies on the closing quote being the last
        // character. For xsi:type="string" the quote is at 9 and the size is 17, so 17 - 9 - 2 = 6
        // characters from position 10 give "string".
        const size_t open = type.find('"');
        s += " [" + std::string(p->name) + " " + type.substr(open + 1, type.size() - open - 2) + " " + text(p->value) + "]";
    }
    return s;
}

}  // namespace ldbtest
