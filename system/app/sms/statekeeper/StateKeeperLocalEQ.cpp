// The parameter templates of persistence::StateKeeper for the records of the local equalisation
// settings group: one unit per group, so that no unit compiles every record kind.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(LocalEQConfigMessage_30)
STATEKEEPER_PARAMETER(LocalArrayEQConfigMessage_20)
STATEKEEPER_PARAMETER(LocalEQConfigPresetMessage_40)
STATEKEEPER_PARAMETER(LocalEQPresetNameMessage_10)
STATEKEEPER_PARAMETER(LocalArrayEQConfigPresetMessage_30)

}  // namespace persistence
