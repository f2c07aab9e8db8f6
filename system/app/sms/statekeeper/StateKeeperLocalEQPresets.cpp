// Parameter templates of persistence::StateKeeper for records of the local equalisation settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(LocalEQConfigPresetMessage_40)
STATEKEEPER_PARAMETER(LocalArrayEQConfigPresetMessage_30)

}  // namespace persistence
