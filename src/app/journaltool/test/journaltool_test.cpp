// journaltool against journals written with plain SQL, the daemon stand-in and the
// independent readers (sqlite3, xmllint). Runs in the sandbox.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "journal/parser.h"

using namespace ldbtest;

namespace {

// The path serves both as the program to start and as the name the usage text must show, because
// the tool prints the path it was invoked with.
const std::string TOOL = JOURNALTOOL_PATH;

// Runs the tool to its end with the given arguments and feeds it input on standard input. The
// vector is taken by value, so putting the program path in front leaves the caller's list
// unchanged, and the table-driven tests can reuse their cases.
RunResult tool(std::vector<std::string> args, const std::string &input = "")
{
    args.insert(args.begin(), TOOL);
    return run(args, input);
}

// Builds the whole usage text, including the blank line in front and the one at the end. It is
// compared for equality, so a new command or a changed word in the tool's help has to be repeated
// here.
std::string usageText(const std::string &program)
{
    return "\nUSAGE: " + program +
           " <COMMAND> [COMMAND PARAMETERS]\n\nA shell command interface to the Quorin Log database.\n\n"
           "List of available COMMAND:\n"
           "  -l, --logger\n    Send message from standard input to the Quorin Log daemon.\n"
           "  -d, --dump <filename>\n    Dump database <filename>.\n"
           "  -V, --version <filename>\n    Show database version.\n"
           "  -s, --serialize <EventSubtype>\n    Serialize to the standard output a Quorin log record.\n"
           "  -m, --migrate <filename>\n    Migrate an old database format to the latest one.\n"
           "  --ping\n    Ping if the log daemon is up and running.\n"
           "  --help\n    Display this help and exit.\n\n";
}

// The dump of journalSchemaSql: record 12 (time 400) before record 11 (time 500).
std::string dumpOfSchema(bool version210)
{
    // Only record 11 carries these two elements, and only in the current schema. After migration
    // from 2.1.0 both columns come out empty, and the dump leaves out an element whose column is
    // empty instead of writing an empty tag.
    const std::string extra = version210 ? "" : "      <ErrorCode>E-1</ErrorCode>\n      <Reserved>spare</Reserved>\n";
    // The text is compared byte for byte, so indentation and element order count. Optional
    // elements without a value are absent, as record 12 shows with no Creator, Keyword or property
    // list, and the title "A < B" must appear escaped.
    return std::string(DOCUMENT_HEAD) +
           "  <Name>Quorin</Name>\n"
           "  <LDBRecordList>\n"
           "    <LDBRecord>\n      <Id>12</Id>\n      <Timestamp>400</Timestamp>\n      <Class>Security</Class>\n"
           "      <EventType>Playback</EventType>\n      <EventSubtype>SPLStart</EventSubtype>\n"
           "      <Priority>Warning</Priority>\n      <DeviceSourceId>dev-9</DeviceSourceId>\n    </LDBRecord>\n"
           "    <LDBRecord>\n      <Id>11</Id>\n      <Timestamp>500</Timestamp>\n      <Class>Security</Class>\n"
           "      <EventType>Playback</EventType>\n      <EventSubtype>SPLStart</EventSubtype>\n"
           "      <Priority>Warning</Priority>\n      <Creator>op</Creator>\n      <Keyword>kw</Keyword>\n"
           "      <DeviceSourceId>dev-9</DeviceSourceId>\n" +
           extra +
           "      <LDBPropertyList>\n"
           "        <LDBProperty>\n          <Name>count</Name>\n          <Value xsi:type=\"integer\">42</Value>\n"
           "        </LDBProperty>\n"
           "        <LDBProperty>\n          <Name>title</Name>\n          <Value xsi:type=\"string\">A &lt; B</Value>\n"
           "        </LDBProperty>\n"
           "      </LDBPropertyList>\n    </LDBRecord>\n"
           "  </LDBRecordList>\n</LDB>\n";
}

using JournaltoolTest = TempDir;

TEST_F(JournaltoolTest, UsageOnStandardErrorWithStatusOne)
{
    // The cases cover no command, an unknown one, commands that lack their operand, and "ping"
    // without its dashes. Even --help ends with status 1 and writes to standard error, so a caller
    // can't take the text for output.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--bogus"}, {"--help"}, {"-d"}, {"--dump"}, {"-V"}, {"-v"}, {"-m"}, {"--MIGRATE"}, {"-s"}, {"ping"}};
    for (const auto &args : cases) {
        const RunResult r = tool(args);
        // Labels the failure message; args[0] must not be read for the case with no arguments.
        const std::string what = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, usageText(TOOL)) << what;
    }
}

// Takes two journals through the commands: one with the current schema, which reads at once, and
// one in the 2.1.0 layout, which has to migrate first. The steps share the files and depend on
// their order, since the migration changes old.db in place and the last step spoils the version of
// current.db.
TEST_F(JournaltoolTest, VersionDumpAndMigrateOfPlainSqlJournals)
{
    const std::string current = path("current.db"), old = path("old.db");
    sqlite(current, journalSchemaSql(false));
    sqlite(old, journalSchemaSql(true));
    // Short and long forms are accepted in either case.
    for (const char *command : {"-V", "-v", "--version", "--VERSION"}) {
        const RunResult r = tool({command, current});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out, "2.2.0\n") << command;
    }
    RunResult r = tool({"-d", current});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dumpOfSchema(false));
    // The "-" makes xmllint read the dump from its standard input. This checks well-formedness
    // with a parser independent of the journal library.
    EXPECT_EQ(run({"xmllint", "--noout", "-"}, r.out).status, 0);

    // A 2.1.0 journal cannot be read before it migrates: the cut-off dump fails; it then
    // migrates and keeps its records.
    EXPECT_EQ(tool({"-V", old}).out, "2.1.0\n");
    r = tool({"--dump", old});
    EXPECT_EQ(r.status, 1);
    // The failed dump has to name the file and the failing query. The version query just before
    // succeeded on the same file, so opening an old journal works and only reading its records
    // fails.
    EXPECT_NE(r.err.find("Could not read database " + old + ": SQL query failed"), std::string::npos) << r.err;
    r = tool({"-m", old});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tool({"-V", old}).out, "2.2.0\n");
    // Read with sqlite3, not with the tool, to see what the migration stored. The columns errcode
    // and reserved now exist but are empty, hence the nothing after the last two bars. This query
    // sorts by id, so 11 comes first, while the dump sorts by time and starts with 12.
    EXPECT_EQ(sqlite(old, "SELECT id, timestamp, errcode, reserved FROM RecordList ORDER BY id;"), "11|500||\n12|400||\n");
    EXPECT_EQ(tool({"-d", old}).out, dumpOfSchema(true));
    EXPECT_EQ(tool({"-m", current}).status, 0);  // nothing to do

    // A journal of an unknown version does not migrate.
    sqlite(current, "UPDATE _Private SET value = '9.9.9' WHERE name = 'databaseVersion';");
    r = tool({"-m", current});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The reason names the version, not the success of an earlier call.
    EXPECT_NE(r.err.find("Could not migrate database " + current +
                         ": Invalid argument (unknown database version 9.9.9).\n"),
              std::string::npos)
        << r.err;
}

// A journal of another writer whose RecordList allows NULL where a record needs a value:
// the records that cannot be read are left out and reported, the others dumped whole, the
// document stays well formed and the dump fails.
TEST_F(JournaltoolTest, DumpOfRecordsWithNullColumns)
{
    const std::string file = path("nulls.db");
    std::string sql = journalSchemaSql(false);
    for (const char *notNull : {" timestamp INTEGER NOT NULL", " class INTEGER NOT NULL", " eventType INTEGER NOT NULL",
                                " eventSubtype INTEGER NOT NULL", " priority INTEGER NOT NULL",
                                " name VARCHAR(255) NOT NULL,", " valueType INTEGER NOT NULL"}) {
        // Drops " NOT NULL" from one column definition: " name VARCHAR(255) NOT NULL," becomes "
        // name VARCHAR(255),". The cut also removes a comma that is part of the search text, so it
        // is put back; for the other entries the comma lies outside the text and stays.
        const std::string column(notNull);
        // Only the first match in the schema is changed. If the schema's wording changes and a
        // text is no longer found, replace() throws out_of_range, so the test fails instead of
        // running with the constraint still in place.
        sql.replace(sql.find(column), column.size(), column.substr(0, column.find(" NOT NULL")) +
                                                         (column.back() == ',' ? "," : ""));
    }
    // Records 16 and 17 hold a property row with a name and a value but no value type, or
    // a value type and a value but no name: they cannot be read whole either.
    sql += "INSERT INTO RecordList VALUES (13, 450, NULL, 4, 5, 6, 9, 'op', 'kw', NULL, NULL);"
           "INSERT INTO RecordList VALUES (14, 300, 3, 4, 5, NULL, 9, NULL, NULL, NULL, NULL);"
           "INSERT INTO RecordList VALUES (15, NULL, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);"
           "INSERT INTO RecordList VALUES (16, 410, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);"
           "INSERT INTO RecordList VALUES (17, 420, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);"
           "INSERT INTO PropertyList VALUES (2, 13, 'lost', 1, 'x'), (2, 14, 'lost', 1, 'y');"
           "INSERT INTO PropertyList VALUES (2, 16, 'kept', 1, 'v'), (2, 16, 'c', NULL, 'd');"
           "INSERT INTO PropertyList VALUES (2, 17, NULL, 1, 'b'), (2, 17, 'kept', 1, 'w');";
    // Of the added records, 13 lacks its class, 14 its priority and 15 its timestamp. Records 16
    // and 17 are complete themselves, but each has one good property row beside an incomplete one.
    sqlite(file, sql);
    const RunResult r = tool({"-d", file});
    // A NULL column must lead to an ordinary failure status and not end the process by a signal.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    // The output equals the dump of the untouched schema: records 11 and 12 are whole, and no
    // property of a skipped record, not even one named 'kept', shows up under another record.
    EXPECT_EQ(r.out, dumpOfSchema(false));
    EXPECT_EQ(run({"xmllint", "--noout", "-"}, r.out).status, 0);
    EXPECT_NE(r.err.find("Could not read every record of database " + file + ": "), std::string::npos) << r.err;
    // The count covers records 13 to 17. Id 15 is reported first because records are read by time
    // and SQLite sorts NULL before any number, ahead of record 14 at 300.
    EXPECT_NE(r.err.find("5 records without timestamp, class, event type, subtype or priority, or with a property "
                         "without name or value type, skipped, the first with id 15"),
              std::string::npos)
        << r.err;
}

// Type ids that name no entry, or an entry without a name, are written as empty names and
// an unknown value type as an empty value: every record is dumped and the dump succeeds.
TEST_F(JournaltoolTest, DumpOfTypeIdsThatNameNothing)
{
    const std::string file = path("dangling.db");
    sqlite(file, journalSchemaSql(false) +
                     "INSERT INTO t_EventClass VALUES (8, NULL);"
                     "UPDATE RecordList SET class = 999 WHERE id = 12;"
                     "UPDATE RecordList SET class = 8 WHERE id = 11;"
                     "UPDATE PropertyList SET valueType = 77 WHERE name = 'count';");
    // Record 12 now points to class 999, which has no row, and record 11 to class 8, whose name is
    // NULL. The two ways of having no name must give the same output.
    const RunResult r = tool({"-d", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The expected text is derived from the normal dump, so the test also shows that nothing
    // besides the edited places changes.
    std::string expected = dumpOfSchema(false);
    // Both records have the class Security, so two rounds are needed: each replaces the first
    // remaining match, and 23 is the length of the searched text (7 + 8 + 8).
    for (int i = 0; i < 2; ++i)
        expected.replace(expected.find("<Class>Security</Class>"), 23, "<Class></Class>");
    const std::string count = "<Value xsi:type=\"integer\">42</Value>";
    // With an unknown value type both the type attribute and the value go, but the property and
    // its name stay.
    expected.replace(expected.find(count), count.size(), "<Value></Value>");
    EXPECT_EQ(r.out, expected);
}

// A callback that fails keeps its own reason, also when records were skipped before it.
TEST_F(JournaltoolTest, QueryKeepsTheCallbacksReasonBesideSkippedRecords)
{
    // Calls the library directly, since the tool offers no way to supply a failing callback. The
    // journal holds one unreadable record, with a NULL timestamp, so that the query has a reason
    // of its own that could hide the callback's.
    const std::string file = path("skip.db");
    std::string sql = journalSchemaSql(false);
    const std::string notNull = " timestamp INTEGER NOT NULL";
    sql.replace(sql.find(notNull), notNull.size(), " timestamp INTEGER");
    sqlite(file, sql + "INSERT INTO RecordList VALUES (15, NULL, 3, 4, 5, 6, 9, NULL, NULL, NULL, NULL);");
    LDB *db = LDB_create();
    ASSERT_EQ(LDB_open(db, file.c_str(), nullptr), 0);
    LDB_RECORD_LIST_QUERY *query = LDB_RECORD_LIST_QUERY_create();
    // The lambda captures nothing, so it converts to the plain function pointer the library takes.
    // The failed lookup records an error that names the class, and the non-zero return makes the
    // query fail.
    auto failing = [](LDB *handle, LDB_RECORD_LIST *, void *) {
        LDB_get_event_class(handle, "no such class", 0);
        return 1;
    };
    EXPECT_NE(LDB_query(db, query, failing, nullptr), 0);
    char *reason = nullptr;
    // Fetched right after the query, before another library call can replace the stored reason.
    // The text is handed over to the caller, who releases it with free().
    LDB_strerror(&reason);
    EXPECT_NE(std::string(reason ? reason : "").find("no such class"), std::string::npos) << reason;
    std::free(reason);
    LDB_RECORD_LIST_QUERY_delete(query);
    LDB_close(db);
    LDB_delete(db);
}

TEST_F(JournaltoolTest, EmptyJournalDump)
{
    // No SQL prepares this file: the library creates the journal itself when it is opened with a
    // name, and that name must come back in the dump.
    const std::string file = path("empty.db");
    LDB *db = LDB_create();
    ASSERT_EQ(LDB_open(db, file.c_str(), "Quorin"), 0);
    LDB_close(db);
    LDB_delete(db);
    const RunResult r = tool({"-d", file});
    EXPECT_EQ(r.status, 0);
    // A journal without records still gets its list element, opened and closed with nothing
    // between.
    EXPECT_EQ(r.out, std::string(DOCUMENT_HEAD) + "  <Name>Quorin</Name>\n  <LDBRecordList>\n  </LDBRecordList>\n</LDB>\n");
    // The dump redirected into a full disk is a failure.
    const RunResult full = run({"/bin/sh", "-c", "exec \"$0\" -d \"$1\" >/dev/full", TOOL, file});
    // Writes to /dev/full fail with ENOSPC. A dump this short can sit in the output buffer until
    // the end, so the error may appear only when the buffer is flushed, and the tool has to check
    // that too. The shell's exec makes the status the tool's own, and passing the paths as $0 and
    // $1 avoids quoting them.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "journaltool: could not write the output: No space left on device\n");
}

TEST_F(JournaltoolTest, JournalsThatDoNotOpen)
{
    const std::string missing = path("missing.db"), unnamed = path("unnamed.db");
    // A valid SQLite database, but without the tables of a journal.
    sqlite(unnamed, "CREATE TABLE other (x);");
    for (const std::string &file : {missing, unnamed})
        for (const char *command : {"-d", "-V", "-m"}) {
            const RunResult r = tool({command, file});
            EXPECT_EQ(r.status, 1) << command << " " << file;
            EXPECT_EQ(r.out, "") << command << " " << file;
            EXPECT_NE(r.err.find("Could not open database: " + file + ".\n"), std::string::npos) << r.err;
        }
    // SQLite by default creates a file that does not exist. None of the three commands may leave
    // an empty database behind when the name is mistyped.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

// ---- -s ----

struct Built {
    int status;
    std::string name;         // journal name, "-" for none
    std::vector<std::string> records;  // summary() of each record
    std::string err;
};

// Runs -s with the arguments and reads the result back through two parsers: xmllint for
// well-formedness, then the library's reader for content. Both checks apply whatever the exit
// status, so a refused record must still give a readable document. EXPECT is used throughout
// because gtest's ASSERT macros need a function that returns void.
Built serialize(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"-s"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = tool(argv);
    Built b{r.status, "-", {}, r.err};
    EXPECT_EQ(run({"xmllint", "--noout", "-"}, r.out).status, 0) << r.out;
    // fmemopen takes a non-const buffer, but mode "r" only reads it. The stream uses the memory of
    // r.out directly, so r must outlive it.
    FILE *in = fmemopen(const_cast<char *>(r.out.data()), r.out.size(), "r");
    LDB_RECORD_LIST *records = nullptr;
    char *name = nullptr;
    EXPECT_EQ(LDB_deserialize(in, &records, &name), 0) << r.out;
    std::fclose(in);
    if (name)
        b.name = name;
    // Released with free() after the copy into b.name; a null pointer is allowed here.
    free(name);
    if (records) {
        LDB_RECORD_LIST *record;
        // The summaries are copied as strings before the list is deleted, so the result holds no
        // pointer into the library's data.
        LDB_RECORD_LIST_foreach(record, records) b.records.push_back(summary(record));
        LDB_RECORD_LIST_delete(records);
    }
    return b;
}

// Runs one case for each predefined word and two for free records, checking the journal name and
// how the summary starts. A case that states only the class path leaves the rest of the record
// open.
TEST_F(JournaltoolTest, SerializeEveryWord)
{
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string summary;  // prefix of the record's summary
    };
    // Some cases pin rules that are easy to miss. Keys and words ignore case; a repeated Exception
    // adds a second property; SoftwareVersion=2 replaces Version=1; the empty "OSDeviceName=" does
    // not erase the earlier sda. An Exception also raises SystemPowerUp from Information to
    // Warning. Free records take their journal name from Database and have none without it.
    const std::vector<Case> cases = {
        {{"SystemPowerUp"}, "Quorin", "Maintenance/System/SystemPowerUp Information - -"},
        {{"systempowerup", "Exception=InvalidBootSequence", "EXCEPTION=INVALIDBOOTSEQUENCE"}, "Quorin",
         "Maintenance/System/SystemPowerUp Warning - - [Exception string InvalidBootSequence] "
         "[Exception string InvalidBootSequence]"},
        {{"SystemPowerDown"}, "Quorin", "Maintenance/System/SystemPowerDown Information - -"},
        {{"SystemReboot"}, "Quorin", "Maintenance/System/SystemReboot Information - -"},
        {{"RAIDMaintenance", "AuthId=op", "Operation=rebuild", "OSDeviceName=md0", "LogicalName=raid",
          "Exception=RebuildAborted"},
         "Quorin", "Maintenance/System/RAIDMaintenance"},
        {{"RAIDStatus", "OSDeviceName=md0", "Status=ok", "PreviousStatus=degraded", "LogicalName=raid"}, "Quorin",
         "Health/Health/RAIDStatus"},
        {{"SoftwareUpdate", "Severity=Critical", "AuthId=a", "SignerID=s", "PackageFilename=p", "Version=1",
          "SoftwareVersion=2", "Tag=t", "Description=d", "Log=l"},
         "Quorin", "Maintenance/Application/SoftwareUpdate Critical DCP-C020420 - [AuthId string a] [SignerID base64Binary s] "
         "[PackageFilename string p] [Tag string t] [Version string 2] [Description string d] [Log string l]"},
        {{"SensorStatus", "Severity=Error", "Sensor=fan", "Group=g", "Value=1", "Unit=rpm", "Threshold=2"}, "Quorin",
         "Health/Health/SensorStatus Error"},
        {{"ProjectorSensorStatus", "Identifier=p1", "Sensor=lamp", "Group=g", "Value=1", "Unit=h", "Threshold=2"},
         "Quorin", "Health/Health/ProjectorSensorStatus Information"},
        {{"DiskSpaceQuota", "OSDeviceName=sda", "Use%=93", "OSDeviceName="}, "Tmp",
         "Maintenance/System/DiskSpaceQuota Warning - - [OSDeviceName string sda] [Use% integer 93]"},
        {{"DiskSpaceQuota", "Severity=Error", "ErrorCode=E7"}, "Tmp", "Maintenance/System/DiskSpaceQuota Error E7 -"},
        {{"SPBStartup"}, "SMPTE", "Security/Operations/SPBStartup Information - -"},
        {{"SPBShutdown"}, "SMPTE", "Security/Operations/SPBShutdown Information - -"},
        {{"RTCStatus", "Severity=Warning", "Status=drift"}, "Quorin", "Health/Health/RTCStatus Warning"},
        {{"SecurityModuleNANDStatus", "Status=ok"}, "Quorin", "Health/Health/SecurityModuleNANDStatus"},
        {{"MaintenanceStatus", "Operation=o", "Group=g", "Last=l", "Error=e", "Warning=w"}, "Quorin",
         "Health/Health/MaintenanceStatus Information DCP-I030630 - [Operation string o] [Group string g] [Last string l] "
         "[Error string e] [Warning string w]"},
        {{"BackupStatus", "Severity=Warning"}, "Tmp", "Health/Health/BackupStatus Warning DCP-W030631 -"},
        {{"EventNotification", "Class=C1", "EventType=T1", "EventSubtype=S1", "Title=hello", "Data=x",
          "ErrorCode=E9"},
         "Quorin", "C1/T1/S1 Information E9"},
        {{"SSDStatus", "BadBlockCount=5", "Severity=Warning"}, "Tmp", "Health/Health/SSDStatus Warning"},
        {{"Foo", "Database=Bar", "Class=A", "EventType=B", "EventSubtype=C", "Property", "Name=N",
          "Type=xsi:type=\"string\"", "Value=V"},
         "Bar", "A/B/C Information - - [N string V]"},
        {{"Foo", "Class=A", "EventType=B", "EventSubtype=C", "PRIORITY=Error", "Creator=me", "Keyword=k",
          "--property", "NAME=n1", "TYPE=xsi:type=\"integer\"", "VALUE=", "-Property", "Name=n2", "Value=2",
          "Type=xsi:type=\"string\""},
         "-", "A/B/C Error - k [n1 integer ] [n2 string 2]"},
    };
    for (const Case &c : cases) {
        const Built b = serialize(c.args);
        EXPECT_EQ(b.status, 0) << c.args[0] << " " << b.err;
        EXPECT_EQ(b.name, c.name) << c.args[0];
        // Stops the test here if the count is wrong, since the next line reads records[0].
        ASSERT_EQ(b.records.size(), 1u) << c.args[0];
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(b.records[0].rfind(c.summary, 0), 0u) << c.args[0] << ": " << b.records[0];
    }
}

// The value of property name in a summary, or "(none)".
std::string property(const std::string &summary, const std::string &name)
{
    // The bracket in front and the space behind make the match exact: "SMART:Spin_Up_Time" does
    // not match inside "SMART:Raw_Spin_Up_Time".
    const std::string key = " [" + name + " ";
    const size_t at = summary.find(key);
    if (at == std::string::npos)
        return "(none)";
    // Skips the type word. In " [Use% integer 93]" the search starts behind "Use% ", finds the
    // space after "integer", and the text from there to the bracket is "93". A value that itself
    // contains "]" would be cut at that point.
    const size_t type = summary.find(' ', at + key.size());
    return summary.substr(type + 1, summary.find(']', type) - type - 1);
}

// Bytes that UTF-8 and XML 1.0 cannot carry, in any text of the record: the document is one
// that xmllint and the library's reader take, the Latin-1 byte becomes its character, a
// control byte U+FFFD, and valid UTF-8 is written byte for byte.
TEST_F(JournaltoolTest, SerializeTextsOfAnyBytes)
{
    // The literal is split after \x9f because a hex escape takes every hex digit that follows, and
    // the "e" would become part of it. The same holds for "\x01" before "b" below.
    const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";
    const Built b = serialize({"Foo", "Database=B\xe4r", "Class=A", "EventType=B", "EventSubtype=C",
                               "Creator=Caf\xe9", "Keyword=k\x01", "Property", "Name=n\x1b",
                               "Type=xsi:type=\"string\"", "Value=a\x01" "b\xe9 <&\"", "Property", "Name=u",
                               "Type=xsi:type=\"string\"", "Value=" + utf8});
    EXPECT_EQ(b.status, 0) << b.err;
    // The single byte E4 is not valid UTF-8, so it is read as Latin-1 and written as C3 A4.
    EXPECT_EQ(b.name, "B\xc3\xa4r");
    ASSERT_EQ(b.records.size(), 1u);
    // The control bytes 01 and 1B become EF BF BD, which is U+FFFD, in the keyword, the property
    // name and the value alike. The markup characters come back unchanged after the reader has
    // undone their escaping.
    EXPECT_EQ(b.records[0], "A/B/C Information - k\xef\xbf\xbd [n\xef\xbf\xbd string a\xef\xbf\xbd"
                            "b\xc3\xa9 <&\"] [u string " + utf8 + "]")
        << b.records[0];
    // A second run looks at the raw output, because the summary does not show the creator and a
    // parsed value cannot prove which bytes stood in the document.
    const RunResult r = tool({"-s", "Foo", "Class=A", "EventType=B", "EventSubtype=C", "Creator=Caf\xe9", "Property",
                              "Name=u", "Type=xsi:type=\"string\"", "Value=" + utf8});
    EXPECT_NE(r.out.find("<Creator>Caf\xc3\xa9</Creator>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("<Value xsi:type=\"string\">" + utf8 + "</Value>"), std::string::npos) << r.out;
}

TEST_F(JournaltoolTest, SerializeHardDiskStatusKeys)
{
    const char *const smart[] = {"Read_Error_Rate",        "Reallocated_Sector_Ct", "Reallocated_Event",
                                 "Spin_Up_Time",           "Seek_Error_Rate",       "Seek_Time_Performance",
                                 "Spin_Retry_Count",       "Current_Pending_Sector", "Offline_Uncorrectable",
                                 "UDMA_CRC_Error_Count"};
    // Capacity is the largest unsigned 64-bit number and must survive without passing through a
    // signed type. The raw spin-up time of 17 is there to be overwritten by the loop below.
    std::vector<std::string> args = {"HardDiskStatus", "Severity=Warning", "OSDeviceName=sda", "DEVICEMODEL=m",
                                     "serialnumber=s", "FirmwareVersion=f", "Capacity=18446744073709551615",
                                     "Unknown=1", "OSDeviceName=sdb", "SMART:Raw_Spin_Up_Time=17"};
    // Every key gets its own number, so a mix-up between two attributes shows. Read_Error_Rate
    // gets 100 and its raw value 101; Spin_Up_Time, fourth in the list, gets 106 and 107, and the
    // last pair is 118 and 119.
    unsigned n = 100;
    for (const char *name : smart) {
        args.push_back(std::string("SMART:") + name + "=" + std::to_string(n++));
        args.push_back(std::string("SMART:Raw_") + name + "=" + std::to_string(n++));
    }
    const Built b = serialize(args);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.name, "Quorin");
    ASSERT_EQ(b.records.size(), 1u);
    const std::string &r = b.records[0];
    EXPECT_EQ(r.rfind("Health/Health/HardDiskStatus Warning", 0), 0u) << r;
    EXPECT_EQ(property(r, "OSDeviceName"), "sdb");  // the last value wins
    // The arguments spelled these keys in other cases; the record carries the fixed spelling.
    EXPECT_EQ(property(r, "DeviceModel"), "m");
    EXPECT_EQ(property(r, "SerialNumber"), "s");
    EXPECT_EQ(property(r, "Capacity"), "18446744073709551615");
    // A key this subtype does not know is dropped without making the run fail.
    EXPECT_EQ(property(r, "Unknown"), "(none)");
    // Restarts the count, so the loop must visit the names and the raw values in the same order as
    // the one that built the arguments.
    n = 100;
    for (const char *name : smart) {
        EXPECT_EQ(property(r, std::string("SMART:") + name), std::to_string(n++)) << name;
        EXPECT_EQ(property(r, std::string("SMART:Raw_") + name), std::to_string(n++)) << name;
    }

    // Severity 4 is not one of this subtype's; the example with only the raw spin-up time.
    const Built example = serialize({"HardDiskStatus", "Severity=Critical", "Severity=Warning", "OSDeviceName=sda",
                                     "DeviceModel=m", "SerialNumber=s", "FirmwareVersion=f",
                                     "SMART:Raw_Spin_Up_Time=17"});
    ASSERT_EQ(example.records.size(), 1u);
    EXPECT_EQ(example.records[0].rfind("Health/Health/HardDiskStatus Warning", 0), 0u);
    EXPECT_EQ(property(example.records[0], "SMART:Raw_Spin_Up_Time"), "17");
    // A raw value alone does not create the normalized attribute of the same name.
    EXPECT_EQ(property(example.records[0], "SMART:Spin_Up_Time"), "(none)");
}

TEST_F(JournaltoolTest, SerializeSsdBadBlockCount)
{
    // Severity after the count leaves it alone, but a key that is not known, or a later count that
    // is not a number, gives 0. The key itself ignores case.
    struct Case {
        std::vector<std::string> args;
        std::string count;
    } cases[] = {
        {{"SSDStatus", "BadBlockCount=5", "Severity=Warning"}, "5"},
        {{"SSDStatus", "BadBlockCount=5", "Other=1"}, "0"},
        {{"SSDStatus", "BadBlockCount=5", "BadBlockCount=x"}, "0"},
        {{"SSDStatus", "badblockcount=7"}, "7"},
    };
    for (const Case &c : cases) {
        const Built b = serialize(c.args);
        ASSERT_EQ(b.records.size(), 1u);
        EXPECT_EQ(property(b.records[0], "BadBlockCount"), c.count) << c.args.back() << ": " << b.records[0];
    }
}

TEST_F(JournaltoolTest, SerializeRefusals)
{
    // A record its model refuses (HardDiskStatus without its texts) leaves an empty list.
    Built b = serialize({"HardDiskStatus", "OSDeviceName=sda"});
    // The failure shows in the status only: the document is still written, with its journal name
    // and no record, and passes both parsers in serialize().
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.name, "Quorin");
    EXPECT_TRUE(b.records.empty());

    // A type that is not one attribute NAME="TEXT" never reaches the output.
    for (const char *type : {"Type=a\"><Injected/><x a=\"", "Type=xsi:type=\"string\" extra=\"1\"", "Type=plain"}) {
        // The type is given as a complete attribute and ends up inside the Value tag. The three
        // texts would close the tag and add an element, add a second attribute, or form no
        // attribute at all.
        const RunResult r = tool({"-s", "Foo", "Property", "Name=n", type, "Value=v"});
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_EQ(r.out, "") << type;
        // One newline means a single line of error, even though the refused text contains quotes
        // and angle brackets.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // An empty type is kept as given: the value is then written without a type.
    const RunResult empty = tool({"-s", "Foo", "Property", "Name=n", "Type=", "Value=v"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("<Name>n</Name>\n          <Value></Value>\n"), std::string::npos) << empty.out;
}

// ---- -l and --ping against the daemon stand-in ----

using JournaltoolDaemonTest = DaemonTest;

TEST_F(JournaltoolDaemonTest, SerializedRecordReachesTheDaemonByteForByte)
{
    startDaemon({});
    const RunResult built = tool({"-s", "SystemReboot"});
    ASSERT_EQ(built.status, 0);
    // The output of the first run goes unchanged into the second, the way a shell pipe would join
    // the two commands.
    const RunResult posted = tool({"-l"}, built.out);
    EXPECT_EQ(posted.status, 0) << posted.err;
    EXPECT_TRUE(captured(built.out)) << readFile(capture);
}

TEST_F(JournaltoolDaemonTest, LoggerFailures)
{
    // No daemon.
    RunResult r = tool({"--logger"}, "<?xml?><LDB></LDB>");
    // No daemon has been started in this test yet, so the connection already fails and no message
    // is sent.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Call to QRNLDB_SOCKET_T_create() failed.\n");

    // The daemon closes after 10 bytes: the message arrives incomplete.
    startDaemon({"--read", "close-after=10"});
    // A short message could fit into the kernel's socket buffers and seem sent before the close is
    // noticed, so a large size is asked for here.
    r = tool({"-l"}, document("cut", 3000000));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("did not reach the Quorin Log daemon"), std::string::npos) << r.err;
    stopDaemon();

    // Standard input with a zero byte anywhere: refused whole, nothing posted.
    startDaemon({});
    const std::string doc = document("zero");
    // The zero byte stands first, at offset 30 and last. The explicit length in std::string("\0",
    // 1) is needed, as a constructor without it would stop at the zero and give an empty string.
    for (const std::string &input : {std::string("\0", 1) + doc, doc.substr(0, 30) + '\0' + doc.substr(30), doc + '\0'}) {
        r = tool({"-l"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Standard input holds a zero byte at offset " + std::to_string(input.find('\0')) +
                             "; nothing was sent.\n"),
                  std::string::npos)
            << r.err;
    }
    // Gives the daemon time to write down anything it did receive; checked at once, the capture
    // could be empty merely because it is early.
    usleep(200000);
    EXPECT_EQ(readFile(capture), "");
    stopDaemon();

    // Standard input that cannot be read (a directory): nothing is posted.
    startDaemon({});
    const std::string err = path("err");
    testsupport::ChildOptions options = testsupport::outputTo("", err);
    // A directory can be opened for reading, but read() on it fails with EISDIR, so the error
    // comes from reading and not from opening. The child is started directly because run()
    // supplies its input as text.
    options.inputFile = "/";
    testsupport::ChildProcess logger({TOOL, "-l"}, options);
    EXPECT_EQ(logger.exitWithin(10000), 1);
    EXPECT_NE(readFile(err).find("Could not read standard input"), std::string::npos) << readFile(err);
    usleep(200000);
    EXPECT_EQ(readFile(capture), "");
}

TEST_F(JournaltoolDaemonTest, PingAnswers)
{
    EXPECT_EQ(tool({"--ping"}).status, 1);  // no daemon: refused at once
    startDaemon({"--ping", "pong"});
    EXPECT_EQ(tool({"--PING"}).status, 0);
    // The daemon writes its log independently of the tool's exit, so the line is waited for
    // instead of being read once.
    EXPECT_TRUE(eventually([&] { return readFile(log).find("tcp: ping (pong)") != std::string::npos; }));
    stopDaemon();
    // An answer arrives but is not the expected one: being connected is not enough for success.
    startDaemon({"--ping", "other"});
    EXPECT_EQ(tool({"--ping"}).status, 1);
    stopDaemon();
    startDaemon({"--ping", "zero"});  // a zero byte before the answer
    EXPECT_EQ(tool({"--ping"}).status, 0);
    stopDaemon();
    // The daemon takes the ping and never answers, so the tool has to give up by its own time
    // limit instead of waiting forever.
    startDaemon({"--ping", "silent"});
    EXPECT_EQ(tool({"--ping"}).status, 1);  // after 5 s
}

}  // namespace
