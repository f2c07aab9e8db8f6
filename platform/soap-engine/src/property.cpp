// Properties of a message context.
#include "axutil_property.h"
#include "memory.h"

using namespace soapengine;

// Holds one untyped value with its scope and the rule for disposing of it. A new property has a
// null, unowned value in request scope; the setters, or the create call with arguments, then fill
// it in. Replacing the value and freeing the property both go through releaseValue, so the
// ownership flag and free function must be right before either happens.
struct axutil_property {
    axutil_allocator_t* allocator;
    axis2_scope_t scope = AXIS2_SCOPE_REQUEST;
    // False leaves the value to the caller: neither replacing it nor freeing the property touches
    // it.
    bool ownValue = false;
    AXIS2_FREE_VOID_ARG freeFunc = nullptr;
    void* value = nullptr;

    explicit axutil_property(axutil_allocator_t* a) : allocator(a) {}
};

namespace {

// Disposes of an owned value with freeFunc if set, else with the property's allocator, so an owned
// value without freeFunc must come from that same allocator.
void releaseValue(axutil_property_t* property, const axutil_env_t* env) {
    if (!property->value || !property->ownValue) return;
    if (property->freeFunc)
        property->freeFunc(property->value, env);
    else
        AXIS2_FREE(property->allocator, property->value);
    // Cleared so that the dead pointer can't be released again or handed out by the getter.
    property->value = nullptr;
}

}  // namespace

extern "C" {

axutil_property_t* axutil_property_create(const axutil_env_t* env) {
    if (!env) return nullptr;
    auto* property = construct<axutil_property>(env->allocator, env->allocator);
    if (!property) setNoMemory(env);
    return property;
}

axutil_property_t* axutil_property_create_with_args(const axutil_env_t* env, axis2_scope_t scope,
                                                    axis2_bool_t own_value, AXIS2_FREE_VOID_ARG free_func,
                                                    void* value) {
    axutil_property_t* property = axutil_property_create(env);
    if (!property) return nullptr;
    property->scope = scope;
    property->ownValue = own_value != AXIS2_FALSE;
    property->freeFunc = free_func;
    property->value = value;
    return property;
}

void axutil_property_free(axutil_property_t* property, const axutil_env_t* env) {
    if (!property) return;
    releaseValue(property, env);
    destruct(property->allocator, property);
}

axis2_status_t axutil_property_set_value(axutil_property_t* property, const axutil_env_t* env, void* value) {
    if (!property) return AXIS2_FAILURE;
    // Setting the pointer already held must not release it, or the property would keep a freed
    // value.
    if (property->value != value) releaseValue(property, env);
    property->value = value;
    return AXIS2_SUCCESS;
}

void* axutil_property_get_value(axutil_property_t* property, const axutil_env_t*) {
    return property ? property->value : nullptr;
}

axis2_status_t axutil_property_set_own_value(axutil_property_t* property, const axutil_env_t*, axis2_bool_t own_value) {
    if (!property) return AXIS2_FAILURE;
    // Applies to the value already held as well as to later ones.
    property->ownValue = own_value != AXIS2_FALSE;
    return AXIS2_SUCCESS;
}

axis2_status_t axutil_property_set_free_func(axutil_property_t* property, const axutil_env_t*,
                                             AXIS2_FREE_VOID_ARG free_func) {
    if (!property) return AXIS2_FAILURE;
    property->freeFunc = free_func;
    return AXIS2_SUCCESS;
}

axis2_status_t axutil_property_set_scope(axutil_property_t* property, const axutil_env_t*, axis2_scope_t scope) {
    if (!property) return AXIS2_FAILURE;
    property->scope = scope;
    return AXIS2_SUCCESS;
}

axis2_scope_t axutil_property_get_scope(axutil_property_t* property, const axutil_env_t*) {
    return property ? property->scope : AXIS2_SCOPE_REQUEST;
}

}  // extern "C"
