// Name values and the per-handle name caches of the five name tables.
#include <cinttypes>
#include <cstring>
#include <strings.h>

#include "ldb_internal.h"

// Keeps names of journal tables as shared, reference-counted values, so that a name and its row id
// are looked up once per handle. A lookup goes through LDB_TYPE_get, which searches the cache's
// list, then the table, and on request inserts the missing name. The cache holds one reference on
// each value it lists, and the caller gets another, to be given back with LDB_TYPE_T_delete. A
// value made directly by LDB_TYPE_T_create has id 0 until an insertion swaps it for the cached
// one.
LDB_TYPE_T LDB_TYPE_T_xsi_string = LDB_TYPE_T_STATIC("xsi:type=\"string\"");
LDB_TYPE_T LDB_TYPE_T_xsi_boolean = LDB_TYPE_T_STATIC("xsi:type=\"boolean\"");
LDB_TYPE_T LDB_TYPE_T_xsi_base64Binary = LDB_TYPE_T_STATIC("xsi:type=\"base64Binary\"");
LDB_TYPE_T LDB_TYPE_T_xsi_hexBinary = LDB_TYPE_T_STATIC("xsi:type=\"hexBinary\"");
LDB_TYPE_T LDB_TYPE_T_xsi_float = LDB_TYPE_T_STATIC("xsi:type=\"float\"");
LDB_TYPE_T LDB_TYPE_T_xsi_decimal = LDB_TYPE_T_STATIC("xsi:type=\"decimal\"");
LDB_TYPE_T LDB_TYPE_T_xsi_integer = LDB_TYPE_T_STATIC("xsi:type=\"integer\"");
LDB_TYPE_T LDB_TYPE_T_xsi_double = LDB_TYPE_T_STATIC("xsi:type=\"double\"");
LDB_TYPE_T LDB_TYPE_T_xsi_anyURI = LDB_TYPE_T_STATIC("xsi:type=\"anyURI\"");
LDB_TYPE_T LDB_TYPE_T_xsi_dateTime = LDB_TYPE_T_STATIC("xsi:type=\"dateTime\"");
LDB_TYPE_T LDB_TYPE_T_dcml_UUIDType = LDB_TYPE_T_STATIC("dcml:type=\"UUIDType\"");
LDB_TYPE_T LDB_TYPE_T_dcml_RationalType = LDB_TYPE_T_STATIC("dcml:type=\"RationalType\"");

namespace {

// Table names cannot be bound as SQL parameters, so LDB_TYPE_get joins them into the statement
// text; LDB_TYPE_create accepts only the names listed here.
const char *const NAME_TABLES[] = {"t_EventClass", "t_EventType", "t_EventSubtype", "t_Priority",
                                   "t_PropertyValueType"};

// Steps back from the embedded link to the value around it. The list head must never be passed,
// since it lies in an LDB_TYPE and not in a value.
LDB_TYPE_T *entryOf(list_head *link) { return reinterpret_cast<LDB_TYPE_T *>(
        reinterpret_cast<char *>(link) - offsetof(LDB_TYPE_T, list)); }

// A cached value, with one more reference for the caller.
LDB_TYPE_T *cacheFind(LDB_TYPE *cache, const uint64_t *id, const char *name)
{
    // The list is circular with the head as its end mark, so an empty cache ends the loop at once.
    for (list_head *l = cache->values.next; l != &cache->values; l = l->next) {
        LDB_TYPE_T *value = entryOf(l);
        // The id is read only when no name is given. Names must match exactly here, while
        // LDB_TYPE_T_typeof ignores case, so two spellings can be separate entries and still
        // compare as the same type.
        if (name ? std::strcmp(value->name, name) == 0 : value->id == *id)
            return LDB_TYPE_T_ref(value);
    }
    return nullptr;
}

// Appends a new value to the cache; returns it with one reference for the caller.
LDB_TYPE_T *cacheAdd(LDB_TYPE *cache, uint64_t id, const char *name)
{
    LDB_TYPE_T *value = LDB_TYPE_T_create(name);
    value->id = id;
    ldb::listAddTail(&value->list, &cache->values);
    // The reference from creation stays with the cache and this one goes to the caller, so a fresh
    // value leaves with a count of 2.
    return LDB_TYPE_T_ref(value);
}

}  // namespace

namespace ldb {

bool isNameTable(const char *table)
{
    for (const char *name : NAME_TABLES)
        if (std::strcmp(name, table) == 0)
            return true;
    return false;
}

}  // namespace ldb

// Returns an unlisted value with one reference for the caller. The zeroed memory leaves id at 0,
// which the insertion code takes as "not resolved yet".
extern "C" LDB_TYPE_T *LDB_TYPE_T_create(const char *name)
{
    LDB_ASSERT_GIVEN(name);
    auto *value = static_cast<LDB_TYPE_T *>(checked_calloc(1, sizeof(LDB_TYPE_T), "LDB_TYPE_T_create"));
    value->refcount = 1;
    ldb::listInit(&value->list);
    value->name = checked_strdup(name, "LDB_TYPE_T_create");
    return value;
}

extern "C" LDB_TYPE_T *LDB_TYPE_T_ref(LDB_TYPE_T *value)
{
    LDB_ASSERT_GIVEN(value);
    // Relaxed order is enough because the caller already holds a reference, so the value cannot
    // vanish during the call.
    __atomic_add_fetch(&value->refcount, 1, __ATOMIC_RELAXED);
    return value;
}

// Drops one reference; returns the value while others remain and null once it is freed. It does
// not unlink the value, so a list must take it out before giving up its own reference.
extern "C" LDB_TYPE_T *LDB_TYPE_T_delete(LDB_TYPE_T *value)
{
    LDB_ASSERT_GIVEN(value);
    // Release order publishes this thread's writes, and acquire order lets the thread that reaches
    // zero see them all before it frees the memory.
    if (__atomic_sub_fetch(&value->refcount, 1, __ATOMIC_ACQ_REL) != 0)
        return value;
    checked_free(value->name, "LDB_TYPE_T_delete");
    checked_free(value, "LDB_TYPE_T_delete");
    return nullptr;
}

// Compares names only, not ids, so an unresolved value can be tested against one of the static
// values above.
extern "C" int LDB_TYPE_T_typeof(const LDB_TYPE_T *a, const LDB_TYPE_T *b)
{
    LDB_ASSERT_GIVEN(a);
    LDB_ASSERT_GIVEN(b);
    return strcasecmp(a->name, b->name) == 0 ? 1 : 0;
}

extern "C" LDB_TYPE *LDB_TYPE_create(LDB *db, const char *table)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(table);
    LDB_ASSERT(ldb::isNameTable(table));
    auto *cache = static_cast<LDB_TYPE *>(checked_calloc(1, sizeof(LDB_TYPE), "LDB_TYPE_create"));
    cache->parent = db;
    cache->table = checked_strdup(table, "LDB_TYPE_create");
    ldb::listInit(&cache->values);
    return cache;
}

// Gives up only the cache's own references: a value that a caller still holds outlives the cache.
// Null is accepted.
extern "C" int LDB_TYPE_delete(LDB_TYPE *cache)
{
    if (!cache)
        return 0;
    while (!ldb::listEmpty(&cache->values)) {
        LDB_TYPE_T *value = entryOf(cache->values.next);
        // Unlinking comes first because the next call may free the memory that holds the link.
        ldb::listDel(&value->list);
        LDB_TYPE_T_delete(value);
    }
    checked_free(cache->table, "LDB_TYPE_delete");
    checked_free(cache, "LDB_TYPE_delete");
    return 0;
}

// Takes either an id or a name; create matters only with a name. The result carries a reference
// for the caller, and null means failure.
extern "C" LDB_TYPE_T *LDB_TYPE_get(LDB_TYPE *cache, const uint64_t *id, const char *name, int create)
{
    LDB_ASSERT_GIVEN(cache);
    LDB_ASSERT_TEXT(!(id != nullptr && name != nullptr), "!(id != ((void *)0) && name != ((void *)0))");
    if (!id && !name) {
        LDB_SET_ERROR(LDB_ERROR_INVALID_ARGUMENT, "LDB_TYPE_get(%p, %p, %p, %d)", static_cast<void *>(cache),
                      static_cast<const void *>(id), static_cast<const void *>(name), create);
        return nullptr;
    }
    if (LDB_TYPE_T *hit = cacheFind(cache, id, name))
        return hit;

    // The connection is needed only after a cache miss, so cached values are found without it.
    sqlite3 *connection = cache->parent->db;
    if (!connection) {
        LDB_SET_ERROR(LDB_ERROR_NOT_OPEN, nullptr);
        return nullptr;
    }
    const std::string table = cache->table;
    {
        // The block ends the select before the insert below is prepared.
        ldb::Statement select(connection, "SELECT id, name FROM " + table +
                                              (name ? " WHERE name = ?1;" : " WHERE id = ?1;"));
        if (!select.ok())
            return nullptr;
        if (name)
            select.bind(1, name);
        else
            select.bind(1, int64_t(*id));
        const int rc = select.step();
        // The row's text belongs to the statement, so cacheAdd must copy it before the block ends.
        // A row with a NULL name counts as not found.
        if (rc == SQLITE_ROW && select.text(1))
            return cacheAdd(cache, uint64_t(select.integer(0)), select.text(1));
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            return nullptr;
    }
    if (name && create) {
        ldb::Statement insert(connection, "INSERT INTO " + table + " (name) VALUES (?1);");
        if (!insert.ok())
            return nullptr;
        insert.bind(1, name);
        if (ldb::runStatement(insert) != SQLITE_OK)
            return nullptr;
        // The rowid is that of the connection's latest insert, so it must be read before anything
        // else is inserted.
        return cacheAdd(cache, uint64_t(sqlite3_last_insert_rowid(connection)), name);
    }
    if (name)
        LDB_SET_ERROR(LDB_ERROR_NOT_FOUND, "table:= %s name:= %s", cache->table, name);
    else
        LDB_SET_ERROR(LDB_ERROR_NOT_FOUND, "table:= %s id:= %llu", cache->table,
                      static_cast<unsigned long long>(*id));
    return nullptr;
}

namespace {

// LDB_TYPE_get by name on one of the handle's caches (none while the journal is closed).
LDB_TYPE_T *getByName(LDB_TYPE *cache, const char *name, int create)
{
    if (!cache) {
        LDB_SET_ERROR(LDB_ERROR_NOT_OPEN, nullptr);
        return nullptr;
    }
    return LDB_TYPE_get(cache, nullptr, name, create);
}

}  // namespace

// Like its four siblings below, returns a reference that the caller must release; with create 0 an
// unknown name gives null and LDB_ERROR_NOT_FOUND.
extern "C" LDB_TYPE_T *LDB_get_event_class(LDB *db, const char *name, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(name);
    return getByName(db->event_class, name, create);
}

extern "C" LDB_TYPE_T *LDB_get_event_type(LDB *db, const char *name, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(name);
    return getByName(db->event_type, name, create);
}

extern "C" LDB_TYPE_T *LDB_get_event_subtype(LDB *db, const char *name, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(name);
    return getByName(db->event_subtype, name, create);
}

extern "C" LDB_TYPE_T *LDB_get_priority(LDB *db, const char *name, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(name);
    return getByName(db->priority, name, create);
}

// Names stored here by insertion are whole attribute texts such as xsi:type="string", the form of
// the static values above.
extern "C" LDB_TYPE_T *LDB_get_property_value_type(LDB *db, const char *name, int create)
{
    LDB_ASSERT_GIVEN(db);
    LDB_ASSERT_GIVEN(name);
    return getByName(db->property_value_type, name, create);
}
