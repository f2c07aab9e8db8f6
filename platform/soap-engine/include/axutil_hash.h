/* A hash table from keys (byte strings or NUL-terminated texts) to pointers. The table
 * copies neither keys nor values: both must outlive their entry and stay the caller's.
 * Iteration yields the entries in the order they were first set. */
#ifndef AXUTIL_HASH_H
#define AXUTIL_HASH_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

/* Key length meaning "the key is a NUL-terminated text". */
#define AXIS2_HASH_KEY_STRING (-1)

typedef struct axutil_hash_t axutil_hash_t;
typedef struct axutil_hash_index_t axutil_hash_index_t;

/* New empty table; NULL and AXIS2_ERROR_NO_MEMORY when out of memory. */
AXIS2_EXTERN axutil_hash_t *axutil_hash_make(const axutil_env_t *env);
/* Frees the table and its iteration indexes; keys and values are left alone. */
AXIS2_EXTERN void axutil_hash_free(axutil_hash_t *ht, const axutil_env_t *env);

/* Sets the value of a key; a NULL value removes the entry. Out of memory leaves the table
 * as it was (check with axutil_hash_get). */
AXIS2_EXTERN void axutil_hash_set(axutil_hash_t *ht, const void *key, axis2_ssize_t klen, const void *val);
/* Value of a key, NULL when absent. */
AXIS2_EXTERN void *axutil_hash_get(axutil_hash_t *ht, const void *key, axis2_ssize_t klen);
AXIS2_EXTERN axis2_bool_t axutil_hash_contains_key(axutil_hash_t *ht, const axutil_env_t *env,
                                                   const axis2_char_t *key);
AXIS2_EXTERN unsigned int axutil_hash_count(axutil_hash_t *ht);

/* Iteration: for (hi = axutil_hash_first(ht, env); hi; hi = axutil_hash_next(env, hi)).
 * The index belongs to the table (never free it); stopping early is allowed. The table
 * must not be changed while it is being iterated, except by setting the current entry's
 * value. NULL for an empty table. */
AXIS2_EXTERN axutil_hash_index_t *axutil_hash_first(axutil_hash_t *ht, const axutil_env_t *env);
AXIS2_EXTERN axutil_hash_index_t *axutil_hash_next(const axutil_env_t *env, axutil_hash_index_t *hi);
/* The current entry; any out-pointer may be NULL. */
AXIS2_EXTERN void axutil_hash_this(axutil_hash_index_t *hi, const void **key, axis2_ssize_t *klen, void **val);

AXIS2_END_DECLS

#endif
