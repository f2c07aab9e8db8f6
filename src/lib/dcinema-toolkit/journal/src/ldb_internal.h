// Shared inner pieces of the journal library: contract checks, list links, the last-error
// record and prepared statements.
#ifndef JOURNAL_LDB_INTERNAL_H
#define JOURNAL_LDB_INTERNAL_H

#include <cstdint>
#include <string>

#include "dcinema-toolkit/checked_alloc.h"
#include "journal/ldb.h"

namespace ldb {

// Contract checks stay on in every build type: a violated contract is a programming error
// and stops the process with the condition's text, naming the function.
[[noreturn]] void assertionFailed(const char *expr, const char *function, const char *file, int line);

}  // namespace ldb

#define LDB_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::ldb::assertionFailed(#expr, __func__, __FILE__, __LINE__))
// The same with the condition's text as the library's contract names it.
#define LDB_ASSERT_TEXT(expr, text) \
    ((expr) ? static_cast<void>(0) : ::ldb::assertionFailed(text, __func__, __FILE__, __LINE__))
// A pointer that must be given.
#define LDB_ASSERT_GIVEN(p) LDB_ASSERT_TEXT((p) != nullptr, #p " != ((void *)0)")

namespace ldb {

// ---- Circular doubly linked lists over struct list_head ----

inline void listInit(list_head *head)
{
    head->next = head;
    head->prev = head;
}

inline void listAddTail(list_head *entry, list_head *head)
{
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

inline void listDel(list_head *entry)
{
    if (entry->next && entry->next != entry) {
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
    }
    listInit(entry);
}

inline bool listEmpty(const list_head *head) { return head->next == head; }

// ---- The calling thread's last-error record ----

// Clears the record (code 0, no detail).
void clearError();
// Sets code and a detail built from format (nullptr: no detail), with the place.
void setError(const char *file, int line, int code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Code 2 with the connection's last message.
void setSqlError(const char *file, int line, sqlite3 *connection);

#define LDB_SET_ERROR(code, ...) ::ldb::setError(__FILE__, __LINE__, (code), __VA_ARGS__)
#define LDB_SET_SQL_ERROR(connection) ::ldb::setSqlError(__FILE__, __LINE__, (connection))

// ---- Owned texts ----

// A checked copy of text, or nullptr for nullptr.
char *dupText(const char *text, const char *caller);
// Frees *text when present and sets it to nullptr.
void freeText(char **text, const char *caller);

// ---- Prepared statements ----

// One prepared statement; finalised when it goes. A failure to prepare is recorded as
// code 2 and leaves rc() holding SQLite's code.
class Statement {
public:
    Statement(sqlite3 *connection, const std::string &sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt_ != nullptr; }
    int rc() const { return rc_; }
    sqlite3_stmt *get() const { return stmt_; }

    // Binds parameter index (1-based); a null text binds NULL.
    void bind(int index, const char *text);
    void bind(int index, int64_t value);
    // Steps once: SQLITE_ROW, SQLITE_DONE or a failure, which is recorded as code 2.
    int step();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // Column values of the current row (text nullptr for NULL).
    const char *text(int column) const;
    int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *connection_;
    sqlite3_stmt *stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Runs a statement without result rows; returns SQLITE_OK or the failure code.
int runStatement(Statement &statement);

// True when the table name is one of the five name tables.
bool isNameTable(const char *table);

// Loads the DeviceList rows joined with their tbid 1 properties into db->devices; with an
// identifier only that device's rows. Returns SQLITE_OK or the failure code.
int loadDevices(LDB *db, const char *identifier);

// The entry of db's device list with that row id, or nullptr.
LDB_DEVICE_LIST *findDeviceById(LDB *db, uint64_t id);

// Deletes every property of a list and the head.
void deletePropertyList(LDB_PROPERTY_LIST *head, const char *caller);

// The calling thread's default device source id, or nullptr when there is none.
const char *defaultDeviceSourceId();

// The columns and the keys of RecordList in schema 2.2.0, for the schema and the migration.
extern const char *const RECORD_LIST_COLUMNS;
extern const char *const RECORD_LIST_KEYS;

}  // namespace ldb

#endif
