/* ISO 8601 text of a time. */
#ifndef DCINEMA_TOOLKIT_DATETIME_H
#define DCINEMA_TOOLKIT_DATETIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size a caller's buffer for datetime_format_offset needs. */
#define DATETIME_TEXT_SIZE 64

/* Formats time shifted by offset seconds (rounded down to whole minutes) as
 * "YYYY-MM-DDThh:mm:ss+hh:mm" (the sign and offset of the shift). With a NULL buffer a new
 * 64-byte buffer is allocated with malloc, which the caller frees; otherwise buffer must
 * hold DATETIME_TEXT_SIZE bytes. Returns the text, or NULL when memory runs out or the
 * time cannot be represented. */
char *datetime_format_offset(time_t time, char *buffer, long offset);

#ifdef __cplusplus
}
#endif

#endif
