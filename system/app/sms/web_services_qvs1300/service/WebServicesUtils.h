#pragma once
// Helpers of the SOAP handlers: the fault reasons, raising a fault, the client's address,
// and the guard that keeps exceptions inside the exported functions.
#include <exception>
#include <list>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <log4cxx/logger.h>

#include "adb_allPassFilter.h"
#include "adb_bedChannelId.h"
#include "adb_crossoverFilter.h"
#include "adb_crossoverFilterType.h"
#include "adb_crossoverSlope.h"
#include "adb_crossoverType.h"
#include "adb_faultE0.h"
#include "adb_filterID.h"
#include "adb_parametricFilter.h"
#include "adb_shelfFilter.h"
#include "adb_shelfType.h"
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

    // Way filters, SOAP to bus: a record zeroed but for the fields of its kind; the identifier
    // is copied into the 40-character uuid field (never past it). Unknown literals give the
    // first bus enumerator of their kind.
    static ipc::LimiterFilter_10 crossoverFilter_create(const axutil_env_t* env, adb_crossoverFilter_t* filter);
    static ipc::LimiterFilter_10 shelfFilter_create(const axutil_env_t* env, adb_shelfFilter_t* filter);
    static ipc::LimiterFilter_10 parametricFilter_create(const axutil_env_t* env, adb_parametricFilter_t* filter);
    static ipc::LimiterFilter_10 allPassFilter_create(const axutil_env_t* env, adb_allPassFilter_t* filter);
    static ipc::CrossoverFilterType crossoverFilterType_create(const axutil_env_t* env, adb_crossoverFilter_t* filter);
    static ipc::CrossoverSlope crossoverSlope_create(const axutil_env_t* env, adb_crossoverFilter_t* filter);
    static ipc::CrossoverType crossoverType_create(const axutil_env_t* env, adb_crossoverFilter_t* filter);
    static ipc::ShelfFilterType shelfFilterType_create(const axutil_env_t* env, adb_shelfFilter_t* filter);

    // Way filters, bus to SOAP: new records with every property set. An enumerator outside
    // the bus enumeration gives an enumeration object without a value.
    static adb_crossoverFilter_t* adb_crossoverFilter_create(const axutil_env_t* env, const ipc::LimiterFilter_10& filter);
    static adb_shelfFilter_t* adb_shelfFilter_create(const axutil_env_t* env, const ipc::LimiterFilter_10& filter);
    static adb_parametricFilter_t* adb_parametricFilter_create(const axutil_env_t* env, const ipc::LimiterFilter_10& filter);
    static adb_allPassFilter_t* adb_allPassFilter_create(const axutil_env_t* env, const ipc::LimiterFilter_10& filter);
    static adb_crossoverFilterType_t* adb_crossoverFilterType_create(const axutil_env_t* env, ipc::CrossoverFilterType type);
    static adb_crossoverSlope_t* adb_crossoverSlope_create(const axutil_env_t* env, ipc::CrossoverSlope slope);
    static adb_crossoverType_t* adb_crossoverType_create(const axutil_env_t* env, ipc::CrossoverType type);
    static adb_shelfType_t* adb_shelfType_create(const axutil_env_t* env, ipc::ShelfFilterType type);
    static adb_filterID_t* adb_filterID_create(const axutil_env_t* env, const std::string& id);

    // The records of filters whose filterType is type.
    static int countFiltersType(const std::list<ipc::LimiterFilter_10>& filters, ipc::LimiterFilterType type);
    // The identifier text of a filter id object ("" for none).
    static std::string filterIdText(const axutil_env_t* env, adb_filterID_t* id);

private:
    static void logException(const char* function);
};
