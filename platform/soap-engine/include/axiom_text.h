/* Text and comment nodes. */
#ifndef AXIOM_TEXT_H
#define AXIOM_TEXT_H

#include "axiom_node.h"

AXIS2_BEGIN_DECLS

/* New text node holding a copy of value (NULL reads as ""), stored in *node and appended to
 * parent when parent is not NULL. NULL when out of memory. */
AXIS2_EXTERN axiom_text_t *axiom_text_create(const axutil_env_t *env, axiom_node_t *parent,
                                             const axis2_char_t *value, axiom_node_t **node);
/* The text, owned by the node; written escaped. */
AXIS2_EXTERN const axis2_char_t *axiom_text_get_value(axiom_text_t *text, const axutil_env_t *env);
AXIS2_EXTERN axis2_status_t axiom_text_set_value(axiom_text_t *text, const axutil_env_t *env,
                                                 const axis2_char_t *value);

/* New comment node, as axiom_text_create. */
AXIS2_EXTERN axiom_comment_t *axiom_comment_create(const axutil_env_t *env, axiom_node_t *parent,
                                                   const axis2_char_t *value, axiom_node_t **node);
AXIS2_EXTERN const axis2_char_t *axiom_comment_get_value(axiom_comment_t *comment, const axutil_env_t *env);

AXIS2_END_DECLS

#endif
