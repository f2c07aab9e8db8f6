// Dispatch by (type id, version), typed handlers, duplicate suppression and subscriptions.

#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/weak_ptr.hpp>

#include "BusTestSupport.h"
#include "TestRecords.h"

using namespace ipc;
using namespace ipc::test;

namespace {

template <typename T>
struct Subscriber {
    void on(boost::shared_ptr<const T> record)
    {
        received.push_back(record);
        if (throwOnCall)
            throw std::runtime_error("subscriber failed");
    }
    std::vector<boost::shared_ptr<const T>> received;
    bool throwOnCall = false;
};

template <typename T>
IpcResult deliver(MessageManager& manager, const T& record)
{
    return manager.invokeMessageCallbacks(static_cast<int32_t>(T::type()), T::getVersion(),
                                          reinterpret_cast<const unsigned char*>(&record), sizeof(T));
}

// One value per speaker output: keyed by speakerIndex, repeats suppressed.
LocalEQConfigMessage_30 gain(int32_t speaker, float value)
{
    LocalEQConfigMessage_30 record;
    std::memset(&record, 0, sizeof(record));
    record.speakerIndex = speaker;
    record.speakerGain = value;
    return record;
}

}  // namespace

TEST(IpcDispatch, OnlyTheExactTypeAndVersionIsKnown)
{
    MessageManager manager;
    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    Subscriber<MacroSelectionMessage_10> subscriber;
    manager.registerMessageCallback(&subscriber, &Subscriber<MacroSelectionMessage_10>::on, true);
    boost::shared_ptr<MacroSelectionMessage_10> owned = boost::make_shared<MacroSelectionMessage_10>();
    manager.assumeOwnership(owned);
    transport.frames.clear();

    const unsigned char payload[4] = {1, 2, 3, 4};
    struct Case {
        int32_t type;
        uint32_t version;
        IpcResult expected;
    } cases[] = {
        {1000, 20, IPC_RESULT_MESSAGE_NOT_FOUND_ERROR},  // the announcement's type id, another version
        {1033, 20, IPC_RESULT_MESSAGE_NOT_FOUND_ERROR},  // a subscribed type id, another version
        {4999, 10, IPC_RESULT_MESSAGE_NOT_FOUND_ERROR},
        {0, 0, IPC_RESULT_MESSAGE_NOT_FOUND_ERROR},
        {1033, 10, IPC_RESULT_SUCCESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, manager.invokeMessageCallbacks(c.type, c.version, payload, 1))
            << c.type << "/" << c.version;
    ASSERT_EQ(1u, subscriber.received.size());
    EXPECT_EQ(1, subscriber.received[0]->macroIndex);
    // The unknown announcement version made nothing go out; the adopted selection was re-sent.
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(1033u, transport.frames[0].type);
}

TEST(IpcDispatch, RepeatsAreDroppedPerNameKeyOnly)
{
    MessageManager manager;
    Subscriber<LocalEQConfigMessage_30> subscriber;
    manager.registerMessageCallback(&subscriber, &Subscriber<LocalEQConfigMessage_30>::on, true);

    // A, A, B, A per speaker, speakers interleaved.
    const LocalEQConfigMessage_30 sequence[] = {gain(1, 0.5f), gain(2, 0.5f), gain(1, 0.5f), gain(2, 0.5f),
                                                  gain(1, 0.7f), gain(1, 0.5f), gain(2, 0.5f)};
    for (const LocalEQConfigMessage_30& record : sequence)
        EXPECT_EQ(IPC_RESULT_SUCCESS, deliver(manager, record));  // taken, dropped or not

    ASSERT_EQ(4u, subscriber.received.size());
    const std::pair<int32_t, float> expected[] = {{1, 0.5f}, {2, 0.5f}, {1, 0.7f}, {1, 0.5f}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].first, subscriber.received[i]->speakerIndex) << i;
        EXPECT_EQ(expected[i].second, subscriber.received[i]->speakerGain) << i;
    }
}

TEST(IpcDispatch, RepeatCacheKeepsAtMostItsBoundEvictingTheKeySeenLongestAgo)
{
    typedef MessageHandler<LocalEQConfigMessage_30> Handler;
    const int32_t bound = static_cast<int32_t>(Handler::kMaxCachedKeys);
    Handler handler(true);
    std::size_t delivered = 0;
    handler.getHandlers().connect([&](Handler::MessagePtr) { ++delivered; });
    auto take = [&](int32_t speaker) {
        const LocalEQConfigMessage_30 record = gain(speaker, 0.5f);
        handler.invokeMessageCallbacks(reinterpret_cast<const unsigned char*>(&record), sizeof(record));
    };

    for (int32_t speaker = 0; speaker < bound; ++speaker)
        take(speaker);
    take(0);          // a repeat: dropped, and key 0 is now the one seen last
    take(bound);      // one key too many: key 1, seen longest ago, goes
    EXPECT_EQ(static_cast<std::size_t>(bound) + 1, delivered);
    EXPECT_EQ(Handler::kMaxCachedKeys, handler.cachedKeyCount());

    delivered = 0;
    take(0);          // kept: dropped again
    take(bound);      // kept
    EXPECT_EQ(0u, delivered);
    take(1);          // evicted: delivered like a first value (and key 2 goes)
    take(1);
    EXPECT_EQ(1u, delivered);
    for (int32_t speaker = bound + 1; speaker < 3 * bound; ++speaker)
        take(speaker);
    EXPECT_EQ(Handler::kMaxCachedKeys, handler.cachedKeyCount());
}

TEST(IpcDispatch, RecordsAllowingDuplicatesAndHandlersWithoutSuppressionDeliverEveryCopy)
{
    MessageManager manager;
    Subscriber<ForcePcmControlMessage_10> presence;  // a kind that allows duplicates
    manager.registerMessageCallback(&presence, &Subscriber<ForcePcmControlMessage_10>::on, true);
    // The first registration decides: off. A later one asking for suppression changes nothing.
    Subscriber<MacroSelectionMessage_10> first, second;
    manager.registerMessageCallback(&first, &Subscriber<MacroSelectionMessage_10>::on, false);
    manager.registerMessageCallback(&second, &Subscriber<MacroSelectionMessage_10>::on, true);

    const ForcePcmControlMessage_10 peer{true};
    const MacroSelectionMessage_10 muted{1};
    for (int i = 0; i < 3; ++i) {
        deliver(manager, peer);
        deliver(manager, muted);
    }
    EXPECT_EQ(3u, presence.received.size());
    EXPECT_EQ(3u, first.received.size());
    EXPECT_EQ(3u, second.received.size());
}

TEST(IpcDispatch, PayloadLengthIsCutToTheRecordOrFillsItsFirstBytes)
{
    MessageManager manager;
    Subscriber<LocalEQConfigMessage_30> subscriber;
    manager.registerMessageCallback(&subscriber, &Subscriber<LocalEQConfigMessage_30>::on, true);

    // The first PREFIX bytes hold the key and the gain; bassGain lies beyond them.
    const uint32_t PREFIX = offsetof(LocalEQConfigMessage_30, bassGain);
    LocalEQConfigMessage_30 full = gain(3, 1.0f);
    full.bassGain = 4.0f;
    unsigned char longer[sizeof(full) + 1];
    std::memcpy(longer, &full, sizeof(full));
    longer[sizeof(full)] = 0xEE;
    ASSERT_EQ(IPC_RESULT_SUCCESS, manager.invokeMessageCallbacks(1019, 30, longer, sizeof(longer)));
    ASSERT_EQ(1u, subscriber.received.size());
    EXPECT_EQ(0, std::memcmp(subscriber.received[0].get(), &full, sizeof(full)));

    // The prefix only: index and gain equal to the cached value's, so the short copy is a repeat.
    ASSERT_EQ(IPC_RESULT_SUCCESS, manager.invokeMessageCallbacks(1019, 30, longer, PREFIX));
    EXPECT_EQ(1u, subscriber.received.size());

    // The prefix of another value: delivered, the bytes not reached are zero.
    const LocalEQConfigMessage_30 other = gain(3, 2.0f);
    manager.invokeMessageCallbacks(1019, 30, reinterpret_cast<const unsigned char*>(&other), PREFIX);
    ASSERT_EQ(2u, subscriber.received.size());
    EXPECT_EQ(2.0f, subscriber.received[1]->speakerGain);
    EXPECT_EQ(0.0f, subscriber.received[1]->bassGain);

    // Nothing at all: an all-zero record of speaker 0.
    manager.invokeMessageCallbacks(1019, 30, nullptr, 0);
    ASSERT_EQ(3u, subscriber.received.size());
    EXPECT_EQ(0, subscriber.received[2]->speakerIndex);
}

// The storage of a record that nobody kept serves the next frame: no byte of the old value
// shows in a shorter one, and a record a subscriber keeps is never written again.
TEST(IpcDispatch, RecordsThatNobodyKeptServeTheNextFrameAndKeptOnesStay)
{
    struct Glance {
        void on(boost::shared_ptr<const LocalEQConfigMessage_30> record)
        {
            seen.push_back(*record);
            if (keepNext)
                kept.push_back(record);
            keepNext = false;
        }
        std::vector<LocalEQConfigMessage_30> seen;
        std::vector<boost::shared_ptr<const LocalEQConfigMessage_30>> kept;
        bool keepNext = false;
    } glance;
    MessageManager manager;
    manager.registerMessageCallback(&glance, &Glance::on, false);

    const uint32_t PREFIX = offsetof(LocalEQConfigMessage_30, bassGain);
    LocalEQConfigMessage_30 full = gain(7, 1.0f);
    full.bassGain = 4.0f;
    const LocalEQConfigMessage_30 other = gain(8, 2.0f);
    glance.keepNext = true;
    deliver(manager, full);
    deliver(manager, full);  // not kept: its storage may serve the next frame
    manager.invokeMessageCallbacks(1019, 30, reinterpret_cast<const unsigned char*>(&other), PREFIX);
    deliver(manager, other);

    ASSERT_EQ(4u, glance.seen.size());
    EXPECT_EQ(0.0f, glance.seen[2].bassGain);
    EXPECT_EQ(8, glance.seen[2].speakerIndex);
    EXPECT_EQ(0, std::memcmp(&glance.seen[3], &other, sizeof(other)));
    ASSERT_EQ(1u, glance.kept.size());
    EXPECT_EQ(0, std::memcmp(glance.kept[0].get(), &full, sizeof(full)));
}

// A subscriber that keeps only a weak reference: the record it names must expire with its last
// strong reference (or keep its own bytes), never turn into a later frame. A block nobody refers
// to serves the next frame, so a steady stream reuses one block.
TEST(IpcDispatch, AWeakReferenceToADeliveredRecordExpiresInsteadOfShowingTheNextFrame)
{
    struct Watcher {
        void on(boost::shared_ptr<const LocalEQConfigMessage_30> record)
        {
            addresses.push_back(record.get());
            if (watchNext)
                watched = record;
            watchNext = false;
        }
        std::vector<const LocalEQConfigMessage_30*> addresses;
        boost::weak_ptr<const LocalEQConfigMessage_30> watched;
        bool watchNext = false;
    } watcher;
    MessageManager manager;
    manager.registerMessageCallback(&watcher, &Watcher::on, false);

    deliver(manager, gain(1, 1.0f));
    deliver(manager, gain(2, 2.0f));
    ASSERT_EQ(2u, watcher.addresses.size());
    EXPECT_EQ(watcher.addresses[0], watcher.addresses[1]) << "a released record's block serves the next frame";

    const LocalEQConfigMessage_30 first = gain(3, 3.0f);
    watcher.watchNext = true;
    deliver(manager, first);
    const LocalEQConfigMessage_30 second = gain(4, 4.0f);
    deliver(manager, second);
    ASSERT_EQ(4u, watcher.addresses.size());
    EXPECT_NE(watcher.addresses[2], watcher.addresses[3]) << "a block still referred to is not rewritten";
    boost::shared_ptr<const LocalEQConfigMessage_30> locked = watcher.watched.lock();
    if (locked) {
        EXPECT_EQ(0, std::memcmp(locked.get(), &first, sizeof(first)));
    }
    EXPECT_TRUE(watcher.watched.expired());

    // Once the weak reference is gone, the stream runs in one block again.
    locked.reset();
    watcher.watched.reset();
    deliver(manager, gain(5, 5.0f));
    deliver(manager, gain(6, 6.0f));
    ASSERT_EQ(6u, watcher.addresses.size());
    EXPECT_EQ(watcher.addresses[4], watcher.addresses[5]);
}

TEST(IpcDispatch, SubscribersRunInOrderOnOneSharedRecordUntilDisconnected)
{
    MessageManager manager;
    std::vector<std::string> calls;
    struct Named {
        std::string name;
        std::vector<std::string>* calls;
        const MacroSelectionMessage_10* seen = nullptr;
        void on(boost::shared_ptr<const MacroSelectionMessage_10> record)
        {
            calls->push_back(name);
            seen = record.get();
        }
    } a{"a", &calls}, b{"b", &calls}, c{"c", &calls};
    manager.registerMessageCallback(&a, &Named::on, false);
    boost::signals2::connection middle = manager.registerMessageCallback(&b, &Named::on, false);
    manager.registerMessageCallback(&c, &Named::on, false);

    deliver(manager, MacroSelectionMessage_10{1});
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), calls);
    EXPECT_TRUE(a.seen == b.seen && b.seen == c.seen);

    middle.disconnect();
    calls.clear();
    deliver(manager, MacroSelectionMessage_10{0});
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), calls);
}

TEST(IpcDispatch, SubscriberExceptionLeavesDispatchWithTheValueCached)
{
    MessageManager manager;
    Subscriber<MacroSelectionMessage_10> failing, later;
    failing.throwOnCall = true;
    manager.registerMessageCallback(&failing, &Subscriber<MacroSelectionMessage_10>::on, true);
    manager.registerMessageCallback(&later, &Subscriber<MacroSelectionMessage_10>::on, true);

    EXPECT_THROW(deliver(manager, MacroSelectionMessage_10{1}), std::runtime_error);
    EXPECT_TRUE(later.received.empty());
    EXPECT_EQ(IPC_RESULT_SUCCESS, deliver(manager, MacroSelectionMessage_10{1}));  // dropped as a repeat
    EXPECT_EQ(1u, failing.received.size());
}

TEST(IpcDispatch, NestedDeliveryCompletesBeforeTheOuterOneGoesOn)
{
    MessageManager manager;
    std::vector<int> order;
    struct Reentrant {
        MessageManager* manager;
        std::vector<int>* order;
        int id;
        void on(boost::shared_ptr<const MacroSelectionMessage_10> record)
        {
            order->push_back(id * 10 + record->macroIndex);
            if (id == 1 && record->macroIndex == 1)
                deliver(*manager, MacroSelectionMessage_10{2});
        }
    } first{&manager, &order, 1}, second{&manager, &order, 2};
    manager.registerMessageCallback(&first, &Reentrant::on, true);
    manager.registerMessageCallback(&second, &Reentrant::on, true);

    deliver(manager, MacroSelectionMessage_10{1});
    EXPECT_EQ((std::vector<int>{11, 12, 22, 21}), order);
}

namespace {

// A second record class under MacroSelectionMessage_10's type id and version: a catalogue fault.
#pragma pack(push, 1)
struct ClashingMuteMessage_10 {
    uint8_t other;
    static constexpr unsigned int type() { return 1033u; }
    static constexpr unsigned int getVersion() { return 10u; }
    static constexpr bool duplicatesAllowed() { return false; }
};
#pragma pack(pop)

}  // namespace

TEST(IpcDispatchDeathTest, TwoRecordClassesUnderOneTypeAndVersionStopTheProgram)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            MessageManager manager;
            Subscriber<MacroSelectionMessage_10> mute;
            Subscriber<ClashingMuteMessage_10> clash;
            manager.registerMessageCallback(&mute, &Subscriber<MacroSelectionMessage_10>::on, true);
            manager.registerMessageCallback(&clash, &Subscriber<ClashingMuteMessage_10>::on, true);
        },
        "msgHandler");
}
