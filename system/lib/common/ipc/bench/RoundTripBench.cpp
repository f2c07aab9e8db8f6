// Send-to-receive round trip between two processes over the bus: the benchmark sends a record
// through its manager; a forked echo process receives it through its own connection and
// manager and sends it back; the benchmark's subscriber sees the echo. Beside it, in the same
// run, its floor: two bare processes doing blocking send/recv ping-pong of the same frames on
// raw netlink sockets of the bus protocol. Each runs with both processes on one CPU
// ("pinned", so that wake-up latency does not hide the cost of the code) and unpinned. Then
// a request-cell exchange (a request thread waits while the bus thread delivers the answer)
// with engine-sim answering. Needs root and the bus (run it under scripts/sandbox).

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <linux/netlink.h>

#include "BenchRecords.h"
#include "BusMember.h"
#include "ipc/RequestCell.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "test_files.h"
#include "test_process.h"

using namespace ipc;
using namespace boost::placeholders;

namespace {

// Echoed records travel under a type id of their own, so that nothing is its own echo.
template <typename T>
struct Echoed : T {
    static constexpr unsigned int type() { return T::type() + 100u; }
};

struct Member {
    Member() : connection(boost::make_shared<NetlinkConnection>(io))
    {
        connection->initialize();
        connection->registerCallback(boost::bind(&MessageManager::invokeMessageCallbacks, &manager, _1, _2, _3, _4));
        manager.registerSendMessageCallback(boost::bind(&NetlinkConnection::send, connection, _1, _2, _3, _4));
    }
    boost::asio::io_service io;
    boost::shared_ptr<NetlinkConnection> connection;
    MessageManager manager;
};

template <typename T>
struct Echo {
    Member* member;
    void on(boost::shared_ptr<const T> record)
    {
        // The received record itself goes back under the echo's type id (same layout).
        boost::shared_ptr<const Echoed<T>> back(record, static_cast<const Echoed<T>*>(record.get()));
        member->manager.send(back, MessageManager::THROTTLE_BEHAVIOR_IGNORE);
    }
};

template <typename T>
struct Waiter {
    bool arrived = false;
    void on(boost::shared_ptr<const Echoed<T>>) { arrived = true; }
};

// Both processes of a benchmark on one CPU (the forked one inherits the mask) while it
// lives; the CPU is the one the benchmark runs on. Unpinned: the mask stays as it is.
class CpuPin {
public:
    explicit CpuPin(bool pinned) : active(pinned)
    {
        if (!active)
            return;
        CPU_ZERO(&saved);
        sched_getaffinity(0, sizeof(saved), &saved);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        active = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~CpuPin()
    {
        if (active)
            sched_setaffinity(0, sizeof(saved), &saved);
    }

private:
    bool active;
    cpu_set_t saved;
};

const char* pinLabel(const benchmark::State& state) { return state.range(0) ? "pinned" : "unpinned"; }

template <typename T>
void BM_RoundTrip(benchmark::State& state)
{
    CpuPin pin(state.range(0) != 0);
    state.SetLabel(pinLabel(state));
    int ready[2];
    if (::pipe(ready) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        Member echo;
        Echo<T> handler{&echo};
        echo.manager.registerMessageCallback(&handler, &Echo<T>::on, false);
        const char r = 'R';
        if (::write(ready[1], &r, 1) != 1)
            ::_exit(1);
        echo.io.run();
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    if (::read(ready[0], &r, 1) != 1) {
        state.SkipWithError("echo process did not start");
        return;
    }
    ::close(ready[0]);

    Member member;
    Waiter<T> waiter;
    member.manager.registerMessageCallback(&waiter, &Waiter<T>::on, false);
    boost::shared_ptr<T> record = boost::make_shared<T>();
    uint32_t sequence = 0;
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(record.get()), &++sequence, 1);
        waiter.arrived = false;
        member.manager.send(record, MessageManager::THROTTLE_BEHAVIOR_IGNORE);
        while (!waiter.arrived)
            member.io.run_one();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// ---- The floor: bare netlink ping-pong, as plain C would write it ----

constexpr uint32_t RAW_ECHO_TYPE_OFFSET = 100;

int rawBusSocket()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW, 16);
    if (fd < 0)
        return -1;
    sockaddr_nl address;
    std::memset(&address, 0, sizeof(address));
    address.nl_family = AF_NETLINK;
    address.nl_groups = 0xFFFFFFFFu;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool rawSend(int fd, const unsigned char* frame, size_t length)
{
    sockaddr_nl to;
    std::memset(&to, 0, sizeof(to));
    to.nl_family = AF_NETLINK;
    to.nl_groups = 0xFFFFFFFFu;
    return sendto(fd, frame, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == static_cast<ssize_t>(length);
}

// Frames of payload bytes with the bus frame header, echoed with their type id raised by 100.
template <typename T>
void BM_RawRoundTrip(benchmark::State& state)
{
    CpuPin pin(state.range(0) != 0);
    state.SetLabel(pinLabel(state));
    static unsigned char frame[NetlinkConnection::BUFFER_SIZE];
    const uint32_t payload = sizeof(T);
    const uint32_t length = (payload + 31u) & ~3u;
    const uint32_t type = T::type();
    const uint32_t version = T::getVersion();

    int ready[2];
    if (pipe(ready) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int fd = rawBusSocket();
        unsigned char buffer[NetlinkConnection::BUFFER_SIZE];
        const char r = 'R';
        if (fd < 0 || write(ready[1], &r, 1) != 1)
            _exit(1);
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n < 28)
                continue;
            uint32_t got;
            std::memcpy(&got, buffer + 16, 4);
            got += RAW_ECHO_TYPE_OFFSET;
            std::memcpy(buffer + 16, &got, 4);
            rawSend(fd, buffer, static_cast<size_t>(n));
        }
    }
    close(ready[1]);
    const int fd = rawBusSocket();
    char r = 0;
    if (fd < 0 || read(ready[0], &r, 1) != 1) {
        state.SkipWithError("echo process did not start");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return;
    }
    close(ready[0]);

    const uint32_t pid = static_cast<uint32_t>(getpid());
    std::memcpy(frame, &length, 4);
    std::memcpy(frame + 12, &pid, 4);
    std::memcpy(frame + 16, &type, 4);
    std::memcpy(frame + 20, &version, 4);
    std::memcpy(frame + 24, &payload, 4);
    static unsigned char answer[NetlinkConnection::BUFFER_SIZE];
    uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        std::memcpy(frame + 28, &sequence, 1);
        if (!rawSend(fd, frame, length)) {
            state.SkipWithError("sendto");
            break;
        }
        for (;;) {
            const ssize_t n = recv(fd, answer, sizeof(answer), 0);
            uint32_t got = 0;
            if (n >= 28)
                std::memcpy(&got, answer + 16, 4);
            if (got == type + RAW_ECHO_TYPE_OFFSET)
                break;
        }
    }
    close(fd);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// engine-sim on the bus, its output in a file; true once it is ready.
// engine-sim started with its output in a log of its own; null when it did not report ready.
std::unique_ptr<testsupport::ChildProcess> startEngine()
{
    const char* log = "/tmp/engine-sim-bench.log";
    auto engine = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{ENGINE_SIM_BIN},
                                                              testsupport::combinedOutputTo(log));
    if (!engine->started() || !testsupport::waitForText(log, "engine-sim: ready", 5000))
        return nullptr;
    return engine;
}

void BM_RequestCellExchange(benchmark::State& state)
{
    const std::unique_ptr<testsupport::ChildProcess> engine = startEngine();
    if (!engine) {
        state.SkipWithError("engine-sim did not start");
        return;
    }
    {
        test::BusMember member;
        RequestCell<GetWayCountRequestMessage_10, GetWayCountResponseMessage_10> cell(&member.manager);
        member.attach();
        boost::shared_ptr<GetWayCountRequestMessage_10> request = boost::make_shared<GetWayCountRequestMessage_10>();
        for (auto _ : state) {
            try {
                benchmark::DoNotOptimize(cell.requestAndWaitResponse(request, 5000));
            } catch (const std::exception& e) {
                state.SkipWithError(e.what());
                break;
            }
        }
    }
}

}  // namespace

// Each size: the bus and its floor side by side, pinned (argument 1) and unpinned (0).
#define ROUND_TRIP_PAIR(RECORD, SIZE)                                                                      \
    BENCHMARK_TEMPLATE(BM_RoundTrip, RECORD)->Name("RoundTrip/" SIZE)->Arg(1)->Arg(0)->UseRealTime();     \
    BENCHMARK_TEMPLATE(BM_RawRoundTrip, RECORD)->Name("RawNetlink/" SIZE)->Arg(1)->Arg(0)->UseRealTime();

ROUND_TRIP_PAIR(BenchFlagMessage_10, "1B")
ROUND_TRIP_PAIR(BenchPresetMessage_10, "660B")
ROUND_TRIP_PAIR(BenchAlertsMessage_10, "23204B")
BENCHMARK_TEMPLATE(BM_RoundTrip, GetWayCountRequestMessage_10)->Name("RoundTrip/44B")->Arg(0)->UseRealTime();
BENCHMARK(BM_RequestCellExchange)->Name("RequestCell/GetWayCount/44B")->UseRealTime();

BENCHMARK_MAIN();
