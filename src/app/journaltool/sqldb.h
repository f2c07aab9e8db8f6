/* A thread-safe SQLite handle with a row-collecting query call, and on it the composition
 * database cpl.db, which maps a composition's UUID to its title, kind, ratings and flags. */
#ifndef JOURNALTOOL_SQLDB_H
#define JOURNALTOOL_SQLDB_H

#include <pthread.h>
#include <stddef.h>

#include <sqlite3.h>

#include "dcinema-toolkit/list_head.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqldb {
    sqlite3 *db;
    char *path;            /* owned copy */
    pthread_mutex_t mutex; /* held for a whole sqldb_exec */
    int rc;                /* SQLite's code of the last call */
    char *errmsg;          /* SQLite's message of the last call, or NULL */
} sqldb;

/* One column of a result row: its name and its value (NULL for SQL NULL), both owned. */
typedef struct sqldb_column {
    char *name;
    char *value;
} sqldb_column;

/* A result row, a node of a circular list whose head carries no row. */
typedef struct sqldb_row {
    struct list_head list;
    int ncolumns;
    sqldb_column *columns;
} sqldb_row;

/* A handle on the file (created if missing) with a 10-second busy timeout, or NULL. */
sqldb *sqldb_open(const char *path);
/* Closes and frees the handle (NULL is accepted); returns 0. */
int sqldb_close(sqldb *db);
/* Runs the SQL text (several statements allowed); every result row is appended to result
 * when given. Returns 0, or -1 with SQLite's code and message kept in the handle. */
int sqldb_exec(sqldb *db, const char *sql, struct list_head *result);
void sqldb_result_init(struct list_head *head);
/* Frees every row and leaves the head empty. */
void sqldb_result_free(struct list_head *head);

#define CPL_SQLDB_DEFAULT_PATH "/quorin/opt/dbs/cpl.db"

/* The composition database: sqldb_open, then the CompositionPlaylist table if missing. */
sqldb *cpl_sqldb_open(const char *path);
sqldb *cpl_sqldb_open_default(void);
int cpl_sqldb_close(sqldb *db);
/* The calls below return -14 for a NULL handle, -22 for a UUID that is NULL or not 36
 * characters long, else 0 or -1 as sqldb_exec. */
int cpl_sqldb_add(sqldb *db, const char *uuid);
int cpl_sqldb_set_title(sqldb *db, const char *uuid, const char *text);
int cpl_sqldb_set_kind(sqldb *db, const char *uuid, const char *text);
int cpl_sqldb_set_ratings(sqldb *db, const char *uuid, const char *text);
int cpl_sqldb_set_encrypted(sqldb *db, const char *uuid, int flag);
int cpl_sqldb_set_virtual_asset(sqldb *db, const char *uuid, int flag);
/* The title cut to size - 1 characters and terminated (out cleared first when size > 0). */
int cpl_sqldb_get_title(sqldb *db, const char *uuid, char *out, size_t size);
/* Every column of the UUID's row, as text, into result. */
int cpl_sqldb_get(sqldb *db, const char *uuid, struct list_head *result);

#ifdef __cplusplus
}
#endif

#endif
