/*
 * Backs the SOAP handlers with fault building, logging on one shared logger, client address lookup
 * and conversion between SOAP and bus enumerations. An exception thrown in a handler body wrapped
 * by the header's guarded template reaches logException, and the handler then returns its failure
 * value. The conversions keep no state and report nothing: a value without a counterpart becomes a
 * fallback, so a caller that must tell the two apart has to check for it.
 */
#include "WebServicesUtils.h"

#include "adb_fault.h"
#include "axutil_error.h"
#include "axutil_property.h"

// These constants have external linkage only because the header's extern declarations come first;
// a const object at namespace scope would otherwise be private to its source file.
const char* const kFaultReasonFileNotFound = "File Not Found";
const char* const kFaultReasonInvalidArguments = "Invalid Argument(s)";
const char* const kFaultReasonNotImplemented = "Not Implemented";
const char* const kFaultReasonIoError = "I/O Error";
const char* const kFaultReasonOperationProhibitedAutoEqMode = "Operation Prohibited During AutoEQ Mode";
const char* const kFaultReasonOperationDeprecated = "Deprecated";

log4cxx::LoggerPtr WebServicesUtils::logger()
{
    // Looked up on the first call and then reused; the language makes this initialisation happen
    // once even when threads race to it.
    static const log4cxx::LoggerPtr webSvc = log4cxx::Logger::getLogger("WebSvc");
    return webSvc;
}

void WebServicesUtils::logException(const char* function)
{
    // Must run inside a catch handler, as guarded does, because the text comes from the exception
    // being handled. The inner try stops a second exception, such as one from building the text,
    // from escaping guarded.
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
    // Without a record holding its reason no document is started, so a returned document always
    // carries the reason.
    adb_faultE0_t* document = record ? adb_faultE0_create(env) : nullptr;
    if (document && adb_faultE0_set_fault(document, env, record) != AXIS2_SUCCESS) {
        adb_faultE0_free(document, env);
        document = nullptr;
        // The record pointer is not cleared here; the else below is what keeps it from being freed
        // twice.
        adb_fault_free(record, env);
    } else if (!document && record) {
        adb_fault_free(record, env);
    }
    // Set last and on every path: a failure in the calls above cannot leave its own number in
    // place of errorCode, and the caller sees failure even when the result is null.
    axutil_error_set_error_number(env->error, errorCode);
    axutil_error_set_status_code(env->error, AXIS2_FAILURE);
    return document;
}

std::string WebServicesUtils::getPeerIpAddressFromContext(const axutil_env_t* env, axis2_msg_ctx_t* msgCtx)
{
    std::string address;
    axutil_property_t* property = msgCtx ? axis2_msg_ctx_get_property(msgCtx, env, AXIS2_PEER_IP_ADDR) : nullptr;
    const void* value = property ? axutil_property_get_value(property, env) : nullptr;
    // A missing context, property or value leaves the address empty, since building a string from
    // a null pointer is undefined.
    if (value)
        address = static_cast<const char*>(value);
    LOG4CXX_DEBUG(logger(), "Peer IP Address: " << address);
    return address;
}

namespace {

struct BedChannelPair {
    adb_bedChannelId_enum_t channel;
    ipc::SpeakerArrayId array;
};

// The names do not line up across the two sides, so match by pair, not by suffix: BEDCHANNELID_LC
// goes with SPEAKERARRAYID_LE, while SPEAKERARRAYID_LC belongs to BEDCHANNELID_LTS. Each channel
// and each array occurs once, which lets both lookups stop at the first match and undo each other.
const BedChannelPair kBedChannels[] = {
    {BEDCHANNELID_L, ipc::SPEAKERARRAYID_L},     {BEDCHANNELID_R, ipc::SPEAKERARRAYID_R},
    {BEDCHANNELID_C, ipc::SPEAKERARRAYID_C},     {BEDCHANNELID_LFE, ipc::SPEAKERARRAYID_LFE},
    {BEDCHANNELID_LSS, ipc::SPEAKERARRAYID_LSS}, {BEDCHANNELID_RSS, ipc::SPEAKERARRAYID_RSS},
    {BEDCHANNELID_LRS, ipc::SPEAKERARRAYID_LB},  {BEDCHANNELID_RRS, ipc::SPEAKERARRAYID_RB},
    {BEDCHANNELID_LTS, ipc::SPEAKERARRAYID_LC},  {BEDCHANNELID_RTS, ipc::SPEAKERARRAYID_RC},
    {BEDCHANNELID_LC, ipc::SPEAKERARRAYID_LE},   {BEDCHANNELID_RC, ipc::SPEAKERARRAYID_RE},
    {BEDCHANNELID_LS, ipc::SPEAKERARRAYID_LS},   {BEDCHANNELID_RS, ipc::SPEAKERARRAYID_RS},
    {BEDCHANNELID_LW, ipc::SPEAKERARRAYID_LW},   {BEDCHANNELID_RW, ipc::SPEAKERARRAYID_RW},
    {BEDCHANNELID_CTS, ipc::SPEAKERARRAYID_CC},  {BEDCHANNELID_CRS, ipc::SPEAKERARRAYID_CB},
};

}  // namespace

adb_testSignalType_enum_t WebServicesUtils::convertIpcSignalTypeToAdb(ipc::TestSignalType type)
{
    const int value = static_cast<int>(type);
    // The cast relies on both enumerations giving a signal the same number: 3 stays 3, while 0 and
    // 8 fall outside and become none.
    if (value >= ipc::TESTSIGNALTYPE_PINK_NOISE && value <= ipc::TESTSIGNALTYPE_SWEEP)
        return static_cast<adb_testSignalType_enum_t>(value);
    return TESTSIGNALTYPE_NONE;
}

ipc::TestSignalType WebServicesUtils::convertAdbSignalTypeToIpc(adb_testSignalType_enum_t type)
{
    const int value = static_cast<int>(type);
    if (value >= TESTSIGNALTYPE_PINKNOISE && value <= TESTSIGNALTYPE_SWEEP)
        return static_cast<ipc::TestSignalType>(value);
    return static_cast<ipc::TestSignalType>(0);
}

adb_testSignalOutputMode_enum_t WebServicesUtils::convertIpcOutputModeToAdb(ipc::TestSignalOutputMode mode)
{
    // Mapped by name because the numbers differ by one: the bus array mode is 2 and the SOAP one
    // is 1, so a cast would pick the wrong mode.
    switch (mode) {
    case ipc::TESTSIGNALOUTPUTMODE_ARRAY:
        return TESTSIGNALOUTPUTMODE_ARRAY;
    case ipc::TESTSIGNALOUTPUTMODE_OBJECT:
        return TESTSIGNALOUTPUTMODE_OBJECT;
    default:
        return TESTSIGNALOUTPUTMODE_SPEAKER;
    }
}

ipc::TestSignalObjectPath WebServicesUtils::convertAdbObjectPathToIpc(adb_testSignalObjectPath_enum_t path)
{
    // The -1 that the reverse conversion gives for an unknown path becomes snap here, so it does
    // not survive a round trip.
    return path == TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS ? ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS
                                                              : ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP;
}

adb_testSignalObjectPath_enum_t WebServicesUtils::convertIpcObjectPathToAdb(ipc::TestSignalObjectPath path)
{
    switch (path) {
    case ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS:
        return TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS;
    case ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP:
        return TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP;
    default:
        return static_cast<adb_testSignalObjectPath_enum_t>(-1);
    }
}

adb_bedChannelId_enum_t WebServicesUtils::convertSpeakerArrayIdToBedChannelId(ipc::SpeakerArrayId arrayId)
{
    for (const BedChannelPair& pair : kBedChannels)
        if (pair.array == arrayId)
            return pair.channel;
    return static_cast<adb_bedChannelId_enum_t>(-1);
}

ipc::SpeakerArrayId WebServicesUtils::convertBedChannelIdToSpeakerArrayId(adb_bedChannelId_enum_t channel)
{
    for (const BedChannelPair& pair : kBedChannels)
        if (pair.channel == channel)
            return pair.array;
    return ipc::SPEAKERARRAYID_NOT_USED;
}

adb_veltoContentStatus_enum_t WebServicesUtils::convertIpcVeltoContentStatusToAdb(ipc::VeltoContentStatus status)
{
    switch (status) {
    case ipc::VELTOCONTENTSTATUS_TAVIX_VELTO:
        return VELTOCONTENTSTATUS_TAVIXVELTO;
    case ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED:
        return VELTOCONTENTSTATUS_PCMWHENVELTOEXPECTED;
    // Takes in the bus PCM status too, so a status added to the bus reads as PCM until it gets its
    // own case.
    default:
        return VELTOCONTENTSTATUS_PCM;
    }
}
