// Sending, throttling, the start-up announcement and value ownership, over recorded
// transports and managers joined in memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include "BusTestSupport.h"
#include "TestRecords.h"

using namespace ipc;
using namespace ipc::test;

namespace {

const MessageManager::ThrottleBehavior ENFORCE = MessageManager::THROTTLE_BEHAVIOR_ENFORCE;
const MessageManager::ThrottleBehavior IGNORE = MessageManager::THROTTLE_BEHAVIOR_IGNORE;

template <typename T>
IpcResult deliver(MessageManager& manager, const T& record)
{
    return manager.invokeMessageCallbacks(static_cast<int32_t>(T::type()), T::getVersion(),
                                          reinterpret_cast<const unsigned char*>(&record), sizeof(T));
}

void announcePeer(MessageManager& manager, int32_t pid = 4242)
{
    deliver(manager, ThreadStartedMessage_10{pid});
}

// A plain value with a number and a text: the version list, its count and its first entry's text.
boost::shared_ptr<VersionInfoMessage_10> label(int32_t serial, const char* text)
{
    boost::shared_ptr<VersionInfoMessage_10> record = boost::make_shared<VersionInfoMessage_10>();
    record->count = serial;
    char* value = record->versionPairs[0].value;
    std::memcpy(value, text, std::min(std::strlen(text), sizeof(record->versionPairs[0].value)));
    return record;
}

// One value per speaker output: keyed by speakerIndex.
boost::shared_ptr<LocalEQConfigMessage_30> gain(int32_t speaker, float value)
{
    boost::shared_ptr<LocalEQConfigMessage_30> record = boost::make_shared<LocalEQConfigMessage_30>();
    record->speakerIndex = speaker;
    record->speakerGain = value;
    return record;
}

struct Labels {
    void on(boost::shared_ptr<const VersionInfoMessage_10> record) { received.push_back(record); }
    std::vector<boost::shared_ptr<const VersionInfoMessage_10>> received;
};

}  // namespace

// ---- sending

TEST(IpcSend, WithoutTransportNothingHappensAndTheResultIs8)
{
    MessageManager manager;
    boost::shared_ptr<VersionInfoMessage_10> first = label(1, "first");
    manager.assumeOwnership(first);
    EXPECT_EQ(IPC_RESULT_UNREGISTERED_CALLBACK, manager.send(label(2, "second"), ENFORCE));
    EXPECT_EQ(IPC_RESULT_UNREGISTERED_CALLBACK, manager.send(boost::make_shared<TestMeterMessage_10>(), ENFORCE));
    manager.requestCurrentMessages();  // nothing leaves, nothing fails

    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    // Attaching announces only; the owned value waits for a peer.
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(1000u, transport.frames[0].type);

    announcePeer(manager);
    ASSERT_EQ(2u, transport.frames.size());
    EXPECT_EQ(bytesOf(*first), transport.frames[1].payload);  // the holder kept its value
}

TEST(IpcSend, AnnouncementCarriesTheProcessId)
{
    MessageManager manager;
    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    ASSERT_EQ(1u, transport.frames.size());
    const Frame& frame = transport.frames[0];
    EXPECT_EQ(1000u, frame.type);
    EXPECT_EQ(10u, frame.version);
    EXPECT_EQ(bytesOf(ThreadStartedMessage_10{static_cast<int32_t>(getpid())}), frame.payload);
}

TEST(IpcSend, EverySendFunctionGetsTheRecordAndTheLastResultCounts)
{
    MessageManager manager;
    FrameRecorder first(IPC_RESULT_SUCCESS), second(IPC_RESULT_SEND_MESSAGE_ERROR);
    manager.registerSendMessageCallback(first.function());
    manager.registerSendMessageCallback(second.function());
    EXPECT_EQ(2u, first.ofType(1000).size());  // once on each attachment
    EXPECT_EQ(1u, second.ofType(1000).size());

    boost::shared_ptr<const VersionInfoMessage_10> record = label(7, "seven");
    EXPECT_EQ(IPC_RESULT_SEND_MESSAGE_ERROR, manager.constSend(record, ENFORCE));
    ASSERT_EQ(1u, first.ofType(1053).size());
    ASSERT_EQ(1u, second.ofType(1053).size());
    EXPECT_EQ(bytesOf(*record), first.ofType(1053)[0].payload);
    EXPECT_EQ(1053u, second.frames.back().type);
    EXPECT_EQ(10u, second.frames.back().version);
}

TEST(IpcSend, RefusedSendStillUpdatesTheHolder)
{
    MessageManager manager;
    FrameRecorder transport(IPC_RESULT_LENGTH_ERROR);
    manager.registerSendMessageCallback(transport.function());
    manager.assumeOwnership(label(1, "old"));
    boost::shared_ptr<VersionInfoMessage_10> fresh = label(2, "new");
    EXPECT_EQ(IPC_RESULT_LENGTH_ERROR, manager.send(fresh, IGNORE));
    transport.frames.clear();
    announcePeer(manager);
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(*fresh), transport.frames[0].payload);
}

TEST(IpcSend, ThrottledNamesAreHeldBackWithinTheirInterval)
{
    MessageManager manager;
    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    transport.frames.clear();

    boost::shared_ptr<TestMeterMessage_10> channel1 = boost::make_shared<TestMeterMessage_10>();
    channel1->channel = 1;
    boost::shared_ptr<TestMeterMessage_10> channel2 = boost::make_shared<TestMeterMessage_10>();
    channel2->channel = 2;

    // One send per second per name: (record, behaviour, sent?)
    struct Step {
        boost::shared_ptr<TestMeterMessage_10> record;
        MessageManager::ThrottleBehavior behavior;
        bool sent;
    } steps[] = {
        {channel1, ENFORCE, true},   // first of its name
        {channel1, ENFORCE, false},  // within the second: held back, result 0
        {channel1, IGNORE, true},    // ignoring the limit
        {channel2, ENFORCE, true},   // another name has its own time
        {channel2, ENFORCE, false},
        {channel1, ENFORCE, false},  // the ignored send opened a new interval
    };
    std::size_t expectedFrames = 0;
    for (std::size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        EXPECT_EQ(IPC_RESULT_SUCCESS, manager.send(steps[i].record, steps[i].behavior)) << i;
        expectedFrames += steps[i].sent ? 1 : 0;
        EXPECT_EQ(expectedFrames, transport.frames.size()) << i;
    }

    // Above a million per second the interval is 0: nothing is held back.
    boost::shared_ptr<TestFastMeterMessage_10> fast = boost::make_shared<TestFastMeterMessage_10>();
    for (int i = 0; i < 5; ++i)
        manager.send(fast, ENFORCE);
    EXPECT_EQ(5u, transport.ofType(5005).size());
}

TEST(IpcSend, ThrottledKindsAreNotCachedByTheirHolder)
{
    MessageManager manager;
    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    boost::shared_ptr<TestMeterMessage_10> owned = boost::make_shared<TestMeterMessage_10>();
    owned->level = 1.0f;
    manager.assumeOwnership(owned);
    boost::shared_ptr<TestMeterMessage_10> other = boost::make_shared<TestMeterMessage_10>();
    other->level = 2.0f;
    manager.send(other, IGNORE);
    transport.frames.clear();
    announcePeer(manager);
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(*owned), transport.frames[0].payload);
}

TEST(IpcSend, AnotherVersionUnderAnOwnedNameLeavesTheHolderAlone)
{
    MessageManager manager;
    FrameRecorder transport;
    manager.registerSendMessageCallback(transport.function());
    boost::shared_ptr<AcmodMessage_10> owned = boost::make_shared<AcmodMessage_10>();
    owned->acmod = CHANNELMODE_1_0;
    manager.assumeOwnership(owned);
    boost::shared_ptr<AcmodMessage_20> newer = boost::make_shared<AcmodMessage_20>();
    EXPECT_EQ(IPC_RESULT_SUCCESS, manager.send(newer, ENFORCE));
    ASSERT_EQ(2u, transport.ofType(1013).size());  // the ownership's first send, then the newer version
    EXPECT_EQ(20u, transport.frames.back().version);
    transport.frames.clear();
    announcePeer(manager);
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(10u, transport.frames[0].version);
    EXPECT_EQ(bytesOf(*owned), transport.frames[0].payload);
}

TEST(IpcSend, TimevalDiffIsUnsignedModulo32Bits)
{
    struct Case {
        timeval start, end;
        uint32_t expected;
    } cases[] = {
        {{10, 0}, {10, 0}, 0u},
        {{10, 999999}, {11, 0}, 1u},
        {{10, 500000}, {12, 250000}, 1750000u},
        {{11, 0}, {10, 999999}, 0xFFFFFFFFu},  // clock set back: wraps, so the send passes
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, timeval_diff(&c.start, &c.end));
}

// ---- ownership

TEST(IpcOwnership, AnnouncementsResendEveryOwnedValueOnce)
{
    MessageManager owner, bystander;
    FrameRecorder ownerTransport, bystanderTransport;
    owner.registerSendMessageCallback(ownerTransport.function());
    bystander.registerSendMessageCallback(bystanderTransport.function());
    owner.assumeOwnership(label(1, "one"));
    owner.assumeOwnership(gain(1, 0.1f));
    owner.assumeOwnership(gain(2, 0.2f));
    ownerTransport.frames.clear();
    bystanderTransport.frames.clear();

    announcePeer(owner, 100);
    EXPECT_EQ(3u, ownerTransport.frames.size());
    EXPECT_EQ(1u, ownerTransport.ofType(1053).size());
    EXPECT_EQ(2u, ownerTransport.ofType(1019).size());

    announcePeer(owner, 100);  // identical content: acted upon again
    EXPECT_EQ(6u, ownerTransport.frames.size());

    announcePeer(bystander, 100);
    EXPECT_TRUE(bystanderTransport.frames.empty());
}

TEST(IpcOwnership, InPlaceChangesGoOutUntilAReceivedValueReplacesTheObject)
{
    MessageManager owner;
    FrameRecorder transport;
    owner.registerSendMessageCallback(transport.function());
    boost::shared_ptr<VersionInfoMessage_10> value = label(1, "before");
    owner.assumeOwnership(value);
    ASSERT_EQ(1u, transport.ofType(1053).size());  // sent at once

    std::strcpy(value->versionPairs[0].value, "changed");
    transport.frames.clear();
    announcePeer(owner);
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(*value), transport.frames[0].payload);

    // Another member sends a value under the owned name: adopted and sent again, same bytes.
    const VersionInfoMessage_10 received = *label(9, "from a peer");
    transport.frames.clear();
    EXPECT_EQ(IPC_RESULT_SUCCESS, deliver(owner, received));
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(received), transport.frames[0].payload);

    std::strcpy(value->versionPairs[0].value, "too late");
    transport.frames.clear();
    announcePeer(owner);
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(received), transport.frames[0].payload);

    // The same value again is a repeat: not adopted twice, not re-sent.
    transport.frames.clear();
    deliver(owner, received);
    EXPECT_TRUE(transport.frames.empty());
}

TEST(IpcOwnership, KeyedKindsOwnOneNamePerKeyWithOneSubscription)
{
    MessageManager owner;
    FrameRecorder transport;
    owner.registerSendMessageCallback(transport.function());
    for (int32_t speaker = 0; speaker < 64; ++speaker)
        owner.assumeOwnership(gain(speaker, 0.0f));
    transport.frames.clear();

    announcePeer(owner);
    EXPECT_EQ(64u, transport.frames.size());

    // An owned key: re-sent once (one subscription serves every key). An unowned key: nothing.
    transport.frames.clear();
    deliver(owner, *gain(5, 0.9f));
    ASSERT_EQ(1u, transport.frames.size());
    EXPECT_EQ(bytesOf(*gain(5, 0.9f)), transport.frames[0].payload);
    transport.frames.clear();
    deliver(owner, *gain(64, 0.9f));
    EXPECT_TRUE(transport.frames.empty());
}

TEST(IpcOwnership, SecondOwnershipOfANameKeepsTheFirstHolder)
{
    {
        // With a transport: one send, and the first holder takes the second value.
        MessageManager owner;
        FrameRecorder transport;
        owner.registerSendMessageCallback(transport.function());
        owner.assumeOwnership(label(1, "first"));
        transport.frames.clear();
        boost::shared_ptr<VersionInfoMessage_10> second = label(2, "second");
        owner.assumeOwnership(second);
        EXPECT_EQ(1u, transport.frames.size());
        transport.frames.clear();
        announcePeer(owner);
        ASSERT_EQ(1u, transport.frames.size());
        EXPECT_EQ(bytesOf(*second), transport.frames[0].payload);
    }
    {
        // Without one: the first holder keeps the first value.
        MessageManager owner;
        boost::shared_ptr<VersionInfoMessage_10> first = label(1, "first");
        owner.assumeOwnership(first);
        owner.assumeOwnership(label(2, "second"));
        FrameRecorder transport;
        owner.registerSendMessageCallback(transport.function());
        transport.frames.clear();
        announcePeer(owner);
        ASSERT_EQ(1u, transport.frames.size());
        EXPECT_EQ(bytesOf(*first), transport.frames[0].payload);
    }
}

TEST(IpcOwnership, ANewcomerLearnsTheOwnersValuesOverTheBus)
{
    InMemoryBus bus;
    MessageManager owner, newcomer;
    boost::shared_ptr<VersionInfoMessage_10> value = label(3, "owned by the first member");
    owner.assumeOwnership(value);  // before any transport: only cached
    bus.attach(owner);
    EXPECT_EQ(0u, bus.pump());     // its announcement reaches nobody yet
    Labels labels;
    newcomer.registerMessageCallback(&labels, &Labels::on, true);
    bus.attach(newcomer);
    bus.pump();

    ASSERT_EQ(1u, labels.received.size());
    EXPECT_EQ(0, std::memcmp(labels.received[0].get(), value.get(), sizeof(*value)));
    // Frames on the bus: the two announcements and one re-send, nothing more.
    ASSERT_EQ(3u, bus.sent.size());
    EXPECT_EQ(1000u, bus.sent[0].second.type);
    EXPECT_EQ(1000u, bus.sent[1].second.type);
    EXPECT_EQ(0u, bus.sent[2].first);
    EXPECT_EQ(1053u, bus.sent[2].second.type);

    // The newcomer changes the value: the owner adopts it and sends it again to the bus.
    newcomer.send(label(4, "changed by the newcomer"), ENFORCE);
    bus.pump();
    ASSERT_EQ(2u, labels.received.size());
    EXPECT_EQ(4, labels.received[1]->count);
}

TEST(IpcOwnership, TwoOwnersOfOneNameSettleThroughSuppression)
{
    InMemoryBus bus;
    MessageManager a, b;
    a.assumeOwnership(label(1, "a"));
    b.assumeOwnership(label(2, "b"));
    bus.attach(a);
    bus.attach(b);
    // Finite: each value goes back and forth until both caches hold it.
    EXPECT_LT(bus.pump(1000), 1000u);
}
