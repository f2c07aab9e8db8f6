// Message context, operation context and operation of one request.
#include <cstring>

#include "axis2_msg_ctx.h"
#include "memory.h"

using namespace soapengine;

// Holds the state of one request as a chain of ownership: the message context owns the operation
// context and the properties, the operation context owns the operation, and the operation owns its
// copy of the qualified name. Freeing the message context releases the whole chain, so an object
// handed over successfully must not be freed separately or given to a second owner. Getters only
// lend pointers. Properties form a linked list with the newest at the head, searched by comparing
// key texts.
struct axis2_op {
    axutil_allocator_t* allocator;
    axutil_qname_t* qname = nullptr;

    explicit axis2_op(axutil_allocator_t* a) : allocator(a) {}
};

struct axis2_op_ctx {
    axutil_allocator_t* allocator;
    axis2_op_t* op = nullptr;  // owned

    explicit axis2_op_ctx(axutil_allocator_t* a) : allocator(a) {}
};

namespace {

struct PropertyEntry {
    // The entry's own copy, so the caller's key may go away after the call.
    char* key;
    axutil_property_t* property;
    PropertyEntry* next;
};

}  // namespace

struct axis2_msg_ctx {
    axutil_allocator_t* allocator;
    axis2_op_ctx_t* opCtx = nullptr;  // owned
    // Holds a key at most once, because axis2_msg_ctx_set_property looks for an existing entry
    // before it adds one.
    PropertyEntry* properties = nullptr;

    explicit axis2_msg_ctx(axutil_allocator_t* a) : allocator(a) {}
};

extern "C" {

axis2_op_t* axis2_op_create_with_qname(const axutil_env_t* env, const axutil_qname_t* qname) {
    if (!env) return nullptr;
    if (!qname) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    auto* op = construct<axis2_op>(env->allocator, env->allocator);
    // The operation gets its own clone, and the caller keeps the name passed in. If construct
    // returned null the clone is not attempted; either failure falls through to the shared
    // cleanup.
    if (op && (op->qname = axutil_qname_clone(const_cast<axutil_qname_t*>(qname), env))) return op;
    destruct(env->allocator, op);
    setNoMemory(env);
    return nullptr;
}

void axis2_op_free(axis2_op_t* op, const axutil_env_t* env) {
    if (!op) return;
    // The name has to go first, because destruct gives up the record that points to it.
    axutil_qname_free(op->qname, env);
    destruct(op->allocator, op);
}

// The pointer is cast without a check, so it must really be an axis2_op_t.
const axutil_qname_t* axis2_op_get_qname(void* op, const axutil_env_t*) {
    return op ? static_cast<axis2_op_t*>(op)->qname : nullptr;
}

// Ownership of op passes only when a context is returned; after a null result the caller must
// still free it. op itself may be null.
axis2_op_ctx_t* axis2_op_ctx_create(const axutil_env_t* env, axis2_op_t* op) {
    if (!env) return nullptr;
    auto* opCtx = construct<axis2_op_ctx>(env->allocator, env->allocator);
    if (!opCtx) {
        setNoMemory(env);
        return nullptr;
    }
    opCtx->op = op;
    return opCtx;
}

void axis2_op_ctx_free(axis2_op_ctx_t* op_ctx, const axutil_env_t* env) {
    if (!op_ctx) return;
    axis2_op_free(op_ctx->op, env);
    destruct(op_ctx->allocator, op_ctx);
}

axis2_op_t* axis2_op_ctx_get_op(const axis2_op_ctx_t* op_ctx, const axutil_env_t*) {
    return op_ctx ? op_ctx->op : nullptr;
}

axis2_msg_ctx_t* axis2_msg_ctx_create(const axutil_env_t* env) {
    if (!env) return nullptr;
    auto* msgCtx = construct<axis2_msg_ctx>(env->allocator, env->allocator);
    if (!msgCtx) setNoMemory(env);
    return msgCtx;
}

void axis2_msg_ctx_free(axis2_msg_ctx_t* msg_ctx, const axutil_env_t* env) {
    if (!msg_ctx) return;
    for (PropertyEntry* entry = msg_ctx->properties; entry;) {
        // Read before the entry is freed, since the link lies inside it.
        PropertyEntry* next = entry->next;
        axutil_property_free(entry->property, env);
        AXIS2_FREE(msg_ctx->allocator, entry->key);
        AXIS2_FREE(msg_ctx->allocator, entry);
        entry = next;
    }
    // Accepts null, so a context that never received an operation context is freed the same way.
    axis2_op_ctx_free(msg_ctx->opCtx, env);
    destruct(msg_ctx->allocator, msg_ctx);
}

// On success op_ctx belongs to the message context; on failure it stays with the caller. Passing
// null releases the current one and leaves none.
axis2_status_t axis2_msg_ctx_set_op_ctx(axis2_msg_ctx_t* msg_ctx, const axutil_env_t* env, axis2_op_ctx_t* op_ctx) {
    if (!msg_ctx) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Setting the same pointer again must not free it, or the line below would store a dangling
    // pointer.
    if (msg_ctx->opCtx != op_ctx) axis2_op_ctx_free(msg_ctx->opCtx, env);
    msg_ctx->opCtx = op_ctx;
    return AXIS2_SUCCESS;
}

axis2_op_ctx_t* axis2_msg_ctx_get_op_ctx(const axis2_msg_ctx_t* msg_ctx, const axutil_env_t*) {
    return msg_ctx ? msg_ctx->opCtx : nullptr;
}

// Takes over property on success only. A known key has its property replaced, an unknown one is
// added, and a null property removes the entry.
axis2_status_t axis2_msg_ctx_set_property(axis2_msg_ctx_t* msg_ctx, const axutil_env_t* env, const axis2_char_t* key,
                                          axutil_property_t* property) {
    if (!msg_ctx || !key) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // slot is the address of the link to the entry, so unlinking works alike for the head and for
    // later entries.
    for (PropertyEntry** slot = &msg_ctx->properties; *slot; slot = &(*slot)->next) {
        PropertyEntry* entry = *slot;
        if (std::strcmp(entry->key, key) != 0) continue;
        // The comparison keeps a property that is set again under its key from being freed while
        // still in use.
        if (entry->property != property) axutil_property_free(entry->property, env);
        if (property) {
            entry->property = property;
        } else {
            *slot = entry->next;
            AXIS2_FREE(msg_ctx->allocator, entry->key);
            AXIS2_FREE(msg_ctx->allocator, entry);
        }
        return AXIS2_SUCCESS;
    }
    // Removing a key that is not there counts as success.
    if (!property) return AXIS2_SUCCESS;
    auto* entry = static_cast<PropertyEntry*>(AXIS2_MALLOC(msg_ctx->allocator, sizeof(PropertyEntry)));
    char* keyCopy = copyText(msg_ctx->allocator, key);
    // Both allocations are tried before the check, so one branch releases whichever succeeded. The
    // list is unchanged then and property is still the caller's.
    if (!entry || !keyCopy) {
        AXIS2_FREE(msg_ctx->allocator, entry);
        AXIS2_FREE(msg_ctx->allocator, keyCopy);
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    *entry = PropertyEntry{keyCopy, property, msg_ctx->properties};
    msg_ctx->properties = entry;
    return AXIS2_SUCCESS;
}

// The result stays owned by the context and is valid until that key is replaced or removed or the
// context is freed. Null means an absent key or a null argument.
axutil_property_t* axis2_msg_ctx_get_property(const axis2_msg_ctx_t* msg_ctx, const axutil_env_t*,
                                              const axis2_char_t* key) {
    if (!msg_ctx || !key) return nullptr;
    for (PropertyEntry* entry = msg_ctx->properties; entry; entry = entry->next)
        if (std::strcmp(entry->key, key) == 0) return entry->property;
    return nullptr;
}

}  // extern "C"
