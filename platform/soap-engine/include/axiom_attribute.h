/* Attributes of an element. An attribute added to an element belongs to the element. */
#ifndef AXIOM_ATTRIBUTE_H
#define AXIOM_ATTRIBUTE_H

#include "axiom_namespace.h"

AXIS2_BEGIN_DECLS

/* New attribute holding copies of localname and value (a NULL value reads as ""); ns
 * may be NULL and belongs to the attribute when given. NULL when out of memory or for a
 * NULL localname. */
AXIS2_EXTERN axiom_attribute_t *axiom_attribute_create(const axutil_env_t *env, const axis2_char_t *localname,
                                                       const axis2_char_t *value, axiom_namespace_t *ns);
/* Frees an attribute that was never added to an element. */
AXIS2_EXTERN void axiom_attribute_free(axiom_attribute_t *attribute, const axutil_env_t *env);

/* The parts, owned by the attribute. */
AXIS2_EXTERN axis2_char_t *axiom_attribute_get_localname(axiom_attribute_t *attribute, const axutil_env_t *env);
AXIS2_EXTERN axis2_char_t *axiom_attribute_get_value(axiom_attribute_t *attribute, const axutil_env_t *env);
AXIS2_EXTERN axiom_namespace_t *axiom_attribute_get_namespace(axiom_attribute_t *attribute,
                                                              const axutil_env_t *env);
/* Qualified name (localname, namespace URI, prefix), owned by the attribute. */
AXIS2_EXTERN axutil_qname_t *axiom_attribute_get_qname(axiom_attribute_t *attribute, const axutil_env_t *env);
/* Replaces the value with a copy of value. */
AXIS2_EXTERN axis2_status_t axiom_attribute_set_value(axiom_attribute_t *attribute, const axutil_env_t *env,
                                                      const axis2_char_t *value);

AXIS2_END_DECLS

#endif
