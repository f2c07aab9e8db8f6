// The journal file, its handle, name caches, devices and the last-error record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "journal_test_support.h"

using namespace ldbtest;

namespace {

// The tests drive the journal's C interface on SQLite files and check the outcome twice: through
// the returned values, and through the sqlite helper, which looks at or changes the file apart
// from the handle under test. JournalFile tests start with db already open on file, while the
// TempDir test makes its own handle so that it can begin without a journal. Names and devices are
// cached in the handle, so several tests edit the tables directly to tell a cached answer from one
// read from the file. Failures are read back from the last-error record.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// LDB_strerror hands out an allocated string that the caller frees, so the text is copied first. A
// null becomes "(none)", because building a std::string from null is undefined; the comparison in
// the test then fails with a readable value.
std::string strerrorText()
{
    char *text = nullptr;
    EXPECT_EQ(LDB_strerror(&text), 0);
    std::string s = text ? text : "(none)";
    free(text);
    return s;
}

}  // namespace

using JournalFile = JournalTest;

TEST_F(JournalFile, NewJournalHoldsTheSchemaRowsAndValueTypes)
{
    // Ordering by rowid gives the order of creation, so this also fixes that the tables RecordList
    // refers to are made before it. The NOT LIKE leaves out SQLite's own internal entries.
    EXPECT_EQ(sqlite(file, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid;"),
              "table|DeviceList\ntable|t_EventClass\ntable|t_EventType\ntable|t_EventSubtype\n"
              "table|t_Priority\ntable|t_PropertyValueType\ntable|RecordList\ntable|PropertyList\n"
              "table|_Private\nindex|PropertyList_tbid\nindex|PropertyList_fkid\n");
    const struct {
        const char *table;
        const char *columns;  // name|type|notnull|pk per column
    } tables[] = {
        {"DeviceList", "id|INTEGER|1|1\nidentifier|VARCHAR(255)|1|0\n"},
        {"t_EventClass", "id|INTEGER|1|1\nname|VARCHAR(255)|0|0\n"},
        {"t_EventType", "id|INTEGER|1|1\nname|VARCHAR(255)|0|0\n"},
        {"t_EventSubtype", "id|INTEGER|1|1\nname|VARCHAR(255)|0|0\n"},
        {"t_Priority", "id|INTEGER|1|1\nname|VARCHAR(255)|0|0\n"},
        {"t_PropertyValueType", "id|INTEGER|1|1\nname|VARCHAR(255)|0|0\n"},
        {"RecordList",
         "id|INTEGER|1|1\ntimestamp|INTEGER|1|0\nclass|INTEGER|1|0\neventType|INTEGER|1|0\n"
         "eventSubtype|INTEGER|1|0\npriority|INTEGER|1|0\ndeviceSourceId|INTEGER|1|0\n"
         "creator|VARCHAR(255)|0|0\nkeyword|VARCHAR(255)|0|0\nerrcode|VARCHAR(16)|0|0\n"
         "reserved|VARCHAR(255)|0|0\n"},
        {"PropertyList",
         "tbid|INTEGER|1|0\nfkid|INTEGER|1|0\nname|VARCHAR(255)|1|0\nvalueType|INTEGER|1|0\nvalue|TEXT|1|0\n"},
        {"_Private", "name|VARCHAR(255)|1|0\nvalueType|VARCHAR(255)|1|0\nvalue|TEXT|0|0\n"},
    };
    // Each row is one column of the table. For example "id|INTEGER|1|1" is a NOT NULL column that
    // is the primary key, and "name|VARCHAR(255)|0|0" may be null and is no key. The word notnull
    // is quoted because SQLite also has it as an operator.
    for (const auto &t : tables)
        EXPECT_EQ(sqlite(file, std::string("SELECT name, type, \"notnull\", pk FROM pragma_table_info('") + t.table +
                                   "');"),
                  t.columns)
            << t.table;
    // The sort is by byte value, which puts eventSubtype before eventType. The column names are
    // quoted because table, from and to are SQL keywords.
    EXPECT_EQ(sqlite(file, "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list('RecordList') ORDER BY \"from\";"),
              "t_EventClass|class|id\nDeviceList|deviceSourceId|id\nt_EventSubtype|eventSubtype|id\n"
              "t_EventType|eventType|id\nt_Priority|priority|id\n");
    EXPECT_EQ(sqlite(file, "SELECT name FROM pragma_index_info('PropertyList_tbid') UNION ALL "
                           "SELECT name FROM pragma_index_info('PropertyList_fkid');"),
              "tbid\nfkid\n");
    EXPECT_EQ(sqlite(file, "SELECT name, valueType, value FROM _Private ORDER BY rowid;"),
              "databaseName|xsi:type=\"string\"|Quorin\ndatabaseVersion|xsi:type=\"string\"|2.2.0\n");
    // The numbers matter as much as the names, since PropertyList rows store only the id. The
    // device test below writes valueType 7 straight into the table and expects it back as
    // xsi:type="integer".
    EXPECT_EQ(sqlite(file, "SELECT id, name FROM t_PropertyValueType ORDER BY id;"),
              "1|xsi:type=\"string\"\n2|xsi:type=\"boolean\"\n3|xsi:type=\"base64Binary\"\n"
              "4|xsi:type=\"hexBinary\"\n5|xsi:type=\"float\"\n6|xsi:type=\"decimal\"\n"
              "7|xsi:type=\"integer\"\n8|xsi:type=\"double\"\n9|xsi:type=\"anyURI\"\n"
              "10|xsi:type=\"dateTime\"\n11|dcml:type=\"UUIDType\"\n12|dcml:type=\"RationalType\"\n");
    EXPECT_STREQ(LDB_name(db), "Quorin");
    EXPECT_STREQ(LDB_version(db), "2.2.0");
}

TEST_F(JournalFile, OpeningAgainChangesNoRowAndKeepsTheStoredName)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    addRecord(list, 10, "k", {{"a", "1"}});
    ASSERT_EQ(LDB_insert(db, list, nullptr), 0);
    LDB_RECORD_LIST_delete(list);
    LDB_close(db);
    // Taken after the close, with a record and a property in the file, so that the comparison at
    // the end covers data as well as schema. The three opens in between must leave this dump
    // unchanged.
    const std::string before = sqlite(file, ".dump");

    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    EXPECT_STREQ(LDB_name(db), "Quorin");
    LDB_close(db);

    testing::internal::CaptureStderr();
    // A different name is no error: the open returns 0, the stored name wins, and the warning
    // gives the stored name first and the requested one second.
    ASSERT_EQ(LDB_open(db, file.c_str(), "SMPTE"), 0);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("LDB_open"), std::string::npos) << warning;
    EXPECT_NE(warning.find("\"Quorin\", \"SMPTE\""), std::string::npos) << warning;
    EXPECT_STREQ(LDB_name(db), "Quorin");
    LDB_close(db);

    // The same name in another case is the same journal, without a warning.
    testing::internal::CaptureStderr();
    ASSERT_EQ(LDB_open(db, file.c_str(), "quorin"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    LDB_close(db);
    EXPECT_EQ(sqlite(file, ".dump"), before);
    // Leaves the handle open again, as the test received it.
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
}

TEST_F(TempDir, OpenWithoutNameNeedsAnExistingNamedJournal)
{
    LDB *db = LDB_create();
    const std::string missing = path("missing.db");
    // SQLite's usual open creates a missing file, so an open without a name has to fail before
    // leaving one behind; the next check looks for that.
    EXPECT_EQ(LDB_open(db, missing.c_str(), nullptr), -1);
    EXPECT_FALSE(exists(missing));
    EXPECT_EQ(LDB_name(db), nullptr);

    // An SQLite file without a stored name gets the schema, but does not open.
    const std::string plain = path("plain.db");
    // One unrelated table makes this a valid SQLite database that has no _Private table, and so no
    // stored name.
    sqlite(plain, "CREATE TABLE other (x);");
    EXPECT_EQ(LDB_open(db, plain.c_str(), nullptr), -1);
    // The failed open must leave no connection in the handle, because the same handle is used for
    // the opens that follow.
    EXPECT_EQ(db->db, nullptr);
    EXPECT_EQ(sqlite(plain, "SELECT count(*) FROM sqlite_master WHERE name IN ('RecordList', '_Private');"), "2\n");
    EXPECT_EQ(sqlite(plain, "SELECT count(*) FROM _Private WHERE name = 'databaseName';"), "0\n");

    // Not an SQLite file at all: the schema fails and the file stays as it was.
    const std::string text = path("text.db");
    ASSERT_EQ(ldbtest::run({"cp", "/etc/hostname", text}).status, 0);
    // A name is given this time, so the failure comes from the file's content and not from the
    // missing name. cmp then ends with 0 only if the bytes are identical.
    EXPECT_EQ(LDB_open(db, text.c_str(), "Quorin"), -1);
    EXPECT_EQ(ldbtest::run({"cmp", "/etc/hostname", text}).status, 0);

    // A directory that does not exist.
    EXPECT_EQ(LDB_open(db, path("no/such/dir.db").c_str(), "Quorin"), SQLITE_CANTOPEN);

    // Closing twice is harmless; the handle opens again.
    LDB_close(db);
    LDB_close(db);
    // After several failed opens and two closes the handle must still work. With a name given, a
    // missing file is created and takes that name.
    EXPECT_EQ(LDB_open(db, path("new.db").c_str(), "SMPTE"), 0);
    EXPECT_STREQ(LDB_name(db), "SMPTE");
    EXPECT_EQ(LDB_delete(db), 0);
}

TEST_F(JournalFile, OldVersionOpensWithAWarningAndKeepsItsVersion)
{
    LDB_close(db);
    // The version is changed while the handle is closed, so the next open has to read it from the
    // file.
    sqlite(file, "UPDATE _Private SET value = '2.1.0' WHERE name = 'databaseVersion';");
    testing::internal::CaptureStderr();
    ASSERT_EQ(LDB_open(db, file.c_str(), "Quorin"), 0);
    const std::string warning = testing::internal::GetCapturedStderr();
    // The stored version comes first, then the one a new journal gets. Opening only warns:
    // LDB_version still reports 2.1.0, so no upgrade has taken place.
    EXPECT_NE(warning.find("\"2.1.0\", \"2.2.0\""), std::string::npos) << warning;
    EXPECT_STREQ(LDB_version(db), "2.1.0");
}

TEST_F(JournalFile, NameCacheInsertsOnceAndServesCachedValues)
{
    LDB_TYPE_T *created = LDB_get_priority(db, "Critical", 1);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->refcount, 2);  // the cache's and ours
    EXPECT_EQ(sqlite(file, "SELECT id, name FROM t_Priority;"), std::to_string(created->id) + "|Critical\n");

    // A second connection removes the row: the handle still serves its cached value, by
    // name and by id, and inserts nothing.
    sqlite(file, "DELETE FROM t_Priority;");
    // The last argument allows an insert, yet the table must stay empty, which shows that the
    // cache answers before the table is consulted.
    LDB_TYPE_T *again = LDB_get_priority(db, "Critical", 1);
    EXPECT_EQ(again, created);
    EXPECT_EQ(LDB_TYPE_get(db->priority, &created->id, nullptr, 0), created);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM t_Priority;"), "0\n");
    // Each successful lookup adds a reference: 2 after the first call, 3 after the lookup by name
    // and 4 after the one by id.
    EXPECT_EQ(created->refcount, 4);
    // Gives back the three references taken here, leaving the cache's own. LDB_TYPE_T_delete
    // returns the pointer as long as references remain, and null once the last one is dropped.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LDB_TYPE_T_delete(created), created);

    // Names are exact in the cache and the table; ids are found in the table.
    sqlite(file, "INSERT INTO t_EventType (id, name) VALUES (40, 'Playback');");
    const uint64_t id = 40;
    // The row was written behind the handle's back, so the cache cannot know id 40 and the value
    // has to come from the table.
    LDB_TYPE_T *byId = LDB_TYPE_get(db->event_type, &id, nullptr, 0);
    ASSERT_NE(byId, nullptr);
    EXPECT_STREQ(byId->name, "Playback");
    // Inserting is off here, so a name that differs only in case gives null. Devices behave
    // differently: they match ignoring case.
    EXPECT_EQ(LDB_get_event_type(db, "playback", 0), nullptr);
    EXPECT_EQ(LDB_TYPE_T_delete(byId), byId);
}

TEST_F(JournalFile, LastErrorCodesAndTexts)
{
    const uint64_t missingId = 99;
    // The query and missingId are declared before the table because its lambdas capture them by
    // reference; the query is deleted only after the loop.
    LDB_RECORD_LIST_QUERY *everything = LDB_RECORD_LIST_QUERY_create();
    const struct {
        const char *what;
        std::function<void()> make;
        int code;
        const char *text;
    } cases[] = {
        {"success", [&] { LDB_query(db, everything, nullptr, nullptr); }, 0, "Success"},
        {"syscall", [&] { LDB *h = LDB_create(); LDB_open(h, "/nonexistent/x.db", nullptr); LDB_delete(h); }, 1,
         "Syscall (/nonexistent/x.db: No such file or directory)"},
        {"sql", [&] { LDB_exec(db->db, "SELECT * FROM missing_table;", nullptr, nullptr, nullptr); }, 2,
         "SQL query failed (no such table: missing_table)"},
        {"not open",
         [&] {
             // A handle that was never opened. The list and the handle are deleted after the
             // failing insert, so the expected code 3 also shows that this cleanup does not
             // overwrite the error.
             LDB *h = LDB_create();
             LDB_RECORD_LIST *l = LDB_RECORD_LIST_create(nullptr);
             LDB_insert(h, l, nullptr);
             LDB_RECORD_LIST_delete(l);
             LDB_delete(h);
         },
         3, "Database is not open"},
        {"missing name", [&] { LDB_get_priority(db, "X", 0); }, 5,
         "Database element not found (table:= t_Priority name:= X)"},
        {"missing id", [&] { LDB_TYPE_get(db->event_class, &missingId, nullptr, 0); }, 5,
         "Database element not found (table:= t_EventClass id:= 99)"},
        {"missing device", [&] { LDB_get_device(db, "nobody", 0); }, 5,
         "Database element not found (table:= DeviceList identifier:= nobody)"},
    };
    for (const auto &c : cases) {
        c.make();
        // The code is read first and the text second, from the same failure, so reading the code
        // must not clear the record.
        EXPECT_EQ(LDB_error_code(), c.code) << c.what;
        EXPECT_EQ(strerrorText(), c.text) << c.what;
    }
    // Neither id nor name: code 4 with the call in the detail.
    EXPECT_EQ(LDB_TYPE_get(db->priority, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(LDB_error_name(), "Invalid argument");
    // rfind with position 0 is a test for a prefix. The detail goes on with a pointer value that
    // changes between runs, so only the text up to "0x" is compared.
    EXPECT_EQ(strerrorText().rfind("Invalid argument (LDB_TYPE_get(0x", 0), 0u) << strerrorText();

    // The record is per thread.
    std::thread([] { EXPECT_EQ(LDB_error_code(), 0); }).join();
    LDB_RECORD_LIST_QUERY_delete(everything);
}

TEST(JournalContract, BothIdAndNameStopTheProcess)
{
    // A zeroed handle without a connection is enough, as the assertions stop the call before the
    // database is needed.
    LDB db{};
    LDB_TYPE *cache = LDB_TYPE_create(&db, "t_Priority");
    const uint64_t id = 1;
    // EXPECT_DEATH runs the call in a child process, so the abort leaves this process and its
    // cache intact for the delete below. The pattern is the message of assert with NULL expanded
    // to ((void *)0), which is why the parentheses and stars are escaped. A library built with
    // NDEBUG would not stop here.
    EXPECT_DEATH(LDB_TYPE_get(cache, &id, "x", 0), "LDB_TYPE_get: Assertion `!\\(id != \\(\\(void \\*\\)0\\) && name != \\(\\(void \\*\\)0\\)\\)' failed");
    EXPECT_DEATH(LDB_open(nullptr, "x", "y"), "LDB_open: Assertion `db != \\(\\(void \\*\\)0\\)' failed");
    // A table name cannot be bound as a parameter in SQLite, so it has to be checked when the
    // cache is created.
    EXPECT_DEATH(LDB_TYPE_create(&db, "RecordList; DROP TABLE x"), "LDB_TYPE_create: Assertion");
    LDB_TYPE_delete(cache);
}

TEST(JournalValues, StaticValuesCountAtomicallyAcrossThreads)
{
    std::vector<std::thread> threads;
    // Four threads make 400,000 balanced pairs of ref and delete on one static value. If the count
    // were not atomic, updates could be lost and the total would drift from the 1 expected after
    // the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100000; ++i)
                LDB_TYPE_T_delete(LDB_TYPE_T_ref(&LDB_TYPE_T_xsi_string));
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(LDB_TYPE_T_xsi_string.refcount, 1);

    LDB_TYPE_T *a = LDB_TYPE_T_create("Warning");
    LDB_TYPE_T *b = LDB_TYPE_T_create("WARNING");
    // The comparison ignores case, so "Warning" and "WARNING" are the same type, although the name
    // cache treats such names as different.
    EXPECT_EQ(LDB_TYPE_T_typeof(a, b), 1);
    EXPECT_EQ(LDB_TYPE_T_typeof(a, &LDB_TYPE_T_xsi_string), 0);
    // A new value has a single reference, so the first delete is the last one and returns null.
    EXPECT_EQ(LDB_TYPE_T_delete(a), nullptr);
    EXPECT_EQ(LDB_TYPE_T_delete(b), nullptr);
}

TEST_F(JournalFile, DevicesLoadWithTheirPropertiesAndMatchIgnoringCase)
{
    LDB_DEVICE_LIST *made = LDB_get_device(db, "Thumb+1=", 1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(sqlite(file, "SELECT id, identifier FROM DeviceList;"), std::to_string(made->id) + "|Thumb+1=\n");
    // Inserting is allowed here too, but the other spelling must find the existing device: the
    // same pointer comes back and no second row is added.
    EXPECT_EQ(LDB_get_device(db, "thumb+1=", 1), made);

    // Devices written by another program: loaded at open with their tbid 1 properties, or
    // read on demand.
    sqlite(file, "INSERT INTO DeviceList (id, identifier) VALUES (7, 'proj-7');"
                 "INSERT INTO PropertyList VALUES (1, 7, 'model', 1, 'X1'), (1, 7, 'serial', 7, '42'),"
                 " (2, 7, 'record property', 1, 'not the device''s');");
    // The device was added after the open and inserting is off, so it can only come from the
    // table.
    LDB_DEVICE_LIST *onDemand = LDB_get_device(db, "PROJ-7", 0);
    ASSERT_NE(onDemand, nullptr);
    EXPECT_EQ(onDemand->id, 7u);
    // Reopening makes the handle load proj-7 at open, the other of the two ways. The device
    // pointers obtained earlier are not used after this.
    reopen();
    LDB_DEVICE_LIST *loaded = LDB_get_device(db, "proj-7", 0);
    ASSERT_NE(loaded, nullptr);
    std::vector<std::string> properties;
    LDB_PROPERTY_LIST *p;
    // Both property sets carry fkid 7, and only tbid tells the device's rows from the record's. A
    // load that filtered on fkid alone would list three properties instead of two.
    LDB_PROPERTY_LIST_foreach(p, loaded->properties) properties.push_back(std::string(p->name) + "=" + p->value +
                                                                          " " + p->type->name);
    EXPECT_EQ(properties, (std::vector<std::string>{"model=X1 xsi:type=\"string\"", "serial=42 xsi:type=\"integer\""}));
    // The device made first and proj-7: none of the lookups in other spellings added a row.
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM DeviceList;"), "2\n");
}
