// buswatch: the bus monitor. Without "send_msg" it watches the bus and prints one line for
// every message that passes (its class name, or with "dump_data true" the whole record);
// with "send_msg" it builds one message from the command line and sends it once.
//
// It is a bus client of the lowest level: one raw connection, no message manager, so it
// announces no start, owns no values and suppresses no repeats.
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/program_options.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/logger.h>

#include "command_line.h"
#include "ipc/NetlinkConnection.h"
#include "ipc/Thread.h"
#include "message_options.h"
#include "messages.h"
#include "route_options.h"

namespace po = boost::program_options;

namespace {

const char* const HELP_OPTION = "help";
const char* const DUMP_DATA_OPTION = "dump_data";
const char* const SEND_MSG_OPTION = "send_msg";

const char* const ROUTE_MESSAGE = "Set2chAES3OutputMessage_10";

// Exit statuses of the program's own failures.
const int EXIT_USAGE = -1;         // a command line that cannot be used
const int EXIT_LOG_SETUP = 1;      // logging could not be set up
const int EXIT_BUS_FAILURE = 1;    // the bus connection could not be opened or read

// The watch thread: one bus connection on its own event loop, every message printed on
// standard output from the reading thread, straight from the receive buffer.
class BusWatch : public ipc::Thread {
public:
    explicit BusWatch(bool dumpData);
    ~BusWatch() override;

    // True when the connection could not be opened or its reading failed. Read after join().
    bool failed() const { return busFailed; }

protected:
    // Opens the connection, starts reading and runs the event loop until it has no work.
    void run() override;
    // Prints one received message: its class name or record text, or the unrecognized line.
    void readHandler(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length);

private:
    boost::asio::io_service ioService;                          // the watch thread's event loop
    std::vector<boost::shared_ptr<ipc::NetlinkConnection>> conn; // the one connection run() opens
    bool dumpData;                                              // print records, not only names
    bool busFailed = false;                                     // the bus could not be used
};

BusWatch::BusWatch(bool dumpData)
    : ipc::Thread("BusWatch"), dumpData(dumpData)
{
}

BusWatch::~BusWatch()
{
    conn.clear();
}

void BusWatch::run()
{
    LOG4CXX_INFO(logger, "Thread started");
    conn.push_back(boost::shared_ptr<ipc::NetlinkConnection>(new ipc::NetlinkConnection(ioService)));
    const int opened = conn[0]->initialize();
    if (opened != ipc::IPC_RESULT_SUCCESS) {
        std::cerr << "buswatch: cannot open the bus connection (result " << opened << ")" << std::endl;
        busFailed = true;
        return;
    }
    conn[0]->registerCallback(boost::bind(&BusWatch::readHandler, this, boost::placeholders::_1,
                                          boost::placeholders::_2, boost::placeholders::_3,
                                          boost::placeholders::_4));
    try {
        ioService.run();
    } catch (const ipc::NetlinkReadException&) {
        // The connection has written its error line; watching cannot go on.
        busFailed = true;
    }
}

void BusWatch::readHandler(uint32_t type, uint32_t version, const unsigned char* data, uint32_t length)
{
    ipc::parseAndPrint(type, version, data, length, dumpData, std::cout);
}

// Sends the AES3 routing message built from the route options. Returns 0 when the bus
// connection opened (whatever the send did), its failure otherwise.
int sendRouteMessage(const po::variables_map& vm)
{
    boost::asio::io_service ioService;
    ipc::NetlinkConnection connection(ioService);
    const int opened = connection.initialize();
    if (opened != ipc::IPC_RESULT_SUCCESS)
        return opened;
    const boost::shared_ptr<ipc::Set2chAES3OutputMessage_10> record =
        WatcherParseProgramOptionsForSet2chAES3OutputMessage(vm);
    connection.send(ipc::Set2chAES3OutputMessage_10::type(), ipc::Set2chAES3OutputMessage_10::getVersion(),
                    reinterpret_cast<const unsigned char*>(record.get()), sizeof *record);
    return ipc::IPC_RESULT_SUCCESS;
}

// The send step: the routing message through the route group, every other through the
// generated options. Returns the program's exit status.
int sendStep(const po::variables_map& vm)
{
    const std::string& name = vm[SEND_MSG_OPTION].as<std::string>();
    const int result = name == ROUTE_MESSAGE ? sendRouteMessage(vm) : ipc::SendMessageWithProgramOptions(vm);
    if (result == ipc::IPC_RESULT_SOCKET_CREATE_FAILED_ERROR) {
        std::cerr << "buswatch: cannot open the bus connection (result " << result << "); nothing was sent"
                  << std::endl;
        return EXIT_BUS_FAILURE;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        log4cxx::BasicConfigurator::configure();
    } catch (const log4cxx::helpers::Exception&) {
        std::cerr << "Log initialization error" << std::endl;
        return EXIT_LOG_SETUP;
    }

    const unsigned lineLength = po::options_description::m_default_line_length;
    po::options_description options("BusWatch options", lineLength, lineLength / 2);
    options.add_options()
        (HELP_OPTION, "display help")
        (DUMP_DATA_OPTION, po::value<std::string>(), "specify whether to display message data:  true or false")
        (SEND_MSG_OPTION, po::value<std::string>(), "specify which message to send");
    WatcherAddProgramOptionsForSet2chAES3OutputMessage(options);
    ipc::AddProgramOptionsForMessages(options);

    po::variables_map vm;
    try {
        vm = parseCommandLine(argc, argv, options);
    } catch (const std::exception& e) {
        std::cerr << "error parsing command line: " << e.what() << std::endl;
        return EXIT_USAGE;
    }

    if (vm.count(HELP_OPTION)) {
        std::cout << options << std::endl;
        return 0;
    }

    const std::string dumpSetting = vm.count(DUMP_DATA_OPTION) ? vm[DUMP_DATA_OPTION].as<std::string>() : "false";
    if (dumpSetting != "true" && dumpSetting != "false") {
        std::cout << "Invalid dump_data option. Please specify true or false" << std::endl;
        std::cout << options << std::endl;
        return EXIT_USAGE;
    }

    if (vm.count(SEND_MSG_OPTION)) {
        try {
            return sendStep(vm);
        } catch (const ipc::TextOptionTooLong& e) {
            std::cerr << "error parsing command line: " << e.what() << std::endl;
            return EXIT_USAGE;
        }
    }

    BusWatch watch(dumpSetting == "true");
    watch.start();
    watch.join();
    watch.stop();
    return watch.failed() ? EXIT_BUS_FAILURE : 0;
}
