/* Elements: a local name, a namespace, attributes and namespace declarations. An element
 * is the data element of its node; texts and child elements are child nodes. */
#ifndef AXIOM_ELEMENT_H
#define AXIOM_ELEMENT_H

#include "axiom_attribute.h"
#include "axiom_namespace.h"
#include "axiom_node.h"

AXIS2_BEGIN_DECLS

/* New element named localname in namespace ns (NULL for none) with its node, stored in
 * *node and appended to parent when parent is not NULL (otherwise a detached root). The
 * namespace is declared on the new element unless the same URI and prefix are already in
 * scope. Returns NULL (and *node NULL) for a NULL localname or node or when out of memory. */
AXIS2_EXTERN axiom_element_t *axiom_element_create(const axutil_env_t *env, axiom_node_t *parent,
                                                   const axis2_char_t *localname, axiom_namespace_t *ns,
                                                   axiom_node_t **node);
/* The same with the name's local part, URI and prefix. */
AXIS2_EXTERN axiom_element_t *axiom_element_create_with_qname(const axutil_env_t *env, axiom_node_t *parent,
                                                              const axutil_qname_t *qname, axiom_node_t **node);

AXIS2_EXTERN axis2_char_t *axiom_element_get_localname(axiom_element_t *element, const axutil_env_t *env);
AXIS2_EXTERN axis2_status_t axiom_element_set_localname(axiom_element_t *element, const axutil_env_t *env,
                                                        const axis2_char_t *localname);
/* The element's own namespace, NULL for none; owned by the tree. */
AXIS2_EXTERN axiom_namespace_t *axiom_element_get_namespace(axiom_element_t *element, const axutil_env_t *env,
                                                            axiom_node_t *node);
/* Makes ns the element's namespace, declaring it as axiom_element_create does. */
AXIS2_EXTERN axis2_status_t axiom_element_set_namespace(axiom_element_t *element, const axutil_env_t *env,
                                                        axiom_namespace_t *ns, axiom_node_t *node);
/* Qualified name (localname, namespace URI, prefix), owned by the element. */
AXIS2_EXTERN axutil_qname_t *axiom_element_get_qname(axiom_element_t *element, const axutil_env_t *env,
                                                     axiom_node_t *node);

/* Declares ns on the element. Fails (the tree still keeps ns) when the prefix is already
 * declared on this element for another URI; succeeds without change for the same URI. */
AXIS2_EXTERN axis2_status_t axiom_element_declare_namespace(axiom_element_t *element, const axutil_env_t *env,
                                                            axiom_node_t *node, axiom_namespace_t *ns);
AXIS2_EXTERN axis2_status_t axiom_element_declare_namespace_assume_param_ownership(axiom_element_t *element,
                                                                                   const axutil_env_t *env,
                                                                                   axiom_namespace_t *ns);
/* The namespace in scope at the element (declared on it or on an ancestor) whose URI is uri
 * and, when prefix is not NULL, whose prefix is prefix. NULL when none. */
AXIS2_EXTERN axiom_namespace_t *axiom_element_find_namespace(axiom_element_t *element, const axutil_env_t *env,
                                                             axiom_node_t *node, const axis2_char_t *uri,
                                                             const axis2_char_t *prefix);
/* The same among the namespaces declared on the element itself. */
AXIS2_EXTERN axiom_namespace_t *axiom_element_find_declared_namespace(axiom_element_t *element,
                                                                      const axutil_env_t *env,
                                                                      const axis2_char_t *uri,
                                                                      const axis2_char_t *prefix);
/* The namespaces declared on the element, keyed by prefix ("" for the default); owned by
 * the element. NULL when none. */
AXIS2_EXTERN axutil_hash_t *axiom_element_get_namespaces(axiom_element_t *element, const axutil_env_t *env);

/* Adds an attribute, which then belongs to the element; an attribute of the same qualified
 * name (text form with prefix) is replaced and freed. */
AXIS2_EXTERN axis2_status_t axiom_element_add_attribute(axiom_element_t *element, const axutil_env_t *env,
                                                        axiom_attribute_t *attribute, axiom_node_t *node);
/* The attribute table, keyed by the text form (axutil_qname_to_string) of each attribute's
 * qualified name: "local", "local|uri" or "local|uri|prefix". Owned by the element; NULL
 * when the element has no attribute. */
AXIS2_EXTERN axutil_hash_t *axiom_element_get_all_attributes(axiom_element_t *element, const axutil_env_t *env);
/* The attribute whose local name and URI equal the name's (the prefix is not compared). */
AXIS2_EXTERN axiom_attribute_t *axiom_element_get_attribute(axiom_element_t *element, const axutil_env_t *env,
                                                            axutil_qname_t *qname);
AXIS2_EXTERN axis2_char_t *axiom_element_get_attribute_value(axiom_element_t *element, const axutil_env_t *env,
                                                             axutil_qname_t *qname);
/* The value of the attribute whose name as written equals name: "prefix:local" for an
 * attribute with a prefixed namespace, "local" otherwise. So a prefixed xsi:nil is found by
 * "xsi:nil" and not by "nil", and an unprefixed nil by "nil". Owned by the attribute. */
AXIS2_EXTERN axis2_char_t *axiom_element_get_attribute_value_by_name(axiom_element_t *element,
                                                                     const axutil_env_t *env,
                                                                     const axis2_char_t *name);

/* The concatenation of the element's text children (comments and child elements are passed
 * over); NULL when it has no text child. Owned by the element, valid until the tree changes. */
AXIS2_EXTERN axis2_char_t *axiom_element_get_text(axiom_element_t *element, const axutil_env_t *env,
                                                  axiom_node_t *node);
/* Replaces every text child with one text node holding a copy of text. */
AXIS2_EXTERN axis2_status_t axiom_element_set_text(axiom_element_t *element, const axutil_env_t *env,
                                                   const axis2_char_t *text, axiom_node_t *node);

/* The first child element and its node (stored in *child_node when not NULL). */
AXIS2_EXTERN axiom_element_t *axiom_element_get_first_element(axiom_element_t *element, const axutil_env_t *env,
                                                              axiom_node_t *node, axiom_node_t **child_node);
/* The first child element whose qualified name equals qname (axutil_qname_equals). */
AXIS2_EXTERN axiom_element_t *axiom_element_get_first_child_with_qname(axiom_element_t *element,
                                                                       const axutil_env_t *env,
                                                                       axutil_qname_t *qname, axiom_node_t *node,
                                                                       axiom_node_t **child_node);

/* axiom_node_to_string of the element's node. */
AXIS2_EXTERN axis2_char_t *axiom_element_to_string(axiom_element_t *element, const axutil_env_t *env,
                                                   axiom_node_t *node);

AXIS2_END_DECLS

#endif
