// Echo service for the host's tests and benchmark.
//
// A request whose body element is named "fail" fails: invoke sets the error number given
// in its child "errno" and returns NULL. Any other request is answered with
//   <echo xmlns="urn:quorin:test:echo"><operation>OP</operation><peer>ADDR</peer></echo>
// where OP is the local name of the operation in the message context and ADDR the
// "peer_ip_addr" property. on_fault answers with
//   <echoFault><errno>N</errno><sameThread>true|false</sameThread></echoFault>
// telling whether it runs on the thread of the invoke that failed. axis2_remove_instance
// logs "echo service released" at info level.
#include <cstdlib>
#include <string>

#include "axis2_svc_skeleton.h"

namespace {

constexpr const char* kEchoNs = "urn:quorin:test:echo";

thread_local bool failedOnThisThread = false;

const char* operationName(axis2_msg_ctx_t* msgCtx, const axutil_env_t* env) {
    axis2_op_ctx_t* opCtx = axis2_msg_ctx_get_op_ctx(msgCtx, env);
    axis2_op_t* op = opCtx ? axis2_op_ctx_get_op(opCtx, env) : nullptr;
    const axutil_qname_t* qname = op ? axis2_op_get_qname(op, env) : nullptr;
    return qname ? axutil_qname_get_localpart(qname, env) : "";
}

const char* peerAddress(axis2_msg_ctx_t* msgCtx, const axutil_env_t* env) {
    axutil_property_t* property = axis2_msg_ctx_get_property(msgCtx, env, AXIS2_PEER_IP_ADDR);
    void* value = property ? axutil_property_get_value(property, env) : nullptr;
    return value ? static_cast<const char*>(value) : "";
}

void textChild(const axutil_env_t* env, axiom_node_t* parent, const char* name, const char* text) {
    axiom_node_t* node = nullptr;
    axiom_element_t* element = axiom_element_create(env, parent, name, nullptr, &node);
    if (element) axiom_element_set_text(element, env, text, node);
}

int init(axis2_svc_skeleton_t*, const axutil_env_t*) { return AXIS2_SUCCESS; }

axiom_node_t* invoke(axis2_svc_skeleton_t*, const axutil_env_t* env, axiom_node_t* node, axis2_msg_ctx_t* msgCtx) {
    failedOnThisThread = false;
    auto* content = static_cast<axiom_element_t*>(axiom_node_get_data_element(node, env));
    if (content && axutil_strcmp(axiom_element_get_localname(content, env), "fail") == 0) {
        axiom_node_t* errnoNode = nullptr;
        axiom_element_t* errnoElement = axiom_element_get_first_element(content, env, node, &errnoNode);
        const char* text = errnoElement ? axiom_element_get_text(errnoElement, env, errnoNode) : nullptr;
        AXIS2_ERROR_SET(env->error, text ? std::atoi(text) : 0, AXIS2_FAILURE);
        failedOnThisThread = true;
        return nullptr;
    }
    axiom_namespace_t* ns = axiom_namespace_create(env, kEchoNs, nullptr);
    axiom_node_t* echo = nullptr;
    if (!ns || !axiom_element_create(env, nullptr, "echo", ns, &echo)) {
        axiom_namespace_free(ns, env);
        return nullptr;
    }
    textChild(env, echo, "operation", operationName(msgCtx, env));
    textChild(env, echo, "peer", peerAddress(msgCtx, env));
    return echo;
}

axiom_node_t* onFault(axis2_svc_skeleton_t*, const axutil_env_t* env, axiom_node_t* parent) {
    axiom_node_t* fault = nullptr;
    if (!axiom_element_create(env, parent, "echoFault", nullptr, &fault)) return nullptr;
    textChild(env, fault, "errno", std::to_string(axutil_error_get_error_number(env->error)).c_str());
    textChild(env, fault, "sameThread", failedOnThisThread ? "true" : "false");
    failedOnThisThread = false;
    return fault;
}

int freeSkeleton(axis2_svc_skeleton_t* skeleton, const axutil_env_t* env) {
    if (skeleton) AXIS2_FREE(env->allocator, skeleton);
    return AXIS2_SUCCESS;
}

const axis2_svc_skeleton_ops_t kOps = {init, invoke, onFault, freeSkeleton, nullptr};

}  // namespace

extern "C" AXIS2_EXPORT int axis2_get_instance(axis2_svc_skeleton_t** inst, const axutil_env_t* env) {
    auto* skeleton = static_cast<axis2_svc_skeleton_t*>(AXIS2_MALLOC(env->allocator, sizeof(axis2_svc_skeleton_t)));
    if (!skeleton) return AXIS2_FAILURE;
    skeleton->ops = &kOps;
    skeleton->func_array = nullptr;
    *inst = skeleton;
    return AXIS2_SUCCESS;
}

extern "C" AXIS2_EXPORT int axis2_remove_instance(axis2_svc_skeleton_t* inst, const axutil_env_t* env) {
    if (!inst) return AXIS2_FAILURE;
    AXIS2_LOG_INFO(env->log, AXIS2_LOG_SI, "echo service released");
    return inst->ops->free(inst, env);
}
