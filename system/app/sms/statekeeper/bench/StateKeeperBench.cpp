// Benchmarks of the real statekeeper binary beside their floors (store_floor, plain system
// calls), each pair in one run; run inside the sandbox:
//   scripts/sandbox build/bench/statekeeper_bench
// Start-up: launch to the first SystemParametersMessage_10 on the bus, on an empty store
// (beside writing the same 2,742 files with plain write calls) and on a store that holds
// every parameter file (beside opening, reading and closing the 1,371 files of "ping/").
// Changes: the rate of stored changes of PostBChainGainMessage_10 with 64 changes in
// flight (each one sent, stored and echoed by its owner), beside a bare bus member doing
// the same file operations between receive and send in a full store; on the sandbox's tmpfs and on an ext4
// image mounted on the store's directory, with the flushes and without them (a preloaded
// shim turns the server's fsync and fdatasync into no-ops).
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "../test/TestSupport.h"
#include "messages.h"
#include "test_process.h"

namespace {

using namespace sktest;

const std::string STORE_ROOT = "/quorin/kq/data";
const std::string PARAMETERS = "/quorin/kq/data/parameters";
const std::string MANIFEST = "/tmp/statekeeper-bench.manifest";
const std::string IMAGE = "/tmp/statekeeper-bench.ext4";
const char* const SERVER_LOG = "/tmp/statekeeper-bench.log";

// Runs argv to its end (its output discarded); whether it exited with 0.
bool run(const std::vector<std::string>& argv)
{
    return testsupport::run(argv, 120000).status == 0;
}

void removeStore()
{
    run({"/bin/rm", "-rf", PARAMETERS});
}

void makeStoreDirectories()
{
    for (const std::string& d : {std::string("/quorin"), std::string("/quorin/kq"), STORE_ROOT, PARAMETERS,
                                 PARAMETERS + "/ping", PARAMETERS + "/pong", PARAMETERS + "/text"})
        mkdir(d.c_str(), 0755);
}

// The store's directory on the sandbox's tmpfs, or on an ext4 image mounted there.
bool useMedium(bool ext4)
{
    static bool mounted = false;
    if (ext4 == mounted)
        return true;
    if (!ext4) {
        mounted = umount(STORE_ROOT.c_str()) != 0;
        return !mounted;
    }
    makeStoreDirectories();
    removeStore();
    if (!run({"/usr/bin/truncate", "-s", "256M", IMAGE}) || !run({"/sbin/mkfs.ext4", "-q", "-F", IMAGE}) ||
        !run({"/bin/mount", "-o", "loop", IMAGE, STORE_ROOT}))
        return false;
    mounted = true;
    return true;
}

bool launchUntilReady(BusProbe& probe, std::unique_ptr<ChildProcess>& keeper, bool flushes = true)
{
    if (!flushes)
        setenv("LD_PRELOAD", NOFLUSH_SHIM_LIB, 1);
    keeper.reset(new ChildProcess({STATEKEEPER_BIN}, SERVER_LOG));
    unsetenv("LD_PRELOAD");
    ipc::SystemParametersMessage_10 status;
    return probe.waitFor<ipc::SystemParametersMessage_10>(status, 30000);
}

// A full store made by the server itself, and the list of the files of "ping/" and "text/"
// with their sizes, for the floor of the first start.
bool makeFullStore(BusProbe& probe)
{
    removeStore();
    std::unique_ptr<ChildProcess> keeper;
    if (!launchUntilReady(probe, keeper))
        return false;
    keeper->stop();
    std::ofstream manifest(MANIFEST.c_str(), std::ios::trunc);
    for (const std::string& d : {PARAMETERS + "/ping/", PARAMETERS + "/text/"}) {
        DIR* dir = opendir(d.c_str());
        if (!dir)
            return false;
        while (dirent* e = readdir(dir)) {
            struct stat st;
            const std::string path = d + e->d_name;
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0)
                manifest << st.st_size << ' ' << path << '\n';
        }
        closedir(dir);
    }
    return static_cast<bool>(manifest);
}

// Called with the timing paused: times one start-up until the keeper reports ready, then
// stops it untimed and resumes the timing.
void timedStartup(benchmark::State& state, BusProbe& probe, std::unique_ptr<ChildProcess>& keeper)
{
    state.ResumeTiming();
    if (!launchUntilReady(probe, keeper))
        state.SkipWithError("no SystemParametersMessage_10");
    state.PauseTiming();
    keeper->stop();
    state.ResumeTiming();
}

void BM_StartupEmptyStore(benchmark::State& state)
{
    BusProbe probe;
    for (auto _ : state) {
        state.PauseTiming();
        removeStore();
        probe.drain();
        std::unique_ptr<ChildProcess> keeper;
        timedStartup(state, probe, keeper);
    }
}
BENCHMARK(BM_StartupEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_FloorWriteEmptyStore(benchmark::State& state)
{
    BusProbe probe;
    if (!makeFullStore(probe)) {
        state.SkipWithError("no full store");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        removeStore();
        makeStoreDirectories();
        state.ResumeTiming();
        if (!run({STORE_FLOOR_BIN, "write", MANIFEST}))
            state.SkipWithError("store_floor write failed");
    }
}
BENCHMARK(BM_FloorWriteEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StartupFullStore(benchmark::State& state)
{
    BusProbe probe;
    std::unique_ptr<ChildProcess> keeper;
    if (!makeFullStore(probe)) {
        state.SkipWithError("no full store");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        probe.drain();
        timedStartup(state, probe, keeper);
    }
}
BENCHMARK(BM_StartupFullStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_FloorReadFullStore(benchmark::State& state)
{
    BusProbe probe;
    if (!makeFullStore(probe)) {
        state.SkipWithError("no full store");
        return;
    }
    for (auto _ : state) {
        if (!run({STORE_FLOOR_BIN, "read", PARAMETERS + "/ping/"}))
            state.SkipWithError("store_floor read failed");
    }
}
BENCHMARK(BM_FloorReadFullStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// ---- Stored changes: arguments (ext4, flushes) ----

constexpr int IN_FLIGHT = 64;

const char* mediumLabel(const benchmark::State& state)
{
    static const char* const labels[] = {"tmpfs, no flushes", "tmpfs, flushes", "ext4, no flushes", "ext4, flushes"};
    return labels[2 * state.range(0) + state.range(1)];
}

// Sends one new gain value per iteration with at most IN_FLIGHT unanswered; every echo of
// the gain record answers one.
void streamGainChanges(benchmark::State& state, BusProbe& probe)
{
    uint32_t value = 0;
    int inFlight = 0;
    auto awaitEcho = [&]() {
        Frame frame;
        while (probe.receive(frame, 5000)) {
            if (frame.is<ipc::PostBChainGainMessage_10>()) {
                --inFlight;
                return true;
            }
        }
        return false;
    };
    for (auto _ : state) {
        if (inFlight >= IN_FLIGHT && !awaitEcho()) {
            state.SkipWithError("change not echoed");
            return;
        }
        ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
        gain.uigain = ++value % 101;
        gain.gain = gain.uigain / 100.0f;
        if (gain.uigain == 70)
            gain.gain += 0.001f;  // never the default: every change is a new value
        probe.send(gain);
        ++inFlight;
    }
    while (inFlight > 0 && awaitEcho()) {
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(mediumLabel(state));
}

void BM_StoredGainChanges(benchmark::State& state)
{
    if (!useMedium(state.range(0) != 0)) {
        state.SkipWithError("no ext4 image on the store's directory");
        return;
    }
    BusProbe probe;
    std::unique_ptr<ChildProcess> keeper;
    removeStore();
    if (!launchUntilReady(probe, keeper, state.range(1) != 0)) {
        state.SkipWithError("statekeeper did not start");
        return;
    }
    sleepMs(500);
    probe.drain();
    streamGainChanges(state, probe);
    keeper->stop();
}

void BM_FloorGainChanges(benchmark::State& state)
{
    if (!useMedium(state.range(0) != 0)) {
        state.SkipWithError("no ext4 image on the store's directory");
        return;
    }
    BusProbe probe;
    if (!makeFullStore(probe)) {  // the same full directories as the server works in
        state.SkipWithError("no full store");
        return;
    }
    probe.drain();
    unlink("/tmp/store-floor.log");  // the ready line of an earlier run does not count
    ChildProcess floor({STORE_FLOOR_BIN, "serve", state.range(1) ? "1" : "0"}, "/tmp/store-floor.log");
    if (!floor.waitForOutput("ready", 5000)) {
        state.SkipWithError("store_floor did not start");
        return;
    }
    streamGainChanges(state, probe);
}

#define GAIN_CHANGES(MEDIUM)                                                                                    \
    BENCHMARK(BM_StoredGainChanges)->Args({MEDIUM, 1})->Args({MEDIUM, 0})->MinTime(2.0)->UseRealTime();   \
    BENCHMARK(BM_FloorGainChanges)->Args({MEDIUM, 1})->Args({MEDIUM, 0})->MinTime(2.0)->UseRealTime();

GAIN_CHANGES(0)
GAIN_CHANGES(1)

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ext4 image comes off the store's directory again, so that whatever runs next in the
    // same sandbox finds the store on the sandbox's own file system.
    if (!useMedium(false)) {
        std::fprintf(stderr, "statekeeper_bench: could not unmount the ext4 image from %s\n", STORE_ROOT.c_str());
        return 1;
    }
    return 0;
}
