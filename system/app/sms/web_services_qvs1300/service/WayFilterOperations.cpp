// The six way and filter operations: way count, way parameters and filters of a loudspeaker
// channel. Nothing is cached: each handler asks the processor through one of the state
// manager's request cells and waits for its answer on the request thread; an answer that does
// not come in time gives the defaults, never a fault. None consults the control lock.
#include <list>
#include <string>

#include "HandlerSupport.h"
#include "axis2_skel_SiteControl_v1_1.h"
#include "axutil_array_list.h"

namespace {

using sitecontrol::handle;

StateManager* stateManager()
{
    return StateManager::instance();
}

}  // namespace

extern "C" {

// Blocks the request thread until the state manager returns a count. The channel goes on exactly
// as requested, with no range test in this handler.
AXIS2_EXTERN adb_getWayCountResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getWayCount(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getWayCountRequest_t* request,
    axis2_skel_SiteControl_v1_1_getWayCount_fault*)
{
    return handle<adb_getWayCountResponse_t>("getWayCount", [&]() {
        LOG4CXX_WARN(WebServicesUtils::logger(), "getWayCount received");
        const int channel = adb_getWayCountRequest_get_channel(request, env);
        adb_getWayCountResponse_t* response = adb_getWayCountResponse_create(env);
        adb_getWayCountResponse_set_wayCount(response, env, stateManager()->getWayCount(channel));
        return response;
    });
}

// Gain, delay and polarity arrive together in one WayParams from a single call. Splitting this
// into a call for each value would multiply the wait and could mix values from different moments.
AXIS2_EXTERN adb_getWayParamsResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getWayParams(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getWayParamsRequest_t* request,
    axis2_skel_SiteControl_v1_1_getWayParams_fault*)
{
    return handle<adb_getWayParamsResponse_t>("getWayParams", [&]() {
        LOG4CXX_INFO(WebServicesUtils::logger(), "getWayParams received");
        const StateManager::WayParams params = stateManager()->getWayParams(
            adb_getWayParamsRequest_get_channel(request, env), adb_getWayParamsRequest_get_way(request, env));
        adb_getWayParamsResponse_t* response = adb_getWayParamsResponse_create(env);
        // These fields are filled in the same way whether the processor answered or the defaults
        // were used, so the reply does not show which of the two the client is looking at.
        adb_getWayParamsResponse_set_gainDB(response, env, params.gainDB);
        adb_getWayParamsResponse_set_delayMs(response, env, params.delayMs);
        adb_polarity_t* polarity = adb_polarity_create(env);
        // Polarity needs no converter, unlike the filter enums: WayParams already holds it in a
        // form that the binding's setter accepts.
        adb_polarity_set_polarity_enum(polarity, env, params.polarity);
        adb_getWayParamsResponse_set_polarity(response, env, polarity);
        return response;
    });
}

// Sends all the parameters of one way in a single call. A client that wants to change only the
// gain therefore has to send the current delay and polarity with it, for example after reading
// them through getWayParams.
AXIS2_EXTERN adb_setWayParamsResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setWayParams(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_setWayParamsRequest_t* request,
    axis2_skel_SiteControl_v1_1_setWayParams_fault*)
{
    return handle<adb_setWayParamsResponse_t>("setWayParams", [&]() {
        adb_polarity_t* polarity = adb_setWayParamsRequest_get_polarity(request, env);
        // A literal other than "normal" and "inverted" reads as -1 and sends nothing.
        const adb_polarity_enum_t value =
            polarity ? adb_polarity_get_polarity_enum(polarity, env) : static_cast<adb_polarity_enum_t>(-1);
        // The call is made even when value is -1, which a missing polarity record gives as well.
        // Holding such a request back is left to the state manager, so that check must stay there.
        stateManager()->setWayParams(adb_setWayParamsRequest_get_channel(request, env),
                                     adb_setWayParamsRequest_get_way(request, env),
                                     adb_setWayParamsRequest_get_gainDB(request, env),
                                     adb_setWayParamsRequest_get_delayMs(request, env), value);
        // An empty response, created whatever became of the request; no result of the call above
        // is looked at.
        return adb_setWayParamsResponse_create(env);
    });
}

// Splits the processor's single mixed list into one list for each filter type. Order is kept
// within a type but not between types: shelf A, crossover B, shelf C comes back as crossover B and
// shelves A, C.
AXIS2_EXTERN adb_getWayFiltersResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_getWayFilters(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_getWayFiltersRequest_t* request,
    axis2_skel_SiteControl_v1_1_getWayFilters_fault*)
{
    return handle<adb_getWayFiltersResponse_t>("getWayFilters", [&]() {
        LOG4CXX_INFO(WebServicesUtils::logger(), "getWayFilters received");
        // The only wait in this handler. Counting and filling both work on this local list, so the
        // sizes below match what is added later.
        const std::list<ipc::LimiterFilter_10> filters = stateManager()->getWayFilters(
            adb_getWayFiltersRequest_get_channel(request, env), adb_getWayFiltersRequest_get_way(request, env));
        using U = WebServicesUtils;
        // The count is only the starting capacity. The list is still empty here and gets its
        // entries in the loop further down.
        axutil_array_list_t* crossover =
            axutil_array_list_create(env, U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_CROSSOVER));
        axutil_array_list_t* allPass =
            axutil_array_list_create(env, U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_ALLPASS));
        axutil_array_list_t* parametric =
            axutil_array_list_create(env, U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_PARAMETRIC));
        axutil_array_list_t* shelf =
            axutil_array_list_create(env, U::countFiltersType(filters, ipc::LIMITERFILTERTYPE_SHELF));
        // Set on the response at once, so that the response owns them whatever comes next.
        adb_getWayFiltersResponse_t* response = adb_getWayFiltersResponse_create(env);
        // All four lists are set even when their count is 0, so a type without filters is held as
        // an empty list. The add calls in the loop then append to these lists.
        adb_getWayFiltersResponse_set_allPass(response, env, allPass);
        adb_getWayFiltersResponse_set_crossover(response, env, crossover);
        adb_getWayFiltersResponse_set_parametric(response, env, parametric);
        adb_getWayFiltersResponse_set_shelf(response, env, shelf);
        for (const ipc::LimiterFilter_10& filter : filters) {
            // The type decides which converter may read the record, since each one looks only at
            // the fields of its own type. A new filter type needs a case here, a converter and a
            // list of its own.
            switch (filter.filterType) {
            case ipc::LIMITERFILTERTYPE_CROSSOVER:
                adb_getWayFiltersResponse_add_crossover(response, env, U::adb_crossoverFilter_create(env, filter));
                break;
            case ipc::LIMITERFILTERTYPE_SHELF:
                adb_getWayFiltersResponse_add_shelf(response, env, U::adb_shelfFilter_create(env, filter));
                break;
            case ipc::LIMITERFILTERTYPE_PARAMETRIC:
                adb_getWayFiltersResponse_add_parametric(response, env, U::adb_parametricFilter_create(env, filter));
                break;
            case ipc::LIMITERFILTERTYPE_ALLPASS:
                adb_getWayFiltersResponse_add_allPass(response, env, U::adb_allPassFilter_create(env, filter));
                break;
            // A record of any other type is left out of the reply without an error, and none of
            // the counts above included it.
            default:
                break;
            }
        }
        return response;
    });
}

// Takes one filter for each request, turns it into a bus record and sends it on. There are three
// ways out: no filter gives a null response, while an unacceptable identifier and a filter that
// was sent both give the same empty response.
AXIS2_EXTERN adb_setWayFilterResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_setWayFilter(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_setWayFilterRequest_t* request,
    axis2_skel_SiteControl_v1_1_setWayFilter_fault*)
{
    return handle<adb_setWayFilterResponse_t>("setWayFilter", [&]() -> adb_setWayFilterResponse_t* {
        const log4cxx::LoggerPtr log = WebServicesUtils::logger();
        LOG4CXX_WARN(log, "setWayFilter received");
        using U = WebServicesUtils;
        // The first filter that is set, in this order; the others are ignored.
        ipc::LimiterFilter_10 filter;
        // Kept apart from the bus record because the converters copy no more than the uuid field
        // can hold. The acceptance test has to see the full text; run on filter.uuid, it would
        // miss an identifier that had already been shortened.
        std::string id;
        // Each test both fetches the record and checks it for null, so the converters are called
        // only with a filter that exists. With an all-pass and a shelf in one request, the first
        // branch wins and the shelf is never read.
        if (adb_allPassFilter_t* f = adb_setWayFilterRequest_get_allPass(request, env)) {
            id = U::filterIdText(env, adb_allPassFilter_get_id(f, env));
            filter = U::allPassFilter_create(env, f);
        } else if (adb_crossoverFilter_t* f = adb_setWayFilterRequest_get_crossover(request, env)) {
            id = U::filterIdText(env, adb_crossoverFilter_get_id(f, env));
            filter = U::crossoverFilter_create(env, f);
        } else if (adb_parametricFilter_t* f = adb_setWayFilterRequest_get_parametric(request, env)) {
            id = U::filterIdText(env, adb_parametricFilter_get_id(f, env));
            filter = U::parametricFilter_create(env, f);
        } else if (adb_shelfFilter_t* f = adb_setWayFilterRequest_get_shelf(request, env)) {
            id = U::filterIdText(env, adb_shelfFilter_get_id(f, env));
            filter = U::shelfFilter_create(env, f);
        } else {
            // Leaves before the state manager is touched, since filter has not been assigned at
            // this point and must not be sent.
            LOG4CXX_WARN(log, "setWayFilter received: no filter .... doing nothing");
            return nullptr;
        }
        // An identifier longer than the bus field is refused whole rather than cut.
        if (stateManager()->isFilterIdAcceptable(id))
            stateManager()->setWayFilter(adb_setWayFilterRequest_get_channel(request, env),
                                         adb_setWayFilterRequest_get_way(request, env), filter);
        // Also reached when the identifier was refused, so a client that needs to be sure has to
        // read the filters back with getWayFilters.
        return adb_setWayFilterResponse_create(env);
    });
}

// Names the filter by channel, way and identifier alone, without its type. The identifier is read
// through the same filterIdText as in setWayFilter, so both treat the client's text alike.
AXIS2_EXTERN adb_deleteWayFilterResponse_t* AXIS2_CALL axis2_skel_SiteControl_v1_1_deleteWayFilter(
    const axutil_env_t* env, axis2_msg_ctx_t*, adb_deleteWayFilterRequest_t* request,
    axis2_skel_SiteControl_v1_1_deleteWayFilter_fault*)
{
    return handle<adb_deleteWayFilterResponse_t>("deleteWayFilter", [&]() {
        LOG4CXX_WARN(WebServicesUtils::logger(), "deleteWayFilter received");
        // A request without an identifier still makes this call, with an empty text, because
        // filterIdText never gives null. As with the other changes, the response is created
        // whatever the outcome.
        stateManager()->deleteWayFilter(adb_deleteWayFilterRequest_get_channel(request, env),
                                        adb_deleteWayFilterRequest_get_way(request, env),
                                        WebServicesUtils::filterIdText(env, adb_deleteWayFilterRequest_get_id(request, env)));
        return adb_deleteWayFilterResponse_create(env);
    });
}

}  // extern "C"
