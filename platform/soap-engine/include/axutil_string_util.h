/* Text helpers. Every new string comes from env->allocator; the caller frees it with
 * AXIS2_FREE(env->allocator, s). Out of memory gives NULL and AXIS2_ERROR_NO_MEMORY. */
#ifndef AXUTIL_STRING_UTIL_H
#define AXUTIL_STRING_UTIL_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

/* Copy of s; NULL for a NULL s (no error set). */
AXIS2_EXTERN axis2_char_t *axutil_strdup(const axutil_env_t *env, const axis2_char_t *s);
/* Copy of at most n bytes of s, always terminated. */
AXIS2_EXTERN axis2_char_t *axutil_strndup(const axutil_env_t *env, const axis2_char_t *s, size_t n);
/* s1 followed by s2 (a NULL part counts as empty). */
AXIS2_EXTERN axis2_char_t *axutil_stracat(const axutil_env_t *env, const axis2_char_t *s1,
                                          const axis2_char_t *s2);
/* The concatenation of every argument up to the terminating NULL. */
AXIS2_EXTERN axis2_char_t *axutil_strcat(const axutil_env_t *env, ...);
/* Copy of s without the leading and trailing characters found in trim (" \t\r\n" for NULL). */
AXIS2_EXTERN axis2_char_t *axutil_strtrim(const axutil_env_t *env, const axis2_char_t *s,
                                          const axis2_char_t *trim);

/* Comparisons as strcmp(3) and friends; when either text is NULL the result is -1. */
AXIS2_EXTERN int axutil_strcmp(const axis2_char_t *s1, const axis2_char_t *s2);
AXIS2_EXTERN int axutil_strncmp(const axis2_char_t *s1, const axis2_char_t *s2, int n);
AXIS2_EXTERN int axutil_strcasecmp(const axis2_char_t *s1, const axis2_char_t *s2);
AXIS2_EXTERN int axutil_strncasecmp(const axis2_char_t *s1, const axis2_char_t *s2, int n);
/* Length of s, 0 for NULL. */
AXIS2_EXTERN axis2_ssize_t axutil_strlen(const axis2_char_t *s);
/* As strstr(3) / strchr(3); NULL for a NULL text. */
AXIS2_EXTERN axis2_char_t *axutil_strstr(const axis2_char_t *haystack, const axis2_char_t *needle);
AXIS2_EXTERN axis2_char_t *axutil_strchr(const axis2_char_t *s, axis2_char_t c);

/* XML quoting: a new copy of s with "&", "<" and ">" replaced by "&amp;", "&lt;" and
 * "&gt;" and, when quotes is true, '"' and '\'' by "&quot;" and "&apos;".
 * Returns NULL when s holds nothing to replace (the caller then uses s as it is), and
 * NULL with AXIS2_ERROR_NO_MEMORY when the copy cannot be made. */
AXIS2_EXTERN axis2_char_t *axutil_xml_quote_string(const axutil_env_t *env, const axis2_char_t *s,
                                                   axis2_bool_t quotes);

AXIS2_END_DECLS

#endif
