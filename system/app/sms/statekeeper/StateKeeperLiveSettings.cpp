// Parameter templates of persistence::StateKeeper for records of the live settings settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(AlertsMessage_10)
STATEKEEPER_PARAMETER(PostBChainGainMessage_10)
STATEKEEPER_PARAMETER(GlobalMuteMessage_10)
STATEKEEPER_PARAMETER(MacroSelectionMessage_10)

}  // namespace persistence
