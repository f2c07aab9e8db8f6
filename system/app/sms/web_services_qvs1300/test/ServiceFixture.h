// Shared set-up of the service's tests: the binding fixture plus message contexts, calls
// of the skeleton as the engine makes them, and a raw peer on the bus.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "BindingFixture.h"
#include "StateManager.h"
#include "ClientFixture.h"
#include "TestSupport.h"
#include "axis2_svc_skeleton.h"
#include "axutil_property.h"
#include "axutil_qname.h"
#include "axutil_string_util.h"

extern "C" int axis2_get_instance(axis2_svc_skeleton_t** inst, const axutil_env_t* env);
extern "C" int axis2_remove_instance(axis2_svc_skeleton_t* inst, const axutil_env_t* env);

namespace servicetest {

using rpctest::eventually;
using sktest::zeroed;

// An AutoEQ mode echo as the audio processor sends it.
inline ipc::AutoEqModeMessage_10 autoEqEcho(bool enable, const std::string& owner, const std::string& token)
{
    ipc::AutoEqModeMessage_10 m = zeroed<ipc::AutoEqModeMessage_10>();
    m.direction = ipc::MESSAGEDIRECTION_RESPONSE;
    m.enable = enable;
    std::strncpy(m.owner, owner.c_str(), sizeof(m.owner) - 1);
    std::strncpy(m.token, token.c_str(), sizeof(m.token) - 1);
    return m;
}

class ServiceTest : public bindingtest::BindingTest {
protected:
    ~ServiceTest() override
    {
        for (axis2_msg_ctx_t* ctx : contexts_)
            axis2_msg_ctx_free(ctx, env);
    }
    // A message context naming the operation, with the client's address unless it is null.
    axis2_msg_ctx_t* context(const std::string& operation, const char* peer = "127.0.0.1")
    {
        axis2_msg_ctx_t* ctx = axis2_msg_ctx_create(env);
        axutil_qname_t* qname = axutil_qname_create(env, operation.c_str(), nullptr, nullptr);
        axis2_op_t* op = axis2_op_create_with_qname(env, qname);
        axutil_qname_free(qname, env);
        axis2_msg_ctx_set_op_ctx(ctx, env, axis2_op_ctx_create(env, op));
        if (peer)
            axis2_msg_ctx_set_property(ctx, env, AXIS2_PEER_IP_ADDR,
                                       axutil_property_create_with_args(env, AXIS2_SCOPE_REQUEST, AXIS2_TRUE, nullptr,
                                                                        axutil_strdup(env, peer)));
        contexts_.push_back(ctx);
        return ctx;
    }
    // What the engine gets for one request: the response element, or the fault detail that
    // on_fault supplies (under a detail element of its own), as text; "" for none.
    std::string call(axis2_svc_skeleton_t* skeleton, const std::string& operation, const std::string& body,
                     const char* peer = "127.0.0.1")
    {
        env.resetError();
        axiom_node_t* content = parse(body);
        axiom_node_t* answer = skeleton->ops->invoke(skeleton, env, content, context(operation, peer));
        if (answer)
            return text(answer);
        axiom_node_t* detail = parse("<detail/>");
        axiom_node_t* fault = skeleton->ops->on_fault(skeleton, env, detail);
        if (!fault)
            return "";
        if (axiom_node_get_parent(fault, env) == detail) {
            axis2_char_t* s = axiom_node_to_string(fault, env);
            std::string out = s ? s : "";
            AXIS2_FREE(env.env()->allocator, s);
            return out;
        }
        return text(fault);
    }
    axis2_svc_skeleton_t* skeleton()
    {
        if (!skeleton_) {
            EXPECT_EQ(axis2_get_instance(&skeleton_, env), AXIS2_SUCCESS);
        }
        return skeleton_;
    }
    void TearDown() override
    {
        if (skeleton_)
            axis2_remove_instance(skeleton_, env);
    }

    axis2_svc_skeleton_t* skeleton_ = nullptr;

private:
    std::vector<axis2_msg_ctx_t*> contexts_;
};

}  // namespace servicetest
