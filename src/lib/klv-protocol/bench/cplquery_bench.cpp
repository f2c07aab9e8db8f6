// Times cplquery listing the compositions of the scripted KLV server (output to
// /dev/null), and the message buffer's growth. Binds 127.0.0.1:11730: run it under
// scripts/sandbox.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fake_klv_server.h"
#include "klv/membuf.h"
#include "run_program.h"

namespace {

void BM_CplqueryList(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    klvtest::FakeKlvServer server(klvtest::Script::List, count);
    for (auto _ : state) {
        klvtest::RunResult r = klvtest::runProgram(CPLQUERY_PATH, {"-a", "127.0.0.1"}, 600000, "/dev/null");
        if (r.status != 0) {
            state.SkipWithError("cplquery failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.SetComplexityN(count);
}
BENCHMARK(BM_CplqueryList)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// Appends 16-byte pieces until n bytes are held: doubling keeps each append amortised
// constant, so the time per byte stays flat.
void BM_MemBufGrowth(benchmark::State &state)
{
    const auto total = static_cast<uint32_t>(state.range(0));
    const uint8_t piece[16] = {};
    for (auto _ : state) {
        MEMBUF mb;
        MemBufInit(&mb);
        for (uint32_t held = 0; held < total; held += sizeof(piece))
            MemBufWrite(&mb, piece, sizeof(piece));
        benchmark::DoNotOptimize(mb.data);
        MemBufCleanup(&mb);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    state.SetComplexityN(total);
}
BENCHMARK(BM_MemBufGrowth)->RangeMultiplier(4)->Range(1 << 15, 1 << 25)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
