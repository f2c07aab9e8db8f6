// Insertion of record lists, purge of a time range, compaction and migration.
#include <cstring>
#include <string>

#include "ldb_internal.h"

namespace {

// Write transactions take the write lock when they begin, so that a writer that meets
// another one waits through the busy timeout instead of failing on the lock upgrade.
const char *const BEGIN_WRITE = "BEGIN IMMEDIATE TRANSACTION;";

// The cast uses no offset, so it holds only while list is the first member of LDB_RECORD_LIST.
LDB_RECORD_LIST *recordOf(list_head *link) { return reinterpret_cast<LDB_RECORD_LIST *>(link); }

// What a failed insertion must take back besides the journal's own rollback: the names
// and devices that the handle learnt inside the transaction carry ids that no longer
// exist, and the records carry ids that were never stored.
class CacheMark {
public:
    // Remembers the last entry of each list. New names are appended at the tail, so whatever later
    // stands behind the mark was learnt after this point. In an empty list the mark is the head
    // itself, and undo then empties the list again.
    explicit CacheMark(LDB *db) : db_(db)
    {
        for (int i = 0; i < CACHES; ++i)
            tails_[i] = cache(i)->values.prev;
        deviceTail_ = db->devices ? db->devices->list.prev : nullptr;
    }

    // Touches memory only; the database rollback is a separate step. The marked entries must still
    // be in their lists, or the loops would not find their end.
    void undo(LDB_RECORD_LIST *records)
    {
        for (int i = 0; i < CACHES; ++i) {
            list_head *values = &cache(i)->values;
            // Removes from the tail back to the mark: if the cache held A and B and the insertion
            // added C and D, then D and C go and the loop stops at B.
            while (values->prev != tails_[i]) {
                auto *value = reinterpret_cast<LDB_TYPE_T *>(reinterpret_cast<char *>(values->prev) -
                                                             offsetof(LDB_TYPE_T, list));
                // Unlinking and clearing the id come before the release, which may free the value.
                // A record or property that still holds a reference keeps the value alive with id
                // 0, so resolve looks its name up again next time.
                ldb::listDel(&value->list);
                value->id = 0;  // unresolved again: a later insertion resolves it anew
                LDB_TYPE_T_delete(value);
            }
        }
        if (deviceTail_) {
            while (db_->devices->list.prev != deviceTail_) {
                auto *device = reinterpret_cast<LDB_DEVICE_LIST *>(db_->devices->list.prev);
                // Each record pointing at the device must let go of it before it is deleted, or
                // the pointer would dangle. The record keeps its device_source_id, from which
                // resolveDevice can find the device again.
                for (list_head *l = records->list.next; l != &records->list; l = l->next)
                    if (recordOf(l)->device == device)
                        recordOf(l)->device = nullptr;
                LDB_DEVICE_LIST_delete_single(device);
            }
        }
        // Clears the id of every record in the list, including those the loop never reached and
        // ids that LDB_deserialize had read from a document.
        for (list_head *l = records->list.next; l != &records->list; l = l->next)
            recordOf(l)->id = 0;
    }

private:
    // Must equal the number of caches listed in cache(), because the constructor and undo pair
    // lists and marks by this index.
    static constexpr int CACHES = 5;
    LDB_TYPE *cache(int i) const
    {
        LDB_TYPE *const caches[CACHES] = {db_->event_class, db_->event_type, db_->event_subtype, db_->priority,
                                          db_->property_value_type};
        return caches[i];
    }
    LDB *db_;
    list_head *tails_[CACHES];
    list_head *deviceTail_;
};

// Replaces an unresolved name value by the handle's cached one; false when that fails.
bool resolve(LDB_TYPE *cache, LDB_TYPE_T **value)
{
    // Any id other than 0 is taken as belonging to this journal, without a lookup.
    if ((*value)->id != 0)
        return true;
    // The last argument asks for creation, so an unknown name becomes a new row within the
    // caller's transaction.
    LDB_TYPE_T *cached = LDB_TYPE_get(cache, nullptr, (*value)->name, 1);
    if (!cached)
        return false;
    // The record's reference to the old value is exchanged for the one LDB_TYPE_get returned. On
    // failure the old value stays in place, so the record remains valid.
    LDB_TYPE_T_delete(*value);
    *value = cached;
    return true;
}

// Finds or makes the record's device; false (code set) when it has none or that fails.
bool resolveDevice(LDB *db, LDB_RECORD_LIST *record)
{
    // A device that is already set wins, and device_source_id is then not consulted.
    if (record->device)
        return true;
    if (!record->device_source_id) {
        const char *fallback = ldb::defaultDeviceSourceId();
        if (!fallback) {
            LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT,
                          "LDB_RECORD_LIST->device_source_id:= %p LDB_RECORD_LIST->device:= %p",
                          static_cast<void *>(record->device_source_id), static_cast<void *>(record->device));
            return false;
        }
        // The record gets its own copy of the default id and keeps it even if the insertion is
        // rolled back.
        record->device_source_id = checked_strdup(fallback, "LDB_insert");
    }
    record->device = LDB_get_device(db, record->device_source_id, 1);
    return record->device != nullptr;
}

// Inserts the record's properties; returns 0 or the failing statement's code.
int insertProperties(LDB *db, LDB_RECORD_LIST *record, ldb::Statement &insert)
{
    for (list_head *l = record->properties->list.next; l != &record->properties->list; l = l->next) {
        auto *property = reinterpret_cast<LDB_PROPERTY_LIST *>(l);
        if (!property->name || !property->type) {
            LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT, "LDB_PROPERTY_LIST->name:= %p LDB_PROPERTY_LIST->type:= %p",
                          static_cast<void *>(property->name), static_cast<void *>(property->type));
            return 0;
        }
        if (!resolve(db->property_value_type, &property->type))
            return 0;
        // One prepared statement serves all properties; SQLite refuses new bindings on a statement
        // that has been stepped and not reset.
        insert.reset();
        // The foreign key is the record's new row id, so the record row must be stored before its
        // properties.
        insert.bind(1, int64_t(record->id));
        insert.bind(2, property->name);
        insert.bind(3, int64_t(property->type->id));
        insert.bind(4, property->value);
        if (int rc = ldb::runStatement(insert); rc != SQLITE_OK)
            return rc;
    }
    return 0;
}

// Stores one record; returns 0, -1 or SQLite's code, and in *propertiesResult the result
// of its properties (a failing property does not stop the loop).
int insertRecord(LDB *db, LDB_RECORD_LIST *record, ldb::Statement &insertRecordRow,
                 ldb::Statement &insertProperty, int *propertiesResult)
{
    // Checked before anything is resolved, so a record without one of these names adds no device
    // or name rows of its own.
    if (!record->event_class || !record->event_type || !record->event_subtype || !record->priority) {
        LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT,
                      "LDB_RECORD_LIST->event_class:= %p LDB_RECORD_LIST->event_type:= %p "
                      "LDB_RECORD_LIST->event_subtype:= %p LDB_RECORD_LIST->priority:= %p",
                      static_cast<void *>(record->event_class), static_cast<void *>(record->event_type),
                      static_cast<void *>(record->event_subtype), static_cast<void *>(record->priority));
        return -1;
    }
    if (!resolveDevice(db, record))
        return -1;
    // Stops at the first name that cannot be resolved. Names already added by then are taken back
    // by the caller's rollback and CacheMark::undo.
    if (!resolve(db->event_class, &record->event_class) || !resolve(db->event_type, &record->event_type) ||
        !resolve(db->event_subtype, &record->event_subtype) || !resolve(db->priority, &record->priority))
        return -1;
    ldb::Statement &row = insertRecordRow;
    row.reset();
    row.bind(1, record->timestamp);
    row.bind(2, int64_t(record->event_class->id));
    row.bind(3, int64_t(record->event_type->id));
    row.bind(4, int64_t(record->event_subtype->id));
    row.bind(5, int64_t(record->priority->id));
    row.bind(6, record->creator);
    row.bind(7, record->keyword);
    row.bind(8, int64_t(record->device->id));
    row.bind(9, record->errcode);
    row.bind(10, record->reserved);
    if (int rc = ldb::runStatement(row); rc != SQLITE_OK)
        return rc;
    // Must be read before insertProperties runs, since new value types and property rows change
    // the connection's last rowid.
    record->id = uint64_t(sqlite3_last_insert_rowid(db->db));
    *propertiesResult = insertProperties(db, record, insertProperty);
    return 0;
}

// Returns true, with LDB_ERROR_NOT_OPEN set, when the handle has no connection, so callers can
// leave at once.
bool notOpen(LDB *db)
{
    if (db->db)
        return false;
    LDB_SET_ERROR(LDB_ERROR_NOT_OPEN, nullptr);
    return true;
}

}  // namespace

// Stores the whole list in one transaction: a nonzero result means that it was rolled back.
// *failed is null when the call ends before the transaction starts, the record at which the loop
// stopped, or the list head when the loop ran to its end. An empty list succeeds without a
// transaction.
extern "C" int LDB_insert(LDB *db, LDB_RECORD_LIST *records, LDB_RECORD_LIST **failed)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(records);
    ldb::clearError();
    if (failed)
        *failed = nullptr;
    if (notOpen(db))
        return -1;
    if (ldb::listEmpty(&records->list))
        return 0;
    // The marks must be taken before the first name or device is resolved, or undo would miss
    // entries.
    CacheMark mark(db);
    if (LDB_exec(db->db, BEGIN_WRITE, nullptr, nullptr, nullptr) != SQLITE_OK)
        return -1;
    int result = 0;
    LDB_RECORD_LIST *stopped = records;
    {
        // The block ends both statements before the COMMIT or ROLLBACK below.
        ldb::Statement insertRecordRow(db->db,
                                       "INSERT INTO RecordList (timestamp, class, eventType, eventSubtype, priority, "
                                       "creator, keyword, deviceSourceId, errcode, reserved) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);");
        ldb::Statement insertProperty(db->db, "INSERT INTO PropertyList (tbid, fkid, name, valueType, value) "
                                              "VALUES (2, ?1, ?2, ?3, ?4);");
        if (!insertRecordRow.ok() || !insertProperty.ok()) {
            result = insertRecordRow.ok() ? insertProperty.rc() : insertRecordRow.rc();
            stopped = LDB_RECORD_LIST_first(records);
        } else {
            for (list_head *l = records->list.next; l != &records->list; l = l->next) {
                int propertiesResult = 0;
                const int rc = insertRecord(db, recordOf(l), insertRecordRow, insertProperty, &propertiesResult);
                if (rc != 0) {
                    result = rc;
                    stopped = recordOf(l);
                    break;
                }
                // The loop goes on after a failing property, but the nonzero result stays and
                // prevents the COMMIT.
                if (propertiesResult != 0)
                    result = propertiesResult;
            }
        }
    }
    if (failed)
        *failed = stopped;
    // A COMMIT can fail too, for example on a busy database, and then falls through to the same
    // cleanup as a failed record.
    if (result == 0) {
        result = LDB_exec(db->db, "COMMIT;", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            return 0;
    }
    // The result of the rollback is dropped so that the caller gets the code of the original
    // failure.
    LDB_exec(db->db, "ROLLBACK;", nullptr, nullptr, nullptr);
    mark.undo(records);
    return result;
}

// Deletes the records with time_from <= timestamp < time_to, along with their properties, then
// compacts the file. With 100 and 200, a record at 100 goes and one at 200 stays. Both time flags
// must be set, so a half-open query cannot empty the journal; the other query flags are not looked
// at.
extern "C" int LDB_purge(LDB *db, const LDB_RECORD_LIST_QUERY *query)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(query);
    if (!(query->flags & LDB_QUERY_TIME_FROM) || !(query->flags & LDB_QUERY_TIME_TO))
        return -22;
    if (notOpen(db))
        return -1;
    int rc = LDB_exec(db->db, BEGIN_WRITE, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    {
        // Properties go first because the subselect finds them through their records; once those
        // were deleted, nothing would match. The tbid is the one LDB_insert writes.
        ldb::Statement properties(db->db,
                                  "DELETE FROM PropertyList WHERE tbid = 2 AND fkid IN (SELECT id FROM RecordList "
                                  "WHERE timestamp >= ?1 AND timestamp < ?2);");
        ldb::Statement records(db->db, "DELETE FROM RecordList WHERE timestamp >= ?1 AND timestamp < ?2;");
        for (ldb::Statement *statement : {&properties, &records}) {
            if (statement->ok()) {
                statement->bind(1, query->time_from);
                statement->bind(2, query->time_to);
            }
            // After a failure the remaining delete is skipped and rc keeps the first error.
            if (rc == SQLITE_OK)
                rc = ldb::runStatement(*statement);
        }
    }
    if (rc == SQLITE_OK)
        rc = LDB_exec(db->db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LDB_exec(db->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return rc;
    }
    // SQLite refuses VACUUM inside a transaction, so it follows the COMMIT. An error returned from
    // here does not bring the purged records back.
    return LDB_vacuum(db);
}

extern "C" int LDB_vacuum(LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    if (notOpen(db))
        return -1;
    return LDB_exec(db->db, "VACUUM;", nullptr, nullptr, nullptr);
}

// Rebuilds RecordList in the current layout. A journal already at the current version returns 0
// untouched.
extern "C" int LDB_migrate(LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    if (notOpen(db))
        return -1;
    if (db->version && std::strcmp(db->version, LDB_DATABASE_VERSION) == 0)
        return 0;
    if (!db->version || std::strcmp(db->version, LDB_DATABASE_VERSION_2_1_0) != 0) {
        // Only 2.1.0 has a migration; any other version is named in the reason.
        LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT, "unknown database version %s",
                      db->version ? db->version : "(none)");
        return -1;
    }
    // The id is copied too, so the fkid values in PropertyList still match their records. Columns
    // of the new table not named here take their defaults.
    const std::string columns9 =
        "id, timestamp, class, eventType, eventSubtype, priority, creator, keyword, deviceSourceId";
    // The rows wait in a temporary table while RecordList is dropped and created anew. All of it
    // is one transaction, so a failure before the COMMIT can be rolled back to the old table.
    std::string sql = std::string(BEGIN_WRITE) + "\nCREATE TEMPORARY TABLE RecordList_Backup (" +
                      ldb::RECORD_LIST_COLUMNS + ");\n"
                      "INSERT INTO RecordList_Backup (" + columns9 + ") SELECT " + columns9 + " FROM RecordList;\n"
                      "DROP TABLE RecordList;\n"
                      "CREATE TABLE RecordList (" + ldb::RECORD_LIST_COLUMNS + ldb::RECORD_LIST_KEYS + ");\n"
                      "INSERT INTO RecordList (" + columns9 + ") SELECT " + columns9 + " FROM RecordList_Backup;\n"
                      "DROP TABLE RecordList_Backup;\n"
                      "COMMIT;\n";
    int rc = LDB_exec(db->db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        LDB_exec(db->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return rc;
    }
    rc = LDB_exec(db->db, "UPDATE OR ABORT _Private SET value = '" LDB_DATABASE_VERSION "' WHERE name = 'databaseVersion';",
                  nullptr, nullptr, nullptr);
    // The result of the compaction is ignored; the caller gets that of the version update.
    LDB_exec(db->db, "VACUUM;", nullptr, nullptr, nullptr);
    return rc;
}

// Gives the highest record id in the table, not the last one inserted through this handle.
extern "C" int LDB_last_record_list_id(LDB *db, uint64_t *id)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(id);
    ldb::clearError();
    if (notOpen(db))
        return -1;
    ldb::Statement select(db->db, "SELECT MAX(id) FROM RecordList;");
    if (!select.ok())
        return select.rc();
    const int rc = select.step();
    if (rc == SQLITE_ROW) {
        // MAX over an empty table yields one row holding NULL. *id is then left unchanged although
        // the call succeeds, so callers should set it beforehand.
        if (!select.isNull(0))
            *id = uint64_t(select.integer(0));
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}
