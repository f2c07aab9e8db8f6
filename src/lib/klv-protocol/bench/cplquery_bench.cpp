// Times cplquery listing the compositions of the scripted KLV server (output to
// /dev/null), and the message buffer's growth. Binds 127.0.0.1:11730: run it under
// scripts/sandbox.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fake_klv_server.h"
#include "klv/klv_commands.h"
#include "klv/membuf.h"
#include "test_process.h"
#include "test_support.h"

namespace {

void BM_CplqueryList(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    klvtest::FakeKlvServer server(klvtest::Script::List, count);
    for (auto _ : state) {
        testsupport::RunResult r = testsupport::runProgram(CPLQUERY_PATH, {"-a", "127.0.0.1"}, 600000, "/dev/null");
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

// The protocol layer alone: one GETCPLLIST exchange over a socket pair, the peer writing
// a prepared reply of n compositions.
void BM_GetCplListExchange(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    klvtest::Bytes fields;
    klvtest::put32(fields, 0);  // the sequence number, set per exchange
    klvtest::put32(fields, count);
    klvtest::put32(fields, 16);
    fields.resize(fields.size() + size_t(count) * 16, 0x5C);
    fields.push_back(0);
    klvtest::Bytes reply = klvtest::message(REPLY_GETCPLLIST_Packer.UL, fields);
    for (auto _ : state) {
        klvtest::SocketPair pair;
        PROTOCOL client;
        klvtest::initClient(&client, &pair.fd[0]);
        klvtest::ScriptedPeer peer(pair.fd[1], [&reply](uint32_t seq, const klvtest::Bytes &) {
            for (int b = 0; b < 4; ++b)
                reply[20 + b] = static_cast<uint8_t>(seq >> (24 - 8 * b));
            return reply;
        });
        CMD_GETCPLLIST in;
        REPLY_GETCPLLIST out;
        if (ProtocolCmd_GETCPLLIST(&client, &in, &out) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(out.CplIds);
        ProtocolCleanupReply_GETCPLLIST(&client, &out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.SetComplexityN(count);
}
BENCHMARK(BM_GetCplListExchange)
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
