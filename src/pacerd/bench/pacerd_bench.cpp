// pacerd's cost at 10 polls a second over a steady page, beside a bare loop of the same
// sleeps and file checks, and the latency from a page change to the new disk throttle
// value. Run inside the sandbox: scripts/sandbox build/bench/pacerd_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pacerd.h"
#include "test_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The playback engine's page, written here.
struct Page {
    // Start of the shared mapping. With MAP_SHARED a store here becomes visible to pacerd without
    // any further call.
    uint8_t *bytes;
    Page()
    {
        // Without O_EXCL a page left over from an earlier run is reused.
        int fd = shm_open(PACERD_PAGE_NAME, O_RDWR | O_CREAT, 0644);
        // Also catches a failed shm_open, since ftruncate on -1 fails as well. A newly created
        // page reads as zeros after this.
        if (ftruncate(fd, PACERD_PAGE_SIZE) != 0)
            abort();
        bytes = static_cast<uint8_t *>(mmap(nullptr, PACERD_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        // The mapping stays valid once the descriptor is closed.
        close(fd);
    }
    ~Page()
    {
        munmap(bytes, PACERD_PAGE_SIZE);
        // Removes the name only; a process that still has the page mapped keeps its memory.
        shm_unlink(PACERD_PAGE_NAME);
    }
    // Byte 34 is the only one that differs between calls. The levels used here, 10, 60 and 100,
    // fit in a byte.
    void play(unsigned level)
    {
        bytes[0] = PACERD_PLAYING;
        bytes[34] = uint8_t(level);
        bytes[38] = 100;
    }
};

// The directories may already exist, so the results of mkdir are ignored. The script is a stub
// that does nothing; its stream is a temporary and closes before chmod runs.
void prepare()
{
    mkdir("/tmp/cuelinkd", 0755);
    mkdir("/quorin/sbin", 0755);
    std::ofstream("/quorin/sbin/dyntot-net.sh") << "#!/bin/sh\n";
    chmod("/quorin/sbin/dyntot-net.sh", 0755);
}

using Pacerd = std::unique_ptr<testsupport::ChildProcess>;

constexpr int STOP_LIMIT_MS = 10000;  // after SIGTERM, before SIGKILL

// Sends the output to /dev/null, so that writing to a terminal does not count towards the
// measurement.
Pacerd start_pacerd()
{
    return std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{PACERD_PATH},
                                                        testsupport::outputTo("/dev/null", "/dev/null"));
}

void stop(const Pacerd &pacerd)
{
    pacerd->terminate(SIGTERM, STOP_LIMIT_MS);
}

// utime + stime of a process, in seconds.
double process_cpu(pid_t pid)
{
    std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain spaces or ')', so parsing
    // starts after the last one.
    const char *p = strrchr(stat.c_str(), ')');
    unsigned long utime = 0, stime = 0;
    // Skips 11 fields, from the state to cmajflt, to reach utime and stime, which are fields 14
    // and 15.
    sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double thread_cpu()
{
    // RUSAGE_THREAD counts the calling thread only.
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PacerdSteadyPage(benchmark::State &state)
{
    prepare();
    Page page;
    page.play(100);
    for (auto _ : state) {
        Pacerd pacerd = start_pacerd();
        const pid_t pid = pacerd->pid();
        std::this_thread::sleep_for(std::chrono::seconds(2)); // start and settle
        // Taken after the pause, so the cost of starting up is left out.
        double before = process_cpu(pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        double cpu = process_cpu(pid) - before;
        // Reports the measured window only; starting, settling and stopping pacerd are not part of
        // it.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        stop(pacerd);
        state.counters["cpu_ms"] = cpu * 1000;
        // 10 polls a second over 60 s make 600 polls, so 0.03 s of CPU time would be 50 us each.
        state.counters["cpu_us_per_poll"] = cpu * 1e6 / (double(state.range(0)) * 10);
    }
}

// The same 100 ms sleeps, the player flag check and the page bytes, and nothing else.
void BM_BareLoop(benchmark::State &state)
{
    Page page;
    page.play(100);
    for (auto _ : state) {
        int fd = shm_open(PACERD_PAGE_NAME, O_RDONLY, 0444);
        // volatile makes the compiler read the page in every round instead of once before the
        // loop.
        auto *map = static_cast<const volatile uint8_t *>(mmap(nullptr, PACERD_PAGE_SIZE, PROT_READ, MAP_SHARED, fd, 0));
        close(fd);
        double before = thread_cpu();
        auto start = Clock::now();
        unsigned sum = 0;
        for (long i = 0; i < state.range(0) * 10; ++i) {
            // The results go into sum, which DoNotOptimize keeps alive, so the reads are not
            // removed.
            sum += access(PACERD_PLAYER_FLAG, F_OK) == 0;
            sum += map[0] + map[34] + map[38] + map[156];
            usleep(100000);
        }
        benchmark::DoNotOptimize(sum);
        double cpu = thread_cpu() - before;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        munmap(const_cast<uint8_t *>(map), PACERD_PAGE_SIZE);
        state.counters["cpu_ms"] = cpu * 1000;
        state.counters["cpu_us_per_poll"] = cpu * 1e6 / (double(state.range(0)) * 10);
    }
}

// From a buffer change on the page to the new value in "/tmp/cuelinkd/ioband".
void BM_PageChangeToIoband(benchmark::State &state)
{
    prepare();
    Page page;
    page.play(100);
    // A value left by an earlier run could equal the one waited for and end the first measurement
    // at once.
    unlink(PACERD_IOBAND);
    Pacerd pacerd = start_pacerd();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    bool critical = false;
    for (auto _ : state) {
        // Switches sides each time, so every iteration is a real change: level 10 has to give "1",
        // level 60 "5".
        critical = !critical;
        const char *want = critical ? "1\n" : "5\n";
        auto start = Clock::now();
        page.play(critical ? 10 : 60);
        while (testsupport::readFile(PACERD_IOBAND) != want)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    stop(pacerd);
}

} // namespace

// The argument is the window in seconds. UseManualTime makes the library use the times passed to
// SetIterationTime.
BENCHMARK(BM_PacerdSteadyPage)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// 20 iterations are ten changes in each direction.
BENCHMARK(BM_PageChangeToIoband)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
