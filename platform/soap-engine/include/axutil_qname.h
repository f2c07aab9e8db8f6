/* Qualified names: a local part, a namespace URI and a prefix. */
#ifndef AXUTIL_QNAME_H
#define AXUTIL_QNAME_H

#include "axutil_env.h"

AXIS2_BEGIN_DECLS

typedef struct axutil_qname axutil_qname_t;

/* New name holding copies of the three parts; namespace_uri and prefix may be NULL (no
 * namespace, no prefix). A NULL localpart gives NULL and AXIS2_ERROR_INVALID_NULL_PARAM;
 * out of memory NULL and AXIS2_ERROR_NO_MEMORY. Freed with axutil_qname_free. */
AXIS2_EXTERN axutil_qname_t *axutil_qname_create(const axutil_env_t *env, const axis2_char_t *localpart,
                                                 const axis2_char_t *namespace_uri,
                                                 const axis2_char_t *prefix);

/* Parses the text form of axutil_qname_to_string ("local", "local|uri", "local|uri|prefix").
 * NULL for a NULL or empty text or an empty local part. */
AXIS2_EXTERN axutil_qname_t *axutil_qname_create_from_string(const axutil_env_t *env,
                                                             const axis2_char_t *qstring);

AXIS2_EXTERN void axutil_qname_free(axutil_qname_t *qname, const axutil_env_t *env);
AXIS2_EXTERN axutil_qname_t *axutil_qname_clone(axutil_qname_t *qname, const axutil_env_t *env);

/* True when both local parts and both namespace URIs are equal; the prefixes are not
 * compared and a NULL URI equals the empty one. False when either name is NULL. */
AXIS2_EXTERN axis2_bool_t axutil_qname_equals(const axutil_qname_t *qname, const axutil_env_t *env,
                                              const axutil_qname_t *other);

/* The parts, owned by the name. The URI and prefix may be NULL. */
AXIS2_EXTERN axis2_char_t *axutil_qname_get_localpart(const axutil_qname_t *qname, const axutil_env_t *env);
AXIS2_EXTERN axis2_char_t *axutil_qname_get_uri(const axutil_qname_t *qname, const axutil_env_t *env);
AXIS2_EXTERN axis2_char_t *axutil_qname_get_prefix(const axutil_qname_t *qname, const axutil_env_t *env);

/* Text form, owned by the name: "local" without a namespace, "local|uri" with a namespace
 * and no prefix, "local|uri|prefix" with both. NULL when out of memory. */
AXIS2_EXTERN axis2_char_t *axutil_qname_to_string(axutil_qname_t *qname, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
