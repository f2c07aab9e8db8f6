// The AutoEQ request's wait at its real length: without an echo it gives up after 30 s.
#include <chrono>

#include <gtest/gtest.h>

#include "ServiceFixture.h"

TEST(AutoEqWait, GivesUpAfterThirtySecondsWithoutEcho)
{
    sktest::BusProbe peer;
    StateManager manager(StateManager::Timing::standard());
    ipc::ThreadStartedMessage_10 hello;
    ASSERT_TRUE(peer.waitFor(hello, 3000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.setAutoEqMode("10.0.0.5", true));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}
