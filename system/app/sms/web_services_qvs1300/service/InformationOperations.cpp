// The seven information operations: immersive content, bitstream, device, meter, site,
// serial number and versions. Each answers from the worker's caches (the parameter client and
// the state manager) and, for the device, from the host's network interfaces; none sends,
// waits or fails.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <sstream>
#include <string>

#include "HandlerSupport.h"
#include "adb_audioType.h"
#include "adb_audioTypeEnum.h"
#include "adb_bitstreamInfo.h"
#include "adb_keyValuePair.h"
#include "axis2_skel_SiteControl_v1_1.h"
#include "axutil_allocator.h"

namespace {

using sitecontrol::handle;
using sitecontrol::parameters;

// Builds one pair of a reply; the handlers hand it to the response and do not free it themselves.
// Callers pass texts of temporary strings, so the setters must have copied key and value by the
// time this returns.
adb_keyValuePair_t* keyValuePair(const axutil_env_t* env, const char* key, const char* value)
{
    adb_keyValuePair_t* pair = adb_keyValuePair_create(env);
    adb_keyValuePair_set_key(pair, env, key);
    adb_keyValuePair_set_value(pair, env, value);
    return pair;
}

std::string orUnknown(const std::string& text)
{
    // Keeps a key in the reply when the cache has no text for it: "" becomes "unknown", anything
    // else passes unchanged.
    return text.empty() ? std::string("unknown") : text;
}

adb_audioTypeEnum_enum_t audioTypeOf(unsigned int cached)
{
    // Maps the bus code to the enumeration of the web service. PCM is also the answer for a code
    // that is not listed, so a new bus code is reported as PCM until it gets a case here.
    switch (cached) {
    case ipc::AUDIOTYPECODE_TAVIX_DIGITAL:
        return AUDIOTYPEENUM_TAVIXDIGITAL;
    case ipc::AUDIOTYPECODE_TAVIX_DIGITAL_PLUS:
        return AUDIOTYPEENUM_TAVIXDIGITALPLUS;
    case ipc::AUDIOTYPECODE_TAVIX_E:
        return AUDIOTYPEENUM_TAVIXE;
    case ipc::AUDIOTYPECODE_TAVIX_KORVEX:
        return AUDIOTYPEENUM_TAVIXKORVEX;
    case ipc::AUDIOTYPECODE_TAVIX_ZQT:
        return AUDIOTYPEENUM_TAVIXZQT;
    default:
        return AUDIOTYPEENUM_PCM;
    }
}

}  // namespace

extern "C" {

AXIS2_EXTERN adb_isVeltoContentResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_isVeltoContent(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_isVeltoContentRequest_t*,
    axis2_skel_SiteControl_v1_1_isVeltoContent_fault*)
{
    return handle<adb_isVeltoContentResponse_t>("isVeltoContent", [&]() {
        // Read once, so that the debug line and the reply show the same status.
        const ipc::VeltoContentStatus status = parameters()->getVeltoContentStatus();
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "isVeltoContent: " << static_cast<int>(status));
        adb_isVeltoContentResponse_t* response = adb_isVeltoContentResponse_create(env);
        // The response takes the status as an object around the enumeration value, so the bus
        // value is converted, wrapped and then handed over; it is not freed here afterwards.
        adb_veltoContentStatus_t* value = adb_veltoContentStatus_create(env);
        adb_veltoContentStatus_set_veltoContentStatus_enum(value, env,
                                                           WebServicesUtils::convertIpcVeltoContentStatusToAdb(status));
        adb_isVeltoContentResponse_set_status(response, env, value);
        return response;
    });
}

AXIS2_EXTERN adb_getBitstreamInfoResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getBitstreamInfo(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getBitstreamInfoRequest_t*,
    axis2_skel_SiteControl_v1_1_getBitstreamInfo_fault*)
{
    return handle<adb_getBitstreamInfoResponse_t>("getBitstreamInfo", [&]() {
        // One pointer is kept for the whole reply, so all fields come from the same parameter
        // client, though by separate calls.
        const rpc::ParameterManager::Ptr cache = parameters();
        // A helper that turns the enumeration value into the form which the audioType setter
        // takes. It is not part of the reply, so it is freed here, and not before audioType has
        // been given the value obtained from it.
        adb_audioTypeEnum_t* literal = adb_audioTypeEnum_create(env);
        adb_audioTypeEnum_set_audioTypeEnum_enum(literal, env, audioTypeOf(cache->getAudioType()));
        adb_audioType_t* audioType = adb_audioType_create(env);
        adb_audioType_set_audioTypeEnum(audioType, env, adb_audioTypeEnum_get_audioTypeEnum(literal, env));
        adb_audioTypeEnum_free(literal, env);
        adb_audioType_set_extension(audioType, env, "");

        const ipc::VeltoContentStatus status = cache->getVeltoContentStatus();
        // True when any one of three signs is present. With status PCM_WHEN_VELTO_EXPECTED it is
        // true even if the consumer flag is false, so a reply may combine audio type PCM with
        // isTavixVelto true. The consumer flag is asked for only when the status has not already
        // decided.
        const bool isTavixVelto = status == ipc::VELTOCONTENTSTATUS_TAVIX_VELTO ||
                                  status == ipc::VELTOCONTENTSTATUS_PCM_WHEN_VELTO_EXPECTED ||
                                  cache->getIsConsumerVelto();

        // Assembled from the inside out: audioType goes into info and info into the response. The
        // response alone is returned, and the parts are not freed here once handed over.
        adb_bitstreamInfo_t* info = adb_bitstreamInfo_create(env);
        adb_bitstreamInfo_set_audioType(info, env, audioType);
        adb_bitstreamInfo_set_nonLfeChannelCount(info, env, static_cast<int>(cache->getNonLfeChannelCount()));
        adb_bitstreamInfo_set_lfeChannelCount(info, env, static_cast<int>(cache->getLfeChannelCount()));
        adb_bitstreamInfo_set_isTavixVelto(info, env, isTavixVelto ? AXIS2_TRUE : AXIS2_FALSE);
        adb_getBitstreamInfoResponse_t* response = adb_getBitstreamInfoResponse_create(env);
        adb_getBitstreamInfoResponse_set_info(response, env, info);
        return response;
    });
}

AXIS2_EXTERN adb_getDeviceInfoResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getDeviceInfo(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getDeviceInfoRequest_t*,
    axis2_skel_SiteControl_v1_1_getDeviceInfo_fault*)
{
    return handle<adb_getDeviceInfoResponse_t>("getDeviceInfo", [&]() {
        const rpc::ParameterManager::Ptr cache = parameters();
        adb_getDeviceInfoResponse_t* response = adb_getDeviceInfoResponse_create(env);
        // Gathers the values in step with the reply, so that one debug line at the end shows them
        // together.
        std::ostringstream logLine;
        // Held in locals because each text is used twice, in a pair and in the log line. orUnknown
        // keeps these keys in the reply even when the cache is still empty.
        const std::string hostname = orUnknown(cache->getHostname());
        const std::string version = orUnknown(cache->getSoftwareVersion());
        const std::string issueDate = orUnknown(cache->getSoftwareIssueDate());
        const std::string installDate = orUnknown(cache->getSoftwareInstallDate());
        // Pairs appear in the order in which they are added: the five fixed ones first, then the
        // addresses in the order of the interface list.
        adb_getDeviceInfoResponse_add_keyValuePair(response, env, keyValuePair(env, "Model Name", "QVS1300"));
        adb_getDeviceInfoResponse_add_keyValuePair(response, env, keyValuePair(env, "Hostname", hostname.c_str()));
        adb_getDeviceInfoResponse_add_keyValuePair(response, env,
                                                   keyValuePair(env, "Software Version", version.c_str()));
        adb_getDeviceInfoResponse_add_keyValuePair(response, env,
                                                   keyValuePair(env, "Software Issue Date", issueDate.c_str()));
        adb_getDeviceInfoResponse_add_keyValuePair(response, env,
                                                   keyValuePair(env, "Software Install Date", installDate.c_str()));
        logLine << "Model Name: QVS1300, hostname: " << hostname << ", softwareVersion: " << version
                << ", softwareIssueDate: " << issueDate << ", softwareInstallDate: " << installDate << ", ";

        struct ifaddrs* interfaces = nullptr;
        // If the interfaces cannot be listed, the reply simply goes out without addresses. The
        // list is freed inside this branch, since it exists only after success.
        if (getifaddrs(&interfaces) == 0) {
            for (const struct ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
                // getifaddrs may report an interface without an address, so the null test has to
                // stand before the family is read. The list has one entry per address; those that
                // are not IPv4 are passed over, and two IPv4 entries of the same name would give
                // two pairs with the same key.
                if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                    continue;
                // The whole name has to match: "eth10" or an alias labelled "eth0:1" is neither
                // media nor control and is skipped.
                const bool media = std::strcmp(entry->ifa_name, "eth0") == 0;
                const bool control = std::strcmp(entry->ifa_name, "eth1") == 0;
                if (!media && !control)
                    continue;
                char* address = static_cast<char*>(AXIS2_MALLOC(env->allocator, INET_ADDRSTRLEN));
                if (!address)
                    continue;
                // The cast is valid because the family was checked to be AF_INET above.
                const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
                // inet_ntop returns null on failure; no pair is added then, but the buffer is
                // still freed below.
                if (inet_ntop(AF_INET, &in->sin_addr, address, INET_ADDRSTRLEN)) {
                    adb_getDeviceInfoResponse_add_keyValuePair(
                        response, env,
                        keyValuePair(env, media ? "IP Address (Media)" : "IP Address (Control)", address));
                    logLine << (media ? "eth0: " : "eth1: ") << address << ", ";
                }
                // The setter copied the text.
                AXIS2_FREE(env->allocator, address);
            }
            freeifaddrs(interfaces);
        }
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "getDeviceInfo: " << logLine.str());
        return response;
    });
}

AXIS2_EXTERN adb_getMeterIndicatorValueResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getMeterIndicatorValue(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getMeterIndicatorValueRequest_t*,
    axis2_skel_SiteControl_v1_1_getMeterIndicatorValue_fault*)
{
    return handle<adb_getMeterIndicatorValueResponse_t>("getMeterIndicatorValue", [&]() {
        adb_getMeterIndicatorValueResponse_t* response = adb_getMeterIndicatorValueResponse_create(env);
        // The value comes from the state manager, not the parameter client, and is passed on
        // without a debug line.
        adb_getMeterIndicatorValueResponse_set_value(response, env,
                                                     StateManager::instance()->getMeterIndicatorValue());
        return response;
    });
}

AXIS2_EXTERN adb_getSiteInfoResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getSiteInfo(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getSiteInfoRequest_t*,
    axis2_skel_SiteControl_v1_1_getSiteInfo_fault*)
{
    return handle<adb_getSiteInfoResponse_t>("getSiteInfo", [&]() {
        StateManager* state = StateManager::instance();
        adb_getSiteInfoResponse_t* response = adb_getSiteInfoResponse_create(env);
        // Each text is valid at least until the end of its own statement, so the setter has to be
        // done with the pointer when it returns. An empty text is passed on as empty here, not
        // replaced by "unknown" as in getDeviceInfo.
        adb_getSiteInfoResponse_set_exhibitor(response, env, state->getExhibitor().c_str());
        adb_getSiteInfoResponse_set_theaterName(response, env, state->getTheaterName().c_str());
        adb_getSiteInfoResponse_set_auditorium(response, env, state->getAuditorium().c_str());
        adb_getSiteInfoResponse_set_city(response, env, state->getCity().c_str());
        adb_getSiteInfoResponse_set_state(response, env, state->getState().c_str());
        adb_getSiteInfoResponse_set_country(response, env, state->getCountry().c_str());
        return response;
    });
}

AXIS2_EXTERN adb_getSerialNumberResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getSerialNumber(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getSerialNumberRequest_t*,
    axis2_skel_SiteControl_v1_1_getSerialNumber_fault*)
{
    return handle<adb_getSerialNumberResponse_t>("getSerialNumber", [&]() {
        // Copied into a local that outlives both uses, the reply and the debug line.
        const std::string serialNumber = StateManager::instance()->getRef4400SerialNumber();
        adb_getSerialNumberResponse_t* response = adb_getSerialNumberResponse_create(env);
        adb_getSerialNumberResponse_set_serialNumber(response, env, serialNumber.c_str());
        LOG4CXX_DEBUG(WebServicesUtils::logger(), "getSerialNumber: " << serialNumber);
        return response;
    });
}

AXIS2_EXTERN adb_getSystemVersionsResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getSystemVersions(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getSystemVersionsRequest_t*,
    axis2_skel_SiteControl_v1_1_getSystemVersions_fault*)
{
    return handle<adb_getSystemVersionsResponse_t>("getSystemVersions", [&]() {
        // A copy of its own, so the loop below is not disturbed if the state manager's cache
        // changes meanwhile.
        const StateManager::VersionInfoMap versions = StateManager::instance()->getVersionInfoCache();
        adb_getSystemVersionsResponse_t* response = adb_getSystemVersionsResponse_create(env);
        // Gives one pair per map entry, in the map's order, with the type's name as key and its
        // version as value. An empty map gives a response without pairs, not a fault.
        for (const auto& version : versions)
            adb_getSystemVersionsResponse_add_keyValuePair(
                response, env,
                keyValuePair(env, ipc::getVersionInfoTypeString(version.first).c_str(), version.second.c_str()));
        return response;
    });
}

}  // extern "C"
