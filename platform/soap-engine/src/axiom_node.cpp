// Nodes: creation, linking, navigation and freeing of trees.
#include "axiom_internal.h"
#include "hash_internal.h"

using namespace soapengine;

namespace {

// Tears down everything the element owns, but not its node, which freeOne destroys afterwards.
// Attributes release their own holds on namespaces, separate from the element's. If an element and
// one of its attributes are the only holders of a namespace, the attribute loop takes the count
// from 2 to 1 and the held loop frees it.
void destroyElement(axiom_element* element) {
    axutil_allocator_t* allocator = element->allocator;
    if (element->attributes) {
        for (HashEntry* e = hashBegin(element->attributes); e; e = hashNext(e))
            destroyAttribute(static_cast<axiom_attribute*>(hashValue(e)));
        axutil_hash_free(element->attributes, nullptr);
    }
    // Only the table goes here. Its namespaces are also listed in held, so releasing them from
    // both places would count them down twice.
    axutil_hash_free(element->namespaces, nullptr);
    for (int i = 0; i < element->heldCount; ++i) releaseNamespace(element->held[i]);
    AXIS2_FREE(allocator, element->held);
    axutil_qname_free(element->qname, nullptr);
    AXIS2_FREE(allocator, element->text);
    AXIS2_FREE(allocator, element->localname);
    destruct(allocator, element);
}

// Takes the node out of its sibling list but leaves its own children attached. With children A, B,
// C, unlinking B joins A and C; unlinking A makes B the parent's firstChild and clears B's prev.
void unlink(axiom_node_t* node) {
    axiom_node_t* parent = node->parent;
    // Siblings exist only under a parent, so a node without one has no links to repair.
    if (!parent) return;
    (node->prev ? node->prev->next : parent->firstChild) = node->next;
    (node->next ? node->next->prev : parent->lastChild) = node->prev;
    node->parent = node->prev = node->next = nullptr;
}

// Neither links nor children are looked at, so the caller must have removed both first.
void freeOne(const axutil_env_t* env, axiom_node_t* node) {
    destroyData(env, node->type, node->data);
    destruct(node->allocator, node);
}

}  // namespace

namespace soapengine {

axiom_node_t* newNode(const axutil_env_t* env, axiom_types_t type, void* data) {
    auto* node = construct<axiom_node>(env->allocator, env->allocator);
    if (!node) {
        setNoMemory(env);
        return nullptr;
    }
    // The node owns data from here on. The type must match the real record, because destroyData
    // picks its cast by it.
    node->type = type;
    node->data = data;
    return node;
}

void destroyData(const axutil_env_t* env, axiom_types_t type, void* data) {
    if (!data) return;
    switch (type) {
        case AXIOM_ELEMENT: destroyElement(static_cast<axiom_element*>(data)); break;
        case AXIOM_TEXT: {
            auto* text = static_cast<axiom_text*>(data);
            destruct(text->allocator, text);
            break;
        }
        case AXIOM_COMMENT: {
            auto* comment = static_cast<axiom_comment*>(data);
            destruct(comment->allocator, comment);
            break;
        }
        case AXIOM_DATA_SOURCE: {
            auto* source = static_cast<axiom_data_source*>(data);
            // The record has no destructor that would free the stream, unlike the text and comment
            // records with their values.
            axutil_stream_free(source->stream, env);
            destruct(source->allocator, source);
            break;
        }
        default: break;
    }
}

}  // namespace soapengine

extern "C" {

// A node of this kind carries no data, yet it can still take children.
axiom_node_t* axiom_node_create(const axutil_env_t* env) {
    if (!env) return nullptr;
    return newNode(env, AXIOM_INVALID, nullptr);
}

void axiom_node_free_tree(axiom_node_t* node, const axutil_env_t* env) {
    if (!node) return;
    // Keeps the surviving parent and siblings from pointing at freed memory, and leaves the top
    // node with a null parent.
    unlink(node);
    // Post-order walk without recursion, so that deep trees cannot exhaust the stack.
    axiom_node_t* current = node;
    // Goes down to a leaf, frees it and returns to its parent, which is freed once it has no
    // children left. For R with children A and B, where A has a child A1, the order is A1, A, B,
    // R.
    while (current) {
        if (current->firstChild) {
            current = current->firstChild;
            continue;
        }
        axiom_node_t* parent = current->parent;
        // The top node has to be caught before parent is used, since its parent is null after
        // unlink.
        if (current == node) {
            freeOne(env, current);
            break;
        }
        // The current node was reached through firstChild, so it is the head of the list and has
        // no prev to mend. Moving firstChild on is what finally lets the parent look like a leaf.
        parent->firstChild = current->next;
        if (current->next) current->next->prev = nullptr; else parent->lastChild = nullptr;
        freeOne(env, current);
        current = parent;
    }
}

// Appends child as the last child, moving it with its subtree if it already has a parent.
axis2_status_t axiom_node_add_child(axiom_node_t* parent, const axutil_env_t* env, axiom_node_t* child) {
    if (!parent || !child || parent == child) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Only a node with children can be an ancestor of parent.
    for (axiom_node_t* up = child->firstChild ? parent : nullptr; up; up = up->parent)
        if (up == child) {
            // Linking would close a loop. With R above A above B, adding R under B climbs B, A, R
            // and stops here with the tree unchanged.
            setError(env, AXIS2_ERROR_INVALID_PARAMETER);
            return AXIS2_FAILURE;
        }
    // Must come before lastChild is read. If child is already the last child of parent, its prev
    // would otherwise be set to itself.
    unlink(child);
    child->parent = parent;
    child->prev = parent->lastChild;
    (parent->lastChild ? parent->lastChild->next : parent->firstChild) = child;
    parent->lastChild = child;
    return AXIS2_SUCCESS;
}

// The node comes back with its subtree intact, and the caller now has to free it or link it again.
axiom_node_t* axiom_node_detach(axiom_node_t* node, const axutil_env_t*) {
    if (node) unlink(node);
    return node;
}

axis2_status_t axiom_node_insert_sibling_after(axiom_node_t* node, const axutil_env_t* env, axiom_node_t* sibling) {
    if (!node || !sibling || !node->parent || node == sibling) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Unlinking first matters when sibling already follows node. For children A, S, placing S
    // after A first makes A the last child, so S gets a null next and not a link to itself.
    unlink(sibling);
    sibling->parent = node->parent;
    sibling->prev = node;
    sibling->next = node->next;
    (node->next ? node->next->prev : node->parent->lastChild) = sibling;
    // Set last, because the steps before still read the old node->next.
    node->next = sibling;
    return AXIS2_SUCCESS;
}

axis2_status_t axiom_node_insert_sibling_before(axiom_node_t* node, const axutil_env_t* env, axiom_node_t* sibling) {
    if (!node || !sibling || !node->parent || node == sibling) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Done before node->prev is read, as sibling may be that very node. For children S, A, placing
    // S before A first empties A's prev, and S becomes firstChild again.
    unlink(sibling);
    sibling->parent = node->parent;
    sibling->next = node;
    sibling->prev = node->prev;
    (node->prev ? node->prev->next : node->parent->firstChild) = sibling;
    node->prev = sibling;
    return AXIS2_SUCCESS;
}

axiom_node_t* axiom_node_get_parent(axiom_node_t* node, const axutil_env_t*) { return node ? node->parent : nullptr; }
axiom_node_t* axiom_node_get_first_child(axiom_node_t* node, const axutil_env_t*) {
    return node ? node->firstChild : nullptr;
}
axiom_node_t* axiom_node_get_last_child(axiom_node_t* node, const axutil_env_t*) {
    return node ? node->lastChild : nullptr;
}
axiom_node_t* axiom_node_get_next_sibling(axiom_node_t* node, const axutil_env_t*) {
    return node ? node->next : nullptr;
}
axiom_node_t* axiom_node_get_previous_sibling(axiom_node_t* node, const axutil_env_t*) {
    return node ? node->prev : nullptr;
}

// Looks at direct children only and skips text, comments and other kinds of node.
axiom_node_t* axiom_node_get_first_element(axiom_node_t* node, const axutil_env_t*) {
    for (axiom_node_t* child = node ? node->firstChild : nullptr; child; child = child->next)
        if (child->type == AXIOM_ELEMENT) return child;
    return nullptr;
}

// A null node gives the same answer as a node made by axiom_node_create.
axiom_types_t axiom_node_get_node_type(axiom_node_t* node, const axutil_env_t*) {
    return node ? node->type : AXIOM_INVALID;
}

// The record behind the pointer depends on the node's type, so check that before casting. The node
// keeps ownership.
void* axiom_node_get_data_element(axiom_node_t* node, const axutil_env_t*) { return node ? node->data : nullptr; }

}  // extern "C"
