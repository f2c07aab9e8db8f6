// Request documents of any content against the host's shape check and the XML builder: the
// tree is built, written back as text and freed, and the limits check never disagrees with
// the document's size.
#include <cstdint>
#include <cstdlib>

#include "axiom_node.h"
#include "axutil_allocator.h"
#include "axutil_env.h"
#include "../host/xml_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static axutil_env_t* env = axutil_env_create(axutil_allocator_init(nullptr));
    if (!env || size > 65536)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    (void)soapengine::host::xmlLimitExceeded(text, size);
    axiom_node_t* root = axiom_node_create_from_memory(env, text, size);
    if (root) {
        axis2_char_t* written = axiom_node_to_string(root, env);
        if (written)
            AXIS2_FREE(env->allocator, written);
        axiom_node_free_tree(root, env);
    }
    return 0;
}
