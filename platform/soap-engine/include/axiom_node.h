/* Nodes of an XML tree. A node holds one data element (an element, a text, a comment or
 * a data source) and links to its parent, children and siblings. A tree owns all its
 * nodes and their data elements: axiom_node_free_tree frees a node with everything below
 * it. Trees are used by one thread at a time. */
#ifndef AXIOM_NODE_H
#define AXIOM_NODE_H

#include "axutil_utils.h"

AXIS2_BEGIN_DECLS

typedef enum axiom_types {
    AXIOM_INVALID = 0,
    AXIOM_DOCUMENT,
    AXIOM_ELEMENT,
    AXIOM_DOCTYPE,
    AXIOM_COMMENT,
    AXIOM_ATTRIBUTE,
    AXIOM_NAMESPACE,
    AXIOM_PROCESSING_INSTRUCTION,
    AXIOM_TEXT,
    AXIOM_DATA_SOURCE
} axiom_types_t;

typedef struct axiom_node axiom_node_t;
typedef struct axiom_element axiom_element_t;
typedef struct axiom_attribute axiom_attribute_t;
typedef struct axiom_namespace axiom_namespace_t;
typedef struct axiom_text axiom_text_t;
typedef struct axiom_comment axiom_comment_t;
typedef struct axiom_data_source axiom_data_source_t;

/* New detached node without data element (AXIOM_INVALID). NULL when out of memory. */
AXIS2_EXTERN axiom_node_t *axiom_node_create(const axutil_env_t *env);

/* Detaches the node from its parent and frees it with all its descendants. NULL is ignored. */
AXIS2_EXTERN void axiom_node_free_tree(axiom_node_t *node, const axutil_env_t *env);

/* Appends child as the last child of parent, detaching it first from any parent it has. */
AXIS2_EXTERN axis2_status_t axiom_node_add_child(axiom_node_t *parent, const axutil_env_t *env,
                                                 axiom_node_t *child);
/* Takes the node out of its parent; it becomes a detached tree of its own (the caller's). */
AXIS2_EXTERN axiom_node_t *axiom_node_detach(axiom_node_t *node, const axutil_env_t *env);
AXIS2_EXTERN axis2_status_t axiom_node_insert_sibling_after(axiom_node_t *node, const axutil_env_t *env,
                                                            axiom_node_t *sibling);
AXIS2_EXTERN axis2_status_t axiom_node_insert_sibling_before(axiom_node_t *node, const axutil_env_t *env,
                                                             axiom_node_t *sibling);

/* Navigation; each returns NULL when there is no such node. */
AXIS2_EXTERN axiom_node_t *axiom_node_get_parent(axiom_node_t *node, const axutil_env_t *env);
AXIS2_EXTERN axiom_node_t *axiom_node_get_first_child(axiom_node_t *node, const axutil_env_t *env);
AXIS2_EXTERN axiom_node_t *axiom_node_get_last_child(axiom_node_t *node, const axutil_env_t *env);
AXIS2_EXTERN axiom_node_t *axiom_node_get_next_sibling(axiom_node_t *node, const axutil_env_t *env);
AXIS2_EXTERN axiom_node_t *axiom_node_get_previous_sibling(axiom_node_t *node, const axutil_env_t *env);
/* The first child that is an element. */
AXIS2_EXTERN axiom_node_t *axiom_node_get_first_element(axiom_node_t *node, const axutil_env_t *env);

AXIS2_EXTERN axiom_types_t axiom_node_get_node_type(axiom_node_t *node, const axutil_env_t *env);
/* The data element (axiom_element_t*, axiom_text_t*, axiom_comment_t* or
 * axiom_data_source_t* by node type), owned by the node; NULL for none. */
AXIS2_EXTERN void *axiom_node_get_data_element(axiom_node_t *node, const axutil_env_t *env);

/* Writes the node and its descendants as XML: elements with their attributes and
 * namespace declarations (a prefix used but not declared in scope is declared where it is
 * used), texts escaped, comments, data sources verbatim. Returns a new string that the
 * caller frees; NULL when out of memory. */
AXIS2_EXTERN axis2_char_t *axiom_node_to_string(axiom_node_t *node, const axutil_env_t *env);

/* Reads an XML document from a NUL-terminated buffer and returns its root element node as
 * a detached tree (the caller's), with every text (white space included) and comment
 * inside the root kept. Nothing outside the buffer is read: a document with a DOCTYPE is
 * refused (AXIS2_ERROR_XML_DOCTYPE_NOT_ALLOWED) and no entity, DTD or network resource is
 * ever loaded. Malformed XML gives NULL with AXIS2_ERROR_XML_PARSE_FAILED (the error
 * message then says what failed). */
AXIS2_EXTERN axiom_node_t *axiom_node_create_from_buffer(const axutil_env_t *env, const axis2_char_t *buffer);
/* The same for a buffer of length bytes that need not be terminated. */
AXIS2_EXTERN axiom_node_t *axiom_node_create_from_memory(const axutil_env_t *env, const axis2_char_t *buffer,
                                                         size_t length);

AXIS2_END_DECLS

#endif
