// Every conversion rule of the parameter version migration, one row each.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParameterMigration.h"

namespace {

using namespace ipc;
using ipc::migration::convert;

// Clears every byte, so fields that a row leaves unset read as 0 or false and a result never
// depends on stack contents. T has to be a plain record, because the memset writes straight over
// the object.
template <typename T>
T zeroed()
{
    T value;
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    return value;
}

// strnlen stops at the first NUL or at N, so a field filled to its last byte without a terminator
// gives N characters and is not read past its end. The reference parameter deduces N, so pass the
// array itself, not a pointer.
template <size_t N>
std::string textOf(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Works on any version of the speaker and array records, since only the field names have to match.
// Apart from bandGains[0], the values differ from what zeroed() leaves, so a field that a
// conversion forgets fails in expectEqualiser().
template <typename T>
void fillEqualiser(T& r)
{
    r.localEQBypass = true;
    r.autoEQBypass = true;
    r.bassGain = 1.5f;
    r.trebleGain = -2.5f;
    r.trebleFrequency = TREBLECUTOFFFREQUENCY_3K;
    // Band i gets 0.5 * i, so neighbouring bands differ and the last one, band 26, gets 13.0.
    for (int i = 0; i < 27; ++i)
        r.bandGains[i] = 0.5f * i;
}

// Counterpart of fillEqualiser(): the constants in the two must be changed together.
template <typename T>
void expectEqualiser(const T& r)
{
    EXPECT_TRUE(r.localEQBypass);
    EXPECT_TRUE(r.autoEQBypass);
    EXPECT_FLOAT_EQ(1.5f, r.bassGain);
    EXPECT_FLOAT_EQ(-2.5f, r.trebleGain);
    EXPECT_EQ(TREBLECUTOFFFREQUENCY_3K, r.trebleFrequency);
    // Only the last band is compared: 0.5 * 26 = 13.0. A copy shifted by one band would give 12.5
    // here.
    EXPECT_FLOAT_EQ(13.0f, r.bandGains[26]);
}

// Rows use this both where the old record was given no such gains and where it was given one that
// must not survive. The loop follows the size of the array in T.
template <typename T>
void expectNoGrossmanGains(const T& r)
{
    for (float g : r.grossmanBandGains)
        EXPECT_EQ(0.0f, g);
}

// The stages get frequencies 40, 41, 42 and gains 1, 2, 3, so stages in the wrong order are
// noticed. It is separate from fillEqualiser() because the array rows call only that one.
template <typename T>
void fillStages(T& r)
{
    for (int i = 0; i < 3; ++i) {
        r.subwooferEQstages[i].frequency = 40 + i;
        r.subwooferEQstages[i].gain = 1.0f + i;
        r.subwooferEQstages[i].bandWidth = 0.5f;
    }
    r.screenLossFilter = true;
}

// Stage 2 stands for all three: 40 + 2 = 42 and 1.0 + 2 = 3.0, as fillStages() set them.
template <typename T>
void expectStages(const T& r)
{
    EXPECT_EQ(42u, r.subwooferEQstages[2].frequency);
    EXPECT_FLOAT_EQ(3.0f, r.subwooferEQstages[2].gain);
    EXPECT_FLOAT_EQ(0.5f, r.subwooferEQstages[2].bandWidth);
    EXPECT_TRUE(r.screenLossFilter);
}

// Sets the part of a macro that passes unchanged through all four MacroConfiguration rules. The EQ
// preset and the processing fields change type or numbering between versions, so each row sets
// those itself.
template <typename T>
void fillMacroHead(T& r)
{
    r.macroIndex = 42;
    std::strcpy(r.name, "Feature");
    r.defined = true;
    r.buttonAssignment = static_cast<FPButtonAssignment>(3);
    r.faderLevel = 6.5f;
    r.enableFader = true;
    r.globalDelay = 33;
    r.inputChannel = INPUT_DCP;
    // The remainder keeps the values between 0 and 8 while they still vary over the 16 slots. Slot
    // 15 gets 15 % 9 = 6, the one expectMacroHead() looks at.
    for (int i = 0; i < 16; ++i)
        r.AES16inputRouting[i] = static_cast<AudioChannelName>(i % 9);
    r.inputFormat = AES16INPUTFORMAT_5_1;
    r.hiOutput = HIOUTPUTDERIVATION_LCR;
    std::strcpy(r.comment, "a comment");
}

// Must agree with fillMacroHead() value for value. Names and comments are compared through
// textOf(), so bytes after the terminator do not count.
template <typename T>
void expectMacroHead(const T& r)
{
    EXPECT_EQ(42u, r.macroIndex);
    EXPECT_EQ("Feature", textOf(r.name));
    EXPECT_TRUE(r.defined);
    EXPECT_EQ(3, r.buttonAssignment);
    EXPECT_FLOAT_EQ(6.5f, r.faderLevel);
    EXPECT_TRUE(r.enableFader);
    EXPECT_EQ(33u, r.globalDelay);
    EXPECT_EQ(INPUT_DCP, r.inputChannel);
    EXPECT_EQ(static_cast<AudioChannelName>(15 % 9), r.AES16inputRouting[15]);
    EXPECT_EQ(AES16INPUTFORMAT_5_1, r.inputFormat);
    EXPECT_EQ(HIOUTPUTDERIVATION_LCR, r.hiOutput);
    EXPECT_EQ("a comment", textOf(r.comment));
}

// A row builds an old record, converts it and checks the result inside check; name is used only to
// label failures.
struct Rule {
    const char* name;
    std::function<void()> check;
};

// The type given to zeroed() selects the convert() overload, and so the rule under test. Rows
// share no state, so their order has no meaning, but their number is pinned in EveryRule.
const std::vector<Rule> RULES = {
    {"NetworkSettings 10 to two 20", [] {
         auto old = zeroed<NetworkSettingsMessage_10>();
         // Interface 0 gets only an address, interface 1 only DHCP and a gateway, so entries that
         // are swapped or merged fail the checks below.
         old.interfaces[0].ipaddress = 0x0100A8C0;
         old.interfaces[1].dhcp = true;
         old.interfaces[1].gateway = 0x0101A8C0;
         const auto out = convert(old);
         // A fatal check, because out[1] is read below: with a shorter result the lambda returns
         // here instead of indexing past the end.
         ASSERT_EQ(2u, out.size());
         // The position in the old array becomes an explicit index in each new record.
         EXPECT_EQ(0, out[0].interfaceIndex);
         EXPECT_EQ(0x0100A8C0u, out[0].interfaceData.ipaddress);
         EXPECT_EQ(1, out[1].interfaceIndex);
         EXPECT_TRUE(out[1].interfaceData.dhcp);
         EXPECT_EQ(0x0101A8C0u, out[1].interfaceData.gateway);
     }},
    {"Acmod 10 to 20", [] {
         auto old = zeroed<AcmodMessage_10>();
         old.acmod = CHANNELMODE_5_1;
         const auto out = convert(old);
         EXPECT_EQ(CHANNELMODE_5_1, out.acmod);
         // The flag is not derived from the mode: even CHANNELMODE_5_1 gives false.
         EXPECT_FALSE(out.lfe);
     }},
    {"LocalEQConfig 10 to 20, preset name 2 and preset 2", [] {
         auto old = zeroed<LocalEQConfigMessage_10>();
         old.speakerIndex = 5;
         std::strcpy(old.speakerName, "Left");
         old.speakerGain = -3.0f;
         old.subwoofer = true;
         fillEqualiser(old);
         fillStages(old);
         // One old record becomes three: the new config, a preset name and a preset. The last two
         // must carry the same preset index, 2, to belong together.
         const auto out = convert(old);
         EXPECT_EQ(5, out.config.speakerIndex);
         EXPECT_EQ("Left", textOf(out.config.speakerName));
         EXPECT_FLOAT_EQ(-3.0f, out.config.speakerGain);
         EXPECT_TRUE(out.config.subwoofer);
         expectEqualiser(out.config);
         expectStages(out.config);
         EXPECT_EQ(2, out.presetName.presetIndex);
         // Nothing in the input supplies this name; the rule writes a fixed one and marks it
         // defined.
         EXPECT_EQ("LocalEQ", textOf(out.presetName.presetName));
         EXPECT_TRUE(out.presetName.defined);
         EXPECT_EQ(2, out.preset.presetIndex);
         // The preset repeats the speaker's index, gain, equaliser and stages, so preset 2 starts
         // with the same settings as the config.
         EXPECT_EQ(5, out.preset.speakerIndex);
         EXPECT_FLOAT_EQ(-3.0f, out.preset.speakerGain);
         expectEqualiser(out.preset);
         expectStages(out.preset);
         // The input sets no gain curve and no mismatch flag, so both must come out as zero rather
         // than as leftover memory.
         for (float g : out.preset.gainCurve)
             EXPECT_EQ(0.0f, g);
         EXPECT_FALSE(out.preset.mismatchedAutoEQ);
     }},
    {"LocalEQConfig 20 to 30", [] {
         auto old = zeroed<LocalEQConfigMessage_20>();
         old.speakerIndex = 63;
         std::strcpy(old.speakerName, "Top");
         fillEqualiser(old);
         fillStages(old);
         const auto out = convert(old);
         EXPECT_EQ(63, out.speakerIndex);
         EXPECT_EQ("Top", textOf(out.speakerName));
         expectEqualiser(out);
         expectStages(out);
         // The new gains start at zero even though the ordinary bands of the same record hold
         // values.
         expectNoGrossmanGains(out);
     }},
    {"MacroConfiguration 10 to 20: EQ preset becomes 2", [] {
         auto old = zeroed<MacroConfigurationMessage_10>();
         fillMacroHead(old);
         // The preset is text in version 10 and a number from 20 on. This text contains no number,
         // yet the result must be 2.
         std::strcpy(old.EQpreset, "Some preset name");
         // The processing numbers 5 and 2 pass through this step unchanged; renumbering belongs to
         // the 20 to 30 rule.
         old.two_ch_processing = static_cast<TwoChProcessing>(5);
         old.nonsyncConfig.processing = static_cast<NonSyncProcessing>(2);
         old.nonsyncConfig.inputTrim = -1.5f;
         old.paMicConfig.enablePhantomPower = true;
         const auto out = convert(old);
         expectMacroHead(out);
         EXPECT_EQ(2, out.EQpreset);
         EXPECT_EQ(5, out.two_ch_processing);
         EXPECT_EQ(2, out.nonsyncConfig.processing);
         EXPECT_FLOAT_EQ(-1.5f, out.nonsyncConfig.inputTrim);
         EXPECT_TRUE(out.paMicConfig.enablePhantomPower);
     }},
    {"MacroConfiguration 20 to 30: renumbering", [] {
         struct Row { int twoCh, twoChOut, nonsync, nonsyncOut; };
         // Two-channel 3 and non-sync 2 both become 4, and the other numbers tried become 1,
         // including 7 and 0. The two fields need separate mappings: 3 gives 4 for two-channel but
         // 1 for non-sync.
         for (const Row& row : {Row{3, 4, 2, 4}, Row{2, 1, 3, 1}, Row{1, 1, 1, 1}, Row{7, 1, 0, 1}}) {
             auto old = zeroed<MacroConfigurationMessage_20>();
             fillMacroHead(old);
             old.EQpreset = 9;
             old.two_ch_processing = static_cast<TwoChProcessing>(row.twoCh);
             old.nonsyncConfig.processing = static_cast<NonSyncProcessing>(row.nonsync);
             const auto out = convert(old);
             expectMacroHead(out);
             EXPECT_EQ(9, out.EQpreset);
             // The old number is streamed because the trace names only the rule, not the row of
             // this loop that failed.
             EXPECT_EQ(row.twoChOut, out.two_ch_processing) << row.twoCh;
             EXPECT_EQ(row.nonsyncOut, out.nonsyncConfig.processing) << row.nonsync;
         }
     }},
    {"MacroConfiguration 30 to 40: upmix table", [] {
         struct Row { int old; UpmixType type; bool lfe; };
         // From 2 to 9 the old number holds two facts, which the rule splits: each even and odd
         // pair shares a type, and the odd one adds LFE. So 6 gives 7CH without LFE and 7 gives
         // 7CH with it. 1 means none, and 0 and 10, just outside the table, must fall back to none
         // as well.
         const Row rows[] = {{1, UPMIXTYPE_NONE, false}, {2, UPMIXTYPE_4CH, false}, {3, UPMIXTYPE_4CH, true},
                             {4, UPMIXTYPE_5CH, false},  {5, UPMIXTYPE_5CH, true},  {6, UPMIXTYPE_7CH, false},
                             {7, UPMIXTYPE_7CH, true},   {8, UPMIXTYPE_9CH, false}, {9, UPMIXTYPE_9CH, true},
                             {0, UPMIXTYPE_NONE, false}, {10, UPMIXTYPE_NONE, false}};
         for (const Row& row : rows) {
             auto old = zeroed<MacroConfigurationMessage_30>();
             fillMacroHead(old);
             old.EQpreset = 4;
             // The same number goes into both fields, since one table holds for both, and each row
             // thus checks two conversions.
             old.two_ch_processing = static_cast<TwoChProcessing>(row.old);
             old.nonsyncConfig.processing = static_cast<NonSyncProcessing>(row.old);
             old.nonsyncConfig.inputTrim = 2.0f;
             const auto out = convert(old);
             expectMacroHead(out);
             EXPECT_EQ(4, out.EQpreset);
             EXPECT_EQ(row.type, out.surroundProcessing) << row.old;
             EXPECT_EQ(row.lfe, out.surroundDeriveLFE) << row.old;
             EXPECT_EQ(row.type, out.nonsyncConfig.processing) << row.old;
             EXPECT_EQ(row.lfe, out.nonsyncConfig.deriveLFE) << row.old;
             EXPECT_FLOAT_EQ(2.0f, out.nonsyncConfig.inputTrim);
         }
     }},
    {"MacroConfiguration 40 to 50", [] {
         auto old = zeroed<MacroConfigurationMessage_40>();
         fillMacroHead(old);
         old.EQpreset = 3;
         // The main and non-sync types differ, so a rule that copied one into both places would
         // fail.
         old.surroundProcessing = UPMIXTYPE_7CH;
         old.surroundDeriveLFE = true;
         old.nonsyncConfig.processing = UPMIXTYPE_4CH;
         old.nonsyncConfig.deriveLFE = true;
         old.paMicConfig.processing = MICPROCESSING_F64_CENTER;
         const auto out = convert(old);
         expectMacroHead(out);
         EXPECT_EQ(3, out.EQpreset);
         EXPECT_EQ(UPMIXTYPE_7CH, out.surroundProcessing);
         EXPECT_TRUE(out.surroundDeriveLFE);
         EXPECT_EQ(UPMIXTYPE_4CH, out.nonsyncConfig.processing);
         EXPECT_TRUE(out.nonsyncConfig.deriveLFE);
         EXPECT_EQ(MICPROCESSING_F64_CENTER, out.paMicConfig.processing);
         // Stays false even though an upmix type is selected; the rule does not infer it.
         EXPECT_FALSE(out.enablePCMUpmix);
     }},
    {"LocalEQConfigPreset 10 to 20: gain curve dropped", [] {
         auto old = zeroed<LocalEQConfigPresetMessage_10>();
         old.presetIndex = 7;
         old.speakerIndex = 12;
         old.speakerGain = 4.0f;
         fillEqualiser(old);
         fillStages(old);
         // A non-zero curve shows that dropping it leaves the other fields intact.
         old.gainCurve[0] = 9.0f;
         old.mismatchedAutoEQ = true;
         const auto out = convert(old);
         EXPECT_EQ(7, out.presetIndex);
         EXPECT_EQ(12, out.speakerIndex);
         EXPECT_FLOAT_EQ(4.0f, out.speakerGain);
         expectEqualiser(out);
         expectStages(out);
         // Carried over here, whereas the preset made from a version 10 LocalEQConfig starts with
         // false.
         EXPECT_TRUE(out.mismatchedAutoEQ);
     }},
    {"LocalEQConfigPreset 20 to 30", [] {
         auto old = zeroed<LocalEQConfigPresetMessage_20>();
         old.presetIndex = 7;
         old.speakerIndex = 12;
         fillEqualiser(old);
         fillStages(old);
         old.mismatchedAutoEQ = true;
         const auto out = convert(old);
         EXPECT_EQ(7, out.presetIndex);
         EXPECT_EQ(12, out.speakerIndex);
         expectEqualiser(out);
         expectStages(out);
         expectNoGrossmanGains(out);
         EXPECT_TRUE(out.mismatchedAutoEQ);
     }},
    {"LocalEQConfigPreset 30 to 40: Grossman bands reset, 15 per fader", [] {
         auto old = zeroed<LocalEQConfigPresetMessage_30>();
         old.presetIndex = 2;
         old.speakerIndex = 5;
         fillEqualiser(old);
         fillStages(old);
         // One gain is non-zero, so the check below proves a reset and not merely a copy of zeros.
         old.grossmanBandGains[3] = 8.0f;
         const auto out = convert(old);
         EXPECT_EQ(2, out.presetIndex);
         EXPECT_EQ(5, out.speakerIndex);
         expectEqualiser(out);
         expectStages(out);
         expectNoGrossmanGains(out);
         // The rule supplies 15 itself: the old record was zeroed apart from the fields set above.
         EXPECT_EQ(15, out.grossmanBandsPerFader);
         EXPECT_EQ(0, out.grossmanBandsOffset);
     }},
    {"MonitorSourceSelection 10 to 20", [] {
         struct Row { MonitorSource source; MonitorSourceType type; uint32_t index; };
         // Both named sources become the L, C, R mix with index 0. Other numbers become an input
         // whose index is the old number, so 17 gives MONITORSOURCETYPE_INPUT with index 17.
         for (const Row& row : {Row{MONITORSOURCE_NONE, MONITORSOURCETYPE_MIX_LCR, 0},
                                Row{MONITORSOURCE_L_R_C, MONITORSOURCETYPE_MIX_LCR, 0},
                                Row{static_cast<MonitorSource>(4), MONITORSOURCETYPE_INPUT, 4},
                                Row{static_cast<MonitorSource>(17), MONITORSOURCETYPE_INPUT, 17}}) {
             auto old = zeroed<MonitorSourceSelectionMessage_10>();
             old.source = row.source;
             const auto out = convert(old);
             EXPECT_EQ(row.type, out.sourceType) << row.source;
             EXPECT_EQ(row.index, out.sourceIndex) << row.source;
         }
     }},
    {"MonitorSourceSelection 20 to 30: always the L, C, R mix", [] {
         auto old = zeroed<MonitorSourceSelectionMessage_20>();
         // The old selection is an input, so the result shows that the choice is replaced, not
         // copied. A source 4 that the 10 to 20 rule turned into input 4 therefore ends up as the
         // mix after this step.
         old.sourceType = MONITORSOURCETYPE_INPUT;
         old.sourceIndex = 4;
         const auto out = convert(old);
         EXPECT_EQ(MONITORSOURCETYPE_MIX_LCR, out.sourceType);
         EXPECT_EQ(0u, out.sourceIndex);
         EXPECT_EQ("Mix (L, C, R)", textOf(out.displayText));
     }},
    {"LocalArrayEQConfigPreset 10 to 20", [] {
         auto old = zeroed<LocalArrayEQConfigPresetMessage_10>();
         old.presetIndex = 3;
         old.arrayIndex = SPEAKERARRAYID_LS;
         old.arrayGain = -6.0f;
         fillEqualiser(old);
         old.mismatchedAutoEQ = true;
         const auto out = convert(old);
         EXPECT_EQ(3, out.presetIndex);
         EXPECT_EQ(SPEAKERARRAYID_LS, out.arrayIndex);
         EXPECT_FLOAT_EQ(-6.0f, out.arrayGain);
         expectEqualiser(out);
         expectNoGrossmanGains(out);
         EXPECT_TRUE(out.mismatchedAutoEQ);
     }},
    {"LocalArrayEQConfigPreset 20 to 30: Grossman bands kept, 15 per fader", [] {
         auto old = zeroed<LocalArrayEQConfigPresetMessage_20>();
         old.presetIndex = 3;
         old.arrayIndex = SPEAKERARRAYID_RS;
         fillEqualiser(old);
         // Band 119 must arrive at the same place, unlike in the speaker preset rule 30 to 40,
         // which clears these gains. Only the two fader fields below get fresh values.
         old.grossmanBandGains[119] = 2.5f;
         const auto out = convert(old);
         EXPECT_EQ(SPEAKERARRAYID_RS, out.arrayIndex);
         expectEqualiser(out);
         EXPECT_FLOAT_EQ(2.5f, out.grossmanBandGains[119]);
         EXPECT_EQ(15, out.grossmanBandsPerFader);
         EXPECT_EQ(0, out.grossmanBandsOffset);
     }},
    {"LocalArrayEQConfig 10 to 20", [] {
         auto old = zeroed<LocalArrayEQConfigMessage_10>();
         old.arrayIndex = SPEAKERARRAYID_CC;
         old.arrayGain = 1.25f;
         fillEqualiser(old);
         const auto out = convert(old);
         EXPECT_EQ(SPEAKERARRAYID_CC, out.arrayIndex);
         EXPECT_FLOAT_EQ(1.25f, out.arrayGain);
         expectEqualiser(out);
         expectNoGrossmanGains(out);
     }},
    {"AES67Config 10 to 20", [] {
         auto old = zeroed<AES67ConfigMessage_10>();
         // All the values in this record differ, so two swapped ports or priorities cannot pass
         // unnoticed.
         old.sourceIP = 0x0A01A8C0;
         old.ptpDomainNumber = 3;
         old.ptpPriority1 = 10;
         old.ptpPriority2 = 20;
         old.destinationIP = 0x435351EF;
         old.sourceUDPPort = 5000;
         old.destinationUDPPort_RTP = 5004;
         old.destinationUDPPort_RTCP = 5005;
         const auto out = convert(old);
         EXPECT_EQ(0x0A01A8C0u, out.sourceIP);
         EXPECT_EQ(3, out.ptpDomainNumber);
         EXPECT_EQ(10, out.ptpPriority1);
         EXPECT_EQ(20, out.ptpPriority2);
         EXPECT_EQ(0x435351EFu, out.destinationIP);
         EXPECT_EQ(5000, out.sourceUDPPort);
         EXPECT_EQ(5004, out.destinationUDPPort_RTP);
         EXPECT_EQ(5005, out.destinationUDPPort_RTCP);
         // False makes the next rule give all eight streams the same RTP destination port.
         EXPECT_FALSE(out.destinationUDPPort_RTP_increment_per_stream);
     }},
    {"AES67Config 20 to 30: per-stream ports", [] {
         // Both values run because the flag changes only the RTP destination ports; everything
         // else must come out the same.
         for (bool increment : {false, true}) {
             auto old = zeroed<AES67ConfigMessage_20>();
             old.sourceIP = 1;
             old.ptpDomainNumber = 2;
             old.destinationIP = 3;
             old.sourceUDPPort = 100;
             old.destinationUDPPort_RTP = 200;
             old.destinationUDPPort_RTCP = 300;
             old.destinationUDPPort_RTP_increment_per_stream = increment;
             const auto out = convert(old);
             EXPECT_EQ(1u, out.sourceIP);
             EXPECT_EQ(2, out.ptpDomainNumber);
             EXPECT_EQ(3u, out.destinationIP);
             EXPECT_TRUE(out.legacyMode);
             // One port becomes eight. Source and RTCP ports always count up, so stream 7 gets 107
             // and 307. The RTP destination counts up to 207 only with the flag set and is
             // otherwise 200 for every stream.
             for (int i = 0; i < 8; ++i) {
                 EXPECT_EQ(100 + i, out.sourceUDPPort[i]);
                 EXPECT_EQ(increment ? 200 + i : 200, out.destinationUDPPort_RTP[i]);
                 EXPECT_EQ(300 + i, out.destinationUDPPort_RTCP[i]);
             }
         }
     }},
    {"AdditionalNetworkSettings 10 to 20", [] {
         for (int32_t index : {0, 1}) {
             auto old = zeroed<AdditionalNetworkSettingsMessage_10>();
             old.interfaceIndex = index;
             old.allowJumboFrames = true;
             const auto out = convert(old);
             EXPECT_EQ(index, out.interfaceIndex);
             EXPECT_TRUE(out.allowJumboFrames);
             // Derived from the index alone: interface 0 becomes the default gateway and interface
             // 1 does not, so only one of the two holds that role.
             EXPECT_EQ(index == 0, out.isDefaultGateway);
         }
     }},
};

// A fatal check inside a row leaves only that row's lambda, so the rows after it still run.
TEST(ParameterMigrationTest, EveryRule)
{
    // Catches a row lost in editing. Raise the number when a rule is added to the table.
    EXPECT_EQ(19u, RULES.size());
    for (const Rule& rule : RULES) {
        // The checks sit in shared helpers and lambdas, so the trace tells which rule a failure
        // belongs to; it ends with each pass of the loop.
        SCOPED_TRACE(rule.name);
        rule.check();
    }
}

}  // namespace

namespace {

// Older records written by other builds may hold any byte in a bool field: every byte but
// 0 converts to true, and the converted record holds a proper 1.
TEST(ParameterMigrationTest, BoolBytesOtherThanZeroAndOneReadAsTrue)
{
    auto macro = zeroed<MacroConfigurationMessage_40>();
    auto preset = zeroed<LocalEQConfigPresetMessage_30>();
    auto network = zeroed<AdditionalNetworkSettingsMessage_10>();
    const unsigned char bytes[] = {2, 0x80, 0xFF};
    for (unsigned char byte : bytes) {
        // The byte has to be copied in raw: assigning 2 to a bool would store true, and the odd
        // value would never reach convert().
        std::memcpy(&macro.defined, &byte, 1);
        std::memcpy(&macro.surroundDeriveLFE, &byte, 1);
        std::memcpy(&preset.mismatchedAutoEQ, &byte, 1);
        std::memcpy(&preset.localEQBypass, &byte, 1);
        std::memcpy(&network.allowJumboFrames, &byte, 1);
        const auto outMacro = convert(macro);
        const auto outPreset = convert(preset);
        const auto outNetwork = convert(network);
        // The results are read back as raw bytes too, because a check through bool could not tell
        // a proper 1 from a copied 0x80.
        unsigned char stored[5];
        std::memcpy(&stored[0], &outMacro.defined, 1);
        std::memcpy(&stored[1], &outMacro.surroundDeriveLFE, 1);
        std::memcpy(&stored[2], &outPreset.mismatchedAutoEQ, 1);
        std::memcpy(&stored[3], &outPreset.localEQBypass, 1);
        std::memcpy(&stored[4], &outNetwork.allowJumboFrames, 1);
        for (unsigned char b : stored)
            EXPECT_EQ(1, b) << "from byte " << int(byte);
    }
}

}  // namespace
