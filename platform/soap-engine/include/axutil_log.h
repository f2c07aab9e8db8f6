/* The engine's log. A log is shared by every environment of a process and may be written
 * from any thread; each line is written whole. */
#ifndef AXUTIL_LOG_H
#define AXUTIL_LOG_H

#include "axutil_allocator.h"

AXIS2_BEGIN_DECLS

typedef enum axutil_log_levels {
    AXIS2_LOG_LEVEL_CRITICAL = 0,
    AXIS2_LOG_LEVEL_ERROR,
    AXIS2_LOG_LEVEL_WARNING,
    AXIS2_LOG_LEVEL_INFO,
    AXIS2_LOG_LEVEL_DEBUG,
    AXIS2_LOG_LEVEL_USER,
    AXIS2_LOG_LEVEL_TRACE
} axutil_log_levels_t;

struct axutil_log;

typedef struct axutil_log_ops {
    /* Frees the log itself (called by axutil_log_free). */
    void (*free)(axutil_allocator_t *allocator, struct axutil_log *log);
    /* Writes one formatted line; buffer is the message without the source location. */
    void (*write)(struct axutil_log *log, const axis2_char_t *buffer, axutil_log_levels_t level,
                  const axis2_char_t *file, int line);
} axutil_log_ops_t;

typedef struct axutil_log {
    const axutil_log_ops_t *ops;
    axutil_log_levels_t level; /* lines above this level are dropped */
    axis2_bool_t enabled;      /* false drops every line */
} axutil_log_t;

/* New log writing "[level] file(line) message" lines to standard error, at level INFO;
 * freed with axutil_log_free. NULL when out of memory. */
AXIS2_EXTERN axutil_log_t *axutil_log_create_stderr(axutil_allocator_t *allocator);

/* Frees a log through its own free operation. NULL is ignored. */
AXIS2_EXTERN void axutil_log_free(axutil_allocator_t *allocator, axutil_log_t *log);

/* Formats a line (printf rules) and hands it to the log when its level lets it through.
 * A NULL log is ignored. */
AXIS2_EXTERN void axutil_log_impl_log_critical(axutil_log_t *log, const axis2_char_t *file, int line,
                                               const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));
AXIS2_EXTERN void axutil_log_impl_log_error(axutil_log_t *log, const axis2_char_t *file, int line,
                                            const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));
AXIS2_EXTERN void axutil_log_impl_log_warning(axutil_log_t *log, const axis2_char_t *file, int line,
                                              const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));
AXIS2_EXTERN void axutil_log_impl_log_info(axutil_log_t *log, const axis2_char_t *file, int line,
                                           const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));
AXIS2_EXTERN void axutil_log_impl_log_debug(axutil_log_t *log, const axis2_char_t *file, int line,
                                            const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));
AXIS2_EXTERN void axutil_log_impl_log_trace(axutil_log_t *log, const axis2_char_t *file, int line,
                                            const axis2_char_t *format, ...)
    __attribute__((format(printf, 4, 5)));

/* Source location of a log call: AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "text %d", n). */
#define AXIS2_LOG_SI __FILE__, __LINE__
#define AXIS2_LOG_CRITICAL axutil_log_impl_log_critical
#define AXIS2_LOG_ERROR axutil_log_impl_log_error
#define AXIS2_LOG_WARNING axutil_log_impl_log_warning
#define AXIS2_LOG_INFO axutil_log_impl_log_info
#define AXIS2_LOG_DEBUG axutil_log_impl_log_debug
#define AXIS2_LOG_TRACE axutil_log_impl_log_trace

AXIS2_END_DECLS

#endif
