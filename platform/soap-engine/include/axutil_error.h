/* The per-request error record: the number of the last error and the status of the
 * last call. One record belongs to one environment and is used by one thread at a time. */
#ifndef AXUTIL_ERROR_H
#define AXUTIL_ERROR_H

#include "axutil_allocator.h"

AXIS2_BEGIN_DECLS

/* Error numbers of the engine. Services define their own numbers above AXIS2_ERROR_LAST. */
typedef enum axutil_error_codes {
    AXIS2_ERROR_NONE = 0,
    AXIS2_ERROR_NO_MEMORY = 1,
    AXIS2_ERROR_INVALID_NULL_PARAM = 2,
    AXIS2_ERROR_INDEX_OUT_OF_BOUNDS = 3,
    AXIS2_ERROR_INVALID_PARAMETER = 4,
    AXIS2_ERROR_DATA_ELEMENT_IS_NULL = 19,
    AXIS2_ERROR_XML_PARSE_FAILED = 40,
    AXIS2_ERROR_XML_DOCTYPE_NOT_ALLOWED = 41,
    AXIS2_ERROR_XML_NO_ROOT_ELEMENT = 42,
    AXIS2_ERROR_INVALID_DATE_TIME = 50,
    AXIS2_ERROR_SOAP_ENVELOPE_INVALID = 60,
    AXIS2_ERROR_SOAP_BODY_MISSING = 61,
    AXIS2_ERROR_SOAP_OPERATION_UNKNOWN = 62,
    AXIS2_ERROR_LAST = 226
} axutil_error_codes_t;

typedef enum axis2_status_codes {
    AXIS2_CRITICAL_FAILURE = -1,
    AXIS2_STATUS_FAILURE = AXIS2_FAILURE,
    AXIS2_STATUS_SUCCESS = AXIS2_SUCCESS
} axis2_status_codes_t;

typedef struct axutil_error {
    axutil_allocator_t *allocator; /* the allocator the record came from */
    int error_number;              /* AXIS2_ERROR_NONE or the last error set */
    int status_code;               /* AXIS2_SUCCESS or AXIS2_FAILURE of the last call */
    axis2_char_t *message;         /* own text set by axutil_error_set_error_message, or NULL */
} axutil_error_t;

/* New record (no error, status success); freed with axutil_error_free. NULL when out of memory. */
AXIS2_EXTERN axutil_error_t *axutil_error_create(axutil_allocator_t *allocator);
AXIS2_EXTERN void axutil_error_free(axutil_error_t *error);

/* The number is an int so that services may store the numbers of their own enumerations. */
AXIS2_EXTERN axis2_status_t axutil_error_set_error_number(axutil_error_t *error, int error_number);
AXIS2_EXTERN int axutil_error_get_error_number(const axutil_error_t *error);
AXIS2_EXTERN axis2_status_t axutil_error_set_status_code(axutil_error_t *error, int status_code);
AXIS2_EXTERN int axutil_error_get_status_code(const axutil_error_t *error);

/* Stores a copy of the text as the message of the current error (NULL clears it). */
AXIS2_EXTERN axis2_status_t axutil_error_set_error_message(axutil_error_t *error,
                                                           const axis2_char_t *message);

/* The message of the current error: the text set above, else the engine's text for the
 * number ("Unknown error" for numbers the engine does not know). Owned by the record. */
AXIS2_EXTERN const axis2_char_t *axutil_error_get_message(const axutil_error_t *error);

#define AXIS2_ERROR_SET(error, number, status)                                           \
    do {                                                                                 \
        axutil_error_set_error_number((error), (number));                                \
        axutil_error_set_status_code((error), (status));                                 \
    } while (0)
#define AXIS2_ERROR_GET_MESSAGE(error) axutil_error_get_message(error)
#define AXIS2_ERROR_GET_ERROR_NUMBER(error) axutil_error_get_error_number(error)
#define AXIS2_ERROR_GET_STATUS_CODE(error) axutil_error_get_status_code(error)

AXIS2_END_DECLS

#endif
