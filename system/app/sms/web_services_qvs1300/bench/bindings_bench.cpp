// Reading, writing and freeing through the data bindings against the runtime's own parse and
// write of the same text, side by side, for three large documents of the service.
#include <benchmark/benchmark.h>

#include <string>

#include "adb_getDeviceInfoResponse.h"
#include "adb_getWayFiltersResponse.h"
#include "adb_setVeltoConfigRequest.h"
#include "axiom.h"
#include "binding_ops.h"

namespace {

// Measures what the data bindings add to the cost of parsing and writing XML with the runtime
// alone. Three builders fill a response or request object through the generated functions, and
// written turns it into text once. Each text then goes through two timed loops, runtime and
// bindings, so the two figures of a pair rest on identical input. All steps share the single
// environment made here, whose allocator also frees the texts they produce.
const axutil_env_t* environment() {
    // Made on the first call and kept until the process ends, so the cost of creating it is paid
    // while the first text is built and not in a timed loop.
    static const axutil_env_t* env = [] {
        axutil_allocator_t* allocator = axutil_allocator_init(nullptr);
        return axutil_env_create(allocator);
    }();
    return env;
}

// Takes over object and frees it, so a builder must not use its pointer afterwards. The text is
// copied into a std::string first because it belongs to the environment's allocator and is
// released here.
std::string written(const adb::TypeOps& ops, void* object) {
    const axutil_env_t* env = environment();
    axiom_node_t* node = ops.serialize(object, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr);
    axis2_char_t* text = axiom_node_to_string(node, env);
    std::string out = text;
    AXIS2_FREE(env->allocator, text);
    axiom_node_free_tree(node, env);
    ops.free(object, env);
    return out;
}

std::string deviceInfo() {
    const axutil_env_t* env = environment();
    auto* r = adb_getDeviceInfoResponse_create(env);
    for (int i = 0; i < 50; ++i) {
        // The < and & in each value cannot stand as they are in XML text, so this document also
        // exercises escaping on writing and decoding on parsing.
        std::string key = "key-" + std::to_string(i), value = "value <" + std::to_string(i) + "> & more";
        adb_getDeviceInfoResponse_add_keyValuePair(r, env, adb_keyValuePair_create_with_values(env, key.c_str(), value.c_str()));
    }
    return written(adb::ops_adb_getDeviceInfoResponse, r);
}

std::string wayFilters() {
    const axutil_env_t* env = environment();
    auto* r = adb_getWayFiltersResponse_create(env);
    for (int i = 0; i < 50; ++i) {
        // Starting at 10 keeps the suffix at two digits, 10 to 59 for the 50 filters, so each id
        // has the 36 characters of a UUID.
        std::string id = "5c1b9d2e-0000-4000-8000-0000000000" + std::to_string(10 + i);
        auto* filterId = adb_filterID_create_with_values(env, id.c_str());
        // The four kinds take turns: i = 0 to 49 gives 13 crossovers, 13 shelves, 12 parametric
        // filters and 12 all-pass filters.
        switch (i % 4) {
            case 0:
                adb_getWayFiltersResponse_add_crossover(
                    r, env, adb_crossoverFilter_create_with_values(env, filterId, 80.0f + i,
                                                                   adb_crossoverSlope_create_with_values(env, "24dB"),
                                                                   adb_crossoverFilterType_create_with_values(env, "Linkwitzriley"),
                                                                   adb_crossoverType_create_with_values(env, "HighPass")));
                break;
            case 1:
                adb_getWayFiltersResponse_add_shelf(
                    r, env, adb_shelfFilter_create_with_values(env, filterId, 1000.0f, 0.7f, -3.5f,
                                                               adb_shelfType_create_with_values(env, "Low")));
                break;
            case 2:
                adb_getWayFiltersResponse_add_parametric(
                    r, env, adb_parametricFilter_create_with_values(env, filterId, 2000.0f, 1.4f, 2.5f));
                break;
            default:
                adb_getWayFiltersResponse_add_allPass(r, env,
                                                      adb_allPassFilter_create_with_values(env, filterId, 500.0f, 0.5f, 2));
        }
    }
    return written(adb::ops_adb_getWayFiltersResponse, r);
}

std::string veltoConfig() {
    const axutil_env_t* env = environment();
    // A line has 65 characters, so the loop stops after 16,132 of them, at 1,048,580 bytes. The
    // whole configuration is handed over as one string value.
    std::string config;
    while (config.size() < 1024 * 1024) config += "<speaker id=\"17\" x=\"0.25\" y=\"-1.5\" z=\"3\">lss &amp; rss</speaker>\n";
    auto* r = adb_setVeltoConfigRequest_create_with_values(env, "velto_config.xml", config.c_str());
    return written(adb::ops_adb_setVeltoConfigRequest, r);
}

// The runtime alone: parse the text into a tree, write the tree, free it.
void runtime(benchmark::State& state, const std::string& text) {
    const axutil_env_t* env = environment();
    for (auto _ : state) {
        axiom_node_t* node = axiom_node_create_from_memory(env, text.data(), text.size());
        axis2_char_t* out = axiom_node_to_string(node, env);
        // Keeps the compiler from treating the result as unused and dropping work that the loop is
        // meant to time.
        benchmark::DoNotOptimize(out);
        AXIS2_FREE(env->allocator, out);
        axiom_node_free_tree(node, env);
    }
    // Counts the input text once per round, although it is both parsed and written. The bindings
    // loop counts the same way, so their rates can be compared directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same text through the bindings: parse, read into the binding, write it as the dispatcher
// does, turn it to text, free the binding and both trees.
void bindings(benchmark::State& state, const adb::TypeOps& ops, const std::string& text) {
    const axutil_env_t* env = environment();
    for (auto _ : state) {
        axiom_node_t* node = axiom_node_create_from_memory(env, text.data(), text.size());
        void* object = ops.create(env);
        // The read gets its own cursor, which it may move through the pointer. node has to stay at
        // the root, because the whole tree is freed from it below.
        axiom_node_t* at = node;
        // A failed read marks the benchmark as an error, so no speed is reported for an object
        // that was only partly filled.
        if (ops.deserialize(object, env, &at, nullptr, AXIS2_FALSE) != AXIS2_SUCCESS) state.SkipWithError("read failed");
        axiom_node_t* written = ops.serialize(object, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr);
        axis2_char_t* out = axiom_node_to_string(written, env);
        benchmark::DoNotOptimize(out);
        AXIS2_FREE(env->allocator, out);
        axiom_node_free_tree(written, env);
        ops.free(object, env);
        // The input tree goes last, so it outlives the object that was read from it.
        axiom_node_free_tree(node, env);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Built on the first call and then kept. The library may run a benchmark function several times to
// find its iteration count, and the text is an argument, so building it stays outside the timed
// loop.
const std::string& deviceInfoText() {
    static const std::string text = deviceInfo();
    return text;
}
const std::string& wayFiltersText() {
    static const std::string text = wayFilters();
    return text;
}
const std::string& veltoConfigText() {
    static const std::string text = veltoConfig();
    return text;
}

void BM_DeviceInfo50Pairs_Runtime(benchmark::State& s) { runtime(s, deviceInfoText()); }
void BM_DeviceInfo50Pairs_Bindings(benchmark::State& s) {
    bindings(s, adb::ops_adb_getDeviceInfoResponse, deviceInfoText());
}
void BM_WayFilters50Filters_Runtime(benchmark::State& s) { runtime(s, wayFiltersText()); }
void BM_WayFilters50Filters_Bindings(benchmark::State& s) {
    bindings(s, adb::ops_adb_getWayFiltersResponse, wayFiltersText());
}
void BM_VeltoConfig1MB_Runtime(benchmark::State& s) { runtime(s, veltoConfigText()); }
void BM_VeltoConfig1MB_Bindings(benchmark::State& s) {
    bindings(s, adb::ops_adb_setVeltoConfigRequest, veltoConfigText());
}

BENCHMARK(BM_DeviceInfo50Pairs_Runtime);
BENCHMARK(BM_DeviceInfo50Pairs_Bindings);
BENCHMARK(BM_WayFilters50Filters_Runtime);
BENCHMARK(BM_WayFilters50Filters_Bindings);
// Shown in milliseconds because this document is over a megabyte; the smaller ones keep the
// library's default unit.
BENCHMARK(BM_VeltoConfig1MB_Runtime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltoConfig1MB_Bindings)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be a global function.
BENCHMARK_MAIN();
