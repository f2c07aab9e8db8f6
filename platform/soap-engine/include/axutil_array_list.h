/* A growable list of pointers. The list never owns its items: freeing the list leaves
 * them to the caller. */
#ifndef AXUTIL_ARRAY_LIST_H
#define AXUTIL_ARRAY_LIST_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_array_list axutil_array_list_t;

/* New empty list with room for capacity items (16 when capacity <= 0). NULL and
 * AXIS2_ERROR_NO_MEMORY when out of memory. */
AXIS2_EXTERN axutil_array_list_t *axutil_array_list_create(const axutil_env_t *env, int capacity);
AXIS2_EXTERN void axutil_array_list_free(axutil_array_list_t *list, const axutil_env_t *env);
/* The same as axutil_array_list_free, for callers that hold the list as void*. */
AXIS2_EXTERN void axutil_array_list_free_void_arg(void *list, const axutil_env_t *env);

AXIS2_EXTERN axis2_status_t axutil_array_list_ensure_capacity(axutil_array_list_t *list,
                                                              const axutil_env_t *env, int min_capacity);
/* Number of items (NULL items included); 0 for a NULL list. */
AXIS2_EXTERN int axutil_array_list_size(const axutil_array_list_t *list, const axutil_env_t *env);
AXIS2_EXTERN axis2_bool_t axutil_array_list_is_empty(const axutil_array_list_t *list, const axutil_env_t *env);
AXIS2_EXTERN axis2_bool_t axutil_array_list_contains(const axutil_array_list_t *list, const axutil_env_t *env,
                                                     const void *item);
/* Index of the first item equal to the pointer, -1 when absent. */
AXIS2_EXTERN int axutil_array_list_index_of(const axutil_array_list_t *list, const axutil_env_t *env,
                                            const void *item);

/* Item at index; NULL (AXIS2_ERROR_INDEX_OUT_OF_BOUNDS) outside 0..size-1. */
AXIS2_EXTERN void *axutil_array_list_get(const axutil_array_list_t *list, const axutil_env_t *env, int index);
/* Replaces the item at index and returns the previous one (which stays the caller's);
 * outside 0..size-1 nothing is stored, NULL is returned and AXIS2_ERROR_INDEX_OUT_OF_BOUNDS set. */
AXIS2_EXTERN void *axutil_array_list_set(axutil_array_list_t *list, const axutil_env_t *env, int index,
                                         void *item);
/* Appends an item (NULL allowed). Failure (list unchanged) when out of memory. */
AXIS2_EXTERN axis2_status_t axutil_array_list_add(axutil_array_list_t *list, const axutil_env_t *env,
                                                  const void *item);
/* Inserts an item at index 0..size. */
AXIS2_EXTERN axis2_status_t axutil_array_list_add_at(axutil_array_list_t *list, const axutil_env_t *env,
                                                     int index, const void *item);
/* Removes the item at index, closing the gap, and returns it; NULL outside the list. */
AXIS2_EXTERN void *axutil_array_list_remove(axutil_array_list_t *list, const axutil_env_t *env, int index);

AXIS2_END_DECLS

#endif
