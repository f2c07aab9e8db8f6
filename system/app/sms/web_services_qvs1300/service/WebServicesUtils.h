#pragma once
// Helpers of the SOAP handlers: the fault reasons, raising a fault, the client's address,
// and the guard that keeps exceptions inside the exported functions.
#include <exception>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <log4cxx/logger.h>

#include "adb_bedChannelId.h"
#include "adb_faultE0.h"
#include "adb_testSignalObjectPath.h"
#include "adb_testSignalOutputMode.h"
#include "adb_testSignalType.h"
#include "adb_veltoContentStatus.h"
#include "axis2_msg_ctx.h"
#include "axutil_env.h"
#include "messages.h"

extern const char* const kFaultReasonFileNotFound;
extern const char* const kFaultReasonInvalidArguments;
extern const char* const kFaultReasonNotImplemented;
extern const char* const kFaultReasonIoError;
extern const char* const kFaultReasonOperationProhibitedAutoEqMode;
extern const char* const kFaultReasonOperationDeprecated;

class WebServicesUtils {
public:
    // A new fault document carrying the reason; sets the environment's error number to
    // errorCode with failure status. NULL when the document cannot be built.
    static adb_faultE0_t* generateFaultHelper(const axutil_env_t* env, int errorCode, const char* faultReason);
    // The client's address as the engine recorded it; empty when it did not.
    static std::string getPeerIpAddressFromContext(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx);

    // Runs body; an exception is logged at ERROR on "WebSvc" with the function's name and
    // turned into failed (the C result the function's contract allows).
    template <typename Result, typename Body>
    static Result guarded(const char* function, Result failed, Body body)
    {
        try {
            return body();
        } catch (...) {
            logException(function);
            return failed;
        }
    }

    static log4cxx::LoggerPtr logger();

    // Between the SOAP enumerations (global, counting from 0) and the bus enumerations
    // (namespace ipc, counting from 1). Values outside a table map as documented per function.
    // Bus 1-7 to the same number; anything else to TESTSIGNALTYPE_NONE.
    static adb_testSignalType_enum_t convertIpcSignalTypeToAdb(ipc::TestSignalType type);
    // 1-7 to the same number; none and anything else to 0 (no bus signal type).
    static ipc::TestSignalType convertAdbSignalTypeToIpc(adb_testSignalType_enum_t type);
    // Bus speaker/array/object to 0/1/2; anything else to speaker.
    static adb_testSignalOutputMode_enum_t convertIpcOutputModeToAdb(ipc::TestSignalOutputMode mode);
    // Continuous to bus continuous; anything else to snap.
    static ipc::TestSignalObjectPath convertAdbObjectPathToIpc(adb_testSignalObjectPath_enum_t path);
    // Bus continuous/snap to 0/1; anything else to -1 (no object path).
    static adb_testSignalObjectPath_enum_t convertIpcObjectPathToAdb(ipc::TestSignalObjectPath path);
    // The array of a bed channel; -1 for an array without one.
    static adb_bedChannelId_enum_t convertSpeakerArrayIdToBedChannelId(ipc::SpeakerArrayId arrayId);
    // The bed channel's array; anything else to SPEAKERARRAYID_NOT_USED.
    static ipc::SpeakerArrayId convertBedChannelIdToSpeakerArrayId(adb_bedChannelId_enum_t channel);
    // Immersive/PCM-when-expected to their literals; PCM and anything else to pcm.
    static adb_veltoContentStatus_enum_t convertIpcVeltoContentStatusToAdb(ipc::VeltoContentStatus status);

private:
    static void logException(const char* function);
};
