/* The journal library: the SQLite journal file and its handle, name values and their caches,
 * devices, journal records with typed properties, record queries, insertion, purge and
 * migration.
 *
 * A journal file holds one journal (schema version "2.2.0"). A handle belongs to one thread
 * at a time; the library takes no locks of its own. Several processes may use one journal
 * file at once: SQLite's file lock decides, and a writer waits up to 60 seconds for another.
 *
 * Results: 0 on success, -1 or an SQLite result code on failure; the reason stays in the
 * calling thread's last-error record (LDB_error_code, LDB_strerror). Every structure is
 * allocated with the checked allocation of the toolkit: running out of memory ends the
 * process with status 12. A null handle, path, table or name where an operation needs one
 * is a programming error and stops the process with an assertion naming the operation. */
#ifndef JOURNAL_LDB_H
#define JOURNAL_LDB_H

#include <stddef.h>
#include <stdint.h>

#include <sqlite3.h>

#include "dcinema-toolkit/list_head.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The schema version this library writes. */
#define LDB_DATABASE_VERSION "2.2.0"
/* The version that LDB_migrate converts. */
#define LDB_DATABASE_VERSION_2_1_0 "2.1.0"

/* Last-error codes (LDB_error_code). */
#define LDB_ERROR_SUCCESS 0          /* "Success" */
#define LDB_ERROR_SYSCALL 1          /* "Syscall" */
#define LDB_ERROR_SQL 2              /* "SQL query failed" */
#define LDB_ERROR_NOT_OPEN 3         /* "Database is not open" */
#define LDB_ERROR_INVALID_ARGUMENT 4 /* "Invalid argument" */
#define LDB_ERROR_NOT_FOUND 5        /* "Database element not found" */

/* PropertyList.tbid of the two property owners. */
#define LDB_DEVICE_LIST_TBID 1
#define LDB_RECORD_LIST_TBID 2

typedef struct LDB LDB;

/* A name value: the name of a class, event type, subtype, priority or property value type,
 * with its row id in the name table once it is resolved in a journal (0 before). Shared by
 * reference count; the count changes atomically, so values may be shared between threads. */
typedef struct LDB_TYPE_T {
    int32_t refcount;      /* references held; the value is freed when it drops to zero */
    struct list_head list; /* link while the value sits in a cache */
    uint64_t id;           /* row id in the name table, 0 while unresolved */
    char *name;            /* the text (owned) */
} LDB_TYPE_T;

/* Initialiser of a name value in static storage: reference count 1, id 0. Its count never
 * reaches zero, so it is never freed. */
#define LDB_TYPE_T_STATIC(text) { 1, { NULL, NULL }, 0, (char *)(text) }

/* The twelve property value types, as static values; a value type's name is the whole
 * attribute text that the XML form writes into the Value element. */
extern LDB_TYPE_T LDB_TYPE_T_xsi_string;       /* xsi:type="string" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_boolean;      /* xsi:type="boolean" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_base64Binary; /* xsi:type="base64Binary" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_hexBinary;    /* xsi:type="hexBinary" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_float;        /* xsi:type="float" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_decimal;      /* xsi:type="decimal" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_integer;      /* xsi:type="integer" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_double;       /* xsi:type="double" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_anyURI;       /* xsi:type="anyURI" */
extern LDB_TYPE_T LDB_TYPE_T_xsi_dateTime;     /* xsi:type="dateTime" */
extern LDB_TYPE_T LDB_TYPE_T_dcml_UUIDType;    /* dcml:type="UUIDType" */
extern LDB_TYPE_T LDB_TYPE_T_dcml_RationalType; /* dcml:type="RationalType" */

/* The name cache of one name table of a handle; it holds one reference on each value. */
typedef struct LDB_TYPE {
    LDB *parent;             /* the handle whose connection it uses */
    char *table;             /* the table name (owned) */
    struct list_head values; /* the cached LDB_TYPE_T values */
} LDB_TYPE;

/* One typed property, a node of a circular doubly linked list whose head carries no data. */
typedef struct LDB_PROPERTY_LIST {
    struct list_head list;
    char *name;        /* owned */
    LDB_TYPE_T *type;  /* value type, one reference owned */
    char *value;       /* owned, may be absent */
} LDB_PROPERTY_LIST;

/* A device entry of a handle's circular device list, whose head carries no data. */
typedef struct LDB_DEVICE_LIST {
    struct list_head list;
    uint64_t id;                   /* DeviceList.id */
    char *identifier;              /* device source id text (owned) */
    LDB_PROPERTY_LIST *properties; /* head of the device's properties (tbid 1) */
} LDB_DEVICE_LIST;

/* One journal record, also the head of a list of records (a head carries no data). */
typedef struct LDB_RECORD_LIST {
    struct list_head list;
    uint64_t id;                 /* RecordList.id, 0 while not stored */
    int64_t timestamp;           /* seconds */
    LDB_TYPE_T *event_class;     /* one reference each, owned by the record */
    LDB_TYPE_T *event_type;
    LDB_TYPE_T *event_subtype;
    LDB_TYPE_T *priority;
    char *creator;               /* owned, may be absent */
    char *keyword;               /* owned, may be absent */
    char *device_source_id;      /* owned, may be absent */
    LDB_DEVICE_LIST *device;     /* a handle's device entry (not owned) */
    char *errcode;               /* owned, may be absent */
    char *reserved;              /* owned, may be absent */
    LDB_PROPERTY_LIST *properties; /* head of the record's properties */
} LDB_RECORD_LIST;

/* Query flag bits (LDB_RECORD_LIST_QUERY.flags). */
#define LDB_QUERY_ID_FROM 0x1u           /* RecordList.id >= id_from */
#define LDB_QUERY_ID_TO 0x2u             /* RecordList.id <= id_to */
#define LDB_QUERY_TIME_FROM 0x4u         /* timestamp >= time_from */
#define LDB_QUERY_TIME_TO 0x8u           /* timestamp <= time_to */
#define LDB_QUERY_ONE_ROW 0x10u          /* one row per record, MAX(timestamp); no time bits */
#define LDB_QUERY_CLASS 0x20u            /* class is event_class */
#define LDB_QUERY_EVENT_TYPE 0x40u       /* eventType is event_type */
#define LDB_QUERY_EVENT_SUBTYPE 0x80u    /* eventSubtype is event_subtype */
#define LDB_QUERY_PRIORITY 0x100u        /* priority is priority */
#define LDB_QUERY_CREATOR 0x200u         /* creator equals creator */
#define LDB_QUERY_KEYWORD 0x400u         /* keyword LIKE %keyword% */
#define LDB_QUERY_DEVICE 0x800u          /* the device with identifier device */
#define LDB_QUERY_PROPERTIES 0x1000u     /* property conditions (either bit) */
#define LDB_QUERY_PROPERTIES_ALT 0x2000u
#define LDB_QUERY_LIMIT 0x10000000u      /* LIMIT limit OFFSET offset, counted in records */
#define LDB_QUERY_GROUP 0x20000000u      /* grouping by group */
#define LDB_QUERY_DESCENDING 0x40000000u /* newest first */

/* Grouping bits (LDB_RECORD_LIST_QUERY.group). */
#define LDB_QUERY_GROUP_BY_ID 0x1u
#define LDB_QUERY_GROUP_BY_KEYWORD 0x2u

/* What a record query selects. */
typedef struct LDB_RECORD_LIST_QUERY {
    uint32_t flags;
    int64_t id_from;
    int64_t id_to;
    int64_t time_from;
    int64_t time_to;
    LDB_TYPE_T *event_class;   /* resolved values (references owned by the query) */
    LDB_TYPE_T *event_type;
    LDB_TYPE_T *event_subtype;
    LDB_TYPE_T *priority;
    char *creator;             /* owned */
    char *keyword;             /* owned */
    char *device;              /* owned, a device identifier */
    LDB_PROPERTY_LIST *properties; /* conditions: name and value */
    uint32_t group;
    uint32_t offset;
    uint32_t limit;
} LDB_RECORD_LIST_QUERY;

/* Called once per selected record; records is a list head holding that one record, owned by
 * the library. A result other than 0 stops the query. */
typedef int (*LDB_QUERY_CALLBACK)(LDB *db, LDB_RECORD_LIST *records, void *context);

/* The state of the running record query. */
typedef struct LDB_QUERY_STATE {
    LDB_RECORD_LIST *records;             /* pending record list */
    LDB_QUERY_CALLBACK callback;
    void *context;
    const LDB_RECORD_LIST_QUERY *query;
    uint32_t nproperties;                 /* property conditions asked for */
    uint32_t nproperties_match;           /* conditions the pending record matches */
} LDB_QUERY_STATE;

/* The journal handle. */
struct LDB {
    char *name;                /* the journal's name (owned) */
    char *version;             /* the journal's version (owned) */
    sqlite3 *db;               /* the connection; none while closed */
    LDB_TYPE *event_class;     /* name caches of t_EventClass, t_EventType, t_EventSubtype, */
    LDB_TYPE *event_type;      /* t_Priority and t_PropertyValueType */
    LDB_TYPE *event_subtype;
    LDB_TYPE *priority;
    LDB_TYPE *property_value_type;
    LDB_DEVICE_LIST *devices;  /* head of the device list */
    LDB_QUERY_STATE query;
};

/* List walking (the list link is each record's first field). */
#define LDB_RECORD_LIST_first(head) ((LDB_RECORD_LIST *)(head)->list.next)
#define LDB_RECORD_LIST_next(record) ((LDB_RECORD_LIST *)(record)->list.next)
#define LDB_RECORD_LIST_foreach(pos, head) \
    for ((pos) = LDB_RECORD_LIST_first(head); (pos) != (head); (pos) = LDB_RECORD_LIST_next(pos))
#define LDB_PROPERTY_LIST_foreach(pos, head)                                              \
    for ((pos) = (LDB_PROPERTY_LIST *)(head)->list.next; (pos) != (head);                 \
         (pos) = (LDB_PROPERTY_LIST *)(pos)->list.next)
#define LDB_DEVICE_LIST_foreach(pos, head)                                                \
    for ((pos) = (LDB_DEVICE_LIST *)(head)->list.next; (pos) != (head);                   \
         (pos) = (LDB_DEVICE_LIST *)(pos)->list.next)

/* ---- Handle ---- */

/* A new zeroed handle; free it with LDB_delete. */
LDB *LDB_create(void);
/* Opens (and creates when name is given) the journal file dbpath. With name NULL only an
 * existing journal that has a name opens; a missing file is then left uncreated. Returns 0,
 * -1 or SQLite's result code. A stored name or version that differs from the given name or
 * "2.2.0" prints a warning to standard error and is kept. */
int LDB_open(LDB *db, const char *dbpath, const char *name);
/* Frees the pending query records, devices, caches, name and version and closes the
 * connection; closing twice is harmless. Returns 0. */
int LDB_close(LDB *db);
/* Closes and frees the handle; returns 0. */
int LDB_delete(LDB *db);
/* The stored journal name and version (owned by the handle), or NULL. */
const char *LDB_name(const LDB *db);
const char *LDB_version(const LDB *db);

/* ---- Name values and caches ---- */

/* A new value: reference count 1, id 0, a copy of name. */
LDB_TYPE_T *LDB_TYPE_T_create(const char *name);
/* Adds one reference; returns value. */
LDB_TYPE_T *LDB_TYPE_T_ref(LDB_TYPE_T *value);
/* Drops one reference; frees the value and returns NULL when none is left, else returns it. */
LDB_TYPE_T *LDB_TYPE_T_delete(LDB_TYPE_T *value);
/* 1 when the names are equal ignoring case, else 0. */
int LDB_TYPE_T_typeof(const LDB_TYPE_T *a, const LDB_TYPE_T *b);

/* A cache of the name table table (one of the five name tables) of db. */
LDB_TYPE *LDB_TYPE_create(LDB *db, const char *table);
/* Releases every cached value and frees the cache. */
int LDB_TYPE_delete(LDB_TYPE *cache);
/* The value with row id *id, or the value named name (exactly one of id and name), with one
 * reference for the caller; from the cache, else from the table; with create a missing name
 * is inserted. NULL when missing (code 5) or on failure. */
LDB_TYPE_T *LDB_TYPE_get(LDB_TYPE *cache, const uint64_t *id, const char *name, int create);
/* LDB_TYPE_get by name on the handle's cache of that table. */
LDB_TYPE_T *LDB_get_event_class(LDB *db, const char *name, int create);
LDB_TYPE_T *LDB_get_event_type(LDB *db, const char *name, int create);
LDB_TYPE_T *LDB_get_event_subtype(LDB *db, const char *name, int create);
LDB_TYPE_T *LDB_get_priority(LDB *db, const char *name, int create);
LDB_TYPE_T *LDB_get_property_value_type(LDB *db, const char *name, int create);

/* ---- Devices ---- */

/* The device entry with that identifier (ignoring case; owned by the handle), read from the
 * journal when not yet listed, inserted with create; NULL when missing (code 5). */
LDB_DEVICE_LIST *LDB_get_device(LDB *db, const char *identifier, int create);
/* Appends a new empty entry to list, or starts a new list (the entry is its head) when list
 * is NULL; returns the entry. */
LDB_DEVICE_LIST *LDB_DEVICE_LIST_create(LDB_DEVICE_LIST *list);
/* Unlinks and frees one entry with its properties; returns 0. */
int LDB_DEVICE_LIST_delete_single(LDB_DEVICE_LIST *device);
/* Replaces the calling thread's default device source id by a copy of text (NULL clears
 * it); LDB_insert and the record models give it to records that name no device. It is
 * freed when the thread ends (the main thread's at exit, before the atexit handlers run);
 * from then on the thread has none and this call does nothing. */
void LDB_RECORD_LIST_set_default_device_source_id(const char *text);

/* ---- Errors and statements ---- */

/* The calling thread's last error code, and the fixed name of that code (NULL above 5). */
int LDB_error_code(void);
const char *LDB_error_name(void);
/* Stores in *out a new text "name (detail)", or "name" without detail, which the caller
 * frees with free(); *out is NULL when no memory can be had. Returns 0, or -1 then. */
int LDB_strerror(char **out);
/* Runs fixed SQL text (several statements allowed) with sqlite3_exec; returns SQLite's
 * result code. On failure records code 2 with SQLite's message, which is handed over in
 * *errmsg (free with sqlite3_free) when errmsg is given. Never for text that carries values:
 * those go through prepared statements with bound parameters. */
int LDB_exec(sqlite3 *connection, const char *sql,
             int (*callback)(void *, int, char **, char **), void *argument, char **errmsg);
/* sqlite3_mprintf that ends the process with status 12 after "<operation>(): Out of
 * memory.\n" when no memory can be had; free the text with sqlite3_free. */
char *LDB_mprintf(const char *operation, const char *format, ...);
/* The tbid of record properties: 2. */
int LDB_RECORD_LIST_tbid(void);

/* ---- Records and properties ---- */

/* A zeroed record with empty properties, appended to list when given, else stand-alone
 * (usable as a new list head). */
LDB_RECORD_LIST *LDB_RECORD_LIST_create(LDB_RECORD_LIST *list);
/* Unlinks the record, frees its texts and properties, releases its name values and frees
 * it (the device is not touched); returns 0. */
int LDB_RECORD_delete(LDB_RECORD_LIST *record);
/* Deletes every record of the list, then the head; returns 0. */
int LDB_RECORD_LIST_delete(LDB_RECORD_LIST *head);
/* A stand-alone deep copy (name values by reference, same device). The record must have
 * its four names and each property a name, a type and a value. */
LDB_RECORD_LIST *LDB_RECORD_copy(const LDB_RECORD_LIST *record);
/* A new list holding copies of every record of head. */
LDB_RECORD_LIST *LDB_RECORD_LIST_copy(const LDB_RECORD_LIST *head);
/* Writes the record's UUID text (8-4-4-4-12, at most nout bytes, nout > 0) into out;
 * returns out. */
char *LDB_RECORD_uuid(const LDB_RECORD_LIST *record, char *out, size_t nout);

/* An empty property, appended to list when given. */
LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_create(LDB_PROPERTY_LIST *list);
/* A property with copies of name and value (value may be NULL) and one more reference on
 * type, appended to list when given. */
LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_create_ex(LDB_PROPERTY_LIST *list, const char *name,
                                               LDB_TYPE_T *type, const char *value);
/* Unlinks and frees one property, releasing its type; returns 0. */
int LDB_PROPERTY_LIST_delete_single(LDB_PROPERTY_LIST *property);
/* The first property of the list named name (ignoring case), or NULL. */
LDB_PROPERTY_LIST *LDB_PROPERTY_LIST_get(LDB_PROPERTY_LIST *head, const char *name);

/* ---- Queries ---- */

/* A zeroed query with an empty condition list. */
LDB_RECORD_LIST_QUERY *LDB_RECORD_LIST_QUERY_create(void);
/* A deep copy: values by reference, texts and conditions copied; group starts at 0. */
LDB_RECORD_LIST_QUERY *LDB_RECORD_LIST_QUERY_copy(const LDB_RECORD_LIST_QUERY *query);
/* Frees the query with its texts, values and conditions; returns 0. */
int LDB_RECORD_LIST_QUERY_delete(LDB_RECORD_LIST_QUERY *query);
/* Runs the query and calls callback(db, records, context) for each selected record in time
 * order. The last delivered record stays pending in the handle until the next query or
 * close. A record is delivered when every property condition is met by one of its
 * properties (name and value equal). A record whose row lacks its timestamp or one of its
 * four names (NULL in a journal of another writer, or damaged) is passed over and the query
 * goes on; the last-error record then says how many and the first id (code
 * LDB_ERROR_NOT_FOUND), while the result stays 0. Returns 0 or SQLite's result code
 * (SQLITE_ABORT when the callback stopped it; -1 when the journal is not open). */
int LDB_query(LDB *db, const LDB_RECORD_LIST_QUERY *query, LDB_QUERY_CALLBACK callback,
              void *context);

/* ---- Writing and maintenance ---- */

/* Stores every record of the list with its properties in one transaction; returns 0, else
 * -1 or SQLite's result code, leaving the journal as it was. *failed (when given) receives
 * the record at which insertion stopped, or the head when the loop went through all. */
int LDB_insert(LDB *db, LDB_RECORD_LIST *records, LDB_RECORD_LIST **failed);
/* Deletes the records stamped in [time_from, time_to) with their properties and compacts
 * the file; returns 0, -22 when the query lacks either time bit, or SQLite's result code. */
int LDB_purge(LDB *db, const LDB_RECORD_LIST_QUERY *query);
/* Compacts the file (VACUUM); returns SQLite's result code. */
int LDB_vacuum(LDB *db);
/* Converts a "2.1.0" journal to "2.2.0"; returns 0 when there was nothing to do or it
 * succeeded, -1 for an unknown version, or SQLite's result code. */
int LDB_migrate(LDB *db);
/* Stores the highest RecordList.id in *id (unchanged when there are no records); returns 0,
 * -1 when the journal is not open, or SQLite's result code. */
int LDB_last_record_list_id(LDB *db, uint64_t *id);

#ifdef __cplusplus
}
#endif

#endif
