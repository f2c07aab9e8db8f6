/* The contract between the engine and a service library.
 *
 * The library exports axis2_get_instance and axis2_remove_instance (found with dlsym).
 * The engine calls axis2_get_instance once per worker process, then the skeleton's invoke
 * for each request on its request threads (several at once), and on_fault on the same
 * thread right after an invoke that returned NULL. The env of invoke and on_fault is fresh
 * per request: its error record belongs to that request. At the end the engine calls
 * axis2_remove_instance with the environment it gave axis2_get_instance. */
#ifndef AXIS2_SVC_SKELETON_H
#define AXIS2_SVC_SKELETON_H

#include "axiom.h"
#include "axis2_msg_ctx.h"

AXIS2_BEGIN_DECLS

struct axis2_conf;
struct axis2_svc_skeleton;

typedef struct axis2_svc_skeleton_ops {
    /* Called once before the first request; returns AXIS2_SUCCESS or AXIS2_FAILURE. */
    int (*init)(struct axis2_svc_skeleton *svc_skeleton, const axutil_env_t *env);
    /* Answers one request: node is the first element of the SOAP body (the engine's: the
     * service must neither free nor keep it). Returns the response element as a detached
     * tree, which the engine takes over, or NULL to fail the request. */
    axiom_node_t *(*invoke)(struct axis2_svc_skeleton *svc_skeleton, const axutil_env_t *env,
                            axiom_node_t *node, axis2_msg_ctx_t *msg_ctx);
    /* Called after invoke returned NULL; node is the engine's fault detail element. Returns
     * the node for the fault detail (a child of node or a detached tree, which the engine
     * takes over), or NULL for a fault without detail. */
    axiom_node_t *(*on_fault)(struct axis2_svc_skeleton *svc_skeleton, const axutil_env_t *env,
                              axiom_node_t *node);
    /* Releases the skeleton. */
    int (*free)(struct axis2_svc_skeleton *svc_skeleton, const axutil_env_t *env);
    /* Optional (may be NULL): initialisation with the engine's configuration. */
    int (*init_with_conf)(struct axis2_svc_skeleton *svc_skeleton, const axutil_env_t *env,
                          struct axis2_conf *conf);
} axis2_svc_skeleton_ops_t;

typedef struct axis2_svc_skeleton {
    const axis2_svc_skeleton_ops_t *ops;
    axutil_array_list_t *func_array; /* not used by the engine */
} axis2_svc_skeleton_t;

/* Signatures of the two exported entry points. */
typedef int (*axis2_get_instance_fn)(axis2_svc_skeleton_t **inst, const axutil_env_t *env);
typedef int (*axis2_remove_instance_fn)(axis2_svc_skeleton_t *inst, const axutil_env_t *env);

#define AXIS2_GET_INSTANCE_SYMBOL "axis2_get_instance"
#define AXIS2_REMOVE_INSTANCE_SYMBOL "axis2_remove_instance"

AXIS2_END_DECLS

#endif
