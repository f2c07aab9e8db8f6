// binding_roundtrip ELEMENT [--dont-care-minoccurs]
//
// Review tool of the data bindings: reads one XML document from standard input into the
// binding of the global element ELEMENT (its XML name), writes it back as the service's
// dispatcher does and prints the written element and a line feed. Every log line of the
// bindings goes to standard error as its message alone.
//
// Exit status: 0 written (or the usage asked for with --help or -h); 1 reading failed; 2 bad
// usage (an unknown option, a missing or extra operand); 3 writing failed; 64 unknown
// ELEMENT; 65 the input is no XML document.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "axiom.h"
#include "axutil_env.h"
#include "binding_ops.h"

namespace {

constexpr int kExitRead = 1;
constexpr int kExitBadUsage = 2;
constexpr int kExitWrite = 3;
constexpr int kExitUnknownElement = 64;
constexpr int kExitNoXml = 65;

void writeLine(axutil_log_t*, const axis2_char_t* buffer, axutil_log_levels_t, const axis2_char_t*, int) {
    std::fprintf(stderr, "%s\n", buffer);
}
void freeLog(axutil_allocator_t*, axutil_log_t*) {}

const axutil_log_ops_t kLogOps = {freeLog, writeLine};

const adb::CatalogueEntry* findElement(const char* name) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i)
        if (adb::kCatalogue[i].global && std::strcmp(adb::kCatalogue[i].xml_name, name) == 0)
            return &adb::kCatalogue[i];
    return nullptr;
}

const char kUsage[] = "usage: binding_roundtrip ELEMENT [--dont-care-minoccurs]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return kExitBadUsage;
}

// One environment over the standard allocator and a log of bare message lines.
class Environment {
public:
    Environment() {
        allocator_ = axutil_allocator_init(nullptr);
        axutil_error_t* error = allocator_ ? axutil_error_create(allocator_) : nullptr;
        env_ = error ? axutil_env_create_with_error_log(allocator_, error, &log_) : nullptr;
        if (error && !env_) axutil_error_free(error);
    }
    ~Environment() {
        if (env_) axutil_env_free(env_);
        if (allocator_) axutil_allocator_free(allocator_);
    }
    const axutil_env_t* get() const { return env_; }

private:
    axutil_log_t log_{&kLogOps, AXIS2_LOG_LEVEL_TRACE, AXIS2_TRUE};
    axutil_allocator_t* allocator_ = nullptr;
    axutil_env_t* env_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') return usage();
    bool dontCare = false;
    if (argc == 3) {
        if (std::strcmp(argv[2], "--dont-care-minoccurs") != 0) return usage();
        dontCare = true;
    }
    const adb::CatalogueEntry* entry = findElement(argv[1]);
    if (!entry) {
        std::fprintf(stderr, "binding_roundtrip: unknown element %s\n", argv[1]);
        return kExitUnknownElement;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

    Environment environment;
    const axutil_env_t* env = environment.get();
    if (!env) return kExitWrite;
    axiom_node_t* root = axiom_node_create_from_memory(env, input.data(), input.size());
    if (!root) {
        std::fprintf(stderr, "binding_roundtrip: %s\n", axutil_error_get_message(env->error));
        return kExitNoXml;
    }
    int status = 0;
    void* binding = entry->ops->create(env);
    axiom_node_t* at = root;
    if (!binding || entry->ops->deserialize(binding, env, &at, nullptr, dontCare) != AXIS2_SUCCESS) {
        status = kExitRead;
    } else if (axiom_node_t* written = entry->ops->serialize(binding, env, nullptr, nullptr, AXIS2_TRUE, nullptr,
                                                             nullptr)) {
        axis2_char_t* text = axiom_node_to_string(written, env);
        if (text) {
            std::printf("%s\n", text);
            AXIS2_FREE(env->allocator, text);
        } else {
            status = kExitWrite;
        }
        axiom_node_free_tree(written, env);
    } else {
        status = kExitWrite;
    }
    if (binding) entry->ops->free(binding, env);
    axiom_node_free_tree(root, env);
    return status;
}
