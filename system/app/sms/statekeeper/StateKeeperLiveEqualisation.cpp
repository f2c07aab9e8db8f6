// Parameter templates of persistence::StateKeeper for records of the live settings settings group.
// The record kinds are spread over units of a few each, so that no unit compiles them all.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(EQSpeakerFeedMessage_10)
STATEKEEPER_PARAMETER(EQArrayFeedMessage_10)
STATEKEEPER_PARAMETER(EQPresetIndexMessage_10)
STATEKEEPER_PARAMETER(MonitorSourceSelectionMessage_30)

}  // namespace persistence
