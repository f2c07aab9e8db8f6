// The state manager on the real bus, built with an injected clock, pause and echo wait: the
// control lock, the AutoEQ request, forced PCM, the caches and the restart policy.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/throw_exception.hpp>

#include "ServiceFixture.h"

namespace {

using servicetest::autoEqEcho;
using servicetest::eventually;
using servicetest::zeroed;
using sktest::Frame;

// Gives each test its own StateManager, whose clock and pauses the test controls while bus traffic
// stays real. Time moves only through failAfter and a pause returns at once, so restart delays of
// up to a minute can be checked quickly and exactly.
class StateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StateManager::Timing timing;
        timing.clockMs = [this]() { return fakeNow.load(); };
        timing.sleepSeconds = [this](unsigned seconds) {
            // The hook is copied under the lock and called after its release. It runs foreign code
            // such as shutdown, and one that called pauseCount would lock the same mutex twice on
            // one thread.
            std::function<void()> during;
            {
                std::lock_guard<std::mutex> lock(pausesMux);
                pauses.push_back(seconds);
                during = duringPause;
            }
            if (during)
                during();
        };
        // Limits how long an AutoEQ request waits for its echo. The unanswered case below uses up
        // this time, and overlapping requests must both be answered within it.
        timing.autoEqModeWaitMs = 300;
        manager.reset(new StateManager(timing));
        ipc::ThreadStartedMessage_10 hello;
        // Tests send to the manager straight after this, so it has to be on the bus first.
        ASSERT_TRUE(peer.waitFor(hello, 3000)) << "the state manager did not announce itself";
    }

    // Makes the bus thread fail after a run of runMs with an exception thrown by fail.
    void failAfter(int64_t runMs, std::function<void()> fail)
    {
        // The posted handler runs on the bus thread. It first moves the clock, so that the run
        // seems to have lasted runMs, and then throws; the exception leaves the io service's run
        // and reaches the manager's restart logic. With the clock moved after the throw, the run
        // would count as 0 ms.
        manager->getIoService().post([this, runMs, fail]() {
            fakeNow += runMs;
            fail();
        });
    }
    size_t pauseCount()
    {
        // The bus thread adds to the list while the test thread reads it. The lock is not
        // recursive, so a caller must not hold it already.
        std::lock_guard<std::mutex> lock(pausesMux);
        return pauses.size();
    }
    // The next AutoEQ request this worker puts on the bus.
    ipc::AutoEqModeMessage_10 nextRequest()
    {
        ipc::AutoEqModeMessage_10 request;
        // The filter skips messages that are not requests. EXPECT is used because ASSERT cannot be
        // used in a function that returns a value; after a timeout the returned message holds no
        // request.
        EXPECT_TRUE(peer.waitFor<ipc::AutoEqModeMessage_10>(
            request, 3000, [](const ipc::AutoEqModeMessage_10& m) { return m.direction == ipc::MESSAGEDIRECTION_REQUEST; }));
        return request;
    }
    // The owner as the control lock sees it: a peer allowed while others are refused.
    void expectOwner(const std::string& owner)
    {
        EXPECT_TRUE(eventually([&] {
            // Both halves are needed: with AutoEQ off everybody is allowed, so the owner being
            // allowed proves nothing by itself. The second address is one that no test makes the
            // owner.
            return manager->isPeerAllowedToControlSystem(owner) && !manager->isPeerAllowedToControlSystem("192.0.2.1");
        })) << owner;
    }

    // Atomic because the bus thread both advances and reads it. Only differences count, so the
    // starting value is arbitrary.
    std::atomic<int64_t> fakeNow{1000000};
    std::mutex pausesMux;
    std::vector<unsigned> pauses;
    std::function<void()> duringPause;
    sktest::BusProbe peer;
    // Must stay the last member. Members are destroyed in reverse order, so the manager goes
    // first, while the clock, the mutex, the list and the hook that its callbacks use still exist.
    std::unique_ptr<StateManager> manager;
};

TEST_F(StateManagerTest, ControlLock)
{
    // AutoEQ off: everybody, also without an address.
    for (const char* p : {"10.0.0.5", "10.0.0.6", ""})
        EXPECT_TRUE(manager->isPeerAllowedToControlSystem(p)) << p;

    peer.send(autoEqEcho(true, "10.0.0.5", "t1"));
    expectOwner("10.0.0.5");
    struct Case {
        const char* peer;
        bool allowed;
    };
    // Owner and peer are compared as whole strings: a leading space is not trimmed, a longer
    // address that merely begins with the owner's is refused, and the empty address is nobody.
    for (const Case& c : {Case{"10.0.0.5", true}, Case{"10.0.0.6", false}, Case{"", false}, Case{" 10.0.0.5", false},
                          Case{"10.0.0.50", false}})
        EXPECT_EQ(manager->isPeerAllowedToControlSystem(c.peer), c.allowed) << "'" << c.peer << "'";

    // A request (of any worker) changes nothing.
    ipc::AutoEqModeMessage_10 request = autoEqEcho(true, "10.0.0.7", "t2");
    // Built as an echo and turned into a request, so that the direction is what keeps its owner
    // from being taken over.
    request.direction = ipc::MESSAGEDIRECTION_REQUEST;
    peer.send(request);
    peer.send(autoEqEcho(true, "10.0.0.5", "t3"));  // sequence marker: same owner, new token
    // If all is right nothing observable changes, so there is no condition to wait for and a fixed
    // pause has to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(manager->isPeerAllowedToControlSystem("10.0.0.5"));
    EXPECT_FALSE(manager->isPeerAllowedToControlSystem("10.0.0.7"));

    // An echo that turns AutoEQ off clears the owner whatever its owner field says.
    peer.send(autoEqEcho(false, "10.0.0.5", "t4"));
    // The outsider being allowed again shows that the lock is open, not just passed to another
    // owner.
    EXPECT_TRUE(eventually([&] { return manager->isPeerAllowedToControlSystem("192.0.2.1"); }));
    EXPECT_TRUE(manager->isPeerAllowedToControlSystem(""));
}

TEST_F(StateManagerTest, AutoEqRequestAnswers)
{
    struct Case {
        bool enable;
        enum { SAME, OPPOSITE, NONE } answer;
        // The result says whether the echo confirmed the requested state, not whether AutoEQ is
        // on: switching off with a matching echo gives true, while a contradicting echo or none
        // gives false.
        bool result;
    };
    std::string lastToken;
    for (const Case& c : {Case{true, Case::SAME, true}, Case{false, Case::SAME, true}, Case{true, Case::OPPOSITE, false},
                          Case{true, Case::NONE, false}}) {
        // setAutoEqMode blocks until the echo comes or the wait ends, so it runs on its own thread
        // while the test plays the processor.
        std::future<bool> result =
            std::async(std::launch::async, [&] { return manager->setAutoEqMode("10.0.0.5", c.enable); });
        const ipc::AutoEqModeMessage_10 request = nextRequest();
        EXPECT_EQ(request.enable, c.enable);
        EXPECT_STREQ(request.owner, "10.0.0.5");
        const std::string token(request.token);
        // The token is 40 lower-case hexadecimal digits. The echo has to carry it back, which is
        // how an answer finds its request.
        EXPECT_EQ(token.size(), 40u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        EXPECT_NE(token, lastToken);  // every request its own token
        lastToken = token;
        // With OPPOSITE the right token comes with the wrong state: enable is true, the echo says
        // false and the call must return false.
        if (c.answer != Case::NONE)
            peer.send(autoEqEcho(c.answer == Case::SAME ? c.enable : !c.enable, "10.0.0.5", token));
        // Waiting for the result also ends the call before the next round, so the lambda's
        // references stay valid for as long as it runs.
        EXPECT_EQ(result.get(), c.result) << c.enable << " " << c.answer;
    }
}

// Two requests of one worker wait at once; the first to be answered must not throw the other's
// echo away.
TEST_F(StateManagerTest, OverlappingAutoEqRequestsEachSeeTheirEcho)
{
    std::future<bool> first = std::async(std::launch::async, [&] { return manager->setAutoEqMode("10.0.0.5", true); });
    // Taken off the bus before the second request starts; otherwise it would be unclear which
    // token belongs to which future.
    const std::string firstToken = nextRequest().token;
    std::future<bool> second = std::async(std::launch::async, [&] { return manager->setAutoEqMode("10.0.0.5", true); });
    const std::string secondToken = nextRequest().token;
    ASSERT_NE(firstToken, secondToken);

    // The answers come in reverse order. The pause lets the second caller wake and finish its
    // clean-up before the first caller's echo arrives, and it is short against the 300 ms limit.
    peer.send(autoEqEcho(true, "10.0.0.5", secondToken));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.send(autoEqEcho(true, "10.0.0.5", firstToken));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());

    // An echo that arrives while nobody waits sets the owner but is not kept for later.
    peer.send(autoEqEcho(true, "10.0.0.8", "unclaimed"));
    expectOwner("10.0.0.8");
}

TEST_F(StateManagerTest, ForcePcmControlDoesNotWait)
{
    peer.drain();
    for (bool force : {true, false}) {
        // No answer is sent, and still the result is true: it does not depend on a confirmation.
        EXPECT_TRUE(manager->forcePcmControl(force));
        ipc::ForcePcmControlMessage_10 sent;
        ASSERT_TRUE(peer.waitFor(sent, 2000));
        EXPECT_EQ(sent.forcePCM, force);
    }
}

TEST_F(StateManagerTest, OnTheBusThreadTheRequestsAreRefused)
{
    std::promise<std::pair<bool, bool>> results;
    // Runs both calls on the thread that reads the bus. An AutoEQ request waiting there would hold
    // up the very thread that has to receive its echo. The captured references stay valid because
    // the test waits for the promise.
    manager->getIoService().post([&] {
        results.set_value({manager->setAutoEqMode("10.0.0.5", true), manager->forcePcmControl(true)});
    });
    const std::pair<bool, bool> r = results.get_future().get();
    EXPECT_FALSE(r.first);
    EXPECT_FALSE(r.second);
    std::vector<Frame> frames;
    peer.collect(frames, 200, [](const Frame&) { return false; });
    // Both calls returning false is not enough: they must not have sent anything either.
    for (const Frame& f : frames)
        EXPECT_TRUE(f.type != 1061 && f.type != 1066) << f.type;
}

TEST_F(StateManagerTest, Caches)
{
    ipc::VersionInfoMessage_10 versions = zeroed<ipc::VersionInfoMessage_10>();
    versions.count = 3;
    versions.versionPairs[0].type = ipc::VERSIONINFOTYPE_FPGA;
    std::strcpy(versions.versionPairs[0].value, "f1");
    versions.versionPairs[1].type = ipc::VERSIONINFOTYPE_SYSTEM;
    std::strcpy(versions.versionPairs[1].value, "s1");
    versions.versionPairs[2].type = ipc::VERSIONINFOTYPE_SOFTWARE;
    // Leaves no terminating zero, so the reader has to stop at the end of the field; the cache
    // must then hold exactly 32 characters.
    std::memset(versions.versionPairs[2].value, 'x', sizeof(versions.versionPairs[2].value));  // fills its field
    peer.send(versions);
    versions = zeroed<ipc::VersionInfoMessage_10>();
    versions.count = 2;
    versions.versionPairs[0].type = ipc::VERSIONINFOTYPE_SYSTEM;
    std::strcpy(versions.versionPairs[0].value, "s2");
    versions.versionPairs[1].type = ipc::VERSIONINFOTYPE_BIOS;
    std::strcpy(versions.versionPairs[1].value, "b1");
    peer.send(versions);
    // The messages carry three and two entries with SYSTEM in both, so merging them gives 3 + 2 -
    // 1 = 4. Four entries are possible only after the second message, so the checks below see the
    // final state.
    ASSERT_TRUE(eventually([&] { return manager->getVersionInfoCache().size() == 4; }));
    StateManager::VersionInfoMap cache = manager->getVersionInfoCache();
    EXPECT_EQ(cache[ipc::VERSIONINFOTYPE_SYSTEM], "s2");
    // The second message did not mention this type: an update replaces the entries it carries and
    // keeps the rest.
    EXPECT_EQ(cache[ipc::VERSIONINFOTYPE_FPGA], "f1");
    EXPECT_EQ(cache[ipc::VERSIONINFOTYPE_SOFTWARE], std::string(32, 'x'));

    auto meter = [](uint32_t index, int rms) {
        ipc::SpeakerMeterStateMessage_10 m = zeroed<ipc::SpeakerMeterStateMessage_10>();
        m.speakerIndex = index;
        m.rmsLevel = rms;
        return m;
    };
    EXPECT_EQ(manager->getMeterIndicatorValue(), 0);
    // Ten slots are filled with -20 and the value stays 0, so negative levels do not lower it. Had
    // the 99 for index 10 been accepted, it would show here.
    for (uint32_t i = 0; i < 10; ++i)
        peer.send(meter(i, -20));
    peer.send(meter(10, 99));  // no such slot
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager->getMeterIndicatorValue(), 0);
    // Slot 4 gets 35 and the other nine 12; the value reported is the largest, 35.
    for (uint32_t i = 0; i < 10; ++i)
        peer.send(meter(i, i == 4 ? 35 : 12));
    EXPECT_TRUE(eventually([&] { return manager->getMeterIndicatorValue() == 35; }));

    ipc::RoomInfoMessage_10 room = zeroed<ipc::RoomInfoMessage_10>();
    std::strcpy(room.exhibitor, "Odeon");
    std::strcpy(room.theaterName, "Grand");
    std::memset(room.country, 'c', sizeof(room.country));
    peer.send(room);
    ipc::Ref4400SerialNumberMessage_10 serial = zeroed<ipc::Ref4400SerialNumberMessage_10>();
    std::strcpy(serial.serialNumber, "SN-17");
    peer.send(serial);
    // The serial number was sent after the room record, so once it has arrived the room fields can
    // be checked without waiting. The city was left zeroed and must read as empty.
    ASSERT_TRUE(eventually([&] { return manager->getRef4400SerialNumber() == "SN-17"; }));
    EXPECT_EQ(manager->getExhibitor(), "Odeon");
    EXPECT_EQ(manager->getTheaterName(), "Grand");
    EXPECT_EQ(manager->getCity(), "");
    EXPECT_EQ(manager->getCountry(), std::string(128, 'c'));
}

// The delays of quick failures double from 1 s; a long enough run resets them. Exceptions of
// the bus library's family and of any other kind are treated alike, and the worker announces
// itself again after each.
TEST_F(StateManagerTest, RestartPolicy)
{
    struct Step {
        int64_t runMs;
        std::function<void()> fail;
        int pause;  // -1: none
    };
    const auto busFailure = [] { BOOST_THROW_EXCEPTION(ipc::NetlinkReadException()); };
    const auto runtimeError = [] { throw std::runtime_error("handler failed"); };
    const auto integer = [] { throw 42; };
    // A run shorter than the last delay plus 50 ms counts as quick and the delay goes 0, 1, 2, 4;
    // a longer one sets it back to 0. The last two steps lie 1 ms below their limits: 1049 against
    // 1050 and 2049 against 2050.
    const Step steps[] = {
        {20, busFailure, 1},     // 20 ms < 0 s + 50 ms
        {100, runtimeError, 2},  // 100 ms < 1050 ms
        {3000, integer, -1},     // 3000 ms >= 2050 ms: at once, delay 0
        {10, busFailure, 1},
        {1049, busFailure, 2},
        {2049, runtimeError, 4},
    };
    size_t expectedPauses = 0;
    for (const Step& step : steps) {
        // Old announcements are discarded, so the one awaited below must come from the restart
        // after this failure.
        peer.drain();
        failAfter(step.runMs, step.fail);
        ipc::ThreadStartedMessage_10 hello;
        ASSERT_TRUE(peer.waitFor(hello, 3000)) << "no announcement after a failure of " << step.runMs << " ms";
        EXPECT_EQ(hello.thread_id, static_cast<int>(getpid()));
        if (step.pause >= 0) {
            ++expectedPauses;
            // The pause comes before the new announcement, so the count is settled by now. It is
            // checked before the lock is taken, because pauseCount takes the same lock, and before
            // back(), which needs a list that is not empty.
            ASSERT_EQ(pauseCount(), expectedPauses);
            std::lock_guard<std::mutex> lock(pausesMux);
            EXPECT_EQ(pauses.back(), static_cast<unsigned>(step.pause)) << step.runMs;
        } else {
            EXPECT_EQ(pauseCount(), expectedPauses);
        }
    }
    // The loop still serves the bus.
    ipc::GlobalMuteMessage_10 mute = zeroed<ipc::GlobalMuteMessage_10>();
    mute.mute = true;
    peer.send(mute);
    EXPECT_TRUE(eventually([&] { return manager->getParameterManager()->getGlobalMute(); }));
}

TEST_F(StateManagerTest, DelaysStopAtSixtySeconds)
{
    // Each run lasts 0 ms on the fake clock, so no run resets the delay. After 32 the doubling
    // would give 64, which is cut to 60 and stays there.
    for (unsigned expected : {1u, 2u, 4u, 8u, 16u, 32u, 60u, 60u}) {
        failAfter(0, [] { BOOST_THROW_EXCEPTION(ipc::NetlinkReadException()); });
        ASSERT_TRUE(eventually([&] { return pauseCount() > 0; }));
        std::lock_guard<std::mutex> lock(pausesMux);
        EXPECT_EQ(pauses.back(), expected);
        // Emptied under the lock, so the next round's wait for a count above 0 cannot be met by
        // this round's pause.
        pauses.clear();
    }
}

TEST_F(StateManagerTest, ShutdownBetweenTwoRunsEndsTheLoop)
{
    // The hook is set before the failure is posted, so the bus thread finds it in place. It then
    // calls shutdown during the pause, when no run is active, and the loop has to notice this
    // instead of starting another run.
    duringPause = [this] { manager->shutdown(); };
    failAfter(0, [] { throw std::runtime_error("handler failed"); });
    ASSERT_TRUE(eventually([&] { return pauseCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return !manager->isRunning(); }));
    // Destroys the manager after its loop has already ended by itself, which must work as well as
    // stopping a running one.
    manager.reset();
}

}  // namespace
