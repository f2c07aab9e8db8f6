/* Base64 with the RFC 4648 alphabet and padding. */
#ifndef DCINEMA_TOOLKIT_BASE64_H
#define DCINEMA_TOOLKIT_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns the zero-terminated Base64 text of count bytes in a new buffer of
 * 4 * count / 3 + 5 bytes, which the caller frees with free(); NULL when memory runs
 * out. */
char *base64_encode_alloc(const void *data, size_t count);

/* Decodes text (white space skipped; the padding may be left out) into output, which
 * holds output_size bytes, and stores the decoded byte count. Returns 0, or -1 at a
 * character outside the alphabet, misplaced padding, a lone last character or when the
 * output is too small; the count is then 0. */
int base64_decode_n(unsigned char *output, size_t *count, const char *text, size_t output_size);

#ifdef __cplusplus
}
#endif

#endif
