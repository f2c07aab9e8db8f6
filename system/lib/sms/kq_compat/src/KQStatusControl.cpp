/*
 * Gives the status cache defined values to report before the bus has sent anything: muted, fader
 * 0, no macro, not ready, AES outputs unassigned. Each record is zeroed first and then gets its
 * non-zero defaults, so the order matters. Macros and presets receive their own index, while their
 * defined flags stay false.
 */
#include "KQStatusControl.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kq {

namespace {

template <typename T>
void clear(T& record)
{
    std::memset(static_cast<void*>(&record), 0, sizeof(T));
}

}  // namespace

KQStatusControl::KQStatusControl()
    : macroSelection(-1), mute(true), fader(0), audioDelay(0), autoEqMode(false), isAEReady(false),
      isParamsReady(false)
{
    for (ipc::AES2chOutput& route : aes2chConfig)
        route = ipc::AES2CHOUTPUT_UNASSIGNED;

    clear(monitorSource);
    monitorSource.sourceType = ipc::MONITORSOURCETYPE_MIX_LCR;
    monitorSource.sourceIndex = 0;
    const std::string monitorText = ipc::getMonitorSourceTypeString(ipc::MONITORSOURCETYPE_MIX_LCR);
    // Cut to the field's size; a shorter text ends in the zeros written by clear.
    std::memcpy(monitorSource.displayText, monitorText.data(),
                std::min(monitorText.size(), sizeof(monitorSource.displayText)));

    clear(vlPlayingStatus);
    vlPlayingStatus.status = ipc::VELTOCONTENTSTATUS_PCM;
    vlPlayingStatus.reversionReason = ipc::PCMREVERSIONREASON_NO_VELTO_FRAMES;

    clear(audioTypeStatus);
    audioTypeStatus.audioType = static_cast<ipc::AudioTypeCode>(255);  // no known type

    clear(chanConfigStatus);

    for (std::size_t i = 0; i < MACRO_COUNT; ++i) {
        clear(macros[i]);
        macros[i].macroIndex = static_cast<uint32_t>(i);
    }
    for (std::size_t i = 0; i < EQ_PRESET_COUNT; ++i) {
        clear(eqPresetNames[i]);
        eqPresetNames[i].presetIndex = static_cast<int32_t>(i);
    }
}

}  // namespace kq
