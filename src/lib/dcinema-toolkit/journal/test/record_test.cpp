// Journal records: queries, insertion, purge, migration, the record UUID, and agreement
// of the library with journal files written and read with plain SQL.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "journal_test_support.h"

using namespace ldbtest;

namespace {

// The journal schema as plain SQL, written independently of the library. The 2.1.0
// RecordList lacks errcode and reserved.
std::string schemaSql(bool version210)
{
    // The text stops inside the RecordList column list on purpose: the next statement closes it in
    // one of two ways, so the two versions share all that comes before.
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
    // Version 2.1.0 ends after keyword with 9 columns; 2.2.0 goes on with errcode and reserved to
    // 11.
    sql += version210 ? ");" : ", errcode VARCHAR(16), reserved VARCHAR(255));";
    // Only value types 1 and 7 are stored here, which leaves a gap in the ids; the class, type,
    // subtype, priority and device rows get the ids 3, 4, 5, 6 and 9, so a mixed-up column shows
    // in the summary text.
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
    // LDB_version reports this value once the journal is opened, and LDB_migrate decides by it.
    sql += std::string("INSERT INTO _Private VALUES ('databaseVersion', 'xsi:type=\"string\"', '") +
           (version210 ? "2.1.0" : "2.2.0") + "');";
    // These inserts name no columns, so the number of values must equal the column count of the
    // version, 9 or 11. Record 11 has the later timestamp, which makes time order differ from id
    // order, and record 12 leaves the optional texts NULL.
    if (version210)
        sql += "INSERT INTO RecordList VALUES (11, 500, 3, 4, 5, 6, 9, 'op', 'kw');"
               "INSERT INTO RecordList VALUES (12, 400, 3, 4, 5, 6, 9, NULL, NULL);";
    else
        sql += "INSERT INTO RecordList VALUES (11, 500, 3, 4, 5, 6, 9, 'op', 'kw', 'E-1', 'spare');"
               "INSERT INTO RecordList VALUES (12, 400, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);";
    // Both rows carry 11 as fkid, the id of their record; record 12 has no properties.
    sql += "INSERT INTO PropertyList VALUES (2, 11, 'count', 7, '42'), (2, 11, 'title', 1, 'A < B');";
    return sql;
}

// Flattens a record to one line of text, so that tests can compare whole records with a single
// string. Types are written as name#id, a null text or type as "-", and properties follow in
// brackets in list order. A record without creator, keyword or errcode thus reads "12 400
// Security#3 ... - - dev-9 - -".
std::string recordSummary(const LDB_RECORD_LIST *r)
{
    auto text = [](const char *s) { return std::string(s ? s : "-"); };
    auto name = [](const LDB_TYPE_T *t) { return t ? std::string(t->name) + "#" + std::to_string(t->id) : "-"; };
    std::string s = std::to_string(r->id) + " " + std::to_string(r->timestamp) + " " + name(r->event_class) + " " +
                    name(r->event_type) + " " + name(r->event_subtype) + " " + name(r->priority) + " " +
                    text(r->creator) + " " + text(r->keyword) + " " + text(r->device_source_id) + " " +
                    text(r->errcode) + " " + text(r->reserved);
    const LDB_PROPERTY_LIST *p;
    // The macro supplies the loop header, so this one statement is its whole body and runs once
    // for each property.
    LDB_PROPERTY_LIST_foreach(p, r->properties) s += " [" + std::string(p->name) + " " + name(p->type) + " " +
                                                      text(p->value) + "]";
    return s;
}

// Callback for LDB_query that collects a summary for each delivered record. The context must point
// to a vector of strings. The record arrives as a list, hence the call for its first element, and
// returning 0 lets the query go on.
int summarize(LDB *, LDB_RECORD_LIST *records, void *context)
{
    static_cast<std::vector<std::string> *>(context)->push_back(recordSummary(LDB_RECORD_LIST_first(records)));
    return 0;
}

// A journal of five records:
//   1: t 100 "alpha"            device-1 Security/Information
//   2: t 200 "beta"  a=1 b=2    device-2 Security/Information, creator "op"
//   3: t 300 "alphabet" a=1     device-1 Security/Warning
//   4: t 300 "gamma_x" c=3 d=4 e=5  device-1 Audit/Information
//   5: t 400 "beta"             device-1 Security/Information
class QueryTest : public JournalTest {
protected:
    // The base class has to run first, because db is used below. The journal starts empty, so the
    // five records get the ids 1 to 5 in list order, and the expected ids of the tests rest on
    // that.
    void SetUp() override
    {
        JournalTest::SetUp();
        LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
        addRecord(list, 100, "alpha");
        addRecord(list, 200, "beta", {{"a", "1"}, {"b", "2"}}, "device-2")->creator = strdup("op");
        addRecord(list, 300, "alphabet", {{"a", "1"}}, "device-1", "Security", "Warning");
        addRecord(list, 300, "gamma_x", {{"c", "3"}, {"d", "4"}, {"e", "5"}}, "device-1", "Audit");
        addRecord(list, 400, "beta");
        ASSERT_EQ(LDB_insert(db, list, nullptr), 0);
        LDB_RECORD_LIST_delete(list);
        q = LDB_RECORD_LIST_QUERY_create();
    }
    // Deletes whatever query q points to at the end, since several tests replace the one made in
    // SetUp.
    void TearDown() override
    {
        LDB_RECORD_LIST_QUERY_delete(q);
        JournalTest::TearDown();
    }
public:
    // Adds a property condition to the current query. It has no effect until flag 0x1000 or 0x2000
    // is set as well.
    void condition(const char *name, const char *value)
    {
        LDB_PROPERTY_LIST_create_ex(q->properties, name, &LDB_TYPE_T_xsi_string, value);
    }
    // Public because the case functions reach it through a QueryTest reference, which a derived
    // test class may not do with a protected member.
    LDB_RECORD_LIST_QUERY *q = nullptr;
};

using Ids = std::vector<uint64_t>;

}  // namespace

TEST_F(QueryTest, FlagsSelectRecordsInTimeOrder)
{
    // Each case sets flag bits together with the fields they switch on. Classes and priorities are
    // looked up in the journal, since a type merely created with the name "Audit" selects nothing.
    // The time range includes its upper end: 150 to 300 delivers both records at 300.
    const struct {
        const char *what;
        // A function rather than plain data, because some values can only be fetched once the
        // fixture has opened the journal.
        std::function<void(QueryTest &)> set;
        // Ids in order of delivery; the comparison checks the order too. Records 3 and 4 share the
        // time 300 and come in id order, or reversed when descending.
        Ids ids;
    } cases[] = {
        {"everything", [](QueryTest &) {}, {1, 2, 3, 4, 5}},
        {"id equal", [](QueryTest &t) { t.q->flags = 0x3; t.q->id_from = t.q->id_to = 2; }, {2}},
        {"id from", [](QueryTest &t) { t.q->flags = 0x1; t.q->id_from = 4; }, {4, 5}},
        {"id to", [](QueryTest &t) { t.q->flags = 0x2; t.q->id_to = 2; }, {1, 2}},
        {"second equal", [](QueryTest &t) { t.q->flags = 0xC; t.q->time_from = t.q->time_to = 300; }, {3, 4}},
        {"time range", [](QueryTest &t) { t.q->flags = 0xC; t.q->time_from = 150; t.q->time_to = 300; }, {2, 3, 4}},
        {"class", [](QueryTest &t) { t.q->flags = 0x20; t.q->event_class = LDB_get_event_class(t.db, "Audit", 0); }, {4}},
        {"unresolved class", [](QueryTest &t) { t.q->flags = 0x20; t.q->event_class = LDB_TYPE_T_create("Audit"); }, {}},
        {"event type", [](QueryTest &t) { t.q->flags = 0x40; t.q->event_type = LDB_get_event_type(t.db, "Playback", 0); }, {1, 2, 3, 4, 5}},
        {"event subtype", [](QueryTest &t) { t.q->flags = 0x80; t.q->event_subtype = LDB_get_event_subtype(t.db, "SPLStart", 0); }, {1, 2, 3, 4, 5}},
        {"class and priority",
         [](QueryTest &t) {
             // 0x120 is 0x20 for the class plus 0x100 for the priority. Security holds records 1,
             // 2, 3 and 5, Information holds 1, 2, 4 and 5, so both together leave 1, 2 and 5.
             t.q->flags = 0x120;
             t.q->event_class = LDB_get_event_class(t.db, "Security", 0);
             t.q->priority = LDB_get_priority(t.db, "Information", 0);
         },
         {1, 2, 5}},
        {"priority", [](QueryTest &t) { t.q->flags = 0x100; t.q->priority = LDB_get_priority(t.db, "Warning", 0); }, {3}},
        {"creator", [](QueryTest &t) { t.q->flags = 0x200; t.q->creator = strdup("op"); }, {2}},
        {"keyword ignores case", [](QueryTest &t) { t.q->flags = 0x400; t.q->keyword = strdup("ALPHA"); }, {1, 3}},
        {"keyword wildcard", [](QueryTest &t) { t.q->flags = 0x400; t.q->keyword = strdup("a_x"); }, {4}},
        {"device", [](QueryTest &t) { t.q->flags = 0x800; t.q->device = strdup("DEVICE-2"); }, {2}},
        {"descending", [](QueryTest &t) { t.q->flags = 0x40000000; }, {5, 4, 3, 2, 1}},
        {"limit offset", [](QueryTest &t) { t.q->flags = 0x10000000; t.q->limit = 2; t.q->offset = 3; }, {4, 5}},
        {"conditions and limit",
         [](QueryTest &t) { t.q->flags = 0x10000400; t.q->keyword = strdup("a"); t.q->limit = 1; t.q->offset = 1; }, {2}},
        {"group by id", [](QueryTest &t) { t.q->flags = 0x20000000; t.q->group = 1; }, {1, 2, 3, 4, 5}},
        {"one row per record ignores time",
         [](QueryTest &t) { t.q->flags = 0x10 | 0xC; t.q->time_from = t.q->time_to = 999; }, {1, 2, 3, 4, 5}},
    };
    // A fresh query for each case keeps flags and values of the previous one from leaking in.
    for (const auto &c : cases) {
        LDB_RECORD_LIST_QUERY_delete(q);
        q = LDB_RECORD_LIST_QUERY_create();
        c.set(*this);
        EXPECT_EQ(query(db, q).ids, c.ids) << c.what;
    }
}

TEST_F(QueryTest, PagesCountRecordsAndKeepEveryProperty)
{
    // Limit combined with descending order: 5, 4, 3, 2, 1 with one skipped and two taken gives 4
    // and 3.
    q->flags = 0x10000000 | 0x40000000;
    // The limit counts records, not rows joined with properties. Record 4 has three properties, so
    // a limit on joined rows would end within it and never reach record 3.
    q->limit = 2;
    q->offset = 1;
    const Delivered d = query(db, q);
    EXPECT_EQ(d.ids, (Ids{4, 3}));
    EXPECT_EQ(d.properties, (std::vector<std::vector<std::string>>{{"c=3", "d=4", "e=5"}, {"a=1"}}));

    LDB_RECORD_LIST_QUERY_delete(q);
    q = LDB_RECORD_LIST_QUERY_create();
    // Without flags the records come as 1 to 5, so index 1 is record 2 and index 0 is record 1,
    // which has no properties.
    const Delivered all = query(db, q);
    EXPECT_EQ(all.properties[1], (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_TRUE(all.properties[0].empty());

    // One row per record: at most one property each.
    q->flags = 0x10;
    for (const auto &p : query(db, q).properties)
        EXPECT_LE(p.size(), 1u);
}

TEST_F(QueryTest, GroupingByKeywordDeliversOneRecordPerKeyword)
{
    // Group 2 groups by keyword, group 1 by id. Records 2 and 5 share "beta", so five records
    // shrink to four.
    q->flags = 0x20000000;
    q->group = 2;
    const Delivered d = query(db, q);
    std::vector<std::string> keywords = d.keywords;
    // Sorted first, so that the test does not depend on the order in which the groups are
    // delivered.
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(keywords, (std::vector<std::string>{"alpha", "alphabet", "beta", "gamma_x"}));
}

TEST_F(QueryTest, PropertyConditionsMustAllMatch)
{
    // The order of the conditions does not matter, and stating one twice still matches the record
    // that meets it once. Names are compared with case: "A" does not find "a".
    const struct {
        std::vector<PropertySpec> conditions;
        Ids ids;
    } cases[] = {
        {{{"a", "1"}}, {2, 3}},
        {{{"a", "1"}, {"b", "2"}}, {2}},
        {{{"b", "2"}, {"a", "1"}}, {2}},
        {{{"c", "3"}, {"d", "4"}, {"e", "5"}}, {4}},
        // Record 4 meets one of three conditions while holding three properties.
        {{{"c", "3"}, {"x", "9"}, {"y", "9"}}, {}},
        {{{"a", "1"}, {"a", "1"}}, {2, 3}},
        {{{"a", "2"}}, {}},
        {{{"A", "1"}}, {}},
    };
    for (const auto &c : cases) {
        LDB_RECORD_LIST_QUERY_delete(q);
        q = LDB_RECORD_LIST_QUERY_create();
        q->flags = 0x1000;
        // Gathers the conditions as text for the failure message, as these cases have no label of
        // their own.
        std::string what;
        for (const PropertySpec &p : c.conditions) {
            condition(p.name, p.value);
            what += std::string(p.name) + "=" + p.value + " ";
        }
        EXPECT_EQ(query(db, q).ids, c.ids) << what;
    }
    // Either flag bit asks for the conditions; without one the list is ignored.
    LDB_RECORD_LIST_QUERY_delete(q);
    q = LDB_RECORD_LIST_QUERY_create();
    condition("a", "1");
    q->flags = 0x2000;
    EXPECT_EQ(query(db, q).ids, (Ids{2, 3}));
    q->flags = 0;
    EXPECT_EQ(query(db, q).ids.size(), 5u);
}

TEST_F(QueryTest, UnknownDeviceDeliversNothingAndLeavesCode5)
{
    q->flags = 0x800;
    q->device = strdup("nobody");
    // Starts at -1 so that the 0 expected below must come from the query itself.
    int rc = -1;
    EXPECT_TRUE(query(db, q, &rc).ids.empty());
    EXPECT_EQ(rc, 0);
    // The return value is 0 here, as for a query without matches; only the error code tells an
    // unknown device apart.
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_NOT_FOUND);
}

TEST_F(QueryTest, CallbackStopsTheQueryAndTheLastRecordStaysPending)
{
    int calls = 0;
    // Returns non-zero on the second call, which asks the query to stop after record 2.
    auto stop = [](LDB *, LDB_RECORD_LIST *, void *context) { return ++*static_cast<int *>(context) == 2 ? 1 : 0; };
    // SQLITE_ABORT is the code with which sqlite3_exec reports that its callback returned
    // non-zero.
    EXPECT_EQ(LDB_query(db, q, stop, &calls), SQLITE_ABORT);
    EXPECT_EQ(calls, 2);
    // The record on which the callback stopped is still held by the handle after the query has
    // returned.
    ASSERT_NE(db->query.records, nullptr);
    EXPECT_EQ(LDB_RECORD_LIST_first(db->query.records)->id, 2u);

    // Closing leaves the handle itself allocated, so a later query on it can fail in an orderly
    // way with its own error code.
    LDB_close(db);
    EXPECT_EQ(LDB_query(db, q, nullptr, nullptr), -1);
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_NOT_OPEN);
}

TEST_F(QueryTest, QueryCopyKeepsConditionsButNotGrouping)
{
    // 0x20000000 for grouping, 0x1000 for property conditions and 0x20 for the class. The keyword
    // bit 0x400 is absent, so keyword "x" is copied but does not narrow the result.
    q->flags = 0x20001020;
    q->group = 2;
    q->event_class = LDB_get_event_class(db, "Audit", 0);
    q->keyword = strdup("x");
    condition("c", "3");
    LDB_RECORD_LIST_QUERY *copy = LDB_RECORD_LIST_QUERY_copy(q);
    EXPECT_EQ(copy->group, 0u);
    // The type is shared by pointer, while the keyword below is a separate string with the same
    // text.
    EXPECT_EQ(copy->event_class, q->event_class);
    EXPECT_NE(copy->keyword, q->keyword);
    EXPECT_STREQ(copy->keyword, "x");
    // Drops the grouping bit, since the copy has group 0. Class Audit and c=3 then both point to
    // record 4.
    copy->flags = 0x1020;
    EXPECT_EQ(query(db, copy).ids, (Ids{4}));
    LDB_RECORD_LIST_QUERY_delete(copy);
}

TEST_F(JournalTest, InsertResolvesNamesAndDevices)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = addRecord(list, 42, "kw", {{"p", "v"}}, "dev-A", "NewClass");
    r->errcode = strdup("E-7");
    r->reserved = strdup("spare");
    LDB_RECORD_LIST *failed = nullptr;
    ASSERT_EQ(LDB_insert(db, list, &failed), 0);
    // On success the list itself comes back here; when a record is refused, it is that record.
    EXPECT_EQ(failed, list);
    // Inserting writes the id of the new class row into the type object of the caller's record.
    ASSERT_NE(r->event_class->id, 0u);
    EXPECT_EQ(LDB_get_event_class(db, "NewClass", 0), r->event_class);
    // Gives back the reference taken by the lookup just above; the record still holds its own.
    LDB_TYPE_T_delete(r->event_class);
    EXPECT_EQ(r->id, 1u);
    ASSERT_NE(r->device, nullptr);
    EXPECT_STREQ(r->device->identifier, "dev-A");

    // Read back with plain SQL.
    EXPECT_EQ(sqlite(file, "SELECT r.id, r.timestamp, c.name, t.name, s.name, p.name, d.identifier, r.creator IS NULL,"
                           " r.keyword, r.errcode, r.reserved FROM RecordList r JOIN t_EventClass c ON c.id = r.class"
                           " JOIN t_EventType t ON t.id = r.eventType JOIN t_EventSubtype s ON s.id = r.eventSubtype"
                           " JOIN t_Priority p ON p.id = r.priority JOIN DeviceList d ON d.id = r.deviceSourceId;"),
              "1|42|NewClass|Playback|SPLStart|Information|dev-A|1|kw|E-7|spare\n");
    // The inner join would yield no row if valueType pointed to a missing type, so the output also
    // proves the reference. As above, the helper separates columns with "|" and ends each row with
    // a newline.
    EXPECT_EQ(sqlite(file, "SELECT tbid, fkid, PropertyList.name, v.name, value FROM PropertyList JOIN t_PropertyValueType v"
                           " ON v.id = valueType;"),
              "2|1|p|xsi:type=\"string\"|v\n");

    uint64_t last = 0;
    EXPECT_EQ(LDB_last_record_list_id(db, &last), 0);
    EXPECT_EQ(last, 1u);
    LDB_RECORD_LIST_delete(list);
}

TEST_F(JournalTest, InsertUsesTheThreadDefaultDevice)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    // Neither the record nor the thread names a device at this point, so the insert must be
    // refused.
    LDB_RECORD_LIST *r = addRecord(list, 1, nullptr, {}, nullptr);
    EXPECT_EQ(LDB_insert(db, list, nullptr), -1);
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_INVALID_ARGUMENT);
    char *text = nullptr;
    LDB_strerror(&text);
    // A find result of 0 means the message starts with this text; what follows it is left open.
    EXPECT_EQ(std::string(text).find("Invalid argument (LDB_RECORD_LIST->device_source_id:= "), 0u) << text;
    free(text);

    LDB_RECORD_LIST_set_default_device_source_id("thumbprint=");
    // The same list is inserted again after the failure, now with a default to fall back on.
    ASSERT_EQ(LDB_insert(db, list, nullptr), 0);
    // The default is written into the record, not just into the journal.
    EXPECT_STREQ(r->device_source_id, "thumbprint=");
    EXPECT_EQ(sqlite(file, "SELECT d.identifier FROM RecordList JOIN DeviceList d ON d.id = deviceSourceId;"),
              "thumbprint=\n");
    // The default outlives this test, so it must be reset, or later tests in the process would get
    // a device they did not ask for.
    LDB_RECORD_LIST_set_default_device_source_id(nullptr);
    LDB_RECORD_LIST_delete(list);
}

TEST_F(JournalTest, FailedInsertStoresNothingAndForgetsWhatItLearnt)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    // This record is valid and comes first, so its new class and device are already resolved when
    // the second one fails.
    LDB_RECORD_LIST *first = addRecord(list, 1, nullptr, {{"p", "v"}}, "new-device", "FreshClass");
    LDB_RECORD_LIST *second = addRecord(list, 2);
    LDB_TYPE_T_delete(second->priority);
    // The pointer must not keep referring to the released type, because both the insert and the
    // deletion of the record look at it.
    second->priority = nullptr;
    LDB_RECORD_LIST *failed = nullptr;
    EXPECT_EQ(LDB_insert(db, list, &failed), -1);
    EXPECT_EQ(failed, second);
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_INVALID_ARGUMENT);
    // The rollback also covers the class and device rows that were added along the way, not only
    // the records.
    EXPECT_EQ(sqlite(file, "SELECT (SELECT count(*) FROM RecordList), (SELECT count(*) FROM PropertyList),"
                           " (SELECT count(*) FROM DeviceList), (SELECT count(*) FROM t_EventClass);"),
              "0|0|0|0\n");
    // The id given during the failed insert is taken back, so the record counts as not stored.
    EXPECT_EQ(first->id, 0u);

    // The names and the device of the rolled-back insert are resolved anew, so that the
    // stored record refers to rows that exist.
    LDB_RECORD_delete(second);
    ASSERT_EQ(LDB_insert(db, list, &failed), 0);
    // Had the ids of the rolled-back rows been kept, the joins would find no partner and the
    // output would be empty.
    EXPECT_EQ(sqlite(file, "SELECT c.name, d.identifier FROM RecordList r JOIN t_EventClass c ON c.id = r.class"
                           " JOIN DeviceList d ON d.id = r.deviceSourceId;"),
              "FreshClass|new-device\n");
    LDB_RECORD_LIST_delete(list);
}

TEST_F(JournalTest, FailingAndIncompleteProperties)
{
    // A property without value fails its row: the whole list is rolled back.
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    // The null value meets the NOT NULL column PropertyList.value, so SQLite refuses the row.
    addRecord(list, 1, nullptr, {{"p", nullptr}});
    addRecord(list, 2);
    LDB_RECORD_LIST *failed = nullptr;
    // A failure inside SQLite is returned as SQLite's own code, while the library's argument
    // checks return -1.
    EXPECT_EQ(LDB_insert(db, list, &failed), SQLITE_CONSTRAINT);
    EXPECT_EQ(failed, list);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM RecordList;"), "0\n");
    LDB_RECORD_LIST_delete(list);

    // A property without type is skipped with code 4; the record and the later
    // properties of other records are stored.
    list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = addRecord(list, 1);
    // Created bare and then given a name and a value only; the type stays null.
    LDB_PROPERTY_LIST *untyped = LDB_PROPERTY_LIST_create(r->properties);
    untyped->name = strdup("untyped");
    untyped->value = strdup("x");
    LDB_PROPERTY_LIST_create_ex(r->properties, "after", &LDB_TYPE_T_xsi_string, "y");
    addRecord(list, 2, nullptr, {{"q", "z"}});
    EXPECT_EQ(LDB_insert(db, list, nullptr), 0);
    // The code stays set although the insert succeeded, and is the only sign that something was
    // left out.
    EXPECT_EQ(LDB_error_code(), LDB_ERROR_INVALID_ARGUMENT);
    // "after" is absent as well: the untyped property ends the storing of properties for its
    // record, while record 2 is unaffected.
    EXPECT_EQ(sqlite(file, "SELECT fkid, name FROM PropertyList ORDER BY rowid;"), "2|q\n");
    LDB_RECORD_LIST_delete(list);

    // An empty list stores nothing and succeeds.
    list = LDB_RECORD_LIST_create(nullptr);
    EXPECT_EQ(LDB_insert(db, list, nullptr), 0);
    LDB_RECORD_LIST_delete(list);
}

TEST_F(TempDir, PlainSqlJournalIsReadByTheLibrary)
{
    const std::string file = path("plain.db");
    sqlite(file, schemaSql(false));
    LDB *db = LDB_create();
    // Opening also writes to the file. It holds two value types, ids 1 and 7, and gains ten with
    // ids 8 to 17, which the count further down shows as 12|17.
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    std::vector<std::string> records;
    LDB_RECORD_LIST_QUERY *q = LDB_RECORD_LIST_QUERY_create();
    ASSERT_EQ(LDB_query(db, q, summarize, &records), 0);
    // Record 12 comes first because delivery follows the timestamp, 400 before 500, and not the
    // id.
    EXPECT_EQ(records, (std::vector<std::string>{
                           "12 400 Security#3 Playback#4 SPLStart#5 Warning#6 - - dev-9 - -",
                           "11 500 Security#3 Playback#4 SPLStart#5 Warning#6 op kw dev-9 E-1 spare"
                           " [count xsi:type=\"integer\"#7 42] [title xsi:type=\"string\"#1 A < B]",
                       }));
    // The value types the file lacked were added after its own.
    EXPECT_EQ(sqlite(file, "SELECT count(*), max(id) FROM t_PropertyValueType;"), "12|17\n");
    LDB_RECORD_LIST_QUERY_delete(q);
    LDB_delete(db);
}

TEST_F(JournalTest, PurgeDeletesAHalfOpenRange)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    // Times just outside, on and inside both bounds. The temporary string lives until the
    // addRecord call is complete, which is long enough for the pointer passed in.
    for (int64_t t : {99, 100, 150, 199, 200})
        addRecord(list, t, nullptr, {{"t", std::to_string(t).c_str()}});
    ASSERT_EQ(LDB_insert(db, list, nullptr), 0);
    LDB_RECORD_LIST_delete(list);

    LDB_RECORD_LIST_QUERY *q = LDB_RECORD_LIST_QUERY_create();
    // Only the lower bound is switched on. A purge needs both time bits and otherwise refuses
    // without deleting, even though time_to is filled in.
    q->flags = 0x4;
    q->time_from = 100;
    q->time_to = 200;
    EXPECT_EQ(LDB_purge(db, q), -22);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM RecordList;"), "5\n");
    q->flags = 0xC;
    // Deletes times from 100 up to but not including 200, so 100, 150 and 199 go and 99 and 200
    // stay. A query with the same flags would include 200.
    EXPECT_EQ(LDB_purge(db, q), 0);
    EXPECT_EQ(sqlite(file, "SELECT timestamp FROM RecordList ORDER BY id;"), "99\n200\n");
    // The properties go with their records; each value repeats the time of its record, so the
    // survivors can be matched.
    EXPECT_EQ(sqlite(file, "SELECT value FROM PropertyList ORDER BY rowid;"), "99\n200\n");
    EXPECT_EQ(LDB_vacuum(db), 0);
    LDB_RECORD_LIST_QUERY_delete(q);
}

TEST_F(TempDir, MigrationOfA210Journal)
{
    const std::string file = path("old.db");
    sqlite(file, schemaSql(true));
    LDB *db = LDB_create();
    // Capturing keeps what opening an old journal may print out of the test output. Each capture
    // must be ended before the next one starts, as googletest allows only one at a time.
    testing::internal::CaptureStderr();
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(LDB_version(db), "2.1.0");
    EXPECT_EQ(LDB_migrate(db), 0);
    // The handle keeps the version it read when opening. The file already says 2.2.0, as checked
    // below, but the handle shows it only after closing and opening again.
    EXPECT_STREQ(LDB_version(db), "2.1.0");
    // The two new columns stand at the end and are NULL, which the helper prints as empty fields;
    // ids and old values are unchanged.
    EXPECT_EQ(sqlite(file, "SELECT * FROM RecordList ORDER BY id;"), "11|500|3|4|5|6|9|op|kw||\n12|400|3|4|5|6|9||||\n");
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM pragma_table_info('RecordList');"), "11\n");
    EXPECT_EQ(sqlite(file, "SELECT value FROM _Private WHERE name = 'databaseVersion';"), "2.2.0\n");
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM sqlite_master WHERE name = 'RecordList_Backup';"), "0\n");

    LDB_close(db);
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    EXPECT_STREQ(LDB_version(db), "2.2.0");
    // Migrating a journal that is already current succeeds and leaves the records in place.
    EXPECT_EQ(LDB_migrate(db), 0);
    std::vector<std::string> records;
    LDB_RECORD_LIST_QUERY *q = LDB_RECORD_LIST_QUERY_create();
    ASSERT_EQ(LDB_query(db, q, summarize, &records), 0);
    EXPECT_EQ(records.size(), 2u);
    LDB_RECORD_LIST_QUERY_delete(q);

    // Any other version is refused.
    LDB_close(db);
    sqlite(file, "UPDATE _Private SET value = '1.0' WHERE name = 'databaseVersion';");
    testing::internal::CaptureStderr();
    // Opening accepts the unknown version; only the migration refuses it.
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(LDB_migrate(db), -1);
    LDB_delete(db);
}

TEST(JournalRecord, UuidFromTimestampAndId)
{
    // The first group is the low 32 bits of the timestamp: 0x123456789 gives 23456789 and -1 gives
    // ffffffff. The last two groups are the id with its top two bits replaced by binary 10, so
    // 0xc100... becomes 8100 and UINT64_MAX becomes bfff. Ids that differ only in those two bits
    // therefore share a UUID.
    const struct {
        int64_t timestamp;
        uint64_t id;
        // Buffer size including the terminator: 37 fits the 36 characters, and 10 cuts the text to
        // 9.
        size_t nout;
        const char *uuid;
    } cases[] = {
        {1, 1, 37, "00000001-0000-4000-8000-000000000001"},
        {0x123456789, UINT64_MAX, 37, "23456789-0000-4000-bfff-ffffffffffff"},
        {-1, 0x4000000000000000, 37, "ffffffff-0000-4000-8000-000000000000"},
        {0x5f5e1000, 0xc100000000000102, 37, "5f5e1000-0000-4000-8100-000000000102"},
        {1, 1, 10, "00000001-"},
    };
    for (const auto &c : cases) {
        LDB_RECORD_LIST *r = LDB_RECORD_LIST_create(nullptr);
        r->timestamp = c.timestamp;
        r->id = c.id;
        char out[37];
        EXPECT_STREQ(LDB_RECORD_uuid(r, out, c.nout), c.uuid);
        LDB_RECORD_delete(r);
    }
}

TEST(JournalRecord, CopiesShareNamesAndCopyTexts)
{
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    LDB_RECORD_LIST *r = addRecord(list, 5, "kw", {{"a", "1"}});
    r->id = 3;
    LDB_RECORD_LIST *copy = LDB_RECORD_LIST_copy(list);
    LDB_RECORD_LIST *c = LDB_RECORD_LIST_first(copy);
    EXPECT_EQ(c->event_class, r->event_class);
    // One reference for the original record and one for the copy.
    EXPECT_EQ(r->event_class->refcount, 2);
    EXPECT_NE(c->keyword, r->keyword);
    EXPECT_EQ(recordSummary(c), recordSummary(r));
    // This lookup ignores case, unlike the property conditions of a query.
    EXPECT_NE(LDB_PROPERTY_LIST_get(c->properties, "A"), nullptr);
    EXPECT_EQ(LDB_PROPERTY_LIST_get(c->properties, "b"), nullptr);
    LDB_RECORD_LIST_delete(copy);
    EXPECT_EQ(r->event_class->refcount, 1);
    // The statement runs in a child process, so the priority is still set in this one and the list
    // can be deleted normally below. The pattern needs assertions to be compiled in and NULL to
    // expand to ((void *)0).
    EXPECT_DEATH(
        {
            LDB_TYPE_T_delete(r->priority);
            r->priority = nullptr;
            LDB_RECORD_copy(r);
        },
        "LDB_RECORD_copy: Assertion `record->priority != \\(\\(void \\*\\)0\\)' failed");
    LDB_RECORD_LIST_delete(list);
}

// Takes about two seconds: another process holds the write lock meanwhile.
TEST_F(JournalTest, InsertWaitsForAnotherWriter)
{
    // The child sends a byte through this pipe once it holds the lock. Without it the insert could
    // run first and find nothing to wait for.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child opens its own connection, since an SQLite connection must not be carried
        // across a fork.
        sqlite3 *other = nullptr;
        if (sqlite3_open(file.c_str(), &other) != SQLITE_OK ||
            sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO _Private VALUES ('lock', 'x', 'y');", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            _exit(1);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        sleep(2);
        // _exit skips the exit handlers and buffered output inherited from the test process; the
        // status tells the parent whether the commit worked.
        _exit(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    LDB_RECORD_LIST *list = LDB_RECORD_LIST_create(nullptr);
    addRecord(list, 1, nullptr, {{"a", "1"}}, "dev", "AnotherClass");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LDB_insert(db, list, nullptr), 0);
    // The lock is held for two seconds after the byte is sent. Asking for only one leaves room for
    // the time that passes before the clock is started.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    // One record was stored, and _Private holds its two earlier rows plus the one the child
    // committed, so neither writer lost its work.
    EXPECT_EQ(sqlite(file, "SELECT (SELECT count(*) FROM RecordList), (SELECT count(*) FROM _Private);"), "1|3\n");
    LDB_RECORD_LIST_delete(list);
    close(ready[0]);
    close(ready[1]);
}
