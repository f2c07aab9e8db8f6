// The store's own defaults of the persisted parameters.
#include <cstring>

#include <gtest/gtest.h>

#include "DefaultMessages.h"

namespace {

using namespace ipc;

// Takes the field as a reference to the array itself, so sizeof gives the field's full width
// rather than the size of a pointer. A pointer argument would make the bound wrong.
template <typename T>
std::string textOf(const T& field)
{
    // strnlen stops at the field's width, so a text that fills the field without a terminating
    // zero is still read within bounds.
    return std::string(field, strnlen(field, sizeof(field)));
}

// Each row gives the fields that differ between macros. The checks in the loop that use no row
// value must hold for predefined and new macros alike. Indexes 5 and 6 sit on either side of the
// boundary between the two kinds.
TEST(DefaultMessagesTest, MacrosZeroToFiveArePredefinedAndTheRestAreNew)
{
    struct Row {
        int index;
        const char* name;
        Input input;
        uint32_t delay;
        bool defined;
    };
    // Generated names count from one while the index counts from zero: index 6 gives "NewMacro7"
    // and 98 gives "NewMacro99".
    const Row rows[] = {
        {0, "DCP", INPUT_DCP, 80, true},          {1, "HDMI", INPUT_QVS_HDMI, 80, true},
        {2, "Non-Sync", INPUT_QVS_NONSYNC, 80, true}, {3, "Flumerix", INPUT_FLUMERIX, 80, true},
        {4, "SDI", INPUT_SDI, 80, true},          {5, "PA Microphone", INPUT_MIC_PA, 0, true},
        {6, "NewMacro7", INPUT_NONE, 50, false},  {98, "NewMacro99", INPUT_NONE, 50, false},
    };
    for (const Row& row : rows) {
        // Adds the macro index to any failure message in this pass, since the assertions are the
        // same for every row.
        SCOPED_TRACE(row.index);
        auto m = createDefaultMessage<MacroConfigurationMessage_50>(row.index);
        EXPECT_EQ(uint32_t(row.index), m->macroIndex);
        EXPECT_EQ(row.name, textOf(m->name));
        EXPECT_EQ(row.input, m->inputChannel);
        EXPECT_EQ(row.delay, m->globalDelay);
        EXPECT_EQ(row.defined, m->defined);
        EXPECT_FLOAT_EQ(7.0f, m->faderLevel);
        EXPECT_EQ(1, m->EQpreset);
        EXPECT_EQ(UPMIXTYPE_5CH, m->nonsyncConfig.processing);
        EXPECT_TRUE(m->nonsyncConfig.deriveLFE);
        EXPECT_EQ(MICPROCESSING_F64_CENTER, m->paMicConfig.processing);
        for (auto routing : m->AES16inputRouting)
            EXPECT_EQ(AUDIOCHANNELNAME_NOT_USED, routing);
        EXPECT_EQ(0, m->comment[0]);
    }
    // The predefined name replaces the default one completely: no leftover characters.
    auto pa = createDefaultMessage<MacroConfigurationMessage_50>(0);
    // "DCP" fills bytes 0 to 2, so the check starts at 3. textOf stops at the first zero and could
    // not show characters left behind it.
    for (size_t i = 3; i < sizeof(pa->name); ++i)
        EXPECT_EQ(0, pa->name[i]);
}

TEST(DefaultMessagesTest, EqualiserNamesAndPresets)
{
    // The speaker name is the index plus one as decimal text, so 0 gives "1" and 63 gives "64".
    // The speakerIndex field stays zero-based, as the record for 5 shows below.
    EXPECT_EQ("1", textOf(createDefaultMessage<LocalEQConfigMessage_30>(0)->speakerName));
    EXPECT_EQ("64", textOf(createDefaultMessage<LocalEQConfigMessage_30>(63)->speakerName));
    auto speaker = createDefaultMessage<LocalEQConfigMessage_30>(5);
    EXPECT_EQ(5, speaker->speakerIndex);
    EXPECT_EQ(TREBLECUTOFFFREQUENCY_1K, speaker->trebleFrequency);
    // These values are not zero, so zero-filling the record is not enough: every stage has to be
    // set.
    for (const auto& stage : speaker->subwooferEQstages) {
        EXPECT_EQ(100u, stage.frequency);
        EXPECT_FLOAT_EQ(2.0f, stage.bandWidth);
    }

    struct Name { int preset; const char* text; bool defined; };
    // Names follow the index plus one, except preset 1, which is "AutoEQ" instead of "2" and is
    // the one expected to be defined here.
    for (const Name& n : {Name{0, "1", false}, Name{1, "AutoEQ", true}, Name{2, "3", false}, Name{15, "16", false}}) {
        auto name = createDefaultMessage<LocalEQPresetNameMessage_10>(n.preset);
        EXPECT_EQ(n.text, textOf(name->presetName));
        EXPECT_EQ(n.defined, name->defined);
    }
    // The preset selected by default is the index of "AutoEQ", the defined preset in the table
    // above. The macros' EQpreset default is also 1.
    EXPECT_EQ(1, createDefaultMessage<EQPresetIndexMessage_10>()->presetIndex);

    // Two different numbers are passed so that swapping the preset and speaker arguments would
    // fail the checks.
    auto preset = createDefaultMessage<LocalEQConfigPresetMessage_40>(2, 17);
    EXPECT_EQ(2, preset->presetIndex);
    EXPECT_EQ(17, preset->speakerIndex);
    EXPECT_EQ(0, preset->grossmanBandsPerFader);
    auto arrayPreset = createDefaultMessage<LocalArrayEQConfigPresetMessage_30>(3, SPEAKERARRAYID_RS);
    EXPECT_EQ(3, arrayPreset->presetIndex);
    EXPECT_EQ(SPEAKERARRAYID_RS, arrayPreset->arrayIndex);
    EXPECT_EQ(SPEAKERARRAYID_CC, createDefaultMessage<LocalArrayEQConfigMessage_20>(22)->arrayIndex);
}

TEST(DefaultMessagesTest, SingleValueRecords)
{
    auto gain = createDefaultMessage<PostBChainGainMessage_10>();
    EXPECT_FLOAT_EQ(1.0f, gain->gain);
    EXPECT_EQ(70u, gain->uigain);
    EXPECT_FALSE(createDefaultMessage<GlobalMuteMessage_10>()->mute);

    auto fade = createDefaultMessage<FadeDurationMessage_10>();
    uint32_t bits;
    // Copies the bytes so that the float can be compared bit for bit. 0x3E4CCCCD is 0.2 in single
    // precision; EXPECT_FLOAT_EQ would also accept neighbouring values.
    std::memcpy(&bits, &fade->fadeIn, 4);
    EXPECT_EQ(0x3E4CCCCDu, bits);

    auto monitor = createDefaultMessage<MonitorSourceSelectionMessage_30>();
    EXPECT_EQ(MONITORSOURCETYPE_MIX_LCR, monitor->sourceType);
    EXPECT_EQ("Mix (L, C, R)", textOf(monitor->displayText));

    auto route = createDefaultMessage<Set2chAES3OutputMessage_10>();
    EXPECT_EQ(AES2CHOUTPUT_MONITOR, route->route[0]);
    EXPECT_EQ(AES2CHOUTPUT_VELTOSYNC, route->route[1]);
    EXPECT_EQ(AES2CHOUTPUT_HI, route->route[2]);
    EXPECT_EQ(AES2CHOUTPUT_VI, route->route[3]);

    auto aes67 = createDefaultMessage<AES67ConfigMessage_30>();
    // IP values keep their first octet in the lowest byte. The destination below ends in 0xEF, so
    // its first octet is 239, which lies in the multicast range.
    EXPECT_EQ(0x9701A8C0u, aes67->sourceIP);
    EXPECT_EQ(0x435351EFu, aes67->destinationIP);
    EXPECT_EQ(109, aes67->ptpDomainNumber);
    EXPECT_EQ(6525, aes67->sourceUDPPort[7]);
    EXPECT_EQ(6517, aes67->destinationUDPPort_RTP[7]);
    EXPECT_EQ(8573, aes67->destinationUDPPort_RTCP[7]);
    EXPECT_TRUE(aes67->legacyMode);

    EXPECT_EQ("kq420", textOf(createDefaultMessage<HostnameMessage_10>()->hostname));
    EXPECT_EQ(VLCONNECTPROTOCOL_AES67, createDefaultMessage<VLConnectPreferencesMessage_10>()->protocol);
    EXPECT_EQ(SPEAKERARRAYID_LSS, createDefaultMessage<EQArrayFeedMessage_10>()->arrayId);
    EXPECT_EQ(SURROUNDDELAYVALUESOURCE_AUTO, createDefaultMessage<SurroundDelaySettingsMessage_10>()->delayValueSource);
    EXPECT_TRUE(createDefaultMessage<SurroundArraysDelaySettingsMessage_10>()->useDefaults);

    auto alerts = createDefaultMessage<AlertsMessage_10>();
    EXPECT_EQ(0u, alerts->numAlerts);
    // The title is a single space, not an empty text. Entry 49 is filled even though numAlerts is
    // 0, so unused entries carry defaults too.
    EXPECT_EQ(" ", textOf(alerts->alertList[49].title));
    EXPECT_TRUE(alerts->alertList[0].isSuppressable);
    EXPECT_TRUE(alerts->alertList[0].isClearable);
    EXPECT_FALSE(alerts->alertList[0].isPersisted);
}

TEST(DefaultMessagesTest, NetworkInterfaces)
{
    auto first = createDefaultMessage<NetworkSettingsMessage_20>(0);
    EXPECT_EQ(0x8B01A8C0u, first->interfaceData.ipaddress);
    // Read from the lowest byte up, 0x80FFFFFF is 255.255.255.128. The last octets of address and
    // gateway, 0x8B (139) and 0x81 (129), are both above 127, so the two share a subnet.
    EXPECT_EQ(0x80FFFFFFu, first->interfaceData.netmask);
    EXPECT_EQ(0x8101A8C0u, first->interfaceData.gateway);
    auto second = createDefaultMessage<NetworkSettingsMessage_20>(1);
    EXPECT_EQ(1, second->interfaceIndex);
    EXPECT_EQ(0x02010183u, second->interfaceData.ipaddress);
    EXPECT_EQ(0x0000FFFFu, second->interfaceData.netmask);
    EXPECT_EQ(0x01010183u, second->interfaceData.gateway);
    // Of the two interfaces checked, index 0 carries the default gateway and index 1 must not
    // claim it as well.
    EXPECT_TRUE(createDefaultMessage<AdditionalNetworkSettingsMessage_20>(0)->isDefaultGateway);
    EXPECT_FALSE(createDefaultMessage<AdditionalNetworkSettingsMessage_20>(1)->isDefaultGateway);
    EXPECT_TRUE(createDefaultMessage<AdditionalNetworkSettingsMessage_20>(1)->allowJumboFrames);
}

}  // namespace
