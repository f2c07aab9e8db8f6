// cuerelayd under load, beside its floor: 64 TCP clients of 100 commands each and a UDP
// stream, against the relay (with gpio-sim taking the forwarded datagrams) and against a bare
// select-loop responder that answers the same lines to the same clients.
//
//   scripts/sandbox build/bench/cuerelayd_bench build/bin
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 64;
constexpr int kCommands = 100;
constexpr int kUdpCommands = 2000;
// The leading number counts the characters from itself through the checksum, without the line end:
// 23 here and 26 in the response, so 25 and 28 bytes travel.
const std::string kCommand = "23,SIG,door,open,Y,0xe3\r\n";
const std::string kResponse = "26,RSP,door,SUCCESS,0,0x36\r\n";

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Counts bytes and throws them away, so the text of an answer is not checked. The 5 s limit
// applies to each wait for more data, not to the whole read; a timeout, an error or a closed
// connection gives false.
bool readExactly(int s, size_t n)
{
    char buf[256];
    size_t have = 0;
    while (have < n) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return false;
        // Capped at what is still missing, so bytes beyond n stay in the socket for the next call.
        ssize_t got = recv(s, buf, std::min(sizeof(buf), n - have), 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// load() leaves latencyUs sorted ascending, which the percentile lookups in print() and main()
// rely on. It holds one entry per answered command.
struct Result {
    double seconds = 0;
    long answered = 0;
    std::vector<double> latencyUs;
};

Result load(uint16_t port)
{
    Result r;
    // One list per thread, the last one for the UDP thread: each thread appends only to its own,
    // so no lock is needed. The outer vector must not be resized while they run.
    std::vector<std::vector<double>> lat(kClients + 1);
    std::atomic<long> answered{0};
    // The relay listens with a backlog of one: the clients connect one after the other, each
    // proven accepted by a first exchange, before the load starts.
    std::vector<int> sockets;
    for (int c = 0; c < kClients; ++c) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_in a = loopback(port);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            close(s);
            // The -1 keeps the index equal to the client number; that client's thread returns at
            // once and its 100 commands stay unanswered in the result.
            s = -1;
        } else {
            send(s, kCommand.data(), kCommand.size(), 0);
            readExactly(s, kResponse.size());
        }
        sockets.push_back(s);
    }
    // Taken after all the connects and first exchanges, so neither the time nor the answered count
    // includes them.
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // c is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            int s = sockets[c];
            if (s < 0)
                return;
            // Each client has one command under way at a time, so a latency is a full round trip.
            // A failed read ends this client's run.
            for (int i = 0; i < kCommands; ++i) {
                auto t0 = Clock::now();
                send(s, kCommand.data(), kCommand.size(), 0);
                if (!readExactly(s, kResponse.size()))
                    break;
                lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                ++answered;
            }
            close(s);
        });
    }
    threads.emplace_back([&] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(port);
        for (int i = 0; i < kUdpCommands; ++i) {
            auto t0 = Clock::now();
            sendto(s, kCommand.data(), kCommand.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
            pollfd p{s, POLLIN, 0};
            // A lost datagram costs up to 2 s of the measured time and adds no latency entry; the
            // stream then goes on with the next command.
            if (poll(&p, 1, 2000) <= 0)
                continue;
            char buf[256];
            if (recv(s, buf, sizeof(buf), 0) == static_cast<ssize_t>(kResponse.size())) {
                lat[kClients].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                ++answered;
            }
        }
        close(s);
    });
    // The lists may be read only after the joins. The elapsed time therefore runs to the end of
    // the slowest thread.
    for (auto &t : threads)
        t.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.answered = answered.load();
    for (auto &v : lat)
        r.latencyUs.insert(r.latencyUs.end(), v.begin(), v.end());
    std::sort(r.latencyUs.begin(), r.latencyUs.end());
    return r;
}

// The floor: one select loop that answers every command line with the same response.
void bareResponder(uint16_t port, std::atomic<bool> &stop)
{
    int tcp = socket(AF_INET, SOCK_STREAM, 0), udp = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = loopback(port);
    bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    // TCP and UDP ports are separate spaces, so both sockets can take the one number that load()
    // uses for both.
    bind(udp, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(tcp, 128);
    std::vector<int> clients;
    while (!stop.load()) {
        // select() overwrites the set with the ready descriptors, so it is rebuilt on each round.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(tcp, &set);
        FD_SET(udp, &set);
        int top = std::max(tcp, udp);
        for (int c : clients) {
            FD_SET(c, &set);
            top = std::max(top, c);
        }
        // Wakes an idle loop every 100 ms so that it notices stop.
        timeval tv{0, 100000};
        if (select(top + 1, &set, nullptr, nullptr, &tv) <= 0)
            continue;
        if (FD_ISSET(tcp, &set))
            clients.push_back(accept(tcp, nullptr, nullptr));
        if (FD_ISSET(udp, &set)) {
            char buf[16384];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            if (recvfrom(udp, buf, sizeof(buf), 0, reinterpret_cast<sockaddr *>(&from), &len) > 0)
                sendto(udp, kResponse.data(), kResponse.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
        // A client accepted just above was not in the set given to select(), so it is first served
        // in the next round.
        for (auto it = clients.begin(); it != clients.end();) {
            if (FD_ISSET(*it, &set)) {
                char buf[16384];
                if (recv(*it, buf, sizeof(buf), 0) <= 0) {
                    close(*it);
                    it = clients.erase(it);
                    continue;
                }
                // One answer per read is enough because load() sends a client's next command only
                // after the previous answer. Without MSG_NOSIGNAL, a peer that has closed could
                // end the process with SIGPIPE.
                send(*it, kResponse.data(), kResponse.size(), MSG_NOSIGNAL);
            }
            ++it;
        }
    }
}

constexpr int STOP_LIMIT_MS = 10000;  // after SIGTERM, before SIGKILL

// Starts args with standard output to /dev/null.
std::unique_ptr<testsupport::ChildProcess> spawn(const std::vector<std::string> &args)
{
    return std::make_unique<testsupport::ChildProcess>(args, testsupport::outputTo("/dev/null", ""));
}

void print(const char *what, const Result &r)
{
    // The index is rounded down: with all 8,400 commands answered, p99 is entry 8315 (0.99 * 8399
    // = 8315.01).
    auto pct = [&](double q) { return r.latencyUs.empty() ? 0.0 : r.latencyUs[static_cast<size_t>(q * (r.latencyUs.size() - 1))]; };
    printf("%-22s %7ld answered of %d in %6.2f s (%8.0f /s), p50 %7.1f us, p99 %8.1f us\n", what, r.answered,
           kClients * kCommands + kUdpCommands, r.seconds, r.answered / r.seconds, pct(0.5), pct(0.99));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: cuerelayd_bench BIN_DIR (inside scripts/sandbox)\n");
        return 2;
    }
    std::string bin = argv[1];
    auto gpio = spawn({bin + "/gpio-sim", "--log", "/tmp/bench-gpio.log"});
    auto relay = spawn({bin + "/cuerelayd"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Result relayed = load(13200);
    // Gives the last forwarded datagrams time to reach the log before its lines are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long forwarded = 0;
    {
        std::ifstream in("/tmp/bench-gpio.log");
        for (std::string l; std::getline(in, l);)
            ++forwarded;
    }
    // Both processes are stopped before the floor is measured, so they do not compete with it for
    // the processor.
    relay->terminate(SIGTERM, STOP_LIMIT_MS);
    gpio->terminate(SIGTERM, STOP_LIMIT_MS);

    std::atomic<bool> stop{false};
    // std::thread copies its arguments and an atomic cannot be copied, hence std::ref; stop must
    // outlive the join.
    std::thread floor(bareResponder, 13201, std::ref(stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Result bare = load(13201);
    stop.store(true);
    floor.join();

    print("cuerelayd", relayed);
    printf("%-22s %7ld datagrams forwarded to the GPIO service\n", "", forwarded);
    print("bare select responder", bare);
    if (bare.seconds > 0)
        printf("time ratio relay/floor: %.2f; p99 ratio: %.2f\n", relayed.seconds / bare.seconds,
               relayed.latencyUs.empty() || bare.latencyUs.empty()
                   ? 0.0
                   : relayed.latencyUs[static_cast<size_t>(0.99 * (relayed.latencyUs.size() - 1))] /
                         bare.latencyUs[static_cast<size_t>(0.99 * (bare.latencyUs.size() - 1))]);
    return 0;
}
