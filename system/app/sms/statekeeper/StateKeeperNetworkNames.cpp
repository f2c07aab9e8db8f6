// Parameter templates of persistence::StateKeeper for records of the network configuration settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(HostnameMessage_10)
STATEKEEPER_PARAMETER(NtpHostnameMessage_10)
STATEKEEPER_PARAMETER(AES67ConfigMessage_30)

}  // namespace persistence
