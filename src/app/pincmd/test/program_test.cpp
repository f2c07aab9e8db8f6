// pincmd against device-sim on port 5000, inside the sandbox.
#include "device_sim.h"
#include "hostile_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace pintest;

namespace {

// The output with the measured milliseconds replaced by N.
std::string untimed(const std::string &out)
{
    // The match takes in the closing " ms." so other digits in the output, such as the frame
    // bytes, stay exact. "done in 12 ms." becomes "done in N ms.", and so does the time in an
    // error line. The pattern is static, so it is compiled once for the whole table.
    static const std::regex ms(R"(in \d+ ms\.)");
    return std::regex_replace(out, ms, "in N ms.");
}

const int RUN_LIMIT_MS = 5000;  // longest pincmd may run before it is killed

// Runs the built program with the given arguments and hands back its output and exit status, which
// is what the tests here judge it by. The limit turns a hang into a failed case instead of a stuck
// test run.
testsupport::RunResult pincmd(const std::vector<std::string> &args)
{
    return testsupport::runProgram(PINCMD_PATH, args, RUN_LIMIT_MS);
}

struct Case {
    const char *what;
    std::vector<std::string> args;
    // The address is the one device-sim listens on, not the one pincmd is given, so a case can set
    // the two apart and prove which address was dialled.
    const char *listen; // nullptr: no server
    std::string script;
    std::string out;
    // A failed exchange still exits with 0. In the table 255 appears just where the connection
    // could not be made.
    int status;
    // An empty value is read together with the script. With an empty script too, the log must be
    // empty; with a script, the sent frame is simply not compared, as in most of the NAK cases.
    std::string sent; // the frame the server read, "" when none
};

// Written with N in place of the time, so it can be compared only with output that went through
// untimed(). The last byte is the sum of the two before it: 10 + 01 = 11.
const std::string kAck = "<- 0x10.0x01.0x11 [ACK] done in N ms.\n";

// The caller's text must bring its own closing bracket, since the bracket opened here is not
// closed. nak("01", "24", "undefined]") gives "<- 0x11.0x12.0x01.0x24 [NAK: undefined] done in N
// ms." The sum is passed in, not computed: 11 + 12 + 01 = 24.
std::string nak(const char *code, const char *sum, const char *text)
{
    return std::string("<- 0x11.0x12.0x") + code + ".0x" + sum + " [NAK: " + text + " done in N ms.\n";
}

TEST(PincmdProgram, OutputTable)
{
    const std::string record = "record\n";
    const std::string ack = record + s9p_reply("100111");
    auto nak_reply = [&](const char *frame) { return record + s9p_reply(frame); };
    const std::string play = "-> 0x20.0x01.0x21\n";
    // The argument holds 27 bytes, e6 and then 01 to 1a, while the expected frame stops at the
    // 25th, 18. The last two, 19 and 1a, must neither be sent nor enter the checksum.
    std::string long_code = "e6";
    std::string long_frame = "e6";
    for (int i = 1; i < 27; ++i) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", i);
        long_code += std::string(".") + b;
        if (i < 25)
            long_frame += b;
    }
    {
        // The checksum is the byte sum modulo 256 over the 25 bytes that are kept: 230 + 300 =
        // 530, which leaves 18, so the frame ends in 12 hex.
        auto fb = bytes(long_frame);
        uint8_t sum = 0;
        for (uint8_t v : fb)
            sum = (uint8_t)(sum + v);
        char b[3];
        snprintf(b, sizeof(b), "%02x", sum);
        long_frame += b;
    }
    // The same frame as pincmd prints it: the hex text cut into pairs, from "-> 0xe6.0x01" on to
    // the checksum.
    std::string long_sent = "-> 0x" + long_frame.substr(0, 2);
    for (size_t i = 2; i < long_frame.size(); i += 2)
        long_sent += ".0x" + long_frame.substr(i, 2);
    // The sent line is expected only when a valid reply came; after a bad reply the error line
    // stands alone. In "upper case and junk" the zz is skipped and the sum 21 + 1a + ff = 13a is
    // cut to 3a. The count in the first byte matters: 21 with one data byte is sent, 20 with one
    // is refused.
    const Case cases[] = {
        {"usage", {}, nullptr, "", "\nUsage : ./pincmd.out <s9pcode>\n", 0, ""},
        {"play", {"20.01"}, "127.0.0.1:5000", ack, play + kAck, 0, "200121"},
        {"codes spelt otherwise", {"20 1"}, "127.0.0.1:5000", ack, play + kAck, 0, "200121"},
        {"no separators", {"2001"}, "127.0.0.1:5000", ack, play + kAck, 0, "200121"},
        {"upper case and junk", {"21.1A.zz.fF"}, "127.0.0.1:5000", ack, "-> 0x21.0x1a.0xff.0x3a\n" + kAck,
         0, "211aff3a"},
        {"NAK undefined", {"20.01"}, "127.0.0.1:5000", nak_reply("11120124"),
         play + nak("01", "24", "undefined]"), 0, "200121"},
        {"NAK drive not ready", {"20.01"}, "127.0.0.1:5000", nak_reply("11120225"),
         play + nak("02", "25", "drive not ready]"), 0, ""},
        {"NAK bad checksum", {"20.01"}, "127.0.0.1:5000", nak_reply("11120427"),
         play + nak("04", "27", "bad checksum]"), 0, ""},
        {"NAK parity", {"20.01"}, "127.0.0.1:5000", nak_reply("11121033"),
         play + nak("10", "33", "Parity error]"), 0, ""},
        {"NAK overrun", {"20.01"}, "127.0.0.1:5000", nak_reply("11122043"),
         play + nak("20", "43", "Overrun error]"), 0, ""},
        {"NAK framing", {"20.01"}, "127.0.0.1:5000", nak_reply("11124063"),
         play + nak("40", "63", "Framing error]"), 0, ""},
        {"NAK time-out", {"20.01"}, "127.0.0.1:5000", nak_reply("111280a3"),
         play + nak("80", "a3", "TimeOut]"), 0, ""},
        {"NAK of two bits", {"20.01"}, "127.0.0.1:5000", nak_reply("11120629"),
         play + nak("06", "29", "unknown]"), 0, ""},
        {"the sent ACK frame", {"10.01"}, "127.0.0.1:5000", ack, "-> 0x10.0x01.0x11 [ACK]\n" + kAck, 0,
         "100111"},
        {"refused connection", {"20.01"}, nullptr, "", "Error: Failed to connect to 127.0.0.1\n", 255, ""},
        {"no byte in the code", {"zz"}, "127.0.0.1:5000", "", "", 0, ""},
        {"refused count", {"20.02.00"}, "127.0.0.1:5000", "", "s9p_misc: invalid arg\n-> Error in N ms.\n",
         0, ""},
        {"bad reply", {"20.01"}, "127.0.0.1:5000", record + s9p_reply("100112"), "-> Error in N ms.\n", 0,
         ""},
        {"address given", {"127.0.0.9", "20.01"}, "127.0.0.9:5000", ack, play + kAck, 0, "200121"},
        {"arguments after the second", {"127.0.0.9", "20.01", "30.00"}, "127.0.0.9:5000", ack, play + kAck,
         0, "200121"},
        {"default address, server elsewhere", {"20.01"}, "127.0.0.9:5000", "",
         "Error: Failed to connect to 127.0.0.1\n", 255, ""},
        {"address not four numbers", {"127.0.9", "20.01"}, "127.0.0.9:5000", "",
         "Error: Failed to connect to 127.0.9\n", 255, ""},
        {"bytes after the 25th", {long_code}, "127.0.0.1:5000", ack, long_sent + "\n" + kAck, 0, long_frame},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so the simulator is gone before the next case needs port 5000.
        std::unique_ptr<DeviceSim> sim;
        if (c.listen)
            sim.reset(new DeviceSim("tcp", c.listen, c.script));
        // The server has to exist before this call, because pincmd connects as soon as it runs.
        testsupport::RunResult r = pincmd(c.args);
        EXPECT_EQ(untimed(r.out), c.out);
        EXPECT_EQ(r.status, c.status);
        if (sim && r.status == 0) { // the client connected, so the server ends with it
            // The log is read after the simulator has ended, so a record still being handled is
            // not missed.
            sim->wait(3000);
            auto log = sim->log();
            if (c.sent.empty() && c.script.empty()) {
                EXPECT_TRUE(log.empty());
            } else if (!c.sent.empty()) {
                // Stops the test if nothing was logged, since the next line reads the first entry.
                ASSERT_GE(log.size(), 1u);
                EXPECT_EQ(log[0], s9p_record(c.sent));
            }
        }
    }
}

// A server that accepts but never answers: the error line after the 100 ms time-out. The
// upper bound only catches a wait that is not bounded; a busy machine may delay the line.
TEST(PincmdProgram, SilentServer)
{
    DeviceSim sim("tcp", "127.0.0.1:5000", "record\n");
    testsupport::RunResult r = pincmd({"20.01"});
    EXPECT_EQ(r.status, 0);
    std::smatch m;
    // The whole output must be this one line, so a printed frame or a second message fails too.
    // The raw output is matched here because the time itself is wanted.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(-> Error in (\d+) ms\.\n)"))) << r.out;
    int ms = std::stoi(m[1]);
    // The bound sits 5 ms under the nominal 100, to leave room for rounding in the measured time.
    EXPECT_GE(ms, 95);
    EXPECT_LE(ms, 3000);
}

// A server that floods the connection: the discard before the send ends, pincmd sends its
// frame while the flood goes on, fails the exchange and ends.
TEST(PincmdProgram, FloodingServer)
{
    hostile::TcpPeer peer("127.0.0.1", 5000, {hostile::flood(std::string(65536, 'x'), 4000), hostile::hold()});
    testsupport::RunResult r = pincmd({"20.01"});
    EXPECT_EQ(r.status, 0);
    // The flood of x bytes cannot pass for a reply, so the result is the error line without a sent
    // frame.
    EXPECT_EQ(untimed(r.out), "-> Error in N ms.\n");
    // Gives the peer up to 1000 x 5 ms, about 5 s, to finish before it is asked what it saw.
    for (int i = 0; i < 1000 && !peer.floodEnded(); ++i)
        usleep(5000);
    EXPECT_TRUE(peer.sentDuringFlood());
}

} // namespace
