// buswatch on the bus: what it sends arrives byte for byte at another bus member and is
// printed by a watching buswatch; its command line, help text and exit statuses.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_service.hpp>

#include "ipc/NetlinkConnection.h"
#include "messages.h"
#include "test_process.h"

namespace {

using ProgramResult = testsupport::RunResult;
using RunningProgram = testsupport::ChildProcess;
using Bytes = std::vector<unsigned char>;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

const auto LINE_WAIT = 10s;      // bound on waiting for a line the watcher must print
const auto SILENCE_WAIT = 300ms; // how long nothing must arrive where nothing is sent
const int RUN_LIMIT_MS = 20000;  // longest a program may run before it is killed

// Runs the program to its end (killed after RUN_LIMIT_MS): its status and output.
ProgramResult runProgram(const Args& argv)
{
    // A program killed at the limit comes back with status -1, which no test here expects, so a
    // hang fails the status check.
    return testsupport::run(argv, RUN_LIMIT_MS);
}

// The watcher keeps running; its standard output is read line by line.
testsupport::ChildOptions watching()
{
    testsupport::ChildOptions options;
    options.outPipe = true;
    return options;
}

// One message as received. type and version have no initial value; next() sets them only when it
// returns true.
struct Frame {
    uint32_t type;
    uint32_t version;
    Bytes payload;
};

// A second bus member: one raw connection whose received frames are queued for the test.
class BusMember {
public:
    // The callback is registered before the reader thread starts, so the loop does not run without
    // it. A bus that cannot be opened throws while there is no thread yet to join.
    BusMember() : connection(ioService)
    {
        if (connection.initialize() != ipc::IPC_RESULT_SUCCESS)
            throw std::runtime_error("cannot open the bus");
        // Runs on the reader thread. The payload is copied because the test takes it from the
        // queue after the callback has returned.
        connection.registerCallback([this](uint32_t type, uint32_t version, const unsigned char* data, uint32_t length) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back({type, version, Bytes(data, data + length)});
            arrived.notify_all();
        });
        reader = std::thread([this] { ioService.run(); });
    }

    ~BusMember()
    {
        // stop() makes run() return, which lets join() end. Both must come before the members are
        // destroyed, as the reader still uses them, and destroying a joinable thread ends the
        // program.
        ioService.stop();
        reader.join();
    }

    void send(uint32_t type, uint32_t version, const Bytes& payload)
    {
        // A failed ASSERT_EQ returns from send() only; the calling test goes on, marked as failed.
        ASSERT_EQ(connection.send(type, version, payload.data(), static_cast<uint32_t>(payload.size())),
                  ipc::IPC_RESULT_SUCCESS);
    }

    // The next received frame, or false when none arrives within `timeout`.
    bool next(Frame& frame, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before waiting, so a frame already queued is returned at once,
        // and a wakeup with an empty queue goes on waiting for the rest of the timeout.
        if (!arrived.wait_for(lock, timeout, [this] { return !frames.empty(); }))
            return false;
        frame = std::move(frames.front());
        frames.pop_front();
        return true;
    }

private:
    boost::asio::io_service ioService;
    ipc::NetlinkConnection connection;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Frame> frames;  // received, not yet taken
    std::thread reader;        // runs ioService
};

// The record's whole memory, padding included, as sendRouteMessage() in buswatch puts its record
// on the bus.
template <typename T>
Bytes bytesOf(const T& record)
{
    const unsigned char* first = reinterpret_cast<const unsigned char*>(&record);
    return Bytes(first, first + sizeof record);
}

// The line that the catalogue's dispatcher prints for a frame, without its line end.
std::string printed(uint32_t type, uint32_t version, const Bytes& payload, bool dumpData)
{
    std::ostringstream os;
    // The watcher formats its lines with the same function, so comparing with this text checks
    // that type, version and bytes reached it intact, not how a record is worded.
    ipc::parseAndPrint(type, version, payload.data(), static_cast<uint32_t>(payload.size()), dumpData, os);
    std::string line = os.str();
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// A text shorter than head gives false. An empty head matches every text, so a caller that means
// "nothing" must check for emptiness itself.
bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

Args buswatch(const Args& args)
{
    Args argv = {BUSWATCH_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Waits until the watcher is reading the bus and all it printed so far is consumed: sends
// probes until one is printed, then a marker, and reads up to the marker's line. Returns the
// lines read on the way.
std::vector<std::string> syncWithWatcher(RunningProgram& watcher, BusMember& member)
{
    std::vector<std::string> seen;
    std::string line;
    bool probed = false;
    // A frame sent before the watcher has joined the bus is lost to it, so the probe is repeated:
    // up to 100 tries of 100 ms, about 10 s when the watcher stays silent.
    for (int attempt = 0; attempt < 100 && !probed; ++attempt) {
        member.send(ipc::PingRequestMessage_10::type(), ipc::PingRequestMessage_10::getVersion(), Bytes(4, 0));
        while (!probed && watcher.nextLine(line, 100ms)) {
            seen.push_back(line);
            probed = startsWith(line, "PingRequestMessage_10");
        }
    }
    EXPECT_TRUE(probed) << "the watcher printed no probe";
    // Several probes may have been sent before the first is printed. The marker follows them all,
    // so reading up to its line uses up theirs too: with three probes sent and one read, the other
    // two come before the marker.
    member.send(ipc::PingResponseMessage_10::type(), ipc::PingResponseMessage_10::getVersion(), Bytes(4, 0));
    while (watcher.nextLine(line, LINE_WAIT)) {
        seen.push_back(line);
        if (startsWith(line, "PingResponseMessage_10"))
            return seen;
    }
    ADD_FAILURE() << "the watcher did not print the marker";
    return seen;
}

std::string nextLine(RunningProgram& watcher)
{
    std::string line;
    EXPECT_TRUE(watcher.nextLine(line, LINE_WAIT)) << "the watcher printed nothing";
    return line;
}

struct Sent {
    const char* what;
    Args args;
    uint32_t type;
    uint32_t version;
    Bytes payload;
};

// Types and versions are written as numbers, not taken from type() and getVersion(), so the test
// also pins the numbers that travel on the bus.
std::vector<Sent> sentMessages()
{
    using namespace ipc;
    std::vector<Sent> sent;

    GlobalMuteMessage_10 mute = getDefault_GlobalMuteMessage_10();
    mute.mute = true;
    sent.push_back({"mute on", {"--send_msg", "GlobalMuteMessage_10", "--GlobalMuteMessage_10_mute", "true"},
                    1004, 10, bytesOf(mute)});

    GlobalMuteMessage_10 unmuted = getDefault_GlobalMuteMessage_10();
    unmuted.mute = false;
    sent.push_back({"no field options; dump_data accepted in send mode",
                    {"--dump_data", "true", "--send_msg", "GlobalMuteMessage_10"}, 1004, 10, bytesOf(unmuted)});

    PostBChainGainMessage_10 gain = getDefault_PostBChainGainMessage_10();
    gain.uigain = 75;
    sent.push_back({"fader value",
                    {"--send_msg", "PostBChainGainMessage_10", "--PostBChainGainMessage_10_uigain", "75"},
                    1003, 10, bytesOf(gain)});

    HostnameMessage_10 hostname = getDefault_HostnameMessage_10();
    std::memcpy(hostname.hostname, "srv1", 5);
    sent.push_back({"text field", {"--send_msg", "HostnameMessage_10", "--HostnameMessage_10_hostname", "srv1"},
                    1022, 10, bytesOf(hostname)});

    Bytes routes(16, 0);
    // Four routes of 4 bytes make 16, so route 2 starts at byte 8, with its lowest byte first
    // (little-endian).
    routes[8] = 5;
    sent.push_back({"route 2 only", {"--send_msg", "Set2chAES3OutputMessage_10", "--Set2chAES3OutputMessage_10_route_2", "5"},
                    1136, 10, routes});
    sent.push_back({"no routes", {"--send_msg", "Set2chAES3OutputMessage_10"}, 1136, 10, Bytes(16, 0)});

    Bytes outside(16, 0);
    // Route options are int, so -1 passes the check that refuses negative numbers for unsigned
    // options and goes out as four 0xff bytes. Route 3 starts at byte 12.
    std::memset(outside.data(), 0xff, 4);
    outside[12] = 99;
    sent.push_back({"routes outside the enumeration",
                    {"--send_msg", "Set2chAES3OutputMessage_10", "--Set2chAES3OutputMessage_10_route_0=-1",
                     "--Set2chAES3OutputMessage_10_route_3", "99"},
                    1136, 10, outside});

    SpeakerGroupsConfigMessage_10 groups = getDefault_SpeakerGroupsConfigMessage_10();
    groups.speakerCount = 0;
    sent.push_back({"largest record in one datagram", {"--send_msg", "SpeakerGroupsConfigMessage_10"},
                    1055, 10, bytesOf(groups)});

    const std::string uuid = "0b5e0f46-3c1d-4f0e-9d4e-2a7c51a3b8e2";
    ResponseMessage_10 response = getDefault_ResponseMessage_10();
    // size() + 1 takes the terminating zero along: 36 characters, 37 bytes.
    std::memcpy(response.msgUUID, uuid.c_str(), uuid.size() + 1);
    sent.push_back({"last record of the catalogue", {"--send_msg", "ResponseMessage_10", "--ResponseMessage_10_msgUUID", uuid},
                    9999, 10, bytesOf(response)});

    TestSignalOutputMessage_10 signal = getDefault_TestSignalOutputMessage_10();
    // The brackets are part of the option's name; no shell sees the arguments, so they need no
    // quoting.
    signal.isEnabledForSpeakerIndex[63] = 1;
    sent.push_back({"array element",
                    {"--send_msg", "TestSignalOutputMessage_10", "--TestSignalOutputMessage_10_isEnabledForSpeakerIndex[63]", "1"},
                    1036, 10, bytesOf(signal)});

    // In C++ even a struct without members has size 1, so one byte travels instead of an empty
    // payload.
    sent.push_back({"record without fields: its one byte is 0", {"--send_msg", "RebootMessage_10"}, 1052, 10, Bytes(1, 0)});
    return sent;
}

TEST(BusWatchSend, ReceivedByteForByteAndPrintedByAWatcher)
{
    BusMember member;
    RunningProgram watcher(buswatch({"--dump_data", "true"}), watching());
    syncWithWatcher(watcher, member);

    // One member and one watcher serve all cases. Each case takes one frame and one line, so a
    // duplicate shows up as a mismatch in the next case.
    for (const Sent& sent : sentMessages()) {
        SCOPED_TRACE(sent.what);
        const ProgramResult result = runProgram(buswatch(sent.args));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        Frame frame;
        // Leaves the test when no frame comes, since a late one would be taken for the next
        // case's. The test relies on the member's own probes not coming back to it.
        ASSERT_TRUE(member.next(frame, LINE_WAIT)) << "nothing arrived";
        EXPECT_EQ(frame.type, sent.type);
        EXPECT_EQ(frame.version, sent.version);
        EXPECT_EQ(frame.payload, sent.payload);
        EXPECT_EQ(nextLine(watcher), printed(sent.type, sent.version, sent.payload, true));
    }
    // No case follows the last one to expose a duplicate, so it is looked for here. The text after
    // << is evaluated only on failure, when extra has been filled.
    Frame extra;
    EXPECT_FALSE(member.next(extra, SILENCE_WAIT)) << "an extra frame of type " << extra.type;
}

TEST(BusWatchSend, NothingSentForUnknownNamesOrRefusedValues)
{
    struct Refused {
        const char* what;
        Args args;
        int status;
        const char* errHead;  // beginning of standard error; "" for nothing
        const char* outHead;  // beginning of standard output; "" for nothing
    };
    // Unknown message names end with status 0 and no output, as sendStep() reports only a
    // connection that could not be opened. EXIT_USAGE is -1, seen by the parent as 255, since only
    // the low 8 bits of an exit status reach it. The overlong text passes the parser and is
    // refused in the send step, under the same error heading.
    const std::vector<Refused> refused = {
        {"wrong case", {"--send_msg", "globalmutemessage_10"}, 0, "", ""},
        {"namespace prefix", {"--send_msg", "ipc::GlobalMuteMessage_10"}, 0, "", ""},
        {"another version", {"--send_msg", "GlobalMuteMessage_20"}, 0, "", ""},
        {"bad truth value", {"--send_msg", "GlobalMuteMessage_10", "--GlobalMuteMessage_10_mute", "maybe"}, 255,
         "error parsing command line: ", ""},
        {"route that is no integer", {"--send_msg", "Set2chAES3OutputMessage_10", "--Set2chAES3OutputMessage_10_route_1", "left"},
         255, "error parsing command line: ", ""},
        {"text too long for its field", {"--send_msg", "HostnameMessage_10", "--HostnameMessage_10_hostname", std::string(64, 'h')},
         255, "error parsing command line: the argument for option '--HostnameMessage_10_hostname' is 64 characters long", ""},
        {"option of a record without a group", {"--send_msg", "SecurityStatusMessage_10", "--SecurityStatusMessage_10_isTampered", "1"},
         255, "error parsing command line: ", ""},
        {"help wins", {"--help", "--send_msg", "GlobalMuteMessage_10"}, 0, "", "BusWatch options:"},
        {"invalid dump setting", {"--dump_data", "TRUE", "--send_msg", "GlobalMuteMessage_10"}, 255, "",
         "Invalid dump_data option. Please specify true or false\n"},
    };
    BusMember member;
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const ProgramResult result = runProgram(buswatch(r.args));
        EXPECT_EQ(result.status, r.status);
        EXPECT_TRUE(startsWith(result.err, r.errHead)) << result.err;
        EXPECT_TRUE(startsWith(result.out, r.outHead)) << result.out.substr(0, 200);
        if (!*r.errHead) {
            EXPECT_EQ(result.err, "");
        }
        if (!*r.outHead) {
            EXPECT_EQ(result.out, "");
        }
        Frame frame;
        // The program has ended by now, so waiting longer brings nothing new from it; nine cases
        // of 300 ms add about 2.7 s.
        EXPECT_FALSE(member.next(frame, SILENCE_WAIT)) << "sent a frame of type " << frame.type;
    }
}

TEST(BusWatchWatch, PrintsNamesRepeatsAndUnrecognizedMessages)
{
    BusMember member;
    RunningProgram watcher(buswatch({}), watching());
    const std::vector<std::string> seen = syncWithWatcher(watcher, member);
    EXPECT_EQ(seen.back(), "PingResponseMessage_10");

    const Bytes muted = {1};
    member.send(1004, 10, muted);
    // Both frames are sent before a line is read; two equal lines show that repeats are not
    // suppressed.
    member.send(1004, 10, muted);
    EXPECT_EQ(nextLine(watcher), "GlobalMuteMessage_10");
    EXPECT_EQ(nextLine(watcher), "GlobalMuteMessage_10");

    // A record is found by type and version together: 1234 is no known type, while 1004 below is
    // known but not in version 20.
    member.send(1234, 10, Bytes(4, 0));
    EXPECT_EQ(nextLine(watcher), "Unrecognized message of type 1234 and version 10");
    member.send(1004, 20, muted);
    EXPECT_EQ(nextLine(watcher), "Unrecognized message of type 1004 and version 20");
    member.send(1053, 10, Bytes(364, 0));
    EXPECT_EQ(nextLine(watcher), "VersionInfoMessage_10");
}

TEST(BusWatchWatch, LogsThreadStartAndPrintsWholeRecords)
{
    BusMember member;
    RunningProgram watcher(buswatch({"--dump_data=true"}), watching());
    const std::vector<std::string> seen = syncWithWatcher(watcher, member);
    // BasicConfigurator logs to standard output, so the log shares the pipe with the messages.
    // run() logs before it opens the connection, so this line must come before the marker.
    bool started = false;
    for (const std::string& line : seen)
        started = started || (line.find("Thread.BusWatch") != std::string::npos && line.find("Thread started") != std::string::npos);
    EXPECT_TRUE(started) << "no \"Thread started\" line of the logger Thread.BusWatch";
    // Type 1002, version 10 and four zero bytes are the marker that syncWithWatcher() sent, here
    // printed as a whole record.
    EXPECT_EQ(seen.back(), printed(1002, 10, Bytes(4, 0), true));

    ipc::MacroConfigurationMessage_50 macro = ipc::getDefault_MacroConfigurationMessage_50();
    macro.macroIndex = 3;
    member.send(1032, 50, bytesOf(macro));
    EXPECT_EQ(nextLine(watcher), printed(1032, 50, bytesOf(macro), true));
}

// Without the rights to join the bus the connection cannot be opened: nothing is sent or
// read, the failure is reported and the status is 1.
TEST(BusWatchBusFailure, ReportedWithoutSendingOrWatching)
{
    // setpriv changes user and groups and then becomes the program, so the status is the program's
    // own. The change needs root, so the test must run with that right.
    const Args unprivileged = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", BUSWATCH_PROGRAM};
    BusMember member;
    // Covers both send paths and the watch. sendStep() prints its line only for
    // IPC_RESULT_SOCKET_CREATE_FAILED_ERROR, so that value must be 4. Comparing the whole text
    // also tells this failure from one of setpriv itself.
    const std::vector<std::pair<Args, std::string>> runs = {
        {{"--send_msg", "GlobalMuteMessage_10", "--GlobalMuteMessage_10_mute", "true"},
         "buswatch: cannot open the bus connection (result 4); nothing was sent\n"},
        {{"--send_msg", "Set2chAES3OutputMessage_10"},
         "buswatch: cannot open the bus connection (result 4); nothing was sent\n"},
        {{}, "buswatch: cannot open the bus connection (result 4)\n"},
    };
    for (const auto& run : runs) {
        Args argv = unprivileged;
        argv.insert(argv.end(), run.first.begin(), run.first.end());
        const ProgramResult result = runProgram(argv);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, run.second);
        Frame frame;
        EXPECT_FALSE(member.next(frame, SILENCE_WAIT)) << "sent a frame of type " << frame.type;
    }
}

TEST(BusWatchCommandLine, HelpDumpSettingAndParseErrors)
{
    // Help is answered before the dump setting is checked, so the invalid TRUE does not matter
    // here.
    const ProgramResult help = runProgram(buswatch({"--help", "--dump_data", "TRUE"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    ASSERT_TRUE(startsWith(help.out, "BusWatch options:\n  --help "));
    // main() reserves half of the default 80 columns for descriptions, so they start after column
    // 40 and wrap there.
    EXPECT_NE(help.out.find("--dump_data arg                       specify whether to display message \n"
                            "                                        data:  true or false\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("specify which message to send"), std::string::npos);
    // The route group follows the program's own options; its caption comes again, empty,
    // among the generated groups.
    const std::string routeCaption = "\nSet2chAES3OutputMessage_10 options:\n";
    const size_t firstRoute = help.out.find(routeCaption);
    ASSERT_NE(firstRoute, std::string::npos);
    EXPECT_LT(firstRoute, help.out.find("ThreadStartedMessage_10 options:"));
    EXPECT_NE(help.out.find("--Set2chAES3OutputMessage_10_route_3 arg", firstRoute), std::string::npos);
    const size_t secondRoute = help.out.find(routeCaption, firstRoute + 1);
    ASSERT_NE(secondRoute, std::string::npos);
    // A line end right after the caption means a blank line follows, with no options listed.
    EXPECT_EQ(help.out.compare(secondRoute + routeCaption.size(), 1, "\n"), 0) << "the generated group is not empty";

    for (const char* setting : {"TRUE", "1", " true"}) {
        SCOPED_TRACE(setting);
        const ProgramResult invalid = runProgram(buswatch({"--dump_data", setting}));
        EXPECT_EQ(invalid.status, 255);
        // The setting is compared as exact text, so other case, 1 and a leading space are refused.
        // The help output serves as the expected option list.
        EXPECT_EQ(invalid.out, "Invalid dump_data option. Please specify true or false\n" + help.out);
    }

    // Parsing comes before help is answered, so --bogus fails even beside --help. The words extra
    // and send_msg, without dashes, belong to no option and are refused as positional arguments.
    const std::vector<Args> unparsable = {{"--no_such_option"}, {"--dump_data"}, {"--help", "--bogus"},
                                          {"--GlobalMuteMessage_10_mute", "true", "extra"},
                                          {"send_msg", "GlobalMuteMessage_10"}};
    for (const Args& args : unparsable) {
        SCOPED_TRACE(args[0]);
        const ProgramResult result = runProgram(buswatch(args));
        EXPECT_EQ(result.status, 255);
        EXPECT_TRUE(startsWith(result.err, "error parsing command line: ")) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
