// kq::KQStatusControl: the processor status last seen on the bus, as the library reports it.
#pragma once

#include <cstddef>

#include "messages.h"

namespace kq {

static constexpr std::size_t MACRO_COUNT = 99;      // audio macros 0 to 98
static constexpr std::size_t EQ_PRESET_COUNT = 16;  // local EQ presets 0 to 15

struct KQStatusControl {
    KQStatusControl();

    int macroSelection;           // -1: no macro
    bool mute;
    unsigned int fader;           // the processor's user-interface gain, 0 to 100 for 0.0 to 10.0
    unsigned int audioDelay;      // of the current macro, ms
    bool autoEqMode;
    bool isAEReady;               // a room configuration has been seen
    bool isParamsReady;           // the parameter store has reported its parameters initialised
    ipc::AES2chOutput aes2chConfig[4];
    ipc::MonitorSourceSelectionMessage_30 monitorSource;
    ipc::VeltoContentMessage_10 vlPlayingStatus;
    ipc::AudioTypeMessage_10 audioTypeStatus;
    ipc::ChanConfigMessage_10 chanConfigStatus;
    ipc::MacroConfigurationMessage_50 macros[MACRO_COUNT];
    ipc::LocalEQPresetNameMessage_10 eqPresetNames[EQ_PRESET_COUNT];
};

}  // namespace kq
