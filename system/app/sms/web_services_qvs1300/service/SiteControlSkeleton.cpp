// The service skeleton of SiteControl v1.1: the two entry points the engine looks up, the
// skeleton's operations, the dispatcher and the fault element.
#include <cstring>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include <boost/thread/thread.hpp>
#include <log4cxx/mdc.h>

#include "OperationRunner.h"
#include "StateManager.h"
#include "WebServicesUtils.h"
#include "axis2_svc_skeleton.h"
#include "axutil_string_util.h"
#include "smi_namespaces.h"

extern "C" {

// The engine's struct is the first member, so a pointer to it is also a pointer to the whole
// allocation. The free operation relies on this when it releases the block through the base
// pointer.
typedef struct axis2_svc_skel_SiteControl_v1_1 {
    axis2_svc_skeleton_t svc_skeleton;
} axis2_svc_skel_SiteControl_v1_1_t;

}  // extern "C"

namespace {

// The fault raised by the request being answered on this thread. The engine calls on_fault
// on the thread of the invoke that failed, right after it, so concurrent requests never see
// each other's fault.
thread_local axis2_skel_SiteControl_v1_1_fault pendingFault;

constexpr const char* kGenericFaultText = "SiteControl_v1_1|" SMI_NS_V1 " failed";

// Frees this thread's fault document, if there is one. The reference makes the null assignment
// reach pendingFault itself, so a second call does nothing instead of freeing twice. The document
// is reached through getWayCount_fault whichever operation ran, which relies on the operations'
// faults sharing that storage.
void dropPendingFault(const axutil_env_t* env)
{
    adb_faultE0_t*& document = pendingFault.getWayCount_fault.Fault;
    if (document) {
        adb_faultE0_free(document, env);
        document = nullptr;
    }
}

// The request threads' log lines carry the worker's process and thread ids.
void putThreadContext()
{
    // The logging context belongs to the thread, so one setting lasts for all its later requests.
    // The flag is set last: if a put throws, the next request on this thread tries again.
    thread_local bool done = false;
    if (done)
        return;
    log4cxx::MDC::put("pid", std::to_string(getpid()));
    std::ostringstream id;
    id << boost::this_thread::get_id();
    log4cxx::MDC::put("tid", id.str());
    done = true;
}

// Walks from the message context to the operation's local name. A null at any step gives null,
// which invoke treats like an unknown operation.
const char* operationName(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx)
{
    axis2_op_ctx_t* opCtx = msgCtx ? axis2_msg_ctx_get_op_ctx(msgCtx, env) : nullptr;
    axis2_op_t* op = opCtx ? axis2_op_ctx_get_op(opCtx, env) : nullptr;
    const axutil_qname_t* qname = op ? axis2_op_get_qname(op, env) : nullptr;
    return qname ? axutil_qname_get_localpart(qname, env) : nullptr;
}

}  // namespace

extern "C" {

int AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_init(axis2_svc_skeleton_t*, const axutil_env_t*);
axiom_node_t* AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_invoke(axis2_svc_skeleton_t*, const axutil_env_t*,
                                                                axiom_node_t*, axis2_msg_ctx_t*);
axiom_node_t* AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_on_fault(axis2_svc_skeleton_t*, const axutil_env_t*,
                                                                  axiom_node_t*);
int AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_free(axis2_svc_skeleton_t*, const axutil_env_t*);

// The slots are positional: init, invoke, on_fault, free. The engine reaches these functions only
// through this table.
static const axis2_svc_skeleton_ops_t axis2_svc_skel_SiteControl_v1_1_svc_skeleton_ops_var = {
    axis2_svc_skel_SiteControl_v1_1_init, axis2_svc_skel_SiteControl_v1_1_invoke,
    axis2_svc_skel_SiteControl_v1_1_on_fault, axis2_svc_skel_SiteControl_v1_1_free, nullptr};

axis2_svc_skeleton_t* AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_create(const axutil_env_t* env)
{
    auto* skeleton = static_cast<axis2_svc_skel_SiteControl_v1_1_t*>(
        AXIS2_MALLOC(env->allocator, sizeof(axis2_svc_skel_SiteControl_v1_1_t)));
    if (!skeleton)
        return nullptr;
    // Cleared before the table is set, so that members not assigned below are zero rather than
    // leftover heap contents.
    std::memset(skeleton, 0, sizeof(*skeleton));
    skeleton->svc_skeleton.ops = &axis2_svc_skel_SiteControl_v1_1_svc_skeleton_ops_var;
    skeleton->svc_skeleton.func_array = nullptr;
    // A state manager that cannot be built now is built by a later request's handler.
    WebServicesUtils::guarded("axis2_svc_skel_SiteControl_v1_1_create", static_cast<StateManager*>(nullptr),
                              []() { return StateManagerCreateInstance(); });
    return &skeleton->svc_skeleton;
}

// Nothing is left to do here, because create has already filled the skeleton and tried to build
// the state manager.
int AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_init(axis2_svc_skeleton_t*, const axutil_env_t*)
{
    return AXIS2_SUCCESS;
}

axiom_node_t* AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_invoke(axis2_svc_skeleton_t*, const axutil_env_t* env,
                                                                axiom_node_t* content, axis2_msg_ctx_t* msgCtx)
{
    return WebServicesUtils::guarded("axis2_svc_skel_SiteControl_v1_1_invoke", static_cast<axiom_node_t*>(nullptr),
                                     [&]() -> axiom_node_t* {
        putThreadContext();
        // Must come before the handler runs: threads are reused, and a document left from an
        // earlier request could otherwise be sent as this one's fault, or leak when overwritten.
        dropPendingFault(env);  // one that no on_fault took
        const char* name = operationName(env, msgCtx);
        // Stays -1 when the name is null, as the loop then never starts, or when no entry matches.
        // Otherwise it is the position in kOperationNames, which runOperation expects: a match on
        // the third name gives 2.
        int index = -1;
        for (int i = 0; name && i < sitecontrol::kOperationCount; ++i) {
            if (axutil_strcmp(name, sitecontrol::kOperationNames[i]) == 0) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI,
                            "axis2_svc_skel_SiteControl_v1_1 service ERROR: invalid OM parameters in request\n");
            return nullptr;
        }
        // The handler writes its fault into this thread's pendingFault, where on_fault finds it
        // after a null result.
        return sitecontrol::runOperation(index, env, content, msgCtx, &pendingFault);
    });
}

// Answers a failed invoke in one of two ways, chosen by the error number in env. A number within
// the service's own range sends the document that the handler left; any other gives a generic text
// element.
axiom_node_t* AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_on_fault(axis2_svc_skeleton_t*, const axutil_env_t* env,
                                                                  axiom_node_t* parent)
{
    return WebServicesUtils::guarded("axis2_svc_skel_SiteControl_v1_1_on_fault", static_cast<axiom_node_t*>(nullptr),
                                     [&]() -> axiom_node_t* {
        const int number = axutil_error_get_error_number(env->error);
        // Both bounds are exclusive: NONE and LAST themselves count as outside the range. A
        // document may still be pending in that case, so it is dropped before the generic element
        // is built.
        if (number <= AXIS2_SKEL_SITECONTROL_V1_1_ERROR_NONE || number >= AXIS2_SKEL_SITECONTROL_V1_1_ERROR_LAST) {
            dropPendingFault(env);
            axiom_node_t* node = nullptr;
            // The generic element is created under parent, whereas the handler's document below is
            // serialized with no parent and returned as a node of its own.
            axiom_element_t* element = axiom_element_create(env, parent, "fault", nullptr, &node);
            if (!element)
                return nullptr;
            axiom_element_set_text(element, env, kGenericFaultText, node);
            return node;
        }
        adb_faultE0_t*& document = pendingFault.getWayCount_fault.Fault;
        if (!document)
            return nullptr;
        // Serialized before the drop, since dropping frees the document that the serializer reads.
        axiom_node_t* node = adb_faultE0_serialize(document, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr);
        dropPendingFault(env);
        return node;
    });
}

// Releases only the skeleton's memory; the state manager that create asked for is left alone. A
// null skeleton is accepted and still reports success.
int AXIS2_CALL axis2_svc_skel_SiteControl_v1_1_free(axis2_svc_skeleton_t* skeleton, const axutil_env_t* env)
{
    if (skeleton)
        AXIS2_FREE(env->allocator, skeleton);
    return AXIS2_SUCCESS;
}

// The engine's way in: it makes a skeleton and stores it in inst only on success, so a failed call
// leaves the caller's pointer as it was.
AXIS2_EXPORT int axis2_get_instance(axis2_svc_skeleton_t** inst, const axutil_env_t* env)
{
    return WebServicesUtils::guarded("axis2_get_instance", static_cast<int>(AXIS2_FAILURE), [&]() {
        axis2_svc_skeleton_t* skeleton = axis2_svc_skel_SiteControl_v1_1_create(env);
        if (!skeleton)
            return static_cast<int>(AXIS2_FAILURE);
        *inst = skeleton;
        return static_cast<int>(AXIS2_SUCCESS);
    });
}

AXIS2_EXPORT int axis2_remove_instance(axis2_svc_skeleton_t* inst, const axutil_env_t* env)
{
    return WebServicesUtils::guarded("axis2_remove_instance", static_cast<int>(AXIS2_FAILURE), [&]() {
        if (!inst)
            return static_cast<int>(AXIS2_FAILURE);
        // Goes through the table rather than calling the free function directly, so inst must
        // still have the ops that create gave it. Unlike that function, this entry point reports
        // failure for null.
        return inst->ops->free(inst, env);
    });
}

}  // extern "C"
