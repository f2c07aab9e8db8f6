// The journal handle: the schema, open and close, and the device list.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "ldb_internal.h"

namespace ldb {

// Kept apart from the foreign keys, which SQL accepts only after the last column.
const char *const RECORD_LIST_COLUMNS =
    "id INTEGER NOT NULL PRIMARY KEY, timestamp INTEGER NOT NULL, class INTEGER NOT NULL, "
    "eventType INTEGER NOT NULL, eventSubtype INTEGER NOT NULL, priority INTEGER NOT NULL, "
    "deviceSourceId INTEGER NOT NULL, creator VARCHAR(255), keyword VARCHAR(255), "
    "errcode VARCHAR(16), reserved VARCHAR(255)";

// Starts with a comma because it is appended directly to the column list.
const char *const RECORD_LIST_KEYS =
    ", FOREIGN KEY (class) REFERENCES t_EventClass(id), "
    "FOREIGN KEY (eventType) REFERENCES t_EventType(id), "
    "FOREIGN KEY (eventSubtype) REFERENCES t_EventSubtype(id), "
    "FOREIGN KEY (priority) REFERENCES t_Priority(id), "
    "FOREIGN KEY (deviceSourceId) REFERENCES DeviceList(id)";

}  // namespace ldb

namespace {

// How long SQLite retries while another connection holds a lock: 60000 ms, one minute.
constexpr int BUSY_TIMEOUT_MS = 60000;

#define NAME_TABLE(t) "CREATE TABLE IF NOT EXISTS " t " (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(255) UNIQUE);\n"

// Every statement tolerates existing objects, so running it on each open leaves a complete journal
// as it is. The surrounding transaction means a new journal gets all tables or none; when a
// statement fails, COMMIT is not reached and LDB_open rolls back.
std::string schemaText()
{
    return std::string("BEGIN TRANSACTION;\n"
                       "CREATE TABLE IF NOT EXISTS DeviceList (id INTEGER NOT NULL PRIMARY KEY, "
                       "identifier VARCHAR(255) NOT NULL);\n"
                       NAME_TABLE("t_EventClass") NAME_TABLE("t_EventType") NAME_TABLE("t_EventSubtype")
                       NAME_TABLE("t_Priority") NAME_TABLE("t_PropertyValueType")
                       "CREATE TABLE IF NOT EXISTS RecordList (") +
           ldb::RECORD_LIST_COLUMNS + ldb::RECORD_LIST_KEYS + ");\n"
           "CREATE TABLE IF NOT EXISTS PropertyList (tbid INTEGER NOT NULL, fkid INTEGER NOT NULL, "
           "name VARCHAR(255) NOT NULL, valueType INTEGER NOT NULL, value TEXT NOT NULL, "
           "FOREIGN KEY (valueType) REFERENCES t_PropertyValueType(id));\n"
           "CREATE TABLE IF NOT EXISTS _Private (name VARCHAR(255) NOT NULL, "
           "valueType VARCHAR(255) NOT NULL, value TEXT);\n"
           "CREATE INDEX IF NOT EXISTS PropertyList_tbid ON PropertyList(tbid);\n"
           "CREATE INDEX IF NOT EXISTS PropertyList_fkid ON PropertyList(fkid);\n"
           "COMMIT;\n";
}

#undef NAME_TABLE

// The twelve property value types in the order a new journal numbers them.
LDB_TYPE_T *const VALUE_TYPES[] = {
    &LDB_TYPE_T_xsi_string,   &LDB_TYPE_T_xsi_boolean, &LDB_TYPE_T_xsi_base64Binary,
    &LDB_TYPE_T_xsi_hexBinary, &LDB_TYPE_T_xsi_float,  &LDB_TYPE_T_xsi_decimal,
    &LDB_TYPE_T_xsi_integer,  &LDB_TYPE_T_xsi_double,  &LDB_TYPE_T_xsi_anyURI,
    &LDB_TYPE_T_xsi_dateTime, &LDB_TYPE_T_dcml_UUIDType, &LDB_TYPE_T_dcml_RationalType,
};

const char *const PRIVATE_NAME = "databaseName";
const char *const PRIVATE_VERSION = "databaseVersion";

// Reads the _Private value of that name into *value (a new copy, nullptr when absent).
int readPrivate(sqlite3 *connection, const char *name, char **value)
{
    *value = nullptr;
    // A missing row is no error: the result is SQLITE_OK with *value still null, which tells
    // LDB_open to insert the entry. A stored NULL becomes an empty text instead, so it counts as
    // present.
    ldb::Statement select(connection, "SELECT value FROM _Private WHERE name = ?1;");
    if (!select.ok())
        return select.rc();
    select.bind(1, name);
    const int rc = select.step();
    if (rc == SQLITE_ROW) {
        *value = ldb::dupText(select.text(0) ? select.text(0) : "", "LDB_open");
        return SQLITE_OK;
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The table has no unique key on name, so call this only after readPrivate found nothing;
// otherwise a second row of that name appears.
int insertPrivate(sqlite3 *connection, const char *name, const char *value)
{
    ldb::Statement insert(connection, "INSERT INTO _Private (name, valueType, value) VALUES (?1, ?2, ?3);");
    if (!insert.ok())
        return insert.rc();
    insert.bind(1, name);
    insert.bind(2, LDB_TYPE_T_xsi_string.name);
    insert.bind(3, value);
    return ldb::runStatement(insert);
}

// The open goes on with the stored text; the line reads like a failed assertion.
void warnDiffers(int line, const char *compare, const char *stored, const char *given)
{
    std::fprintf(stderr, "%s:%d: LDB_open: Assertion `%s(\"%s\", \"%s\") == 0' failed; keeping \"%s\".\n",
                 __FILE__, line, compare, stored, given, stored);
}

bool fileExists(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// The cast relies on the link being the first member of the device structure. The list head
// carries no identifier, so the searches stop before they reach it.
LDB_DEVICE_LIST *deviceOf(list_head *link) { return reinterpret_cast<LDB_DEVICE_LIST *>(link); }

// Ignores case, to match the NOCASE comparison that loadDevices makes in the database.
LDB_DEVICE_LIST *findDeviceByIdentifier(LDB *db, const char *identifier)
{
    if (!db->devices)
        return nullptr;
    for (list_head *l = db->devices->list.next; l != &db->devices->list; l = l->next)
        if (strcasecmp(deviceOf(l)->identifier, identifier) == 0)
            return deviceOf(l);
    return nullptr;
}

}  // namespace

namespace ldb {

LDB_DEVICE_LIST *findDeviceById(LDB *db, uint64_t id)
{
    if (!db->devices)
        return nullptr;
    for (list_head *l = db->devices->list.next; l != &db->devices->list; l = l->next)
        if (deviceOf(l)->id == id)
            return deviceOf(l);
    return nullptr;
}

// Loads all devices, or with an identifier only the matching ones, and appends those not yet in
// the list. Rows come one per property: a device with two properties gives two rows, the first
// creating the entry and both adding a property; a device with none gives one row with NULL
// property columns.
int loadDevices(LDB *db, const char *identifier)
{
    // The tbid condition stands in the join and not in a WHERE clause, which would drop devices
    // without properties.
    std::string sql =
        "SELECT DeviceList.id, DeviceList.identifier, PropertyList.name, PropertyList.valueType, "
        "PropertyList.value FROM DeviceList LEFT OUTER JOIN PropertyList ON PropertyList.tbid = 1 "
        "AND PropertyList.fkid = DeviceList.id";
    if (identifier)
        sql += " WHERE DeviceList.identifier = ?1 COLLATE NOCASE";
    // Ordering by device id keeps the rows of one device together, which the comparison with
    // current below depends on.
    sql += " ORDER BY DeviceList.id, PropertyList.rowid;";
    Statement select(db->db, sql);
    if (!select.ok())
        return select.rc();
    if (identifier)
        select.bind(1, identifier);
    LDB_DEVICE_LIST *current = nullptr;
    bool listed = false;  // current was in the list before this load: its properties are there
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        const uint64_t id = uint64_t(select.integer(0));
        if (!current || current->id != id) {
            current = findDeviceById(db, id);
            listed = current != nullptr;
            if (!current) {
                current = LDB_DEVICE_LIST_create(db->devices);
                current->id = id;
                current->identifier = checked_strdup(select.text(1) ? select.text(1) : "", "LDB_get_device");
            }
        }
        // A device that was listed before this load already has its properties, and adding them
        // again would double them. The NULL tests catch the single row of a device without
        // properties.
        if (listed || select.isNull(2) || select.isNull(3))
            continue;
        const uint64_t type_id = uint64_t(select.integer(3));
        LDB_PROPERTY_LIST *property = LDB_PROPERTY_LIST_create(current->properties);
        property->name = checked_strdup(select.text(2), "LDB_get_device");
        // Looks the type up by id and does not create it, as the row can only refer to a type
        // already stored.
        property->type = LDB_TYPE_get(db->property_value_type, &type_id, nullptr, 0);
        property->value = dupText(select.text(4), "LDB_get_device");
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace ldb

// Zeroed memory is the closed state: LDB_open and LDB_close take a null pointer to mean not open.
extern "C" LDB *LDB_create(void) { return static_cast<LDB *>(checked_calloc(1, sizeof(LDB), "LDB_create")); }

// A name permits creating the journal; without one the file must exist and already hold its name.
// Returns 0, -1 or an SQLite code. After a failure the handle is closed but still allocated, so it
// can be opened again or must be released with LDB_delete.
extern "C" int LDB_open(LDB *db, const char *dbpath, const char *name)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(dbpath);
    if (db->db)
        LDB_close(db);
    // Tested first because SQLITE_OPEN_CREATE would otherwise make an empty database from a
    // mistyped path.
    if (!name && !fileExists(dbpath)) {
        LDB_SET_ERROR(LDB_ERROR_SYSCALL, "%s: %s", dbpath, std::strerror(ENOENT));
        return -1;
    }
    int rc = sqlite3_open_v2(dbpath, &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a connection even when opening fails. It carries the message, so
        // it is read before the connection is closed.
        LDB_SET_SQL_ERROR(db->db);
        sqlite3_close(db->db);
        db->db = nullptr;
        return rc;
    }
    db->event_class = LDB_TYPE_create(db, "t_EventClass");
    db->event_type = LDB_TYPE_create(db, "t_EventType");
    db->event_subtype = LDB_TYPE_create(db, "t_EventSubtype");
    db->priority = LDB_TYPE_create(db, "t_Priority");
    db->property_value_type = LDB_TYPE_create(db, "t_PropertyValueType");
    // Set before the schema runs, so that another process writing to the journal delays this open
    // and does not fail it at once.
    sqlite3_busy_timeout(db->db, BUSY_TIMEOUT_MS);

    if (LDB_exec(db->db, schemaText().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        LDB_exec(db->db, "ROLLBACK;", nullptr, nullptr, nullptr);
        LDB_close(db);
        return -1;
    }
    rc = SQLITE_OK;
    for (LDB_TYPE_T *type : VALUE_TYPES) {
        // Only the stored row is wanted here, so the value returned is released straight away.
        LDB_TYPE_T *value = LDB_TYPE_get(db->property_value_type, nullptr, type->name, 1);
        if (value)
            LDB_TYPE_T_delete(value);
        else
            rc = -1;
    }

    // A device created without a list serves as the list head; loadDevices appends the real
    // devices to it.
    db->devices = LDB_DEVICE_LIST_create(nullptr);
    // From here on a failure is only remembered in rc, and the handle is closed at the end. If
    // several steps fail, the last code is returned.
    if (int load = ldb::loadDevices(db, nullptr); load != SQLITE_OK)
        rc = load;

    char *stored = nullptr;
    if (int read = readPrivate(db->db, PRIVATE_NAME, &stored); read != SQLITE_OK)
        rc = read;
    if (stored) {
        // The stored name wins over the given one, and a difference in case alone passes without a
        // warning.
        if (name && strcasecmp(stored, name) != 0)
            warnDiffers(__LINE__, "strcasecmp", stored, name);
        db->name = stored;
    } else if (name) {
        db->name = checked_strdup(name, "LDB_open");
        if (int insert = insertPrivate(db->db, PRIVATE_NAME, name); insert != SQLITE_OK)
            rc = insert;
    }

    // The earlier text now belongs to db->name, so stored can be reused without freeing it.
    if (int read = readPrivate(db->db, PRIVATE_VERSION, &stored); read != SQLITE_OK)
        rc = read;
    if (stored) {
        if (std::strcmp(stored, LDB_DATABASE_VERSION) != 0)
            warnDiffers(__LINE__, "strcmp", stored, LDB_DATABASE_VERSION);
        db->version = stored;
    } else {
        db->version = checked_strdup(LDB_DATABASE_VERSION, "LDB_open");
        if (int insert = insertPrivate(db->db, PRIVATE_VERSION, LDB_DATABASE_VERSION); insert != SQLITE_OK)
            rc = insert;
    }

    // Reached when no name was given and the database holds none either.
    if (!db->name) {
        LDB_SET_ERROR(LDB_ERROR_NOT_FOUND, "table:= _Private name:= %s", PRIVATE_NAME);
        LDB_close(db);
        return -1;
    }
    if (rc != SQLITE_OK)
        LDB_close(db);
    return rc;
}

// Releases all that LDB_open made and nulls the pointers, but keeps the handle itself, which
// LDB_delete frees.
extern "C" int LDB_close(LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    if (db->query.records) {
        LDB_RECORD_LIST_delete(db->query.records);
        db->query.records = nullptr;
    }
    // These are only forgotten, not freed.
    db->query.callback = nullptr;
    db->query.context = nullptr;
    db->query.query = nullptr;
    if (db->devices) {
        // Each deletion unlinks the entry, so the next one is read from the head again. The head
        // goes last because the loop needs it.
        while (!ldb::listEmpty(&db->devices->list))
            LDB_DEVICE_LIST_delete_single(deviceOf(db->devices->list.next));
        LDB_DEVICE_LIST_delete_single(db->devices);
        db->devices = nullptr;
    }
    // Released after the devices, whose properties point to types taken from these caches.
    for (LDB_TYPE **cache : {&db->event_class, &db->event_type, &db->event_subtype, &db->priority,
                             &db->property_value_type}) {
        LDB_TYPE_delete(*cache);
        *cache = nullptr;
    }
    ldb::freeText(&db->name, "LDB_close");
    ldb::freeText(&db->version, "LDB_close");
    if (db->db) {
        // sqlite3_close refuses while a prepared statement exists, so every Statement on this
        // connection must be destroyed before.
        sqlite3_close(db->db);
        db->db = nullptr;
    }
    return 0;
}

extern "C" int LDB_delete(LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    LDB_close(db);
    checked_free(db, "LDB_delete");
    return 0;
}

// The text belongs to the handle and ends with LDB_close; copy it to keep it longer.
extern "C" const char *LDB_name(const LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    return db->name;
}

extern "C" const char *LDB_version(const LDB *db)
{
    LDB_ASSERT_GIVEN(db);
    return db->version;
}

extern "C" LDB_DEVICE_LIST *LDB_DEVICE_LIST_create(LDB_DEVICE_LIST *list)
{
    auto *device = static_cast<LDB_DEVICE_LIST *>(
        checked_calloc(1, sizeof(LDB_DEVICE_LIST), "LDB_DEVICE_LIST_create"));
    // A link pointing to itself makes the later unlinking valid for a head or a device that was
    // never put in a list.
    ldb::listInit(&device->list);
    device->properties = LDB_PROPERTY_LIST_create(nullptr);
    if (list)
        ldb::listAddTail(&device->list, &list->list);
    return device;
}

// Frees this one device with its properties. Used on a head, the list must be empty, or the
// remaining entries would link to freed memory.
extern "C" int LDB_DEVICE_LIST_delete_single(LDB_DEVICE_LIST *device)
{
    LDB_ASSERT_GIVEN(device);
    ldb::listDel(&device->list);
    ldb::freeText(&device->identifier, "LDB_DEVICE_LIST_delete_single");
    ldb::deletePropertyList(device->properties, "LDB_DEVICE_LIST_delete_single");
    checked_free(device, "LDB_DEVICE_LIST_delete_single");
    return 0;
}

// Searches the loaded list, then the database, and inserts a new device only if create is set. The
// device returned belongs to the handle, so callers must not free it and lose it at LDB_close.
extern "C" LDB_DEVICE_LIST *LDB_get_device(LDB *db, const char *identifier, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(identifier);
    if (!db->db || !db->devices) {
        LDB_SET_ERROR(LDB_ERROR_NOT_OPEN, nullptr);
        return nullptr;
    }
    if (LDB_DEVICE_LIST *hit = findDeviceByIdentifier(db, identifier))
        return hit;
    // Another connection may have added the device since this handle was opened, so the database
    // is asked before anything is inserted.
    if (ldb::loadDevices(db, identifier) != SQLITE_OK)
        return nullptr;
    if (LDB_DEVICE_LIST *hit = findDeviceByIdentifier(db, identifier))
        return hit;
    if (!create) {
        LDB_SET_ERROR(LDB_ERROR_NOT_FOUND, "table:= %s identifier:= %s", "DeviceList", identifier);
        return nullptr;
    }
    LDB_DEVICE_LIST *device = LDB_DEVICE_LIST_create(db->devices);
    device->identifier = checked_strdup(identifier, "LDB_get_device");
    ldb::Statement insert(db->db, "INSERT INTO DeviceList (identifier) VALUES (?1);");
    if (insert.ok())
        insert.bind(1, identifier);
    if (!insert.ok() || ldb::runStatement(insert) != SQLITE_OK) {
        // The entry was linked before the insert, so it must be taken out again; otherwise later
        // searches would find a device with id 0 that has no row.
        LDB_DEVICE_LIST_delete_single(device);
        return nullptr;
    }
    // The id column is an INTEGER PRIMARY KEY and so equals the rowid. SQLite keeps the last rowid
    // per connection, so inserts by other processes do not disturb it.
    device->id = uint64_t(sqlite3_last_insert_rowid(db->db));
    return device;
}
