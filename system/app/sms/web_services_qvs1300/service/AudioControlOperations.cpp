// The twelve audio control operations: mute, gain, bass management, global EQ, AutoEQ mode
// and forced PCM. Reads answer from the parameter client's cache; changes go to its setters
// (or to the state manager) without waiting for the processor; the controlling operations
// are refused while another client holds AutoEQ mode.
#include <functional>
#include <string>

#include "HandlerSupport.h"
#include "axis2_skel_SiteControl_v1_1.h"

namespace {

using sitecontrol::handle;
using sitecontrol::parameters;
using sitecontrol::mayControl;

// Default-constructed, and passed to the four parameter setters called below: a handler replies as
// soon as the setter returns, so there is nobody to notify later.
const rpc::ParameterManager::Listener kNoListener;

// A controlling operation: refused by the control lock (its fault stored), or a new response
// on which act has run.
template <typename Response, typename Fault, typename Act>
Response* control(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, Fault* fault, int errorCode,
                  const char* operation, Response* (*create)(const axutil_env_t*), Act act)
{
    // The lock check runs inside handle too, so an exception from any step ends as a log entry and
    // a null response instead of leaving the exported C function. The lambda names its return type
    // because one path returns nullptr and the other a Response*, from which no common type could
    // be deduced.
    return handle<Response>(operation, [&]() -> Response* {
        // Checked before create and act: a refused call allocates no response and changes nothing,
        // and the caller gets null together with the fault stored under errorCode.
        if (!mayControl(env, msgCtx, fault, errorCode, operation))
            return nullptr;
        Response* response = create(env);
        // act runs before this function returns, so callers may capture env, request and msgCtx by
        // reference. It receives the response for an operation that reports a result, such as
        // enableAutoEqMode; the plain setters ignore it and reply with the response as created.
        act(response);
        return response;
    });
}

// A reading operation that answers one cached flag: a new response holding it, and the debug
// line "<operation>: 1|0" unless logged is false.
template <typename Response>
Response* answerFlag(const axutil_env_t* env, const char* operation, Response* (*create)(const axutil_env_t*),
                     axis2_status_t (*set)(Response*, const axutil_env_t*, axis2_bool_t),
                     bool (rpc::ParameterManager::*get)() const, bool logged = true)
{
    // Response is deduced from both create and set, so a mismatched pair of binding functions does
    // not compile. The value comes through a pointer to a const member of the parameter client, so
    // a flag held by the state manager, such as AutoEQ mode, cannot use this helper.
    return handle<Response>(operation, [&]() {
        Response* response = create(env);
        // A pointer to member needs a raw pointer on its left, hence get(). The temporary Ptr from
        // parameters() exists until the end of this statement and so covers the whole call.
        const bool value = (parameters().get()->*get)();
        set(response, env, value ? AXIS2_TRUE : AXIS2_FALSE);
        if (logged)
            LOG4CXX_DEBUG(WebServicesUtils::logger(), operation << ": " << (value ? 1 : 0));
        return response;
    });
}

}  // namespace

extern "C" {

AXIS2_EXTERN adb_setMuteResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setMute(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_setMuteRequest_t* request,
    axis2_skel_SiteControl_v1_1_setMute_fault* fault)
{
    return control(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_SETMUTE_FAULT_FAULT, "setMute",
                   adb_setMuteResponse_create, [&](adb_setMuteResponse_t*) {
                       // axis2_bool_t is an integer type, and the comparison turns it into a bool:
                       // 0 unmutes, 1 or another non-zero value mutes.
                       parameters()->setGlobalMute(adb_setMuteRequest_get_shouldBeMuted(request, env) != AXIS2_FALSE,
                                                   kNoListener);
                   });
}

AXIS2_EXTERN adb_getMuteResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getMute(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getMuteRequest_t*, axis2_skel_SiteControl_v1_1_getMute_fault*)
{
    // Reading does not consult the control lock, so a client that is locked out of setMute can
    // still follow the state.
    return answerFlag(env, "getMute", adb_getMuteResponse_create, adb_getMuteResponse_set_isMuted,
                      &rpc::ParameterManager::getGlobalMute);
}

AXIS2_EXTERN adb_setGainResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setGain(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_setGainRequest_t* request,
    axis2_skel_SiteControl_v1_1_setGain_fault* fault)
{
    return control(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_SETGAIN_FAULT_FAULT, "setGain",
                   adb_setGainResponse_create, [&](adb_setGainResponse_t*) {
                       parameters()->setGlobalGain(adb_setGainRequest_get_gain(request, env), kNoListener);
                   });
}

AXIS2_EXTERN adb_getGainResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getGain(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getGainRequest_t*, axis2_skel_SiteControl_v1_1_getGain_fault*)
{
    // Written out because answerFlag takes bool getters and the gain is an int. The local keeps
    // the reply and the debug line on the same number even if the cache changes in between.
    return handle<adb_getGainResponse_t>("getGain", [&]() {
        adb_getGainResponse_t* response = adb_getGainResponse_create(env);
        const int gain = parameters()->getGlobalGain();
        adb_getGainResponse_set_gain(response, env, gain);
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "getGain: " << gain);
        return response;
    });
}

AXIS2_EXTERN adb_isBassManagementEnabledResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_isBassManagementEnabled(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_isBassManagementEnabledRequest_t*,
    axis2_skel_SiteControl_v1_1_isBassManagementEnabled_fault*)
{
    return answerFlag(env, "isBassManagementEnabled", adb_isBassManagementEnabledResponse_create, adb_isBassManagementEnabledResponse_set_enabled,
                      &rpc::ParameterManager::isBassManagementEnabled);
}

AXIS2_EXTERN adb_enableBassManagementResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_enableBassManagement(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_enableBassManagementRequest_t* request,
    axis2_skel_SiteControl_v1_1_enableBassManagement_fault* fault)
{
    return control(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_ENABLEBASSMANAGEMENT_FAULT_FAULT,
                   "enableBassManagement", adb_enableBassManagementResponse_create,
                   [&](adb_enableBassManagementResponse_t*) {
                       // The setter's outcome is not reported: the response means that the change
                       // was passed on, not that the processor has applied it.
                       parameters()->enableBassManagement(
                           adb_enableBassManagementRequest_get_enable(request, env) != AXIS2_FALSE, kNoListener);
                   });
}

AXIS2_EXTERN adb_isGlobalEqEnabledResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_isGlobalEqEnabled(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_isGlobalEqEnabledRequest_t*,
    axis2_skel_SiteControl_v1_1_isGlobalEqEnabled_fault*)
{
    return answerFlag(env, "isGlobalEqEnabled", adb_isGlobalEqEnabledResponse_create, adb_isGlobalEqEnabledResponse_set_enabled,
                      &rpc::ParameterManager::isGlobalEqEnabled);
}

AXIS2_EXTERN adb_enableGlobalEqResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_enableGlobalEq(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_enableGlobalEqRequest_t* request,
    axis2_skel_SiteControl_v1_1_enableGlobalEq_fault* fault)
{
    return control(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_ENABLEGLOBALEQ_FAULT_FAULT, "enableGlobalEq",
                   adb_enableGlobalEqResponse_create, [&](adb_enableGlobalEqResponse_t*) {
                       // Converted once, so that the log line and the setter use the same value.
                       const bool enable = adb_enableGlobalEqRequest_get_enable(request, env) != AXIS2_FALSE;
                       AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Received enableGlobalEq %i", enable ? 1 : 0);
                       parameters()->enableGlobalEq(enable, kNoListener);
                   });
}

AXIS2_EXTERN adb_isAutoEqModeEnabledResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_isAutoEqModeEnabled(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_isAutoEqModeEnabledRequest_t*,
    axis2_skel_SiteControl_v1_1_isAutoEqModeEnabled_fault*)
{
    // The mode every worker shares, so that a worker started after AutoEQ was taken agrees.
    return handle<adb_isAutoEqModeEnabledResponse_t>("isAutoEqModeEnabled", [&]() {
        adb_isAutoEqModeEnabledResponse_t* response = adb_isAutoEqModeEnabledResponse_create(env);
        const bool value = StateManager::instance()->isAutoEqModeEnabled();
        adb_isAutoEqModeEnabledResponse_set_enabled(response, env, value ? AXIS2_TRUE : AXIS2_FALSE);
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "isAutoEqModeEnabled: " << (value ? 1 : 0));
        return response;
    });
}

AXIS2_EXTERN adb_enableAutoEqModeResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_enableAutoEqMode(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_enableAutoEqModeRequest_t* request,
    axis2_skel_SiteControl_v1_1_enableAutoEqMode_fault* fault)
{
    // While one client holds AutoEQ mode, another client's request is refused by control before
    // setAutoEqMode is reached, whether it asks to enable or to disable the mode.
    return control(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_ENABLEAUTOEQMODE_FAULT_FAULT, "enableAutoEqMode",
                   adb_enableAutoEqModeResponse_create, [&](adb_enableAutoEqModeResponse_t* response) {
                       const bool enable = adb_enableAutoEqModeRequest_get_enable(request, env) != AXIS2_FALSE;
                       // The same lookup that mayControl uses, so the state manager gets the
                       // change under the address by which it judged the lock.
                       const std::string peer = WebServicesUtils::getPeerIpAddressFromContext(env, msgCtx);
                       const bool done = StateManager::instance()->setAutoEqMode(peer, enable);
                       // A false from the state manager gives an ordinary reply and not a fault:
                       // done true is answered as result 1, done false as 0.
                       adb_enableAutoEqModeResponse_set_result(response, env, done ? 1 : 0);
                   });
}

AXIS2_EXTERN adb_isForcePcmControlEnabledResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_isForcePcmControlEnabled(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_isForcePcmControlEnabledRequest_t*,
    axis2_skel_SiteControl_v1_1_isForcePcmControlEnabled_fault*)
{
    // The last argument suppresses the debug line; the reply is formed as for the other flags.
    return answerFlag(env, "isForcePcmControlEnabled", adb_isForcePcmControlEnabledResponse_create, adb_isForcePcmControlEnabledResponse_set_enabled,
                      &rpc::ParameterManager::isForcePcmControlEnabled, false);
}

AXIS2_EXTERN adb_forcePcmControlResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_forcePcmControl(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_forcePcmControlRequest_t* request,
    axis2_skel_SiteControl_v1_1_forcePcmControl_fault*)
{
    // Calls handle directly, since it uses neither the message context nor the fault; the outcome
    // travels in result, 1 when the state manager reports success and 0 when it does not.
    return handle<adb_forcePcmControlResponse_t>("forcePcmControl", [&]() {
        const bool force = adb_forcePcmControlRequest_get_enable(request, env) != AXIS2_FALSE;
        // Logged before the state manager is called, so the attempt is on record even if that call
        // throws and no response is returned.
        LOG4CXX_INFO(WebServicesUtils::logger(), "forcePcmControl - " << (force ? 1 : 0));
        adb_forcePcmControlResponse_t* response = adb_forcePcmControlResponse_create(env);
        const bool done = StateManager::instance()->forcePcmControl(force);
        adb_forcePcmControlResponse_set_result(response, env, done ? 1 : 0);
        return response;
    });
}

}  // extern "C"
