// Parameter templates of persistence::StateKeeper for records of the preferences settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(VLConnectPreferencesMessage_10)
STATEKEEPER_PARAMETER(GPIOSettingsMessage_10)
STATEKEEPER_PARAMETER(HeadroomOptimizationMessage_10)

}  // namespace persistence
