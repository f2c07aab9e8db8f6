/*
 * Builds the default value of each record type through one specialisation of createDefaultMessage,
 * picked by the template argument and by how many indexes the record needs: none, one or two. Each
 * specialisation starts from an all-zero record and then writes the fields it sets, so a field it
 * does not mention is zero, false or an empty text. The result is a new record on each call and no
 * pointer to it is kept here, so the caller may change it freely.
 */
#include "DefaultMessages.h"

#include <cstring>
#include <ctime>
#include <string>

namespace ipc {
namespace {

// A new record with every byte zero.
template <typename T>
boost::shared_ptr<T> zeroed()
{
    // new T alone may leave plain fields indeterminate. The memset below gives them their value
    // and also clears any padding, so no stale heap bytes stay in the record.
    boost::shared_ptr<T> msg(new T);
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(T));
    return msg;
}

// Copies text with its terminator into a zeroed character field, cut to fit.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    // N comes from the array type, so the limit follows the field's declared size. With N = 8, a
    // text of 10 bytes is cut to 7 and the terminator goes to field[7]. The cut counts bytes, not
    // characters. Bytes behind the terminator are left as they were, which is why the field has to
    // be zeroed beforehand.
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// ipv4(192, 168, 1, 151) gives 0x9701A8C0, which a little-endian machine stores as C0 A8 01 97.
// Each octet is widened to 32 unsigned bits before its shift, because an octet of 128 or more
// shifted by 24 would not fit a signed int.
constexpr uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // Network byte order: the first octet is the lowest-addressed byte.
    return uint32_t(a) | (uint32_t(b) << 8) | (uint32_t(c) << 16) | (uint32_t(d) << 24);
}

constexpr uint32_t SUBWOOFER_STAGE_FREQUENCY = 100;
constexpr float SUBWOOFER_STAGE_BANDWIDTH = 2.0f;
// Zero-based index, shared by the selected preset, the preset names and the EQ preset of new
// macros, so that all three move together when it changes.
constexpr int AUTOEQ_PRESET = 1;

// Takes the stage array by reference with its type deduced, so one body serves both the speaker
// record and the speaker preset record and the loop knows the array's length.
template <typename STAGES>
void setSubwooferStages(STAGES& stages)
{
    for (auto& stage : stages) {
        stage.frequency = SUBWOOFER_STAGE_FREQUENCY;
        stage.gain = 0.0f;
        stage.bandWidth = SUBWOOFER_STAGE_BANDWIDTH;
    }
}

struct PredefinedMacro {
    const char* name;
    Input inputChannel;
    uint32_t globalDelay;
};

// The position in this table is the macro index: 0 is "DCP", 5 is "PA Microphone". Reordering rows
// therefore changes which macro an index yields, and an added row extends the predefined range by
// itself, since the count is taken from the table's size.
const PredefinedMacro PREDEFINED_MACROS[] = {
    {"DCP", INPUT_DCP, 80},
    {"HDMI", INPUT_QVS_HDMI, 80},
    {"Non-Sync", INPUT_QVS_NONSYNC, 80},
    {"Flumerix", INPUT_FLUMERIX, 80},
    {"SDI", INPUT_SDI, 80},
    {"PA Microphone", INPUT_MIC_PA, 0},
};

}  // namespace

template <>
boost::shared_ptr<VLConnectPreferencesMessage_10> createDefaultMessage<VLConnectPreferencesMessage_10>()
{
    auto msg = zeroed<VLConnectPreferencesMessage_10>();
    msg->protocol = VLCONNECTPROTOCOL_AES67;
    return msg;
}

template <>
boost::shared_ptr<HostnameMessage_10> createDefaultMessage<HostnameMessage_10>()
{
    auto msg = zeroed<HostnameMessage_10>();
    setText(msg->hostname, "kq420");
    return msg;
}

template <>
boost::shared_ptr<NtpHostnameMessage_10> createDefaultMessage<NtpHostnameMessage_10>()
{
    return zeroed<NtpHostnameMessage_10>();
}

template <>
boost::shared_ptr<AES67ConfigMessage_30> createDefaultMessage<AES67ConfigMessage_30>()
{
    auto msg = zeroed<AES67ConfigMessage_30>();
    msg->sourceIP = ipv4(192, 168, 1, 151);
    msg->ptpDomainNumber = 109;
    msg->ptpPriority1 = 128;
    msg->ptpPriority2 = 128;
    msg->destinationIP = ipv4(239, 81, 83, 67);
    // Source ports run from 6518 to 6525 and RTCP ports from 8566 to 8573, while all eight entries
    // share the RTP port 6517.
    for (int i = 0; i < 8; ++i) {
        msg->sourceUDPPort[i] = 6518 + i;
        msg->destinationUDPPort_RTP[i] = 6517;
        msg->destinationUDPPort_RTCP[i] = 8566 + i;
    }
    msg->legacyMode = true;
    return msg;
}

template <>
boost::shared_ptr<GPIOSettingsMessage_10> createDefaultMessage<GPIOSettingsMessage_10>()
{
    return zeroed<GPIOSettingsMessage_10>();
}

template <>
boost::shared_ptr<HeadroomOptimizationMessage_10> createDefaultMessage<HeadroomOptimizationMessage_10>()
{
    return zeroed<HeadroomOptimizationMessage_10>();
}

template <>
boost::shared_ptr<AlertsMessage_10> createDefaultMessage<AlertsMessage_10>()
{
    auto msg = zeroed<AlertsMessage_10>();
    // The clock is read once, so all entries carry the same timestamp. Records made in different
    // seconds differ in these bytes, so two defaults of this type need not compare equal.
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    for (auto& alert : msg->alertList) {
        setText(alert.title, " ");
        setText(alert.description, " ");
        setText(alert.callToAction, " ");
        alert.timestamp = now;
        alert.isSuppressable = true;
        alert.suppressed = false;
        alert.isClearable = true;
        alert.isPersisted = false;
    }
    // The entries above are filled in, with a single space as each text, but the count says that
    // none of them is in use.
    msg->numAlerts = 0;
    return msg;
}

template <>
boost::shared_ptr<PostBChainGainMessage_10> createDefaultMessage<PostBChainGainMessage_10>()
{
    auto msg = zeroed<PostBChainGainMessage_10>();
    msg->gain = 1.0f;
    msg->uigain = 70;
    return msg;
}

template <>
boost::shared_ptr<GlobalMuteMessage_10> createDefaultMessage<GlobalMuteMessage_10>()
{
    return zeroed<GlobalMuteMessage_10>();
}

template <>
boost::shared_ptr<SurroundDelaySettingsMessage_10> createDefaultMessage<SurroundDelaySettingsMessage_10>()
{
    auto msg = zeroed<SurroundDelaySettingsMessage_10>();
    msg->manualDelayMs = 0;
    // Set by name and not left to the cleared zero, so the default does not depend on how the
    // enumeration is numbered.
    msg->delayValueSource = SURROUNDDELAYVALUESOURCE_AUTO;
    return msg;
}

template <>
boost::shared_ptr<SurroundArraysDelaySettingsMessage_10> createDefaultMessage<SurroundArraysDelaySettingsMessage_10>()
{
    auto msg = zeroed<SurroundArraysDelaySettingsMessage_10>();
    msg->useDefaults = true;
    return msg;
}

template <>
boost::shared_ptr<EQSpeakerFeedMessage_10> createDefaultMessage<EQSpeakerFeedMessage_10>()
{
    return zeroed<EQSpeakerFeedMessage_10>();
}

template <>
boost::shared_ptr<EQArrayFeedMessage_10> createDefaultMessage<EQArrayFeedMessage_10>()
{
    auto msg = zeroed<EQArrayFeedMessage_10>();
    msg->arrayId = SPEAKERARRAYID_LSS;
    return msg;
}

template <>
boost::shared_ptr<EQPresetIndexMessage_10> createDefaultMessage<EQPresetIndexMessage_10>()
{
    auto msg = zeroed<EQPresetIndexMessage_10>();
    msg->presetIndex = AUTOEQ_PRESET;
    return msg;
}

template <>
boost::shared_ptr<MacroSelectionMessage_10> createDefaultMessage<MacroSelectionMessage_10>()
{
    return zeroed<MacroSelectionMessage_10>();
}

template <>
boost::shared_ptr<MonitorSourceSelectionMessage_30> createDefaultMessage<MonitorSourceSelectionMessage_30>()
{
    auto msg = zeroed<MonitorSourceSelectionMessage_30>();
    msg->sourceType = MONITORSOURCETYPE_MIX_LCR;
    msg->sourceIndex = 0;
    // The text is derived from the same constant as sourceType. Change both together, or the label
    // will name another source than the one selected.
    setText(msg->displayText, getMonitorSourceTypeString(MONITORSOURCETYPE_MIX_LCR));
    return msg;
}

template <>
boost::shared_ptr<FadeDurationMessage_10> createDefaultMessage<FadeDurationMessage_10>()
{
    auto msg = zeroed<FadeDurationMessage_10>();
    msg->fadeIn = 0.2f;
    msg->fadeOut = 0.2f;
    return msg;
}

template <>
boost::shared_ptr<CenterChannelBypassMessage_10> createDefaultMessage<CenterChannelBypassMessage_10>()
{
    return zeroed<CenterChannelBypassMessage_10>();
}

template <>
boost::shared_ptr<Set2chAES3OutputMessage_10> createDefaultMessage<Set2chAES3OutputMessage_10>()
{
    auto msg = zeroed<Set2chAES3OutputMessage_10>();
    msg->route[0] = AES2CHOUTPUT_MONITOR;
    msg->route[1] = AES2CHOUTPUT_VELTOSYNC;
    msg->route[2] = AES2CHOUTPUT_HI;
    msg->route[3] = AES2CHOUTPUT_VI;
    return msg;
}

template <>
boost::shared_ptr<NetworkSettingsMessage_20> createDefaultMessage<NetworkSettingsMessage_20>(int index)
{
    auto msg = zeroed<NetworkSettingsMessage_20>();
    msg->interfaceIndex = index;
    msg->interfaceData.dhcp = false;
    if (index == 0) {
        msg->interfaceData.ipaddress = ipv4(192, 168, 1, 139);
        msg->interfaceData.netmask = ipv4(255, 255, 255, 128);
        msg->interfaceData.gateway = ipv4(192, 168, 1, 129);
    } else {
        msg->interfaceData.ipaddress = ipv4(131, 1, 1, 2);
        msg->interfaceData.netmask = ipv4(255, 255, 0, 0);
        msg->interfaceData.gateway = ipv4(131, 1, 1, 1);
    }
    return msg;
}

template <>
boost::shared_ptr<AdditionalNetworkSettingsMessage_20> createDefaultMessage<AdditionalNetworkSettingsMessage_20>(int index)
{
    auto msg = zeroed<AdditionalNetworkSettingsMessage_20>();
    msg->interfaceIndex = index;
    msg->allowJumboFrames = true;
    // Exactly one index, 0, is marked as the default gateway.
    msg->isDefaultGateway = (index == 0);
    return msg;
}

template <>
boost::shared_ptr<LocalEQConfigMessage_30> createDefaultMessage<LocalEQConfigMessage_30>(int index)
{
    auto msg = zeroed<LocalEQConfigMessage_30>();
    msg->speakerIndex = index;
    // The index counts from 0 but the name from 1: speakerIndex 0 is named "1".
    setText(msg->speakerName, std::to_string(index + 1));
    msg->trebleFrequency = TREBLECUTOFFFREQUENCY_1K;
    setSubwooferStages(msg->subwooferEQstages);
    return msg;
}

template <>
boost::shared_ptr<LocalArrayEQConfigMessage_20> createDefaultMessage<LocalArrayEQConfigMessage_20>(int arrayIndex)
{
    auto msg = zeroed<LocalArrayEQConfigMessage_20>();
    // The cast does not check the range: arrayIndex must already be the number of a
    // SpeakerArrayId.
    msg->arrayIndex = static_cast<SpeakerArrayId>(arrayIndex);
    msg->trebleFrequency = TREBLECUTOFFFREQUENCY_1K;
    return msg;
}

template <>
boost::shared_ptr<LocalEQPresetNameMessage_10> createDefaultMessage<LocalEQPresetNameMessage_10>(int presetIndex)
{
    auto msg = zeroed<LocalEQPresetNameMessage_10>();
    msg->presetIndex = presetIndex;
    // Only the AutoEQ preset starts out defined. The others are named by their one-based number,
    // so indexes 0, 1 and 2 give "1", "AutoEQ" and "3".
    if (presetIndex == AUTOEQ_PRESET) {
        setText(msg->presetName, "AutoEQ");
        msg->defined = true;
    } else {
        setText(msg->presetName, std::to_string(presetIndex + 1));
        msg->defined = false;
    }
    return msg;
}

// Fills in a generic, undefined macro first and then overrides four fields when the index is in
// the predefined table. Index 6 stays "NewMacro7" with delay 50 and no input; index 5 becomes "PA
// Microphone" with delay 0 and is defined. All other settings are common to both kinds.
template <>
boost::shared_ptr<MacroConfigurationMessage_50> createDefaultMessage<MacroConfigurationMessage_50>(int index)
{
    auto msg = zeroed<MacroConfigurationMessage_50>();
    msg->macroIndex = static_cast<uint32_t>(index);
    setText(msg->name, "NewMacro" + std::to_string(index + 1));
    msg->defined = false;
    msg->buttonAssignment = FPBUTTONASSIGNMENT_NONE;
    msg->faderLevel = 7.0f;
    msg->enableFader = false;
    msg->globalDelay = 50;
    msg->inputChannel = INPUT_NONE;
    // The record is packed: its fields are written by index, never through a reference.
    for (std::size_t i = 0; i < sizeof(msg->AES16inputRouting) / sizeof(msg->AES16inputRouting[0]); ++i)
        msg->AES16inputRouting[i] = AUDIOCHANNELNAME_NOT_USED;
    msg->inputFormat = AES16INPUTFORMAT_5_1;
    msg->hiOutput = HIOUTPUTDERIVATION_LCR;
    msg->EQpreset = AUTOEQ_PRESET;
    msg->surroundProcessing = UPMIXTYPE_NONE;
    msg->surroundDeriveLFE = false;
    msg->nonsyncConfig.processing = UPMIXTYPE_5CH;
    msg->nonsyncConfig.deriveLFE = true;
    msg->nonsyncConfig.inputTrim = 0.0f;
    msg->paMicConfig.processing = MICPROCESSING_F64_CENTER;
    msg->paMicConfig.enablePhantomPower = false;
    msg->enablePCMUpmix = false;

    // Held as an int so that it compares with the signed index. The lower bound keeps a negative
    // index out of the table, and such a macro stays generic.
    const int predefined = sizeof(PREDEFINED_MACROS) / sizeof(PREDEFINED_MACROS[0]);
    if (index >= 0 && index < predefined) {
        const PredefinedMacro& macro = PREDEFINED_MACROS[index];
        // The generic name is longer than some predefined ones. Without this clearing, index 4
        // would turn "NewMacro5" into "SDI" with "acro5" still behind the terminator.
        std::memset(msg->name, 0, sizeof(msg->name));
        setText(msg->name, macro.name);
        msg->inputChannel = macro.inputChannel;
        msg->globalDelay = macro.globalDelay;
        msg->defined = true;
    }
    return msg;
}

// Preset first, then speaker: both are plain ints, so swapped arguments compile without complaint
// and yield a record for the wrong pair.
template <>
boost::shared_ptr<LocalEQConfigPresetMessage_40> createDefaultMessage<LocalEQConfigPresetMessage_40>(int presetIndex, int speakerIndex)
{
    auto msg = zeroed<LocalEQConfigPresetMessage_40>();
    msg->presetIndex = presetIndex;
    msg->speakerIndex = speakerIndex;
    msg->trebleFrequency = TREBLECUTOFFFREQUENCY_1K;
    msg->grossmanBandsPerFader = 0;
    msg->grossmanBandsOffset = 0;
    setSubwooferStages(msg->subwooferEQstages);
    return msg;
}

template <>
boost::shared_ptr<LocalArrayEQConfigPresetMessage_30> createDefaultMessage<LocalArrayEQConfigPresetMessage_30>(int presetIndex, int arrayIndex)
{
    auto msg = zeroed<LocalArrayEQConfigPresetMessage_30>();
    msg->presetIndex = presetIndex;
    // As in the record without a preset, the second index must be a valid array id.
    msg->arrayIndex = static_cast<SpeakerArrayId>(arrayIndex);
    msg->trebleFrequency = TREBLECUTOFFFREQUENCY_1K;
    return msg;
}

}  // namespace ipc
