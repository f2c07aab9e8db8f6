// The growable pointer list.
#include <cstring>

#include "axutil_array_list.h"
#include "memory.h"

using namespace soapengine;

// Keeps an ordered list of pointers in one block of memory that grows by doubling. The functions
// check the list and, where one is given, the index, then work on items directly; adding goes
// through reserve before anything is shifted or written. The list owns the block but not the
// objects the pointers refer to, so freeing the list, overwriting an entry or removing one leaves
// those objects to the caller. Slots from size up to capacity hold no meaningful value.
struct axutil_array_list {
    axutil_allocator_t* allocator;
    void** items = nullptr;
    int size = 0;
    int capacity = 0;

    explicit axutil_array_list(axutil_allocator_t* a) : allocator(a) {}
    ~axutil_array_list() { AXIS2_FREE(allocator, items); }

    bool reserve(int wanted) {
        if (wanted <= capacity) return true;
        // Doubling starts from the current capacity, or from 16 for a new list, so wanted = 20
        // gives 32. Once grown is above 2^29 the loop takes wanted itself, because doubling 2^30
        // would overflow an int.
        int grown = capacity > 0 ? capacity : 16;
        while (grown < wanted) grown = grown > (1 << 29) ? wanted : grown * 2;
        // items and capacity change only once the new block exists, so a failure leaves both as
        // they were.
        void* block = AXIS2_REALLOC(allocator, items, sizeof(void*) * static_cast<size_t>(grown));
        if (!block) return false;
        items = static_cast<void**>(block);
        capacity = grown;
        return true;
    }
};

namespace {

constexpr int kDefaultCapacity = 16;

// Accepts 0 up to limit - 1 and records the error itself, so callers only have to return.
bool inRange(const axutil_array_list_t* list, const axutil_env_t* env, int index, int limit) {
    if (index >= 0 && index < limit) return true;
    setError(env, AXIS2_ERROR_INDEX_OUT_OF_BOUNDS);
    (void)list;
    return false;
}

}  // namespace

extern "C" {

axutil_array_list_t* axutil_array_list_create(const axutil_env_t* env, int capacity) {
    if (!env) return nullptr;
    auto* list = construct<axutil_array_list>(env->allocator, env->allocator);
    // A capacity of zero or less asks for the default; small requests are still rounded up by
    // reserve, so 5 gives 16.
    if (!list || !list->reserve(capacity > 0 ? capacity : kDefaultCapacity)) {
        destruct(env->allocator, list);
        setNoMemory(env);
        return nullptr;
    }
    return list;
}

// The allocator kept in the list is used, which is why the environment is ignored.
void axutil_array_list_free(axutil_array_list_t* list, const axutil_env_t*) {
    if (list) destruct(list->allocator, list);
}

void axutil_array_list_free_void_arg(void* list, const axutil_env_t* env) {
    axutil_array_list_free(static_cast<axutil_array_list_t*>(list), env);
}

// Never shrinks: a minimum at or below the current capacity succeeds without any change.
axis2_status_t axutil_array_list_ensure_capacity(axutil_array_list_t* list, const axutil_env_t* env,
                                                 int min_capacity) {
    if (!list) return AXIS2_FAILURE;
    if (list->reserve(min_capacity)) return AXIS2_SUCCESS;
    setNoMemory(env);
    return AXIS2_FAILURE;
}

int axutil_array_list_size(const axutil_array_list_t* list, const axutil_env_t*) { return list ? list->size : 0; }

axis2_bool_t axutil_array_list_is_empty(const axutil_array_list_t* list, const axutil_env_t*) {
    return (!list || list->size == 0) ? AXIS2_TRUE : AXIS2_FALSE;
}

// Compares addresses, not contents, and returns the first match.
int axutil_array_list_index_of(const axutil_array_list_t* list, const axutil_env_t*, const void* item) {
    if (!list) return -1;
    for (int i = 0; i < list->size; ++i)
        if (list->items[i] == item) return i;
    return -1;
}

axis2_bool_t axutil_array_list_contains(const axutil_array_list_t* list, const axutil_env_t* env,
                                        const void* item) {
    return axutil_array_list_index_of(list, env, item) >= 0 ? AXIS2_TRUE : AXIS2_FALSE;
}

// A stored NULL and a bad index both give nullptr, but only the bad index sets an error.
void* axutil_array_list_get(const axutil_array_list_t* list, const axutil_env_t* env, int index) {
    if (!list || !inRange(list, env, index, list->size)) return nullptr;
    return list->items[index];
}

// Hands back the replaced pointer, since the list does not free it.
void* axutil_array_list_set(axutil_array_list_t* list, const axutil_env_t* env, int index, void* item) {
    if (!list || !inRange(list, env, index, list->size)) return nullptr;
    void* previous = list->items[index];
    list->items[index] = item;
    return previous;
}

axis2_status_t axutil_array_list_add(axutil_array_list_t* list, const axutil_env_t* env, const void* item) {
    if (!list) return AXIS2_FAILURE;
    return axutil_array_list_add_at(list, env, list->size, item);
}

axis2_status_t axutil_array_list_add_at(axutil_array_list_t* list, const axutil_env_t* env, int index,
                                        const void* item) {
    // The limit is size + 1 because index == size is valid here and means append, which
    // axutil_array_list_add relies on.
    if (!list || !inRange(list, env, index, list->size + 1)) return AXIS2_FAILURE;
    if (!list->reserve(list->size + 1)) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    // Opens a gap at index: with size 4 and index 1, three pointers move up by one. An append
    // moves none.
    std::memmove(list->items + index + 1, list->items + index, sizeof(void*) * static_cast<size_t>(list->size - index));
    list->items[index] = const_cast<void*>(item);
    ++list->size;
    return AXIS2_SUCCESS;
}

void* axutil_array_list_remove(axutil_array_list_t* list, const axutil_env_t* env, int index) {
    if (!list || !inRange(list, env, index, list->size)) return nullptr;
    void* item = list->items[index];
    // Closes the gap: with size 5 and index 1, the three pointers behind the removed one move
    // down. The capacity stays.
    std::memmove(list->items + index, list->items + index + 1,
                 sizeof(void*) * static_cast<size_t>(list->size - index - 1));
    --list->size;
    return item;
}

}  // extern "C"
