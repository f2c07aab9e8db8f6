// The SQLite handle with its row-collecting query call, and the composition database.
#include "sqldb.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void listInit(list_head *head)
{
    // An empty list is a head linked to itself, which is what cpl_sqldb_get_title tests for.
    head->next = head;
    head->prev = head;
}

void listAddTail(list_head *entry, list_head *head)
{
    entry->prev = head->prev;
    entry->next = head;
    // Must come before head->prev is overwritten. The other way round, head->prev would already be
    // the new entry, which would be linked to itself and lost to the chain.
    head->prev->next = entry;
    head->prev = entry;
}

char *copyOrNull(const char *text, bool *failed)
{
    // A null text is not a failure: SQL NULL stays a null pointer, distinct from an empty string.
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    // The flag is only ever set here, so one flag can cover all the copies of a row.
    if (!copy)
        *failed = true;
    return copy;
}

void freeRow(sqldb_row *row)
{
    // Also works on a half-filled row, because calloc left the missing names and values null and
    // free ignores those.
    for (int i = 0; i < row->ncolumns; ++i) {
        std::free(row->columns[i].name);
        std::free(row->columns[i].value);
    }
    std::free(row->columns);
    std::free(row);
}

// Appends one row of n columns; false when memory runs out (nothing appended).
bool appendRow(list_head *result, int n, const char *const *values, const char *const *names)
{
    auto *row = static_cast<sqldb_row *>(std::calloc(1, sizeof(sqldb_row)));
    if (!row)
        return false;
    // At least one element is requested, because calloc may return null for a size of zero and
    // that would be taken for lack of memory.
    row->columns = static_cast<sqldb_column *>(std::calloc(size_t(n > 0 ? n : 1), sizeof(sqldb_column)));
    if (!row->columns) {
        std::free(row);
        return false;
    }
    // Set before the copying starts, so that freeRow can release the columns if a copy fails.
    row->ncolumns = n;
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        // A missing name becomes "", so a stored name is never null and can be compared directly;
        // a value can be null.
        row->columns[i].name = copyOrNull(names[i] ? names[i] : "", &failed);
        row->columns[i].value = copyOrNull(values[i], &failed);
    }
    if (failed) {
        freeRow(row);
        return false;
    }
    listAddTail(&row->list, result);
    return true;
}

int collectRow(void *result, int n, char **values, char **names)
{
    // A nonzero return makes sqlite3_exec stop and report SQLITE_ABORT.
    return appendRow(static_cast<list_head *>(result), n, values, names) ? 0 : 1;
}

void lock(sqldb *db)
{
    // pthread_mutex_lock returns the error number instead of setting errno, so e is what gets
    // printed.
    if (const int e = pthread_mutex_lock(&db->mutex))
        std::fprintf(stderr, "%s(): Can't acquire lock (errno: %d)\n", "sqldb_exec", e);
}

void unlock(sqldb *db)
{
    if (const int e = pthread_mutex_unlock(&db->mutex))
        std::fprintf(stderr, "%s(): Can't release lock (errno: %d)\n", "sqldb_exec", e);
}

void storeResult(sqldb *db, int rc)
{
    // Overwrites errmsg without freeing it, so the caller must have cleared it before. The message
    // is copied because SQLite may reuse its own buffer on a later call.
    db->rc = rc;
    db->errmsg = rc == SQLITE_OK ? nullptr : strdup(sqlite3_errmsg(db->db));
}

// One statement whose texts (NULL binds SQL NULL) enter as bound parameters, under the
// handle's lock like sqldb_exec; rows go to result when given.
int execBound(sqldb *db, const char *sql, std::initializer_list<const char *> params, list_head *result)
{
    // rc carries the state through prepare, bind and step: the first failure skips the remaining
    // stages, and the code after the loop runs in every case.
    lock(db);
    // The head may come in uninitialised. It must not still hold rows, as they would be dropped
    // without being freed.
    if (result)
        sqldb_result_init(result);
    std::free(db->errmsg);
    db->errmsg = nullptr;
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db->db, sql, -1, &statement, nullptr);
    // SQLite numbers parameters from 1, so the first text binds to ?1.
    int index = 1;
    for (const char *p : params) {
        if (rc != SQLITE_OK)
            break;
        rc = sqlite3_bind_text(statement, index++, p, -1, SQLITE_TRANSIENT);
    }
    // Entered with SQLITE_OK once prepare and the binds succeed, and repeated while rows arrive.
    // An UPDATE gives SQLITE_DONE on the first step and leaves after one turn.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement);
        if (rc != SQLITE_ROW || !result)
            continue;
        const int n = sqlite3_column_count(statement);
        const char *values[64];
        const char *names[64];
        // Limits the columns to the size of the local arrays; columns beyond 64 are left out of
        // the row.
        const int kept = n < 64 ? n : 64;
        for (int i = 0; i < kept; ++i) {
            // SQLite's text is valid only until the next step, so appendRow has to copy it within
            // this turn.
            values[i] = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
            names[i] = sqlite3_column_name(statement, i);
        }
        if (!appendRow(result, kept, values, names)) {
            rc = SQLITE_ABORT;
            break;
        }
    }
    // SQLITE_DONE is the normal end and is turned into SQLITE_OK, which the checks below and the
    // stored db->rc use for success.
    if (rc == SQLITE_DONE)
        rc = SQLITE_OK;
    storeResult(db, rc);
    // Does nothing for a null statement, which is what a failed prepare leaves.
    sqlite3_finalize(statement);
    // On failure the rows collected so far are freed and the list is left empty, so callers free
    // it only after success.
    if (rc != SQLITE_OK && result)
        sqldb_result_free(result);
    unlock(db);
    return rc == SQLITE_OK ? 0 : -1;
}

// -14 without handle, -22 for a UUID that is not 36 characters, else 0.
int checkArguments(const sqldb *db, const char *uuid)
{
    if (!db)
        return -14;
    // Only the length is checked, not the form; 36 is also the declared width of the Uuid column.
    if (!uuid || std::strlen(uuid) != 36)
        return -22;
    return 0;
}

int setText(sqldb *db, const char *sql, const char *uuid, const char *text)
{
    if (const int rc = checkArguments(db, uuid))
        return rc;
    // The text comes first because the UPDATE statements use ?1 for the value and ?2 for the UUID.
    // An UPDATE that matches no row also returns 0, so the composition has to be added beforehand.
    return execBound(db, sql, {text, uuid}, nullptr);
}

}  // namespace

extern "C" {

sqldb *sqldb_open(const char *path)
{
    if (!path)
        return nullptr;
    auto *db = static_cast<sqldb *>(std::calloc(1, sizeof(sqldb)));
    if (!db)
        return nullptr;
    if (pthread_mutex_init(&db->mutex, nullptr) != 0) {
        std::free(db);
        return nullptr;
    }
    db->path = strdup(path);
    // The timeout lets a statement wait up to 10000 ms for another connection's lock before it
    // fails as busy.
    if (db->path && sqlite3_open(path, &db->db) == SQLITE_OK && sqlite3_busy_timeout(db->db, 10000) == SQLITE_OK)
        return db;
    // sqlite3_open can leave a handle even when it fails, so it is closed here. If strdup failed
    // instead, the handle is still null and the call does nothing.
    sqlite3_close(db->db);
    std::free(db->path);
    pthread_mutex_destroy(&db->mutex);
    std::free(db);
    return nullptr;
}

int sqldb_close(sqldb *db)
{
    // Closing a null handle counts as success.
    if (!db)
        return 0;
    std::free(db->errmsg);
    sqlite3_close(db->db);
    std::free(db->path);
    // No other thread may still be using the handle, since the mutex and then the handle itself go
    // away.
    pthread_mutex_destroy(&db->mutex);
    std::free(db);
    return 0;
}

int sqldb_exec(sqldb *db, const char *sql, list_head *result)
{
    if (!db || !sql)
        return -1;
    lock(db);
    if (result)
        sqldb_result_init(result);
    std::free(db->errmsg);
    db->errmsg = nullptr;
    char *message = nullptr;
    // Unlike execBound, this runs the text as it stands and may hold several statements. Without a
    // result list no callback is given, and rows are discarded.
    db->rc = sqlite3_exec(db->db, sql, result ? collectRow : nullptr, result, &message);
    if (message) {
        // Copied so that errmsg can be released with free everywhere; SQLite's own message needs
        // sqlite3_free.
        db->errmsg = strdup(message);
        sqlite3_free(message);
    }
    if (db->rc != SQLITE_OK && result)
        sqldb_result_free(result);
    // Read while the lock is held, because another thread may change db->rc once it is released.
    const int rc = db->rc;
    unlock(db);
    return rc == SQLITE_OK ? 0 : -1;
}

void sqldb_result_init(list_head *head) { listInit(head); }

void sqldb_result_free(list_head *head)
{
    list_head *l = head->next;
    while (l && l != head) {
        // Fetched before the row is freed, since the link is part of the row.
        list_head *next = l->next;
        // The cast needs list to be the first member of sqldb_row.
        freeRow(reinterpret_cast<sqldb_row *>(l));
        l = next;
    }
    // Leaves a valid empty list, so a second call does no harm.
    listInit(head);
}

sqldb *cpl_sqldb_open(const char *path)
{
    sqldb *db = sqldb_open(path);
    if (!db)
        return nullptr;
    // An existing table is kept. The UNIQUE on Uuid is what makes the INSERT OR REPLACE in
    // cpl_sqldb_add find an earlier row.
    if (sqldb_exec(db,
                   "CREATE TABLE IF NOT EXISTS CompositionPlaylist (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                   "Uuid CHAR(36) NOT NULL UNIQUE, ContentTitleText VARCHAR(255), ContentKind VARCHAR(32), "
                   "Ratings VARCHAR(255), Encrypted BOOL DEFAULT 0, VirtualAsset BOOL DEFAULT 0);",
                   nullptr) != 0) {
        sqldb_close(db);
        return nullptr;
    }
    return db;
}

sqldb *cpl_sqldb_open_default(void) { return cpl_sqldb_open(CPL_SQLDB_DEFAULT_PATH); }

int cpl_sqldb_close(sqldb *db) { return sqldb_close(db); }

int cpl_sqldb_add(sqldb *db, const char *uuid)
{
    if (const int rc = checkArguments(db, uuid))
        return rc;
    // Replacing deletes the earlier row with this UUID, so title, kind and ratings return to NULL
    // and both flags to 0. Set them after this call.
    return execBound(db, "INSERT OR REPLACE INTO CompositionPlaylist (Uuid) VALUES (?1);", {uuid}, nullptr);
}

int cpl_sqldb_set_title(sqldb *db, const char *uuid, const char *text)
{
    return setText(db, "UPDATE OR ABORT CompositionPlaylist SET ContentTitleText = ?1 WHERE Uuid = ?2;", uuid, text);
}

int cpl_sqldb_set_kind(sqldb *db, const char *uuid, const char *text)
{
    return setText(db, "UPDATE OR ABORT CompositionPlaylist SET ContentKind = ?1 WHERE Uuid = ?2;", uuid, text);
}

int cpl_sqldb_set_ratings(sqldb *db, const char *uuid, const char *text)
{
    return setText(db, "UPDATE OR ABORT CompositionPlaylist SET Ratings = ?1 WHERE Uuid = ?2;", uuid, text);
}

int cpl_sqldb_set_encrypted(sqldb *db, const char *uuid, int flag)
{
    // The flag is bound as text, but the BOOL column has numeric affinity and stores the integer 0
    // or 1.
    return setText(db, "UPDATE OR ABORT CompositionPlaylist SET Encrypted = ?1 WHERE Uuid = ?2;", uuid,
                   flag ? "1" : "0");
}

int cpl_sqldb_set_virtual_asset(sqldb *db, const char *uuid, int flag)
{
    return setText(db, "UPDATE OR ABORT CompositionPlaylist SET VirtualAsset = ?1 WHERE Uuid = ?2;", uuid,
                   flag ? "1" : "0");
}

int cpl_sqldb_get_title(sqldb *db, const char *uuid, char *out, size_t size)
{
    if (const int rc = checkArguments(db, uuid))
        return rc;
    list_head result;
    const int rc =
        execBound(db, "SELECT ContentTitleText FROM CompositionPlaylist WHERE Uuid = ?1;", {uuid}, &result);
    // The buffer is cleared even if the query fails, but not when checkArguments refuses the call.
    // An unknown UUID gives 0 and an empty title. A long title is cut to size - 1 characters: with
    // size 8, "Feature Film" becomes "Feature".
    if (size > 0 && out) {
        std::memset(out, 0, size);
        if (rc == 0 && result.next != &result) {
            const sqldb_row *row = reinterpret_cast<const sqldb_row *>(result.next);
            if (row->ncolumns > 0 && strcasecmp(row->columns[0].name, "ContentTitleText") == 0 &&
                row->columns[0].value)
                std::snprintf(out, size, "%s", row->columns[0].value);
        }
    }
    // After a failure execBound has already emptied the list.
    if (rc == 0)
        sqldb_result_free(&result);
    return rc;
}

int cpl_sqldb_get(sqldb *db, const char *uuid, list_head *result)
{
    if (const int rc = checkArguments(db, uuid))
        return rc;
    // On success the caller owns the rows and frees them with sqldb_result_free. If the arguments
    // are refused above, result is not even initialised.
    return execBound(db, "SELECT * FROM CompositionPlaylist WHERE Uuid = ?1;", {uuid}, result);
}

}  // extern "C"
