// Defaults of the persisted parameters of the parameter store server.
//
// createDefaultMessage<T> builds the value a parameter has before anything was stored:
// every byte zero, then the fields that the store gives a value of its own. These are
// the store's defaults, not the catalogue's generic getDefault_ values. The caller is
// the only owner of the returned record. Pure apart from the alert list, which stamps
// its entries with the current time; any thread may call these.
#pragma once

#include <boost/shared_ptr.hpp>

#include "messages.h"

namespace ipc {

// Records that exist once.
template <typename T>
boost::shared_ptr<T> createDefaultMessage();

// Records keyed by one index: the speaker, array, preset, macro or network interface.
template <typename T>
boost::shared_ptr<T> createDefaultMessage(int index);

// Preset records keyed by preset and then speaker or array.
template <typename T>
boost::shared_ptr<T> createDefaultMessage(int presetIndex, int index);

template <> boost::shared_ptr<VLConnectPreferencesMessage_10> createDefaultMessage<VLConnectPreferencesMessage_10>();
template <> boost::shared_ptr<HostnameMessage_10> createDefaultMessage<HostnameMessage_10>();
template <> boost::shared_ptr<NtpHostnameMessage_10> createDefaultMessage<NtpHostnameMessage_10>();
template <> boost::shared_ptr<AES67ConfigMessage_30> createDefaultMessage<AES67ConfigMessage_30>();
template <> boost::shared_ptr<GPIOSettingsMessage_10> createDefaultMessage<GPIOSettingsMessage_10>();
template <> boost::shared_ptr<HeadroomOptimizationMessage_10> createDefaultMessage<HeadroomOptimizationMessage_10>();
template <> boost::shared_ptr<AlertsMessage_10> createDefaultMessage<AlertsMessage_10>();
template <> boost::shared_ptr<PostBChainGainMessage_10> createDefaultMessage<PostBChainGainMessage_10>();
template <> boost::shared_ptr<GlobalMuteMessage_10> createDefaultMessage<GlobalMuteMessage_10>();
template <> boost::shared_ptr<SurroundDelaySettingsMessage_10> createDefaultMessage<SurroundDelaySettingsMessage_10>();
template <> boost::shared_ptr<SurroundArraysDelaySettingsMessage_10> createDefaultMessage<SurroundArraysDelaySettingsMessage_10>();
template <> boost::shared_ptr<EQSpeakerFeedMessage_10> createDefaultMessage<EQSpeakerFeedMessage_10>();
template <> boost::shared_ptr<EQArrayFeedMessage_10> createDefaultMessage<EQArrayFeedMessage_10>();
template <> boost::shared_ptr<EQPresetIndexMessage_10> createDefaultMessage<EQPresetIndexMessage_10>();
template <> boost::shared_ptr<MacroSelectionMessage_10> createDefaultMessage<MacroSelectionMessage_10>();
template <> boost::shared_ptr<MonitorSourceSelectionMessage_30> createDefaultMessage<MonitorSourceSelectionMessage_30>();
template <> boost::shared_ptr<FadeDurationMessage_10> createDefaultMessage<FadeDurationMessage_10>();
template <> boost::shared_ptr<CenterChannelBypassMessage_10> createDefaultMessage<CenterChannelBypassMessage_10>();
template <> boost::shared_ptr<Set2chAES3OutputMessage_10> createDefaultMessage<Set2chAES3OutputMessage_10>();

template <> boost::shared_ptr<NetworkSettingsMessage_20> createDefaultMessage<NetworkSettingsMessage_20>(int index);
template <> boost::shared_ptr<AdditionalNetworkSettingsMessage_20> createDefaultMessage<AdditionalNetworkSettingsMessage_20>(int index);
template <> boost::shared_ptr<LocalEQConfigMessage_30> createDefaultMessage<LocalEQConfigMessage_30>(int index);
template <> boost::shared_ptr<LocalArrayEQConfigMessage_20> createDefaultMessage<LocalArrayEQConfigMessage_20>(int arrayIndex);
template <> boost::shared_ptr<LocalEQPresetNameMessage_10> createDefaultMessage<LocalEQPresetNameMessage_10>(int presetIndex);
template <> boost::shared_ptr<MacroConfigurationMessage_50> createDefaultMessage<MacroConfigurationMessage_50>(int index);

template <> boost::shared_ptr<LocalEQConfigPresetMessage_40> createDefaultMessage<LocalEQConfigPresetMessage_40>(int presetIndex, int speakerIndex);
template <> boost::shared_ptr<LocalArrayEQConfigPresetMessage_30> createDefaultMessage<LocalArrayEQConfigPresetMessage_30>(int presetIndex, int arrayIndex);

}  // namespace ipc
