// The parameter templates of persistence::StateKeeper for the records of the network configuration
// settings group: one unit per group, so that no unit compiles every record kind.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(NetworkSettingsMessage_20)
STATEKEEPER_PARAMETER(AdditionalNetworkSettingsMessage_20)
STATEKEEPER_PARAMETER(HostnameMessage_10)
STATEKEEPER_PARAMETER(NtpHostnameMessage_10)
STATEKEEPER_PARAMETER(AES67ConfigMessage_30)

}  // namespace persistence
