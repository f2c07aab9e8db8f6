// Time from a request body over a shape limit to its client fault (the refusal is made on
// the raw text, before any tree is built), beside the time the XML builder alone spends on
// an element with many attributes. Run by hand: build/bench/soap_xml_limits_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "axiom_node.h"
#include "axutil_allocator.h"
#include "axutil_env.h"
#include "axutil_error.h"
#include "soap_exchange.h"

namespace {

using namespace soapengine::host;

// The engine's log lines (one per refused request) go to a file beside the benchmark, named
// at the end, so that the terminal shows the figures.
std::FILE* g_programLog = nullptr;
std::string g_programLogPath;

void writeLine(axutil_log_t*, const axis2_char_t* buffer, axutil_log_levels_t, const axis2_char_t*, int) {
    if (g_programLog) std::fprintf(g_programLog, "%s\n", buffer);
}
void freeLog(axutil_allocator_t*, axutil_log_t*) {}
const axutil_log_ops_t kFileLogOps = {freeLog, writeLine};
axutil_log_t g_fileLog{&kFileLogOps, AXIS2_LOG_LEVEL_TRACE, AXIS2_TRUE};

axutil_env_t* benchEnv(axutil_allocator_t* allocator) {
    axutil_error_t* error = axutil_error_create(allocator);
    return error ? axutil_env_create_with_error_log(allocator, error, &g_fileLog) : nullptr;
}

std::string envelope(const std::string& content) {
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + content +
           "</s:Body></s:Envelope>";
}

std::string manyAttributes(size_t n) {
    std::string element = "<e";
    for (size_t i = 0; i < n; ++i) element += " a" + std::to_string(i) + "=\"1\"";
    return element + "/>";
}

std::string deepNesting(size_t levels) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
        open += "<d>";
        close += "</d>";
    }
    return open + close;
}

std::string manyNodes(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "<a/>";
    return text;
}

void refuse(benchmark::State& state, const std::string& body) {
    axutil_allocator_t* allocator = axutil_allocator_init(nullptr);
    axutil_env_t* env = benchEnv(allocator);
    ServiceEndpoint endpoint{nullptr, allocator, env->log};  // a refused request reaches no service
    for (auto _ : state) {
        SoapReply reply = exchange(endpoint, {body.data(), body.size(), "urn:setMute", "text/xml", "127.0.0.1"});
        if (reply.httpStatus != 500) state.SkipWithError("not refused");
        benchmark::DoNotOptimize(reply);
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
    axutil_env_free(env);
}

void BM_RefuseAttributes(benchmark::State& state) { refuse(state, envelope(manyAttributes(state.range(0)))); }
BENCHMARK(BM_RefuseAttributes)->Arg(257)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_RefuseNesting(benchmark::State& state) { refuse(state, envelope(deepNesting(state.range(0)))); }
BENCHMARK(BM_RefuseNesting)->Arg(257)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RefuseNodes(benchmark::State& state) { refuse(state, envelope(manyNodes(state.range(0)))); }
BENCHMARK(BM_RefuseNodes)->Arg(100001)->Arg(800000)->Unit(benchmark::kMillisecond);

// What a document with many attributes costs the builder when nothing refuses it first.
void BM_BuildAttributes(benchmark::State& state) {
    axutil_env_t* env = benchEnv(axutil_allocator_init(nullptr));
    const std::string body = envelope(manyAttributes(state.range(0)));
    for (auto _ : state) {
        axiom_node_t* root = axiom_node_create_from_memory(env, body.data(), body.size());
        if (root) axiom_node_free_tree(root, env);
    }
    axutil_env_free(env);
}
BENCHMARK(BM_BuildAttributes)->Arg(256)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_programLogPath = (n > 0 ? std::string(self, size_t(n)) : std::string("soap_xml_limits_bench")) + ".log";
    g_programLog = std::fopen(g_programLogPath.c_str(), "w");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_programLog) {
        std::fclose(g_programLog);
        std::printf("The engine's log lines: %s\n", g_programLogPath.c_str());
    }
    return 0;
}
