// Cost of printing received frames and of building defaults, for the bus monitor and the
// parameter store's text dumps.
#include "messages.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace {

template <typename T>
void printFrame(benchmark::State& state, const T& record)
{
    std::ostringstream os;
    for (auto _ : state) {
        // Empties the text of the previous round; otherwise the buffer would grow with the
        // iteration count and distort the timing.
        os.str(std::string());
        ipc::parseAndPrint(T::type(), T::getVersion(), &record, sizeof record, true, os);
        benchmark::DoNotOptimize(os.tellp());
    }
    // Throughput counts the bytes of the record, not the characters printed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof record));
}

void PrintGlobalMute(benchmark::State& state)
{
    printFrame(state, ipc::getDefault_GlobalMuteMessage_10());
}

void PrintRoomConfig(benchmark::State& state)
{
    printFrame(state, ipc::getDefault_RoomConfigMessage_10());
}

void PrintUnknownFrame(benchmark::State& state)
{
    // One zero byte under a fixed type and version pair; with no record type to supply them, this
    // benchmark calls parseAndPrint itself instead of going through printFrame.
    const unsigned char byte = 0;
    std::ostringstream os;
    for (auto _ : state) {
        os.str(std::string());
        ipc::parseAndPrint(1003, 20, &byte, 1, true, os);
        benchmark::DoNotOptimize(os.tellp());
    }
}

void DefaultSpeakerGroups(benchmark::State& state)
{
    for (auto _ : state) {
        ipc::SpeakerGroupsConfigMessage_10 value = ipc::getDefault_SpeakerGroupsConfigMessage_10();
        // Exposing the address and then clobbering memory makes the compiler really store the
        // default on each round.
        benchmark::DoNotOptimize(&value);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(PrintGlobalMute);
BENCHMARK(PrintRoomConfig);
BENCHMARK(PrintUnknownFrame);
BENCHMARK(DefaultSpeakerGroups);

}  // namespace

BENCHMARK_MAIN();
