#pragma once
// Helpers of the bus library's tests: recorded frames, a send function that records them, a
// queued in-memory wire between managers, a captured log and raw netlink sockets.

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "ipc/MessageManager.h"

namespace ipc {
namespace test {

struct Frame {
    uint32_t type;
    uint32_t version;
    std::vector<unsigned char> payload;
};

template <typename T>
std::vector<unsigned char> bytesOf(const T& record)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&record);
    return std::vector<unsigned char>(p, p + sizeof(T));
}

template <typename T>
T recordOf(const Frame& frame)
{
    T record;
    std::memset(&record, 0, sizeof(record));
    std::memcpy(&record, frame.payload.data(), std::min(frame.payload.size(), sizeof(T)));
    return record;
}

// A transport stand-in: records every frame and answers with a chosen result.
class FrameRecorder {
public:
    explicit FrameRecorder(IpcResult answer = IPC_RESULT_SUCCESS) : result(answer) {}

    IpcResult send(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
    {
        frames.push_back(Frame{type, version, std::vector<unsigned char>(data, data + length)});
        return result;
    }

    MessageManager::SendFunction function()
    {
        using namespace boost::placeholders;
        return boost::bind(&FrameRecorder::send, this, _1, _2, _3, _4);
    }

    // Frames of one type id.
    std::vector<Frame> ofType(uint32_t type) const
    {
        std::vector<Frame> matching;
        for (const Frame& f : frames)
            if (f.type == type)
                matching.push_back(f);
        return matching;
    }

    std::vector<Frame> frames;
    IpcResult result;
};

// Managers joined by an in-memory bus: what one sends is queued for every other member and
// delivered by pump(), never back to its sender, as the netlink relay does.
class InMemoryBus {
public:
    void attach(MessageManager& manager)
    {
        using namespace boost::placeholders;
        members.push_back(&manager);
        manager.registerSendMessageCallback(
            boost::bind(&InMemoryBus::send, this, members.size() - 1, _1, _2, _3, _4));
    }

    // Delivers queued frames (and what they cause) until the bus is quiet or limit frames
    // have gone; the number delivered.
    std::size_t pump(std::size_t limit = 10000)
    {
        std::size_t delivered = 0;
        while (!queue.empty() && delivered < limit) {
            Pending next = queue.front();
            queue.pop_front();
            members[next.to]->invokeMessageCallbacks(static_cast<int32_t>(next.frame.type), next.frame.version,
                                                     next.frame.payload.data(),
                                                     static_cast<uint32_t>(next.frame.payload.size()));
            ++delivered;
        }
        return delivered;
    }

    // Every frame sent, with its sender's index.
    std::vector<std::pair<std::size_t, Frame>> sent;

private:
    struct Pending {
        std::size_t to;
        Frame frame;
    };

    IpcResult send(std::size_t from, uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
    {
        Frame frame{type, version, std::vector<unsigned char>(data, data + length)};
        sent.emplace_back(from, frame);
        for (std::size_t to = 0; to < members.size(); ++to)
            if (to != from)
                queue.push_back(Pending{to, frame});
        return IPC_RESULT_SUCCESS;
    }

    std::vector<MessageManager*> members;
    std::deque<Pending> queue;
};

// Keeps every log event of the hierarchy while it lives.
class LogCapture {
public:
    struct Event {
        std::string logger;
        std::string level;
        std::string message;
    };

    LogCapture() : appender(std::make_shared<Appender>()) { log4cxx::Logger::getRootLogger()->addAppender(appender); }
    ~LogCapture() { log4cxx::Logger::getRootLogger()->removeAppender(appender); }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(appender->mutex);
        return appender->events;
    }

    std::vector<Event> at(const std::string& level) const
    {
        std::vector<Event> matching;
        for (const Event& e : events())
            if (e.level == level)
                matching.push_back(e);
        return matching;
    }

private:
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        void close() override {}
        bool requiresLayout() const override { return false; }

        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(Event{event->getLoggerName(), event->getLevel()->toString(), event->getRenderedMessage()});
        }

        mutable std::mutex mutex;
        std::vector<Event> events;
    };

    std::shared_ptr<Appender> appender;
};

}  // namespace test
}  // namespace ipc
