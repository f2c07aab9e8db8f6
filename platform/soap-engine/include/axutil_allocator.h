/* The allocator through which every object of the runtime gets its memory.
 * Every record, string and list that a function of the runtime returns comes from the
 * allocator of the environment passed to that call and goes back with AXIS2_FREE. */
#ifndef AXUTIL_ALLOCATOR_H
#define AXUTIL_ALLOCATOR_H

#include "axutil_utils_defines.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_allocator {
    /* Returns size bytes, or NULL when out of memory. */
    void *(*malloc_fn)(struct axutil_allocator *allocator, size_t size);
    /* As realloc(3): NULL when out of memory, the old block then stays valid. */
    void *(*realloc)(struct axutil_allocator *allocator, void *ptr, size_t size);
    /* Returns a block; NULL is ignored. */
    void (*free_fn)(struct axutil_allocator *allocator, void *ptr);
} axutil_allocator_t;

/* Returns a new allocator over malloc/realloc/free (safe from any thread); the caller
 * frees it with axutil_allocator_free. NULL when out of memory. */
AXIS2_EXTERN axutil_allocator_t *axutil_allocator_init(axutil_allocator_t *unused);

/* Frees an allocator made by axutil_allocator_init. */
AXIS2_EXTERN void axutil_allocator_free(axutil_allocator_t *allocator);

#define AXIS2_MALLOC(allocator, size) ((allocator)->malloc_fn((allocator), (size)))
#define AXIS2_REALLOC(allocator, ptr, size) ((allocator)->realloc((allocator), (ptr), (size)))
#define AXIS2_FREE(allocator, ptr) ((allocator)->free_fn((allocator), (ptr)))

AXIS2_END_DECLS

#endif
