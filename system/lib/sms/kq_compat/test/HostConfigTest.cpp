// Lists, input configuration, AES routing and the settings requests beside the real
// parameter store server (and engine-sim as the validator); and the input configuration's
// corrections against the test's own bus member.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

#include "BusTestSupport.h"  // ipc::test::LogCapture
#include "HostTestSupport.h"

using namespace kqtest;

namespace {

typedef std::vector<std::string> Lines;
const int START_TIMEOUT_MS = sktest::scaledMs(20000);

// The store, the factory files a reset may need, and the lists' own tmpfs.
void makeStore()
{
    // Comes first because mkdir makes one level only and needs the parent directories. Its results
    // are not checked, so a directory that already exists does no harm.
    makeParameterStore();
    for (const char* d : {"/quorin/kq/etc", "/quorin/kq/bin", "/lists"})
        mkdir(d, 0755);
    // Mounting needs the matching privilege. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(mount("tmpfs", "/lists", "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    sktest::writeFile("/quorin/kq/etc/default_velto_config_aes3.xml", "<factory output=\"aes3\"/>");
    sktest::writeFile("/quorin/kq/etc/default_velto_config_aes67.xml", "<factory output=\"aes67\"/>");
    // A converter that succeeds at once without changing anything; the mode is set below so that
    // it can be executed.
    sktest::writeFile("/quorin/kq/bin/config_version_converter.py", "#!/bin/sh\nexit 0\n");
    chmod("/quorin/kq/bin/config_version_converter.py", 0755);
}

// The C interface takes paths as writable char pointers, which a std::string literal cannot give.
// The vector's size counts the terminator, so a path of 64 characters gives 65.
std::vector<char> cText(const std::string& s)
{
    std::vector<char> text(s.begin(), s.end());
    text.push_back('\0');
    return text;
}

// Copies the record's memory as it stands, so two records compare equal only when the fields a
// test does not set hold the same bytes too. The expected records start from zeroed() for that
// reason.
template <typename T>
std::vector<unsigned char> bytesOf(const T& record)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

// The payloads of T's frames within ms, raw.
template <typename T>
std::vector<std::vector<unsigned char>> rawFrames(BusProbe& probe, int ms)
{
    std::vector<Frame> frames;
    // The predicate accepts nothing, so the call listens for the full time and a surplus frame is
    // caught as well as a lacking one.
    probe.collect(frames, ms, [](const Frame&) { return false; });
    std::vector<std::vector<unsigned char>> payloads;
    for (const Frame& f : frames)
        if (f.is<T>())
            payloads.push_back(f.payload);
    return payloads;
}

Lines messages(const ipc::test::LogCapture& log, const std::string& level)
{
    Lines texts;
    for (const auto& e : log.at(level))
        texts.push_back(e.message);
    return texts;
}

// The macro record the input configuration sends.
ipc::MacroConfigurationMessage_50 inputMacro(uint32_t index, ipc::Input channel, uint32_t delay, int32_t eq,
                                             int upmix, bool lfe)
{
    // Starting from zero leaves nonsyncConfig and paMicConfig empty. The callers fill them in for
    // inputs 2 and 5, the two that carry a block of their own.
    ipc::MacroConfigurationMessage_50 m = zeroed<ipc::MacroConfigurationMessage_50>();
    m.macroIndex = index;
    setText(m.name, "QVS Macro " + std::to_string(index));
    m.defined = true;
    m.inputChannel = channel;
    m.globalDelay = delay;
    m.EQpreset = eq;
    m.surroundProcessing = static_cast<ipc::UpmixType>(upmix);
    m.surroundDeriveLFE = lfe;
    return m;
}

}  // namespace

TEST(HostConfig, ListsInputConfigurationAndRoutingThroughTheParameterStore)
{
    // The store must be complete before statekeeper starts, because statekeeper reads it and sends
    // its content on the bus when it joins.
    makeStore();
    std::unique_ptr<sktest::ChildProcess> keeper = startStateKeeper();
    BusProbe probe;
    kq_register_audio_macro_list_file_updated_callback(onMacroList);
    kq_register_eq_preset_list_file_updated_callback(onPresetList);
    kq_register_aes_output_config_changed_callback(onAesRouting);
    std::vector<char> macros = cText("/lists/macros.txt"), presets = cText("/lists/presets.txt");
    kq_maintain_audio_macros_list_file(macros.data());
    kq_maintain_eq_presets_list_file(presets.data());

    // statekeeper's re-sends at the join: the lists hold exactly what it sent.
    std::vector<Frame> frames;
    probe.collect(frames, 1500, [](const Frame&) { return false; });
    // The maps keep the last record of each index and sort by index, which is the order of the
    // lines in the list files. An undefined macro stays as an empty name so that its index is
    // still counted, while an undefined preset is dropped.
    std::map<uint32_t, std::string> sentMacros;
    std::map<int32_t, std::string> sentPresets;
    for (const Frame& f : frames) {
        if (f.is<ipc::MacroConfigurationMessage_50>()) {
            const auto m = f.as<ipc::MacroConfigurationMessage_50>();
            // A name may fill all 128 bytes without a terminator, so its length is bounded by the
            // field. The preset names below are bounded at 64 in the same way.
            sentMacros[m.macroIndex] = m.defined ? std::string(m.name, strnlen(m.name, 128)) : "";
        } else if (f.is<ipc::LocalEQPresetNameMessage_10>()) {
            const auto p = f.as<ipc::LocalEQPresetNameMessage_10>();
            if (p.defined)
                sentPresets[p.presetIndex] = std::string(p.presetName, strnlen(p.presetName, 64));
            else
                sentPresets.erase(p.presetIndex);
        }
    }
    // Macro indexes run from 0 to 98, and statekeeper sends a record for each of them, defined or
    // not.
    EXPECT_EQ(sentMacros.size(), 99u);
    std::string macroList, presetList;
    for (const auto& m : sentMacros)
        if (!m.second.empty())
            macroList += std::to_string(m.first) + "::" + m.second + "\n";
    for (const auto& p : sentPresets)
        presetList += std::to_string(p.first) + "::" + p.second + "\n";
    EXPECT_EQ(macroList.compare(0, 7, "0::DCP\n"), 0) << macroList;  // the store's first-start macros
    EXPECT_EQ(sktest::readFile("/lists/macros.txt"), macroList);
    EXPECT_EQ(sktest::readFile("/lists/presets.txt"), presetList);

    // Preset 3 defined through the store, then input 2 configured with it.
    ipc::LocalEQPresetNameMessage_10 room = zeroed<ipc::LocalEQPresetNameMessage_10>();
    room.presetIndex = 3;
    room.defined = true;
    setText(room.presetName, "Room");
    probe.send(room);
    ASSERT_TRUE(callbacks().waitFor("preset list /lists/presets.txt"));
    // The callback line above may still be the one from the maintain call, since the record was
    // not cleared. The file's content is what proves that the library has taken preset 3.
    ASSERT_TRUE(eventually([] { return sktest::readFile("/lists/presets.txt").find("3::Room\n") != std::string::npos; }));
    probe.drain();
    callbacks().clear();
    // The checks below count frames and callback lines, so both records were emptied just before
    // this call. Preset 3 had to be defined first, or index 1 would be sent in its place.
    EXPECT_EQ(kq_set_qvs_audio_config(INPUT_NONSYNC, 20, 3, UPMIXTYPE_7CH, true, MICOUTPUT_OVERHEADS), 0);
    // Input 2 gives macro 2 named "QVS Macro 2", and UPMIXTYPE_7CH has the value 4. For this input
    // the upmix and the LFE flag are repeated in nonsyncConfig; the microphone output passed in
    // the call leaves no trace in the record.
    ipc::MacroConfigurationMessage_50 expected = inputMacro(2, ipc::INPUT_QVS_NONSYNC, 20, 3, 4, true);
    expected.nonsyncConfig.processing = ipc::UPMIXTYPE_7CH;
    expected.nonsyncConfig.deriveLFE = true;
    const auto sent = rawFrames<ipc::MacroConfigurationMessage_50>(probe, 500);
    ASSERT_EQ(sent.size(), 2u);  // the library's record and the store's re-send
    EXPECT_EQ(sent[0].size(), 374u);
    EXPECT_EQ(sent[0], bytesOf(expected));
    EXPECT_EQ(sent[1], bytesOf(expected));
    ASSERT_TRUE(callbacks().waitFor("macro list /lists/macros.txt"));
    EXPECT_NE(sktest::readFile("/lists/macros.txt").find("2::QVS Macro 2\n"), std::string::npos);

    // AES routing: corrected on the way out, reported when the store re-sends it.
    ipc::test::LogCapture log;
    probe.drain();
    callbacks().clear();
    // 24 lies just past the last valid source, so the third route goes out as 0 with an error line
    // and the other three are kept. The call still returns 0.
    EXPECT_EQ(kq_set_aes_output_config(aes_output_config{kq_aes_output_source(1), kq_aes_output_source(2),
                                                         kq_aes_output_source(24), kq_aes_output_source(8)}),
              0);
    // Two equal frames are expected, the library's own and the store's re-send. The parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(payloadsOf<ipc::Set2chAES3OutputMessage_10>(probe, 500),
              (Lines{"01000000 02000000 00000000 08000000", "01000000 02000000 00000000 08000000"}));
    EXPECT_EQ(messages(log, "ERROR"),
              Lines{"KQCompatImpl::set2chAESConfig - aesOut2Ch1Src is out of range : 24 Setting to unassigned and "
                    "continuing"});
    EXPECT_TRUE(callbacks().waitFor("aes 1 2 0 8"));
    // Read after the callback, because the getter shows the routing the bus delivered and not the
    // one the set call asked for.
    const aes_output_config got = kq_get_aes_output_config();
    EXPECT_EQ(got.aes_out1_ch1, 1);
    EXPECT_EQ(got.aes_out1_ch2, 2);
    EXPECT_EQ(got.aes_out2_ch1, 0);
    EXPECT_EQ(got.aes_out2_ch2, 8);
    // The same routing again changes nothing.
    kq_set_aes_output_config(aes_output_config{kq_aes_output_source(1), kq_aes_output_source(2),
                                               kq_aes_output_source(0), kq_aes_output_source(8)});
    // A fixed wait is needed since the expected result is that no second line appears. The third
    // route is now given as 0, which equals the corrected 24, so the routing counts as unchanged.
    sktest::sleepMs(300);
    EXPECT_EQ(callbacks().all(), Lines{"aes 1 2 0 8"});
}

// The input configuration's corrections, before readiness, with the test's member feeding
// the preset names; one table of frames and log lines.
TEST(HostConfig, InputConfigurationCorrectsArgumentsAndSendsAnyway)
{
    BusProbe probe;
    ipc::ThreadStartedMessage_10 start;
    kq_register_kq_ready_callback(onReady);
    // Registering a callback has already created the instance. Its announcement shows that the
    // library thread is on the bus, so the preset record sent next is not lost.
    ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
    // Preset 3 is the only one defined, which makes 5 an index in range but undefined. Its name
    // stays empty, and that does not matter for being defined.
    ipc::LocalEQPresetNameMessage_10 defined = zeroed<ipc::LocalEQPresetNameMessage_10>();
    defined.presetIndex = 3;
    defined.defined = true;
    probe.send(defined);
    // No preset list is maintained in this test, so there is no callback to wait for.
    sktest::sleepMs(100);
    probe.drain();

    const std::string notDefined = "KQCompatImpl::setQvsAudioConfig - eq preset not defined for preset index : ";
    // The first four numbers are the call's arguments, the next four the values expected in the
    // record, and errors the expected error lines. In the row starting {9, 3, 1, 0}, input 9 does
    // not exist, so macro 0 with INPUT_DCP is sent and one error names the 9.
    const struct {
        int input, preset, upmix, mic;
        uint32_t macro;
        ipc::Input channel;
        int upmixSent, micSent;
        Lines errors;
    } rows[] = {
        {5, 3, 2, MICOUTPUT_OVERHEADS, 5, ipc::INPUT_MIC_PA, 2, 3, {}},
        {5, 3, 2, MICOUTPUT_SURROUNDS, 5, ipc::INPUT_MIC_PA, 2, 2, {}},
        {5, 3, 2, MICOUTPUT_CENTER, 5, ipc::INPUT_MIC_PA, 2, 1, {}},
        {5, 3, 2, MICOUTPUT_UNDEFINED, 5, ipc::INPUT_MIC_PA, 2, 1, {}},
        {5, 3, 2, 9, 5, ipc::INPUT_MIC_PA, 2, 1, {}},
        {9, 3, 1, 0, 0, ipc::INPUT_DCP, 1, 0,
         {"KQCompatImpl::setQvsAudioConfig - bad audio hw input index: 9 Setting to DCP and continuing."}},
        {-1, 3, 1, 0, 0, ipc::INPUT_DCP, 1, 0,
         {"KQCompatImpl::setQvsAudioConfig - bad audio hw input index: -1 Setting to DCP and continuing."}},
        {1, 16, 1, 0, 1, ipc::INPUT_QVS_HDMI, 1, 0,
         {"KQCompatImpl::setQvsAudioConfig - out of range eq preset index : 16 Setting to index 1 (autoEQ) and "
          "continuing"}},
        {3, 5, 1, 0, 3, ipc::INPUT_FLUMERIX, 1, 0, {notDefined + "5 Setting to index 1 (autoEQ) and continuing"}},
        {4, 1, 5, 0, 4, ipc::INPUT_SDI, 5, 0, {}},
        {0, 3, 0, 0, 0, ipc::INPUT_DCP, 1, 0,
         {"KQCompatImpl::setQvsAudioConfig - upmix type out of range : 0 Setting to 1 (none) and continuing"}},
        {0, 3, 6, 0, 0, ipc::INPUT_DCP, 1, 0,
         {"KQCompatImpl::setQvsAudioConfig - upmix type out of range : 6 Setting to 1 (none) and continuing"}},
    };
    for (const auto& row : rows) {
        // Created anew for each row, so the lines compared below belong to that row's call alone.
        ipc::test::LogCapture log;
        kq_set_qvs_audio_config(static_cast<kq_input>(row.input), 7, row.preset, static_cast<kq_upmix_type>(row.upmix),
                                false, static_cast<kq_mic_output_channel>(row.mic));
        // In this table only preset 3 is passed through. 16 is out of range and 5 is undefined, so
        // both become 1 with an error; 1 itself is accepted without ever having been defined.
        ipc::MacroConfigurationMessage_50 expected =
            inputMacro(row.macro, row.channel, 7, row.preset == 3 ? 3 : 1, row.upmixSent, false);
        // The microphone output is expected only for input 5. Overheads give 3, surrounds 2 and
        // center 1; the undefined value and the unknown 9 also give 1, without an error line.
        if (row.macro == 5)
            expected.paMicConfig.processing = static_cast<ipc::MicProcessing>(row.micSent);
        const auto sent = rawFrames<ipc::MacroConfigurationMessage_50>(probe, 150);
        // With no store on the bus nothing is re-sent, so a single frame is expected here, unlike
        // in the test above.
        ASSERT_EQ(sent.size(), 1u) << row.input;
        EXPECT_EQ(sent[0], bytesOf(expected)) << row.input << " " << row.preset << " " << row.upmix;
        EXPECT_EQ(messages(log, "ERROR"), row.errors) << row.input;
        EXPECT_EQ(messages(log, "WARN"), Lines{"KQCompatImpl::setQvsAudioConfig called but KQ is not ready yet"});
    }
}

TEST(HostConfig, RoutingReportsAndAES67FieldForField)
{
    BusProbe probe;
    ipc::ThreadStartedMessage_10 start;
    kq_register_aes_output_config_changed_callback(onAesRouting);
    ASSERT_TRUE(probe.waitFor<ipc::ThreadStartedMessage_10>(start, 3000));
    const aes_output_config none = kq_get_aes_output_config();
    // The bitwise OR is 0 only if all four routes are 0, the state before any routing record has
    // arrived.
    EXPECT_EQ(none.aes_out1_ch1 | none.aes_out1_ch2 | none.aes_out2_ch1 | none.aes_out2_ch2, 0);

    kq_set_aes_output_config(aes_output_config{kq_aes_output_source(-3), kq_aes_output_source(23),
                                               kq_aes_output_source(0), kq_aes_output_source(0)});
    // -3 appears as its two's complement fdffffff and 23 as 17, low byte first. 23 is thus still
    // accepted, while the test above shows 24 being replaced.
    EXPECT_EQ(payloadsOf<ipc::Set2chAES3OutputMessage_10>(probe, 200),
              Lines{"fdffffff 17000000 00000000 00000000"});

    ipc::test::LogCapture log;
    ipc::Set2chAES3OutputMessage_10 routing = zeroed<ipc::Set2chAES3OutputMessage_10>();
    // Routing values are corrected on the way in too: 30 is reported as 0 with an error line,
    // while 5 in the last place is kept.
    routing.route[1] = static_cast<ipc::AES2chOutput>(30);
    routing.route[3] = static_cast<ipc::AES2chOutput>(5);
    probe.send(routing);
    ASSERT_TRUE(callbacks().waitFor("aes 0 0 0 5"));
    probe.send(routing);  // unchanged: nothing
    sktest::sleepMs(150);
    EXPECT_EQ(callbacks().all(), Lines{"aes 0 0 0 5"});
    EXPECT_EQ(kq_get_aes_output_config().aes_out1_ch2, 0);
    const std::string outOfRange =
        "KQCompatImpl::get2chAESConfig - aes_out1_ch2 is out of range : 30 Setting to unassigned and continuing";
    EXPECT_EQ(messages(log, "ERROR"), (Lines{outOfRange, outOfRange}));

    aes67_config aes67;
    std::memset(&aes67, 0, sizeof(aes67));
    aes67.source_ip = 0x0a00a8c0;
    aes67.ptp_domain_number = -1;
    aes67.ptp_priority_1 = 128;
    aes67.ptp_priority_2 = 300;
    aes67.destination_ip = 0xef0100e9;
    // Each port gets its own value, so swapped arrays or shifted elements would show up in the
    // byte comparison.
    for (int i = 0; i < 8; ++i) {
        aes67.source_udp_port[i] = 5000 + i;
        aes67.destination_udp_port_rtp[i] = 6000 + i;
        aes67.destination_udp_port_rtcp[i] = 7000 + i;
    }
    aes67.legacy_mode = true;
    EXPECT_EQ(kq_set_aes67_config(aes67), 0);
    const auto sent = rawFrames<ipc::AES67ConfigMessage_30>(probe, 200);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 117u);
    // The frame has five 32-bit fields and three arrays of eight, 20 + 96 = 116 bytes, followed by
    // one byte for legacy_mode. The C struct is 120 bytes because of its padding at the end, so
    // only its first 116 bytes are copied.
    std::vector<unsigned char> expected(117, 0);
    std::memcpy(&expected[0], &aes67, 116);  // the same fields, widths and order
    expected[116] = 1;
    EXPECT_EQ(sent[0], expected);
    const Lines info = messages(log, "INFO");
    ASSERT_FALSE(info.empty());
    // The two addresses are logged as plain unsigned numbers: 0x0a00a8c0 is 167815360. Only the
    // last line is compared, as other information lines may come before it.
    EXPECT_EQ(info.back(),
              "KQCompatImpl::setAES67Config source_ip: 167815360, ptp_domain_number: -1, ptp_priority_1: 128, "
              "ptp_priority_2: 300, destination_ip: 4009820393, source_udp_port[0]: 5000, "
              "destination_udp_port_rtp[0]: 6000, destination_udp_port_rtcp[0]: 7000, legacy_mode: 1");
}

// Backup, restore and reset with statekeeper doing the work and engine-sim validating the
// restored room configuration as scripted.
class HostSettings : public ::testing::Test {
protected:
    // The order matters: the files must exist and engine-sim must report ready before statekeeper
    // starts. Level 70 from the store is awaited last; it shows that the store's state has reached
    // the library. A failed ASSERT in here ends only this helper.
    void start(const std::vector<std::string>& engineArgs)
    {
        makeStore();
        sktest::writeFile("/quorin/kq/data/velto_config.xml", "<velto>room</velto>\n");
        std::vector<std::string> argv{ENGINE_SIM_BIN};
        argv.insert(argv.end(), engineArgs.begin(), engineArgs.end());
        engine.reset(new sktest::ChildProcess(argv, "/tmp/engine-sim.log"));
        ASSERT_TRUE(engine->waitForOutput("engine-sim: ready", START_TIMEOUT_MS));
        keeper = startStateKeeper();
        kq_register_backup_settings_finished_callback(onBackup);
        kq_register_restore_settings_finished_callback(onRestore);
        kq_register_reset_settings_finished_callback(onReset);
        kq_register_fader_status_callback(onFader);
        ASSERT_TRUE(callbacks().waitFor("fader 70", 5000));
    }

    // Backs up and returns the archive's path.
    std::string backup()
    {
        probe.drain();
        callbacks().clear();
        EXPECT_EQ(kq_fire_backup_settings(), 0);
        EXPECT_EQ(payloadsOf<ipc::BackupSystemSettingsMessage_10>(probe, 200), Lines{"00"});
        // The callbacks were cleared above, so the first line to arrive must be the backup's
        // report. The long limit leaves statekeeper time to write the archive.
        EXPECT_TRUE(callbacks().waitForCount(1, 30000));
        const std::string line = callbacks().all().at(0);
        EXPECT_EQ(line.compare(0, 9, "backup 0 "), 0) << line;
        // "backup 0 " is 9 characters long, so the rest of the line is the path of the archive.
        return line.substr(9);
    }

    // Restores the auditorium and EQ groups from path and returns the callback's line.
    std::string restore(const std::string& path)
    {
        probe.drain();
        callbacks().clear();
        std::vector<char> file = cText(path);
        EXPECT_EQ(kq_fire_restore_settings_from_file(file.data(), false, true, true, false, false, false), 0);
        ipc::RestoreSystemSettingsMessage_10 request = zeroed<ipc::RestoreSystemSettingsMessage_10>();
        EXPECT_TRUE(probe.waitFor<ipc::RestoreSystemSettingsMessage_10>(request, 1000));
        EXPECT_EQ(std::string(request.fileName), path);
        // The two flags set in the call become two bits of the mask, 32 + 4 = 36.
        EXPECT_EQ(request.settings, 36u);
        // The identifier takes 36 characters of its 40-byte field, and the remaining four bytes
        // must be zero.
        EXPECT_EQ(std::string(request.msgUUID + 36, request.msgUUID + 40), std::string(4, '\0'));
        EXPECT_TRUE(callbacks().waitForCount(1, 45000));
        return callbacks().all().at(0);
    }

    BusProbe probe;
    // Members are destroyed in reverse order: statekeeper goes first, then engine-sim, and the
    // probe last.
    std::unique_ptr<sktest::ChildProcess> engine, keeper;
};

TEST_F(HostSettings, BackupRestoreAndResetEndWithTheirReports)
{
    start({"--answer", "accept"});
    const std::string archive = backup();
    EXPECT_TRUE(sktest::fileExists(archive)) << archive;
    sktest::writeFile("/tmp/restore.tvz", sktest::readFile(archive));
    EXPECT_EQ(restore("/tmp/restore.tvz"), "restore 0");
    EXPECT_EQ(validationReason(), "");

    // A fader change, then a reset of the operational state puts the default level back.
    kq_set_fader(40);
    // This must be seen before the record is cleared. The "fader 70" awaited below can then come
    // only from the reset, not from start().
    ASSERT_TRUE(callbacks().waitFor("fader 40"));
    probe.drain();
    callbacks().clear();
    EXPECT_EQ(kq_fire_reset_settings(AUDIO_OUTPUT_TYPE_AES3, false, false, false, false, false, true), 0);
    ipc::ResetSystemSettingsMessage_10 request = zeroed<ipc::ResetSystemSettingsMessage_10>();
    ASSERT_TRUE(probe.waitFor<ipc::ResetSystemSettingsMessage_10>(request, 1000));
    // The last flag alone is set, which gives the single bit 16.
    EXPECT_EQ(request.settings, 16u);
    EXPECT_EQ(request.defaultOutputType, ipc::OUTPUTTYPE_AES3);
    EXPECT_TRUE(callbacks().waitFor("fader 70", 30000));
    EXPECT_TRUE(callbacks().waitFor("reset 0", 30000));
}

TEST_F(HostSettings, RejectedRoomConfigurationAndOverlongPath)
{
    start({"--answer", "reject", "--reject-code", "6"});
    const std::string archive = backup();
    sktest::writeFile("/tmp/restore.tvz", sktest::readFile(archive));
    // engine-sim rejects with code 6, yet the host's callback reports 8: the callback has numbers
    // of its own, and the validator's code shows up as the reason text.
    EXPECT_EQ(restore("/tmp/restore.tvz"), "restore 8");
    EXPECT_EQ(validationReason(), "XML Validation Failed");

    probe.drain();
    callbacks().clear();
    // "/tmp/" and 59 characters make 64, and the terminator makes 65, which is one byte too long.
    // The call still returns 0; the refusal comes as "restore 10" through the callback and no
    // request goes out.
    std::vector<char> longPath = cText("/tmp/" + std::string(59, 'x'));
    ASSERT_EQ(longPath.size(), 65u);
    EXPECT_EQ(kq_fire_restore_settings_from_file(longPath.data(), true, false, false, false, false, false), 0);
    EXPECT_TRUE(callbacks().waitFor("restore 10"));
    EXPECT_EQ(framesOf<ipc::RestoreSystemSettingsMessage_10>(probe, 200).size(), 0u);
    // The reason left by the rejected restore above is cleared, even though this request never
    // reached the validator.
    EXPECT_EQ(validationReason(), "");
}
