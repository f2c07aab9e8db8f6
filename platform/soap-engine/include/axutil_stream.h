/* An in-memory byte stream: what is written is kept in order and can be read back. */
#ifndef AXUTIL_STREAM_H
#define AXUTIL_STREAM_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_stream axutil_stream_t;

/* New empty stream; NULL and AXIS2_ERROR_NO_MEMORY when out of memory. */
AXIS2_EXTERN axutil_stream_t *axutil_stream_create_basic(const axutil_env_t *env);
AXIS2_EXTERN void axutil_stream_free(axutil_stream_t *stream, const axutil_env_t *env);

/* Appends count bytes; returns count, or -1 (AXIS2_ERROR_NO_MEMORY) with nothing written. */
AXIS2_EXTERN int axutil_stream_write(axutil_stream_t *stream, const axutil_env_t *env, const void *buffer,
                                     size_t count);
/* Moves up to count unread bytes into buffer; returns how many (0 at the end). */
AXIS2_EXTERN int axutil_stream_read(axutil_stream_t *stream, const axutil_env_t *env, void *buffer,
                                    size_t count);
/* The unread bytes, followed by a NUL; owned by the stream and valid until the next write. */
AXIS2_EXTERN const axis2_char_t *axutil_stream_get_buffer(const axutil_stream_t *stream,
                                                          const axutil_env_t *env);
/* Number of unread bytes. */
AXIS2_EXTERN int axutil_stream_get_len(const axutil_stream_t *stream, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
