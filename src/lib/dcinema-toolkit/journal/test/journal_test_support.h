// Shared pieces of the journal library's tests: temporary journal files, the independent
// readers (the sqlite3 and xmllint programs) and record building.
#ifndef JOURNAL_TEST_SUPPORT_H
#define JOURNAL_TEST_SUPPORT_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/ldb.h"
#include "journal/parser.h"

namespace ldbtest {

// Result of a program run: its exit status and standard output.
struct RunResult {
    int status;
    std::string out;
};

// Runs argv (no shell) with optional standard input and collects standard output.
RunResult run(const std::vector<std::string> &argv, const std::string &input = "");

// Runs SQL on the file with the sqlite3 program; fails the test when sqlite3 fails.
std::string sqlite(const std::string &path, const std::string &sql);

// A fresh temporary directory per test, removed afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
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

}  // namespace ldbtest

#endif
