#pragma once
// What every group of operation handlers shares: the worker's parameter client, the guard
// that keeps exceptions inside the exported functions, and the control lock.
#include <string>

#include "StateManager.h"
#include "WebServicesUtils.h"

namespace sitecontrol {

inline rpc::ParameterManager::Ptr parameters()
{
    return StateManager::instance()->getParameterManager();
}

// Runs body; an exception is logged and the handler returns no document.
template <typename Response, typename Body>
Response* handle(const char* function, Body body)
{
    return WebServicesUtils::guarded(function, static_cast<Response*>(nullptr), body);
}

// The control lock: true when the caller may go on; otherwise the fault is stored and the
// refusal logged.
template <typename Fault>
bool mayControl(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, Fault* fault, int errorCode, const char* operation)
{
    const std::string peer = WebServicesUtils::getPeerIpAddressFromContext(env, msgCtx);
    if (StateManager::instance()->isPeerAllowedToControlSystem(peer))
        return true;
    LOG4CXX_DEBUG(WebServicesUtils::logger(),
                  operation << " ignored because peer is locked out from controlling the system");
    fault->Fault = WebServicesUtils::generateFaultHelper(env, errorCode, kFaultReasonOperationProhibitedAutoEqMode);
    return false;
}

}  // namespace sitecontrol
