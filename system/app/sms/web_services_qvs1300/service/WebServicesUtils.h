#pragma once
// Helpers of the SOAP handlers: the fault reasons, raising a fault, the client's address,
// and the guard that keeps exceptions inside the exported functions.
#include <exception>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <log4cxx/logger.h>

#include "adb_faultE0.h"
#include "axis2_msg_ctx.h"
#include "axutil_env.h"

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

private:
    static void logException(const char* function);
};
