// Text, comment and data-source nodes.
#include "axiom_internal.h"

using namespace soapengine;

namespace {

// Wraps data into a new node appended to parent; frees data and returns nullptr on failure.
template <class T>
T* attach(const axutil_env_t* env, axiom_types_t type, T* data, axiom_node_t* parent, axiom_node_t** node) {
    // Cleared first, so that the caller finds null here if the node cannot be made.
    if (node) *node = nullptr;
    axiom_node_t* created = newNode(env, type, data);
    if (!created) {
        // newNode leaves data with its caller on failure and has already set the error, so only
        // the record remains to be freed.
        destroyData(env, type, data);
        return nullptr;
    }
    // The result needs no check: a new node has no children and differs from parent, so add_child
    // cannot refuse it. Without a parent the node stays detached, and the caller reaches it
    // through *node.
    if (parent) axiom_node_add_child(parent, env, created);
    if (node) *node = created;
    return data;
}

}  // namespace

extern "C" {

axiom_text_t* axiom_text_create(const axutil_env_t* env, axiom_node_t* parent, const axis2_char_t* value,
                                axiom_node_t** node) {
    if (!env) return nullptr;
    auto* text = construct<axiom_text>(env->allocator, env->allocator);
    // A null value becomes an empty string, so a created text has a non-null value.
    if (!text || !(text->value = copyText(env->allocator, value ? value : ""))) {
        destruct(env->allocator, text);
        setNoMemory(env);
        // attach, which otherwise clears *node, is not reached on this path.
        if (node) *node = nullptr;
        return nullptr;
    }
    return attach(env, AXIOM_TEXT, text, parent, node);
}

// Points into the record, which the node frees along with itself.
const axis2_char_t* axiom_text_get_value(axiom_text_t* text, const axutil_env_t*) {
    return text ? text->value : nullptr;
}

axis2_status_t axiom_text_set_value(axiom_text_t* text, const axutil_env_t* env, const axis2_char_t* value) {
    if (!text) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    if (replaceText(text->allocator, &text->value, value ? value : "")) return AXIS2_SUCCESS;
    setNoMemory(env);
    return AXIS2_FAILURE;
}

axiom_comment_t* axiom_comment_create(const axutil_env_t* env, axiom_node_t* parent, const axis2_char_t* value,
                                      axiom_node_t** node) {
    if (!env) return nullptr;
    auto* comment = construct<axiom_comment>(env->allocator, env->allocator);
    if (!comment || !(comment->value = copyText(env->allocator, value ? value : ""))) {
        destruct(env->allocator, comment);
        setNoMemory(env);
        if (node) *node = nullptr;
        return nullptr;
    }
    // From here the comment belongs to its node. The type passed must fit the record, since
    // destroyData casts by it.
    return attach(env, AXIOM_COMMENT, comment, parent, node);
}

const axis2_char_t* axiom_comment_get_value(axiom_comment_t* comment, const axutil_env_t*) {
    return comment ? comment->value : nullptr;
}

axiom_data_source_t* axiom_data_source_create(const axutil_env_t* env, axiom_node_t* parent, axiom_node_t** node) {
    if (!env) return nullptr;
    auto* source = construct<axiom_data_source>(env->allocator, env->allocator);
    // If this fails there is no stream to free, so destroying the record is enough.
    if (!source || !(source->stream = axutil_stream_create_basic(env))) {
        destruct(env->allocator, source);
        setNoMemory(env);
        if (node) *node = nullptr;
        return nullptr;
    }
    // Once attached, the stream is freed by destroyData together with the node.
    return attach(env, AXIOM_DATA_SOURCE, source, parent, node);
}

// The stream stays owned by the data source, so callers must not free it or use it after the node
// is gone.
axutil_stream_t* axiom_data_source_get_stream(axiom_data_source_t* data_source, const axutil_env_t*) {
    return data_source ? data_source->stream : nullptr;
}

}  // extern "C"
