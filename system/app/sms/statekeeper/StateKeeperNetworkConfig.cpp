// Parameter templates of persistence::StateKeeper for records of the network configuration settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(NetworkSettingsMessage_20)
STATEKEEPER_PARAMETER(AdditionalNetworkSettingsMessage_20)

}  // namespace persistence
