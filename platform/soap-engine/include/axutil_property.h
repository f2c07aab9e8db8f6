/* A named value of a message context: a pointer with an optional owner. */
#ifndef AXUTIL_PROPERTY_H
#define AXUTIL_PROPERTY_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

typedef void (*AXIS2_FREE_VOID_ARG)(void *obj_to_be_freed, const axutil_env_t *env);

typedef enum axis2_scope { AXIS2_SCOPE_REQUEST = 0, AXIS2_SCOPE_SESSION, AXIS2_SCOPE_APPLICATION } axis2_scope_t;

typedef struct axutil_property axutil_property_t;

/* New property without value (request scope); NULL when out of memory. */
AXIS2_EXTERN axutil_property_t *axutil_property_create(const axutil_env_t *env);
/* New property holding value. With own_value true the property frees the value with
 * free_func, or with AXIS2_FREE when free_func is NULL; otherwise the value stays the
 * caller's. */
AXIS2_EXTERN axutil_property_t *axutil_property_create_with_args(const axutil_env_t *env, axis2_scope_t scope,
                                                                 axis2_bool_t own_value,
                                                                 AXIS2_FREE_VOID_ARG free_func, void *value);
/* Frees the property and, when it owns it, its value. */
AXIS2_EXTERN void axutil_property_free(axutil_property_t *property, const axutil_env_t *env);

/* Replaces the value (an owned old value is freed first). */
AXIS2_EXTERN axis2_status_t axutil_property_set_value(axutil_property_t *property, const axutil_env_t *env,
                                                      void *value);
/* The value (still the property's when it owns it), or NULL. */
AXIS2_EXTERN void *axutil_property_get_value(axutil_property_t *property, const axutil_env_t *env);
AXIS2_EXTERN axis2_status_t axutil_property_set_own_value(axutil_property_t *property, const axutil_env_t *env,
                                                          axis2_bool_t own_value);
AXIS2_EXTERN axis2_status_t axutil_property_set_free_func(axutil_property_t *property, const axutil_env_t *env,
                                                          AXIS2_FREE_VOID_ARG free_func);
AXIS2_EXTERN axis2_status_t axutil_property_set_scope(axutil_property_t *property, const axutil_env_t *env,
                                                      axis2_scope_t scope);
AXIS2_EXTERN axis2_scope_t axutil_property_get_scope(axutil_property_t *property, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
