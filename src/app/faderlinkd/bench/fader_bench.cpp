// faderlinkd's delay from a fader level on the bus to the unit's line (the unit idle), beside
// the bus's own delivery of the same frame to a plain listener, in one run.
//
//   scripts/sandbox build/bench/faderlinkd_bench build/bin
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBusProtocol = 16;
constexpr uint32_t kAllGroups = 0xFFFFFFFF;
constexpr int kRounds = 40;

int busSocket()
{
    int s = socket(AF_NETLINK, SOCK_RAW, kBusProtocol);
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_groups = kAllGroups;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    return s;
}

// A PostBChainGainMessage_10 frame (type 1003, version 10) carrying the level.
void sendLevel(int s, uint32_t level)
{
    uint32_t frame[9] = {36, 0, 0, 0, 1003, 10, 8, 0, level};
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = kAllGroups;
    sendto(s, frame, sizeof(frame), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
}

bool waitLevel(int listener, uint32_t level)
{
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        uint32_t frame[64];
        ssize_t n = recv(listener, frame, sizeof(frame), 0);
        if (n >= 36 && frame[4] == 1003 && frame[8] == level)
            return true;
    }
}

// Reads the unit's lines until one is line; false when none comes for 3 s.
bool waitLine(testsupport::ChildProcess &unit, const std::string &line)
{
    for (std::string got; unit.nextLine(got, 3000);)
        if (got == line)
            return true;
    return false;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: faderlinkd_bench BIN_DIR (inside scripts/sandbox)\n");
        return 2;
    }
    std::string bin = argv[1];
    system("mkdir -p /quorin/etc /quorin/log");
    testsupport::ChildOptions pipes;  // what the unit was sent, line by line; its input stays open
    pipes.outPipe = true;
    pipes.inPipe = true;
    testsupport::ChildProcess unit({bin + "/fader-unit-sim", "--out", "/tmp/bench-fader.log", "--", bin + "/faderlinkd"},
                                   pipes);
    int sender = busSocket(), listener = busSocket();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the daemon opens its port and joins

    std::vector<double> bus, unitDelay;
    for (int i = 0; i < kRounds; ++i) {
        uint32_t level = 20 + static_cast<uint32_t>(i % 2) * 30 + static_cast<uint32_t>(i % 7);
        auto t0 = Clock::now();
        sendLevel(sender, level);
        if (!waitLevel(listener, level))
            break;
        auto t1 = Clock::now();
        if (!waitLine(unit, "kq410.sys.fader " + std::to_string(level)))
            break;
        auto t2 = Clock::now();
        bus.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        unitDelay.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unit.terminate(SIGTERM, 10000);
    printf("%d level changes: bus delivery to a plain listener median %.1f us; to the fader unit's line "
           "through faderlinkd median %.1f us; ratio %.1f\n",
           static_cast<int>(bus.size()), median(bus), median(unitDelay),
           median(bus) > 0 ? median(unitDelay) / median(bus) : 0.0);
    return bus.size() == kRounds ? 0 : 1;
}
