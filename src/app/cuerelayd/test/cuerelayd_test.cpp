// cuerelayd against gpio-sim on the fixed ports, inside the sandbox.
#include "client_stream.h"
#include "cuerelayd.h"
#include "sgpio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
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

// The answer line of the response layout: length, ",RSP,", the name ("0" when empty), the
// result part and the checksum over everything before its "0x".
std::string answer(const std::string &name, int result)
{
    static const char *const parts[] = {",SUCCESS,0,", ",INVALID COMMAND,1,", ",FORWARD FAILED,2,",
                                        ",INVALID CHECKSUM,3,"};
    std::string body = ",RSP," + (name.empty() ? std::string("0") : name) + parts[result] + "0x00\r\n";
    std::string line = std::to_string(body.size()) + body;
    unsigned total = 0;
    for (size_t i = 0; i + 6 < line.size(); ++i)
        total += static_cast<unsigned char>(line[i]);
    char sum[3];
    snprintf(sum, sizeof(sum), "%02x", total & 0xff);
    line.replace(line.size() - 4, 2, sum);
    return line;
}

// Sends each piece by itself: no delay in the sender and a pause after each, so that the
// relay takes the pieces as cut.
void sendPieces(int s, const std::vector<std::string> &pieces)
{
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    for (const auto &p : pieces) {
        ASSERT_EQ(send(s, p.data(), p.size(), MSG_NOSIGNAL), ssize_t(p.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// Reads until want bytes have come, the peer closes or nothing comes for ms.
std::string receiveBytes(int s, size_t want, int ms = 2000)
{
    std::string out;
    pollfd p{s, POLLIN, 0};
    while (out.size() < want && poll(&p, 1, ms) > 0) {
        char buf[65536];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads a client's connection to its end: every line whole and as lineFor(i) gives it, and a
// connection that ended after part of a line ended with a reset, never as a normal close.
testing::AssertionResult wholeLinesOrReset(int s, const std::function<std::string(int)> &lineFor)
{
    std::string got;
    int error = 0;
    pollfd p{s, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0) {
        char buf[65536];
        ssize_t n = recv(s, buf, sizeof(buf), 0);
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    size_t at = 0;
    int i = 0;
    for (; at < got.size(); ++i) {
        std::string line = lineFor(i);
        if (got.compare(at, line.size(), line) != 0)
            break;
        at += line.size();
    }
    std::string rest = got.substr(at);
    if (!rest.empty() && (lineFor(i).compare(0, rest.size(), rest) != 0 || error != ECONNRESET))
        return testing::AssertionFailure() << "after " << i << " whole lines: '" << rest.substr(0, 60) << "', then "
                                           << (error ? strerror(error) : "a normal close");
    return testing::AssertionSuccess() << got.size() << " bytes";
}

// Small socket buffers in this network namespace while it lives, for connections that fill at
// once; the sizes before are put back at its end.
class SmallSocketBuffers {
public:
    SmallSocketBuffers()
        : wmem_(readFile("/proc/sys/net/ipv4/tcp_wmem")), rmem_(readFile("/proc/sys/net/ipv4/tcp_rmem"))
    {
        std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << "4096 4096 4096\n";
        std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << "4096 4096 4096\n";
    }
    ~SmallSocketBuffers()
    {
        std::ofstream("/proc/sys/net/ipv4/tcp_wmem") << wmem_;
        std::ofstream("/proc/sys/net/ipv4/tcp_rmem") << rmem_;
    }

private:
    std::string wmem_, rmem_;
};

// The GPIO service written from the datagram layout: takes every datagram on 127.0.0.1 port
// 42002 with a receive buffer large enough for a burst, and keeps the type-2 texts.
class GpioService {
public:
    GpioService()
    {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 32 << 20;
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(42002);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(socket_, reinterpret_cast<sockaddr *>(&at), sizeof(at)) == 0;
        thread_ = std::thread([this] {
            for (;;) {
                unsigned char d[256];
                ssize_t n = recv(socket_, d, sizeof(d), 0);
                if (n < 0)
                    return;
                std::lock_guard<std::mutex> lock(mutex_);
                if (n == 1 && d[0] == 0)
                    return;  // the end marker of the destructor
                bool ok = n == SGPIO_DATAGRAM && memcmp(d, "SGPIO\0\0\0\2\0\0\0", 12) == 0 && d[75] == 0;
                texts_.push_back(ok ? std::string(reinterpret_cast<char *>(d + 12)) : "<bad datagram>");
            }
        });
    }
    ~GpioService()
    {
        char end = 0;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(42002);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(socket_, &end, 1, 0, reinterpret_cast<sockaddr *>(&at), sizeof(at));
        thread_.join();
        close(socket_);
    }
    bool bound() const { return bound_; }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    int socket_ = -1;
    bool bound_ = false;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::thread thread_;
};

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
        // With "??" its size field would count two bytes that never come: over TCP such a command
        // is whole only at its line end when it parses.
        {"no closing quotation mark", command(",SIG,door,\"open,Y,"), "34,RSP,door,INVALID COMMAND,1,0x", ""},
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
        // A total of 16 or less ends within its head; over TCP the bytes after it are the next head,
        // here one without a size field, dropped.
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
    SmallSocketBuffers small;
    int deaf = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &one, sizeof(one));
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
}

// One stream of commands, cut in every way TCP may cut it: the same answers, whole, and the same
// values forwarded whatever the cut. The stream holds a command without checksum (its size
// field counts two bytes more than it has), a quoted value holding a line end and a
// command-shaped text, a command asking for no answer and one with a wrong checksum.
TEST_F(Relay, TcpStreamCutAnywhereGivesTheSameResult)
{
    const std::string inner = "a\r\n23,SIG,door,shut,Y,??\r\nb";
    const std::vector<std::string> commands = {
        "23,SIG,door,open,Y,0xe3\r\n",
        "23,SIG,door,open,Y,??\r\n",
        command(",SIG,door,\"" + inner + "\",Y,"),
        command(",SIG,door,shut,N,"),
        "23,SIG,door,open,Y,0xe4\r\n",
        command(",SIG,lamp,\"" + std::string(70, 'x') + "\",Y,", "??"),
    };
    const std::string answers = answer("door", 0) + answer("door", 0) + answer("door", 0) + answer("door", 3) +
                                answer("lamp", 0);
    const std::vector<std::string> values = {"open", "open", inner, "shut", std::string(63, 'x')};
    std::string stream;
    for (const auto &c : commands)
        stream += c;

    using Cut = std::function<std::vector<std::string>()>;
    auto eachCommandCutAt = [&](size_t k) {
        return [&, k] {
            std::vector<std::string> pieces;
            for (const auto &c : commands) {
                pieces.push_back(c.substr(0, k));
                pieces.push_back(c.substr(k));
            }
            return pieces;
        };
    };
    const std::vector<std::pair<std::string, Cut>> cuts = {
        {"one piece", [&] { return std::vector<std::string>{stream}; }},
        {"one byte at a time",
         [&] {
             std::vector<std::string> pieces;
             for (char c : stream)
                 pieces.emplace_back(1, c);
             return pieces;
         }},
        {"each head cut after 1 byte", eachCommandCutAt(1)},
        {"each head cut after 3 bytes", eachCommandCutAt(3)},
        {"each head cut after 8 bytes", eachCommandCutAt(8)},
        {"each head cut after 15 bytes", eachCommandCutAt(15)},
        {"each command cut after its head", eachCommandCutAt(16)},
        {"each command cut after 17 bytes", eachCommandCutAt(17)},
        {"after every line end",
         [&] {
             std::vector<std::string> pieces;
             for (size_t at = 0, next; at < stream.size(); at = next) {
                 next = stream.find("\r\n", at);
                 next = next == std::string::npos ? stream.size() : next + 2;
                 pieces.push_back(stream.substr(at, next - at));
             }
             return pieces;
         }},
        {"two commands in a piece",
         [&] {
             std::vector<std::string> pieces;
             for (size_t i = 0; i < commands.size(); i += 2)
                 pieces.push_back(commands[i] + (i + 1 < commands.size() ? commands[i + 1] : ""));
             return pieces;
         }},
        {"each piece ends 5 bytes into the next command",
         [&] {
             std::vector<std::string> pieces;
             std::string carry;
             for (const auto &c : commands) {
                 pieces.push_back(carry + c.substr(0, 5));
                 carry = c.substr(5);
             }
             pieces.push_back(carry);
             return pieces;
         }},
    };
    for (const auto &[name, cut] : cuts) {
        size_t before = gpioLines().size();
        int s = connectTcp();
        ASSERT_GE(s, 0);
        sendPieces(s, cut());
        EXPECT_EQ(receiveBytes(s, answers.size()), answers) << name;
        EXPECT_EQ(receive(s, 100), "") << name << ": nothing more";
        close(s);
        std::vector<std::string> lines = gpioLines();
        ASSERT_GE(lines.size(), before) << name;
        std::vector<std::string> got(lines.begin() + static_cast<long>(before), lines.end()), want;
        for (const auto &v : values)
            want.push_back(forwarded(v));
        EXPECT_EQ(got, want) << name;
    }
}

// A client that sends thousands of commands back to back and reads only then, through
// connections that take little at a time: every answer it reads is a whole line, one per
// command in order until the relay's backlog for it was full, and the GPIO service receives
// every command once.
TEST_F(Relay, ThousandsOfCommandsBeforeReadingAreAnsweredInWholeLines)
{
    gpio_.reset();
    GpioService service;
    ASSERT_TRUE(service.bound());
    SmallSocketBuffers small;
    const int count = 3000;
    std::string stream;
    for (int i = 0; i < count; ++i)
        stream += command(",SIG,d" + std::to_string(i) + ",v" + std::to_string(i) + ",Y,");
    int s = connectTcp();
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.texts().size() >= size_t(count); }, 30000))
        << service.texts().size() << " forwarded";
    std::string got = receiveBytes(s, std::string::npos, 1000);
    close(s);

    std::vector<std::string> texts = service.texts();
    ASSERT_EQ(texts.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(texts[size_t(i)], "v" + std::to_string(i)) << "forwarded " << i;
    int answered = 0;
    for (size_t at = 0; at < got.size(); ++answered) {
        ASSERT_LT(answered, count) << "more answers than commands";
        std::string want = answer("d" + std::to_string(answered), 0);
        ASSERT_EQ(got.substr(at, want.size()), want) << "answer " << answered << " at byte " << at;
        at += want.size();
    }
    // The connections hold some kilobytes; the rest waited in the relay's backlog.
    EXPECT_GE(answered, 1000) << "answers read";
}

// A client that sends its commands, ends its side of the connection and only then reads: the
// answers kept for it still come, each whole, before the relay closes the connection.
TEST_F(Relay, AnswersKeptForAClientThatEndedItsSideStillGoOut)
{
    SmallSocketBuffers small;
    const int count = 1000;  // their answers fit the backlog
    std::string stream, answers;
    for (int i = 0; i < count; ++i) {
        stream += command(",SIG,d" + std::to_string(i) + ",N,Y,", "??");
        answers += answer("d" + std::to_string(i), 0);
    }
    int s = connectTcp();
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
    shutdown(s, SHUT_WR);
    std::string got = receiveBytes(s, answers.size(), 10000);
    char more;
    pollfd p{s, POLLIN, 0};
    EXPECT_GT(poll(&p, 1, 5000), 0);
    EXPECT_EQ(recv(s, &more, 1, MSG_DONTWAIT), 0) << "closed by the relay";
    close(s);
    EXPECT_EQ(got.size(), answers.size());
    EXPECT_TRUE(got == answers) << "the answers, whole and in order";
    EXPECT_TRUE(testsupport::waitForText("/tmp/relay.out", "Close tcp socket", 2000));
}

// Clients that end their lives in every way a peer can: an empty connection, one byte, part of a
// command, each closed or reset. The next client, in the same slot, is answered alone and
// nothing is forwarded from what the others left.
TEST_F(Relay, ClientsEndingMidCommandLeaveNothingBehind)
{
    const std::string example = "23,SIG,door,open,Y,0xe3\r\n";
    const std::string answer = "26,RSP,door,SUCCESS,0,0x36\r\n";
    const std::vector<std::pair<const char *, std::string>> leftovers = {
        {"nothing", ""}, {"one byte", "2"}, {"part of a head", example.substr(0, 9)},
        {"a head and part of the rest", example.substr(0, 20)},
        {"a head announcing 16,382 bytes", "16377,SIG,door,\"xxxxxxxx"},
    };
    for (bool reset : {false, true}) {
        for (const auto &[what, bytes] : leftovers) {
            size_t before = gpioLines().size();
            int s = connectTcp();
            ASSERT_GE(s, 0);
            if (!bytes.empty()) {
                ASSERT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (reset) {
                linger abort{1, 0};
                setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            }
            close(s);
            // The next client takes the first free slot, this one's: had what was left there stayed,
            // the command would be read behind it.
            EXPECT_EQ(tcp(example), answer) << what << (reset ? ", reset" : ", closed");
            EXPECT_EQ(gpioLines().size(), before + 1) << what << (reset ? ", reset" : ", closed");
        }
    }
}

// A client whose answers wait in its backlog, dropped by the stale scan after it ended its side:
// the next client, given the same slot, receives its own answer and none of the dropped one's.
TEST_F(Relay, SlotOfADroppedClientServesTheNextOneAlone)
{
    SmallSocketBuffers small;
    std::string stream;
    for (int i = 0; i < 3000; ++i)
        stream += command(",SIG,s" + std::to_string(i) + ",v,Y,", "??");
    int deaf = connectTcp();
    ASSERT_GE(deaf, 0);
    ASSERT_EQ(send(deaf, stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
    shutdown(deaf, SHUT_WR);
    EXPECT_TRUE(testsupport::waitForText("/tmp/relay.out", "Drop tcp socket", 15000));
    std::string got = tcp(command(",SIG,lamp,on,Y,"));
    EXPECT_EQ(got.substr(0, 100), answer("lamp", 0));
    EXPECT_EQ(got.size(), answer("lamp", 0).size());
    EXPECT_TRUE(wholeLinesOrReset(deaf, [](int i) { return answer("s" + std::to_string(i), 0); }))
        << "the dropped client";
    close(deaf);
}

// Stopped while a client that reads nothing has answers kept: what that client then reads is
// whole lines, or whole lines and a part ended by a reset.
TEST_F(Relay, StopWithAnswersKeptEndsNoConnectionAfterPartOfALine)
{
    gpio_.reset();
    GpioService service;
    ASSERT_TRUE(service.bound());
    SmallSocketBuffers small;
    const int count = 2000;
    std::string stream;
    for (int i = 0; i < count; ++i)
        stream += command(",SIG,d" + std::to_string(i) + std::string(size_t(i % 7), 'x') + ",v,Y,");
    int s = connectTcp();
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, stream.data(), stream.size(), MSG_NOSIGNAL), ssize_t(stream.size()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.texts().size() >= size_t(count); }, 30000));
    relay_->signal(SIGTERM);
    EXPECT_EQ(waitExit(relay_), 0);
    EXPECT_TRUE(wholeLinesOrReset(s, [](int i) { return answer("d" + std::to_string(i) + std::string(size_t(i % 7), 'x'), 0); }));
    close(s);
}

// Eight clients send thousands of commands at once and read only then: each reads its own
// answers, whole and in order, as far as its backlog took them, and the GPIO service receives
// every command once.
TEST_F(Relay, EightClientsFillingTheirBacklogsAtOnce)
{
    gpio_.reset();
    GpioService service;
    ASSERT_TRUE(service.bound());
    SmallSocketBuffers small;
    const int clients = 8, count = 3000;
    std::vector<int> sockets;
    std::vector<std::thread> senders;
    for (int k = 0; k < clients; ++k) {
        sockets.push_back(connectTcp());
        ASSERT_GE(sockets.back(), 0);
    }
    for (int k = 0; k < clients; ++k) {
        senders.emplace_back([k, s = sockets[size_t(k)]] {
            std::string stream;
            for (int i = 0; i < count; ++i)
                stream += command(",SIG,c" + std::to_string(k) + "n" + std::to_string(i) + ",v" + std::to_string(k) + "_" +
                                  std::to_string(i) + ",Y,");
            send(s, stream.data(), stream.size(), MSG_NOSIGNAL);
        });
    }
    for (auto &t : senders)
        t.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.texts().size() >= size_t(clients * count); }, 60000))
        << service.texts().size() << " forwarded";
    std::vector<std::string> texts = service.texts(), want;
    for (int k = 0; k < clients; ++k) {
        for (int i = 0; i < count; ++i)
            want.push_back("v" + std::to_string(k) + "_" + std::to_string(i));
    }
    std::sort(texts.begin(), texts.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(texts == want) << "every command forwarded once";
    std::vector<std::string> received(clients);
    std::vector<std::thread> readers;
    for (int k = 0; k < clients; ++k)
        readers.emplace_back([&, k] { received[size_t(k)] = receiveBytes(sockets[size_t(k)], std::string::npos, 1000); });
    for (auto &t : readers)
        t.join();
    for (int k = 0; k < clients; ++k) {
        const std::string &got = received[size_t(k)];
        close(sockets[size_t(k)]);
        int answered = 0;
        for (size_t at = 0; at < got.size(); ++answered) {
            ASSERT_LT(answered, count) << "client " << k;
            std::string line = answer("c" + std::to_string(k) + "n" + std::to_string(answered), 0);
            ASSERT_EQ(got.substr(at, line.size()), line) << "client " << k << ", answer " << answered;
            at += line.size();
        }
        EXPECT_GE(answered, 1000) << "client " << k;
    }
    relay_->signal(SIGTERM);
    EXPECT_EQ(waitExit(relay_), 0);
}

// The commands that come out of a client's byte stream, from the head and grammar rules alone,
// for every way of cutting the stream into two or three pieces and byte by byte.
TEST(RelayCommandStream, SameCommandsHoweverTheBytesAreCut)
{
    const std::string quoted = command(",SIG,door,\"a\r\n23,SIG,door,shut,Y,??\r\nb\",Y,");
    struct Row {
        const char *name;
        std::string stream;
        std::vector<std::string> commands;
    };
    const std::vector<Row> rows = {
        {"two commands", "23,SIG,door,open,Y,0xe3\r\n23,SIG,door,shut,N,0xe4\r\n",
         {"23,SIG,door,open,Y,0xe3\r\n", "23,SIG,door,shut,N,0xe4\r\n"}},
        {"no checksum: whole at its line end", "23,SIG,door,open,Y,??\r\n23,SIG,door,open,Y,??\r\n",
         {"23,SIG,door,open,Y,??\r\n", "23,SIG,door,open,Y,??\r\n"}},
        {"a line end and a command inside a quoted value", quoted + quoted, {quoted, quoted}},
        {"a head without comma dropped, the next 16 bytes the next head",
         "0123456789abcdef23,SIG,door,open,Y,0xe3\r\n", {"23,SIG,door,open,Y,0xe3\r\n"}},
        {"an unusable size field drops its head", "-5,SIG,door,open23,SIG,door,open,Y,0xe3\r\n",
         {"23,SIG,door,open,Y,0xe3\r\n"}},
        {"a total within the head: the rest is the next command", "3,SI23,SIG,door,open,Y,0xe3\r\n",
         {"3,SI", "23,SIG,door,open,Y,0xe3\r\n"}},
        // Held until two bytes of the next command have come: the rest of that one is no head.
        {"malformed without checksum: whole only at its total", "24,SIG,door,\"open,Y,??\r\n23,SIG,door,open,Y,0xe3\r\n",
         {"24,SIG,door,\"open,Y,??\r\n23"}},
        {"a line end inside the checksum field is no end", "25,SIG,door,open,Y,0\r\n23,SIG,door,open,Y,0xe3\r\n",
         {"25,SIG,door,open,Y,0\r\n23,SI"}},
        {"a total of exactly the head", "14,SIG,ab,c,N,??23,SIG,door,open,Y,0xe3\r\n",
         {"14,SIG,ab,c,N,??", "23,SIG,door,open,Y,0xe3\r\n"}},
        {"a total of one past the head", "15,SIG,abc,d,N,??23,SIG,door,open,Y,0xe3\r\n",
         {"15,SIG,abc,d,N,??", "23,SIG,door,open,Y,0xe3\r\n"}},
        {"leading zeros in the size field", "0023,SIG,door,open,Y,0xe3\r\n", {"0023,SIG,door,open,Y,0xe3\r\n"}},
        {"garbage right after a command, in the same piece",
         "23,SIG,door,open,Y,0xe3\r\ngarbage-garbage!23,SIG,door,open,Y,0xe3\r\n",
         {"23,SIG,door,open,Y,0xe3\r\n", "23,SIG,door,open,Y,0xe3\r\n"}},
        // The zero byte ends the text the grammar reads: no early end, the command runs to its total.
        {"a zero byte in a value", std::string("23,SIG,door,o\0en,Y,0xe3\r\n23,SIG,door,open,Y,??\r\n", 48),
         {std::string("23,SIG,door,o\0en,Y,0xe3\r\n", 25), "23,SIG,door,open,Y,??\r\n"}},
    };
    auto run = [](const std::vector<std::string> &pieces, std::vector<std::string> *out) {
        qrnsignal::CommandStream stream;
        for (const auto &p : pieces) {
            stream.append(p.data(), p.size());
            for (std::string c; stream.next(&c);)
                out->push_back(c);
        }
    };
    for (const auto &r : rows) {
        std::vector<std::string> got;
        run({r.stream}, &got);
        ASSERT_EQ(got, r.commands) << r.name;
        std::vector<std::vector<std::string>> cuts;
        std::vector<std::string> bytes;
        for (char c : r.stream)
            bytes.emplace_back(1, c);
        cuts.push_back(bytes);
        for (size_t i = 0; i <= r.stream.size(); ++i) {
            cuts.push_back({r.stream.substr(0, i), r.stream.substr(i)});
            for (size_t j = i; j <= r.stream.size(); j += 7)
                cuts.push_back({r.stream.substr(0, i), r.stream.substr(i, j - i), r.stream.substr(j)});
        }
        for (const auto &pieces : cuts) {
            std::vector<std::string> cut;
            run(pieces, &cut);
            ASSERT_EQ(cut, r.commands) << r.name << ", cut in " << pieces.size() << " at " << pieces[0].size();
        }
    }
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
