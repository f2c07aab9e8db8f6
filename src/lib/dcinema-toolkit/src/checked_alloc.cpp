// Allocation that ends the process when memory runs out.
#include "dcinema-toolkit/checked_alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps the C allocation calls so that callers never get null for lack of memory: ensure() prints
// the caller's name and exits instead. Null arguments to the string copies and to checked_free are
// only reported, and the process goes on.
const char *name_of(const char *caller)
{
    return caller ? caller : "?";
}

[[noreturn]] void out_of_memory(const char *caller)
{
    fprintf(stderr, "%s(): Out of memory.\n", name_of(caller));
    exit(CHECKED_ALLOC_EXIT_STATUS);
}

void *ensure(void *block, const char *caller)
{
    if (!block)
        out_of_memory(caller);
    return block;
}

}  // namespace

extern "C" void *checked_malloc(size_t size, const char *caller)
{
    // malloc(0) may return null, which ensure() would take for exhausted memory.
    return ensure(malloc(size ? size : 1), caller);
}

extern "C" void *checked_calloc(size_t count, size_t size, const char *caller)
{
    if (count == 0 || size == 0)
        count = size = 1;
    // calloc also returns null when count * size overflows, so that ends the process too.
    return ensure(calloc(count, size), caller);
}

extern "C" void *checked_realloc(void *block, size_t size, const char *caller)
{
    // Size 0 becomes 1 because realloc could otherwise free the block and return null.
    return ensure(realloc(block, size ? size : 1), caller);
}

extern "C" char *checked_strdup(const char *text, const char *caller)
{
    if (!text) {
        fprintf(stderr, "%s(): Try to strdup a NULL pointer.\n", name_of(caller));
        return nullptr;
    }
    return static_cast<char *>(ensure(strdup(text), caller));
}

extern "C" char *checked_strndup(const char *text, size_t n, const char *caller)
{
    if (!text) {
        fprintf(stderr, "%s(): Try to strndup a NULL pointer.\n", name_of(caller));
        return nullptr;
    }
    return static_cast<char *>(ensure(strndup(text, n), caller));
}

extern "C" int checked_free(void *block, const char *caller)
{
    if (!block) {
        fprintf(stderr, "%s(): Try to free a NULL pointer.\n", name_of(caller));
        return -1;
    }
    free(block);
    return 0;
}
