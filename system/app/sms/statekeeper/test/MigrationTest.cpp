// Version migration against the real statekeeper binary: fixture files of every older
// record version, written from the layouts into the base, ping and pong directories, end
// as current-version files in "ping/", owned and sent on the bus.
#include "StoreFixture.h"

namespace sktest {
namespace {

// Clears the whole field first, so no old bytes remain behind a shorter text. A text of N or more
// bytes is cut to N and leaves no terminating zero, which EXPECT_STREQ needs, so keep fixture
// texts shorter than their fields.
template <size_t N>
void setText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// One older record placed in a store directory, and what the start must make of it.
struct Fixture {
    // Joined to oldFile with no separator between them.
    std::string directory;
    std::string oldFile;                   // its file name there
    std::string bytes;                     // the parameter file
    // Empty when the old record must vanish without leaving a current file.
    std::vector<std::string> currentFiles; // files in ping/ afterwards
    // Null when there is no value to check. Otherwise it runs twice, on the values after the first
    // start and again on those after a restart, so it must depend on nothing but the map it is
    // given.
    std::function<void(const std::map<std::string, Frame>&)> checkOwned;
};

// Reads the record straight from a parameter file, without the server. The record starts 8 bytes
// in and at least 4 bytes must follow it, so a record of 100 bytes needs a file of 112. A missing
// or shorter file gives a zeroed record, which then fails the caller's comparison.
template <typename T>
T fromFile(const std::string& path)
{
    const std::string bytes = readFile(path);
    T value = zeroed<T>();
    if (bytes.size() >= sizeof(T) + 12)
        std::memcpy(static_cast<void*>(&value), bytes.data() + 8, sizeof(T));
    return value;
}

// Looks a record up by its number and indices, such as "1032_7", without "param" or the version. A
// missing name is recorded as a failure and gives a zeroed record, so the remaining checks still
// run. The type check passes for a missing name, which keeps that failure to one report.
template <typename T>
T owned(const std::map<std::string, Frame>& values, const std::string& name)
{
    auto it = values.find(name);
    EXPECT_TRUE(it != values.end()) << name;
    EXPECT_TRUE(it == values.end() || it->second.is<T>()) << name;
    return it == values.end() ? zeroed<T>() : it->second.as<T>();
}

// Each file name carries the record number, its indices and its version, and these must agree with
// the fields set in the record: macroIndex 7 in version 40 goes into param1032_7_ver40. Records of
// one kind use different indices so that their current files do not collide; the monitor and AES67
// pairs, which have no index, collide on purpose.
std::vector<Fixture> fixtures()
{
    std::vector<Fixture> all;

    auto macro40 = zeroed<ipc::MacroConfigurationMessage_40>();
    macro40.macroIndex = 7;
    setText(macro40.name, "Forty");
    macro40.defined = true;
    macro40.surroundProcessing = ipc::UPMIXTYPE_7CH;
    all.push_back({BASE, "param1032_7_ver40", parameterFile(macro40, false), {"param1032_7_ver50"},
                   [](const std::map<std::string, Frame>& v) {
                       auto m = owned<ipc::MacroConfigurationMessage_50>(v, "1032_7");
                       EXPECT_STREQ("Forty", m.name);
                       EXPECT_EQ(ipc::UPMIXTYPE_7CH, m.surroundProcessing);
                       EXPECT_FALSE(m.enablePCMUpmix);
                   }});

    auto macro10 = zeroed<ipc::MacroConfigurationMessage_10>();
    macro10.macroIndex = 8;
    setText(macro10.name, "Ten");
    setText(macro10.EQpreset, "Old preset");
    macro10.two_ch_processing = static_cast<ipc::TwoChProcessing>(3);
    all.push_back({PING, "param1032_8_ver10", parameterFile(macro10), {"param1032_8_ver50"},
                   [](const std::map<std::string, Frame>& v) {
                       auto m = owned<ipc::MacroConfigurationMessage_50>(v, "1032_8");
                       EXPECT_STREQ("Ten", m.name);
                       // The preset was a text in version 10 and is a number now. The 2 is also
                       // the index under which the version 10 equaliser below gets its "LocalEQ"
                       // preset.
                       EXPECT_EQ(2, m.EQpreset);
                       EXPECT_EQ(ipc::UPMIXTYPE_5CH, m.surroundProcessing);  // 3 -> 4 -> 5CH, no LFE
                       EXPECT_FALSE(m.surroundDeriveLFE);
                   }});

    auto macro20 = zeroed<ipc::MacroConfigurationMessage_20>();
    macro20.macroIndex = 9;
    setText(macro20.name, "Twenty");
    all.push_back({PONG, "param1032_9_ver20", parameterFile(macro20), {"param1032_9_ver50"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_STREQ("Twenty", owned<ipc::MacroConfigurationMessage_50>(v, "1032_9").name);
                   }});

    auto macro30 = zeroed<ipc::MacroConfigurationMessage_30>();
    macro30.macroIndex = 10;
    setText(macro30.name, "Thirty");
    all.push_back({PING, "param1032_10_ver30", parameterFile(macro30), {"param1032_10_ver50"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_STREQ("Thirty", owned<ipc::MacroConfigurationMessage_50>(v, "1032_10").name);
                   }});

    // One old file becomes three current ones: the equaliser of speaker 5, the name of preset 2,
    // and the values of preset 2 for speaker 5, hence 1034_2_5. The gain of -4 must arrive in both
    // the equaliser and the preset.
    auto eq10 = zeroed<ipc::LocalEQConfigMessage_10>();
    eq10.speakerIndex = 5;
    setText(eq10.speakerName, "Five");
    eq10.speakerGain = -4.0f;
    all.push_back({PONG, "param1019_5_ver10", parameterFile(eq10),
                   {"param1019_5_ver30", "param1035_2_ver10", "param1034_2_5_ver40"},
                   [](const std::map<std::string, Frame>& v) {
                       auto c = owned<ipc::LocalEQConfigMessage_30>(v, "1019_5");
                       EXPECT_STREQ("Five", c.speakerName);
                       EXPECT_FLOAT_EQ(-4.0f, c.speakerGain);
                       auto n = owned<ipc::LocalEQPresetNameMessage_10>(v, "1035_2");
                       EXPECT_STREQ("LocalEQ", n.presetName);
                       EXPECT_TRUE(n.defined);
                       auto p = owned<ipc::LocalEQConfigPresetMessage_40>(v, "1034_2_5");
                       EXPECT_FLOAT_EQ(-4.0f, p.speakerGain);
                       // The fixture never sets this value, so the 15 has to come from the
                       // conversion.
                       EXPECT_EQ(15, p.grossmanBandsPerFader);
                   }});

    // Unlike version 10, this version yields the equaliser alone and no preset.
    auto eq20 = zeroed<ipc::LocalEQConfigMessage_20>();
    eq20.speakerIndex = 6;
    eq20.bassGain = 2.0f;
    all.push_back({PING, "param1019_6_ver20", parameterFile(eq20), {"param1019_6_ver30"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(2.0f, owned<ipc::LocalEQConfigMessage_30>(v, "1019_6").bassGain);
                   }});

    // This and the next two records share preset 3 and differ in the speaker, which comes second
    // in the file name. Their gains differ too (1.5, 2.5 and 3.5), so a mix-up between them would
    // show.
    auto preset10 = zeroed<ipc::LocalEQConfigPresetMessage_10>();
    preset10.presetIndex = 3;
    preset10.speakerIndex = 4;
    preset10.trebleGain = 1.5f;
    all.push_back({PING, "param1034_3_4_ver10", parameterFile(preset10), {"param1034_3_4_ver40"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(1.5f, owned<ipc::LocalEQConfigPresetMessage_40>(v, "1034_3_4").trebleGain);
                   }});

    auto preset20 = zeroed<ipc::LocalEQConfigPresetMessage_20>();
    preset20.presetIndex = 3;
    preset20.speakerIndex = 6;
    preset20.trebleGain = 2.5f;
    all.push_back({BASE, "param1034_3_6_ver20", parameterFile(preset20), {"param1034_3_6_ver40"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(2.5f, owned<ipc::LocalEQConfigPresetMessage_40>(v, "1034_3_6").trebleGain);
                   }});

    auto preset30 = zeroed<ipc::LocalEQConfigPresetMessage_30>();
    preset30.presetIndex = 3;
    preset30.speakerIndex = 7;
    preset30.trebleGain = 3.5f;
    all.push_back({PONG, "param1034_3_7_ver30", parameterFile(preset30), {"param1034_3_7_ver40"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(3.5f, owned<ipc::LocalEQConfigPresetMessage_40>(v, "1034_3_7").trebleGain);
                   }});

    // The single source number 4 becomes a source type together with its display text.
    auto monitor10 = zeroed<ipc::MonitorSourceSelectionMessage_10>();
    monitor10.source = static_cast<ipc::MonitorSource>(4);
    all.push_back({BASE, "param1041_ver10", parameterFile(monitor10), {"param1041_ver30"},
                   [](const std::map<std::string, Frame>& v) {
                       auto m = owned<ipc::MonitorSourceSelectionMessage_30>(v, "1041");
                       EXPECT_EQ(ipc::MONITORSOURCETYPE_MIX_LCR, m.sourceType);
                       EXPECT_STREQ("Mix (L, C, R)", m.displayText);
                   }});

    auto arrayPreset10 = zeroed<ipc::LocalArrayEQConfigPresetMessage_10>();
    arrayPreset10.presetIndex = 1;
    // The file names expect this identifier to be 4, and the one for the right side in the next
    // record to be 5.
    arrayPreset10.arrayIndex = ipc::SPEAKERARRAYID_LSS;
    arrayPreset10.arrayGain = -1.0f;
    all.push_back({PING, "param1087_1_4_ver10", parameterFile(arrayPreset10), {"param1087_1_4_ver30"},
                   [](const std::map<std::string, Frame>& v) {
                       auto p = owned<ipc::LocalArrayEQConfigPresetMessage_30>(v, "1087_1_4");
                       EXPECT_FLOAT_EQ(-1.0f, p.arrayGain);
                       EXPECT_EQ(15, p.grossmanBandsPerFader);
                   }});

    auto arrayPreset20 = zeroed<ipc::LocalArrayEQConfigPresetMessage_20>();
    arrayPreset20.presetIndex = 1;
    arrayPreset20.arrayIndex = ipc::SPEAKERARRAYID_RSS;
    arrayPreset20.arrayGain = -2.0f;
    all.push_back({PONG, "param1087_1_5_ver20", parameterFile(arrayPreset20), {"param1087_1_5_ver30"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(-2.0f, owned<ipc::LocalArrayEQConfigPresetMessage_30>(v, "1087_1_5").arrayGain);
                   }});

    auto array10 = zeroed<ipc::LocalArrayEQConfigMessage_10>();
    array10.arrayIndex = static_cast<ipc::SpeakerArrayId>(3);
    array10.arrayGain = -3.0f;
    all.push_back({PING, "param1092_3_ver10", parameterFile(array10), {"param1092_3_ver20"},
                   [](const std::map<std::string, Frame>& v) {
                       EXPECT_FLOAT_EQ(-3.0f, owned<ipc::LocalArrayEQConfigMessage_20>(v, "1092_3").arrayGain);
                   }});

    // Single ports become one port per stream. For stream 7 the source port is 7000 + 7 = 7007 and
    // the RTCP port 7200 + 7 = 7207, while the RTP port stays at 7100 for this record.
    auto aes10 = zeroed<ipc::AES67ConfigMessage_10>();
    aes10.sourceUDPPort = 7000;
    aes10.destinationUDPPort_RTP = 7100;
    aes10.destinationUDPPort_RTCP = 7200;
    all.push_back({PING, "param1118_ver10", parameterFile(aes10), {"param1118_ver30"},
                   [](const std::map<std::string, Frame>& v) {
                       auto a = owned<ipc::AES67ConfigMessage_30>(v, "1118");
                       EXPECT_EQ(7007, a.sourceUDPPort[7]);
                       EXPECT_EQ(7100, a.destinationUDPPort_RTP[7]);
                       EXPECT_EQ(7207, a.destinationUDPPort_RTCP[7]);
                       EXPECT_TRUE(a.legacyMode);
                   }});

    // Competes with the version 10 record above for param1041_ver30 and loses: the checks expect
    // the mix type, not the input type set here. With no value of its own to find, it has no
    // check.
    auto monitor20 = zeroed<ipc::MonitorSourceSelectionMessage_20>();
    monitor20.sourceType = ipc::MONITORSOURCETYPE_INPUT;
    monitor20.sourceIndex = 3;
    all.push_back({PONG, "param1041_ver20", parameterFile(monitor20), {"param1041_ver30"}, nullptr});

    // Loses to the version 10 record in the same way, as stream 7 must show source port 7007. In
    // both pairs version 10 prevails, although it lies in the base directory for the monitor and
    // in ping for AES67.
    auto aes20 = zeroed<ipc::AES67ConfigMessage_20>();
    aes20.ptpDomainNumber = 42;
    aes20.sourceUDPPort = 9000;
    aes20.destinationUDPPort_RTP = 9100;
    aes20.destinationUDPPort_RTP_increment_per_stream = true;
    all.push_back({BASE, "param1118_ver20", parameterFile(aes20, false), {"param1118_ver30"}, nullptr});

    // Records that no registered parameter takes: the file goes, nothing is stored.
    auto acmod = zeroed<ipc::AcmodMessage_10>();
    // With no current file and no check, the test can only see that the old file is gone and that
    // the number of files in ping has not grown.
    all.push_back({BASE, "param1013_ver10", parameterFile(acmod), {}, nullptr});
    auto network = zeroed<ipc::NetworkSettingsMessage_10>();
    all.push_back({PING, "param1012_ver10", parameterFile(network), {}, nullptr});
    auto additional = zeroed<ipc::AdditionalNetworkSettingsMessage_10>();
    all.push_back({PONG, "param1120_0_ver10", parameterFile(additional), {}, nullptr});
    return all;
}

TEST_F(StateKeeperStoreTest, OlderVersionsInEveryDirectoryEndAsCurrentFilesInPing)
{
    const std::vector<Fixture> all = fixtures();
    // All files must be in place before the start, which is when the server converts them.
    for (const Fixture& f : all)
        writeFile(f.directory + f.oldFile, f.bytes);
    start();

    for (const Fixture& f : all) {
        SCOPED_TRACE(f.directory + f.oldFile);
        EXPECT_FALSE(fileExists(f.directory + f.oldFile));
        for (const std::string& current : f.currentFiles)
            EXPECT_TRUE(fileExists(PING + current)) << current;
    }
    // The exact count shows that even the extra files made from one equaliser replace registered
    // parameters instead of adding to them. A leftover old file or a stored unregistered record
    // would raise it.
    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(PING));
    EXPECT_EQ(0u, countFiles(PONG));
    EXPECT_EQ(0u, countFiles(BASE));
    const std::map<std::string, Frame> values = ownedValues();
    for (const Fixture& f : all)
        if (f.checkOwned)
            f.checkOwned(values);

    // The converted values are what the store holds: a restart brings them back.
    restart();
    // The values are collected anew, since the earlier map would only repeat the first checks.
    const std::map<std::string, Frame> again = ownedValues();
    for (const Fixture& f : all)
        if (f.checkOwned)
            f.checkOwned(again);
    // Reads the disk itself, so the result does not depend on what the server sends.
    EXPECT_STREQ("Ten", fromFile<ipc::MacroConfigurationMessage_50>(PING + "param1032_8_ver50").name);
    // Both monitor records and both AES67 records converge on one current file each.
    EXPECT_EQ(ipc::MONITORSOURCETYPE_MIX_LCR,
              fromFile<ipc::MonitorSourceSelectionMessage_30>(PING + "param1041_ver30").sourceType);
}

TEST_F(StateKeeperStoreTest, OlderVersionFromTheBusIsConvertedForTheSettingsRestoreOnly)
{
    start();
    // Taken after the start, when the file holds the registered value that must survive.
    const std::string before = readFile(PING + "param1032_11_ver50");
    auto macro40 = zeroed<ipc::MacroConfigurationMessage_40>();
    macro40.macroIndex = 11;
    setText(macro40.name, "From the bus");
    // The start sends current macro records too. Left in the queue, one of them would be taken for
    // an answer to the record sent next.
    probe.drain();
    probe.send(macro40);
    // No settings restore has selected the macros: the converted record is neither stored
    // nor sent, and the owned value stays.
    ipc::MacroConfigurationMessage_50 sent;
    // Success here means that nothing came, so this wait runs its full time.
    EXPECT_FALSE(probe.waitFor<ipc::MacroConfigurationMessage_50>(sent, 500));
    EXPECT_EQ(before, readFile(PING + "param1032_11_ver50"));
    EXPECT_TRUE(keeper->running());
    // The default name counts from one, so index 11 is called "NewMacro12".
    EXPECT_STREQ("NewMacro12", owned<ipc::MacroConfigurationMessage_50>(ownedValues(), "1032_11").name);

    // The chain runs through the restore manager's migrators, step by step.
    auto eq10 = zeroed<ipc::LocalEQConfigMessage_10>();
    eq10.speakerIndex = 9;
    probe.send(eq10);
    // Waits for the last step first: once it is logged, the step from 10 to 20 must be in the
    // output as well and can be counted without another wait. The count of one relies on this test
    // placing no older equaliser file in the store.
    ASSERT_TRUE(keeper->waitForOutput("Upgrading LocalEQConfig message from version 20 to version 30", 3000));
    EXPECT_EQ(1u, keeper->count("Upgrading LocalEQConfig message from version 10 to version 20"));
    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(PING));
}

}  // namespace
}  // namespace sktest
