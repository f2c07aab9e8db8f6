#pragma once
// Test side: one bus member on the real bus, as a web server worker builds it: a connection,
// a manager and a bus thread running the connection's event loop, with sends from any thread
// serialised by one lock around the connection's single send buffer.
//
// Usage: construct, register the subscribers on manager (or build the objects that do),
// then attach(); the destructor stops the loop and joins the thread.

#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"

namespace ipc {
namespace test {

class BusMember {
public:
    BusMember() : connection(boost::make_shared<NetlinkConnection>(io)) {}
    ~BusMember() { stop(); }
    BusMember(const BusMember&) = delete;
    BusMember& operator=(const BusMember&) = delete;

    // Opens the bus, starts the bus thread and attaches the send path from it (which
    // announces the member), as the web service does; returns once the path is attached.
    void attach()
    {
        using namespace boost::placeholders;
        if (connection->initialize() != IPC_RESULT_SUCCESS)
            throw std::runtime_error("cannot open the bus");
        connection->registerCallback(boost::bind(&MessageManager::invokeMessageCallbacks, &manager, _1, _2, _3, _4));
        std::promise<void> attached;
        io.post([this, &attached]() {
            manager.registerSendMessageCallback(boost::bind(&BusMember::serialisedSend, this, _1, _2, _3, _4));
            attached.set_value();
        });
        work.reset(new boost::asio::io_service::work(io));
        thread = std::thread([this]() { io.run(); });
        attached.get_future().wait();
    }

    void stop()
    {
        work.reset();
        io.stop();
        if (thread.joinable())
            thread.join();
    }

    MessageManager manager;

private:
    IpcResult serialisedSend(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
    {
        boost::lock_guard<boost::mutex> lock(sendLock);
        return connection->send(type, version, data, length);
    }

    boost::asio::io_service io;
    boost::shared_ptr<NetlinkConnection> connection;
    boost::mutex sendLock;
    std::unique_ptr<boost::asio::io_service::work> work;
    std::thread thread;
};

}  // namespace test
}  // namespace ipc
