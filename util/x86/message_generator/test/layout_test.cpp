// Record layouts: sizes, offsets, byte encodings and static members as the bus sees them.
#include "message_catalogue.h"
#include "messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ipc;

// Copies the n bytes at p into a vector, so that gtest can compare them as a whole and print both
// sides on a mismatch. The caller must make sure that n bytes are readable from p, as nothing here
// checks it.
std::vector<unsigned char> bytesOf(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Compares each size and offset with a literal number, so a field that is added, widened or moved
// shows up here. The numbers leave no room for alignment padding: NetworkSettingsMessage_20 is 4
// bytes of interfaceIndex, 1 of dhcp and 3 * 4 of addresses, which makes 17, where natural
// alignment would give 20.
TEST(MessagesLayout, FieldsStandWhereTheWireFormatPutsThem)
{
    // One row per checked number. The text in what is the only thing that tells the rows apart in
    // a failure message, as the two numbers alone don't name a field.
    struct Case {
        size_t actual;
        size_t expected;
        const char* what;
    };
    // Versions of one message have their own rows because their offsets differ: two_ch_processing
    // stands at 286 in version 10 of the macro record and at 226 in version 20. Bytes of one
    // version can't be read through the struct of another.
    const Case cases[] = {
        {sizeof(GlobalMuteMessage_10), 1, "GlobalMuteMessage_10 size"},
        {sizeof(TestSignalModeMessage_10), 6, "TestSignalModeMessage_10 size"},
        {offsetof(TestSignalModeMessage_10, testSignal), 1, "TestSignalModeMessage_10::testSignal"},
        {sizeof(SpeakerGroupsConfigMessage_10), 30596, "SpeakerGroupsConfigMessage_10 size"},
        {offsetof(VeltoContentMessage_10, veltoVersion), 53, "VeltoContentMessage_10::veltoVersion"},
        {offsetof(LocalEQConfigMessage_30, speakerGain), 38, "LocalEQConfigMessage_30::speakerGain"},
        {sizeof(NetworkSettingsMessage_10), 26, "NetworkSettingsMessage_10 size"},
        {sizeof(NetworkSettingsMessage_20), 17, "NetworkSettingsMessage_20 size"},
        {offsetof(MacroConfigurationMessage_50, buttonAssignment), 133, "Macro_50::buttonAssignment"},
        {offsetof(MacroConfigurationMessage_50, faderLevel), 137, "Macro_50::faderLevel"},
        {offsetof(MacroConfigurationMessage_50, comment), 246, "Macro_50::comment"},
        {offsetof(MacroConfigurationMessage_10, two_ch_processing), 286, "Macro_10::two_ch_processing"},
        {offsetof(MacroConfigurationMessage_20, two_ch_processing), 226, "Macro_20::two_ch_processing"},
        {offsetof(LocalEQConfigPresetMessage_40, trebleFrequency), 22, "Preset_40::trebleFrequency"},
        {offsetof(ObjectMetadataMessage_10, zoneDisableMask), 17, "ObjectMetadata::zoneDisableMask"},
        {offsetof(AutoEqModeMessage_10, owner), 5, "AutoEqMode::owner"},
        {offsetof(AutoEqModeMessage_10, token), 69, "AutoEqMode::token"},
        {offsetof(HDMIStatusMessage_10, rxSampleFreq), 1, "HDMIStatus::rxSampleFreq"},
        {offsetof(HDMIStatusMessage_10, aviIfViCode), 14, "HDMIStatus::aviIfViCode"},
        {offsetof(SecurityStatusMessage_10, chipModel), 24, "SecurityStatus::chipModel"},
        {offsetof(SignatureVerificationResponseMessage_10, contentId), 513, "SignatureResponse::contentId"},
        {sizeof(AlertsMessage_10), 23204, "AlertsMessage_10 size"},
        {offsetof(AlertsMessage_10, numAlerts), 23200, "AlertsMessage_10::numAlerts"},
        {offsetof(LocalArrayEQConfigPresetMessage_10, mismatchedAutoEQ), 134, "ArrayPreset_10::mismatchedAutoEQ"},
        {offsetof(LocalArrayEQConfigPresetMessage_20, mismatchedAutoEQ), 614, "ArrayPreset_20::mismatchedAutoEQ"},
        {offsetof(LocalArrayEQConfigPresetMessage_30, mismatchedAutoEQ), 622, "ArrayPreset_30::mismatchedAutoEQ"},
        {offsetof(SetWayParamsMessage_10, polarity), 56, "SetWayParams::polarity"},
        {offsetof(SetWayFilterRequestMessage_10, filter), 48, "SetWayFilterRequest::filter"},
        {offsetof(AdditionalNetworkSettingsMessage_20, isDefaultGateway), 5, "AdditionalNetwork_20::isDefaultGateway"},
        {offsetof(AES67ConfigMessage_30, legacyMode), 116, "AES67Config_30::legacyMode"},
        {offsetof(AES67ConfigMessage_30, destinationUDPPort_RTP), 52, "AES67Config_30::destinationUDPPort_RTP"},
        {sizeof(GetWayFiltersResponseMessage_10), 4440, "GetWayFiltersResponse size"},
        {offsetof(VeltoConfigurationChangedMessage_10, msgUUID), 256, "VeltoConfigurationChanged::msgUUID"},
        {offsetof(ProposedVeltoConfigMessage_10, path), 40, "ProposedVeltoConfig::path"},
        {sizeof(Set2chAES3OutputMessage_10), 16, "Set2chAES3Output size"},
        {offsetof(SpeakerConfig_20, array), 44, "SpeakerConfig_20::array"},
        {offsetof(LimiterFilter_10, shelfGain), 68, "LimiterFilter_10::shelfGain"},
        {offsetof(LimiterFilter_10, parametricGain), 76, "LimiterFilter_10::parametricGain"},
        {sizeof(TamperState_10), 23, "TamperState_10 size"},
        {sizeof(ResponseMessage_10), 40, "ResponseMessage_10 size"},
        // Every request and answer of a request cell starts with a msgUUID of UUID_LENGTH.
        {UUID_LENGTH, 40, "UUID_LENGTH"},
        {sizeof(SetWayParamsMessage_10::msgUUID), UUID_LENGTH, "SetWayParams::msgUUID"},
        {sizeof(GetWayParamsRequestMessage_10::msgUUID), UUID_LENGTH, "GetWayParamsRequest::msgUUID"},
        {sizeof(GetWayParamsResponseMessage_10::msgUUID), UUID_LENGTH, "GetWayParamsResponse::msgUUID"},
        {sizeof(GetWayFiltersRequestMessage_10::msgUUID), UUID_LENGTH, "GetWayFiltersRequest::msgUUID"},
        {sizeof(GetWayFiltersResponseMessage_10::msgUUID), UUID_LENGTH, "GetWayFiltersResponse::msgUUID"},
        {sizeof(SetWayFilterRequestMessage_10::msgUUID), UUID_LENGTH, "SetWayFilterRequest::msgUUID"},
        {sizeof(DeleteWayFilterRequestMessage_10::msgUUID), UUID_LENGTH, "DeleteWayFilterRequest::msgUUID"},
        {sizeof(GetWayCountRequestMessage_10::msgUUID), UUID_LENGTH, "GetWayCountRequest::msgUUID"},
        {sizeof(GetWayCountResponseMessage_10::msgUUID), UUID_LENGTH, "GetWayCountResponse::msgUUID"},
        {sizeof(ResponseMessage_10::msgUUID), UUID_LENGTH, "Response::msgUUID"},
        {offsetof(GetWayCountResponseMessage_10, wayCount), UUID_LENGTH, "GetWayCountResponse::wayCount"},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one inserted field
    // reports every listed offset that it shifted.
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

// C++ gives even an empty struct a size of at least 1, so a message without fields still takes one
// byte. Code that works from sizeof must reckon with that byte although no field describes it.
TEST(MessagesLayout, RecordsWithoutFieldsTakeOneByte)
{
    EXPECT_EQ(sizeof(ProcConfigChangedMessage_10), 1u);
    EXPECT_EQ(sizeof(BackupSystemSettingsMessage_10), 1u);
    EXPECT_EQ(sizeof(DoUpgradeMessage_10), 1u);
    EXPECT_EQ(sizeof(RebootMessage_10), 1u);
    EXPECT_EQ(sizeof(KillTLSServerMessage_10), 1u);
    EXPECT_EQ(sizeof(SSLConnectionAcceptedMessage_10), 1u);
    EXPECT_EQ(sizeof(PerformSystemUpgradeMessage_10), 1u);
    EXPECT_EQ(sizeof(WinkMessage_10), 1u);
    // The eight sizes above are written out by hand. This count ties them to the catalogue: a
    // ninth record without fields makes the total differ from 8 even if its size is right.
    int fieldless = 0;
    for (const catalogue::RecordInfo& r : catalogue::records())
        if (r.fields.size() == 0) {
            ++fieldless;
            // The size kept in the catalogue must agree with sizeof, so it is 1 here and not 0,
            // the sum of no fields.
            EXPECT_EQ(r.size, 1u) << r.name;
        }
    EXPECT_EQ(fieldless, 8);
}

// Looks at raw bytes instead of field values, since a value read back through its own field would
// look right in either byte order.
TEST(MessagesLayout, ValuesAreStoredLittleEndianAndAddressesInNetworkOrder)
{
    TestSignalOutputMessage_10 t = getDefault_TestSignalOutputMessage_10();
    // Four 0xFF bytes are -1 in 32 bits. They look the same in both byte orders, so this line
    // shows the width and the default value; the order is shown by uigain further down.
    EXPECT_EQ(bytesOf(&t.arrayIds[0], 4), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));

    NetworkSettingsMessage_20 n = getDefault_NetworkSettingsMessage_20();
    in_addr a{};
    // ASSERT_EQ ends the test if the text doesn't parse, since the byte checks that follow would
    // then compare an address that was never filled in.
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.139", &a), 1);
    // inet_pton leaves s_addr in network order, and it is stored as it is. Another htonl here
    // would swap the bytes on x86 and put 139 first.
    n.interfaceData.ipaddress = a.s_addr;
    // The offset 4 + 1 steps over interfaceIndex (4 bytes) and dhcp (1 byte) to reach ipaddress at
    // byte 5. The bytes are the address parts in reading order: 192, 168, 1, 139 are C0, A8, 01,
    // 8B.
    EXPECT_EQ(bytesOf(reinterpret_cast<const unsigned char*>(&n) + 4 + 1, 4),
              (std::vector<unsigned char>{0xC0, 0xA8, 0x01, 0x8B}));

    AES67ConfigMessage_30 aes = getDefault_AES67ConfigMessage_30();
    ASSERT_EQ(inet_pton(AF_INET, "192.168.1.151", &a), 1);
    aes.sourceIP = a.s_addr;
    // The same four bytes seen as a number: C0 A8 01 97 in memory reads as 0x9701A8C0 on a little
    // endian machine. Comparing or sorting such fields as integers therefore goes by the last part
    // of the address first.
    EXPECT_EQ(aes.sourceIP, 0x9701A8C0u);
    // The address of the whole record serves here because sourceIP is its first field.
    EXPECT_EQ(bytesOf(&aes, 4), (std::vector<unsigned char>{0xC0, 0xA8, 0x01, 0x97}));

    PostBChainGainMessage_10 g = getDefault_PostBChainGainMessage_10();
    // Four different bytes make the order visible: the lowest one, 04, must come first in memory.
    // The offset 4 below skips the float gain.
    g.uigain = 0x01020304u;
    EXPECT_EQ(bytesOf(reinterpret_cast<const unsigned char*>(&g) + 4, 4),
              (std::vector<unsigned char>{0x04, 0x03, 0x02, 0x01}));

    // A value that names no enumerator is carried as the number it is.
    SampleRateMessage_10 s = getDefault_SampleRateMessage_10();
    s.rate = static_cast<SampleRate>(7);
    EXPECT_EQ(static_cast<int32_t>(s.rate), 7);
    EXPECT_EQ(SAMPLERATE_44, 10);
}

// The expected types and versions are literal numbers, so renumbering a message fails here even if
// the code that uses it still compiles.
TEST(MessagesLayout, StaticMembersGiveIdentityPolicyAndGroup)
{
    // type() and getVersion() must be constant expressions for static_assert to accept them. A
    // wrong number stops the build instead of failing at run time.
    static_assert(PostBChainGainMessage_10::type() == 1003 && PostBChainGainMessage_10::getVersion() == 10, "");
    static_assert(ResponseMessage_10::type() == 9999, "");
    static_assert(MacroConfigurationMessage_50::getVersion() == 50, "");
    // Both answers are covered, so a policy that became the same for every record would fail one
    // of the two halves.
    EXPECT_TRUE(ThreadStartedMessage_10::duplicatesAllowed());
    EXPECT_TRUE(AlertsMessage_10::duplicatesAllowed());
    EXPECT_TRUE(Set2chAES3OutputMessage_10::duplicatesAllowed());
    EXPECT_FALSE(GlobalMuteMessage_10::duplicatesAllowed());
    EXPECT_FALSE(LocalEQConfigMessage_30::duplicatesAllowed());
    EXPECT_EQ(GlobalMuteMessage_10::group(), SYSTEMSETTINGS_LIVE_SETTINGS);
    EXPECT_EQ(MacroConfigurationMessage_50::group(), SYSTEMSETTINGS_MACROS_CONFIG);
    EXPECT_EQ(SurroundArraysDelaySettingsMessage_10::group(), SYSTEMSETTINGS_ARRAY_DELAYS);
    EXPECT_EQ(CenterChannelBypassMessage_10::group(), SYSTEMSETTINGS_PREFERENCES);
    // Older versions declare the group of the current version.
    EXPECT_EQ(MacroConfigurationMessage_40::group(), SYSTEMSETTINGS_MACROS_CONFIG);
    EXPECT_EQ(NetworkSettingsMessage_10::group(), SYSTEMSETTINGS_NETWORK_CONFIG);
    // Restore and reset select parameters by group() & mask.
    EXPECT_NE(GlobalMuteMessage_10::group() & 127, 0);
    EXPECT_EQ(GlobalMuteMessage_10::group() & 32, 0);
}

// Walks the whole catalogue and checks that lookup, field lists and totals agree. The totals are
// literal, so adding a record, a version or an enumeration means updating the numbers here too.
TEST(MessagesLayout, CatalogueIndexHoldsEveryRecordOnce)
{
    const catalogue::Table<catalogue::RecordInfo> records = catalogue::records();
    ASSERT_EQ(records.size(), 137u);
    // Counts the records per type id. A type with several versions gets a count above 1, which is
    // what multiVersion adds up later.
    std::map<uint32_t, int> versions;
    std::set<int32_t> persisted;
    int grouped = 0;
    for (const catalogue::RecordInfo& r : records) {
        ++versions[r.type];
        // Compares addresses, not contents: the lookup must return this very table entry. If two
        // entries shared a type and version, the lookup could return only one of them and the
        // other would fail here.
        EXPECT_EQ(catalogue::findRecord(r.type, r.version), &r) << r.name;
        // end is the first byte not yet covered by a field. Each field must start exactly there,
        // which rules out gaps, overlaps and fields listed out of order. In
        // GetWayCountResponseMessage_10 msgUUID moves end from 0 to 40, where wayCount has to
        // begin.
        uint32_t end = 0;
        for (const catalogue::FieldInfo& f : r.fields) {
            EXPECT_EQ(f.offset, end) << r.name << "::" << f.name;
            end = f.offset + f.count * f.elementSize;
        }
        // Records without fields are left out, as end stays 0 for them while their size is 1. For
        // the others the last field must end at the record's size, so there is no padding at the
        // tail either.
        if (r.fields.size() > 0) {
            EXPECT_EQ(end, r.size) << r.name;
        }
        if (r.group != catalogue::NO_GROUP)
            ++grouped;
        EXPECT_EQ(r.throttle, 0) << r.name;
    }
    int multiVersion = 0;
    // The comparison yields a bool that adds 0 or 1, so this counts types with more than one
    // version, not the versions themselves.
    for (const auto& v : versions)
        multiVersion += v.second > 1;
    EXPECT_EQ(multiVersion, 10);
    // std::map keeps its keys sorted, so the first and last entries are the lowest and highest
    // type ids in the catalogue.
    EXPECT_EQ(versions.begin()->first, 1000u);
    EXPECT_EQ(versions.rbegin()->first, 9999u);
    // 27 persisted records, 18 older versions of them and UserInterfacePasswordMessage_10.
    EXPECT_EQ(grouped, 27 + 18 + 1);
    // Type 1003 exists in version 10, yet asking for version 20 gives null: the lookup wants an
    // exact match and doesn't fall back to a nearby version. Callers have to check the result
    // before using it.
    EXPECT_EQ(catalogue::findRecord(1003, 20), nullptr);
    EXPECT_EQ(catalogue::findRecord(1008, 10), nullptr);
    EXPECT_EQ(catalogue::nestedRecords().size(), 16u);
    EXPECT_EQ(catalogue::enumerations().size(), 54u);  // 53 field types and SystemSettings
}

// Checks the first and last member of each numbered run, so a member left out or added in between
// shifts the end. Monitor source channel n has the value n + 1, thus 2 to 17, and DCP input n has
// n + 7, thus 8 to 23.
TEST(MessagesLayout, EnumerationsWrittenAsPatternsAreComplete)
{
    EXPECT_EQ(MONITORSOURCE_AES_16_CHANNEL_1, 2);
    EXPECT_EQ(MONITORSOURCE_AES_16_CHANNEL_16, 17);
    EXPECT_EQ(MONITORSOURCE_L_R_C, 18);
    EXPECT_EQ(AES2CHOUTPUT_DCP_INPUT_1, 8);
    EXPECT_EQ(AES2CHOUTPUT_DCP_INPUT_16, 23);
    EXPECT_EQ(AES2CHOUTPUT_NUM_SOURCES, 24);
    // The digits in these names are hexadecimal: 0X0A is 10 and 0X1F is 31.
    EXPECT_EQ(HDMICHANNELALLOC_0X0A, 10);
    EXPECT_EQ(HDMICHANNELALLOC_0X1F, 31);
    EXPECT_EQ(HDMILEVELSHIFT_15, 15);
    EXPECT_EQ(SPEAKERARRAYID_NOT_USED, -1);
    EXPECT_EQ(SPEAKERARRAYID_CC, 22);
    // Indexing a std::map with an unknown name adds it with the value 0, so a missing or renamed
    // enumeration fails the comparisons below instead of ending the test.
    std::map<std::string, size_t> counts;
    for (const catalogue::EnumerationInfo& e : catalogue::enumerations())
        counts[e.name] = e.enumerators.size();
    EXPECT_EQ(counts["MonitorSource"], 18u);
    // The 25 fits the values 0 to 24, with the NUM_SOURCES entry counted as an enumerator like the
    // rest.
    EXPECT_EQ(counts["AES2chOutput"], 25u);
    EXPECT_EQ(counts["HDMIChannelAlloc"], 32u);
    EXPECT_EQ(counts["HDMILevelShift"], 16u);
}

// Numbers without a text give an empty string, not an error. The rows take values at and just
// outside the ends of each range.
TEST(MessagesLayout, MonitorSourceTexts)
{
    struct Case {
        int value;
        const char* text;
    };
    // Value 1 lies between two valid values and still has no text, so the texts can't be looked up
    // by position without leaving room for that gap.
    const Case sources[] = {{0, "none"}, {1, ""}, {2, "AES channel 1"}, {17, "AES channel 16"},
                            {18, "Mix (L, C, R)"}, {19, ""}, {-1, ""}};
    for (const Case& c : sources)
        EXPECT_EQ(getMonitorSourceString(static_cast<MonitorSource>(c.value)), c.text) << c.value;
    const Case types[] = {{0, ""}, {1, "Input"}, {2, "Output"}, {3, "Mix (L, C, R)"}, {4, ""}};
    for (const Case& c : types)
        EXPECT_EQ(getMonitorSourceTypeString(static_cast<MonitorSourceType>(c.value)), c.text) << c.value;
}

// Covers 1 to 10, which have a text, and the neighbours 0 and 11 as well as -1, which give an
// empty string. A new kind at 11 would need its row changed here.
TEST(MessagesLayout, VersionInfoTypeTexts)
{
    struct Case {
        int value;
        const char* text;
    };
    const Case kinds[] = {{0, ""},
                          {1, "FPGA"},
                          {2, "secure process"},
                          {3, "system"},
                          {4, "software"},
                          {5, "Tavix Velto configuration"},
                          {6, "hardware"},
                          {7, "BIOS"},
                          {8, "motherboard"},
                          {9, "motherboard model"},
                          {10, "Tavix Velto Connect"},
                          {11, ""},
                          {-1, ""}};
    for (const Case& c : kinds)
        EXPECT_EQ(getVersionInfoTypeString(static_cast<VersionInfoType>(c.value)), c.text) << c.value;
}

}  // namespace
