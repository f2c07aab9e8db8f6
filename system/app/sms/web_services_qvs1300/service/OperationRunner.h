#pragma once
// One branch of the dispatcher: read the request document, call the operation's handler,
// write its response document. The generated table (sitecontrol_operations.cpp) instantiates
// it once per operation.
#include "axis2_skel_SiteControl_v1_1.h"
#include "axutil_error.h"
#include "axutil_log.h"

namespace sitecontrol {

constexpr int kOperationCount = 32;

// The operation names in the order the dispatcher compares them.
extern const char* const kOperationNames[kOperationCount];

// Runs the operation at index of kOperationNames on the request element content.
axiom_node_t* runOperation(int index, const axutil_env_t* env, axiom_node_t* content, axis2_msg_ctx_t* msgCtx,
                           axis2_skel_SiteControl_v1_1_fault* fault);

template <typename Request, typename Response, typename Fault>
axiom_node_t* runHandler(const axutil_env_t* env, axiom_node_t* content, axis2_msg_ctx_t* msgCtx,
                         const char* requestBinding, Request* (*create)(const axutil_env_t*),
                         axis2_status_t (*deserialize)(Request*, const axutil_env_t*, axiom_node_t**, axis2_bool_t*,
                                                       axis2_bool_t),
                         axis2_status_t (*freeRequest)(Request*, const axutil_env_t*),
                         Response* (*handler)(const axutil_env_t*, axis2_msg_ctx_t*, Request*, Fault*), Fault* fault,
                         axiom_node_t* (*serialize)(Response*, const axutil_env_t*, axiom_node_t*, axiom_element_t*,
                                                    int, axutil_hash_t*, int*),
                         axis2_status_t (*freeResponse)(Response*, const axutil_env_t*))
{
    Request* request = create(env);
    axiom_node_t* at = content;
    if (!request || deserialize(request, env, &at, nullptr, AXIS2_FALSE) != AXIS2_SUCCESS) {
        if (request)
            freeRequest(request, env);
        AXIS2_ERROR_SET(env->error, AXIS2_ERROR_DATA_ELEMENT_IS_NULL, AXIS2_FAILURE);
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI,
                        "NULL returnted from the %s_deserialize: This should be due to an invalid XML",
                        requestBinding);
        return nullptr;
    }
    Response* response = handler(env, msgCtx, request, fault);
    if (!response) {
        freeRequest(request, env);
        return nullptr;
    }
    axiom_node_t* node = serialize(response, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr);
    freeResponse(response, env);
    freeRequest(request, env);
    return node;
}

}  // namespace sitecontrol
