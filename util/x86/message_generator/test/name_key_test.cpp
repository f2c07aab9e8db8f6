// Name keys and throttle frequencies of the records.
#include "messages.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace {

using namespace ipc;

// Copies the value into a new shared object, because getName and getThrottleFrequency are called
// with a shared pointer to a const record. The copy lets a temporary be passed and leaves the
// caller's record free to change afterwards.
template <typename T>
boost::shared_ptr<const T> share(const T& value)
{
    return boost::make_shared<const T>(value);
}

// A name is the type id followed by an underscore and the number of each key field. Records that
// differ in a key field thereby get different names, while other fields don't show in it.
TEST(MessagesNameKey, KeyedRecordsAppendTheirKeyFieldsInOrder)
{
    LocalEQConfigPresetMessage_40 preset = getDefault_LocalEQConfigPresetMessage_40();
    preset.presetIndex = 3;
    preset.speakerIndex = 12;
    // Preset and speaker have different values, so swapped key fields would give 1034_12_3 and
    // fail.
    EXPECT_EQ(getName<LocalEQConfigPresetMessage_40>(share(preset)), "1034_3_12");

    LocalArrayEQConfigMessage_20 array = getDefault_LocalArrayEQConfigMessage_20();
    array.arrayIndex = SPEAKERARRAYID_NOT_USED;
    // An enumeration goes into the key as its number, and the marker for an unused array is no
    // exception: it gives -1.
    EXPECT_EQ(getName<LocalArrayEQConfigMessage_20>(share(array)), "1092_-1");

    LocalArrayEQConfigPresetMessage_30 arrayPreset = getDefault_LocalArrayEQConfigPresetMessage_30();
    arrayPreset.presetIndex = 15;
    arrayPreset.arrayIndex = SPEAKERARRAYID_RS;
    EXPECT_EQ(getName<LocalArrayEQConfigPresetMessage_30>(share(arrayPreset)), "1087_15_16");

    MacroConfigurationMessage_50 macro = getDefault_MacroConfigurationMessage_50();
    macro.macroIndex = 7;
    EXPECT_EQ(getName<MacroConfigurationMessage_50>(share(macro)), "1032_7");

    // Unsigned key fields print as unsigned numbers, signed ones with their sign.
    SpeakerMeterStateMessage_10 meter = getDefault_SpeakerMeterStateMessage_10();
    // This is the largest 32-bit unsigned value. Printed through a signed type it would come out
    // as -1.
    meter.speakerIndex = 4294967295u;
    EXPECT_EQ(getName<SpeakerMeterStateMessage_10>(share(meter)), "1005_4294967295");

    NetworkSettingsMessage_20 net = getDefault_NetworkSettingsMessage_20();
    net.interfaceIndex = 1;
    EXPECT_EQ(getName<NetworkSettingsMessage_20>(share(net)), "1012_1");

    AdditionalNetworkSettingsMessage_20 extra = getDefault_AdditionalNetworkSettingsMessage_20();
    extra.interfaceIndex = -20;
    EXPECT_EQ(getName<AdditionalNetworkSettingsMessage_20>(share(extra)), "1120_-20");

    LocalEQPresetNameMessage_10 name = getDefault_LocalEQPresetNameMessage_10();
    // Index 0 is a key like any other and is still appended; leaving it out would give the plain
    // type id.
    name.presetIndex = 0;
    EXPECT_EQ(getName<LocalEQPresetNameMessage_10>(share(name)), "1035_0");

    EQGainsCurveMessage_10 curve = getDefault_EQGainsCurveMessage_10();
    curve.speakerIndex = 63;
    EXPECT_EQ(getName<EQGainsCurveMessage_10>(share(curve)), "1018_63");

    LocalEQConfigMessage_30 eq = getDefault_LocalEQConfigMessage_30();
    eq.speakerIndex = 2;
    EXPECT_EQ(getName<LocalEQConfigMessage_30>(share(eq)), "1019_2");
}

// These names hold no index. Two macro records of version 40 with different macroIndex values
// share the name 1032, whereas version 50 tells them apart, so code that stores records by name
// behaves differently for old versions.
TEST(MessagesNameKey, OtherRecordsAndOlderVersionsUseTheTypeId)
{
    MacroConfigurationMessage_40 old = getDefault_MacroConfigurationMessage_40();
    old.macroIndex = 7;
    EXPECT_EQ(getName<MacroConfigurationMessage_40>(share(old)), "1032");
    LocalEQConfigMessage_10 oldEq = getDefault_LocalEQConfigMessage_10();
    // The index is set on purpose, to show that it has no effect: version 30 of this message would
    // give 1019_5.
    oldEq.speakerIndex = 5;
    EXPECT_EQ(getName<LocalEQConfigMessage_10>(share(oldEq)), "1019");
    EXPECT_EQ(getName<PostBChainGainMessage_10>(share(getDefault_PostBChainGainMessage_10())), "1003");
    EXPECT_EQ(getName<ResponseMessage_10>(share(getDefault_ResponseMessage_10())), "9999");
    // A key deduced from the pointer works as well as an explicit one.
    EXPECT_EQ(getName(share(getDefault_GlobalMuteMessage_10())), "1004");
}

// A frequency of 0 is expected whether or not the record has key fields, and both with the type
// spelled out and with it deduced from the pointer.
TEST(MessagesNameKey, NoRecordIsThrottled)
{
    EXPECT_EQ(getThrottleFrequency<GlobalMuteMessage_10>(share(getDefault_GlobalMuteMessage_10())), 0);
    EXPECT_EQ(getThrottleFrequency<SpeakerMeterStateMessage_10>(share(getDefault_SpeakerMeterStateMessage_10())), 0);
    EXPECT_EQ(getThrottleFrequency(share(getDefault_RTAValuesMessage_10())), 0);
}

}  // namespace
