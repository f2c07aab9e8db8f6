// The parameter templates of persistence::StateKeeper for the records of the live
// settings group: one unit per group, so that no unit compiles every record kind.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(AlertsMessage_10)
STATEKEEPER_PARAMETER(PostBChainGainMessage_10)
STATEKEEPER_PARAMETER(GlobalMuteMessage_10)
STATEKEEPER_PARAMETER(EQSpeakerFeedMessage_10)
STATEKEEPER_PARAMETER(EQArrayFeedMessage_10)
STATEKEEPER_PARAMETER(EQPresetIndexMessage_10)
STATEKEEPER_PARAMETER(MacroSelectionMessage_10)
STATEKEEPER_PARAMETER(MonitorSourceSelectionMessage_30)

}  // namespace persistence
