/* XML namespaces: a URI and a prefix (NULL or "" for the default namespace).
 * A namespace handed to an element (create, set_namespace, declare_namespace) or to an
 * attribute belongs from then on to that tree, which may share it between several of its
 * parts and frees it with them. axiom_namespace_free frees only a namespace that no tree
 * holds. */
#ifndef AXIOM_NAMESPACE_H
#define AXIOM_NAMESPACE_H

#include "axiom_node.h"

AXIS2_BEGIN_DECLS

/* New namespace holding copies of uri and prefix (prefix may be NULL). A NULL uri gives
 * NULL with AXIS2_ERROR_INVALID_NULL_PARAM; out of memory NULL with AXIS2_ERROR_NO_MEMORY. */
AXIS2_EXTERN axiom_namespace_t *axiom_namespace_create(const axutil_env_t *env, const axis2_char_t *uri,
                                                       const axis2_char_t *prefix);
AXIS2_EXTERN void axiom_namespace_free(axiom_namespace_t *ns, const axutil_env_t *env);
/* New namespace with the same URI and prefix, held by nobody. */
AXIS2_EXTERN axiom_namespace_t *axiom_namespace_clone(axiom_namespace_t *ns, const axutil_env_t *env);
/* True when URI and prefix are both equal. */
AXIS2_EXTERN axis2_bool_t axiom_namespace_equals(axiom_namespace_t *ns, const axutil_env_t *env,
                                                 axiom_namespace_t *other);
/* The parts, owned by the namespace; the prefix may be NULL. */
AXIS2_EXTERN axis2_char_t *axiom_namespace_get_uri(axiom_namespace_t *ns, const axutil_env_t *env);
AXIS2_EXTERN axis2_char_t *axiom_namespace_get_prefix(axiom_namespace_t *ns, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
