// Operations whose handlers are not written yet: each returns no document and raises no
// fault, so the client gets the generic fault element. A handler that is written moves out
// of this list into its own source.
#include "axis2_skel_SiteControl_v1_1.h"

#define SITECONTROL_PENDING_OPERATION(op)                                                              \
    AXIS2_EXTERN adb_##op##Response_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_##op(                   \
        const axutil_env_t*, axis2_msg_ctx_t*, adb_##op##Request_t*, axis2_skel_SiteControl_v1_1_##op##_fault*) \
    {                                                                                                  \
        return nullptr;                                                                                \
    }

extern "C" {

SITECONTROL_PENDING_OPERATION(getWayCount)
SITECONTROL_PENDING_OPERATION(getWayParams)
SITECONTROL_PENDING_OPERATION(setVeltoConfig)
SITECONTROL_PENDING_OPERATION(getVeltoConfig)
SITECONTROL_PENDING_OPERATION(setWayParams)
SITECONTROL_PENDING_OPERATION(setWayFilter)
SITECONTROL_PENDING_OPERATION(getVeltoConfigInfo)
SITECONTROL_PENDING_OPERATION(getWayFilters)
SITECONTROL_PENDING_OPERATION(deleteWayFilter)

}  // extern "C"
