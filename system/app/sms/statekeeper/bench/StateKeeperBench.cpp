// Benchmarks of the real statekeeper binary; run inside the sandbox:
//   scripts/sandbox build/bench/statekeeper_bench
// Start-up: launch to the first SystemParametersMessage_10 on the bus, on an empty store
// and on a store that holds every parameter file. Changes: the sustained rate of stored
// changes of PostBChainGainMessage_10 (each one sent, stored and echoed by its owner).
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "../test/TestSupport.h"
#include "messages.h"

namespace {

using namespace sktest;

bool launchUntilReady(BusProbe& probe, std::unique_ptr<ChildProcess>& keeper)
{
    keeper.reset(new ChildProcess({STATEKEEPER_BIN}, "/tmp/statekeeper-bench.log"));
    ipc::SystemParametersMessage_10 status;
    return probe.waitFor<ipc::SystemParametersMessage_10>(status, 30000);
}

void BM_StartupEmptyStore(benchmark::State& state)
{
    BusProbe probe;
    for (auto _ : state) {
        state.PauseTiming();
        std::system("rm -rf /quorin/kq/data/parameters");
        probe.drain();
        std::unique_ptr<ChildProcess> keeper;
        state.ResumeTiming();
        if (!launchUntilReady(probe, keeper))
            state.SkipWithError("no SystemParametersMessage_10");
        state.PauseTiming();
        keeper->stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StartupFullStore(benchmark::State& state)
{
    BusProbe probe;
    std::unique_ptr<ChildProcess> keeper;
    std::system("rm -rf /quorin/kq/data/parameters");
    launchUntilReady(probe, keeper);  // leaves every parameter file in the store
    keeper->stop();
    for (auto _ : state) {
        state.PauseTiming();
        probe.drain();
        state.ResumeTiming();
        if (!launchUntilReady(probe, keeper))
            state.SkipWithError("no SystemParametersMessage_10");
        state.PauseTiming();
        keeper->stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupFullStore)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StoredGainChanges(benchmark::State& state)
{
    BusProbe probe;
    std::unique_ptr<ChildProcess> keeper;
    std::system("rm -rf /quorin/kq/data/parameters");
    if (!launchUntilReady(probe, keeper)) {
        state.SkipWithError("statekeeper did not start");
        return;
    }
    sleepMs(500);
    probe.drain();
    uint32_t value = 0;
    for (auto _ : state) {
        ipc::PostBChainGainMessage_10 gain = zeroed<ipc::PostBChainGainMessage_10>();
        gain.uigain = ++value % 101;
        gain.gain = gain.uigain / 100.0f;
        if (gain.uigain == 70)
            gain.gain += 0.001f;  // never the default: every change is a new value
        probe.send(gain);
        ipc::PostBChainGainMessage_10 echoed;
        const uint32_t expected = gain.uigain;
        if (!probe.waitFor<ipc::PostBChainGainMessage_10>(echoed, 5000, [&](const ipc::PostBChainGainMessage_10& m) {
                return m.uigain == expected;
            })) {
            state.SkipWithError("change not echoed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    keeper->stop();
}
BENCHMARK(BM_StoredGainChanges)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
