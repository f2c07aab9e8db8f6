// The per-thread last-error record, the statement helpers and the contract check.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ldb_internal.h"

namespace {

constexpr size_t DETAIL_SIZE = 512;

// One copy per thread, so a failure in one thread cannot replace the text another is about to
// read. The place is kept as a bare pointer and must outlive the record, while the detail is
// copied and cut to 511 characters.
struct LastError {
    const char *file = nullptr;  // place that set it
    int line = 0;
    int code = LDB_ERROR_SUCCESS;
    char detail[DETAIL_SIZE] = {};  // empty: no detail
};

thread_local LastError lastError;

// The default device source id of the thread (owned; null: none). Plain data, so that it
// stays readable after the thread's destructors ran: the keeper frees it when the thread
// ends (on the main thread at exit, before the atexit handlers and static destructors), and
// from then on the thread has none.
thread_local char *defaultDevice;
// Once set, LDB_RECORD_LIST_set_default_device_source_id stores nothing more, since no destructor
// would be left to free the new copy.
thread_local bool defaultDeviceGone;

struct DefaultDeviceKeeper {
    ~DefaultDeviceKeeper()
    {
        std::free(defaultDevice);
        defaultDevice = nullptr;
        defaultDeviceGone = true;
    }
};

// Indexed by the error code, so the order must follow the LDB_ERROR_ constants and a new code
// needs its name at the same position.
const char *const ERROR_NAMES[] = {
    "Success",
    "Syscall",
    "SQL query failed",
    "Database is not open",
    "Invalid argument",
    "Database element not found",
};

}  // namespace

namespace ldb {

void assertionFailed(const char *expr, const char *function, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}

void clearError()
{
    lastError.file = nullptr;
    lastError.line = 0;
    lastError.code = LDB_ERROR_SUCCESS;
    lastError.detail[0] = '\0';
}

// Replaces the whole record. A null format leaves the detail empty, and LDB_strerror then gives
// the name alone.
void setError(const char *file, int line, int code, const char *format, ...)
{
    lastError.file = file;
    lastError.line = line;
    lastError.code = code;
    lastError.detail[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(lastError.detail, DETAIL_SIZE, format, args);
        va_end(args);
    }
}

void setSqlError(const char *file, int line, sqlite3 *connection)
{
    const char *message = connection ? sqlite3_errmsg(connection) : nullptr;
    // The message goes through "%s" because SQLite may quote SQL text in it, and a percent sign
    // there must not be read as a format.
    if (message && *message)
        setError(file, line, LDB_ERROR_SQL, "%s", message);
    else
        setError(file, line, LDB_ERROR_SQL, nullptr);
}

char *dupText(const char *text, const char *caller)
{
    return text ? checked_strdup(text, caller) : nullptr;
}

// Takes the address of the pointer so that it can null it, which makes a second call on the same
// field do nothing.
void freeText(char **text, const char *caller)
{
    if (*text) {
        checked_free(*text, caller);
        *text = nullptr;
    }
}

const char *defaultDeviceSourceId()
{
    return defaultDevice;
}

Statement::Statement(sqlite3 *connection, const std::string &sql) : connection_(connection)
{
    // The length counts the terminating zero, which lets SQLite use the text without copying it
    // first.
    rc_ = sqlite3_prepare_v2(connection, sql.c_str(), int(sql.size() + 1), &stmt_, nullptr);
    if (rc_ != SQLITE_OK) {
        LDB_SET_SQL_ERROR(connection);
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLITE_STATIC makes SQLite keep the caller's pointer, so the text must stay unchanged until the
// statement is reset, bound anew or destroyed.
void Statement::bind(int index, const char *text)
{
    if (text)
        sqlite3_bind_text(stmt_, index, text, -1, SQLITE_STATIC);
    else
        sqlite3_bind_null(stmt_, index);
}

void Statement::bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

int Statement::step()
{
    rc_ = sqlite3_step(stmt_);
    if (rc_ != SQLITE_ROW && rc_ != SQLITE_DONE)
        LDB_SET_SQL_ERROR(connection_);
    return rc_;
}

void Statement::reset()
{
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values, so they are cleared separately and a parameter left
    // unbound in the next run is NULL.
    sqlite3_clear_bindings(stmt_);
}

// The pointer belongs to SQLite and ends with the next step, reset or destruction, so callers copy
// what they keep. It is null for an SQL NULL.
const char *Statement::text(int column) const
{
    return reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Runs a statement to its end and drops its rows. SQLITE_DONE becomes SQLITE_OK, so callers need
// to compare with one success value only; a failed prepare returns its own code without a step.
int runStatement(Statement &statement)
{
    if (!statement.ok())
        return statement.rc();
    int rc = statement.step();
    while (rc == SQLITE_ROW)
        rc = statement.step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace ldb

extern "C" int LDB_error_code(void) { return lastError.code; }

extern "C" const char *LDB_error_name(void)
{
    const int code = lastError.code;
    if (code < 0 || code >= int(sizeof ERROR_NAMES / sizeof ERROR_NAMES[0]))
        return nullptr;
    return ERROR_NAMES[code];
}

// Gives for example "SQL query failed (no such table: x)", or the name alone without a detail. The
// text comes from asprintf, so the caller releases it with free.
extern "C" int LDB_strerror(char **out)
{
    LDB_ASSERT_GIVEN(out);
    const char *name = LDB_error_name();
    if (!name)
        name = "";
    int n;
    if (lastError.detail[0])
        n = asprintf(out, "%s (%s)", name, lastError.detail);
    else
        n = asprintf(out, "%s", name);
    if (n < 0) {
        *out = nullptr;
        return -1;
    }
    return 0;
}

extern "C" int LDB_exec(sqlite3 *connection, const char *sql,
                        int (*callback)(void *, int, char **, char **), void *argument,
                        char **errmsg)
{
    LDB_ASSERT_GIVEN(connection);
    LDB_ASSERT_GIVEN(sql);
    char *message = nullptr;
    const int rc = sqlite3_exec(connection, sql, callback, argument, &message);
    if (rc != SQLITE_OK) {
        if (message && *message)
            LDB_SET_ERROR(LDB_ERROR_SQL, "%s", message);
        else
            LDB_SET_ERROR(LDB_ERROR_SQL, nullptr);
    }
    // With errmsg given, the message passes to the caller, who releases it with sqlite3_free; it
    // is null after a success.
    if (errmsg)
        *errmsg = message;
    else
        sqlite3_free(message);
    return rc;
}

// Formats by SQLite's rules, including %q and %Q for quoting. The result is released with
// sqlite3_free and is not null, as running out of memory ends the process.
extern "C" char *LDB_mprintf(const char *operation, const char *format, ...)
{
    LDB_ASSERT_GIVEN(format);
    va_list args;
    va_start(args, format);
    char *text = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!text) {
        std::fprintf(stderr, "%s(): Out of memory.\n", operation ? operation : "LDB_mprintf");
        std::exit(CHECKED_ALLOC_EXIT_STATUS);
    }
    return text;
}

extern "C" int LDB_RECORD_LIST_tbid(void) { return LDB_RECORD_LIST_TBID; }

extern "C" void LDB_RECORD_LIST_set_default_device_source_id(const char *text)
{
    if (defaultDeviceGone)
        return;
    thread_local DefaultDeviceKeeper keeper;  // its destructor runs at thread end
    static_cast<void>(keeper);
    // The copy is made before the old text is freed, so passing the current default itself works.
    // Null or empty text clears the default.
    char *copy = text && *text ? checked_strdup(text, "LDB_RECORD_LIST_set_default_device_source_id") : nullptr;
    std::free(defaultDevice);
    defaultDevice = copy;
}
