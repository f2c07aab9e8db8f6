// The host's log: lines on standard error tagged with the writing process's id, so that
// the master and every worker can be told apart. Safe from any thread and process.
#pragma once

#include "axutil_log.h"

namespace soapengine::host {

// The process's one host log (never freed; lives as long as the process).
axutil_log_t* hostLog();

}  // namespace soapengine::host

#define HOST_LOG_INFO(...) axutil_log_impl_log_info(::soapengine::host::hostLog(), AXIS2_LOG_SI, __VA_ARGS__)
#define HOST_LOG_WARNING(...) axutil_log_impl_log_warning(::soapengine::host::hostLog(), AXIS2_LOG_SI, __VA_ARGS__)
#define HOST_LOG_ERROR(...) axutil_log_impl_log_error(::soapengine::host::hostLog(), AXIS2_LOG_SI, __VA_ARGS__)
