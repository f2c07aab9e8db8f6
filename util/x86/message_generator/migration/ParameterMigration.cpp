/*
 * Turns an older stored record into its successor one version at a time, so a caller reaches the
 * newest layout by chaining the overloads, which are picked by argument type. A conversion starts
 * from a zeroed record, takes the fields that both versions share, often through a copy template,
 * and then sets what is new or has changed meaning. Some steps depend on values chosen by an
 * earlier one, notably the macro processing codes and the preset numbers, so those must be changed
 * together. No state is kept between calls.
 */
#include "ParameterMigration.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace ipc {
namespace migration {
namespace {

// Clears the record as raw bytes, so fields that a conversion does not name and the tails of text
// arrays hold 0 instead of stack contents. T must be a plain record for this to be valid.
template <typename T>
T zeroed()
{
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    return value;
}

// The records are packed, so their fields may lie at any address: no reference or typed
// pointer is ever bound to one. Arrays are copied as bytes, and a bool is read as the byte
// it is stored in, since older records may hold any byte there (not 0 reads as true).
#define COPY_ARRAY(to, from)                                                             \
    do {                                                                                 \
        static_assert(std::is_same<decltype(to), decltype(from)>::value,                 \
                      "array fields of the same type");                                  \
        std::memcpy(to, from, sizeof(to));                                               \
    } while (0)

// Takes a reference because passing by value would load the bool first, which is undefined for a
// byte such as 2. That byte gives true here, and the new record then stores a proper bool. A bool
// needs no alignment, so the reference may point into a packed record.
bool asBool(const bool& field)
{
    unsigned char byte;
    std::memcpy(&byte, &field, 1);
    return byte != 0;
}

// A stored port number plus a stream index, in the 32-bit arithmetic of the record (a
// stored number near the top of the range wraps instead of overflowing).
int32_t plus(int32_t port, int32_t i)
{
    // 2147483647 plus 1 gives -2147483648 here; the same sum in signed arithmetic would be
    // undefined behaviour.
    return static_cast<int32_t>(static_cast<uint32_t>(port) + static_cast<uint32_t>(i));
}

// Old two-channel and non-sync processing (they share their values) to upmix and LFE.
struct Upmix {
    UpmixType type;
    bool deriveLFE;
};

// From 2 to 9 the codes come in pairs: the even one names a channel layout without a derived LFE,
// the odd one after it the same layout with it. So 4 gives 5CH and false, and 5 gives 5CH and
// true.
Upmix toUpmix(int32_t old)
{
    switch (old) {
    case 2: return {UPMIXTYPE_4CH, false};
    case 3: return {UPMIXTYPE_4CH, true};
    case 4: return {UPMIXTYPE_5CH, false};
    case 5: return {UPMIXTYPE_5CH, true};
    case 6: return {UPMIXTYPE_7CH, false};
    case 7: return {UPMIXTYPE_7CH, true};
    case 8: return {UPMIXTYPE_9CH, false};
    case 9: return {UPMIXTYPE_9CH, true};
    // Codes such as 0, 10 or a negative number also end here, so a damaged record turns upmixing
    // off instead of failing.
    default: return {UPMIXTYPE_NONE, false};  // 1 and unknown values
    }
}

// Fields that every macro version from 10 to 40 shares, up to the input routing.
template <typename TO, typename FROM>
void copyMacroHead(TO& to, const FROM& from)
{
    to.macroIndex = from.macroIndex;
    // The length is that of the target and nothing checks the types here, unlike COPY_ARRAY, so
    // from.name must be at least as long as to.name.
    std::memcpy(to.name, from.name, sizeof(to.name));
    to.defined = asBool(from.defined);
    to.buttonAssignment = from.buttonAssignment;
    to.faderLevel = from.faderLevel;
    to.enableFader = asBool(from.enableFader);
    to.globalDelay = from.globalDelay;
    to.inputChannel = from.inputChannel;
    COPY_ARRAY(to.AES16inputRouting, from.AES16inputRouting);
    to.inputFormat = from.inputFormat;
    to.hiOutput = from.hiOutput;
}

// Equaliser fields shared by the speaker and array records of every version.
template <typename TO, typename FROM>
void copyEqualiser(TO& to, const FROM& from)
{
    to.localEQBypass = asBool(from.localEQBypass);
    to.autoEQBypass = asBool(from.autoEQBypass);
    to.bassGain = from.bassGain;
    to.trebleGain = from.trebleGain;
    to.trebleFrequency = from.trebleFrequency;
    COPY_ARRAY(to.bandGains, from.bandGains);
}

// Serves all three steps of the speaker preset from version 10 to 40. Fields that only the target
// has stay as the caller left them, so the caller zeroes the record first and sets new fields
// afterwards.
template <typename TO, typename FROM>
void copySpeakerPreset(TO& to, const FROM& from)
{
    to.presetIndex = from.presetIndex;
    to.speakerIndex = from.speakerIndex;
    to.speakerGain = from.speakerGain;
    copyEqualiser(to, from);
    COPY_ARRAY(to.subwooferEQstages, from.subwooferEQstages);
    to.screenLossFilter = asBool(from.screenLossFilter);
    to.mismatchedAutoEQ = asBool(from.mismatchedAutoEQ);
}

// The array counterpart of copySpeakerPreset, without subwoofer stages or screen loss filter. It
// does not touch the Grossman band gains; a conversion that must keep them copies them itself.
template <typename TO, typename FROM>
void copyArrayPreset(TO& to, const FROM& from)
{
    to.presetIndex = from.presetIndex;
    to.arrayIndex = from.arrayIndex;
    to.arrayGain = from.arrayGain;
    copyEqualiser(to, from);
    to.mismatchedAutoEQ = asBool(from.mismatchedAutoEQ);
}

template <typename TO, typename FROM>
void copySpeakerConfig(TO& to, const FROM& from)
{
    to.speakerIndex = from.speakerIndex;
    std::memcpy(to.speakerName, from.speakerName, sizeof(to.speakerName));
    to.speakerGain = from.speakerGain;
    copyEqualiser(to, from);
    to.subwoofer = asBool(from.subwoofer);
    COPY_ARRAY(to.subwooferEQstages, from.subwooferEQstages);
    to.screenLossFilter = asBool(from.screenLossFilter);
}

}  // namespace

std::vector<NetworkSettingsMessage_20> convert(const NetworkSettingsMessage_10& old)
{
    std::vector<NetworkSettingsMessage_20> result;
    // The old record holds both interfaces in one array; the position there becomes the explicit
    // interfaceIndex, 0 and then 1.
    for (int32_t i = 0; i < 2; ++i) {
        auto msg = zeroed<NetworkSettingsMessage_20>();
        msg.interfaceIndex = i;
        msg.interfaceData = old.interfaces[i];
        result.push_back(msg);
    }
    return result;
}

AcmodMessage_20 convert(const AcmodMessage_10& old)
{
    auto msg = zeroed<AcmodMessage_20>();
    msg.acmod = old.acmod;
    // Set to a fixed value, so an old acmod is always taken to be without LFE.
    msg.lfe = false;
    return msg;
}

LocalEQConfigSplit convert(const LocalEQConfigMessage_10& old)
{
    LocalEQConfigSplit split;
    split.config = zeroed<LocalEQConfigMessage_20>();
    // The speaker keeps its settings in the config record, and the same gain and equaliser values
    // are stored again below as a preset.
    copySpeakerConfig(split.config, old);

    split.presetName = zeroed<LocalEQPresetNameMessage_10>();
    split.presetName.presetIndex = MIGRATED_LOCAL_EQ_PRESET;
    // Copying at most one byte less than the field leaves its last byte at the zero set above, so
    // the name stays terminated.
    std::strncpy(split.presetName.presetName, MIGRATED_LOCAL_EQ_PRESET_NAME, sizeof(split.presetName.presetName) - 1);
    split.presetName.defined = true;

    split.preset = zeroed<LocalEQConfigPresetMessage_10>();
    // Must match the index in presetName, which gives this preset its name. Every converted
    // speaker uses preset 2 and is told apart by speakerIndex.
    split.preset.presetIndex = MIGRATED_LOCAL_EQ_PRESET;
    split.preset.speakerIndex = old.speakerIndex;
    split.preset.speakerGain = old.speakerGain;
    copyEqualiser(split.preset, old);
    COPY_ARRAY(split.preset.subwooferEQstages, old.subwooferEQstages);
    split.preset.screenLossFilter = asBool(old.screenLossFilter);
    split.preset.mismatchedAutoEQ = false;
    return split;
}

LocalEQConfigMessage_30 convert(const LocalEQConfigMessage_20& old)
{
    auto msg = zeroed<LocalEQConfigMessage_30>();
    copySpeakerConfig(msg, old);
    return msg;
}

MacroConfigurationMessage_20 convert(const MacroConfigurationMessage_10& old)
{
    auto msg = zeroed<MacroConfigurationMessage_20>();
    copyMacroHead(msg, old);
    // The same number as MIGRATED_LOCAL_EQ_PRESET, so a converted macro selects the preset in
    // which the old speaker equalisation is filed.
    msg.EQpreset = 2;
    msg.two_ch_processing = old.two_ch_processing;
    msg.nonsyncConfig = old.nonsyncConfig;
    msg.paMicConfig = old.paMicConfig;
    std::memcpy(msg.comment, old.comment, sizeof(msg.comment));
    return msg;
}

MacroConfigurationMessage_30 convert(const MacroConfigurationMessage_20& old)
{
    auto msg = zeroed<MacroConfigurationMessage_30>();
    // The whole-record copy below is valid only while both layouts agree; the size check catches a
    // field added to just one of them, though not two fields swapped.
    static_assert(sizeof(msg) == sizeof(old), "versions 20 and 30 share their layout");
    std::memcpy(static_cast<void*>(&msg), &old, sizeof(msg));
    // Only the meaning of the codes changes in this step. Old 3 becomes 4 and everything else
    // becomes 1, which toUpmix later reads as 5CH without LFE and as no upmix.
    msg.two_ch_processing = static_cast<TwoChProcessing>(old.two_ch_processing == 3 ? 4 : 1);
    // The non-sync codes are numbered differently in version 20: here 2 is the value that becomes
    // 4.
    msg.nonsyncConfig.processing = static_cast<NonSyncProcessing>(old.nonsyncConfig.processing == 2 ? 4 : 1);
    return msg;
}

MacroConfigurationMessage_40 convert(const MacroConfigurationMessage_30& old)
{
    auto msg = zeroed<MacroConfigurationMessage_40>();
    copyMacroHead(msg, old);
    msg.EQpreset = old.EQpreset;
    // Expects the version 30 numbering, so a version 20 record must pass through the previous
    // conversion first. Its code 3 would otherwise be read as 4CH with LFE.
    const Upmix surround = toUpmix(old.two_ch_processing);
    msg.surroundProcessing = surround.type;
    msg.surroundDeriveLFE = surround.deriveLFE;
    const Upmix nonsync = toUpmix(old.nonsyncConfig.processing);
    // Filled field by field because one old processing code is split into a type and an LFE flag.
    msg.nonsyncConfig.processing = nonsync.type;
    msg.nonsyncConfig.deriveLFE = nonsync.deriveLFE;
    msg.nonsyncConfig.inputTrim = old.nonsyncConfig.inputTrim;
    msg.paMicConfig = old.paMicConfig;
    std::memcpy(msg.comment, old.comment, sizeof(msg.comment));
    return msg;
}

MacroConfigurationMessage_50 convert(const MacroConfigurationMessage_40& old)
{
    auto msg = zeroed<MacroConfigurationMessage_50>();
    copyMacroHead(msg, old);
    msg.EQpreset = old.EQpreset;
    msg.surroundProcessing = old.surroundProcessing;
    msg.surroundDeriveLFE = asBool(old.surroundDeriveLFE);
    msg.nonsyncConfig = old.nonsyncConfig;
    msg.paMicConfig = old.paMicConfig;
    msg.enablePCMUpmix = false;
    std::memcpy(msg.comment, old.comment, sizeof(msg.comment));
    return msg;
}

LocalEQConfigPresetMessage_20 convert(const LocalEQConfigPresetMessage_10& old)
{
    auto msg = zeroed<LocalEQConfigPresetMessage_20>();
    copySpeakerPreset(msg, old);
    return msg;
}

LocalEQConfigPresetMessage_30 convert(const LocalEQConfigPresetMessage_20& old)
{
    auto msg = zeroed<LocalEQConfigPresetMessage_30>();
    copySpeakerPreset(msg, old);
    return msg;
}

LocalEQConfigPresetMessage_40 convert(const LocalEQConfigPresetMessage_30& old)
{
    auto msg = zeroed<LocalEQConfigPresetMessage_40>();
    copySpeakerPreset(msg, old);
    // Needs an explicit value, since the zeroed record would otherwise say 0 bands per fader.
    msg.grossmanBandsPerFader = MIGRATED_GROSSMAN_BANDS_PER_FADER;
    msg.grossmanBandsOffset = 0;
    return msg;
}

MonitorSourceSelectionMessage_20 convert(const MonitorSourceSelectionMessage_10& old)
{
    auto msg = zeroed<MonitorSourceSelectionMessage_20>();
    // No source and L/R/C both become the LCR mix. Any other source keeps its number as the input
    // index, so an input stored as 5 stays 5.
    if (old.source == MONITORSOURCE_NONE || old.source == MONITORSOURCE_L_R_C) {
        msg.sourceType = MONITORSOURCETYPE_MIX_LCR;
        msg.sourceIndex = 0;
    } else {
        msg.sourceType = MONITORSOURCETYPE_INPUT;
        msg.sourceIndex = static_cast<uint32_t>(old.source);
    }
    return msg;
}

MonitorSourceSelectionMessage_30 convert(const MonitorSourceSelectionMessage_20& /*old*/)
{
    // The old selection is dropped: every version 20 record becomes the LCR mix, whatever it had
    // selected.
    auto msg = zeroed<MonitorSourceSelectionMessage_30>();
    msg.sourceType = MONITORSOURCETYPE_MIX_LCR;
    msg.sourceIndex = 0;
    const std::string text = getMonitorSourceString(MONITORSOURCE_L_R_C);
    // A label longer than the field is cut at the field's size; a shorter one is followed by the
    // zeros already there.
    std::memcpy(msg.displayText, text.data(), std::min(text.size(), sizeof(msg.displayText)));
    return msg;
}

AdditionalNetworkSettingsMessage_20 convert(const AdditionalNetworkSettingsMessage_10& old)
{
    auto msg = zeroed<AdditionalNetworkSettingsMessage_20>();
    msg.interfaceIndex = old.interfaceIndex;
    msg.allowJumboFrames = asBool(old.allowJumboFrames);
    // The old record names no gateway, so interface 0 gets the role and any other index gives
    // false.
    msg.isDefaultGateway = (old.interfaceIndex == 0);
    return msg;
}

AES67ConfigMessage_20 convert(const AES67ConfigMessage_10& old)
{
    auto msg = zeroed<AES67ConfigMessage_20>();
    msg.sourceIP = old.sourceIP;
    msg.ptpDomainNumber = old.ptpDomainNumber;
    msg.ptpPriority1 = old.ptpPriority1;
    msg.ptpPriority2 = old.ptpPriority2;
    msg.destinationIP = old.destinationIP;
    msg.sourceUDPPort = old.sourceUDPPort;
    msg.destinationUDPPort_RTP = old.destinationUDPPort_RTP;
    msg.destinationUDPPort_RTCP = old.destinationUDPPort_RTCP;
    // With the increment off, the next conversion gives all eight streams the same RTP port, the
    // single one stored here.
    msg.destinationUDPPort_RTP_increment_per_stream = false;
    return msg;
}

AES67ConfigMessage_30 convert(const AES67ConfigMessage_20& old)
{
    auto msg = zeroed<AES67ConfigMessage_30>();
    msg.sourceIP = old.sourceIP;
    msg.ptpDomainNumber = old.ptpDomainNumber;
    msg.ptpPriority1 = old.ptpPriority1;
    msg.ptpPriority2 = old.ptpPriority2;
    msg.destinationIP = old.destinationIP;
    msg.legacyMode = true;
    const bool increment = asBool(old.destinationUDPPort_RTP_increment_per_stream);
    // One base port becomes a port for each of eight streams. A source port of 5000 gives 5000 to
    // 5007, and RTCP ports count up the same way. An RTP port of 6000 gives 6000 to 6007 with the
    // increment on, but 6000 eight times with it off.
    for (int32_t i = 0; i < 8; ++i) {
        msg.sourceUDPPort[i] = plus(old.sourceUDPPort, i);
        msg.destinationUDPPort_RTP[i] = increment ? plus(old.destinationUDPPort_RTP, i) : old.destinationUDPPort_RTP;
        msg.destinationUDPPort_RTCP[i] = plus(old.destinationUDPPort_RTCP, i);
    }
    return msg;
}

LocalArrayEQConfigPresetMessage_20 convert(const LocalArrayEQConfigPresetMessage_10& old)
{
    // The version 20 Grossman band gains are not filled here, so they start at zero and the next
    // conversion carries those zeros on.
    auto msg = zeroed<LocalArrayEQConfigPresetMessage_20>();
    copyArrayPreset(msg, old);
    return msg;
}

LocalArrayEQConfigPresetMessage_30 convert(const LocalArrayEQConfigPresetMessage_20& old)
{
    auto msg = zeroed<LocalArrayEQConfigPresetMessage_30>();
    copyArrayPreset(msg, old);
    // Copied separately because copyArrayPreset also serves the step from version 10, which does
    // not carry these gains.
    COPY_ARRAY(msg.grossmanBandGains, old.grossmanBandGains);
    msg.grossmanBandsPerFader = MIGRATED_GROSSMAN_BANDS_PER_FADER;
    msg.grossmanBandsOffset = 0;
    return msg;
}

LocalArrayEQConfigMessage_20 convert(const LocalArrayEQConfigMessage_10& old)
{
    auto msg = zeroed<LocalArrayEQConfigMessage_20>();
    msg.arrayIndex = old.arrayIndex;
    msg.arrayGain = old.arrayGain;
    copyEqualiser(msg, old);
    return msg;
}

}  // namespace migration
}  // namespace ipc
