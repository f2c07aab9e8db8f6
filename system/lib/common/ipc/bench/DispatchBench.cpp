// Dispatch of one received record through invokeMessageCallbacks to one subscriber:
//   Off       suppression off: every copy is built and delivered
//   Repeat    suppression on, the same value again: built, compared, dropped
//   Changing  suppression on, a new value each time: built, compared, cached, delivered

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRecords.h"
#include "ipc/MessageManager.h"

using namespace ipc;

namespace {

template <typename T>
struct Sink {
    void on(boost::shared_ptr<const T> record) { benchmark::DoNotOptimize(record.get()); }
};

enum Mode { OFF, REPEAT, CHANGING };

template <typename T, Mode MODE>
void BM_Dispatch(benchmark::State& state)
{
    MessageManager manager;
    Sink<T> sink;
    manager.registerMessageCallback(&sink, &Sink<T>::on, MODE != OFF);
    std::vector<unsigned char> a(sizeof(T), 0x11), b(sizeof(T), 0x11);
    b[0] = 0x22;  // differs in the first byte
    bool flip = false;
    for (auto _ : state) {
        const std::vector<unsigned char>& payload = (MODE == CHANGING && (flip = !flip)) ? b : a;
        benchmark::DoNotOptimize(manager.invokeMessageCallbacks(static_cast<int32_t>(T::type()), T::getVersion(),
                                                                payload.data(), static_cast<uint32_t>(sizeof(T))));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof(T)));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Dispatch, BenchFlagMessage_10, OFF)->Name("Dispatch/1B/Off");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchFlagMessage_10, REPEAT)->Name("Dispatch/1B/Repeat");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchFlagMessage_10, CHANGING)->Name("Dispatch/1B/Changing");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchPresetMessage_10, OFF)->Name("Dispatch/660B/Off");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchPresetMessage_10, REPEAT)->Name("Dispatch/660B/Repeat");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchPresetMessage_10, CHANGING)->Name("Dispatch/660B/Changing");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchAlertsMessage_10, OFF)->Name("Dispatch/23204B/Off");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchAlertsMessage_10, REPEAT)->Name("Dispatch/23204B/Repeat");
BENCHMARK_TEMPLATE(BM_Dispatch, BenchAlertsMessage_10, CHANGING)->Name("Dispatch/23204B/Changing");

BENCHMARK_MAIN();
