// Send-to-receive round trip between two processes over the bus: the benchmark sends a record
// through its manager; a forked echo process receives it through its own connection and
// manager and sends it back; the benchmark's subscriber sees the echo. Beside it, in the same
// run, a request-cell exchange (a request thread waits while the bus thread delivers the
// answer) with engine-sim answering. Needs root and the bus (run it under scripts/sandbox).

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "BenchRecords.h"
#include "BusMember.h"
#include "ipc/RequestCell.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"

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
        boost::shared_ptr<Echoed<T>> back = boost::make_shared<Echoed<T>>();
        std::memcpy(static_cast<void*>(back.get()), record.get(), sizeof(T));
        member->manager.send(back, MessageManager::THROTTLE_BEHAVIOR_IGNORE);
    }
};

template <typename T>
struct Waiter {
    bool arrived = false;
    void on(boost::shared_ptr<const Echoed<T>>) { arrived = true; }
};

template <typename T>
void BM_RoundTrip(benchmark::State& state)
{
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

// engine-sim on the bus, its output in a file; true once it is ready.
bool startEngine(pid_t& pid)
{
    const char* log = "/tmp/engine-sim-bench.log";
    ::unlink(log);  // the ready line of an earlier run does not count
    pid = ::fork();
    if (pid == 0) {
        const int out = ::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        char* argv[] = {const_cast<char*>(ENGINE_SIM_BIN), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("engine-sim: ready") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void BM_RequestCellExchange(benchmark::State& state)
{
    pid_t engine = -1;
    if (!startEngine(engine)) {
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
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_RoundTrip, GetWayCountRequestMessage_10)->Name("RoundTrip/44B")->UseRealTime();
BENCHMARK(BM_RequestCellExchange)->Name("RequestCell/GetWayCount/44B")->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, BenchFlagMessage_10)->Name("RoundTrip/1B")->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, BenchPresetMessage_10)->Name("RoundTrip/660B")->UseRealTime();
BENCHMARK_TEMPLATE(BM_RoundTrip, BenchAlertsMessage_10)->Name("RoundTrip/23204B")->UseRealTime();

BENCHMARK_MAIN();
