/* The environment handed to every call: allocator, error record and log. */
#ifndef AXUTIL_ENV_H
#define AXUTIL_ENV_H

#include "axutil_allocator.h"
#include "axutil_error.h"
#include "axutil_log.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_env {
    axutil_allocator_t *allocator; /* never owned by the environment */
    axutil_error_t *error;         /* owned: freed with the environment */
    axutil_log_t *log;             /* owned only when owns_log is true */
    axis2_bool_t log_enabled;
    axis2_bool_t owns_log;
} axutil_env_t;

/* New environment over the allocator with its own error record and its own standard-error
 * log (both freed by axutil_env_free). NULL when out of memory. */
AXIS2_EXTERN axutil_env_t *axutil_env_create(axutil_allocator_t *allocator);

/* New environment that takes over the error record and shares the log, which stays the
 * caller's (one log for many environments, as one per request). NULL when out of memory
 * (the error record is then still the caller's). */
AXIS2_EXTERN axutil_env_t *axutil_env_create_with_error_log(axutil_allocator_t *allocator,
                                                            axutil_error_t *error,
                                                            axutil_log_t *log);

/* Frees the environment, its error record and its own log; never the allocator. */
AXIS2_EXTERN void axutil_env_free(axutil_env_t *env);

#define AXIS2_ENV_CHECK(env, error_return)                                               \
    do {                                                                                 \
        if (!(env)) return error_return;                                                 \
    } while (0)

/* A NULL object sets AXIS2_ERROR_INVALID_NULL_PARAM with status failure and returns
 * error_return; otherwise the status becomes success. */
#define AXIS2_PARAM_CHECK(error, object, error_return)                                   \
    do {                                                                                 \
        if (!(object)) {                                                                 \
            AXIS2_ERROR_SET((error), AXIS2_ERROR_INVALID_NULL_PARAM, AXIS2_FAILURE);     \
            return error_return;                                                         \
        }                                                                                \
        axutil_error_set_status_code((error), AXIS2_SUCCESS);                            \
    } while (0)

#define AXIS2_PARAM_CHECK_VOID(error, object)                                            \
    do {                                                                                 \
        if (!(object)) {                                                                 \
            AXIS2_ERROR_SET((error), AXIS2_ERROR_INVALID_NULL_PARAM, AXIS2_FAILURE);     \
            return;                                                                      \
        }                                                                                \
        axutil_error_set_status_code((error), AXIS2_SUCCESS);                            \
    } while (0)

AXIS2_END_DECLS

#endif
