// Conversion of older persisted record versions into the next version of their message.
//
// Each function builds the next version from an older record by the migration rules of
// the parameter store: the new record starts with every byte zero, named fields are
// copied, renumbered or set. Pure functions; any thread may call them.
#pragma once

#include <vector>

#include "messages.h"

namespace ipc {
namespace migration {

// The two interface records (interface 0, then interface 1).
std::vector<NetworkSettingsMessage_20> convert(const NetworkSettingsMessage_10& old);
AcmodMessage_20 convert(const AcmodMessage_10& old);

// The three records that one older speaker equalisation becomes, in hand-over order.
struct LocalEQConfigSplit {
    LocalEQConfigMessage_20 config;
    LocalEQPresetNameMessage_10 presetName;
    LocalEQConfigPresetMessage_10 preset;
};
LocalEQConfigSplit convert(const LocalEQConfigMessage_10& old);
LocalEQConfigMessage_30 convert(const LocalEQConfigMessage_20& old);

MacroConfigurationMessage_20 convert(const MacroConfigurationMessage_10& old);
MacroConfigurationMessage_30 convert(const MacroConfigurationMessage_20& old);
MacroConfigurationMessage_40 convert(const MacroConfigurationMessage_30& old);
MacroConfigurationMessage_50 convert(const MacroConfigurationMessage_40& old);

LocalEQConfigPresetMessage_20 convert(const LocalEQConfigPresetMessage_10& old);
LocalEQConfigPresetMessage_30 convert(const LocalEQConfigPresetMessage_20& old);
LocalEQConfigPresetMessage_40 convert(const LocalEQConfigPresetMessage_30& old);

MonitorSourceSelectionMessage_20 convert(const MonitorSourceSelectionMessage_10& old);
MonitorSourceSelectionMessage_30 convert(const MonitorSourceSelectionMessage_20& old);

AdditionalNetworkSettingsMessage_20 convert(const AdditionalNetworkSettingsMessage_10& old);

AES67ConfigMessage_20 convert(const AES67ConfigMessage_10& old);
AES67ConfigMessage_30 convert(const AES67ConfigMessage_20& old);

LocalArrayEQConfigPresetMessage_20 convert(const LocalArrayEQConfigPresetMessage_10& old);
LocalArrayEQConfigPresetMessage_30 convert(const LocalArrayEQConfigPresetMessage_20& old);

LocalArrayEQConfigMessage_20 convert(const LocalArrayEQConfigMessage_10& old);

// The preset that an older speaker equalisation is filed under, and its name.
static constexpr int32_t MIGRATED_LOCAL_EQ_PRESET = 2;
static constexpr const char* MIGRATED_LOCAL_EQ_PRESET_NAME = "LocalEQ";
// Grossman bands per fader of a preset record converted to its current version.
static constexpr int32_t MIGRATED_GROSSMAN_BANDS_PER_FADER = 15;

}  // namespace migration
}  // namespace ipc
