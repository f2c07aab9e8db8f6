// Shared pieces of the journal library's tests: temporary journal files, the independent
// readers (the sqlite3 and xmllint programs) and record building.
#ifndef JOURNAL_TEST_SUPPORT_H
#define JOURNAL_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/ldb.h"
#include "journal/parser.h"
#include "test_files.h"
#include "test_process.h"

namespace ldbtest {

// Result of a program run: its exit status, standard output and standard error.
using testsupport::RunResult;

// Runs argv (no shell; a bare name is looked up on PATH) with optional standard input and
// collects standard output and error; killed after a minute.
RunResult run(const std::vector<std::string> &argv, const std::string &input = "");

// Runs SQL on the file with the sqlite3 program; fails the test when sqlite3 fails.
std::string sqlite(const std::string &path, const std::string &sql);

// The declaration and root start of every LDB document, as the writer prints them.
inline const char *const DOCUMENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<LDB \n"
    "  xmlns:dcml=\"http://www.smpte-ra.org/schemas/433/2008/dcmlTypes/\"\n"
    "  xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"\n"
    "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "  xmlns:ldb=\"http://www.quorin.net/schemas/1.0/LDB\">\n";

// The journal schema as plain SQL, written independently of the library, with a few names,
// a device, two records (ids 11 and 12) and two properties of record 11; the 2.1.0
// RecordList lacks errcode and reserved.
std::string journalSchemaSql(bool version210);

// A fresh temporary directory per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir_.file(name); }

private:
    testsupport::TempDir dir_{"ldb_test"};
};

// A journal file in a temporary directory, opened through the library.
class JournalTest : public TempDir {
protected:
    void SetUp() override;
    void TearDown() override;
    // Closes and opens the journal again.
    void reopen();

public:  // the tables of cases set up queries on the fixture
    std::string file;
    LDB *db = nullptr;
};

// A record with the four names (unresolved values), the given texts and properties of
// type xsi:type="string", appended to list.
struct PropertySpec {
    const char *name;
    const char *value;
};
LDB_RECORD_LIST *addRecord(LDB_RECORD_LIST *list, int64_t timestamp, const char *keyword = nullptr,
                           const std::vector<PropertySpec> &properties = {}, const char *device = "device-1",
                           const char *event_class = "Security", const char *priority = "Information");

// Collects what a query delivers: per record "id" and its property names=values.
struct Delivered {
    std::vector<uint64_t> ids;
    std::vector<std::vector<std::string>> properties;  // "name=value" per record
    std::vector<std::string> keywords;
};
int collect(LDB *db, LDB_RECORD_LIST *records, void *context);

// Runs a query and returns what it delivered (the query's result in *rc when given).
Delivered query(LDB *db, const LDB_RECORD_LIST_QUERY *q, int *rc = nullptr);

// Serialises to a string.
std::string serialize(const char *name, const LDB_RECORD_LIST *records);

// For the record models' tests: three UUID texts, their "urn:uuid:" form, parsing into a
// binary UUID, owned texts, and a journal record summed up as "class/type/subtype
// priority errcode keyword [name type value]..." with the value type shortened to the
// text between its quotes.
extern const char *const UUID_A;
extern const char *const UUID_B;
extern const char *const UUID_C;
std::string urn(const char *uuid);
void parseUuid(uint8_t out[16], const char *text);
char *ownedText(const char *text);
void dropText(char **text);
std::string summary(const LDB_RECORD_LIST *record);

// Short names of the above for the record models' fixture tables.
namespace model {
inline const char *const A = UUID_A;
inline const char *const B = UUID_B;
inline const char *const C = UUID_C;
inline std::string u(const char *uuid) { return urn(uuid); }
inline void U(uint8_t out[16], const char *text) { parseUuid(out, text); }
inline char *S(const char *text) { return ownedText(text); }
inline void drop(char **text) { dropText(text); }

// One subtype of a record model in a table test: run(-1) converts a complete fixture,
// run(n) the fixture without its required field n.
struct Row {
    const char *what;
    std::function<std::string(int)> run;
    std::string expected;
    size_t required;  // number of required fields
};

// A row for the subtype structure T: init, fill, leave out one required field when asked,
// convert, release.
template <typename T>
Row row(const char *what, void (*init)(T *), void (*release)(T *), std::function<void(T *)> fill,
        std::vector<std::function<void(T *)>> required, std::string expected, std::function<std::string(T *)> convert)
{
    auto run = [=](int leaveOut) {
        T record;
        init(&record);
        fill(&record);
        if (leaveOut >= 0)
            required[size_t(leaveOut)](&record);
        const std::string s = convert(&record);
        release(&record);
        return s;
    };
    return Row{what, run, expected, required.size()};
}
}  // namespace model

}  // namespace ldbtest

#endif
