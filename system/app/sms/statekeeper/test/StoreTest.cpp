// The parameter store against the real statekeeper binary: first start, changes from
// the bus, restart, the three restore passes and failing media.
#include <algorithm>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "DefaultMessages.h"
#include "StoreFixture.h"

namespace sktest {
namespace {

// Builds a mute change for sending and, through parameterFile, the file expected for it. Starting
// from a zeroed message gives every byte a known value, which the byte-for-byte file comparisons
// need.
ipc::GlobalMuteMessage_10 mute(bool on)
{
    ipc::GlobalMuteMessage_10 m = zeroed<ipc::GlobalMuteMessage_10>();
    m.mute = on;
    return m;
}

// The tests recognise a gain change by its integer uigain (25, 50 or 75), which compares exactly.
// Several of them send one last as a marker that the server has handled what came before.
ipc::PostBChainGainMessage_10 gain(float g, uint32_t ui)
{
    ipc::PostBChainGainMessage_10 m = zeroed<ipc::PostBChainGainMessage_10>();
    m.gain = g;
    m.uigain = ui;
    return m;
}

// Leaf names follow "param" + name key + "_ver" + message version, the scheme that firstStartFiles
// builds for all keys. The same leaf name is used in the ping, pong and base directories.
const std::string MUTE_FILE = "param1004_ver10";
const std::string GAIN_FILE = "param1003_ver10";

TEST_F(StateKeeperStoreTest, FirstStartWritesEveryDefaultAndAnnouncesReadyOnce)
{
    start();
    // The predicate never matches, so this gathers whatever arrives in the whole 3 seconds instead
    // of stopping at the ready status. A second ready status or a late disable flag would
    // therefore be seen.
    std::vector<Frame> frames;
    probe.collect(frames, 3000, [](const Frame&) { return false; });

    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(PING));
    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(TEXT));
    EXPECT_EQ(0u, countFiles(PONG));

    // A set, so a value sent more than once counts once; the ready status and the disable flag are
    // tracked separately below because their repeats matter.
    std::set<std::string> owned;
    int ready = 0;
    std::vector<bool> disableValues;
    for (const Frame& f : frames) {
        owned.insert(nameOf(f));
        if (f.is<ipc::SystemParametersMessage_10>()) {
            ++ready;
            EXPECT_EQ(ipc::SYSTEMPARAMETERSSTATUSCODE_INITIALIZED, f.as<ipc::SystemParametersMessage_10>().status);
        }
        if (f.is<ipc::DisableAudioProcessingMessage_10>())
            disableValues.push_back(f.as<ipc::DisableAudioProcessingMessage_10>().disable);
    }
    EXPECT_EQ(1, ready);
    // Without this the loop below would pass when no disable flag was sent at all.
    ASSERT_FALSE(disableValues.empty());
    for (bool disable : disableValues)
        EXPECT_FALSE(disable) << "the disable flag never leaves the process set";
    // Every registered parameter, the disable flag and the ready status; the announcements
    // of the server's own connections come beside them.
    for (const char* key : {"1004", "1003", "1071", "1019_0", "1019_63", "1092_22", "1034_15_63", "1035_1",
                            "1087_15_16", "1032_98", "1136", "1040", "1138"})
        EXPECT_TRUE(owned.count(key)) << key;
    // These two keys are the connection announcements, not owned values. What remains must be the
    // 1371 registered keys plus the disable flag and the ready status, 1373 names.
    owned.erase("1000");
    owned.erase("1095");
    EXPECT_EQ(REGISTERED_PARAMETERS + 2, owned.size());

    // A peer that starts later gets every owned value again, the ready status included.
    ipc::SystemParametersMessage_10 status;
    // ownedValue drains the probe first and then announces itself like a new thread, so the status
    // found here is an answer to that announcement and not a leftover of the start.
    EXPECT_TRUE(ownedValue(status));
}

// The ping files of a first start, by file name: every registered key with the bytes of
// its default.
std::map<std::string, std::string> firstStartFiles()
{
    using namespace ipc;
    // Keyed by file name, so a key added twice would collapse into one entry and show up as a
    // wrong size in the calling test.
    std::map<std::string, std::string> files;
    // Takes the shared pointer that createDefaultMessage returns and derives everything from its
    // element type. For LocalEQConfigPresetMessage_40 with preset 15 and speaker 63 the key is
    // "1034_15_63" and the file name "param1034_15_63_ver40".
    auto add = [&files](auto msg) {
        typedef typename decltype(msg)::element_type T;
        const std::string key = getName<T>(boost::shared_ptr<const T>(msg));
        files["param" + key + "_ver" + std::to_string(T::getVersion())] = parameterFile(*msg);
    };
    add(createDefaultMessage<VLConnectPreferencesMessage_10>());
    add(createDefaultMessage<AES67ConfigMessage_30>());
    add(createDefaultMessage<GPIOSettingsMessage_10>());
    add(createDefaultMessage<HeadroomOptimizationMessage_10>());
    add(createDefaultMessage<AlertsMessage_10>());
    add(createDefaultMessage<PostBChainGainMessage_10>());
    add(createDefaultMessage<GlobalMuteMessage_10>());
    for (int speaker = 0; speaker < 64; ++speaker)
        add(createDefaultMessage<LocalEQConfigMessage_30>(speaker));
    for (int array = 0; array < 23; ++array)
        add(createDefaultMessage<LocalArrayEQConfigMessage_20>(array));
    // Each preset has 64 speaker entries and one name, so this loop adds 16 * 65 = 1040 of the
    // files.
    for (int preset = 0; preset < 16; ++preset) {
        for (int speaker = 0; speaker < 64; ++speaker)
            add(createDefaultMessage<LocalEQConfigPresetMessage_40>(preset, speaker));
        add(createDefaultMessage<LocalEQPresetNameMessage_10>(preset));
    }
    for (int preset = 0; preset < 16; ++preset) {
        // Only these eight arrays have presets, unlike the 23 arrays of the plain array
        // configuration above. The loop adds 16 * 8 = 128 files, the last with the key 1087_15_16.
        for (int array : {4, 5, 6, 7, 8, 9, 15, 16})
            add(createDefaultMessage<LocalArrayEQConfigPresetMessage_30>(preset, array));
    }
    add(createDefaultMessage<SurroundDelaySettingsMessage_10>());
    add(createDefaultMessage<SurroundArraysDelaySettingsMessage_10>());
    add(createDefaultMessage<EQSpeakerFeedMessage_10>());
    add(createDefaultMessage<EQArrayFeedMessage_10>());
    add(createDefaultMessage<EQPresetIndexMessage_10>());
    for (int macro = 0; macro < 99; ++macro)
        add(createDefaultMessage<MacroConfigurationMessage_50>(macro));
    add(createDefaultMessage<MacroSelectionMessage_10>());
    add(createDefaultMessage<MonitorSourceSelectionMessage_30>());
    add(createDefaultMessage<FadeDurationMessage_10>());
    add(createDefaultMessage<CenterChannelBypassMessage_10>());
    add(createDefaultMessage<Set2chAES3OutputMessage_10>());
    // The sum is 7 single messages, 64 speakers, 23 arrays, 1040 and 128 preset files, 99 macros
    // and two groups of 5 single messages: 1371, which must equal REGISTERED_PARAMETERS.
    // Registering a parameter means changing both.
    return files;
}

// Leaf names of the regular files in a directory; subdirectories are left out. A directory that
// cannot be opened gives an empty set, which then fails the comparison with the expected names.
std::set<std::string> regularFiles(const std::string& directory)
{
    std::set<std::string> names;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_type == DT_REG)
                names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

TEST_F(StateKeeperStoreTest, FirstStartStoresExactlyTheRegisteredKeysWithTheirDefaults)
{
    start();

    const std::map<std::string, std::string> expected = firstStartFiles();
    // Checks the table of this test against the constant before it is used to judge the server, so
    // a gap in the table is not mistaken for a fault of the store.
    ASSERT_EQ(REGISTERED_PARAMETERS, expected.size());
    const std::set<std::string> ping = regularFiles(PING);
    std::set<std::string> expectedNames, expectedDumps;
    for (const auto& file : expected) {
        expectedNames.insert(file.first);
        // Cuts the key out of the file name. In "param1034_15_63_ver40" the key starts at 5 and
        // "_ver" is found at 15, so 10 characters remain and the dump is "1034_15_63.txt".
        expectedDumps.insert(file.first.substr(5, file.first.rfind("_ver") - 5) + ".txt");
    }
    // Comparing whole sets catches a missing file as well as an unexpected one, which the counts
    // in the test before cannot tell apart when both happen.
    EXPECT_EQ(expectedNames, ping);
    EXPECT_EQ(expectedDumps, regularFiles(TEXT));

    // The alert list keeps only the persistent alerts of its default, none: the empty list
    // replaces the default at start.
    const std::string emptyAlerts = parameterFile(zeroed<ipc::AlertsMessage_10>());
    for (const auto& file : expected)
        EXPECT_EQ(file.first == "param1071_ver10" ? emptyAlerts : file.second, readFile(PING + file.first)) << file.first;
}

TEST_F(StateKeeperStoreTest, PeerChangeIsStoredExactlyAndRestoredAfterRestart)
{
    start();
    probe.send(mute(true));
    ipc::GlobalMuteMessage_10 echoed;
    ASSERT_TRUE(probe.waitFor<ipc::GlobalMuteMessage_10>(echoed, 3000,
                                                         [](const ipc::GlobalMuteMessage_10& m) { return m.mute; }));
    // The echo shows that the server took the change, not that its files are complete, so they get
    // a moment before they are read.
    sleepMs(100);
    // The file layout in little-endian order: type 0x03ec = 1004, version 0x0a = 10, one payload
    // byte with mute on, then the CRC-32 0x89334985. That is 4 + 4 + 1 + 4 = 13 bytes. The literal
    // bytes pin the format independently of the parameterFile helper.
    const unsigned char expected[] = {0xec, 0x03, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x01, 0x85, 0x49, 0x33, 0x89};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof(expected)), readFile(PING + MUTE_FILE));
    EXPECT_EQ("GlobalMuteMessage_10 : {mute : 1, }\n", readFile(TEXT + "1004.txt"));
    // A pong copy must not outlive a successful store; the ping file is then the only copy.
    EXPECT_FALSE(fileExists(PONG + MUTE_FILE));

    restart();
    ipc::GlobalMuteMessage_10 owned;
    ASSERT_TRUE(ownedValue(owned));
    EXPECT_TRUE(owned.mute);
    // The restore must leave the file as it was, byte for byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof(expected)), readFile(PING + MUTE_FILE));
}

TEST_F(StateKeeperStoreTest, KeysOutsideTheRegisteredRangesAreNeitherStoredNorOwned)
{
    start();
    ipc::MacroConfigurationMessage_50 macro = zeroed<ipc::MacroConfigurationMessage_50>();
    // The registered macros are 0 to 98 and the speakers below 0 to 63, so both indexes are the
    // first value past the end.
    macro.macroIndex = 99;
    probe.send(macro);
    ipc::LocalEQConfigMessage_30 eq = zeroed<ipc::LocalEQConfigMessage_30>();
    eq.speakerIndex = 64;
    probe.send(eq);
    probe.send(gain(0.5f, 50));  // a registered value after them, to know they were handled
    ipc::PostBChainGainMessage_10 g;
    ASSERT_TRUE(probe.waitFor<ipc::PostBChainGainMessage_10>(g, 3000, [](const ipc::PostBChainGainMessage_10& m) {
        return m.uigain == 50;
    }));
    sleepMs(100);
    EXPECT_FALSE(fileExists(PING + "param1032_99_ver50"));
    EXPECT_FALSE(fileExists(PING + "param1019_64_ver30"));
    // The two names above cover the expected spelling; the count also catches a file stored under
    // another name.
    EXPECT_EQ(REGISTERED_PARAMETERS, countFiles(PING));
}

// One row per outcome of the restore passes: the files present at start and the value and
// files that the start leaves.
struct RestoreCase {
    const char* name;
    // Runs on an empty store before the server starts. The lambdas capture locals of the test by
    // reference, so a case must not be used after that test body ends.
    std::function<void()> setUp;
    // Mute is the probe for every row: its default is off, so true means that a file with mute on
    // was restored, and false that none was accepted.
    bool expectedMute;
    // One entry for each warning, so a name is repeated when both its ping and its pong copy are
    // bad. Names are written as the log shows them, with escapes.
    std::vector<std::string> warnedFiles;   // leaf names in the bad-checksum warning
    // The order matters: if mute is expected on and the first entry is the mute ping file, the
    // test also compares that file's contents.
    std::vector<std::string> present;       // paths that must exist afterwards
    std::vector<std::string> absent;        // paths that must not
};

// Flips the lowest bit of byte 8, the first payload byte after the 8 header bytes, and leaves the
// CRC as it was. For a mute file this turns the value over: corrupt(goodOff) says mute on under
// the CRC of mute off. The input needs at least 9 bytes.
std::string corrupt(std::string bytes)
{
    bytes[8] ^= 0x01;
    return bytes;
}

// Each row starts a fresh server on a prepared store. Ping and pong files need a valid CRC, while
// a base file is taken without one and is removed once its pass has dealt with it; subdirectories
// and files too short for a header stay out of this.
TEST_F(StateKeeperStoreTest, RestorePassesFollowTheOutcomeRules)
{
    const std::string goodOn = parameterFile(mute(true));
    const std::string goodOff = parameterFile(mute(false));
    // 9 bytes of header and payload padded with zeros to 32,781 bytes, one more than the largest
    // size the ping pass accepts here. The base pass still takes the value from such a file.
    std::string oversize = parameterFile(mute(true), false) + std::string(32781 - 9, '\0');
    // 32,777 bytes plus their 4-byte CRC give 32,781 again, so the checksum is right and only the
    // size can be the reason for refusing the file.
    std::string oversizeWithCrc = oversize.substr(0, 32777);
    oversizeWithCrc += le32(crc32(oversizeWithCrc));
    // Its first 32,780 bytes end in the CRC of the bytes before them, one byte follows.
    std::string oversizeWithInnerCrc = oversize.substr(0, 32776);
    // 32,776 + 4 + 1 = 32,781 bytes. A reader that stopped at 32,780 bytes would find a matching
    // CRC and accept the file, so this row shows that the excess byte is noticed.
    oversizeWithInnerCrc += le32(crc32(oversizeWithInnerCrc)) + "x";
    ipc::SpeakerMeterStateMessage_10 meter = zeroed<ipc::SpeakerMeterStateMessage_10>();
    ipc::MacroConfigurationMessage_50 macro99 = zeroed<ipc::MacroConfigurationMessage_50>();
    macro99.macroIndex = 99;

    const std::vector<RestoreCase> cases = {
        {"bad ping, good pong", [&] { writeFile(PING + MUTE_FILE, corrupt(goodOff));
                                      writeFile(PONG + MUTE_FILE, goodOn); },
         true, {MUTE_FILE}, {PING + MUTE_FILE}, {PONG + MUTE_FILE}},
        {"good ping, stale pong", [&] { writeFile(PING + MUTE_FILE, goodOn); writeFile(PONG + MUTE_FILE, goodOff); },
         true, {}, {PING + MUTE_FILE}, {PONG + MUTE_FILE}},
        {"only a good pong", [&] { writeFile(PONG + MUTE_FILE, goodOn); }, true, {}, {PING + MUTE_FILE},
         {PONG + MUTE_FILE}},
        {"both bad", [&] { writeFile(PING + MUTE_FILE, corrupt(goodOn)); writeFile(PONG + MUTE_FILE, corrupt(goodOn)); },
         false, {MUTE_FILE, MUTE_FILE}, {PING + MUTE_FILE, PONG + MUTE_FILE}, {}},
        {"base file without CRC", [&] { writeFile(BASE + MUTE_FILE, parameterFile(mute(true), false)); }, true, {},
         {PING + MUTE_FILE}, {BASE + MUTE_FILE}},
        {"base file with a wrong CRC", [&] { writeFile(BASE + MUTE_FILE, corrupt(goodOff)); }, true, {},
         {PING + MUTE_FILE}, {BASE + MUTE_FILE}},
        {"oversize base file", [&] { writeFile(BASE + "big", oversize); }, true, {}, {}, {BASE + "big"}},
        {"oversize ping file with its CRC", [&] { writeFile(PING + "big", oversizeWithCrc); }, false, {"big"},
         {PING + "big"}, {}},
        {"oversize ping file whose first bytes pass", [&] { writeFile(PING + "big", oversizeWithInnerCrc); }, false,
         {"big"}, {PING + "big"}, {}},
        {"short files", [&] { writeFile(PING + "short", "12345"); writeFile(PONG + "empty", "");
                              // 5, 0 and 7 bytes are all less than the 8-byte header, so even the
                              // base pass, which does not insist on a CRC, has to warn about its
                              // file.
                              writeFile(BASE + "tiny", "1234567"); },
         false, {"short", "empty", "tiny"}, {PING + "short"}, {}},
        {"renamed ping file", [&] { writeFile(PING + "renamed", goodOn); }, true, {}, {PING + "renamed"}, {}},
        {"quoted name", [&] { writeFile(PING + "we\"ird&", corrupt(goodOn)); }, false, {"we&\"ird&&"}, {}, {}},
        {"foreign and unregistered files", [&] { writeFile(PING + "param1005_ver10", parameterFile(meter));
                                                  // These files are intact, so no warning is expected,
                                                  // but their keys are not registered. The ping files
                                                  // stay where they are and the base file is removed.
                                                  writeFile(BASE + "param1005_ver10", parameterFile(meter));
                                                  writeFile(PING + "param1032_99_ver50", parameterFile(macro99)); },
         false, {}, {PING + "param1005_ver10", PING + "param1032_99_ver50"}, {BASE + "param1005_ver10"}},
        {"subdirectory", [&] { mkdir((PING + "sub").c_str(), 0755); mkdir((BASE + "sub").c_str(), 0755); }, false, {},
         {PING + "sub", BASE + "sub"}, {}},
    };

    for (const RestoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come first: it stops the server of the previous row before deleting the store. The
        // files of this row are then in place before the new server looks at them.
        emptyStore();
        c.setUp();
        start();

        ipc::GlobalMuteMessage_10 owned;
        ASSERT_TRUE(ownedValue(owned));
        EXPECT_EQ(c.expectedMute, owned.mute);
        const std::string out = keeper->output();
        // The exact count catches surplus warnings and a missing second one. The search below
        // would find the same line twice for a repeated name.
        EXPECT_EQ(c.warnedFiles.size(), keeper->count("contains a bad checksum. Skipping..."));
        for (const std::string& leaf : c.warnedFiles)
            EXPECT_NE(std::string::npos, out.find("WARN Thread.StateKeeper - File \"" + leaf +
                                                  "\" contains a bad checksum. Skipping..."))
                << out;
        for (const std::string& p : c.present)
            EXPECT_TRUE(fileExists(p)) << p;
        for (const std::string& p : c.absent)
            EXPECT_FALSE(fileExists(p)) << p;
        // The owned value alone cannot prove which copy won, since a damaged copy may carry the
        // same mute value. In the "bad ping, good pong" row both say on, but only goodOn has the
        // matching CRC, so the bytes must equal it.
        if (c.expectedMute && !c.present.empty() && c.present[0] == PING + MUTE_FILE) {
            EXPECT_EQ(goodOn, readFile(PING + MUTE_FILE));
        }
    }
}

// Another writer adds or removes a pong copy after the server listed the store at start and
// before the pong pass runs (the shim acts when the ping pass opens its directory): the pass
// reads the directory as it is then.
TEST_F(StateKeeperStoreTest, RestorePassReadsItsDirectoryWhenItRuns)
{
    const std::string goodOn = parameterFile(mute(true));
    const std::string rules = "/tmp/store-writer-shim.rules";
    const std::string staged = "/tmp/staged-pong-copy";
    const struct {
        const char* name;
        std::function<void()> setUp;
        // Names the directory whose opening triggers the action, which opening it is, and the
        // action. The first opening of the ping directory is the listing at start and the second
        // is the ping pass, so 2 falls before the pong pass.
        std::string rule;
        bool expectedMute;
        size_t warnings;
    } cases[] = {
        {"added in the window", [&] { writeFile(staged, goodOn); },
         PING + " 2 rename " + staged + " " + PONG + MUTE_FILE, true, 0},
        {"removed in the window", [&] { writeFile(PONG + MUTE_FILE, goodOn); },
         PING + " 2 unlink " + PONG + MUTE_FILE, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyStore();
        c.setUp();
        // The rules have to be on disk before the server starts, because the shim works inside
        // that process.
        writeFile(rules, c.rule + "\n");
        startPreloaded(STORE_WRITER_SHIM_LIB, "STORE_WRITER_SHIM_RULES", rules);
        ipc::GlobalMuteMessage_10 owned;
        ASSERT_TRUE(ownedValue(owned));
        EXPECT_EQ(c.expectedMute, owned.mute);
        EXPECT_EQ(c.warnings, keeper->count("contains a bad checksum. Skipping...")) << keeper->output();
        // Shows that the rename took place in the first row; otherwise the copy would still lie at
        // its staging path.
        EXPECT_FALSE(fileExists(staged));
    }
}

// Another writer takes a pong copy away, or puts a FIFO in its place, between the pass's
// listing and its open: the pass skips it, never waits on it, and never calls it a bad copy.
TEST_F(StateKeeperStoreTest, RestorePassSkipsACopyChangedBetweenItsListingAndItsOpen)
{
    const std::string rules = "/tmp/store-writer-shim.rules";
    // PONG already ends in a slash, so this has a double slash, "pong//param1004_ver10". It is
    // still the same file as the one written below through PONG + MUTE_FILE.
    const std::string opened = PONG + "/" + MUTE_FILE;  // the path as the pass opens it
    const struct {
        const char* name;
        const char* action;
        size_t warnings;
    } cases[] = {
        {"gone", "unlink", 0},
        {"a FIFO", "fifo", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyStore();
        writeFile(PONG + MUTE_FILE, parameterFile(mute(true)));
        // Acts on the first open of the copy, when the pass has already listed it. The path
        // appears twice, as the trigger and as the target of the action.
        writeFile(rules, "open " + opened + " 1 " + c.action + " " + opened + "\n");
        startPreloaded(STORE_WRITER_SHIM_LIB, "STORE_WRITER_SHIM_RULES", rules);
        ipc::GlobalMuteMessage_10 owned;
        // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
        // pass that waited on it would never reach this answer.
        ASSERT_TRUE(ownedValue(owned)) << keeper->output();
        // The pong copy was the only file with mute on, so once it is skipped the default remains.
        EXPECT_FALSE(owned.mute);
        EXPECT_EQ(0u, keeper->count("contains a bad checksum")) << keeper->output();
        EXPECT_EQ(c.warnings, keeper->count("is not a regular file")) << keeper->output();
    }
    std::remove(rules.c_str());
}

// Runs a change while the medium refuses it: the last good copy stays and an ERROR says so.
void expectChangeRefused(StateKeeperStoreTest& t, std::unique_ptr<ChildProcess>& keeper, BusProbe& probe)
{
    (void)t;
    // Read before the change is sent, so the comparison below is with the last copy that was
    // stored successfully. The keeper and the probe are passed in because they are protected
    // members of the fixture, out of reach for a free function.
    const std::string before = readFile(PING + GAIN_FILE);
    probe.send(gain(0.25f, 25));
    ASSERT_TRUE(keeper->waitForOutput("ERROR", 3000)) << keeper->output();
    // Leaves time for a late write or a crash after the logged error, which the next checks would
    // reveal.
    sleepMs(200);
    EXPECT_TRUE(keeper->running());
    EXPECT_EQ(before, readFile(PING + GAIN_FILE));
    EXPECT_NE(std::string::npos, keeper->output().find("Parameter 1003 not stored")) << keeper->output();
}

TEST_F(StateKeeperStoreTest, FullMediumKeepsTheLastGoodCopy)
{
    // A small file system of its own can be filled without touching the rest of the sandbox. With
    // 4 KiB pages the 2742 ping and text files of a first start need at least 10.7 MiB, so 16 MiB
    // hold them.
    ASSERT_EQ(0, mount("store", DATA.c_str(), "tmpfs", 0, "size=16m"));
    // The new mount hides the directories that SetUp made, so they are created again on it.
    makeStore();
    start();
    probe.send(gain(0.75f, 75));
    sleepMs(300);
    const std::string stored = readFile(PING + GAIN_FILE);
    ASSERT_EQ(parameterFile(gain(0.75f, 75)), stored);

    // Fill the medium up to its last few KiB.
    std::system("dd if=/dev/zero of=/quorin/kq/data/filler bs=4k 2>/dev/null; true");
    expectChangeRefused(*this, keeper, probe);
    // The refused write must not leave a partial pong copy behind.
    EXPECT_FALSE(fileExists(PONG + GAIN_FILE));

    // Space is needed again before the restart. The value then restored must be 75, the last one
    // stored, and not the refused 25.
    std::remove("/quorin/kq/data/filler");
    restart();
    ipc::PostBChainGainMessage_10 owned;
    ASSERT_TRUE(ownedValue(owned));
    EXPECT_EQ(75u, owned.uigain);
    // A lazy unmount, because the server is still running and may have the file system in use.
    umount2(DATA.c_str(), MNT_DETACH);
}

TEST_F(StateKeeperStoreTest, ReadOnlyMediumKeepsTheLastGoodCopy)
{
    ASSERT_EQ(0, mount("store", DATA.c_str(), "tmpfs", 0, "size=16m"));
    makeStore();
    start();
    // Made read-only only after the start, so that the defaults are already stored and
    // expectChangeRefused has a good copy to compare with.
    ASSERT_EQ(0, mount(nullptr, DATA.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    expectChangeRefused(*this, keeper, probe);
    umount2(DATA.c_str(), MNT_DETACH);
}

TEST_F(StateKeeperStoreTest, PongCopyThatCannotBeRemovedIsLoggedAndServiceGoesOn)
{
    // A directory in place of the pong copy: it can be neither written nor removed.
    mkdir((PONG + MUTE_FILE).c_str(), 0755);
    // The entry inside keeps the directory from being removed, as removing a directory that is not
    // empty fails.
    mkdir((PONG + MUTE_FILE + "/keep").c_str(), 0755);
    start();
    probe.send(mute(true));
    ASSERT_TRUE(keeper->waitForOutput("Could not remove " + PONG + MUTE_FILE, 3000)) << keeper->output();
    EXPECT_TRUE(keeper->running());

    // A different key, whose pong path is free, shows that the failure stays confined to the one
    // parameter.
    probe.send(gain(0.5f, 50));
    sleepMs(300);
    EXPECT_EQ(parameterFile(gain(0.5f, 50)), readFile(PING + GAIN_FILE));
}

// Every frame from the server's start to its ready announcement, the process id in each
// ThreadStartedMessage_10 zeroed.
std::vector<Frame> startupFrames(BusProbe& probe)
{
    // Stops at the ready status. On a timeout the list is merely shorter, so callers check its
    // size. The process id is the one payload that differs between two runs, hence the zeroing
    // below.
    std::vector<Frame> frames;
    probe.collect(frames, 5000, [](const Frame& f) { return f.is<ipc::SystemParametersMessage_10>(); });
    for (Frame& f : frames) {
        if (f.is<ipc::ThreadStartedMessage_10>())
            std::fill(f.payload.begin(), f.payload.end(), 0);
    }
    return frames;
}

// The start on a full store sends what the first start sent, in the same order, except the
// values changed meanwhile: the values restored from the files have the bytes of the files.
TEST_F(StateKeeperStoreTest, StartOnTheStoreItWroteSendsTheFirstStartsFramesWithTheChangedValues)
{
    // Clears the probe so that the list begins with the server's first frame; restart does the
    // same for the second run.
    probe.drain();
    start();
    std::vector<Frame> first = startupFrames(probe);
    ASSERT_EQ(REGISTERED_PARAMETERS + 6, first.size());  // 3 announcements, disable flag, values, ready

    ipc::LocalEQConfigPresetMessage_40 preset = *ipc::createDefaultMessage<ipc::LocalEQConfigPresetMessage_40>(15, 63);
    preset.trebleGain = -2.0f;
    probe.send(preset);
    probe.send(mute(true));
    const std::string presetFile = parameterFile(preset);
    const std::string muteFile = parameterFile(mute(true));
    // Polls for up to 250 * 20 ms = 5 s until both files hold the new values. Restarting earlier
    // could stop the server before it has stored them.
    for (int i = 0; i < 250 && (readFile(PING + "param1034_15_63_ver40") != presetFile ||
                                readFile(PING + MUTE_FILE) != muteFile); ++i)
        sleepMs(20);
    int changed = 0;
    for (Frame& f : first) {
        if (nameOf(f) == "1034_15_63") {
            // Turns the first run's frame into the one expected from the second: the payload lies
            // between the 8 header bytes and the 4 CRC bytes, which for the 13-byte mute file
            // leaves 1 byte.
            f.payload.assign(presetFile.begin() + 8, presetFile.end() - 4);
            ++changed;
        } else if (f.is<ipc::GlobalMuteMessage_10>()) {
            f.payload.assign(muteFile.begin() + 8, muteFile.end() - 4);
            ++changed;
        }
    }
    // Also proves that each of the two keys was sent exactly once during the first start.
    ASSERT_EQ(2, changed);

    restart();
    const std::vector<Frame> again = startupFrames(probe);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].type, again[i].type) << "frame " << i;
        EXPECT_EQ(first[i].version, again[i].version) << "frame " << i;
        EXPECT_TRUE(first[i].payload == again[i].payload) << "frame " << i << " of type " << first[i].type;
    }
}

// A value restored from the store is the last value under its name: the same value from a
// peer is neither stored nor sent again, a different one is both.
TEST_F(StateKeeperStoreTest, RestoredValueRepeatedByAPeerIsDroppedAndAChangeIsStored)
{
    const std::string file = PING + "param1034_2_5_ver40";
    ipc::LocalEQConfigPresetMessage_40 preset = *ipc::createDefaultMessage<ipc::LocalEQConfigPresetMessage_40>(2, 5);
    preset.bassGain = 3.5f;
    start();
    probe.send(preset);
    ipc::LocalEQConfigPresetMessage_40 echoed;
    // Makes a predicate for one exact value of preset 2, speaker 5. Comparing floats with == is
    // sound here because 3.5 and -1.5 are exact in binary.
    const auto isPreset = [](float bass) {
        return [bass](const ipc::LocalEQConfigPresetMessage_40& m) {
            return m.presetIndex == 2 && m.speakerIndex == 5 && m.bassGain == bass;
        };
    };
    ASSERT_TRUE(probe.waitFor<ipc::LocalEQConfigPresetMessage_40>(echoed, 3000, isPreset(3.5f)));
    const std::string stored = parameterFile(preset);
    for (int i = 0; i < 100 && readFile(file) != stored; ++i)
        sleepMs(20);
    ASSERT_EQ(stored, readFile(file));

    restart();
    // Also takes the startup frames out of the probe. The restored preset is among them and would
    // otherwise look like a repeat that was sent again.
    ASSERT_EQ(REGISTERED_PARAMETERS + 6, startupFrames(probe).size());
    struct stat before;
    ASSERT_EQ(0, stat(file.c_str(), &before));
    // The gain change behind the repeat tells when the repeat has been handled.
    probe.send(preset);
    probe.send(gain(0.25f, 25));
    std::vector<Frame> frames;
    // Keeps every frame up to the gain change, so the loop below sees whatever the server sent in
    // answer to the repeat.
    ASSERT_TRUE(probe.collect(frames, 5000, [](const Frame& f) {
        return f.is<ipc::PostBChainGainMessage_10>() && f.as<ipc::PostBChainGainMessage_10>().uigain == 25;
    }));
    for (const Frame& f : frames)
        EXPECT_FALSE(f.is<ipc::LocalEQConfigPresetMessage_40>()) << "the repeat was sent again";
    struct stat after;
    ASSERT_EQ(0, stat(file.c_str(), &after));
    // The contents are the same whether or not the repeat was stored, so only the modification
    // time, down to nanoseconds, can show a rewrite.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(stored, readFile(file));

    // The counterpart: dropping repeats must not stop a real change to the same key from being
    // sent and stored.
    preset.bassGain = -1.5f;
    probe.send(preset);
    ASSERT_TRUE(probe.waitFor<ipc::LocalEQConfigPresetMessage_40>(echoed, 3000, isPreset(-1.5f)));
    for (int i = 0; i < 100 && readFile(file) != parameterFile(preset); ++i)
        sleepMs(20);
    EXPECT_EQ(parameterFile(preset), readFile(file));
}

}  // namespace
}  // namespace sktest
