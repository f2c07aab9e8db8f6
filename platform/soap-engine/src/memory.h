// Allocation helpers of the runtime: every record lives in memory of the environment's
// allocator and remembers that allocator so that it frees itself there.
#pragma once

#include <cstring>
#include <new>
#include <utility>

#include "axutil_env.h"

namespace soapengine {

// Marks the environment's error record as out of memory (env may be NULL).
inline void setNoMemory(const axutil_env_t* env) {
    if (env && env->error) AXIS2_ERROR_SET(env->error, AXIS2_ERROR_NO_MEMORY, AXIS2_FAILURE);
}

inline void setError(const axutil_env_t* env, int number) {
    if (env && env->error) AXIS2_ERROR_SET(env->error, number, AXIS2_FAILURE);
}

// Constructs a T in memory of the allocator; nullptr when out of memory. T's constructor
// must not throw.
template <class T, class... Args>
T* construct(axutil_allocator_t* allocator, Args&&... args) {
    void* p = AXIS2_MALLOC(allocator, sizeof(T));
    if (!p) return nullptr;
    return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void destruct(axutil_allocator_t* allocator, T* object) {
    if (!object) return;
    object->~T();
    AXIS2_FREE(allocator, object);
}

// Copy of a text in the allocator's memory; nullptr for a nullptr text or out of memory.
inline char* copyText(axutil_allocator_t* allocator, const char* text, size_t length) {
    char* copy = static_cast<char*>(AXIS2_MALLOC(allocator, length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

inline char* copyText(axutil_allocator_t* allocator, const char* text) {
    return text ? copyText(allocator, text, std::strlen(text)) : nullptr;
}

// Replaces *slot with a copy of text (nullptr allowed); false, slot untouched, when out of memory.
inline bool replaceText(axutil_allocator_t* allocator, char** slot, const char* text) {
    char* copy = nullptr;
    if (text && !(copy = copyText(allocator, text))) return false;
    AXIS2_FREE(allocator, *slot);
    *slot = copy;
    return true;
}

}  // namespace soapengine
