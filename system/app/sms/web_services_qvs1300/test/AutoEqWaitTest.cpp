// The AutoEQ request's echo wait against a clock the test controls: it ends 30 s after the
// request was sent, however much each poll costs, and takes an echo up to that end.
#include <atomic>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ServiceFixture.h"

namespace {

using servicetest::autoEqEcho;

constexpr int64_t kStart = 5000000;

struct Clock {
    std::atomic<int64_t> now{kStart};
    std::atomic<int> pauses{0};
};

// Every look at the clock costs 1 ms, and so does every pause: a wait that counted 30,000
// polls would end at twice the time this clock shows.
StateManager::Timing costlyPolls(Clock& clock, std::function<void()> duringPause = {})
{
    StateManager::Timing timing = StateManager::Timing::standard();
    timing.echoClockMs = [&clock]() { return clock.now += 1; };
    timing.echoPause = [&clock, duringPause]() {
        ++clock.pauses;
        clock.now += 1;
        if (duringPause)
            duringPause();
    };
    return timing;
}

}  // namespace

TEST(AutoEqWait, EndsThirtySecondsAfterTheRequestWhateverAPollCosts)
{
    sktest::BusProbe peer;
    Clock clock;
    StateManager manager(costlyPolls(clock));
    ipc::ThreadStartedMessage_10 hello;
    ASSERT_TRUE(peer.waitFor(hello, 3000));

    EXPECT_FALSE(manager.setAutoEqMode("10.0.0.5", true));
    const int64_t waited = clock.now - kStart;
    EXPECT_GE(waited, 30000);
    EXPECT_LE(waited, 30003);
    // Polled every millisecond of the wait: one pause per poll of 2 ms on this clock.
    EXPECT_GE(clock.pauses.load(), 14990);
    EXPECT_LE(clock.pauses.load(), 15001);
}

TEST(AutoEqWait, AnEchoJustBeforeTheEndIsTaken)
{
    sktest::BusProbe peer;
    Clock clock;
    std::string token;
    bool answered = false;
    // The processor answers when the request has waited 29,990 ms.
    StateManager manager(costlyPolls(clock, [&]() {
        if (answered || clock.now - kStart < 29990)
            return;
        ipc::AutoEqModeMessage_10 request;
        ASSERT_TRUE(peer.waitFor<ipc::AutoEqModeMessage_10>(
            request, 3000, [](const ipc::AutoEqModeMessage_10& m) { return m.direction == ipc::MESSAGEDIRECTION_REQUEST; }));
        token.assign(request.token, strnlen(request.token, sizeof(request.token)));
        peer.send(autoEqEcho(true, "10.0.0.5", token));
        answered = true;
        // The echo reaches the bus thread while the clock stands still.
        for (int i = 0; i < 2000 && manager.isPeerAllowedToControlSystem("10.0.0.6"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ipc::ThreadStartedMessage_10 hello;
    ASSERT_TRUE(peer.waitFor(hello, 3000));

    EXPECT_TRUE(manager.setAutoEqMode("10.0.0.5", true));
    EXPECT_TRUE(answered);
    EXPECT_LT(clock.now - kStart, 30000);
}
