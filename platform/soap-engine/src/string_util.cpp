// Text helpers and XML quoting.
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "axutil_string_util.h"
#include "memory.h"

using namespace soapengine;

namespace {

// Supplies null-tolerant C string functions and the escaping of text for XML. Functions that
// return new text take it from the environment's allocator, record a memory error on failure and
// leave the result for the caller to free; searches return pointers into the caller's text
// instead. Concatenation and quoting measure first and then fill a block of exactly that size.
char* copyOrNoMemory(const axutil_env_t* env, const char* text, size_t length) {
    char* copy = copyText(env->allocator, text, length);
    if (!copy) setNoMemory(env);
    return copy;
}

// Returns null for a character that may stand as it is. Quotes need escaping only inside attribute
// values, hence the flag.
const char* entityOf(char c, bool quotes) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return quotes ? "&quot;" : nullptr;
        case '\'': return quotes ? "&apos;" : nullptr;
        default: return nullptr;
    }
}

}  // namespace

extern "C" {

axis2_char_t* axutil_strdup(const axutil_env_t* env, const axis2_char_t* s) {
    if (!env || !s) return nullptr;
    return copyOrNoMemory(env, s, std::strlen(s));
}

// strnlen stops at n, so s needs no NUL when n bytes are readable.
axis2_char_t* axutil_strndup(const axutil_env_t* env, const axis2_char_t* s, size_t n) {
    if (!env || !s) return nullptr;
    return copyOrNoMemory(env, s, strnlen(s, n));
}

axis2_char_t* axutil_stracat(const axutil_env_t* env, const axis2_char_t* s1, const axis2_char_t* s2) {
    // A null argument would end the list early, so it becomes an empty string. The cast gives the
    // terminator the type that va_arg reads.
    return axutil_strcat(env, s1 ? s1 : "", s2 ? s2 : "", static_cast<const char*>(nullptr));
}

// The list must end with a null char pointer; with nothing before it the result is an allocated
// empty string.
axis2_char_t* axutil_strcat(const axutil_env_t* env, ...) {
    if (!env) return nullptr;
    va_list args;
    va_start(args, env);
    size_t total = 0;
    for (const char* part = va_arg(args, const char*); part; part = va_arg(args, const char*))
        total += std::strlen(part);
    va_end(args);
    char* result = static_cast<char*>(AXIS2_MALLOC(env->allocator, total + 1));
    if (!result) {
        setNoMemory(env);
        return nullptr;
    }
    char* out = result;
    // The measuring pass used up the list, so it has to be started again.
    va_start(args, env);
    for (const char* part = va_arg(args, const char*); part; part = va_arg(args, const char*)) {
        size_t length = std::strlen(part);
        std::memcpy(out, part, length);
        out += length;
    }
    va_end(args);
    *out = '\0';
    return result;
}

axis2_char_t* axutil_strtrim(const axutil_env_t* env, const axis2_char_t* s, const axis2_char_t* trim) {
    if (!env || !s) return nullptr;
    if (!trim) trim = " \t\r\n";
    // Text made up wholly of trim characters leaves begin at the NUL, and the result is an
    // allocated empty string, not null.
    const char* begin = s + std::strspn(s, trim);
    const char* end = begin + std::strlen(begin);
    while (end > begin && std::strchr(trim, end[-1])) --end;
    return copyOrNoMemory(env, begin, static_cast<size_t>(end - begin));
}

// A null on either side gives -1, even when both are null, so the result is no ordering in that
// case.
int axutil_strcmp(const axis2_char_t* s1, const axis2_char_t* s2) {
    return (s1 && s2) ? std::strcmp(s1, s2) : -1;
}

int axutil_strncmp(const axis2_char_t* s1, const axis2_char_t* s2, int n) {
    return (s1 && s2 && n >= 0) ? std::strncmp(s1, s2, static_cast<size_t>(n)) : -1;
}

int axutil_strcasecmp(const axis2_char_t* s1, const axis2_char_t* s2) {
    return (s1 && s2) ? ::strcasecmp(s1, s2) : -1;
}

int axutil_strncasecmp(const axis2_char_t* s1, const axis2_char_t* s2, int n) {
    return (s1 && s2 && n >= 0) ? ::strncasecmp(s1, s2, static_cast<size_t>(n)) : -1;
}

axis2_ssize_t axutil_strlen(const axis2_char_t* s) { return s ? static_cast<axis2_ssize_t>(std::strlen(s)) : 0; }

axis2_char_t* axutil_strstr(const axis2_char_t* haystack, const axis2_char_t* needle) {
    return (haystack && needle) ? const_cast<char*>(std::strstr(haystack, needle)) : nullptr;
}

axis2_char_t* axutil_strchr(const axis2_char_t* s, axis2_char_t c) {
    return s ? const_cast<char*>(std::strchr(s, c)) : nullptr;
}

// Null has three meanings: a null argument, text that needs no quoting, or no memory. Only the
// last sets an error.
axis2_char_t* axutil_xml_quote_string(const axutil_env_t* env, const axis2_char_t* s, axis2_bool_t quotes) {
    if (!env || !s) return nullptr;
    size_t length = 0;
    bool needed = false;
    for (const char* p = s; *p; ++p) {
        const char* entity = entityOf(*p, quotes);
        // For a&b the length is 1 + 5 + 1 = 7, and the allocation adds one byte for the NUL.
        length += entity ? std::strlen(entity) : 1;
        needed = needed || entity;
    }
    if (!needed) return nullptr;
    char* result = static_cast<char*>(AXIS2_MALLOC(env->allocator, length + 1));
    if (!result) {
        setNoMemory(env);
        return nullptr;
    }
    char* out = result;
    for (const char* p = s; *p; ++p) {
        const char* entity = entityOf(*p, quotes);
        if (entity) {
            size_t n = std::strlen(entity);
            std::memcpy(out, entity, n);
            out += n;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return result;
}

}  // extern "C"
