// The parameter templates of persistence::StateKeeper for the records of the array delays and macro
// configuration settings groups: one unit per group or two, so that no unit compiles every record kind.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(SurroundDelaySettingsMessage_10)
STATEKEEPER_PARAMETER(SurroundArraysDelaySettingsMessage_10)
STATEKEEPER_PARAMETER(MacroConfigurationMessage_50)

}  // namespace persistence
