// The resident size of the real statekeeper binary before and after a flood of 300,000
// records with ever new name keys (speaker equalisers beyond every registered speaker),
// and the rate at which it takes them. Run inside the sandbox:
//   scripts/sandbox build/bench/statekeeper_keyflood_bench
#include <benchmark/benchmark.h>

#include "../test/KeyFlood.h"

namespace {

using namespace sktest;

void BM_FloodOfNewKeys(benchmark::State& state)
{
    std::system("rm -rf /quorin/kq/data/parameters");
    for (const char* d : {"/quorin", "/quorin/kq", "/quorin/kq/data", "/quorin/kq/data/parameters",
                          "/quorin/kq/data/parameters/ping", "/quorin/kq/data/parameters/pong",
                          "/quorin/kq/data/parameters/text"})
        mkdir(d, 0755);
    BusProbe probe;
    ChildProcess keeper({STATEKEEPER_BIN}, "/tmp/statekeeper-bench.log");
    if (!keeper.waitForOutput("Persistence is ready", 30000)) {
        state.SkipWithError("statekeeper did not start");
        return;
    }
    const int32_t keys = static_cast<int32_t>(state.range(0));
    uint32_t marker = 0;
    const long before = residentKiB(keeper.processId());
    for (auto _ : state) {
        if (!floodNewKeys(probe, 1000, keys, marker))
            state.SkipWithError("no echo from statekeeper");
    }
    const long after = residentKiB(keeper.processId());
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["rss_after_KiB"] = static_cast<double>(after);
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloodOfNewKeys)->Arg(300000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
