// sdcpctl end to end against projector-sim: output, logged lines and exit statuses.
#include "hostile_peer.h"
#include "projector_sim_testing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using projector_testing::lines;
using projector_testing::ProjectorSim;
using projector_testing::readFile;

namespace {

// Each test runs the built sdcpctl binary as a child process against a simulated projector and
// compares its exit status, standard output and standard error with exact expected text. The
// fixture starts the simulator with a textual state, sdcpctl() runs the program and returns an
// Outcome, and the simulator is then asked which requests it received and what state it holds. A
// test therefore calls serve() before any run that needs a projector, and its checks on requests
// count everything sent since that call. The expected texts are part of the contract, so a
// reworded message in the program has to be changed here too.
struct Outcome {
    int status;
    std::string out;
    std::vector<std::string> err;  // without the logger's time stamps
};

// Runs the program once and removes the leading time stamp from each error line, so that "[Fri Dec
// 25 13:45:07 2026][ERROR]: x" is compared as "[ERROR]: x". Lines without a stamp pass unchanged,
// and empty lines are kept because some tests expect them.
Outcome sdcpctl(const std::vector<std::string> &args, int ms = 10000)
{
    // Static, so the pattern is compiled once for all runs. The day of the month may be padded
    // with a space, as in "Jan  5".
    static const std::regex stamp(R"(^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\])");
    const testsupport::RunResult p = testsupport::runProgram(SDCPCTL_PATH, args, ms);
    Outcome r;
    r.status = p.status;
    r.out = p.out;
    for (const auto &l : lines(p.err))
        r.err.push_back(std::regex_replace(l, stamp, ""));
    return r;
}

// The golden text holds a placeholder of 9 characters where the program prints the path it was
// started with. If the placeholder is absent, find() returns npos and replace() throws, which
// fails the test.
std::string usage()
{
    std::string golden = readFile(USAGE_GOLDEN);
    return golden.replace(golden.find("@PROGRAM@"), 9, SDCPCTL_PATH);
}

using Lines = std::vector<std::string>;

// Heads the report of a refused target or a failed request. The line after it carries the error
// text and is empty when there is none. A refused option value is logged without this heading.
const char kFailure[] = "An error appear:";

// Every test gets its own fixture object, so a simulator ends with the test that started it and
// the next test can bind the same port.
class Sdcpctl : public ::testing::Test {
protected:
    // The defaults are the address and port the program uses when no target is given, so most
    // tests need only a state.
    void serve(const std::string &state, std::vector<std::string> extra = {}, int port = 53484,
               const std::string &address = "127.0.0.1")
    {
        // The new simulator is constructed before the second reset() would destroy the old one, so
        // without this separate step both would want the port at the same time.
        sim_.reset();  // frees the port
        sim_.reset(new ProjectorSim("sdcp", address, port, state, extra));
        ASSERT_TRUE(sim_->ready());
    }
    std::unique_ptr<ProjectorSim> sim_;
};

TEST_F(Sdcpctl, UsageTextAndStatusOne)
{
    serve("");
    // Options match in any letter case, and a target without a command is treated like no command
    // at all. The usage goes to standard output, with status 1 rather than the 255 of the other
    // failures.
    for (const auto &args : std::vector<Lines>{{}, {"-h"}, {"--HELP"}, {"-p2"}, {"-P1"}, {"-p", "127.0.0.1:53484"}}) {
        Outcome r = sdcpctl(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out, usage()) << testing::PrintToString(args);
        EXPECT_TRUE(r.err.empty());
    }
    EXPECT_TRUE(sim_->requests().empty());
}

TEST_F(Sdcpctl, TargetArgumentsThatAreRefused)
{
    struct Case {
        Lines args;
        std::string logged;
    };
    // The port limits are tested from both sides: 0 and 65535 are refused here, 65534 is accepted
    // below. Text that is no number gets the same range message as 0, while a number too large for
    // 64 bits has a message of its own. The address "127.000.000.0001" has 16 characters, so with
    // its terminator it needs 17 bytes.
    const Case cases[] = {
        {{"-p"}, "[ERROR]: No ip address specified"},
        {{"-p", "127.0.0.5", "--get-input"}, "[ERROR]: Error: Invalid custom ip address: 127.0.0.5"},
        {{"-p", "127.0.0.5:65535", "--get-input"}, "[ERROR]: Invalid port range: 127.0.0.5:65535"},
        {{"-p", "127.0.0.5:0", "--get-input"}, "[ERROR]: Invalid port range: 127.0.0.5:0"},
        {{"-p", "127.0.0.5:port", "--get-input"}, "[ERROR]: Invalid port range: 127.0.0.5:port"},
        {{"-p", "127.0.0.5:99999999999999999999999", "--get-input"},
         "[ERROR]: Can't read port number: 127.0.0.5:99999999999999999999999"},
        {{"-p", "999.0.0.1:53484", "--get-input"}, "[ERROR]: Can't read ip address: 999.0.0.1:53484"},
        // An address part longer than its 16-byte field.
        {{"-p", "127.000.000.0001:53484", "--get-input"}, "[ERROR]: Can't read ip address: 127.000.000.0001:53484"},
        {{"-p", std::string(300, '1') + ":53484", "--get-input"},
         "[ERROR]: Can't read ip address: " + std::string(300, '1') + ":53484"},
    };
    for (const auto &c : cases) {
        Outcome r = sdcpctl(c.args);
        EXPECT_EQ(r.status, 255) << c.logged;
        EXPECT_EQ(r.err, (Lines{c.logged, kFailure, ""})) << c.logged;
        EXPECT_EQ(r.out, "");
    }
    // The address before the first colon, the port after the last; 65534 is accepted.
    serve("adj 07 1", {}, 65534, "127.0.0.5");
    // The "x" between the two colons is ignored, and the run must give the same result as the
    // plain form that follows.
    Outcome r = sdcpctl({"-p", "127.0.0.5:x:65534", "--get-input"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Input-B (Option)\n");
    r = sdcpctl({"-p", "127.0.0.5:65534", "--get-input"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Input-B (Option)\n");
}

TEST_F(Sdcpctl, NobodyListening)
{
    // No simulator is started here, so the connection to the second projector's port is refused;
    // 111 is the Linux number for that error.
    Outcome r = sdcpctl({"-p2", "--get-input"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, (Lines{"[ERROR]: Could not connect to host: 127.0.0.1:53485, reason: (111) Connection refused",
                            kFailure, ""}));
}

TEST_F(Sdcpctl, ProjectorTwoAndTheDefault)
{
    // The two simulators hold different inputs, so the printed name shows which of them answered.
    ProjectorSim second("sdcp", "127.0.0.1", 53485, "adj 07 2");
    ASSERT_TRUE(second.ready());
    serve("adj 07 0");
    EXPECT_EQ(sdcpctl({"-p2", "--get-input"}).out, "Input-C (MB)\n");
    EXPECT_EQ(sdcpctl({"-p1", "--get-input"}).out, "Input-A (DVI-D)\n");
    EXPECT_EQ(sdcpctl({"--GET-INPUT"}).out, "Input-A (DVI-D)\n");
    // A report redirected into a full disk is a failure.
    testsupport::RunResult full =
        testsupport::runProgram("/bin/sh", {"-c", "exec \"$0\" --get-input >/dev/full", SDCPCTL_PATH}, 10000);
    EXPECT_EQ(full.status, 255);
    EXPECT_NE(full.err.find(std::string(SDCPCTL_PATH) + ": could not write the output: "), std::string::npos) << full.err;
}

TEST_F(Sdcpctl, ValuesAreCheckedBeforeSending)
{
    serve("adj 07 1");
    struct Case {
        Lines args;
        std::string logged;
    };
    // Many values lie just outside a limit that another test uses from the inside: -51 against -50
    // for the lamp power, 21 against function 20, and 15 digits against the 16 of a serial code.
    // The wording differs between options and is compared exactly.
    const Case cases[] = {
        {{"--set-input", "3"}, "[ERROR]: --set-input: Wrong parameter"},
        {{"--set-input"}, "[ERROR]: --set-input: Missing parameter"},
        {{"--set-picture-mode", "0"}, "[ERROR]: --set-picture-mode: Wrong parameter"},
        {{"--set-lamp-power-status", "-51"}, "[ERROR]: --set-lamp-power-status: Wrong parameter"},
        {{"--set-lamp-direct", "49"}, "[ERROR]: --set-lamp-direct: Wrong parameter"},
        {{"--set-3D-mode", "10"}, "[ERROR]: --set-3D-mode: Wrong parameter"},
        {{"--set-master-V-shift", "512"}, "[ERROR]: --set-master-V-shift: Wrong argument"},
        {{"--set-lamp-control-mode", "2"}, "[ERROR]: --set-lamp-control-mode: Wrong argument"},
        {{"--set-dual-3D-V-bow", "-32"}, "[ERROR]: --set-dual-3D-V-bow: Wrong parameter"},
        {{"--set-test-pattern"}, "[ERROR]: --set-test-pattern: Missing parameter"},
        {{"--set-test-pattern", "basic", "Red"}, "[ERROR]: --set-test-pattern: Missing parameter"},
        {{"--set-test-pattern", "advanced"}, "[ERROR]: --set-test-pattern: Missing parameter"},
        {{"--set-test-pattern", "basic", "Pink", "3"}, "[ERROR]: --set-test-pattern: Wrong parameter"},
        {{"--set-test-pattern", "basic", "Red", "a"}, "[ERROR]: --set-test-pattern: Wrong parameter"},
        {{"--set-test-pattern", "advanced", "sepia"}, "[ERROR]: --set-test-pattern: Wrong argument"},
        {{"--set-test-pattern", "sometimes"}, "[ERROR]: --set-test-pattern: Wrong argument"},
        {{"--reset-filter-timer", "2"}, "[ERROR]: --reset-filter-timer: Wrong parameter"},
        {{"--reset-lamp-serial-code", "0123456789abcde"}, "[ERROR]: --reset-lamp-serial-code: Missing parameter"},
        {{"--set-function-name", "3"}, "[ERROR]: --set-function-name: Missing parameter"},
        {{"--set-function-name", "21", "x"}, "[ERROR]: --set-function-name: Invalid argument"},
        {{"--set-function-name", "-1", "x"}, "[ERROR]: --set-function-name: Invalid argument"},
        {{"--set-function-name", "99999999999999999999999", "x"}, "[ERROR]: --set-function-name: Invalid argument"},
        {{"--set-function-name", "3", std::string(32, 'n')}, "[ERROR]: --set-function-name: Invalid function name length"},
        {{"--save-function", "21"}, "[ERROR]: --save-function: Invalid argument"},
    };
    for (const auto &c : cases) {
        Outcome r = sdcpctl(c.args);
        EXPECT_EQ(r.status, 255) << c.logged;
        EXPECT_EQ(r.err, Lines{c.logged}) << c.logged;
    }
    // The simulator was running throughout, so an empty list shows that the values were refused
    // before anything was sent.
    EXPECT_TRUE(sim_->requests().empty());
    // A value error after a command that ran: that command keeps its effect.
    Outcome r = sdcpctl({"--get-input", "--set-input", "7", "--get-input"});
    // Commands run in the order given: the first query prints and sends its one request, the bad
    // value stops the run, and the last query is never sent.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Input-B (Option)\n");
    EXPECT_EQ(sim_->requests().size(), 1u);
}

TEST_F(Sdcpctl, SetsReachTheProjector)
{
    serve("adj 02 7");
    Outcome r = sdcpctl({"--set-picture-mode", "1", "--get-picture-mode", "--set-lamp-power-status", "-50",
                     "--set-test-pattern", "basic", "red", "3", "--get-test-pattern"});
    EXPECT_EQ(r.status, 0);
    std::smatch m;
    // The socket number varies between runs, so it is matched as digits. regex_match must cover
    // the whole output, so an extra line would fail the test.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("1\nsocket: (\\d+), data: 43\nRed 100% flat\n"))) << r.out;
    std::string state = sim_->state();
    // Picture modes count from 1 on the command line and from 0 in the projector, so mode 1 is
    // stored as 0.
    EXPECT_NE(state.find("adj 02 0x0000"), std::string::npos) << state;
    // Negative values travel as 16-bit two's complement: -50 is 65536 - 50 = 65486, or 0xffce.
    EXPECT_NE(state.find("adj 62 0xffce"), std::string::npos) << state;

    r = sdcpctl({"--set-test-pattern", "ADVANCED", "contrast_adjust_3d", "--get-test-pattern"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("socket: \\d+, data: c3\nContrast Adjust 3D\n"))) << r.out;
    r = sdcpctl({"--set-test-pattern", "basic", "BLACK", "0", "--get-test-pattern"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("socket: \\d+, data: 0\nBlack off\n"))) << r.out;
    // Two sets and one read give a single socket line, so that line comes from the read. "Black
    // off" is printed for data 80 here and for data 0 above.
    r = sdcpctl({"--set-test-pattern", "advanced", "white_full", "--set-test-pattern", "off", "--get-test-pattern"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("socket: \\d+, data: 80\nBlack off\n"))) << r.out;
    EXPECT_NE(sim_->state().find("adj 3d 0x0000"), std::string::npos);

    r = sdcpctl({"--reset-lamp-serial-code", "0123456789abcdef", "--reset-timer", "--reset-filter-timer", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Lamp serial code reset successfully\nTimer reset successfully\nFilter timer reset successfully\n");
    state = sim_->state();
    EXPECT_NE(state.find("status 46 0123456789abcdef"), std::string::npos) << state;
    EXPECT_NE(state.find("status 2d 00"), std::string::npos) << state;
    EXPECT_NE(state.find("status 23 01"), std::string::npos) << state;
    // A character that is no hexadecimal digit counts as 0.
    sdcpctl({"--reset-lamp-serial-code", "zz23456789ABCDEF"});
    EXPECT_NE(sim_->state().find("status 46 0023456789abcdef"), std::string::npos);

    r = sdcpctl({"--set-function-name", "3", "Scope", "--save-function", "3", "--power-on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    auto requests = sim_->requests();
    // Guards the indexes below, since size() - 2 would wrap around on a shorter list.
    ASSERT_GE(requests.size(), 3u);
    // Offsets count hex digits, two to a byte. The header takes 10 bytes (20 digits) and the fixed
    // start of the tunnel packet 11 (22 digits), where group and direction begin. These two bytes
    // and four more put the body at 20 + 34.
    EXPECT_EQ(requests[requests.size() - 2].substr(20 + 22, 4), "0300");  // group, write
    EXPECT_EQ(requests[requests.size() - 2].substr(20 + 34, 10), "011d030000");
    EXPECT_EQ(requests.back().substr(20 + 34, 12), "40542e000000");
}

TEST_F(Sdcpctl, QueriesOneAfterAnother)
{
    serve("adj 07 1\nadj 76 3\nadj 02 4\nadj 32 0x12\nadj ee 0xfffb\nname 1 Scope\n"
          "prop 1 1 20261225134507\nprop 1 2 01\nprop 1 3 02\n");
    Outcome r = sdcpctl({"--get-input", "--no-such-command", "--get-3D-mode"});
    EXPECT_EQ(r.status, 0);
    // An unknown command prints the usage in its place and the run goes on to the next command
    // with status 0.
    EXPECT_EQ(r.out, "Input-B (Option)\n" + usage() + "Single 3 (L-B/R-B)\n");
    r = sdcpctl({"--get-picture-mode", "--get-input-a-mode"});
    EXPECT_EQ(r.out, "5\nYPbPr Full\n");
    r = sdcpctl({"--get-dual-3D-H-tilt"});
    // The stored 0xfffb is read as a signed 16-bit value: 65531 - 65536 = -5.
    EXPECT_EQ(r.out, "Horizontal tilt: -5\n");
    // A dual-3D read that fails ends the run at once, without a message.
    r = sdcpctl({"--get-dual-3D-H-size", "--get-input"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.empty());

    r = sdcpctl({"--get-functions-name"});
    EXPECT_EQ(r.status, 0);
    // The list of names starts at function 1, whereas the properties below start at function 0.
    // Function 2 has no name in the state and is shown by a numbered default.
    EXPECT_EQ(r.out.substr(0, 18), "Scope\nFunction 02\n");
    std::string functions;
    // Fills all 21 functions, because the properties query fails at the first one that lacks them.
    // The value n % 5 gives function 0 the 3D mode "off" and function 1 "Single (MB)".
    for (int n = 0; n <= 20; ++n) {
        char f[128];
        snprintf(f, sizeof(f), "name %d F%d\nprop %d 1 20261225134507\nprop %d 2 %02x\nprop %d 3 00\n", n, n, n, n,
                 n % 5, n);
        functions += f;
    }
    sim_->setState(functions);
    r = sdcpctl({"--get-functions-properties"});
    EXPECT_EQ(r.status, 0);
    const std::string first_two =
        "Function: 0\nname: F0\ndate: 25/12/2026, 13:45:07\n3D mode: off\nAnamorphic mode: off\n\n"
        "Function: 1\nname: F1\ndate: 25/12/2026, 13:45:07\n3D mode: Single (MB)\nAnamorphic mode: off\n\n"
        "Function: 2\n";
    EXPECT_EQ(r.out.substr(0, first_two.size()), first_two);
    EXPECT_NE(r.out.find("Function: 20\nname: F20\n"), std::string::npos);
    sim_->setState("name 1 Scope\n");
    r = sdcpctl({"--get-functions-properties"});
    EXPECT_EQ(r.status, 255);  // function 0 has no properties
    EXPECT_EQ(r.err, (Lines{kFailure, "Item error: Invalid Item", "message length: 2"}));
}

TEST_F(Sdcpctl, AFailedRequestEndsTheRun)
{
    serve("adj 07 1");
    Outcome r = sdcpctl({"--get-lamp-status", "--get-input"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, (Lines{kFailure, "Item error: Invalid Item", "message length: 2"}));
    // Only the failed status read was sent; the input query after it never ran.
    EXPECT_EQ(sim_->requests().size(), 1u);

    // A 31-character name fails in the request layer, which adds no message.
    r = sdcpctl({"--set-function-name", "3", std::string(31, 'n')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, (Lines{kFailure, ""}));
    EXPECT_EQ(sim_->requests().size(), 1u);

    sim_->setState("fail result:01:06\n");
    r = sdcpctl({"--stand-by"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, (Lines{kFailure, "Range Error"}));
}

// A projector that answers a status read with an OK reply carrying no data: the run fails
// instead of reporting a power status read from its own request.
TEST(SdcpctlHostilePeer, AnEmptyOkReplyFailsTheQuery)
{
    // The reply is a bare 10-byte header whose last byte gives a data length of 0. The 19 in the
    // expected message equals the size of a tunnel packet with an empty body: 11 fixed bytes, 6
    // for group, direction and lengths, and 2 for checksum and end byte.
    hostile::TcpPeer peer("127.0.0.6", 53800,
                          {hostile::read(32), hostile::send(hostile::unhex("020a494b524b01700000")), hostile::hold()});
    Outcome r = sdcpctl({"-p", "127.0.0.6:53800", "--get-power-status"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, (Lines{kFailure, "Message too short (should be at least 19)", "message length: 0"}));
}

TEST_F(Sdcpctl, TheCommunitySetting)
{
    // The simulator expects a community other than the program's default, so a run succeeds only
    // once the setting file has been accepted.
    serve("adj 07 1", {"--community", "ABCD"});
    Outcome r = sdcpctl({"--get-input"});
    EXPECT_EQ(r.err, (Lines{kFailure, "Community error: Different Community", "message length: 2"}));
    mkdir("/quorin/etc", 0755);
    // Three characters, five characters and an empty file all leave the run failing.
    for (const char *other : {"ABC\n", "ABCDE\n", ""}) {
        projector_testing::write_file("/quorin/etc/sdcp_community", other);
        EXPECT_EQ(sdcpctl({"--get-input"}).status, 255) << other;
    }
    // Only the first line counts, and its carriage return is dropped.
    projector_testing::write_file("/quorin/etc/sdcp_community", "ABCD\r\nmore\n");
    r = sdcpctl({"--get-input"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Input-B (Option)\n");
    // The file is shared by every run of the program, so leaving it would make later tests send
    // the wrong community.
    unlink("/quorin/etc/sdcp_community");
}

TEST_F(Sdcpctl, DiagnosticCommands)
{
    serve("adj 07 1", {"--fail", "echo-stop:5"});
    Outcome r = sdcpctl({"--debug-test-1", "--get-input"});
    EXPECT_EQ(r.status, 0);
    // The echo test numbers its requests from 0, so ids 0 to 5 make six requests and the input
    // query is the seventh. A failed diagnostic is only reported: the next command still runs and
    // the status stays 0.
    EXPECT_EQ(r.out, "execution failure at iteration: 5\ninvalid id received: sent: 5, received: 4\nInput-B (Option)\n");
    auto requests = sim_->requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].substr(20 + 34), "00700400000000f85a");
    EXPECT_EQ(requests[4].substr(20 + 34, 14), "00700404000000");

    r = sdcpctl({"--debug-test-2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "well done\n");
    requests = sim_->requests();
    EXPECT_EQ(requests[requests.size() - 2].substr(20 + 34, 12), "405478000000");
    EXPECT_EQ(requests.back().substr(20 + 34, 12), "855a7f000000");

    sim_->setState("fail result:01:06\n");
    // Given twice because the error text gathers within one run: the second report repeats the
    // first text before its own.
    r = sdcpctl({"--debug-test-2", "--debug-test-2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zoom_s failed, ret code: -1, str: Range Error\n"
                     "zoom_s failed, ret code: -1, str: Range Error\nRange Error\n");
}

}  // namespace
