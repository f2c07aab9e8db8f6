// The fader round trip through the library (kq_set_fader until the fader callback has
// delivered that level) beside the bus library's own round trip of the same record (a
// manager's send until its subscriber sees the answer). Both go against one forked echo
// member that owns PostBChainGainMessage_10, as the parameter store server does, without
// storing it: it adopts every new level and sends it again. Levels alternate, so that no
// record repeats the last one. Needs the bus: run it under scripts/sandbox.
#include <benchmark/benchmark.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <string>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include "KQCompatC.h"
#include "ipc/MessageManager.h"
#include "ipc/NetlinkConnection.h"
#include "messages.h"

using namespace boost::placeholders;

namespace {

struct Member {
    Member() : connection(boost::make_shared<ipc::NetlinkConnection>(io))
    {
        connection->initialize();
        connection->registerCallback(
            boost::bind(&ipc::MessageManager::invokeMessageCallbacks, &manager, _1, _2, _3, _4));
    }
    void attach()
    {
        manager.registerSendMessageCallback(boost::bind(&ipc::NetlinkConnection::send, connection, _1, _2, _3, _4));
    }
    boost::asio::io_service io;
    boost::shared_ptr<ipc::NetlinkConnection> connection;
    ipc::MessageManager manager;
};

boost::shared_ptr<ipc::PostBChainGainMessage_10> gainRecord(uint32_t uigain)
{
    boost::shared_ptr<ipc::PostBChainGainMessage_10> record = boost::make_shared<ipc::PostBChainGainMessage_10>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(*record));
    record->uigain = uigain;
    return record;
}

// The echo member, forked once for the whole run.
pid_t echoMember = -1;

void startEcho()
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    echoMember = ::fork();
    if (echoMember == 0) {
        ::close(ready[0]);
        Member echo;
        echo.manager.assumeOwnership(gainRecord(0));
        echo.attach();
        const char r = 'R';
        if (::write(ready[1], &r, 1) != 1)
            ::_exit(1);
        echo.io.run();
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    if (::read(ready[0], &r, 1) != 1)
        echoMember = -1;
    ::close(ready[0]);
}

std::mutex faderMutex;
std::condition_variable faderChanged;
unsigned int lastFader = 0;

void onFader(unsigned int fader)
{
    {
        std::lock_guard<std::mutex> lock(faderMutex);
        lastFader = fader;
    }
    faderChanged.notify_all();
}

void BM_LibraryFaderRoundTrip(benchmark::State& state)
{
    if (echoMember < 0) {
        state.SkipWithError("echo member did not start");
        return;
    }
    kq_register_fader_status_callback(onFader);
    unsigned int level = 30;
    for (auto _ : state) {
        level = level == 30 ? 31 : 30;
        kq_set_fader(level);
        std::unique_lock<std::mutex> lock(faderMutex);
        faderChanged.wait(lock, [&] { return lastFader == level; });
    }
    kq_register_fader_status_callback(nullptr);
}

struct Waiter {
    uint32_t expected = 0;
    bool arrived = false;
    void on(boost::shared_ptr<const ipc::PostBChainGainMessage_10> record)
    {
        if (record->uigain == expected)
            arrived = true;
    }
};

void BM_BusFaderRoundTrip(benchmark::State& state)
{
    if (echoMember < 0) {
        state.SkipWithError("echo member did not start");
        return;
    }
    Member member;
    Waiter waiter;
    member.manager.registerMessageCallback(&waiter, &Waiter::on, false);
    member.attach();
    uint32_t level = 60;
    for (auto _ : state) {
        level = level == 60 ? 61 : 60;
        waiter.expected = level;
        waiter.arrived = false;
        member.manager.send(gainRecord(level), ipc::MessageManager::THROTTLE_BEHAVIOR_IGNORE);
        while (!waiter.arrived)
            member.io.run_one();
    }
}

}  // namespace

BENCHMARK(BM_LibraryFaderRoundTrip)->Name("FaderRoundTrip/liblegacyproc")->UseRealTime();
BENCHMARK(BM_BusFaderRoundTrip)->Name("FaderRoundTrip/bus-library")->UseRealTime();

// The library's log lines go to a file beside the benchmark, named at the end, so that the
// terminal shows the figures.
std::string logToFile()
{
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = (n > 0 ? std::string(self, size_t(n)) : std::string("legacyproc_fader_bench")) + ".log";
    try {
        log4cxx::LayoutPtr layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%d %p %c - %m %n"));
        log4cxx::AppenderPtr file = std::make_shared<log4cxx::FileAppender>(layout, LOG4CXX_STR(path), false);
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        root->removeAllAppenders();
        root->addAppender(file);
    } catch (...) {
        return "";
    }
    return path;
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string programLog = logToFile();
    startEcho();
    kq_compat_init(nullptr);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (echoMember > 0) {
        ::kill(echoMember, SIGKILL);
        ::waitpid(echoMember, nullptr, 0);
    }
    if (!programLog.empty())
        std::printf("The library's log lines: %s\n", programLog.c_str());
    return 0;
}
