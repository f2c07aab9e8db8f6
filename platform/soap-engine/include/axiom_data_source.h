/* Data sources: nodes whose content is a byte stream written out verbatim, unescaped, in
 * place of the node. Whoever fills the stream is responsible for it being well-formed XML. */
#ifndef AXIOM_DATA_SOURCE_H
#define AXIOM_DATA_SOURCE_H

#include "axiom_node.h"

AXIS2_BEGIN_DECLS

/* New data source with an empty stream and its node, stored in *node and appended to parent
 * when parent is not NULL. NULL when out of memory. */
AXIS2_EXTERN axiom_data_source_t *axiom_data_source_create(const axutil_env_t *env, axiom_node_t *parent,
                                                           axiom_node_t **node);
/* The stream, owned by the data source. */
AXIS2_EXTERN axutil_stream_t *axiom_data_source_get_stream(axiom_data_source_t *data_source,
                                                           const axutil_env_t *env);

AXIS2_END_DECLS

#endif
