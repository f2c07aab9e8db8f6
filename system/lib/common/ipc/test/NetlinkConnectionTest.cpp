// The transport over real netlink sockets: frame layout, limits, the checks on received
// datagrams, responses, cancellation, read errors and a socket that is not read for a while.

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "BusTestSupport.h"
#include "RawBus.h"
#include "TestRecords.h"
#include "ipc/NetlinkConnection.h"

using namespace ipc;
using namespace ipc::test;
using namespace boost::placeholders;

namespace {

// Fills the buffer with 1, 8, 15, 22 and so on, modulo 256. As 7 and 256 share no factor, the
// values repeat only after 256 bytes, so a payload that arrives shifted by a few bytes does not
// compare equal.
std::vector<unsigned char> pattern(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// A connection whose receive function records every frame it is handed.
struct Receiver {
    // The callback binds this, so a Receiver must stay at its address while it is registered.
    // EXPECT is used because the ASSERT macros return from the enclosing function and do not
    // compile in a constructor.
    explicit Receiver(boost::asio::io_service& io) : connection(io)
    {
        EXPECT_EQ(IPC_RESULT_SUCCESS, connection.initialize());
        EXPECT_EQ(IPC_RESULT_SUCCESS, connection.registerCallback(boost::bind(&Receiver::take, this, _1, _2, _3, _4)));
    }
    // Copies the payload, so recorded frames stay comparable after the call whatever becomes of
    // the memory behind data. A length of 0 gives an empty vector.
    void take(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
    {
        frames.push_back(Frame{type, version, std::vector<unsigned char>(data, data + length)});
    }
    NetlinkConnection connection;
    std::vector<Frame> frames;
};

// Gives the tests the completion path that only the system can otherwise reach.
class ProbedConnection : public NetlinkConnection {
public:
    using NetlinkConnection::NetlinkConnection;
    using NetlinkConnection::readHandler;
};

}  // namespace

TEST(IpcNetlink, FrameLayoutFollowsThePayloadLength)
{
    boost::asio::io_service io;
    NetlinkConnection connection(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, connection.initialize());
    // A netlink multicast reaches only the sockets that have joined by the time it is sent, so the
    // observer has to be opened before the first send.
    RawBusSocket observer;

    // A datagram is 28 bytes of headers plus the payload rounded up to a multiple of 4: 5 bytes
    // become 8, hence 36, while 32756 is already a multiple and gives 32784. The 0 case also
    // passes the data() of an empty vector, which may be null.
    const struct {
        std::size_t payload;
        uint32_t netlinkLength;
    } cases[] = {{0, 28}, {1, 32}, {4, 32}, {5, 36}, {32756, 32784}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> payload = pattern(c.payload);
        ASSERT_EQ(IPC_RESULT_SUCCESS,
                  connection.send(5003, 10, payload.data(), static_cast<uint32_t>(payload.size())));
        std::vector<unsigned char> datagram;
        // Both this check and the size check are ASSERTs, since the fixed offsets read below would
        // run past the end of a short datagram.
        ASSERT_TRUE(observer.receive(datagram)) << c.payload;
        ASSERT_EQ(c.netlinkLength, datagram.size()) << c.payload;
        // The netlink length at offset 0 counts the padding, the payload length at offset 24 does
        // not. For 5 bytes they read 36 and 5, so only offset 24 tells where the payload ends.
        EXPECT_EQ(c.netlinkLength, get32(datagram, 0));
        EXPECT_EQ(0u, get16(datagram, 4));  // netlink type
        EXPECT_EQ(0u, get16(datagram, 6));  // flags
        EXPECT_EQ(0u, get32(datagram, 8));  // sequence
        EXPECT_EQ(static_cast<uint32_t>(getpid()), get32(datagram, 12));
        EXPECT_EQ(5003u, get32(datagram, 16));
        EXPECT_EQ(10u, get32(datagram, 20));
        EXPECT_EQ(c.payload, get32(datagram, 24));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), datagram.begin() + 28)) << c.payload;
    }
}

TEST(IpcNetlink, OversizedPayloadIsRefusedAndNothingIsSent)
{
    boost::asio::io_service io;
    NetlinkConnection connection(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, connection.initialize());
    RawBusSocket observer;

    const std::vector<unsigned char> payload = pattern(32757);
    EXPECT_EQ(IPC_RESULT_LENGTH_ERROR, connection.send(5007, 10, payload.data(), 32757));
    // The buffer holds only 32757 bytes, so the refusal must come before any copying. The length
    // is also close to the 32-bit limit: 0xFFFFFFF0 + 28 wraps to 12, which a check on a 32-bit
    // sum would let through.
    EXPECT_EQ(IPC_RESULT_LENGTH_ERROR, connection.send(5007, 10, payload.data(), 0xFFFFFFF0u));

    // Callers check lengths against the limit, also through its address: it links everywhere.
    const unsigned int* volatile limit = &NetlinkConnection::MAX_PAYLOAD;
    // The limit of 32768 also covers the 12 bytes of type id, version and payload length, which
    // leaves 32756 for the payload. One byte more makes 32769 and is refused.
    EXPECT_EQ(0x8000u, *limit);

    // The largest record goes through the manager as well.
    MessageManager manager;
    manager.registerSendMessageCallback(boost::bind(&NetlinkConnection::send, &connection, _1, _2, _3, _4));
    EXPECT_EQ(IPC_RESULT_LENGTH_ERROR,
              manager.send(boost::make_shared<TestTooLargeMessage_10>(), MessageManager::THROTTLE_BEHAVIOR_ENFORCE));
    EXPECT_EQ(IPC_RESULT_SUCCESS,
              manager.send(boost::make_shared<TestLargestMessage_10>(), MessageManager::THROTTLE_BEHAVIOR_ENFORCE));

    // What arrives: the manager's announcement and the largest record, nothing refused.
    std::vector<unsigned char> datagram;
    // Datagrams queue in the order they were sent. A 5007 frame that slipped out would stand
    // before the announcement, and the too large record between it and 5006, so reading two in
    // order is enough.
    ASSERT_TRUE(observer.receive(datagram));
    EXPECT_EQ(1000u, get32(datagram, 16));
    ASSERT_TRUE(observer.receive(datagram));
    EXPECT_EQ(5006u, get32(datagram, 16));
    EXPECT_EQ(32784u, datagram.size());
}

TEST(IpcNetlink, ShorterFrameAfterALongerOneCarriesItsOwnLength)
{
    boost::asio::io_service io;
    NetlinkConnection connection(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, connection.initialize());
    RawBusSocket observer;
    // Both payloads pad to 8 bytes, so both datagrams are 36 bytes long and their size cannot tell
    // them apart. Only the length at offset 24 shows whether the second frame kept the 8 of the
    // first.
    const std::vector<unsigned char> eight = pattern(8), five(5, 0xAB);
    connection.send(5003, 10, eight.data(), 8);
    connection.send(5003, 10, five.data(), 5);
    std::vector<unsigned char> datagram;
    ASSERT_TRUE(observer.receive(datagram));
    ASSERT_TRUE(observer.receive(datagram));
    ASSERT_EQ(36u, datagram.size());
    EXPECT_EQ(36u, get32(datagram, 0));
    EXPECT_EQ(5u, get32(datagram, 24));
    // The range ends at 33, which is 28 + 5. The three padding bytes after it are not compared, so
    // the test promises nothing about their content.
    EXPECT_EQ(five, std::vector<unsigned char>(datagram.begin() + 28, datagram.begin() + 33));
}

TEST(IpcNetlink, AnnouncementFrameIsByteExact)
{
    boost::asio::io_service io;
    boost::shared_ptr<NetlinkConnection> connection = boost::make_shared<NetlinkConnection>(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, connection->initialize());
    RawBusSocket observer;
    MessageManager manager;
    // Binding the shared_ptr instead of a raw pointer keeps the connection alive for as long as
    // the manager holds the function.
    manager.registerSendMessageCallback(boost::bind(&NetlinkConnection::send, connection, _1, _2, _3, _4));

    const uint32_t pid = static_cast<uint32_t>(getpid());
    const unsigned char p0 = pid & 0xFF, p1 = (pid >> 8) & 0xFF, p2 = (pid >> 16) & 0xFF, p3 = pid >> 24;
    // Header fields are in host byte order, spelled out here for a little-endian machine: 1000 is
    // 0x03E8 and appears as E8 03 00 00. The process id is split low byte first for the same
    // reason.
    const std::vector<unsigned char> expected = {
        0x20, 0x00, 0x00, 0x00,  // netlink length 32
        0x00, 0x00,              // netlink type
        0x00, 0x00,              // flags
        0x00, 0x00, 0x00, 0x00,  // sequence
        p0,   p1,   p2,   p3,    // sender: the process id
        0xE8, 0x03, 0x00, 0x00,  // type id 1000
        0x0A, 0x00, 0x00, 0x00,  // version 10
        0x04, 0x00, 0x00, 0x00,  // payload length 4
        p0,   p1,   p2,   p3,    // thread_id: the process id
    };
    std::vector<unsigned char> datagram;
    ASSERT_TRUE(observer.receive(datagram));
    EXPECT_EQ(expected, datagram);
}

TEST(IpcNetlink, ReceivedDatagramsAreCheckedBeforeTheyAreHandedOn)
{
    LogCapture log;
    boost::asio::io_service io;
    Receiver receiver(io);
    RawBusSocket peer;

    // This frame is 32 bytes long, 28 of headers and 4 of payload. With 100 written at offset 24
    // it claims 128, so a reader that believed the field would run 96 bytes past the datagram.
    std::vector<unsigned char> claimsTooMuch = busFrame(5003, 10, pattern(4));
    put32(claimsTooMuch, 24, 100);
    peer.send(std::vector<unsigned char>(20, 0));                     // shorter than the frame header
    peer.send(claimsTooMuch);                                         // payload runs past the datagram
    peer.send(busFrame(5003, 10, pattern(4), 1, 0x10));               // a kernel notification's type
    peer.send(busFrame(5003, 10, {'a', 'b', 'c', 'd'}));              // well formed
    peer.send(busFrame(5002, 20, {}));                                // well formed, empty

    // The well-formed frames were sent last and arrive in order. Once both are recorded, the three
    // datagrams before them have been dealt with, so the counts of frames and warnings are final.
    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() >= 2; }));
    ASSERT_EQ(2u, receiver.frames.size());
    EXPECT_EQ(5003u, receiver.frames[0].type);
    EXPECT_EQ(10u, receiver.frames[0].version);
    EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c', 'd'}), receiver.frames[0].payload);
    EXPECT_EQ(5002u, receiver.frames[1].type);
    EXPECT_EQ(20u, receiver.frames[1].version);
    EXPECT_TRUE(receiver.frames[1].payload.empty());
    EXPECT_EQ(2u, log.at("WARN").size());  // the two malformed frames; the notification is not news
}

// A member that lets only its own kinds through still sees, and reports, every malformed
// datagram; of the well-formed frames only those of the listed type ids reach it.
TEST(IpcNetlink, FilteredMemberGetsItsKindsAndEveryMalformedDatagram)
{
    LogCapture log;
    boost::asio::io_service io;
    Receiver receiver(io);
    // The repeated 5003 shows that a duplicate does no harm. The four bytes of 0x01020304 all
    // differ, so a filter comparing ids in the wrong byte order would pass 0x04030201 and drop the
    // listed id.
    ASSERT_EQ(IPC_RESULT_SUCCESS, receiver.connection.acceptOnly({5003, 0x01020304, 5003}));
    RawBusSocket peer;

    std::vector<unsigned char> claimsTooMuch = busFrame(5002, 10, pattern(4));
    put32(claimsTooMuch, 24, 100);
    peer.send(std::vector<unsigned char>(20, 0));                     // shorter than the frame header
    peer.send(claimsTooMuch);                                         // payload runs past the datagram
    peer.send(busFrame(5002, 10, pattern(4), 1, 0x10));               // a kernel notification's type
    peer.send(busFrame(5002, 10, {'x'}));                             // another kind: filtered out
    peer.send(busFrame(0x04030201, 10, {'y'}));                       // the listed id byte-reversed
    peer.send(busFrame(5003, 10, {'a', 'b', 'c', 'd'}));              // listed
    peer.send(busFrame(0x01020304, 20, {}));                          // listed, empty
    peer.send(busFrame(5003, 30, std::vector<unsigned char>(32000, 7)));  // listed, long

    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() >= 3; }));
    // The predicate is never true, so the loop runs for the full 100 ms and a surplus frame has
    // time to turn up before the count is checked.
    runUntil(io, [] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(3u, receiver.frames.size());
    EXPECT_EQ(5003u, receiver.frames[0].type);
    EXPECT_EQ((std::vector<unsigned char>{'a', 'b', 'c', 'd'}), receiver.frames[0].payload);
    EXPECT_EQ(0x01020304u, receiver.frames[1].type);
    EXPECT_EQ(20u, receiver.frames[1].version);
    EXPECT_EQ(std::vector<unsigned char>(32000, 7), receiver.frames[2].payload);
    EXPECT_EQ(2u, log.at("WARN").size());  // the two malformed datagrams, as without the filter
}

TEST(IpcNetlink, FilterOfTooManyKindsOrWithoutASocketChangesNothing)
{
    boost::asio::io_service io;
    NetlinkConnection unopened(io);
    EXPECT_EQ(IPC_RESULT_SOCKET_CREATE_FAILED_ERROR, unopened.acceptOnly({5003}));

    Receiver receiver(io);
    std::vector<uint32_t> many;
    for (uint32_t id = 1; id <= 201; ++id)
        many.push_back(id);
    // A list that is too long gives the same code as a missing socket, so a caller cannot tell the
    // two apart by the result.
    EXPECT_EQ(IPC_RESULT_SOCKET_CREATE_FAILED_ERROR, receiver.connection.acceptOnly(many));
    many.pop_back();
    EXPECT_EQ(IPC_RESULT_SUCCESS, receiver.connection.acceptOnly(many));  // 200 fit
    RawBusSocket peer;
    // The three frames probe the edges of the list 1 to 200: its last id, the one just removed and
    // its first. Had 201 passed, it would be frames[1] in place of 1.
    peer.send(busFrame(200, 10, {1}));
    peer.send(busFrame(201, 10, {2}));
    peer.send(busFrame(1, 10, {3}));
    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() >= 2; }));
    runUntil(io, [] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(2u, receiver.frames.size());
    EXPECT_EQ(200u, receiver.frames[0].type);
    EXPECT_EQ(1u, receiver.frames[1].type);
}

TEST(IpcNetlink, OwnFramesNeverComeBack)
{
    boost::asio::io_service io;
    Receiver receiver(io);
    RawBusSocket peer;
    const std::vector<unsigned char> own = pattern(4);
    // The connection's own frame goes out before the peer's, so if it came back it would be
    // frames[0], with type 5003 instead of 5002.
    ASSERT_EQ(IPC_RESULT_SUCCESS, receiver.connection.send(5003, 10, own.data(), 4));
    peer.send(busFrame(5002, 10, {1}));
    ASSERT_TRUE(runUntil(io, [&] { return !receiver.frames.empty(); }));
    runUntil(io, [] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(1u, receiver.frames.size());
    EXPECT_EQ(5002u, receiver.frames[0].type);
}

TEST(IpcNetlink, ResponseGoesToTheLastSenderOnlyAndSendsGoToAllAgain)
{
    boost::asio::io_service io;
    Receiver receiver(io);
    RawBusSocket requester(4242), observer;
    requester.send(busFrame(5002, 10, {1}, 4242));
    // The request has to be read before sendResponse is called, because a response goes to the
    // sender of the last frame the connection received.
    ASSERT_TRUE(runUntil(io, [&] { return !receiver.frames.empty(); }));
    std::vector<unsigned char> datagram;
    // This also takes the request off the observer's queue. The next frame there is then 6001 if
    // the response went to the requester alone, or 6000 if it was broadcast.
    ASSERT_TRUE(observer.receive(datagram));  // the observer saw the request
    EXPECT_EQ(5002u, get32(datagram, 16));

    const unsigned char byte = 7;
    EXPECT_EQ(IPC_RESULT_SUCCESS, receiver.connection.sendResponse(6000, 10, &byte, 1));
    // A plain send straight after the response checks that the destination does not stay set to
    // the requester; otherwise the observer would never get 6001.
    EXPECT_EQ(IPC_RESULT_SUCCESS, receiver.connection.send(6001, 10, &byte, 1));

    ASSERT_TRUE(requester.receive(datagram));
    EXPECT_EQ(6000u, get32(datagram, 16));
    ASSERT_TRUE(requester.receive(datagram));
    EXPECT_EQ(6001u, get32(datagram, 16));
    ASSERT_TRUE(observer.receive(datagram));
    EXPECT_EQ(6001u, get32(datagram, 16));  // the response was not broadcast
}

TEST(IpcNetlink, UnregisterStopsReadingQuietly)
{
    boost::asio::io_service io;
    Receiver receiver(io);
    EXPECT_TRUE(receiver.connection.isCallbackRegistered());
    // A failed read writes a line to stderr and throws, as ReadErrorWritesOneLineAndThrows shows.
    // A cancelled read also completes with an error code, but must do neither.
    testing::internal::CaptureStderr();
    EXPECT_EQ(IPC_RESULT_SUCCESS, receiver.connection.unregisterCallback());
    EXPECT_FALSE(receiver.connection.isCallbackRegistered());
    // When run() returns for lack of work the io_service is left stopped. It needs a reset before
    // it runs handlers again, which the runUntil at the end of this test depends on.
    EXPECT_NO_THROW(io.run());  // the cancelled read completes and the loop runs out of work
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // Registering again reads again.
    RawBusSocket peer;
    receiver.connection.registerCallback(boost::bind(&Receiver::take, &receiver, _1, _2, _3, _4));
    peer.send(busFrame(5002, 10, {1}));
    EXPECT_TRUE(runUntil(io, [&] { return receiver.frames.size() == 1; }));
}

TEST(IpcNetlink, FramesArrivingWithoutAReceiveFunctionAreDropped)
{
    boost::asio::io_service io;
    Receiver receiver(io);
    RawBusSocket peer;
    // The first frame's receive function unregisters itself: reading goes on, frames are dropped.
    receiver.connection.registerCallback([&](uint32_t type, uint32_t version, const unsigned char* d, uint32_t n) {
        receiver.take(type, version, d, n);
        // Kept as the last statement: unregistering from inside the callback could release the
        // function object that is running, so its captures are not used afterwards.
        receiver.connection.unregisterCallback();
    });
    peer.send(busFrame(5002, 10, {1}));
    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() == 1; }));
    peer.send(busFrame(5002, 10, {2}));
    peer.send(busFrame(5002, 10, {3}));
    runUntil(io, [] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(1u, receiver.frames.size());

    receiver.connection.registerCallback(boost::bind(&Receiver::take, &receiver, _1, _2, _3, _4));
    peer.send(busFrame(5002, 10, {4}));
    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() == 2; }));
    // Payload 4 directly after payload 1 shows that 2 and 3 were discarded, not held back for the
    // next registration.
    EXPECT_EQ(4, receiver.frames[1].payload[0]);
}

TEST(IpcNetlink, ConnectionDestroyedWhileItsReadIsQueued)
{
    boost::asio::io_service io;
    {
        // Destruction cancels the queued read, but its handler still runs later, from io.run(),
        // with an error code. It therefore has to notice the cancellation before it uses any
        // member of the connection. A read left pending would keep run() from returning.
        Receiver receiver(io);
    }
    RawBusSocket peer;
    peer.send(busFrame(5002, 10, {1}));
    EXPECT_NO_THROW(io.run());  // the cancelled read completes without touching the connection
}

TEST(IpcNetlink, ReadErrorWritesOneLineAndThrows)
{
    boost::asio::io_service io;
    ProbedConnection connection(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, connection.initialize());
    testing::internal::CaptureStderr();
    const boost::system::error_code error(EBADF, boost::system::system_category());
    try {
        // The handler is called directly with a made-up error. No read took place, and the 12 only
        // has to show up in the text.
        connection.readHandler(error, 12);
        ADD_FAILURE() << "no exception";
    } catch (const NetlinkReadException& e) {
        // BOOST_THROW_EXCEPTION attaches the name of the throwing function. get_error_info returns
        // null where it is absent, so a plain throw statement would fail here.
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_function>(e));
    }
    // EBADF is 9 on Linux. The system's text is expected twice, once from strerror and once from
    // the error code's own message.
    EXPECT_EQ("Error reading the netlink IPC: 9;" + std::string(std::strerror(EBADF)) + ";" + error.message() +
                  "; bytes_transferred = 12\n",
              testing::internal::GetCapturedStderr());
}

TEST(IpcNetlink, UninitialisedConnectionRefusesWithoutTouchingBuffers)
{
    boost::asio::io_service io;
    NetlinkConnection connection(io);
    const unsigned char byte = 1;
    EXPECT_EQ(IPC_RESULT_SEND_MESSAGE_ERROR, connection.send(5002, 10, &byte, 1));
    EXPECT_EQ(IPC_RESULT_SEND_MESSAGE_ERROR, connection.sendResponse(5002, 10, &byte, 1));
    EXPECT_EQ(IPC_RESULT_SOCKET_CREATE_FAILED_ERROR,
              connection.registerCallback([](uint32_t, uint32_t, const unsigned char*, uint32_t) {}));
    EXPECT_FALSE(connection.isCallbackRegistered());
    // Unregistering succeeds even with no socket and nothing registered, so clean-up code can call
    // it without checking first.
    EXPECT_EQ(IPC_RESULT_SUCCESS, connection.unregisterCallback());
}

TEST(IpcNetlink, SocketNotReadForAWhileKeepsAFloodOfFrames)
{
    boost::asio::io_service io;
    Receiver receiver(io);  // registered, but its loop does not run while the flood arrives
    NetlinkConnection sender(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, sender.initialize());
    // Each datagram is 28 + 660 = 688 bytes, so 1400 of them put 963,200 bytes in the receive
    // queue, not counting the kernel's own overhead.
    const std::size_t count = 1400;
    std::vector<unsigned char> payload = pattern(660);
    for (uint32_t i = 0; i < count; ++i) {
        // The first four bytes carry a sequence number, copied in and out with memcpy so that
        // alignment does not matter. Finding i in frame i proves that no frame was lost or
        // reordered.
        std::memcpy(payload.data(), &i, 4);
        ASSERT_EQ(IPC_RESULT_SUCCESS, sender.send(1034, 40, payload.data(), 660));
    }
    ASSERT_TRUE(runUntil(io, [&] { return receiver.frames.size() == count; }));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t sequence;
        std::memcpy(&sequence, receiver.frames[i].payload.data(), 4);
        ASSERT_EQ(i, sequence);
        ASSERT_EQ(660u, receiver.frames[i].payload.size());
    }
}

TEST(IpcNetlink, OverflowIsOneWarningAndReadingGoesOn)
{
    LogCapture log;
    boost::asio::io_service io;
    Receiver receiver(io);
    NetlinkConnection sender(io);
    ASSERT_EQ(IPC_RESULT_SUCCESS, sender.initialize());
    // Far beyond the enlarged receive queue.
    const std::vector<unsigned char> payload = pattern(32756);
    // The flood comes to 2000 * 32784 = 65,568,000 bytes. Each send must still succeed, because a
    // full queue at one member is that member's loss and not an error for the sender.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(IPC_RESULT_SUCCESS, sender.send(1055, 10, payload.data(), 32756));

    // Opened only after the flood, so none of it lands in this socket's own queue.
    RawBusSocket peer;
    EXPECT_NO_THROW(runUntil(io, [&] { return !log.at("WARN").empty() && !receiver.frames.empty(); }));
    ASSERT_FALSE(receiver.frames.empty());
    EXPECT_LT(receiver.frames.size(), 2000u);
    // Once the queue has drained, new frames arrive again.
    EXPECT_NO_THROW(runUntil(io, [] { return false; }, std::chrono::milliseconds(300)));
    // Taken after the 300 ms of draining. If flood frames were still queued, the next one to
    // arrive could be of type 1055, and the check on back() would fail.
    const std::size_t before = receiver.frames.size();
    peer.send(busFrame(5002, 10, {1}));
    EXPECT_NO_THROW(runUntil(io, [&] { return receiver.frames.size() > before; }));
    ASSERT_GT(receiver.frames.size(), before);
    EXPECT_EQ(5002u, receiver.frames.back().type);
    const std::vector<LogCapture::Event> warnings = log.at("WARN");
    // Counted at the very end, so it covers the flood, the draining and the later frame: all the
    // lost datagrams together give a single warning.
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ("ipc.NetlinkConnection", warnings[0].logger);
}
