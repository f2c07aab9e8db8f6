// The parameter client's cache and subscriptions, against a peer on the real bus.
#include "ClientFixture.h"

namespace rpctest {
namespace {

using rpc::ParameterManager;

// Builds the record of a fixed address from octets in reading order. The zeroed start leaves dhcp
// false, which is what makes the client show the addresses, and the array references accept
// exactly four octets each.
ipc::NetworkInterface_10 staticInterface(const unsigned char (&ip)[4], const unsigned char (&mask)[4],
                                         const unsigned char (&gw)[4])
{
    ipc::NetworkInterface_10 i = zeroed<ipc::NetworkInterface_10>();
    uint32_t v;
    std::memcpy(&v, ip, 4);
    i.ipaddress = v;
    std::memcpy(&v, mask, 4);
    i.netmask = v;
    std::memcpy(&v, gw, 4);
    i.gateway = v;
    return i;
}

TEST(ParameterClientFreshTest, AnswersTheInitialValues)
{
    ipc::MessageManager manager;  // no transport: nothing arrives
    // The client holds a pointer to the manager, so the manager is declared first: locals are
    // destroyed in reverse order and the client goes before it.
    ParameterManager client(&manager);
    EXPECT_EQ(70, client.getGlobalGain());
    EXPECT_FALSE(client.getGlobalMute());
    EXPECT_EQ(1, client.getGlobalMacro());
    // Macro 1 counts as selected from the start, but without a record for it there is nothing to
    // take a preset or a name from, hence 0 and the empty text below.
    EXPECT_EQ(0, client.getMacroPreset());
    EXPECT_EQ("", client.getGlobalMacroName());
    // -1 lies outside the feeds 0 to 63 and so cannot be mistaken for a selected one.
    EXPECT_EQ(-1, client.getEQSpeakerFeed());
    EXPECT_FALSE(client.getTestSignalEnabled());
    EXPECT_EQ(ipc::TESTSIGNALTYPE_PINK_NOISE, client.getTestSignalType());
    EXPECT_EQ(ipc::TESTSIGNALOUTPUTMODE_SPEAKER, client.getTestSignalOutputMode());
    EXPECT_TRUE(client.getTestSignalOutputSpeakers().empty());
    EXPECT_EQ(ipc::SPEAKERARRAYID_NOT_USED, client.getTestSignalOutputArray());
    EXPECT_EQ(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSCONTINUOUS, client.getTestSignalObjectPath());
    // Both switches start on. Tests that want to see a change must therefore send false, as the
    // tables further down do.
    EXPECT_TRUE(client.isBassManagementEnabled());
    EXPECT_TRUE(client.isGlobalEqEnabled());
    EXPECT_EQ(ipc::VELTOCONTENTSTATUS_PCM, client.getVeltoContentStatus());
    EXPECT_EQ(0u, client.getAudioType());
    EXPECT_EQ(0, client.getAcmod());
    EXPECT_EQ(0u, client.getNonLfeChannelCount());
    EXPECT_EQ(0u, client.getLfeChannelCount());
    EXPECT_FALSE(client.getIsConsumerVelto());
    // These four texts start with the placeholder, while the room configuration texts below start
    // empty. A caller has to handle both forms of a value that has not arrived.
    for (const std::string& text : {client.getHostname(), client.getSoftwareVersion(), client.getSoftwareIssueDate(),
                                    client.getSoftwareInstallDate()})
        EXPECT_EQ(rpc::kUnknownValue, text);
    EXPECT_EQ("", client.getVeltoConfigUuid());
    EXPECT_EQ("", client.getVeltoConfigName());
    EXPECT_EQ("", client.getVeltoConfigLastModifiedDateTime());
    EXPECT_FALSE(client.isAutoEqModeEnabled());
    EXPECT_FALSE(client.isForcePcmControlEnabled());
    // Index -1 and 99 are outside the table, 0 and 98 are its two ends without a record. The
    // answer is the same empty result, so a caller must test it before reading through it.
    for (int macro : {-1, 0, 98, 99})
        EXPECT_FALSE(client.getMacro(macro));
}

TEST(ParameterClientFreshTest, InterfaceTextsByIndex)
{
    ipc::MessageManager manager;
    ParameterManager client(&manager);
    // Without a record the zeroed entry reads as a static interface, not as an absent one. Only
    // index 0 and 1 have a label; on either side of them the text is empty.
    EXPECT_EQ("Command Port static ip address: 0.0.0.0 netmask: 0.0.0.0 gateway: 0.0.0.0", client.getIPSettings(0));
    EXPECT_EQ("Tavix Velto Input Port static ip address: 0.0.0.0 netmask: 0.0.0.0 gateway: 0.0.0.0",
              client.getIPSettings(1));
    EXPECT_EQ("", client.getIPSettings(2));
    EXPECT_EQ("", client.getIPSettings(-1));
}

// Each subscribed record kind, sent by the peer, lands in the cache.
TEST_F(ParameterClientTest, EveryHandlerUpdatesItsCache)
{
    // One row of the table: send puts the record on the bus and shows is asked repeatedly until
    // the cache has it. The const reference keeps shows to the getters, so checking cannot alter
    // the client.
    struct Case {
        const char* what;
        std::function<void(BusProbe&)> send;
        std::function<bool(const ParameterManager&)> shows;
    };
    // One client goes through all rows, so order matters: the macro configuration must come before
    // the macro selection, which reads the name and preset of macro 4 from it. Each row expects
    // something other than the initial value, otherwise shows would be true before the record
    // arrived.
    const std::vector<Case> cases = {
        {"gain", [](BusProbe& p) { ipc::PostBChainGainMessage_10 r = zeroed<ipc::PostBChainGainMessage_10>(); r.uigain = 33; p.send(r); },
         [](const ParameterManager& c) { return c.getGlobalGain() == 33; }},
        {"mute", [](BusProbe& p) { ipc::GlobalMuteMessage_10 r = {true}; p.send(r); },
         [](const ParameterManager& c) { return c.getGlobalMute(); }},
        {"speaker feed", [](BusProbe& p) { ipc::EQSpeakerFeedMessage_10 r = {12}; p.send(r); },
         [](const ParameterManager& c) { return c.getEQSpeakerFeed() == 12; }},
        {"test signal output", [](BusProbe& p) {
             ipc::TestSignalOutputMessage_10 r = zeroed<ipc::TestSignalOutputMessage_10>();
             r.outputMode = ipc::TESTSIGNALOUTPUTMODE_SPEAKER;
             r.arrayIds[0] = ipc::SPEAKERARRAYID_C;
             r.isEnabledForSpeakerIndex[0] = 1;
             // Indexes 0 and 63 are the two ends of the speaker table. The value 7 shows that
             // anything other than zero counts as enabled, not just 1.
             r.isEnabledForSpeakerIndex[63] = 7;
             r.objectPath = ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP;
             p.send(r); },
         [](const ParameterManager& c) {
             // Comparing the whole set also proves that the zero entries in between were left out.
             // The array comes from the first slot of arrayIds, and it is kept even though the
             // mode here is speaker.
             return c.getTestSignalOutputSpeakers() == ParameterManager::SpeakerIndexSet{0, 63} &&
                    c.getTestSignalOutputArray() == ipc::SPEAKERARRAYID_C &&
                    c.getTestSignalObjectPath() == ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP; }},
        {"test signal mode", [](BusProbe& p) {
             ipc::TestSignalModeMessage_10 r = zeroed<ipc::TestSignalModeMessage_10>();
             r.enableTestSignal = true; r.testSignal = ipc::TESTSIGNALTYPE_THUMP; r.enablePhantomPower = true;
             p.send(r); },
         [](const ParameterManager& c) { return c.getTestSignalEnabled() && c.getTestSignalType() == ipc::TESTSIGNALTYPE_THUMP; }},
        {"bass management", [](BusProbe& p) { ipc::BassManagementSettingsMessage_10 r = {false}; p.send(r); },
         [](const ParameterManager& c) { return !c.isBassManagementEnabled(); }},
        {"global eq", [](BusProbe& p) { ipc::GlobalEqSettingsMessage_10 r = {false}; p.send(r); },
         [](const ParameterManager& c) { return !c.isGlobalEqEnabled(); }},
        {"network settings", [](BusProbe& p) {
             ipc::NetworkSettingsMessage_20 r = zeroed<ipc::NetworkSettingsMessage_20>();
             r.interfaceIndex = 0;
             r.interfaceData = staticInterface({192, 168, 1, 20}, {255, 255, 255, 0}, {192, 168, 1, 1});
             p.send(r);
             r.interfaceIndex = 1;
             // The record is used again for the second interface, so the static addresses of the
             // first must be cleared before dhcp is set.
             r.interfaceData = zeroed<ipc::NetworkInterface_10>();
             r.interfaceData.dhcp = true;
             p.send(r); },
         [](const ParameterManager& c) {
             // Both texts must hold at once, which shows that the second record did not overwrite
             // the entry of the first. With dhcp set the text ends there and lists no addresses.
             return c.getIPSettings(0) == "Command Port static ip address: 192.168.1.20 netmask: 255.255.255.0 gateway: 192.168.1.1" &&
                    c.getIPSettings(1) == "Tavix Velto Input Port dhcp"; }},
        {"macro configuration", [](BusProbe& p) { p.send(macroRecord(4, "Feature", ipc::FPBUTTONASSIGNMENT_2)); },
         [](const ParameterManager& c) { return c.getMacro(4) && std::string(c.getMacro(4)->name) == "Feature"; }},
        {"macro selection", [](BusProbe& p) { ipc::MacroSelectionMessage_10 r = {4}; p.send(r); },
         [](const ParameterManager& c) {
             // The selection carries only the number 4. Preset 2 and the name come from the cached
             // record of that macro, whose button assignment is 2.
             return c.getGlobalMacro() == 4 && c.getMacroPreset() == 2 && c.getGlobalMacroName() == "Feature"; }},
        {"acmod", [](BusProbe& p) { ipc::AcmodMessage_20 r = zeroed<ipc::AcmodMessage_20>(); r.acmod = static_cast<ipc::ChannelMode>(7); p.send(r); },
         [](const ParameterManager& c) { return c.getAcmod() == 7; }},
        {"audio type", [](BusProbe& p) { ipc::AudioTypeMessage_10 r = {ipc::AUDIOTYPECODE_TAVIX_E}; p.send(r); },
         [](const ParameterManager& c) { return c.getAudioType() == 3u; }},
        {"channel configuration", [](BusProbe& p) { ipc::ChanConfigMessage_10 r = {5, 1, true}; p.send(r); },
         [](const ParameterManager& c) {
             return c.getNonLfeChannelCount() == 5u && c.getLfeChannelCount() == 1u && c.getIsConsumerVelto(); }},
        {"content status", [](BusProbe& p) {
             ipc::VeltoContentMessage_10 r = zeroed<ipc::VeltoContentMessage_10>(); r.status = ipc::VELTOCONTENTSTATUS_TAVIX_VELTO; p.send(r); },
         [](const ParameterManager& c) { return c.getVeltoContentStatus() == ipc::VELTOCONTENTSTATUS_TAVIX_VELTO; }},
        {"room configuration info", [](BusProbe& p) {
             ipc::VeltoConfigInfoMessage_10 r = zeroed<ipc::VeltoConfigInfoMessage_10>();
             std::memset(r.uuid, 'u', sizeof(r.uuid));  // a full field: read to its width only
             std::strcpy(r.name, "room.xml");
             std::strcpy(r.lastModifiedDateTime, "2026-01-02T03:04:05Z");
             p.send(r); },
         [](const ParameterManager& c) {
             // The field is filled to its last byte and has no terminator, so reading must stop at
             // its 40 bytes. The two shorter texts end at their NUL.
             return c.getVeltoConfigUuid() == std::string(40, 'u') && c.getVeltoConfigName() == "room.xml" &&
                    c.getVeltoConfigLastModifiedDateTime() == "2026-01-02T03:04:05Z"; }},
        {"host name", [](BusProbe& p) { ipc::HostnameMessage_10 r = zeroed<ipc::HostnameMessage_10>(); std::strcpy(r.hostname, "booth-3"); p.send(r); },
         [](const ParameterManager& c) { return c.getHostname() == "booth-3"; }},
        {"software status", [](BusProbe& p) {
             ipc::SoftwareStatusMessage_10 r = zeroed<ipc::SoftwareStatusMessage_10>();
             std::strcpy(r.version, "4.2.1");
             std::memcpy(r.issueDate, "2026-03-01X", 11);  // no NUL within the field
             std::strcpy(r.installDate, "2026-04-02");
             p.send(r); },
         [](const ParameterManager& c) {
             // The issue date occupies all 11 bytes of its field. A read that relied on a
             // terminator would run on into whatever follows it in the record.
             return c.getSoftwareVersion() == "4.2.1" && c.getSoftwareIssueDate() == "2026-03-01X" &&
                    c.getSoftwareInstallDate() == "2026-04-02"; }},
        {"auto eq response", [](BusProbe& p) {
             ipc::AutoEqModeMessage_10 r = zeroed<ipc::AutoEqModeMessage_10>();
             // The direction decides whether the state is taken: only a response counts here, and
             // a request with the same enable flag leaves the cache alone, as
             // RecordsOutsideTheTablesChangeNothing checks.
             r.direction = ipc::MESSAGEDIRECTION_RESPONSE; r.enable = true; p.send(r); },
         [](const ParameterManager& c) { return c.isAutoEqModeEnabled(); }},
        {"forced pcm", [](BusProbe& p) { ipc::ForcePcmControlMessage_10 r = {true}; p.send(r); },
         [](const ParameterManager& c) { return c.isForcePcmControlEnabled(); }},
    };
    // Pins the number of rows, so that one lost in an edit is noticed. Adding a row means raising
    // this number.
    ASSERT_EQ(19u, cases.size());
    for (const Case& c : cases) {
        c.send(peer);
        // The record is handled on the bus thread, so the cache may lag behind the send and has to
        // be polled. Waiting here also keeps the rows in order, and a failing row is named without
        // stopping the rest.
        EXPECT_TRUE(eventually([&]() { return c.shows(*client); })) << c.what;
    }
}

// Each handler that completes a listener has updated the cache first; the listener may call
// the client's getters.
TEST_F(ParameterClientTest, ListenersSeeTheConfirmedValue)
{
    // The macro selection row needs the name and preset of macro 6. A selection of a macro that is
    // not cached would not complete its listener, so the record has to be in before the table
    // runs.
    peer.send(macroRecord(6, "Trailer", ipc::FPBUTTONASSIGNMENT_5));
    ASSERT_TRUE(eventually([&]() { return bool(client->getMacro(6)); }));

    // One row: store hands the listener to a setter, confirm lets the peer answer, and shows is
    // evaluated from within the listener.
    struct Case {
        const char* what;
        std::function<void(ParameterManager::Listener)> store;
        std::function<void()> confirm;
        std::function<bool()> shows;
    };
    ParameterManager& c = *client;
    // Where the setter already changes the cache, the confirmed value must differ from the one
    // set: the gain is set to 40 and confirmed as 41, so shows can only be true through the peer's
    // record. The other confirmations differ from the initial state for the same reason.
    const std::vector<Case> cases = {
        {"gain", [&](ParameterManager::Listener l) { c.setGlobalGain(40, l); },
         [&]() { ipc::PostBChainGainMessage_10 r = zeroed<ipc::PostBChainGainMessage_10>(); r.uigain = 41; peer.send(r); },
         [&]() { return c.getGlobalGain() == 41; }},
        {"mute", [&](ParameterManager::Listener l) { c.setGlobalMute(true, l); },
         [&]() { ipc::GlobalMuteMessage_10 r = {true}; peer.send(r); }, [&]() { return c.getGlobalMute(); }},
        {"speaker feed", [&](ParameterManager::Listener l) { c.setEQSpeakerFeed(9, l); },
         [&]() { ipc::EQSpeakerFeedMessage_10 r = {9}; peer.send(r); }, [&]() { return c.getEQSpeakerFeed() == 9; }},
        {"test signal output", [&](ParameterManager::Listener l) { c.setTestSignalOutputToArray(ipc::SPEAKERARRAYID_LFE, l); },
         [&]() {
             ipc::TestSignalOutputMessage_10 r = zeroed<ipc::TestSignalOutputMessage_10>();
             r.outputMode = ipc::TESTSIGNALOUTPUTMODE_ARRAY; r.arrayIds[0] = ipc::SPEAKERARRAYID_LFE; peer.send(r); },
         [&]() { return c.getTestSignalOutputMode() == ipc::TESTSIGNALOUTPUTMODE_ARRAY; }},
        {"test signal mode", [&](ParameterManager::Listener l) { c.setTestSignalMode(true, ipc::TESTSIGNALTYPE_SWEEP, l); },
         [&]() { ipc::TestSignalModeMessage_10 r = {true, ipc::TESTSIGNALTYPE_SWEEP, false}; peer.send(r); },
         [&]() { return c.getTestSignalEnabled(); }},
        {"bass management", [&](ParameterManager::Listener l) { c.enableBassManagement(false, l); },
         [&]() { ipc::BassManagementSettingsMessage_10 r = {false}; peer.send(r); },
         [&]() { return !c.isBassManagementEnabled(); }},
        {"global eq", [&](ParameterManager::Listener l) { c.enableGlobalEq(false, l); },
         [&]() { ipc::GlobalEqSettingsMessage_10 r = {false}; peer.send(r); }, [&]() { return !c.isGlobalEqEnabled(); }},
        {"network settings", [&](ParameterManager::Listener l) { c.setIPSettings(1, zeroed<ipc::NetworkInterface_10>(), l); },
         [&]() {
             ipc::NetworkSettingsMessage_20 r = zeroed<ipc::NetworkSettingsMessage_20>();
             // The index must be the one given to the setter, but the content need not match: the
             // setter sent a static interface and the answer says dhcp, and the listener still
             // completes.
             r.interfaceIndex = 1; r.interfaceData.dhcp = true; peer.send(r); },
         [&]() { return c.getIPSettings(1) == "Tavix Velto Input Port dhcp"; }},
        {"macro selection", [&](ParameterManager::Listener l) { c.setGlobalMacro(6, l); },
         [&]() { ipc::MacroSelectionMessage_10 r = {6}; peer.send(r); },
         [&]() { return c.getGlobalMacro() == 6 && c.getMacroPreset() == 5 && c.getGlobalMacroName() == "Trailer"; }},
    };
    for (const Case& k : cases) {
        // Written in the listener on the bus thread and read by the test thread, hence atomic. It
        // is new for each row, so that a true from an earlier row cannot hide a failure.
        std::atomic<bool> sawValue(false);
        CountingListener listener;
        // Set before the setter receives the listener, because the confirmation may run it at any
        // moment after that. Calling getters here would hang if the client still held its mutex
        // while running a listener.
        listener.inside = [&]() { sawValue = k.shows(); };
        k.store(listener.function());
        // The confirmation must follow the setter. Sent earlier, it would find no listener pending
        // and the count would stay at 0.
        k.confirm();
        EXPECT_TRUE(eventually([&]() { return listener.count() == 1; })) << k.what;
        // Checks what the getter answered during the callback. Asking the client again now would
        // also pass if the cache were updated only after the listener had run.
        EXPECT_TRUE(sawValue) << k.what;
    }
}

TEST_F(ParameterClientTest, RecordsOutsideTheTablesChangeNothing)
{
    CountingListener network, macro;
    // Both listeners stay pending through the records below, each of which resembles a
    // confirmation but must not complete them. Interface 2 is past the two the client keeps, and
    // macro 5 has no record yet.
    client->setIPSettings(2, zeroed<ipc::NetworkInterface_10>(), network.function());
    client->setGlobalMacro(5, macro.function());

    ipc::NetworkSettingsMessage_20 foreign = zeroed<ipc::NetworkSettingsMessage_20>();
    foreign.interfaceIndex = 2;
    foreign.interfaceData.dhcp = true;
    peer.send(foreign);
    // A macro number of 99 can be selected but not stored: the table of records ends at 98.
    peer.send(macroRecord(99, "Beyond", ipc::FPBUTTONASSIGNMENT_1));
    for (int32_t selection : {5, 99, -1, 1000}) {  // no record of macro 5 yet; outside 0-98
        ipc::MacroSelectionMessage_10 r = {selection};
        // The selected number is cached even when no macro belongs to it; only the preset and the
        // name fall back to 0 and the empty text. Each value differs from the one before, so the
        // wait cannot succeed on the previous state.
        deliver(r, [&]() { return client->getGlobalMacro() == selection; });
        EXPECT_EQ(0, client->getMacroPreset());
        EXPECT_EQ("", client->getGlobalMacroName()) << selection;
    }
    ipc::AutoEqModeMessage_10 request = zeroed<ipc::AutoEqModeMessage_10>();
    request.direction = ipc::MESSAGEDIRECTION_REQUEST;
    // Enable is true so that a client which wrongly took a request as a state would show it in the
    // check of isAutoEqModeEnabled below.
    request.enable = true;
    peer.send(request);
    ipc::GlobalMuteMessage_10 mute = {true};  // a later record: everything before was handled
    deliver(mute, [&]() { return client->getGlobalMute(); });

    // Checking for something that must not happen needs a fixed point in time. The mute record has
    // been handled by now, so the records sent before it have had their chance to run a listener.
    EXPECT_EQ(0, network.count());
    EXPECT_EQ(0, macro.count());
    EXPECT_FALSE(client->getMacro(99));
    EXPECT_EQ("Command Port static ip address: 0.0.0.0 netmask: 0.0.0.0 gateway: 0.0.0.0", client->getIPSettings(0));
    EXPECT_FALSE(client->isAutoEqModeEnabled());

    // The macro's record arrives, then a selection of it completes the pending listener.
    peer.send(macroRecord(5, "Five", ipc::FPBUTTONASSIGNMENT_3));
    // The last selection was 1000, so this one is not a repeat of its predecessor. The same number
    // 5 left the listener pending earlier; the cached record is what makes the difference.
    ipc::MacroSelectionMessage_10 five = {5};
    deliver(five, [&]() { return macro.count() == 1; });
    EXPECT_EQ(3, client->getMacroPreset());
}

TEST_F(ParameterClientTest, RepeatedRecordsFollowTheirDuplicateRule)
{
    // Capturing starts before the first record, since dropped and delivered repeats are told apart
    // by the number of lines in the log.
    ipc::test::LogCapture log;
    CountingListener first, second;
    client->setGlobalMute(true, first.function());
    ipc::GlobalMuteMessage_10 mute = {true};
    deliver(mute, [&]() { return first.count() == 1; });
    // This listener is stored after the first confirmation, so only a further mute record that
    // reaches the handler can complete it.
    client->setGlobalMute(true, second.function());
    peer.send(mute);  // equal to the last one: dropped
    ipc::ForcePcmControlMessage_10 pcm = {true};
    peer.send(pcm);
    peer.send(pcm);  // duplicates allowed: delivered again
    // Global EQ starts enabled, so false is a visible change. Once it shows, the repeats sent
    // before it have been dealt with and the lines can be counted.
    ipc::GlobalEqSettingsMessage_10 eq = {false};
    deliver(eq, [&]() { return !client->isGlobalEqEnabled(); });

    // Compares only the beginning of each message, because the mute line goes on after the part
    // given here. A message shorter than the prefix compares unequal and is not counted.
    auto count = [&](const std::string& prefix) {
        int n = 0;
        for (const auto& e : log.events())
            n += e.message.compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    EXPECT_EQ(1, count("Message received: GlobalMuteMessage"));
    EXPECT_EQ(2, count("Message received: ForcePcmControlMessage - response -- forcePCM: 1"));
    // The dropped repeat did not reach the handler, so a setter that asks for the state already
    // confirmed gets no callback from an equal answer.
    EXPECT_EQ(0, second.count());

    // The listener had asked for true and is completed by false. Any delivered record of the kind
    // completes it; its value is not compared with the request.
    ipc::GlobalMuteMessage_10 unmute = {false};
    deliver(unmute, [&]() { return second.count() == 1; });
}

TEST_F(ParameterClientTest, ConfirmationCompletesOnlyItsOwnListener)
{
    CountingListener fader, mute;
    // Both listeners are pending together, so a client that kept a single slot for all settings
    // would show up here.
    client->setGlobalGain(20, fader.function());
    client->setGlobalMute(true, mute.function());
    ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
    gain.uigain = 20;
    deliver(gain, [&]() { return fader.count() == 1; });
    // An unrelated record serves as the fence: when its name is visible, the gain record has been
    // handled completely and a wrongly completed mute listener would have been counted.
    ipc::HostnameMessage_10 later = zeroed<ipc::HostnameMessage_10>();
    std::strcpy(later.hostname, "x");
    deliver(later, [&]() { return client->getHostname() == "x"; });
    EXPECT_EQ(0, mute.count());
    ipc::GlobalMuteMessage_10 muted = {true};
    deliver(muted, [&]() { return mute.count() == 1; });
    // The gain listener was used up by its own confirmation, so the mute record does not run it a
    // second time.
    EXPECT_EQ(1, fader.count());
}

TEST_F(ParameterClientTest, AutoEqStateChangeIsLoggedAtInfoRepeatAtDebug)
{
    ipc::test::LogCapture log;
    ipc::AutoEqModeMessage_10 r = zeroed<ipc::AutoEqModeMessage_10>();
    r.direction = ipc::MESSAGEDIRECTION_RESPONSE;
    r.enable = true;
    deliver(r, [&]() { return client->isAutoEqModeEnabled(); });
    // The token makes the two records differ while enable stays true, so the second one tests the
    // choice of log level and not the handling of equal records.
    std::strcpy(r.token, "again");  // a different record with the same state
    peer.send(r);
    ipc::GlobalMuteMessage_10 mute = {true};
    deliver(mute, [&]() { return client->getGlobalMute(); });
    std::vector<std::string> levels;
    // Matching the whole message keeps out lines of other records, and pushing in log order keeps
    // the sequence of the levels.
    for (const auto& e : log.events())
        if (e.message == "Message received: AutoEqModeMessage - response -- enable: 1")
            levels.push_back(e.level);
    // The first response turns the state from off to on and logs at INFO; the second finds it on
    // and logs at DEBUG. The extra parentheses keep the macro from splitting its arguments at the
    // comma in the braces.
    EXPECT_EQ((std::vector<std::string>{"INFO", "DEBUG"}), levels);
}

}  // namespace
}  // namespace rpctest

namespace rpctest {
namespace {

// Request threads set and read while the bus thread delivers confirmations: the client's
// mutex and the manager's send path carry it (the ThreadSanitizer build checks the races).
TEST_F(ParameterClientTest, RequestThreadsBesideTheBusThread)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 200;
    // Incremented by listeners on the bus thread while the request threads run. It is declared
    // before the threads and captured by reference, so it must outlive every pending listener that
    // may still run.
    std::atomic<int> completed(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // thread is already running.
        threads.emplace_back([&, t]() {
            for (int i = 0; i < ROUNDS; ++i) {
                // The remainder keeps each gain within 0 to 100: the last round of the last thread
                // gives 799 % 101 = 92. A value outside that range would run the listener at once
                // and raise the count without any confirmation.
                client->setGlobalGain((t * ROUNDS + i) % 101, [&]() { ++completed; });
                client->setGlobalMute(i % 2 == 0, {});
                client->setTestSignalOutputToSpeakers({static_cast<unsigned int>(i % 64)}, {});
                (void)client->getGlobalGain();
                (void)client->getTestSignalOutputSpeakers();
                (void)client->getGlobalMacroName();
            }
        });
    }
    // Meanwhile this thread plays the peer, so that records reach the handlers while the setters
    // and getters are running. The remainders keep gain and speaker index in range here as well.
    for (int i = 0; i < ROUNDS; ++i) {
        ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
        gain.uigain = static_cast<uint32_t>(i % 101);
        peer.send(gain);
        ipc::TestSignalOutputMessage_10 output = zeroed<ipc::TestSignalOutputMessage_10>();
        output.isEnabledForSpeakerIndex[i % 64] = 1;
        output.outputMode = ipc::TESTSIGNALOUTPUTMODE_SPEAKER;
        peer.send(output);
    }
    // The threads must be finished before the last gain goes out. A setter still running would put
    // its own gain into the cache and could replace the 77 waited for below.
    for (std::thread& t : threads)
        t.join();
    ipc::PostBChainGainMessage_10 last = zeroed<ipc::PostBChainGainMessage_10>();
    last.uigain = 77;
    deliver(last, [&]() { return client->getGlobalGain() == 77; });
    // Listeners given while another is pending are dropped, so the count depends on timing and can
    // be anything up to 800. Only a lower bound can be checked.
    EXPECT_GE(completed.load(), 1);  // one listener at a time is pending; confirmations complete them
}

}  // namespace
}  // namespace rpctest
