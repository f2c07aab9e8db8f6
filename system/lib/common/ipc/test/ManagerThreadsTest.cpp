// Sending from several threads beside the dispatch on the bus thread and beside the
// attaching of the send path, as the web service does. Meant to run under ThreadSanitizer
// too: with a race in the manager's send path, that build reports it and the test fails.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "BusTestSupport.h"
#include "TestRecords.h"

using namespace ipc;
using namespace ipc::test;

namespace {

// A transport whose single buffer the owner guards with its send lock.
class LockedTransport {
public:
    IpcResult send(uint32_t type, uint32_t, const unsigned char*, uint32_t)
    {
        boost::lock_guard<boost::mutex> lock(sendLock);
        ++counts[type == TestFastMeterMessage_10::type() ? 1 : type == GlobalMuteMessage_10::type() ? 2 : 0];
        return IPC_RESULT_SUCCESS;
    }
    MessageManager::SendFunction function()
    {
        using namespace boost::placeholders;
        return boost::bind(&LockedTransport::send, this, _1, _2, _3, _4);
    }
    int count(int slot)
    {
        boost::lock_guard<boost::mutex> lock(sendLock);
        return counts[slot];
    }

private:
    boost::mutex sendLock;
    int counts[3] = {0, 0, 0};
};

struct MuteSubscriber {
    void on(boost::shared_ptr<const GlobalMuteMessage_10>) { ++received; }
    std::atomic<int> received{0};
};

TEST(IpcManagerThreads, SendersRunBesideDispatchAndTheAttachingOfTheSendPath)
{
    MessageManager manager;
    MuteSubscriber subscriber;
    manager.registerMessageCallback(&subscriber, &MuteSubscriber::on, false);
    LockedTransport transport;

    constexpr int SENDERS = 4;
    constexpr int ROUNDS = 2000;
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    // Request threads: unthrottled records and a throttled kind (its last-send table is written).
    for (int t = 0; t < SENDERS; ++t) {
        threads.emplace_back([&, t]() {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < ROUNDS; ++i) {
                boost::shared_ptr<GlobalMuteMessage_10> mute = boost::make_shared<GlobalMuteMessage_10>();
                mute->mute = (i & 1) != 0;
                manager.send(mute, MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
                boost::shared_ptr<TestFastMeterMessage_10> meter = boost::make_shared<TestFastMeterMessage_10>();
                meter->channel = static_cast<uint32_t>(t * 8 + i % 8);
                manager.send(meter, MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
            }
        });
    }
    // The bus thread: attaches the send path while the senders run, then dispatches
    // received records and peers' announcements.
    threads.emplace_back([&]() {
        while (!go)
            std::this_thread::yield();
        manager.registerSendMessageCallback(transport.function());
        for (int i = 0; i < ROUNDS; ++i) {
            const GlobalMuteMessage_10 mute = {(i & 1) != 0};
            manager.invokeMessageCallbacks(static_cast<int32_t>(GlobalMuteMessage_10::type()),
                                           GlobalMuteMessage_10::getVersion(),
                                           reinterpret_cast<const unsigned char*>(&mute), sizeof(mute));
            const ThreadStartedMessage_10 hello = {4242};
            manager.invokeMessageCallbacks(static_cast<int32_t>(ThreadStartedMessage_10::type()),
                                           ThreadStartedMessage_10::getVersion(),
                                           reinterpret_cast<const unsigned char*>(&hello), sizeof(hello));
        }
    });
    go = true;
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(ROUNDS, subscriber.received.load());
    // Sends before the path was attached report 8 and are lost; once attached, every one goes
    // (on a loaded machine the senders may all have finished before it was attached).
    EXPECT_LE(transport.count(2), SENDERS * ROUNDS);
    EXPECT_EQ(1, transport.count(0));  // the announcement of registerSendMessageCallback
    const int before = transport.count(1);
    boost::shared_ptr<TestFastMeterMessage_10> meter = boost::make_shared<TestFastMeterMessage_10>();
    meter->channel = SENDERS * 8;  // a name key no sender used, so no throttle window applies
    EXPECT_EQ(IPC_RESULT_SUCCESS, manager.send(meter, MessageManager::THROTTLE_BEHAVIOR_ENFORCE));
    EXPECT_EQ(before + 1, transport.count(1));
    const int mutes = transport.count(2);
    boost::shared_ptr<GlobalMuteMessage_10> mute = boost::make_shared<GlobalMuteMessage_10>();
    EXPECT_EQ(IPC_RESULT_SUCCESS, manager.send(mute, MessageManager::THROTTLE_BEHAVIOR_ENFORCE));
    EXPECT_EQ(mutes + 1, transport.count(2));
}

}  // namespace
