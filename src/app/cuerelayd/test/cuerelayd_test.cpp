// cuerelayd against gpio-sim on the fixed ports, inside the sandbox.
#include "cuerelayd.h"
#include "sgpio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Child = std::unique_ptr<testsupport::ChildProcess>;
using testsupport::readFile;

// Starts args with standard output and error into the files out and err.
Child spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err)
{
    return std::make_unique<testsupport::ChildProcess>(args, testsupport::outputTo(out, err));
}

// Its exit status (-1 after a signal), or -2 when it had not ended within ms (it is then
// killed).
int waitExit(const Child &child, int ms = 5000)
{
    return child->exitWithin(ms);
}

sockaddr_in relayAddress()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(QRNSIGNAL_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int connectTcp()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = relayAddress();
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// What arrives within ms on the socket ("" for nothing).
std::string receive(int s, int ms = 300)
{
    std::string out;
    pollfd p{s, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buf[4096];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        ms = 50;
    }
    return out;
}

// "<size><body><checksum>\r\n" with a checksum that verifies, or with "??" when given.
std::string command(const std::string &body, const std::string &sum = "")
{
    std::string head = std::to_string(body.size() + 6) + body;
    if (!sum.empty())
        return head + sum + "\r\n";
    unsigned total = 0;
    for (unsigned char c : head)
        total += c;
    char tail[8];
    snprintf(tail, sizeof(tail), "0x%02x\r\n", total & 0xff);
    return head + tail;
}

std::string forwarded(const std::string &value)
{
    unsigned char d[SGPIO_DATAGRAM] = {'S', 'G', 'P', 'I', 'O', 0, 0, 0, 2};
    memcpy(d + 12, value.data(), value.size() < 63 ? value.size() : 63);
    std::string hex = "128 ";
    char two[3];
    for (unsigned char b : d) {
        snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    return hex;
}

class Relay : public testing::Test {
protected:
    void SetUp() override
    {
        gpio_ = spawn({GPIO_SIM_PATH, "--log", "/tmp/gpio.log"}, "/tmp/gpio.out", "/tmp/gpio.err");
        relay_ = spawn({CUERELAYD_PATH, "-v"}, "/tmp/relay.out", "/tmp/relay.err");
        for (int i = 0; i < 200; ++i) {
            int s = connectTcp();
            if (s >= 0) {
                close(s);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        testsupport::waitUntil([] { return !readFile("/tmp/gpio.err").empty(); }, 2000);
    }
    void TearDown() override
    {
        relay_.reset();
        gpio_.reset();
    }
    // Sends over UDP and returns the response ("" for none).
    std::string udp(const std::string &text)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = relayAddress();
        sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        std::string r = receive(s);
        close(s);
        return r;
    }
    std::string tcp(const std::string &text)
    {
        int s = connectTcp();
        send(s, text.data(), text.size(), 0);
        std::string r = receive(s);
        close(s);
        return r;
    }
    std::vector<std::string> gpioLines()
    {
        std::vector<std::string> out;
        std::istringstream in(readFile("/tmp/gpio.log"));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

    Child gpio_, relay_;
};

TEST_F(Relay, CommandsOverTcpAndUdp)
{
    struct Row {
        const char *name;
        std::string sent;
        std::string response;
        std::string value;  // forwarded value; empty: nothing forwarded
    };
    const std::string example = "23,SIG,door,open,Y,0xe3\r\n";
    const std::string longName(20, 'n');
    const std::string longValue(100, 'v');
    const std::vector<Row> rows = {
        {"the example", example, "26,RSP,door,SUCCESS,0,0x36\r\n", "open"},
        {"no reply asked", command(",SIG,door,open,N,"), "", "open"},
        {"no checksum", "23,SIG,door,open,Y,??\r\n", "26,RSP,door,SUCCESS,0,0x36\r\n", "open"},
        {"wrong checksum", "23,SIG,door,open,Y,0xe4\r\n", "35,RSP,door,INVALID CHECKSUM,3,0x", ""},
        {"quoted with escapes", command(",SIG,door,\"op\\\"en \\\\ \\x\",Y,", "??"), "26,RSP,door,SUCCESS,0,0x36\r\n",
         "op\"en \\ \\x"},
        {"name cut to 15", command(",SIG," + longName + ",on,Y,"), "37,RSP," + longName.substr(0, 15) + ",SUCCESS,0,0x",
         "on"},
        {"not a signal command", command(",SET,door,open,Y,"), "31,RSP,0,INVALID COMMAND,1,0x", ""},
        {"value cut to 63", command(",SIG,door," + longValue + ",Y,"), "26,RSP,door,SUCCESS,0,0x36\r\n", longValue},
        {"empty value", command(",SIG,door,,Y,"), "33,RSP,door,FORWARD FAILED,2,0x", ""},
        {"no closing quotation mark", command(",SIG,door,\"open,Y,", "??"), "34,RSP,door,INVALID COMMAND,1,0x", ""},
        {"bad reply flag", command(",SIG,door,open,X,"), "34,RSP,door,INVALID COMMAND,1,0x", ""},
    };
    for (bool overTcp : {true, false}) {
        for (const auto &r : rows) {
            size_t before = gpioLines().size();
            std::string got = overTcp ? tcp(r.sent) : udp(r.sent);
            EXPECT_EQ(got.substr(0, r.response.size()), r.response) << r.name << (overTcp ? " over tcp" : " over udp");
            if (!r.response.empty()) {
                EXPECT_EQ(got.size(), r.response.back() == '\n' ? r.response.size() : r.response.size() + 4) << r.name;
            }
            std::vector<std::string> lines = gpioLines();
            if (r.value.empty()) {
                EXPECT_EQ(lines.size(), before) << r.name;
            } else {
                ASSERT_EQ(lines.size(), before + 1) << r.name;
                EXPECT_EQ(lines.back(), forwarded(r.value)) << r.name;
            }
        }
    }
}

// What a broken or hostile peer sends, over both channels: nothing may be answered that has no
// usable size field, and the relay goes on answering.
TEST_F(Relay, HostileFormsOverTcpAndUdp)
{
    struct Row {
        const char *name;
        std::string sent;
        std::string response;  // prefix of the answer; empty: none
        std::string value;     // forwarded value; empty: nothing forwarded
        bool tcp = true, udp = true;
    };
    const std::string fitting(16359, 'v');  // a total of exactly 16,383 bytes
    const std::string atLimit = command(",SIG,door," + fitting + ",Y,", "??");
    const std::string pastLimit = command(",SIG,door," + fitting + "v,Y,", "??");
    const std::vector<Row> rows = {
        {"no comma at all", "no comma in these bytes at all\r\n", "", ""},
        {"an empty datagram", "", "", "", false, true},
        {"no comma, exactly a head", "0123456789abcdef", "", ""},
        // Over TCP the bytes after a dropped head are the next head.
        {"a size field longer than its work field", "00000000000000023,SIG,door,open,Y,??\r\n", "", "", false, true},
        {"size zero", "0,SIG,door,open,Y,??\r\n", "", ""},
        {"negative size", "-5,SIG,door,open,Y,??\r\n", "", ""},
        {"size far past the limit", "99999999999999,SIG,door,open,Y,??\r\n", "", ""},
        {"no digits in the size field", "\x01\x02\xff,SIG,door,open,Y,??\r\n", "", ""},
        {"total exactly at the limit", atLimit, "26,RSP,door,SUCCESS,0,0x36\r\n", fitting},
        {"total one past the limit", pastLimit, "", ""},
        {"a zero byte in the value", std::string("23,SIG,door,op\0n,Y,0xe3\r\n", 25), "34,RSP,door,INVALID COMMAND,1,0x",
         ""},
        {"control bytes as the name", command(",SIG,\x1b[2J\x07,open,Y,"), "", "open"},
        // A total of 16 or less is complete in the first receive: its first bytes, the rest dropped.
        {"a total shorter than the head", "3,SIG,door,open,Y,??\r\n", "31,RSP,0,INVALID COMMAND,1,0xbc\r\n", "", true,
         false},
    };
    for (bool overTcp : {true, false}) {
        for (const auto &r : rows) {
            if (!(overTcp ? r.tcp : r.udp))
                continue;
            size_t before = gpioLines().size();
            std::string got = overTcp ? tcp(r.sent) : udp(r.sent);
            std::string where = std::string(r.name) + (overTcp ? " over tcp" : " over udp");
            if (r.response.empty() && r.value.empty()) {
                EXPECT_EQ(got, "") << where;
            } else if (!r.response.empty()) {
                EXPECT_EQ(got.substr(0, r.response.size()), r.response) << where;
            }
            std::vector<std::string> lines = gpioLines();
            if (r.value.empty()) {
                EXPECT_EQ(lines.size(), before) << where;
            } else {
                ASSERT_EQ(lines.size(), before + 1) << where;
                EXPECT_EQ(lines.back(), forwarded(r.value)) << where;
            }
            // The relay still answers on both channels.
            ASSERT_EQ(udp("23,SIG,door,open,Y,0xe3\r\n"), "26,RSP,door,SUCCESS,0,0x36\r\n") << "after " << where;
        }
    }
}

// A client that sends the head of a command and then holds its rest: the relay serves the others
// meanwhile, completes the command when the rest comes, forgets it when its client closes, and a
// stop request ends the relay while a head is held.
TEST_F(Relay, HeldCommandNeitherStopsTheOthersNorTheStopRequest)
{
    const std::string example = "23,SIG,door,open,Y,0xe3\r\n";
    const std::string answer = "26,RSP,door,SUCCESS,0,0x36\r\n";
    int held = connectTcp();
    ASSERT_GE(held, 0);
    ASSERT_EQ(send(held, example.data(), 16, 0), 16);
    EXPECT_EQ(tcp(example), answer) << "another client while a head is held";
    EXPECT_EQ(udp(example), answer) << "a datagram while a head is held";
    // The rest, in two pieces.
    ASSERT_EQ(send(held, example.data() + 16, 4, 0), 4);
    EXPECT_EQ(receive(held, 100), "");
    ASSERT_EQ(send(held, example.data() + 20, 5, 0), 5);
    EXPECT_EQ(receive(held), answer) << "the held command completed";
    // The next command on the same connection is read from its own head.
    ASSERT_EQ(send(held, example.data(), example.size(), 0), ssize_t(example.size()));
    EXPECT_EQ(receive(held), answer);
    EXPECT_EQ(gpioLines().size(), 4u);

    // A peer that closes in the middle of a command: the part is dropped, nothing forwarded.
    int closing = connectTcp();
    ASSERT_EQ(send(closing, example.data(), 20, 0), 20);
    EXPECT_EQ(tcp(example), answer);
    close(closing);
    EXPECT_EQ(tcp(example), answer);
    EXPECT_EQ(gpioLines().size(), 6u);
    EXPECT_NE(readFile("/tmp/relay.out").find("Close tcp socket"), std::string::npos);

    // A stop request while a head is held.
    int stalled = connectTcp();
    ASSERT_EQ(send(stalled, example.data(), 16, 0), 16);
    EXPECT_EQ(tcp(example), answer);
    relay_->signal(SIGTERM);
    EXPECT_EQ(waitExit(relay_), 0);
    close(stalled);
    close(held);
}

// A client that sends commands and never reads the answers: once its connection can take no more,
// its answers are lost, not the relay.
TEST_F(Relay, ClientThatNeverReadsDoesNotStopTheOthers)
{
    // Small socket buffers in this network namespace, so that the connection fills at once.
    const std::string wmem = readFile("/proc/sys/net/ipv4/tcp_wmem"), rmem = readFile("/proc/sys/net/ipv4/tcp_rmem");
    std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4096 4096\n";
    std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 4096 4096\n";
    int deaf = socket(AF_INET, SOCK_STREAM, 0);
    int small = 1;
    setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a = relayAddress();
    ASSERT_EQ(connect(deaf, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    const std::string wrongSum = "23,SIG,door,open,Y,0xe4\r\n";  // answered, not forwarded
    int sent = 0;
    for (; sent < 5000; ++sent) {
        pollfd p{deaf, POLLOUT, 0};
        if (poll(&p, 1, 500) <= 0)
            break;  // the relay reads no more
        if (send(deaf, wrongSum.data(), wrongSum.size(), MSG_DONTWAIT) != ssize_t(wrongSum.size()))
            break;
    }
    EXPECT_EQ(tcp("23,SIG,door,open,Y,0xe3\r\n"), "26,RSP,door,SUCCESS,0,0x36\r\n") << sent << " commands sent";
    EXPECT_EQ(udp("23,SIG,door,open,Y,0xe3\r\n"), "26,RSP,door,SUCCESS,0,0x36\r\n");
    relay_->signal(SIGTERM);
    EXPECT_EQ(waitExit(relay_), 0);
    close(deaf);
    std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << wmem;
    std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << rmem;
}

TEST_F(Relay, SixtyFifthClientIsClosedAtOnce)
{
    std::vector<int> clients;
    for (int i = 0; i < 64; ++i)
        clients.push_back(connectTcp());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int extra = connectTcp();
    ASSERT_GE(extra, 0);
    char b;
    pollfd p{extra, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    EXPECT_EQ(recv(extra, &b, 1, 0), 0) << "closed by the relay";
    close(extra);
    // The first client is still served.
    send(clients[0], "23,SIG,door,open,Y,0xe3\r\n", 25, 0);
    EXPECT_EQ(receive(clients[0]), "26,RSP,door,SUCCESS,0,0x36\r\n");
    for (int s : clients)
        close(s);
    EXPECT_NE(readFile("/tmp/relay.err").find("Two many connections, '127.0.0.1' rejected."), std::string::npos);
}

TEST_F(Relay, SigtermEndsWithStatusZero)
{
    EXPECT_EQ(tcp("23,SIG,door,open,Y,0xe3\r\n"), "26,RSP,door,SUCCESS,0,0x36\r\n");
    relay_->signal(SIGTERM);
    EXPECT_EQ(waitExit(relay_), 0);
    std::string out = readFile("/tmp/relay.out");
    EXPECT_NE(out.find("Cmd rcv over tcp from '127.0.0.1': '23,SIG,door,open,Y,0xe3"), std::string::npos);
    EXPECT_NE(out.find("Signal 'open' from tcp '127.0.0.1'."), std::string::npos);
}

TEST(RelayProgram, UsageAndDaemonLog)
{
    Child help = spawn({CUERELAYD_PATH, "--help"}, "/tmp/help.out", "/tmp/help.err");
    EXPECT_EQ(waitExit(help), 0);
    EXPECT_EQ(readFile("/tmp/help.out"),
              "\ncuerelayd 1.0\n--\ncuerelayd handles signals from others devices.\n"
              "usage: cuerelayd.out [-d] [-v] [--help]\n\t-d: \t\tdaemonize application.\n\t-v: \t\tverbose mode.\n"
              "\t--help: \tprint help message.\n");

    std::filesystem::create_directories("/quorin/log");
    Child d = spawn({CUERELAYD_PATH, "-d"}, "/tmp/d.out", "/tmp/d.err");
    EXPECT_EQ(waitExit(d), 0) << "the parent of the daemon ends at once";
    std::string log;
    for (int i = 0; i < 200 && log.find("started") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = readFile(QRNSIGNAL_LOG);
    }
    EXPECT_EQ(log.rfind("--\n", 0), 0u) << log;
    EXPECT_NE(log.find("Cuerelayd deamon is started."), std::string::npos);
    // The daemon is no child of the test: found by its name in the sandbox's own processes.
    waitExit(spawn({"pkill", "-TERM", "-x", "cuerelayd"}, "/dev/null", "/dev/null"));
}

TEST(RelayGpioReplies, ReceiveTakesWellFormedDatagramsOnly)
{
    sgpio_reply *reply = sgpio_open_reply();
    ASSERT_NE(reply, nullptr);
    auto send = [](const std::string &hex) {
        Child p = spawn({GPIO_SIM_PATH, "--send-reply", hex}, "/dev/null", "/dev/null");
        EXPECT_EQ(waitExit(p), 0);
    };
    const std::string tag = "534750494f000000";  // "SGPIO" and three zero bytes
    auto datagram = [&](const std::string &type, const std::string &body, size_t bytes = 128) {
        std::string hex = tag + type + body;
        hex.resize(bytes * 2, '0');
        return hex;
    };
    sgpio_record *r = nullptr;
    send(datagram("01000000", "0102030405060708"));
    ASSERT_EQ(sgpio_receive(reply, &r, 1000), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sgpio_record_type(r), 1u);
    EXPECT_EQ(r->u.payload[7], 8);
    sgpio_free_record(r);

    send(datagram("02000000", std::string(128, '6')));  // a text without its zero byte
    ASSERT_EQ(sgpio_receive(reply, &r, 1000), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->u.text), std::string(63, 'f'));
    sgpio_free_record(r);

    send(datagram("07000000", ""));
    EXPECT_EQ(sgpio_receive(reply, &r, 1000), 0) << "another type: no record, still 0";
    EXPECT_EQ(r, nullptr);

    send(datagram("02000000", "", 127));
    EXPECT_EQ(sgpio_receive(reply, &r, 1000), -1) << "127 bytes";
    send("5847504950000000" + std::string(240, '0'));
    EXPECT_EQ(sgpio_receive(reply, &r, 1000), -1) << "wrong tag";
    EXPECT_EQ(sgpio_receive(reply, &r, 100), -1) << "time-out";
    sgpio_close(reply);
}

}  // namespace
