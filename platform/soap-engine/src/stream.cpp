// The in-memory byte stream.
#include <cstdint>
#include <cstring>

#include "axutil_stream.h"
#include "memory.h"

using namespace soapengine;

// Keeps bytes in one growing heap block, appended at length and consumed from readPos. Reading
// only moves readPos and frees no space. The buffer and length getters cover just the unread part,
// and a buffer pointer may go stale at the next write, which can move the block.
struct axutil_stream {
    axutil_allocator_t* allocator;
    char* data = nullptr;  // always NUL-terminated after the written bytes
    size_t length = 0;     // bytes written
    size_t readPos = 0;    // bytes already read
    size_t capacity = 0;

    explicit axutil_stream(axutil_allocator_t* a) : allocator(a) {}
    ~axutil_stream() { AXIS2_FREE(allocator, data); }

    // Capacity includes the closing NUL. It starts at 256 and doubles, so a wanted size of 700
    // gives 1024. If the allocation fails, data and capacity keep their old values.
    bool reserve(size_t wanted) {
        if (wanted <= capacity) return true;
        size_t grown = capacity ? capacity : 256;
        while (grown < wanted) grown *= 2;
        void* block = AXIS2_REALLOC(allocator, data, grown);
        if (!block) return false;
        data = static_cast<char*>(block);
        capacity = grown;
        return true;
    }
};

extern "C" {

axutil_stream_t* axutil_stream_create_basic(const axutil_env_t* env) {
    if (!env) return nullptr;
    auto* stream = construct<axutil_stream>(env->allocator, env->allocator);
    // Reserving a byte up front makes room for the NUL, so the buffer getter yields an empty
    // string before the first write.
    if (!stream || !stream->reserve(1)) {
        destruct(env->allocator, stream);
        setNoMemory(env);
        return nullptr;
    }
    stream->data[0] = '\0';
    return stream;
}

void axutil_stream_free(axutil_stream_t* stream, const axutil_env_t*) {
    if (stream) destruct(stream->allocator, stream);
}

int axutil_stream_write(axutil_stream_t* stream, const axutil_env_t* env, const void* buffer, size_t count) {
    if (!stream || (!buffer && count)) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return -1;
    }
    // The result is an int, so a larger count couldn't be reported. The extra byte is for the NUL.
    if (count > static_cast<size_t>(INT32_MAX) || !stream->reserve(stream->length + count + 1)) {
        setNoMemory(env);
        return -1;
    }
    std::memcpy(stream->data + stream->length, buffer, count);
    stream->length += count;
    stream->data[stream->length] = '\0';
    return static_cast<int>(count);
}

int axutil_stream_read(axutil_stream_t* stream, const axutil_env_t*, void* buffer, size_t count) {
    if (!stream || !buffer) return -1;
    size_t available = stream->length - stream->readPos;
    // With 3 bytes left, a request for 10 returns 3 and the next one returns 0.
    size_t n = count < available ? count : available;
    std::memcpy(buffer, stream->data + stream->readPos, n);
    stream->readPos += n;
    return static_cast<int>(n);
}

const axis2_char_t* axutil_stream_get_buffer(const axutil_stream_t* stream, const axutil_env_t*) {
    return stream ? stream->data + stream->readPos : nullptr;
}

int axutil_stream_get_len(const axutil_stream_t* stream, const axutil_env_t*) {
    return stream ? static_cast<int>(stream->length - stream->readPos) : 0;
}

}  // extern "C"
