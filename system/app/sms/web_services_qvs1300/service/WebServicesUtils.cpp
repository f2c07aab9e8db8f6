#include "WebServicesUtils.h"

#include "adb_fault.h"
#include "axutil_error.h"
#include "axutil_property.h"

const char* const kFaultReasonFileNotFound = "File Not Found";
const char* const kFaultReasonInvalidArguments = "Invalid Argument(s)";
const char* const kFaultReasonNotImplemented = "Not Implemented";
const char* const kFaultReasonIoError = "I/O Error";
const char* const kFaultReasonOperationProhibitedAutoEqMode = "Operation Prohibited During AutoEQ Mode";
const char* const kFaultReasonOperationDeprecated = "Deprecated";

log4cxx::LoggerPtr WebServicesUtils::logger()
{
    static const log4cxx::LoggerPtr webSvc = log4cxx::Logger::getLogger("WebSvc");
    return webSvc;
}

void WebServicesUtils::logException(const char* function)
{
    try {
        LOG4CXX_ERROR(logger(), function << ": " << boost::current_exception_diagnostic_information());
    } catch (...) {
        // Logging itself failed; the caller still fails as its contract allows.
    }
}

adb_faultE0_t* WebServicesUtils::generateFaultHelper(const axutil_env_t* env, int errorCode, const char* faultReason)
{
    adb_fault_t* record = adb_fault_create(env);
    if (record && adb_fault_set_reason(record, env, faultReason) != AXIS2_SUCCESS) {
        adb_fault_free(record, env);
        record = nullptr;
    }
    adb_faultE0_t* document = record ? adb_faultE0_create(env) : nullptr;
    if (document && adb_faultE0_set_fault(document, env, record) != AXIS2_SUCCESS) {
        adb_faultE0_free(document, env);
        document = nullptr;
        adb_fault_free(record, env);
    } else if (!document && record) {
        adb_fault_free(record, env);
    }
    axutil_error_set_error_number(env->error, errorCode);
    axutil_error_set_status_code(env->error, AXIS2_FAILURE);
    return document;
}

std::string WebServicesUtils::getPeerIpAddressFromContext(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx)
{
    std::string address;
    axutil_property_t* property = msgCtx ? axis2_msg_ctx_get_property(msgCtx, env, AXIS2_PEER_IP_ADDR) : nullptr;
    const void* value = property ? axutil_property_get_value(property, env) : nullptr;
    if (value)
        address = static_cast<const char*>(value);
    LOG4CXX_DEBUG(logger(), "Peer IP Address: " << address);
    return address;
}
