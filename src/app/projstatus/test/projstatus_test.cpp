// projstatus against projector-sim's Series-3 side: request, reply tokens, exit statuses and
// the password setting.
#include "hostile_peer.h"
#include "projector_sim_testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using projector_testing::ProjectorSim;
using projector_testing::write_file;

namespace {

// Runs the built projstatus program as a child process and compares its exit status, both output
// streams and the request it sent with what is expected. The fixture's tests talk to a projector
// simulator that serve starts on a fixed loopback port. The hostile-peer tests script a bare TCP
// peer step by step, to control where a reply breaks off, stalls or is cut. Apart from the
// password test, the tests that check a request expect the default password, so no password file
// may be present when they run.
const char kAddress[] = "127.0.0.4";
const int kPort = 3002;
// The path compiled into projstatus, so the password test works on the real location and has to
// clean it up.
const char kPasswordFile[] = "/quorin/etc/projstatus_password";

// Has to exceed the program's own waits: a silent peer costs one 3-second receive time-out, and
// one that trickles its reply can cost nearly two.
const int RUN_LIMIT_MS = 10000;  // longest projstatus may run before it is killed

testsupport::RunResult projstatus(const std::vector<std::string> &args)
{
    return testsupport::runProgram(PROJSTATUS_PATH, args, RUN_LIMIT_MS);
}

// The port is text so that a test can pass something that is no number. The projector name fills
// the first argument, which projstatus counts but does not use.
testsupport::RunResult query(const std::string &command, const std::string &port = std::to_string(kPort))
{
    return projstatus({"cinema-1", kAddress, port, command});
}

// Must match the program's usage text byte for byte, including the path it prints as its own name.
std::string usage()
{
    std::string p = PROJSTATUS_PATH;
    return "Usage:\n  " + p + ": -h\nUsage:\n  " + p +
           ": <projectorname> <ip> <port> <COMMANDS>\n              COMMANDS:\n"
           "                        get-dowser-status\n                        get-lamp-status\n"
           "Restrictions:\n              valid for: Christie Series-3\n";
}

// No simulator runs until a test calls serve, so a test that skips it finds nothing listening on
// kPort. serve must also come before lastRequest, which reads through sim_.
class Projstatus : public ::testing::Test {
protected:
    // A null reply starts the simulator without a reply option, for the case of a close without an
    // answer. A failed assertion here leaves serve but not the calling test.
    void serve(const char *reply)
    {
        std::vector<std::string> extra;
        if (reply)
            extra = {"--reply", reply};
        // Resetting straight to a new simulator would construct it while the old one still held
        // the port.
        sim_.reset();  // frees the port
        sim_.reset(new ProjectorSim("series3", kAddress, kPort, "", extra));
        ASSERT_TRUE(sim_->ready());
    }
    std::string lastRequest()
    {
        sim_->waitForLog("request ");
        std::string log = sim_->log();
        // One simulator may log several requests, so the last one is taken. The 8 skips the word
        // "request" and its blank, and the text runs to the end of that line.
        size_t at = log.rfind("request ");
        return at == std::string::npos ? "" : log.substr(at + 8, log.find('\n', at) - at - 8);
    }
    std::unique_ptr<ProjectorSim> sim_;
};

TEST_F(Projstatus, UsageText)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The option is compared with case, so -H fails although command names are accepted in either
    // case. The usage text goes to standard output even when the status is 255.
    const Case cases[] = {
        {{"-h"}, 0},
        {{"-H"}, 255},
        {{}, 255},
        {{"p", kAddress, "3002"}, 255},
        {{"p", kAddress, "3002", "get-lamp-status", "x"}, 255},
        {{"p", kAddress, "3002", "get-lamp-hours"}, 255},
    };
    for (const auto &c : cases) {
        testsupport::RunResult o = projstatus(c.args);
        EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(o.out, usage());
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(Projstatus, QueriesAndReplies)
{
    struct Case {
        std::string command;
        const char *reply;
        std::string sent_query;
        int status;
        std::string out;
    };
    // Values print as numbers, so 001 comes out as 1. In the third reply "!" separates the token
    // from the value, and the digits end at the "a". "(PWR)" yields the token "PWR)", which is no
    // status token and so no failure.
    const Case cases[] = {
        {"get-lamp-status", "(PWR 001)", "(PWR ?)", 0, "1"},
        {"GET-DOWSER-STATUS", "(SHU 0)", "(SHU ?)", 0, "0"},
        {"get-dowser-status", "(shu!12abc)", "(SHU ?)", 0, "12"},
        {"get-lamp-status", "(SHU 1)", "(PWR ?)", 0, "1"},  // the token is not matched with the query
        {"get-lamp-status", "(ERR 5)", "(PWR ?)", 0, ""},
        {"get-lamp-status", "(PWR)", "(PWR ?)", 0, ""},       // ")" does not end a token
        {"get-lamp-status", "(PWR !", "(PWR ?)", 255, ""},    // a status token with no value
        {"get-lamp-status", nullptr, "(PWR ?)", 255, ""},  // closed without answering
    };
    for (const auto &c : cases) {
        serve(c.reply);
        testsupport::RunResult o = query(c.command);
        EXPECT_EQ(o.status, c.status) << c.command << " " << (c.reply ? c.reply : "(none)");
        EXPECT_EQ(o.out, c.out) << (c.reply ? c.reply : "(none)");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(lastRequest(), "(UID \"SecretService\" \"Kv7rLm2q\")" + c.sent_query);
    }
}

TEST_F(Projstatus, AFullReplyIsReadAsText)
{
    // 1023 bytes are read of a longer reply, and they stay a terminated text.
    std::string reply = "(PWR 7 " + std::string(1500, 'x');
    // The reply has 1,508 bytes and no closing parenthesis, so reading ends when the text is full.
    serve(reply.c_str());
    testsupport::RunResult o = query("get-lamp-status");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "7");
    // Without any delimiter the search for a token runs through all 1,023 bytes and ends only at
    // the terminator.
    serve(std::string(1500, 'P').c_str());
    o = query("get-lamp-status");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
}

// Against a projector written from the protocol alone: one broken or hostile answer per case.
TEST(ProjstatusHostilePeer, BrokenReplies)
{
    using namespace hostile;
    const std::string request = "(UID \"SecretService\" \"Kv7rLm2q\")(PWR ?)";
    // The peer takes in the whole request before its next step, so that a close is an orderly end
    // and not a reset caused by unread bytes.
    const int kRequest = static_cast<int>(request.size());
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int status;
        std::string out;
    };
    // Bytes received before a time-out still count as the reply, which is why a missing
    // parenthesis gives 1. 2147483648 passes the digit loop and fails the check after the sign;
    // 4294967297 is stopped inside the loop. CR and LF are no delimiters, so they stay in the
    // token and spoil the match. The string with a leading zero byte needs its explicit length of
    // 8, or it would be empty.
    const Case cases[] = {
        {"a whole reply", {hostile::read(kRequest), send("(PWR 1)"), hold()}, 0, "1"},
        {"no delimiter after the value", {hostile::read(kRequest), send("(PWR 1"), hold()}, 0, "1"},
        {"the head, then silence", {hostile::read(kRequest), send("(PWR"), hold()}, 255, ""},
        {"the head and a blank, then the close", {hostile::read(kRequest), send("(PWR "), hostile::close()}, 255, ""},
        {"silence until the receive time-out", {hostile::read(kRequest), hold()}, 255, ""},
        {"closed before any byte", {hostile::read(kRequest), hostile::close()}, 255, ""},
        {"reset before any byte", {hostile::read(kRequest), reset()}, 255, ""},
        {"a value of 0", {hostile::read(kRequest), send("(PWR 0)"), hold()}, 0, "0"},
        {"a negative value", {hostile::read(kRequest), send("(PWR -3)"), hold()}, 0, "-3"},
        {"the largest value", {hostile::read(kRequest), send("(PWR 2147483647)"), hold()}, 0, "2147483647"},
        {"past the largest value", {hostile::read(kRequest), send("(PWR 2147483648)"), hold()}, 255, ""},
        {"far past it (reads as 1 when cut to 32 bits)", {hostile::read(kRequest), send("(PWR 4294967297)"), hold()}, 255, ""},
        {"a value that is no number", {hostile::read(kRequest), send("(PWR ?)"), hold()}, 255, ""},
        {"a zero byte first", {hostile::read(kRequest), send(std::string("\0(PWR 1)", 8)), hold()}, 0, ""},
        {"control bytes in the token", {hostile::read(kRequest), send("(PWR\r\n1)"), hold()}, 0, ""},
        {"a flood", {hostile::read(kRequest), flood("(PWR 1)xxxxxxxxxxxxxxxxxxxxxxxxxxxxx")}, 0, "1"},
    };
    // Each case gets a port of its own, from 3101 up, and so does not depend on the previous
    // listener's port being free again.
    int port = 3100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer(kAddress, ++port, c.steps);
        testsupport::RunResult o = query("get-lamp-status", std::to_string(port));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
        // Checks as well that nothing was sent beyond the one request.
        EXPECT_EQ(peer.received(), request);
    }
}

// A reply that TCP cuts anywhere reads as the whole reply: pieces of it are received until
// its closing parenthesis, the close of the connection or the receive time-out.
TEST(ProjstatusHostilePeer, RepliesCutAnywhere)
{
    using namespace hostile;
    const std::string request = "(UID \"SecretService\" \"Kv7rLm2q\")(PWR ?)";
    const int kRequest = static_cast<int>(request.size());
    const std::string reply = "(PWR 017)";
    struct Case {
        std::string what;
        std::vector<Step> steps;
        std::string out;
    };
    std::vector<Case> cases;
    // Nine bytes allow eight cuts. A cut after 6 leaves "(PWR 0", which would print 0 if the first
    // piece were taken as the whole reply. The pause lets the pieces arrive separately.
    for (size_t at = 1; at < reply.size(); ++at)
        cases.push_back({"cut after " + std::to_string(at) + " bytes",
                         {hostile::read(kRequest), send(reply.substr(0, at)), pause(50), send(reply.substr(at)), hold()},
                         "17"});
    // Nine pauses of 10 ms stay far below the 3 seconds the program allows for a reply.
    std::vector<Step> bytes{hostile::read(kRequest)};
    for (char c : reply) {
        bytes.push_back(send(std::string(1, c)));
        bytes.push_back(pause(10));
    }
    bytes.push_back(hold());
    cases.push_back({"one byte at a time", bytes, "17"});
    // No parenthesis ever comes here, so the close is what ends the reading.
    cases.push_back({"the value cut, then the close",
                     {hostile::read(kRequest), send("(PWR 0"), pause(50), send("17"), hostile::close()},
                     "17"});
    // A parenthesis inside a quoted part after the value, and a reply that fills the text in two
    // pieces with more behind it.
    cases.push_back({"a closing parenthesis inside a quoted part",
                     {hostile::read(kRequest), send("(PWR 017 \"a)"), pause(50), send("b\")"), hold()},
                     "17"});
    // The first piece has 8 + 500 = 508 bytes and the second brings the total to 1,023, which
    // fills the text. The 9 sent afterwards must not show up in the output.
    cases.push_back({"1,023 bytes in two pieces, then more",
                     {hostile::read(kRequest), send("(PWR 017" + std::string(500, ' ')), pause(50),
                      send(std::string(1023 - 508, ' ')), pause(50), send("(PWR 9)"), hold()},
                     "17"});
    int port = 3300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TcpPeer peer(kAddress, ++port, c.steps);
        testsupport::RunResult o = query("get-lamp-status", std::to_string(port));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(peer.received(), request);
    }
}

TEST_F(Projstatus, ConnectionFailures)
{
    // No simulator was started in this test, so the first connection finds no listener. The second
    // address fails because projstatus converts dotted addresses and looks up no names; in the
    // third, atoi turns "port" into 0.
    for (const auto &o : {query("get-lamp-status"),                                      // refused
                          projstatus({"p", "projector.local", "3002", "get-lamp-status"}),  // no IPv4 address
                          query("get-lamp-status", "port")}) {                            // port 0
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
}

// Needs to run as root, because the file must belong to root and is later given to another user.
// The file is removed before the end, since other tests expect the default password.
TEST_F(Projstatus, PasswordSetting)
{
    serve("(PWR 1)");
    // The result is ignored because the directory may exist already.
    mkdir("/quorin/etc", 0755);
    // The password ends at the first CR or LF, so neither the line ending nor the second line may
    // reach the request.
    write_file(kPasswordFile, "Zx9\r\nsecond line\n");
    chmod(kPasswordFile, 0600);
    testsupport::RunResult o = query("get-lamp-status");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "1");
    EXPECT_EQ(lastRequest(), "(UID \"SecretService\" \"Zx9\")(PWR ?)");
    // Eight characters are the longest password accepted. Mode 0400 passes too, as only group and
    // other permissions are refused.
    write_file(kPasswordFile, "12345678\n");
    chmod(kPasswordFile, 0400);
    EXPECT_EQ(query("get-lamp-status").status, 0);
    EXPECT_EQ(lastRequest(), "(UID \"SecretService\" \"12345678\")(PWR ?)");

    // Refused files: a line on standard error, status 255, no connection.
    size_t connections = sim_->log().size();
    struct Refused {
        std::string content;
        mode_t mode;
    };
    // 0601 sets a single bit for others, which is enough for a refusal. Nine characters are
    // refused rather than cut to eight, and a blank line counts as an empty password.
    for (const auto &r : {Refused{"Zx9\n", 0644}, Refused{"Zx9\n", 0640}, Refused{"Zx9\n", 0601},
                          Refused{"123456789\n", 0600}, Refused{"\n", 0600}, Refused{"", 0600}}) {
        write_file(kPasswordFile, r.content);
        chmod(kPasswordFile, r.mode);
        o = query("get-lamp-status");
        EXPECT_EQ(o.status, 255) << r.content << " " << r.mode;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // The message may name the file but must not reveal the password in it.
        EXPECT_EQ(o.err.find("Zx9"), std::string::npos);
        EXPECT_EQ(o.err.find("12345678"), std::string::npos);
    }
    write_file(kPasswordFile, "Zx9\n");
    chmod(kPasswordFile, 0600);
    // Content and mode are acceptable here, so the owner alone causes the refusal.
    ASSERT_EQ(chown(kPasswordFile, 1000, 0), 0);
    EXPECT_EQ(query("get-lamp-status").status, 255);
    unlink(kPasswordFile);
    // Opening refuses to follow the link, but the link itself exists, so the program fails instead
    // of falling back to the default.
    ASSERT_EQ(symlink("/etc/hostname", kPasswordFile), 0);
    EXPECT_EQ(query("get-lamp-status").status, 255);
    unlink(kPasswordFile);
    // A directory can be opened for reading, so this one is refused by the check for a regular
    // file.
    mkdir(kPasswordFile, 0700);
    EXPECT_EQ(query("get-lamp-status").status, 255);
    rmdir(kPasswordFile);
    // An unchanged log shows that none of the refused runs reached the simulator.
    EXPECT_EQ(sim_->log().size(), connections);

    // Without the file the default holds.
    o = query("get-lamp-status");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(lastRequest(), "(UID \"SecretService\" \"Kv7rLm2q\")(PWR ?)");
}

}  // namespace
