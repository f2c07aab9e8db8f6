// Namespaces and attributes.
#include <cstring>

#include "axiom_internal.h"

using namespace soapengine;

namespace soapengine {

// Counts one more holder. A namespace starts at 0 holders, and each attribute or element that
// keeps a pointer to it must pair this call with one releaseNamespace. While the count is 0 the
// creator still owns the namespace and can drop it with axiom_namespace_free.
void holdNamespace(axiom_namespace* ns) { ++ns->holders; }

// The release that brings the count to 0 destroys the namespace, so the caller must not use ns
// afterwards. With two holders, the first release leaves 1 and the second frees it.
void releaseNamespace(axiom_namespace* ns) {
    if (ns && --ns->holders <= 0) destruct(ns->allocator, ns);
}

// The attribute record has no destructor, so its strings, its hold and its cached qname are given
// up here by hand. Half-built attributes may be passed too, as axiom_attribute_create does when a
// copy fails.
void destroyAttribute(axiom_attribute* attribute) {
    if (!attribute) return;
    // Kept in a local because the last call needs it while destroying the record it is stored in.
    axutil_allocator_t* allocator = attribute->allocator;
    AXIS2_FREE(allocator, attribute->localname);
    AXIS2_FREE(allocator, attribute->value);
    releaseNamespace(attribute->ns);
    axutil_qname_free(attribute->qname, nullptr);
    destruct(allocator, attribute);
}

}  // namespace soapengine

extern "C" {

axiom_namespace_t* axiom_namespace_create(const axutil_env_t* env, const axis2_char_t* uri,
                                          const axis2_char_t* prefix) {
    if (!env) return nullptr;
    if (!uri) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    auto* ns = construct<axiom_namespace>(env->allocator, env->allocator);
    // The prefix is copied only when one is given, so a null prefix is no failure. An empty prefix
    // is stored as an empty string, which prefixKey treats the same as null.
    if (ns && (ns->uri = copyText(env->allocator, uri)) && (!prefix || (ns->prefix = copyText(env->allocator, prefix))))
        return ns;
    destruct(env->allocator, ns);
    setNoMemory(env);
    return nullptr;
}

// Does nothing while anyone holds the namespace; the last releaseNamespace frees it then.
void axiom_namespace_free(axiom_namespace_t* ns, const axutil_env_t*) {
    if (ns && ns->holders == 0) destruct(ns->allocator, ns);
}

// The copy has its own strings and starts with no holders, whatever the count of the source.
axiom_namespace_t* axiom_namespace_clone(axiom_namespace_t* ns, const axutil_env_t* env) {
    if (!ns) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    return axiom_namespace_create(env, ns->uri, ns->prefix);
}

axis2_bool_t axiom_namespace_equals(axiom_namespace_t* ns, const axutil_env_t*, axiom_namespace_t* other) {
    if (!ns || !other) return AXIS2_FALSE;
    // Both parts must match. A null and an empty prefix compare equal, since prefixKey maps null
    // to the empty string.
    return std::strcmp(ns->uri, other->uri) == 0 && std::strcmp(prefixKey(ns), prefixKey(other)) == 0;
}

axis2_char_t* axiom_namespace_get_uri(axiom_namespace_t* ns, const axutil_env_t*) { return ns ? ns->uri : nullptr; }

axis2_char_t* axiom_namespace_get_prefix(axiom_namespace_t* ns, const axutil_env_t*) {
    return ns ? ns->prefix : nullptr;
}

axiom_attribute_t* axiom_attribute_create(const axutil_env_t* env, const axis2_char_t* localname,
                                          const axis2_char_t* value, axiom_namespace_t* ns) {
    if (!env) return nullptr;
    if (!localname) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    auto* attribute = construct<axiom_attribute>(env->allocator, env->allocator);
    if (attribute && (attribute->localname = copyText(env->allocator, localname)) &&
        (attribute->value = copyText(env->allocator, value ? value : ""))) {
        if (ns) {
            // The hold is taken only after both copies succeeded. Taken earlier, a failed copy
            // would release it again, and a namespace going from 0 to 1 and back to 0 would be
            // freed under the caller.
            holdNamespace(ns);
            attribute->ns = ns;
        }
        return attribute;
    }
    destroyAttribute(attribute);
    setNoMemory(env);
    return nullptr;
}

// For attributes outside any element's table; destroyElement destroys those inside one itself.
void axiom_attribute_free(axiom_attribute_t* attribute, const axutil_env_t*) { destroyAttribute(attribute); }

axis2_char_t* axiom_attribute_get_localname(axiom_attribute_t* attribute, const axutil_env_t*) {
    return attribute ? attribute->localname : nullptr;
}

axis2_char_t* axiom_attribute_get_value(axiom_attribute_t* attribute, const axutil_env_t*) {
    return attribute ? attribute->value : nullptr;
}

// The namespace is returned without a new hold, so it is only sure to live as long as the
// attribute does.
axiom_namespace_t* axiom_attribute_get_namespace(axiom_attribute_t* attribute, const axutil_env_t*) {
    return attribute ? attribute->ns : nullptr;
}

axutil_qname_t* axiom_attribute_get_qname(axiom_attribute_t* attribute, const axutil_env_t* env) {
    if (!attribute) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    // Built on the first request and kept until destroyAttribute frees it, so callers must not
    // free the result. Changing the value leaves it valid, because it depends only on local name,
    // URI and prefix.
    if (!attribute->qname && env)
        attribute->qname = axutil_qname_create(env, attribute->localname, attribute->ns ? attribute->ns->uri : nullptr,
                                               attribute->ns ? attribute->ns->prefix : nullptr);
    return attribute->qname;
}

axis2_status_t axiom_attribute_set_value(axiom_attribute_t* attribute, const axutil_env_t* env,
                                         const axis2_char_t* value) {
    if (!attribute) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Uses the attribute's own allocator, the one destroyAttribute later frees the value with. A
    // null value is stored as an empty string.
    if (replaceText(attribute->allocator, &attribute->value, value ? value : "")) return AXIS2_SUCCESS;
    setNoMemory(env);
    return AXIS2_FAILURE;
}

}  // extern "C"
