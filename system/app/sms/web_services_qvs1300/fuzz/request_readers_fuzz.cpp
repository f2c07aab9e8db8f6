// Fuzz target of the data bindings: arbitrary bytes go through the runtime's reader and, when
// they form a document, into every request reader of the service and every named complex
// type, read with and without minimum occurrences; what was read is written back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "axiom.h"
#include "axutil_env.h"
#include "binding_ops.h"

namespace {

void dropLine(axutil_log_t*, const axis2_char_t*, axutil_log_levels_t, const axis2_char_t*, int) {}
void keepLog(axutil_allocator_t*, axutil_log_t*) {}
const axutil_log_ops_t kQuietOps = {keepLog, dropLine};
axutil_log_t quietLog = {&kQuietOps, AXIS2_LOG_LEVEL_TRACE, AXIS2_TRUE};

const axutil_env_t* environment() {
    static const axutil_env_t* env = [] {
        axutil_allocator_t* allocator = axutil_allocator_init(nullptr);
        return axutil_env_create_with_error_log(allocator, axutil_error_create(allocator), &quietLog);
    }();
    return env;
}

bool isRequest(const adb::CatalogueEntry& e) {
    size_t n = std::strlen(e.xml_name);
    return e.global && n > 7 && std::strcmp(e.xml_name + n - 7, "Request") == 0;
}

void readAndWrite(const adb::CatalogueEntry& e, axiom_node_t* root, axis2_bool_t dontCare, const axutil_env_t* env) {
    void* object = e.ops->create(env);
    if (!object) return;
    axiom_node_t* at = root;
    axis2_bool_t early = AXIS2_FALSE;
    if (e.ops->deserialize(object, env, &at, &early, dontCare) == AXIS2_SUCCESS && e.global) {
        if (axiom_node_t* written = e.ops->serialize(object, env, nullptr, nullptr, AXIS2_TRUE, nullptr, nullptr)) {
            if (axis2_char_t* text = axiom_node_to_string(written, env)) AXIS2_FREE(env->allocator, text);
            axiom_node_free_tree(written, env);
        }
    }
    e.ops->free(object, env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const axutil_env_t* env = environment();
    axiom_node_t* root = axiom_node_create_from_memory(env, reinterpret_cast<const char*>(data), size);
    if (!root) return 0;
    for (size_t i = 0; i < adb::kCatalogueSize; ++i) {
        const adb::CatalogueEntry& e = adb::kCatalogue[i];
        if (!isRequest(e) && (e.global || !e.complex)) continue;
        readAndWrite(e, root, AXIS2_FALSE, env);
        readAndWrite(e, root, AXIS2_TRUE, env);
    }
    axiom_node_free_tree(root, env);
    return 0;
}
