#pragma once
// Fixture of the parameter client's bus tests: the client on a bus member of its own (bus
// thread, serialised sends) and a test peer on a second, raw connection that sends the
// records a peer would and sees the exact bytes the client sends.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "BusMember.h"
#include "BusTestSupport.h"
#include "TestSupport.h"
#include "rpc/ParameterManager.h"
#include "test_files.h"

namespace rpctest {

using sktest::BusProbe;
using sktest::Frame;

// Polls cond until it holds or limitMs pass; whether it holds.
inline bool eventually(const std::function<bool()>& cond, int limitMs = 5000)
{
    return testsupport::waitUntil(cond, limitMs);
}

using ipc::test::bytesOf;
using sktest::zeroed;

// A macro's configuration record with a name and a front-panel button.
inline ipc::MacroConfigurationMessage_50 macroRecord(uint32_t index, const char* name, ipc::FPButtonAssignment button)
{
    ipc::MacroConfigurationMessage_50 m = zeroed<ipc::MacroConfigurationMessage_50>();
    m.macroIndex = index;
    std::strncpy(m.name, name, sizeof(m.name) - 1);
    m.defined = true;
    m.buttonAssignment = button;
    return m;
}

// Counts its calls; optionally runs a probe of the client's state when called.
struct CountingListener {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::function<void()> inside;

    rpc::ParameterManager::Listener function()
    {
        std::shared_ptr<std::atomic<int>> counter = calls;
        std::function<void()> probe = inside;
        return [counter, probe]() {
            if (probe)
                probe();
            ++*counter;
        };
    }
    int count() const { return calls->load(); }
};

class ParameterClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.reset(new rpc::ParameterManager(&member.manager));
        member.attach();
        ipc::ThreadStartedMessage_10 hello;
        ASSERT_TRUE(peer.waitFor(hello, 3000)) << "the client did not announce itself";
    }

    void TearDown() override { member.stop(); }

    // Every frame the client sends from now until a marker it sends after them: frames sent
    // before the marker arrive before it.
    std::vector<Frame> framesUntilMarker()
    {
        static int serial = 0;
        const std::string text = "marker-" + std::to_string(++serial);
        boost::shared_ptr<ipc::ResponseMessage_10> marker = boost::make_shared<ipc::ResponseMessage_10>();
        std::strncpy(marker->msgUUID, text.c_str(), sizeof(marker->msgUUID) - 1);
        member.manager.send(marker, ipc::MessageManager::THROTTLE_BEHAVIOR_IGNORE);
        std::vector<Frame> frames;
        const bool seen = peer.collect(frames, 3000, [&](const Frame& f) {
            return f.is<ipc::ResponseMessage_10>() && text == f.as<ipc::ResponseMessage_10>().msgUUID;
        });
        EXPECT_TRUE(seen) << "marker lost";
        if (seen)
            frames.pop_back();
        return frames;
    }

    // Sends a record from the peer and waits until the client shows it took it.
    template <typename T>
    void deliver(const T& record, const std::function<bool()>& taken)
    {
        peer.send(record);
        ASSERT_TRUE(eventually(taken)) << "record " << T::type() << " not taken";
    }

    ipc::test::BusMember member;
    std::unique_ptr<rpc::ParameterManager> client;
    BusProbe peer;
};

}  // namespace rpctest
