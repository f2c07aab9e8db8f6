// Parameter templates of persistence::StateKeeper for records of the local equalisation settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(LocalEQConfigMessage_30)
STATEKEEPER_PARAMETER(LocalArrayEQConfigMessage_20)
STATEKEEPER_PARAMETER(LocalEQPresetNameMessage_10)

}  // namespace persistence
