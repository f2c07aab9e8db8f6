/* A UTC date and time with millisecond precision (the XML Schema dateTime type). */
#ifndef AXUTIL_DATE_TIME_H
#define AXUTIL_DATE_TIME_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_date_time axutil_date_time_t;

/* New value holding the current time; NULL and AXIS2_ERROR_NO_MEMORY when out of memory. */
AXIS2_EXTERN axutil_date_time_t *axutil_date_time_create(const axutil_env_t *env);
/* New value holding the current time moved by offset seconds. */
AXIS2_EXTERN axutil_date_time_t *axutil_date_time_create_with_offset(const axutil_env_t *env, int offset);
AXIS2_EXTERN void axutil_date_time_free(axutil_date_time_t *date_time, const axutil_env_t *env);

/* Reads "YYYY-MM-DDThh:mm:ss" with optional fraction (".fff", more digits are cut to
 * milliseconds) and optional zone ("Z" or "+hh:mm" / "-hh:mm", converted to UTC).
 * On any fault the value is left as it was, failure is returned and
 * AXIS2_ERROR_INVALID_DATE_TIME set. */
AXIS2_EXTERN axis2_status_t axutil_date_time_deserialize_date_time(axutil_date_time_t *date_time,
                                                                   const axutil_env_t *env,
                                                                   const axis2_char_t *date_time_str);
/* New text "YYYY-MM-DDThh:mm:ss.mmmZ"; the caller frees it. */
AXIS2_EXTERN axis2_char_t *axutil_date_time_serialize_date_time(axutil_date_time_t *date_time,
                                                                const axutil_env_t *env);

/* Sets every field; refuses (failure, AXIS2_ERROR_INVALID_DATE_TIME) an impossible date or time. */
AXIS2_EXTERN axis2_status_t axutil_date_time_set_date_time(axutil_date_time_t *date_time, const axutil_env_t *env,
                                                           int year, int month, int date, int hour, int min,
                                                           int second, int milliseconds);
AXIS2_EXTERN int axutil_date_time_get_year(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_month(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_date(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_hour(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_minute(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_second(axutil_date_time_t *date_time, const axutil_env_t *env);
AXIS2_EXTERN int axutil_date_time_get_msec(axutil_date_time_t *date_time, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
