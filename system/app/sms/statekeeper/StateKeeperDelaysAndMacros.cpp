// Parameter templates of persistence::StateKeeper for records of the array delays and the
// macro configuration settings groups.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(SurroundDelaySettingsMessage_10)
STATEKEEPER_PARAMETER(SurroundArraysDelaySettingsMessage_10)
STATEKEEPER_PARAMETER(MacroConfigurationMessage_50)

}  // namespace persistence
