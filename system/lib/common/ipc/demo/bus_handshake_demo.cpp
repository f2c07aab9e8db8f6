// bus_handshake_demo owner [TEXT] | attach
//
// Shows the start-up handshake of the bus between two processes. The owner takes ownership of
// a value and keeps running; every member that attaches announces itself, and the owner sends
// its value again. The attaching member prints the value it learns and exits 0, or exits 1
// when no owner answers within 5 seconds.

#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "DemoRecords.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "ipc/Thread.h"

namespace {

using namespace boost::placeholders;
using ipc::DemoValueMessage_10;
using ipc::MessageManager;

constexpr int ATTACH_TIMEOUT_SECONDS = 5;
constexpr const char* DEFAULT_TEXT = "hello from the owner";
constexpr const char* USAGE = "usage: bus_handshake_demo owner [TEXT] | attach";

std::string textOf(const DemoValueMessage_10& value)
{
    return std::string(value.text, strnlen(value.text, sizeof(value.text)));
}

std::string describe(const DemoValueMessage_10& value)
{
    return "\"" + textOf(value) + "\" (serial " + std::to_string(value.serial) + ")";
}

// One bus member on its own event-loop thread: connection, manager, wiring.
class DemoMember : public ipc::Thread {
public:
    DemoMember(const std::string& name, const std::string& role)
        : ipc::Thread(name), role(role), connection(boost::make_shared<ipc::NetlinkConnection>(io)), timer(io)
    {
    }

    int exitCode = 0;

protected:
    // Builds the member's own state before the transport is attached.
    virtual void prepare() = 0;

    // Wires the connection and the manager both ways; false when the bus cannot be opened.
    bool attach()
    {
        if (connection->initialize() != ipc::IPC_RESULT_SUCCESS) {
            std::cout << role << ": cannot open the bus (netlink protocol 16; root needed)" << std::endl;
            exitCode = 1;
            return false;
        }
        connection->registerCallback(boost::bind(&MessageManager::invokeMessageCallbacks, &manager, _1, _2, _3, _4));
        manager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, connection, _1, _2, _3, _4));
        std::cout << role << ": attached to the bus as process " << getpid() << " and announced itself" << std::endl;
        return true;
    }

    void run() override
    {
        prepare();
        if (attach())
            io.run();
    }

    std::string role;
    boost::asio::io_service io;
    boost::shared_ptr<ipc::NetlinkConnection> connection;  // shared with the manager's send function
    MessageManager manager;
    boost::asio::deadline_timer timer;
};

class Owner : public DemoMember {
public:
    explicit Owner(const std::string& text) : DemoMember("DemoOwner", "owner"), text(text) {}

private:
    void prepare() override
    {
        value = boost::make_shared<DemoValueMessage_10>();
        value->serial = 1;
        std::strncpy(value->text, text.c_str(), sizeof(value->text) - 1);
        // Subscribed after the manager's own handlers: runs once the value has gone out again.
        manager.registerMessageCallback(this, &Owner::onPeerStarted, true);
        manager.assumeOwnership(value);
        manager.registerMessageCallback(this, &Owner::onValue, true);
        std::cout << "owner: assumed ownership of DemoValueMessage_10 (type " << DemoValueMessage_10::type()
                  << ", version " << DemoValueMessage_10::getVersion() << "): " << describe(*value) << std::endl;
        current = *value;
    }

    void onPeerStarted(boost::shared_ptr<const ipc::ThreadStartedMessage_10> message)
    {
        std::cout << "owner: peer " << message->thread_id << " started, re-sending " << describe(current) << std::endl;
    }

    void onValue(boost::shared_ptr<const DemoValueMessage_10> message)
    {
        current = *message;
        std::cout << "owner: a peer set the value to " << describe(current) << "; adopted and re-sent" << std::endl;
    }

    std::string text;
    boost::shared_ptr<DemoValueMessage_10> value;
    DemoValueMessage_10 current;  // what the holder sends now
};

class Attacher : public DemoMember {
public:
    Attacher() : DemoMember("DemoAttach", "attach") { exitCode = 1; }

private:
    void prepare() override
    {
        manager.registerMessageCallback(this, &Attacher::onValue, true);
        timer.expires_from_now(boost::posix_time::seconds(ATTACH_TIMEOUT_SECONDS));
        timer.async_wait(boost::bind(&Attacher::onTimeout, this, _1));
    }

    void onValue(boost::shared_ptr<const DemoValueMessage_10> message)
    {
        std::cout << "attach: received from the owner: " << describe(*message) << std::endl;
        exitCode = 0;
        io.stop();
    }

    void onTimeout(const boost::system::error_code& error)
    {
        if (error)
            return;
        std::cout << "attach: no owner answered within " << ATTACH_TIMEOUT_SECONDS << " s" << std::endl;
        io.stop();
    }
};

void setUpLogging()
{
    log4cxx::LayoutPtr layout = std::make_shared<log4cxx::PatternLayout>("%d [%t] %p %c - %m %n");
    log4cxx::BasicConfigurator::configure(std::make_shared<log4cxx::ConsoleAppender>(layout));
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string role = argc >= 2 ? argv[1] : "";
    if (argc == 2 && (role == "--help" || role == "-h")) {
        std::cout << USAGE << std::endl;
        return 0;
    }
    if (!((role == "owner" && argc <= 3) || (role == "attach" && argc == 2))) {
        std::cerr << USAGE << std::endl;
        return 2;
    }
    setUpLogging();

    if (role == "owner") {
        Owner owner(argc == 3 ? argv[2] : DEFAULT_TEXT);
        owner.start();
        owner.join();  // runs until killed
        return owner.exitCode;
    }
    Attacher attacher;
    attacher.start();
    attacher.join();
    return attacher.exitCode;
}
