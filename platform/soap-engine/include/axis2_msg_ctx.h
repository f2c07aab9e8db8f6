/* The engine's view of one request: the message context with its properties and its
 * operation context, which names the operation being invoked. */
#ifndef AXIS2_MSG_CTX_H
#define AXIS2_MSG_CTX_H

#include "axutil_utils.h"

AXIS2_BEGIN_DECLS

typedef struct axis2_op axis2_op_t;
typedef struct axis2_op_ctx axis2_op_ctx_t;
typedef struct axis2_msg_ctx axis2_msg_ctx_t;

/* Name of the property that holds the client's IP address as text. */
#define AXIS2_PEER_IP_ADDR "peer_ip_addr"

/* New operation named by a copy of qname; freed with axis2_op_free. */
AXIS2_EXTERN axis2_op_t *axis2_op_create_with_qname(const axutil_env_t *env, const axutil_qname_t *qname);
AXIS2_EXTERN void axis2_op_free(axis2_op_t *op, const axutil_env_t *env);
/* The operation's qualified name, owned by the operation. */
AXIS2_EXTERN const axutil_qname_t *axis2_op_get_qname(void *op, const axutil_env_t *env);

/* New operation context that takes over op. */
AXIS2_EXTERN axis2_op_ctx_t *axis2_op_ctx_create(const axutil_env_t *env, axis2_op_t *op);
AXIS2_EXTERN void axis2_op_ctx_free(axis2_op_ctx_t *op_ctx, const axutil_env_t *env);
AXIS2_EXTERN axis2_op_t *axis2_op_ctx_get_op(const axis2_op_ctx_t *op_ctx, const axutil_env_t *env);

/* New empty message context; freed with axis2_msg_ctx_free, which also frees its operation
 * context and properties. */
AXIS2_EXTERN axis2_msg_ctx_t *axis2_msg_ctx_create(const axutil_env_t *env);
AXIS2_EXTERN void axis2_msg_ctx_free(axis2_msg_ctx_t *msg_ctx, const axutil_env_t *env);
/* Takes over op_ctx (a previous one is freed). */
AXIS2_EXTERN axis2_status_t axis2_msg_ctx_set_op_ctx(axis2_msg_ctx_t *msg_ctx, const axutil_env_t *env,
                                                     axis2_op_ctx_t *op_ctx);
AXIS2_EXTERN axis2_op_ctx_t *axis2_msg_ctx_get_op_ctx(const axis2_msg_ctx_t *msg_ctx, const axutil_env_t *env);
/* Stores the property under a copy of key, taking it over; a previous property of that
 * key is freed; a NULL property removes the key. On failure (out of memory) the property
 * stays the caller's. */
AXIS2_EXTERN axis2_status_t axis2_msg_ctx_set_property(axis2_msg_ctx_t *msg_ctx, const axutil_env_t *env,
                                                       const axis2_char_t *key, axutil_property_t *property);
/* The property of that key, owned by the context; NULL when absent. */
AXIS2_EXTERN axutil_property_t *axis2_msg_ctx_get_property(const axis2_msg_ctx_t *msg_ctx,
                                                           const axutil_env_t *env, const axis2_char_t *key);

AXIS2_END_DECLS

#endif
