// The start-up handshake and value ownership between two processes over the real bus.
//
// The owner runs in a forked child: it owns a label before it attaches, then serves until the
// test tells it to report, over a pipe, every frame it was handed. The test process is the
// newcomer.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "BusTestSupport.h"
#include "RawBus.h"
#include "TestRecords.h"
#include "ipc/NetlinkConnection.h"

using namespace ipc;
using namespace ipc::test;
using namespace boost::placeholders;

namespace {

// A bus member as components build it, recording every frame its connection hands on.
struct Member {
    Member() : connection(boost::make_shared<NetlinkConnection>(io)) {}

    void attach()
    {
        connection->initialize();
        connection->registerCallback(boost::bind(&Member::take, this, _1, _2, _3, _4));
        manager.registerSendMessageCallback(boost::bind(&NetlinkConnection::send, connection, _1, _2, _3, _4));
    }

    void take(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
    {
        frames.push_back(Frame{type, version, std::vector<unsigned char>(data, data + length)});
        manager.invokeMessageCallbacks(static_cast<int32_t>(type), version, data, length);
    }

    boost::asio::io_service io;
    boost::shared_ptr<NetlinkConnection> connection;
    MessageManager manager;
    std::vector<Frame> frames;
};

struct Labels {
    void on(boost::shared_ptr<const VersionInfoMessage_10> record) { received.push_back(*record); }
    std::vector<VersionInfoMessage_10> received;
};

// A plain value with a number and a text: the version list, its count and its first entry's text.
VersionInfoMessage_10 label(int32_t serial, const char* text)
{
    VersionInfoMessage_10 record;
    std::memset(&record, 0, sizeof(record));
    record.count = serial;
    std::memcpy(record.versionPairs[0].value, text, std::strlen(text));
    return record;
}

// What the owner reports of one frame: type id and its first four payload bytes.
struct Seen {
    uint32_t type;
    int32_t first;
};

// The owner's side; never returns.
[[noreturn]] void runOwner(int commands, int reports)
{
    Member owner;
    owner.manager.assumeOwnership(boost::make_shared<VersionInfoMessage_10>(label(1, "owned before attach")));
    owner.attach();
    const char ready = 'R';
    ::write(reports, &ready, 1);

    boost::asio::posix::stream_descriptor control(owner.io, commands);
    char command = 0;
    boost::asio::async_read(control, boost::asio::buffer(&command, 1),
                            [&](const boost::system::error_code&, std::size_t) { owner.io.stop(); });
    owner.io.run();

    std::vector<Seen> seen;
    for (const Frame& f : owner.frames) {
        int32_t first = 0;
        std::memcpy(&first, f.payload.data(), std::min<std::size_t>(4, f.payload.size()));
        seen.push_back(Seen{f.type, first});
    }
    const uint32_t count = static_cast<uint32_t>(seen.size());
    ::write(reports, &count, sizeof(count));
    if (count > 0)
        ::write(reports, seen.data(), count * sizeof(Seen));
    ::_exit(0);
}

bool readAll(int fd, void* into, std::size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

TEST(IpcHandshake, NewcomerLearnsTheOwnersValueAndNobodyHearsItself)
{
    int commands[2], reports[2];
    ASSERT_EQ(0, ::pipe(commands));
    ASSERT_EQ(0, ::pipe(reports));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(commands[1]);
        ::close(reports[0]);
        runOwner(commands[0], reports[1]);
    }
    ::close(commands[0]);
    ::close(reports[1]);
    char ready = 0;
    ASSERT_TRUE(readAll(reports[0], &ready, 1));

    // 1. The newcomer attaches and announces; the owner answers with its value's bytes.
    Member newcomer;
    Labels labels;
    newcomer.manager.registerMessageCallback(&labels, &Labels::on, true);
    newcomer.attach();
    ASSERT_TRUE(runUntil(newcomer.io, [&] { return labels.received.size() == 1; }));
    const VersionInfoMessage_10 owned = label(1, "owned before attach");
    EXPECT_EQ(bytesOf(owned), bytesOf(labels.received[0]));

    // 2. The newcomer sets a new value: the owner adopts it and sends the same bytes again.
    const VersionInfoMessage_10 changed = label(2, "set by the newcomer");
    newcomer.manager.send(boost::make_shared<VersionInfoMessage_10>(changed), MessageManager::THROTTLE_BEHAVIOR_ENFORCE);
    ASSERT_TRUE(runUntil(newcomer.io, [&] { return labels.received.size() == 2; }));
    EXPECT_EQ(bytesOf(changed), bytesOf(labels.received[1]));

    // 3. A second announcement: the owner re-sends its current value, the adopted one.
    newcomer.manager.requestCurrentMessages();
    ASSERT_TRUE(runUntil(newcomer.io, [&] { return newcomer.frames.size() == 3; }));
    runUntil(newcomer.io, [] { return false; }, std::chrono::milliseconds(200));  // anything more would show

    ASSERT_EQ(3u, newcomer.frames.size());
    for (const Frame& f : newcomer.frames)
        EXPECT_EQ(1053u, f.type);  // no announcement of its own, none of the owner's (it came first)
    EXPECT_EQ(bytesOf(changed), newcomer.frames[2].payload);

    const char stop = 'Q';
    ASSERT_EQ(1, ::write(commands[1], &stop, 1));
    uint32_t count = 0;
    ASSERT_TRUE(readAll(reports[0], &count, sizeof(count)));
    std::vector<Seen> seen(count);
    ASSERT_TRUE(count == 0 || readAll(reports[0], seen.data(), count * sizeof(Seen)));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The owner heard the two announcements and the newcomer's value: none of its own frames.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(1000u, seen[0].type);
    EXPECT_EQ(getpid(), seen[0].first);
    EXPECT_EQ(1053u, seen[1].type);
    EXPECT_EQ(2, seen[1].first);
    EXPECT_EQ(1000u, seen[2].type);
    EXPECT_EQ(getpid(), seen[2].first);
    ::close(commands[1]);
    ::close(reports[0]);
}
