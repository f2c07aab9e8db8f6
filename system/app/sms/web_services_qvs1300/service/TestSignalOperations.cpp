// The four test-signal operations: which signal plays and where it goes. Reads answer from
// the parameter client's cache; changes go to its setters without waiting for the processor,
// and are refused while another client holds AutoEQ mode.
#include <string>

#include "HandlerSupport.h"
#include "axis2_skel_SiteControl_v1_1.h"

namespace {

using sitecontrol::handle;
using sitecontrol::parameters;
using sitecontrol::mayControl;

// Every setter call below passes this default-constructed listener, so a set operation's response
// says only that the request was handed on, not how the change ended.
const rpc::ParameterManager::Listener kNoListener;

}  // namespace

extern "C" {

// Answers with the mode and at most one detail that belongs to it: speaker indexes, a bed channel
// or an object path. The message context and fault parameters stay unnamed because a read makes no
// control check and reports nothing through the fault.
AXIS2_EXTERN adb_getTestSignalOutputResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getTestSignalOutput(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getTestSignalOutputRequest_t*,
    axis2_skel_SiteControl_v1_1_getTestSignalOutput_fault*)
{
    return handle<adb_getTestSignalOutputResponse_t>("getTestSignalOutput", [&]() {
        const log4cxx::LoggerPtr log = WebServicesUtils::logger();
        adb_getTestSignalOutputResponse_t* response = adb_getTestSignalOutputResponse_create(env);
        const ipc::TestSignalOutputMode mode = parameters()->getTestSignalOutputMode();
        adb_testSignalOutputMode_t* outputMode = adb_testSignalOutputMode_create(env);
        // Set before the branches, so the reply carries a mode record even when no detail follows,
        // for example when the mode matches none of the three cases.
        adb_testSignalOutputMode_set_testSignalOutputMode_enum(outputMode, env,
                                                               WebServicesUtils::convertIpcOutputModeToAdb(mode));
        adb_getTestSignalOutputResponse_set_outputMode(response, env, outputMode);

        // The branches compare with the ipc:: enumerators because mode comes from the parameter
        // client. The set operation compares with the global ones of the same name from the
        // bindings, so the qualifier has to stay when code is moved between the two.
        if (mode == ipc::TESTSIGNALOUTPUTMODE_SPEAKER) {
            const rpc::ParameterManager::SpeakerIndexSet speakers = parameters()->getTestSignalOutputSpeakers();
            // An empty set is a valid answer: the client sees speaker mode with no index. The
            // early return gives the same reply as the loop would and exists apart from it only
            // for the log line.
            if (speakers.empty()) {
                LOG4CXX_DEBUG(log, "getTestSignalSpeakerFeeds has an empty speaker set");
                return response;
            }
            for (unsigned int index : speakers) {
                LOG4CXX_DEBUG(log, "adding speaker index: " << index << " for test signal");
                // Indexes go out unshifted, as the set operation takes them in: index 0 here is
                // index 0 there. An offset added on one side has to be matched on the other.
                adb_getTestSignalOutputResponse_add_speakerIndex(response, env, static_cast<int>(index));
            }
        } else if (mode == ipc::TESTSIGNALOUTPUTMODE_ARRAY) {
            const ipc::SpeakerArrayId arrayId = parameters()->getTestSignalOutputArray();
            LOG4CXX_DEBUG(log, "getTestSignalOutputMode: array: " << static_cast<int>(arrayId));
            const adb_bedChannelId_enum_t channel = WebServicesUtils::convertSpeakerArrayIdToBedChannelId(arrayId);
            // A negative conversion result means that the array has no bed channel to report. The
            // reply then keeps its mode and leaves array out instead of carrying an invalid enum
            // value.
            if (static_cast<int>(channel) >= 0) {
                adb_bedChannelId_t* array = adb_bedChannelId_create(env);
                adb_bedChannelId_set_bedChannelId_enum(array, env, channel);
                adb_getTestSignalOutputResponse_set_array(response, env, array);
            }
        } else if (mode == ipc::TESTSIGNALOUTPUTMODE_OBJECT) {
            const ipc::TestSignalObjectPath path = parameters()->getTestSignalObjectPath();
            LOG4CXX_DEBUG(log, "getTestSignalOutputMode: object: " << static_cast<int>(path));
            const adb_testSignalObjectPath_enum_t converted = WebServicesUtils::convertIpcObjectPathToAdb(path);
            // A path that is none of the two known ones leaves objectPath out.
            if (static_cast<int>(converted) >= 0) {
                adb_testSignalObjectPath_t* objectPath = adb_testSignalObjectPath_create(env);
                adb_testSignalObjectPath_set_testSignalObjectPath_enum(objectPath, env, converted);
                adb_getTestSignalOutputResponse_set_objectPath(response, env, objectPath);
            }
        }
        return response;
    });
}

// Turns one request into at most one setter call, picked by the mode. Details that belong to
// another mode are not read: a speaker request that also holds an array sends only the speakers.
AXIS2_EXTERN adb_setTestSignalOutputResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setTestSignalOutput(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_setTestSignalOutputRequest_t* request,
    axis2_skel_SiteControl_v1_1_setTestSignalOutput_fault* fault)
{
    // The return type is spelled out because the lambda returns both nullptr and a response
    // pointer; without it the two returns would deduce different types and not compile.
    return handle<adb_setTestSignalOutputResponse_t>("setTestSignalOutput", [&]() -> adb_setTestSignalOutputResponse_t* {
        // Has to come first: a refused request then reaches no setter and creates no response. The
        // fault pointer and this operation's own fault code go along, so each operation must pass
        // its own constant.
        if (!mayControl(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_SETTESTSIGNALOUTPUT_FAULT_FAULT,
                        "setTestSignalOutput"))
            return nullptr;
        adb_setTestSignalOutputResponse_t* response = adb_setTestSignalOutputResponse_create(env);
        adb_testSignalOutputMode_t* outputMode = adb_setTestSignalOutputRequest_get_outputMode(request, env);
        // A missing mode record reads as -1. When the mode matches none of the three branches,
        // nothing is sent and the caller still gets the ordinary empty response.
        const int mode = outputMode ? static_cast<int>(adb_testSignalOutputMode_get_testSignalOutputMode_enum(outputMode, env)) : -1;

        if (mode == TESTSIGNALOUTPUTMODE_SPEAKER) {
            rpc::ParameterManager::SpeakerIndexSet speakers;
            const int count = adb_setTestSignalOutputRequest_sizeof_speakerIndex(request, env);
            for (int i = 0; i < count; ++i) {
                const int entry = adb_setTestSignalOutputRequest_get_speakerIndex_at(request, env, i);
                speakers.insert(static_cast<unsigned int>(entry));
                LOG4CXX_INFO(WebServicesUtils::logger(), "adding speaker index: " << entry << " for test signal");
            }
            // Sends the whole set in one call, after the loop has gathered it. A request without
            // any index still makes the call, with an empty set.
            parameters()->setTestSignalOutputToSpeakers(speakers, kNoListener);
        } else if (mode == TESTSIGNALOUTPUTMODE_ARRAY) {
            adb_bedChannelId_t* array = adb_setTestSignalOutputRequest_get_array(request, env);
            // A missing array becomes -1 and still goes through the converter to the setter, so
            // how an unknown channel is treated is decided there and not in this handler.
            const adb_bedChannelId_enum_t channel =
                array ? adb_bedChannelId_get_bedChannelId_enum(array, env) : static_cast<adb_bedChannelId_enum_t>(-1);
            parameters()->setTestSignalOutputToArray(WebServicesUtils::convertBedChannelIdToSpeakerArrayId(channel),
                                                     kNoListener);
        } else if (mode == TESTSIGNALOUTPUTMODE_OBJECT) {
            adb_testSignalObjectPath_t* path = adb_setTestSignalOutputRequest_get_objectPath(request, env);
            // Handled like the array above: no path record gives -1, which is converted and sent
            // on rather than ending the request here.
            const adb_testSignalObjectPath_enum_t value =
                path ? adb_testSignalObjectPath_get_testSignalObjectPath_enum(path, env)
                     : static_cast<adb_testSignalObjectPath_enum_t>(-1);
            parameters()->setTestSignalOutputToObject(WebServicesUtils::convertAdbObjectPathToIpc(value), kNoListener);
        }
        return response;
    });
}

// Folds two cached values, the enabled flag and the signal type, into the single type that the
// SOAP reply has room for.
AXIS2_EXTERN adb_getTestSignalModeResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getTestSignalMode(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getTestSignalModeRequest_t*,
    axis2_skel_SiteControl_v1_1_getTestSignalMode_fault*)
{
    return handle<adb_getTestSignalModeResponse_t>("getTestSignalMode", [&]() {
        adb_getTestSignalModeResponse_t* response = adb_getTestSignalModeResponse_create(env);
        adb_testSignalType_enum_t answer = TESTSIGNALTYPE_NONE;
        const bool enabled = parameters()->getTestSignalEnabled();
        // The type counts only while the signal is enabled. With the flag off the answer stays
        // TESTSIGNALTYPE_NONE, whatever type is still cached from before.
        if (enabled)
            answer = WebServicesUtils::convertIpcSignalTypeToAdb(parameters()->getTestSignalType());
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "getTestSignalMode: " << (enabled ? 1 : 0));
        adb_testSignalType_t* signalType = adb_testSignalType_create(env);
        adb_testSignalType_set_testSignalType_enum(signalType, env, answer);
        adb_getTestSignalModeResponse_set_signalType(response, env, signalType);
        return response;
    });
}

// The reverse of getTestSignalMode: the one requested type is split into an enabled flag and a bus
// signal type.
AXIS2_EXTERN adb_setTestSignalModeResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setTestSignalMode(
    const axutil_env_t* env, axis2_msg_ctx_t* msgCtx, adb_setTestSignalModeRequest_t* request,
    axis2_skel_SiteControl_v1_1_setTestSignalMode_fault* fault)
{
    return handle<adb_setTestSignalModeResponse_t>("setTestSignalMode", [&]() -> adb_setTestSignalModeResponse_t* {
        if (!mayControl(env, msgCtx, fault, AXIS2_SKEL_SITECONTROL_V1_1_SETTESTSIGNALMODE_FAULT_FAULT,
                        "setTestSignalMode"))
            return nullptr;
        adb_setTestSignalModeResponse_t* response = adb_setTestSignalModeResponse_create(env);
        adb_testSignalType_t* signalType = adb_setTestSignalModeRequest_get_signalType(request, env);
        const adb_testSignalType_enum_t requested = signalType ? adb_testSignalType_get_testSignalType_enum(signalType, env)
                                                               : static_cast<adb_testSignalType_enum_t>(-1);
        const ipc::TestSignalType type = WebServicesUtils::convertAdbSignalTypeToIpc(requested);
        // A converted type of 0 means off. The cached type is then sent along with the false flag,
        // so that switching off does not overwrite the chosen signal. With type T playing, a
        // request for none sends (false, T), and getTestSignalMode answers none once the flag is
        // cached as off.
        if (static_cast<int>(type) != 0)
            parameters()->setTestSignalMode(true, type, kNoListener);
        else
            parameters()->setTestSignalMode(false, parameters()->getTestSignalType(), kNoListener);
        return response;
    });
}

}  // extern "C"
