// The parameter client's setters: argument checks, the exact records on the bus, the
// listener rules and the cached gain.
#include "ClientFixture.h"

namespace rpctest {
namespace {

using rpc::ParameterManager;

// Turns an expected record into the form in which the peer collects frames. The payload is
// compared byte by byte, so an expected record must have its unused fields set just as the setter
// sends them; zeroed records are the usual start.
template <typename T>
Frame frameOf(const T& record)
{
    return Frame{T::type(), T::getVersion(), bytesOf(record)};
}

// The common part of the output records the setters send: every array slot says not used, and
// speakers and object path are zero. The caller then fills in only the field that belongs to the
// mode.
ipc::TestSignalOutputMessage_10 outputRecord(ipc::TestSignalOutputMode mode)
{
    ipc::TestSignalOutputMessage_10 r = zeroed<ipc::TestSignalOutputMessage_10>();
    r.outputMode = mode;
    for (ipc::SpeakerArrayId& id : r.arrayIds)
        id = ipc::SPEAKERARRAYID_NOT_USED;
    return r;
}

class ParameterSetterTest : public ParameterClientTest {
protected:
    // Macros 2 and 7 named "Feature" (buttons 4 and 2), macro 3 named "Trailer" (button 2).
    void cacheMacros()
    {
        peer.send(macroRecord(2, "Feature", ipc::FPBUTTONASSIGNMENT_4));
        peer.send(macroRecord(3, "Trailer", ipc::FPBUTTONASSIGNMENT_2));
        peer.send(macroRecord(7, "Feature", ipc::FPBUTTONASSIGNMENT_2));
        // Setters look names and presets up in the cache, so a test may go on only when all three
        // records are in. Otherwise a lookup could throw or find macro 7 before the lower numbers.
        ASSERT_TRUE(eventually([&]() { return client->getMacro(2) && client->getMacro(3) && client->getMacro(7); }));
    }
};

// Every setter row: the value given, whether it is refused (the listener runs at once) or
// sent, and the exact record that goes out.
TEST_F(ParameterSetterTest, SendsExactlyTheRecordOfEachAcceptedValue)
{
    cacheMacros();
    ParameterManager& c = *client;
    ipc::NetworkInterface_10 iface = zeroed<ipc::NetworkInterface_10>();
    iface.dhcp = false;
    iface.ipaddress = 0x0A01A8C0u;  // 192.168.1.10 as stored
    iface.netmask = 0x00FFFFFFu;
    iface.gateway = 0x0101A8C0u;

    // One row: call runs the setter with the listener, and sent lists the frames expected from it,
    // in order.
    struct Case {
        const char* what;
        std::function<void(ParameterManager::Listener)> call;
        std::vector<Frame> sent;  // empty: refused
    };
    auto gain = [](uint32_t g) { ipc::PostBChainGainMessage_10 r = zeroed<ipc::PostBChainGainMessage_10>(); r.uigain = g; return frameOf(r); };
    auto selection = [](int32_t m) { ipc::MacroSelectionMessage_10 r = {m}; return frameOf(r); };
    ipc::TestSignalOutputMessage_10 speakers = outputRecord(ipc::TESTSIGNALOUTPUTMODE_SPEAKER);
    // The row gives the speakers 2 and 64. Index 64 is past the last one, 63, and is left out,
    // while the valid index is still sent; one bad index does not refuse the whole call.
    speakers.isEnabledForSpeakerIndex[2] = 1;
    // No slot is filled in, because the row passes the not-used id itself. The setter accepts it
    // and sends a record that names no array.
    ipc::TestSignalOutputMessage_10 array = outputRecord(ipc::TESTSIGNALOUTPUTMODE_ARRAY);
    ipc::TestSignalOutputMessage_10 object = outputRecord(ipc::TESTSIGNALOUTPUTMODE_OBJECT);
    object.objectPath = ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP;
    ipc::TestSignalModeMessage_10 mode = {true, ipc::TESTSIGNALTYPE_SWEEP, false};
    ipc::NetworkSettingsMessage_20 network = zeroed<ipc::NetworkSettingsMessage_20>();
    // The setter sends an interface number that the client has no text for: getIPSettings answers
    // only for 0 and 1.
    network.interfaceIndex = 3;
    network.interfaceData = iface;
    ipc::GlobalMuteMessage_10 mute = {true};
    ipc::EQSpeakerFeedMessage_10 feed = {63};
    ipc::BassManagementSettingsMessage_10 bass = {false};
    ipc::GlobalEqSettingsMessage_10 eq = {true};

    // The pairs around each limit fix the ranges: gain 0 to 100, macro 0 to 99, speaker feed 0 to
    // 63. Where several macros match, the lowest number wins: "Feature" belongs to 2 and 7 and
    // sends 2, preset 2 belongs to 3 and 7 and sends 3.
    const std::vector<Case> cases = {
        {"gain 0", [&](ParameterManager::Listener l) { c.setGlobalGain(0, l); }, {gain(0)}},
        {"gain 100", [&](ParameterManager::Listener l) { c.setGlobalGain(100, l); }, {gain(100)}},
        {"gain 101", [&](ParameterManager::Listener l) { c.setGlobalGain(101, l); }, {}},
        {"gain -1", [&](ParameterManager::Listener l) { c.setGlobalGain(-1, l); }, {}},
        {"macro 99", [&](ParameterManager::Listener l) { c.setGlobalMacro(99, l); }, {selection(99)}},
        {"macro 0", [&](ParameterManager::Listener l) { c.setGlobalMacro(0, l); }, {selection(0)}},
        {"macro 100", [&](ParameterManager::Listener l) { c.setGlobalMacro(100, l); }, {}},
        {"macro -1", [&](ParameterManager::Listener l) { c.setGlobalMacro(-1, l); }, {}},
        {"macro named twice", [&](ParameterManager::Listener l) { c.setGlobalMacro(std::string("Feature"), l); }, {selection(2)}},
        {"preset 2", [&](ParameterManager::Listener l) { c.setMacroPreset(2, l); }, {selection(3)}},
        {"preset 0", [&](ParameterManager::Listener l) { c.setMacroPreset(0, l); }, {}},
        {"preset 9", [&](ParameterManager::Listener l) { c.setMacroPreset(9, l); }, {}},
        {"mute", [&](ParameterManager::Listener l) { c.setGlobalMute(true, l); }, {frameOf(mute)}},
        {"speaker feed 63", [&](ParameterManager::Listener l) { c.setEQSpeakerFeed(63, l); }, {frameOf(feed)}},
        {"speaker feed 64", [&](ParameterManager::Listener l) { c.setEQSpeakerFeed(64, l); }, {}},
        {"speaker feed -1", [&](ParameterManager::Listener l) { c.setEQSpeakerFeed(-1, l); }, {}},
        {"speakers {2, 64}", [&](ParameterManager::Listener l) { c.setTestSignalOutputToSpeakers({2, 64}, l); }, {frameOf(speakers)}},
        {"array not used", [&](ParameterManager::Listener l) { c.setTestSignalOutputToArray(ipc::SPEAKERARRAYID_NOT_USED, l); }, {frameOf(array)}},
        {"object", [&](ParameterManager::Listener l) { c.setTestSignalOutputToObject(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP, l); }, {frameOf(object)}},
        {"test signal mode", [&](ParameterManager::Listener l) { c.setTestSignalMode(true, ipc::TESTSIGNALTYPE_SWEEP, l); }, {frameOf(mode)}},
        {"bass management", [&](ParameterManager::Listener l) { c.enableBassManagement(false, l); }, {frameOf(bass)}},
        {"global eq", [&](ParameterManager::Listener l) { c.enableGlobalEq(true, l); }, {frameOf(eq)}},
        {"interface 3", [&](ParameterManager::Listener l) { c.setIPSettings(3, iface, l); }, {frameOf(network)}},
    };
    for (const Case& k : cases) {
        CountingListener listener;
        // Read before the call, since an accepted gain is cached by the setter itself and a
        // refused one must leave this value in place.
        const int gainBefore = c.getGlobalGain();
        k.call(listener.function());
        const std::vector<Frame> frames = framesUntilMarker();
        // Stops the test on a different count, because the loop below uses the same index for both
        // lists. It also catches a refused value that was sent all the same.
        ASSERT_EQ(k.sent.size(), frames.size()) << k.what;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(k.sent[i].type, frames[i].type) << k.what;
            EXPECT_EQ(k.sent[i].version, frames[i].version) << k.what;
            EXPECT_EQ(k.sent[i].payload, frames[i].payload) << k.what;
        }
        // A refused value runs the listener at once; an accepted one leaves it pending.
        EXPECT_EQ(k.sent.empty() ? 1 : 0, listener.count()) << k.what;
        if (k.sent.empty()) {
            EXPECT_EQ(gainBefore, c.getGlobalGain()) << k.what;
        } else if (k.sent[0].type == ipc::PostBChainGainMessage_10::type()) {
            // Byte 4 of the payload holds the gain that went out. One byte is enough, as accepted
            // gains end at 100. No confirmation has been sent, so the cached value can only come
            // from the setter.
            EXPECT_EQ(static_cast<int>(k.sent[0].payload[4]), c.getGlobalGain()) << k.what;
        }
    }
}

TEST_F(ParameterSetterTest, FaderDeltaClampsAndCachesTheGainSent)
{
    struct Case {
        int cached, delta, sent;
    };
    // 95 + 10 = 105 is cut to 100 and 3 - 10 = -7 is raised to 0, while 50 - 7 = 43 passes
    // unchanged. A delta of 0 still sends a record, with the gain as it was.
    for (const Case& k : std::vector<Case>{{95, 10, 100}, {3, -10, 0}, {50, 0, 50}, {50, -7, 43}}) {
        client->setGlobalGain(k.cached, {});
        // Takes the frame of the preparing setGlobalGain off the peer, so that the check below
        // sees the frame of the delta alone.
        framesUntilMarker();
        client->setFaderDelta(k.delta, {});
        const std::vector<Frame> frames = framesUntilMarker();
        ASSERT_EQ(1u, frames.size());
        ASSERT_TRUE(frames[0].is<ipc::PostBChainGainMessage_10>());
        EXPECT_EQ(static_cast<uint32_t>(k.sent), frames[0].as<ipc::PostBChainGainMessage_10>().uigain);
        // The level travels in uigain only; the floating-point field stays 0.
        EXPECT_EQ(0.0f, frames[0].as<ipc::PostBChainGainMessage_10>().gain);
        // The new gain is cached without waiting for the peer, so a second delta in quick
        // succession builds on the first instead of on the old value.
        EXPECT_EQ(k.sent, client->getGlobalGain());
    }
}

TEST_F(ParameterSetterTest, UnknownMacrosThrowAndSendNothing)
{
    cacheMacros();
    CountingListener listener;
    // Names must match exactly: a different case or just the beginning of a cached name is not
    // enough.
    EXPECT_THROW(client->setGlobalMacro(std::string("feature"), listener.function()), rpc::UnknownMacroException);
    EXPECT_THROW(client->setGlobalMacro(std::string("Feat"), listener.function()), rpc::UnknownMacroException);
    // Preset 3 is a valid number, but the cached macros have the buttons 4 and 2, so it throws.
    // Presets 0 and 9 are out of range and are refused through the listener instead, as the table
    // above shows.
    EXPECT_THROW(client->setMacroPreset(3, listener.function()), rpc::UnknownMacroException);
    EXPECT_TRUE(framesUntilMarker().empty());
    // An unknown macro is reported by the exception alone. Running the listener as well would tell
    // the caller twice.
    EXPECT_EQ(0, listener.count());
    // No listener was stored: a selection of a cached macro completes nothing.
    ipc::MacroSelectionMessage_10 r = {2};
    deliver(r, [&]() { return client->getGlobalMacro() == 2; });
    EXPECT_EQ(0, listener.count());
}

// Two calls with listeners before the confirmation: the kept rule completes the first, the
// replaced rule (macro selection in all its forms) the second.
TEST_F(ParameterSetterTest, PendingListenerIsKeptOrReplaced)
{
    // Needed twice over: the setters by name and preset look the macros up, and a selection
    // completes its listener only for a macro that is cached.
    cacheMacros();
    ParameterManager& c = *client;
    // One row: replaced tells which of two listeners confirm must complete, the second if true and
    // the first if false.
    struct Case {
        const char* what;
        std::function<void(ParameterManager::Listener)> call;
        std::function<void()> confirm;
        bool replaced;
    };
    // Counts through all rows so that successive confirmations differ; an equal record could be
    // dropped before it reached the handler. The first row sends the gains 10 and 11 and then the
    // host name sync-2, the next one goes on with 13.
    int serial = 0;
    auto muteFlip = [&]() { ipc::GlobalMuteMessage_10 r = {serial++ % 2 == 0}; peer.send(r); };
    auto gainTo = [&]() { ipc::PostBChainGainMessage_10 r = zeroed<ipc::PostBChainGainMessage_10>(); r.uigain = 10 + serial++; peer.send(r); };
    // Returns a function that sends the selection later, so the macro number is captured by value;
    // the parameter is gone by then. The rows use 3, 7 and 2 in turn, so the first selection of
    // each row is not a repeat of the previous row's.
    auto select = [&](int32_t m) { return [&, m]() { ipc::MacroSelectionMessage_10 x = {m}; peer.send(x); }; };
    auto output = [&]() {
        ipc::TestSignalOutputMessage_10 r = outputRecord(ipc::TESTSIGNALOUTPUTMODE_SPEAKER);
        r.isEnabledForSpeakerIndex[serial++ % 64] = 1;
        peer.send(r);
    };
    const std::vector<Case> cases = {
        {"gain", [&](ParameterManager::Listener l) { c.setGlobalGain(30, l); }, gainTo, false},
        {"fader delta", [&](ParameterManager::Listener l) { c.setFaderDelta(1, l); }, gainTo, false},
        {"mute", [&](ParameterManager::Listener l) { c.setGlobalMute(true, l); }, muteFlip, false},
        {"speaker feed", [&](ParameterManager::Listener l) { c.setEQSpeakerFeed(5, l); },
         [&]() { ipc::EQSpeakerFeedMessage_10 r = {static_cast<uint32_t>(serial++)}; peer.send(r); }, false},
        {"speakers", [&](ParameterManager::Listener l) { c.setTestSignalOutputToSpeakers({1}, l); }, output, false},
        {"array", [&](ParameterManager::Listener l) { c.setTestSignalOutputToArray(ipc::SPEAKERARRAYID_L, l); }, output, false},
        {"object", [&](ParameterManager::Listener l) { c.setTestSignalOutputToObject(ipc::TESTSIGNALOBJECTPATH_ALLSPEAKERSSNAP, l); }, output, false},
        {"test signal mode", [&](ParameterManager::Listener l) { c.setTestSignalMode(true, ipc::TESTSIGNALTYPE_THUMP, l); },
         [&]() { ipc::TestSignalModeMessage_10 r = {serial++ % 2 == 0, ipc::TESTSIGNALTYPE_THUMP, false}; peer.send(r); }, false},
        {"bass management", [&](ParameterManager::Listener l) { c.enableBassManagement(true, l); },
         [&]() { ipc::BassManagementSettingsMessage_10 r = {serial++ % 2 == 0}; peer.send(r); }, false},
        {"global eq", [&](ParameterManager::Listener l) { c.enableGlobalEq(true, l); },
         [&]() { ipc::GlobalEqSettingsMessage_10 r = {serial++ % 2 == 0}; peer.send(r); }, false},
        {"interface", [&](ParameterManager::Listener l) { c.setIPSettings(0, zeroed<ipc::NetworkInterface_10>(), l); },
         [&]() {
             ipc::NetworkSettingsMessage_20 r = zeroed<ipc::NetworkSettingsMessage_20>();
             // Counting up before use gives a gateway that is never 0 and differs between the two
             // confirmations. The interface index stays 0 from the zeroed record, which is the one
             // the setter was given.
             r.interfaceData.gateway = static_cast<uint32_t>(++serial);
             peer.send(r); }, false},
        {"macro number", [&](ParameterManager::Listener l) { c.setGlobalMacro(3, l); }, select(3), true},
        {"macro name", [&](ParameterManager::Listener l) { c.setGlobalMacro(std::string("Trailer"), l); }, select(7), true},
        {"macro preset", [&](ParameterManager::Listener l) { c.setMacroPreset(4, l); }, select(2), true},
    };
    for (const Case& k : cases) {
        CountingListener first, second;
        k.call(first.function());
        // Both calls come before any confirmation, so the second one meets a listener that is
        // still pending. That is the only situation in which the two rules differ.
        k.call(second.function());
        k.confirm();
        CountingListener& fires = k.replaced ? second : first;
        ASSERT_TRUE(eventually([&]() { return fires.count() == 1; })) << k.what;
        // A further confirmation completes nothing: the dropped listener is gone for good.
        k.confirm();
        // Removes the frames that the two setter calls left at the peer, so that they do not pile
        // up from row to row.
        framesUntilMarker();
        ipc::HostnameMessage_10 sync = zeroed<ipc::HostnameMessage_10>();
        // The number makes each name new. With a fixed name the wait below would succeed at once
        // from the second row on and would no longer prove that the second confirmation was
        // handled.
        std::snprintf(sync.hostname, sizeof(sync.hostname), "sync-%d", serial++);
        const std::string name = sync.hostname;
        deliver(sync, [&]() { return client->getHostname() == name; });
        // The sum covers both ways to fail: the completed listener running again, or the dropped
        // one running late.
        EXPECT_EQ(1, first.count() + second.count()) << k.what;
    }
}

TEST_F(ParameterSetterTest, LogsTheRequestLines)
{
    ipc::test::LogCapture log;
    ipc::NetworkInterface_10 iface = zeroed<ipc::NetworkInterface_10>();
    iface.dhcp = true;
    // The log shows the stored number as it is, without turning it into an address. This one is
    // above the signed 32-bit range, so it also shows that the value is printed unsigned.
    iface.ipaddress = 3232235786u;
    client->setIPSettings(1, iface, {});
    client->setTestSignalMode(true, ipc::TESTSIGNALTYPE_SWEEP, {});
    // The only index is out of range, so the warning comes first and the request line that follows
    // has an empty list.
    client->setTestSignalOutputToSpeakers({64}, {});
    // Starts from the initial gain of 70, as nothing has set it before, which gives the 65 in the
    // expected line.
    client->setFaderDelta(-5, {});
    // No macro is cached in this test, so preset 5 finds none. Both of its lines are logged before
    // the exception leaves the call.
    EXPECT_THROW(client->setMacroPreset(5, {}), rpc::UnknownMacroException);
    std::vector<std::string> lines;
    // Keeps only the client's own logger, since sending also may log elsewhere; level and message
    // are joined so that one comparison covers both and their order.
    for (const auto& e : log.events())
        if (e.logger == "rpc.ParameterManager")
            lines.push_back(e.level + " " + e.message);
    // The texts are compared character by character, including the missing space before "dhcp:",
    // the double space after "setTestSignalMode:" and the trailing space of the empty speaker
    // list. A change to the wording in the client has to be made here too.
    const std::vector<std::string> expected = {
        "INFO setIPSettings: interface: 1dhcp: 1 ipaddress: 3232235786 netmask: 0 gateway: 0",
        "INFO setTestSignalMode:  enable: 1 newSignalType: 7",
        "WARN setTestSignalOutputToSpeakers received out-of-range speaker index: 64 Ignoring...",
        "INFO setTestSignalOutputToSpeakers: ",
        "INFO setFaderDelta: delta=-5; new gain = 65",
        "INFO setMacroPreset: 5",
        "INFO setMacroPreset received preset index not associated with any macro",
    };
    EXPECT_EQ(expected, lines);
}

}  // namespace
}  // namespace rpctest
