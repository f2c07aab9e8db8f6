// The parameter templates of persistence::StateKeeper for the records of the preferences
// settings group: one unit per group, so that no unit compiles every record kind.
#include "StateKeeperTemplates.h"

namespace persistence {

STATEKEEPER_PARAMETER(VLConnectPreferencesMessage_10)
STATEKEEPER_PARAMETER(GPIOSettingsMessage_10)
STATEKEEPER_PARAMETER(HeadroomOptimizationMessage_10)
STATEKEEPER_PARAMETER(FadeDurationMessage_10)
STATEKEEPER_PARAMETER(CenterChannelBypassMessage_10)
STATEKEEPER_PARAMETER(Set2chAES3OutputMessage_10)

}  // namespace persistence
