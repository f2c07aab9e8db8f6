// Qualified names and their text forms.
#include <cstring>

#include "axutil_qname.h"
#include "memory.h"

using namespace soapengine;

// Stores a name as private copies of its parts and converts it to and from the form
// local|uri|prefix. The string parser and clone both go through axutil_qname_create, which makes
// the copies, so a new name shares no text with its source. The text form is built on first
// request and kept. Getters and to_string hand out internal pointers, which callers must neither
// free nor use after axutil_qname_free.
struct axutil_qname {
    axutil_allocator_t* allocator;
    char* localpart = nullptr;
    char* uri = nullptr;     // nullptr: no namespace
    char* prefix = nullptr;  // nullptr: no prefix
    char* text = nullptr;    // cached text form

    explicit axutil_qname(axutil_allocator_t* a) : allocator(a) {}
    // Also runs for half-built names when a copy failed in axutil_qname_create; the null
    // initialisers keep unset fields from holding stray pointers.
    ~axutil_qname() {
        AXIS2_FREE(allocator, localpart);
        AXIS2_FREE(allocator, uri);
        AXIS2_FREE(allocator, prefix);
        AXIS2_FREE(allocator, text);
    }
};

namespace {

bool isEmpty(const char* s) { return !s || !*s; }

}  // namespace

extern "C" {

axutil_qname_t* axutil_qname_create(const axutil_env_t* env, const axis2_char_t* localpart,
                                    const axis2_char_t* namespace_uri, const axis2_char_t* prefix) {
    if (!env) return nullptr;
    if (!localpart) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    auto* qname = construct<axutil_qname>(env->allocator, env->allocator);
    if (!qname) {
        setNoMemory(env);
        return nullptr;
    }
    qname->localpart = copyText(env->allocator, localpart);
    // Stops at the first failed copy. An absent URI or prefix counts as success and stays null.
    bool ok = qname->localpart && (!namespace_uri || (qname->uri = copyText(env->allocator, namespace_uri))) &&
              (!prefix || (qname->prefix = copyText(env->allocator, prefix)));
    if (!ok) {
        destruct(env->allocator, qname);
        setNoMemory(env);
        return nullptr;
    }
    return qname;
}

axutil_qname_t* axutil_qname_create_from_string(const axutil_env_t* env, const axis2_char_t* qstring) {
    if (!env || isEmpty(qstring)) return nullptr;
    // Split "local|uri|prefix" into at most three parts.
    const char* parts[3] = {qstring, nullptr, nullptr};
    // For a|urn:x|p the lengths become 1, 5 and 1; without a bar the whole string is the local
    // part. A third bar would stay inside the prefix.
    size_t lengths[3] = {std::strlen(qstring), 0, 0};
    const char* bar1 = std::strchr(qstring, '|');
    if (bar1) {
        lengths[0] = static_cast<size_t>(bar1 - qstring);
        parts[1] = bar1 + 1;
        const char* bar2 = std::strchr(parts[1], '|');
        lengths[1] = bar2 ? static_cast<size_t>(bar2 - parts[1]) : std::strlen(parts[1]);
        if (bar2) {
            parts[2] = bar2 + 1;
            lengths[2] = std::strlen(parts[2]);
        }
    }
    // A local part is required: |urn:x gives null, and no error is set.
    if (lengths[0] == 0) return nullptr;
    char* copies[3] = {nullptr, nullptr, nullptr};
    bool ok = true;
    // Empty parts stay null, so a||p has no URI but keeps the prefix p.
    for (int i = 0; i < 3 && ok; ++i)
        if (parts[i] && lengths[i] > 0) ok = (copies[i] = copyText(env->allocator, parts[i], lengths[i])) != nullptr;
    axutil_qname_t* qname = ok ? axutil_qname_create(env, copies[0], copies[1], copies[2]) : nullptr;
    // axutil_qname_create reports its own failures, so only a failed copy here needs the error.
    if (!ok) setNoMemory(env);
    // The new name has its own copies, so these are released on success and failure alike.
    for (char* copy : copies) AXIS2_FREE(env->allocator, copy);
    return qname;
}

void axutil_qname_free(axutil_qname_t* qname, const axutil_env_t*) {
    if (qname) destruct(qname->allocator, qname);
}

axutil_qname_t* axutil_qname_clone(axutil_qname_t* qname, const axutil_env_t* env) {
    if (!env) return nullptr;
    if (!qname) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    return axutil_qname_create(env, qname->localpart, qname->uri, qname->prefix);
}

// Compares local part and URI but not the prefix, as XML namespaces require. Equal names can
// therefore have different text forms.
axis2_bool_t axutil_qname_equals(const axutil_qname_t* qname, const axutil_env_t*, const axutil_qname_t* other) {
    if (!qname || !other) return AXIS2_FALSE;
    if (std::strcmp(qname->localpart, other->localpart) != 0) return AXIS2_FALSE;
    // A null URI and an empty one both mean no namespace.
    const char* uri1 = qname->uri ? qname->uri : "";
    const char* uri2 = other->uri ? other->uri : "";
    return std::strcmp(uri1, uri2) == 0 ? AXIS2_TRUE : AXIS2_FALSE;
}

axis2_char_t* axutil_qname_get_localpart(const axutil_qname_t* qname, const axutil_env_t*) {
    return qname ? qname->localpart : nullptr;
}

axis2_char_t* axutil_qname_get_uri(const axutil_qname_t* qname, const axutil_env_t*) {
    return qname ? qname->uri : nullptr;
}

axis2_char_t* axutil_qname_get_prefix(const axutil_qname_t* qname, const axutil_env_t*) {
    return qname ? qname->prefix : nullptr;
}

axis2_char_t* axutil_qname_to_string(axutil_qname_t* qname, const axutil_env_t* env) {
    if (!qname) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    // The cached text can't go stale, because no function here changes the parts after creation.
    if (qname->text) return qname->text;
    const char* local = qname->localpart;
    size_t length = std::strlen(local);
    if (!isEmpty(qname->uri)) length += 1 + std::strlen(qname->uri);
    // The prefix counts only together with a URI. For a, urn:x and p the length is 1 + 6 + 2 = 9,
    // and the allocation adds one byte for the NUL.
    if (!isEmpty(qname->uri) && !isEmpty(qname->prefix)) length += 1 + std::strlen(qname->prefix);
    char* text = static_cast<char*>(AXIS2_MALLOC(qname->allocator, length + 1));
    if (!text) {
        setNoMemory(env);
        return nullptr;
    }
    std::strcpy(text, local);
    if (!isEmpty(qname->uri)) {
        std::strcat(text, "|");
        std::strcat(text, qname->uri);
        if (!isEmpty(qname->prefix)) {
            std::strcat(text, "|");
            std::strcat(text, qname->prefix);
        }
    }
    qname->text = text;
    return text;
}

}  // extern "C"
