// Elements: names, namespaces, attributes and texts.
#include <cstring>
#include <string>

#include "axiom_internal.h"
#include "hash_internal.h"

using namespace soapengine;

namespace soapengine {

// Manages what an XML element carries: its name, its namespaces, its attributes and its text.
// Namespaces are kept in two places: the held array keeps the objects alive for the element, and
// the namespaces table records which prefixes it declares. The table copies nothing, so callers
// hold a namespace before they declare it. Lookups start at an element and climb through parent
// nodes, which is why a new element is linked to its parent before its namespace is settled. The
// qualified name and the joined text are built on demand and cached. Unnamed node parameters are
// ignored in favour of element->node.
bool elementHold(axiom_element* element, axiom_namespace* ns) {
    // The array grows 4, 8, 16 and so on. Growing comes before holdNamespace, so a failure leaves
    // neither an extra hold nor an unfilled slot.
    if (element->heldCount == element->heldCapacity) {
        int grown = element->heldCapacity ? element->heldCapacity * 2 : 4;
        void* block = AXIS2_REALLOC(element->allocator, element->held, sizeof(axiom_namespace*) * grown);
        if (!block) return false;
        element->held = static_cast<axiom_namespace**>(block);
        element->heldCapacity = grown;
    }
    // There is one holdNamespace call for each entry. Duplicates are not looked for, so a
    // namespace held twice has two entries.
    holdNamespace(ns);
    element->held[element->heldCount++] = ns;
    return true;
}

// Records a prefix in the element's table without holding the namespace. The table stores the key
// and the pointer as they are, so ns must already be held by the element, or the entry could
// outlive it.
Declared elementDeclare(const axutil_env_t* env, axiom_element* element, axiom_namespace* ns) {
    if (!element->namespaces && !(element->namespaces = axutil_hash_make(env))) return Declared::NoMemory;
    auto* existing =
        static_cast<axiom_namespace*>(axutil_hash_get(element->namespaces, prefixKey(ns), AXIS2_HASH_KEY_STRING));
    // One prefix has one URI per element. With p bound to "u", declaring p with "u" again succeeds
    // and keeps the first object, while p with "v" gives PrefixTaken.
    if (existing) return std::strcmp(existing->uri, ns->uri) == 0 ? Declared::Yes : Declared::PrefixTaken;
    axutil_hash_set(element->namespaces, prefixKey(ns), AXIS2_HASH_KEY_STRING, ns);
    // axutil_hash_set returns nothing, so reading the entry back is the way to notice that memory
    // ran out.
    if (axutil_hash_get(element->namespaces, prefixKey(ns), AXIS2_HASH_KEY_STRING) == ns) return Declared::Yes;
    setNoMemory(env);
    return Declared::NoMemory;
}

// Turns the internal result into a status and an error number; a prefix already bound to another
// URI is reported as an invalid parameter.
axis2_status_t declaredStatus(const axutil_env_t* env, Declared result) {
    if (result == Declared::Yes) return AXIS2_SUCCESS;
    setError(env, result == Declared::NoMemory ? AXIS2_ERROR_NO_MEMORY : AXIS2_ERROR_INVALID_PARAMETER);
    return AXIS2_FAILURE;
}

// Finds what a prefix means at a node. The search begins at the node itself and the first hit
// wins, so an inner declaration hides an outer one for the same prefix. A NULL prefix and "" both
// stand for the default namespace.
axiom_namespace* namespaceInScope(axiom_node_t* node, const char* prefix) {
    const char* key = prefix ? prefix : "";
    for (axiom_node_t* up = node; up; up = up->parent) {
        // Ancestors of other types have no axiom_element behind data, so the cast below is valid
        // only after this test.
        if (up->type != AXIOM_ELEMENT) continue;
        auto* element = static_cast<axiom_element*>(up->data);
        if (!element->namespaces) continue;
        if (void* found = axutil_hash_get(element->namespaces, key, AXIS2_HASH_KEY_STRING))
            return static_cast<axiom_namespace*>(found);
    }
    return nullptr;
}

}  // namespace soapengine

namespace {

// Looks only at the element's own declarations. With a prefix, both prefix and URI must match;
// with a NULL prefix, the first declared namespace with that URI is returned, whatever its prefix.
axiom_namespace* findDeclared(axiom_element* element, const char* uri, const char* prefix) {
    if (!element->namespaces || !uri) return nullptr;
    if (prefix) {
        auto* ns = static_cast<axiom_namespace*>(axutil_hash_get(element->namespaces, prefix, AXIS2_HASH_KEY_STRING));
        return (ns && std::strcmp(ns->uri, uri) == 0) ? ns : nullptr;
    }
    for (HashEntry* e = hashBegin(element->namespaces); e; e = hashNext(e)) {
        auto* ns = static_cast<axiom_namespace*>(hashValue(e));
        if (std::strcmp(ns->uri, uri) == 0) return ns;
    }
    return nullptr;
}

// Repeats findDeclared on the element and then on each ancestor element, returning the nearest
// match.
axiom_namespace* findInScope(axiom_element* element, const char* uri, const char* prefix) {
    for (axiom_node_t* up = element->node; up; up = up->parent) {
        if (up->type != AXIOM_ELEMENT) continue;
        if (axiom_namespace* ns = findDeclared(static_cast<axiom_element*>(up->data), uri, prefix)) return ns;
    }
    return nullptr;
}

// Makes ns the element's own namespace, declaring it unless it is already in scope.
axis2_status_t adoptNamespace(const axutil_env_t* env, axiom_element* element, axiom_namespace* ns) {
    // Held before element->ns points to it, so the element never refers to a namespace it does not
    // keep. A failure here leaves the element's old namespace in place.
    if (!elementHold(element, ns)) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    element->ns = ns;
    // The cached name was built from the previous namespace; dropping it makes
    // axiom_element_get_qname build a new one.
    axutil_qname_free(element->qname, env);
    element->qname = nullptr;
    // If the prefix already means the same URI here, no second declaration is needed: a child p:b
    // inside an element that declares p with the same URI adds nothing to its own table.
    axiom_namespace* inScope = namespaceInScope(element->node, ns->prefix);
    if (inScope && std::strcmp(inScope->uri, ns->uri) == 0) return AXIS2_SUCCESS;
    return declaredStatus(env, elementDeclare(env, element, ns));
}

// The name as an attribute is written: "prefix:local" or "local".
bool writtenNameIs(const axiom_attribute* attribute, const char* name) {
    const char* prefix = attribute->ns ? attribute->ns->prefix : nullptr;
    if (!prefix || !*prefix) return std::strcmp(attribute->localname, name) == 0;
    // For the prefix "xlink" and the name "xlink:href", the first 5 characters match, name[5] is
    // the colon and the rest equals "href". The order matters: a matching prefix proves that name
    // is long enough for name[prefixLength] to be read.
    size_t prefixLength = std::strlen(prefix);
    return std::strncmp(name, prefix, prefixLength) == 0 && name[prefixLength] == ':' &&
           std::strcmp(name + prefixLength + 1, attribute->localname) == 0;
}

}  // namespace

extern "C" {

// Creates the node and the element together and returns both, the node through the required
// out-pointer, which is cleared first so that it is NULL after a failure. With a NULL parent the
// result is a detached root.
axiom_element_t* axiom_element_create(const axutil_env_t* env, axiom_node_t* parent, const axis2_char_t* localname,
                                      axiom_namespace_t* ns, axiom_node_t** node) {
    if (!env) return nullptr;
    if (node) *node = nullptr;
    if (!localname || !node) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    axiom_node_t* created = newNode(env, AXIOM_ELEMENT, nullptr);
    if (!created) return nullptr;
    auto* element = construct<axiom_element>(env->allocator, env->allocator, created);
    if (!element || !(element->localname = copyText(env->allocator, localname))) {
        // The element is not yet attached to the node, so freeing the node would not reach it and
        // it has to be destroyed separately.
        if (element) destroyData(env, AXIOM_ELEMENT, element);
        axiom_node_free_tree(created, env);
        setNoMemory(env);
        return nullptr;
    }
    created->data = element;
    // Linked before the namespace is adopted, so that adoptNamespace can see the ancestors'
    // declarations.
    if (parent) axiom_node_add_child(parent, env, created);
    // Gives up the element only when ns could not be held, which shows in element->ns still
    // differing from ns. In that case ns stays the caller's.
    if (ns && adoptNamespace(env, element, ns) != AXIS2_SUCCESS && element->ns != ns) {
        axiom_node_free_tree(created, env);
        return nullptr;
    }
    *node = created;
    return element;
}

// Builds a namespace from the name's URI and prefix and leaves the rest to axiom_element_create. A
// NULL or empty URI means no namespace.
axiom_element_t* axiom_element_create_with_qname(const axutil_env_t* env, axiom_node_t* parent,
                                                 const axutil_qname_t* qname, axiom_node_t** node) {
    if (!env) return nullptr;
    if (!qname) {
        if (node) *node = nullptr;
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    const char* uri = axutil_qname_get_uri(qname, env);
    axiom_namespace_t* ns = nullptr;
    if (uri && *uri && !(ns = axiom_namespace_create(env, uri, axutil_qname_get_prefix(qname, env)))) return nullptr;
    axiom_element_t* element = axiom_element_create(env, parent, axutil_qname_get_localpart(qname, env), ns, node);
    // Without an element nobody took over the namespace made above, so it is freed here.
    if (!element) axiom_namespace_free(ns, env);
    return element;
}

axis2_char_t* axiom_element_get_localname(axiom_element_t* element, const axutil_env_t*) {
    return element ? element->localname : nullptr;
}

axis2_status_t axiom_element_set_localname(axiom_element_t* element, const axutil_env_t* env,
                                           const axis2_char_t* localname) {
    if (!element || !localname) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    if (!replaceText(element->allocator, &element->localname, localname)) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    // The cached qualified name contains the old local part. Pointers obtained earlier from
    // axiom_element_get_qname are invalid from here on.
    axutil_qname_free(element->qname, env);
    element->qname = nullptr;
    return AXIS2_SUCCESS;
}

axiom_namespace_t* axiom_element_get_namespace(axiom_element_t* element, const axutil_env_t*, axiom_node_t*) {
    return element ? element->ns : nullptr;
}

axis2_status_t axiom_element_set_namespace(axiom_element_t* element, const axutil_env_t* env, axiom_namespace_t* ns,
                                           axiom_node_t*) {
    if (!element || !ns) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Setting the same object again would only add another entry to the held array. A replaced
    // namespace stays in that array.
    if (element->ns == ns) return AXIS2_SUCCESS;
    return adoptNamespace(env, element, ns);
}

// Builds the name at the first request and returns the cached one afterwards. It belongs to the
// element and lasts until the local name or the namespace changes, so callers must not free it.
axutil_qname_t* axiom_element_get_qname(axiom_element_t* element, const axutil_env_t* env, axiom_node_t*) {
    if (!element) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    if (!element->qname && env)
        element->qname = axutil_qname_create(env, element->localname, element->ns ? element->ns->uri : nullptr,
                                             element->ns ? element->ns->prefix : nullptr);
    return element->qname;
}

axis2_status_t axiom_element_declare_namespace(axiom_element_t* element, const axutil_env_t* env, axiom_node_t*,
                                               axiom_namespace_t* ns) {
    if (!element || !ns) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    // Holding comes first because the table only stores the pointer. If the prefix turns out to be
    // taken, the call fails but the element still holds ns.
    if (!elementHold(element, ns)) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    return declaredStatus(env, elementDeclare(env, element, ns));
}

axis2_status_t axiom_element_declare_namespace_assume_param_ownership(axiom_element_t* element,
                                                                      const axutil_env_t* env,
                                                                      axiom_namespace_t* ns) {
    return axiom_element_declare_namespace(element, env, nullptr, ns);
}

// Searches the element and its ancestors; a NULL prefix accepts any prefix, and a NULL URI finds
// nothing.
axiom_namespace_t* axiom_element_find_namespace(axiom_element_t* element, const axutil_env_t*, axiom_node_t*,
                                                const axis2_char_t* uri, const axis2_char_t* prefix) {
    return element ? findInScope(element, uri, prefix) : nullptr;
}

// Same matching as axiom_element_find_namespace, but without climbing to the ancestors.
axiom_namespace_t* axiom_element_find_declared_namespace(axiom_element_t* element, const axutil_env_t*,
                                                         const axis2_char_t* uri, const axis2_char_t* prefix) {
    return element ? findDeclared(element, uri, prefix) : nullptr;
}

// The element's own table, not a copy; NULL as long as nothing has been declared.
axutil_hash_t* axiom_element_get_namespaces(axiom_element_t* element, const axutil_env_t*) {
    return element ? element->namespaces : nullptr;
}

// Stores an attribute under the text form of its qualified name, for example "href|u|xlink",
// replacing and destroying one with the same key. On failure the attribute is not stored and
// remains the caller's.
axis2_status_t axiom_element_add_attribute(axiom_element_t* element, const axutil_env_t* env,
                                           axiom_attribute_t* attribute, axiom_node_t*) {
    if (!element || !attribute) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    axutil_qname_t* qname = axiom_attribute_get_qname(attribute, env);
    // The text is owned by the qualified name, and the table keeps only the pointer, so the key is
    // valid only as long as that name lives.
    const char* key = qname ? axutil_qname_to_string(qname, env) : nullptr;
    if (!key || (!element->attributes && !(element->attributes = axutil_hash_make(env)))) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    auto* old = static_cast<axiom_attribute*>(axutil_hash_get(element->attributes, key, AXIS2_HASH_KEY_STRING));
    // Adding the same attribute twice must stop here, or the replacement below would destroy the
    // very object being added.
    if (old == attribute) return AXIS2_SUCCESS;
    if (old) {
        // The entry is removed before the old attribute is destroyed because its key points into
        // that attribute's name. Merely overwriting the value could leave the table with a key in
        // freed memory.
        axutil_hash_set(element->attributes, key, AXIS2_HASH_KEY_STRING, nullptr);
        destroyAttribute(old);
    }
    axutil_hash_set(element->attributes, key, AXIS2_HASH_KEY_STRING, attribute);
    if (axutil_hash_get(element->attributes, key, AXIS2_HASH_KEY_STRING) != attribute) {
        setNoMemory(env);
        return AXIS2_FAILURE;
    }
    return AXIS2_SUCCESS;
}

// A table without entries is reported as NULL, so a non-NULL result has at least one attribute.
axutil_hash_t* axiom_element_get_all_attributes(axiom_element_t* element, const axutil_env_t*) {
    return (element && axutil_hash_count(element->attributes) > 0) ? element->attributes : nullptr;
}

// Walks through the attributes instead of using the table's key, because the key contains the
// prefix while axutil_qname_equals ignores it. A name with the prefix a therefore finds an
// attribute written with b when local part and URI agree.
axiom_attribute_t* axiom_element_get_attribute(axiom_element_t* element, const axutil_env_t* env,
                                               axutil_qname_t* qname) {
    if (!element || !qname || !element->attributes) return nullptr;
    for (HashEntry* e = hashBegin(element->attributes); e; e = hashNext(e)) {
        auto* attribute = static_cast<axiom_attribute*>(hashValue(e));
        if (axutil_qname_equals(axiom_attribute_get_qname(attribute, env), env, qname)) return attribute;
    }
    return nullptr;
}

axis2_char_t* axiom_element_get_attribute_value(axiom_element_t* element, const axutil_env_t* env,
                                                axutil_qname_t* qname) {
    axiom_attribute_t* attribute = axiom_element_get_attribute(element, env, qname);
    return attribute ? attribute->value : nullptr;
}

// Matches the name as written, prefix included, without resolving namespaces: "p:id" finds only an
// attribute whose own prefix is p.
axis2_char_t* axiom_element_get_attribute_value_by_name(axiom_element_t* element, const axutil_env_t*,
                                                        const axis2_char_t* name) {
    if (!element || !name || !element->attributes) return nullptr;
    for (HashEntry* e = hashBegin(element->attributes); e; e = hashNext(e)) {
        auto* attribute = static_cast<axiom_attribute*>(hashValue(e));
        if (writtenNameIs(attribute, name)) return attribute->value;
    }
    return nullptr;
}

// Collects the text of direct children only; text inside child elements is not included. A single
// text node's value is returned directly, while several are joined into a buffer kept in
// element->text. Either way the caller must not free the result. No text gives NULL without an
// error, unlike running out of memory.
axis2_char_t* axiom_element_get_text(axiom_element_t* element, const axutil_env_t* env, axiom_node_t*) {
    if (!element) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    axiom_text* only = nullptr;
    int count = 0;
    size_t length = 0;
    for (axiom_node_t* child = element->node->firstChild; child; child = child->next) {
        if (child->type != AXIOM_TEXT) continue;
        only = static_cast<axiom_text*>(child->data);
        length += std::strlen(only->value);
        ++count;
    }
    if (count == 0) return nullptr;
    if (count == 1) return only->value;
    // The first pass measured the total: "ab" and "cde" give 5, so 6 bytes are needed with the
    // terminator.
    char* joined = static_cast<char*>(AXIS2_MALLOC(element->allocator, length + 1));
    if (!joined) {
        setNoMemory(env);
        return nullptr;
    }
    char* out = joined;
    for (axiom_node_t* child = element->node->firstChild; child; child = child->next) {
        if (child->type != AXIOM_TEXT) continue;
        const char* value = static_cast<axiom_text*>(child->data)->value;
        size_t n = std::strlen(value);
        std::memcpy(out, value, n);
        out += n;
    }
    *out = '\0';
    // If the joined text is unchanged the old buffer is returned, so pointers from earlier calls
    // stay valid. If it differs, the old buffer is freed and those pointers must no longer be
    // used.
    if (element->text && std::strcmp(element->text, joined) == 0) {
        AXIS2_FREE(element->allocator, joined);
        return element->text;
    }
    AXIS2_FREE(element->allocator, element->text);
    element->text = joined;
    return joined;
}

axis2_status_t axiom_element_set_text(axiom_element_t* element, const axutil_env_t* env, const axis2_char_t* text,
                                      axiom_node_t*) {
    if (!element) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return AXIS2_FAILURE;
    }
    axiom_node_t* created = nullptr;
    // Created detached and before anything is removed, so a failure leaves the existing text as it
    // was.
    if (!axiom_text_create(env, nullptr, text, &created)) return AXIS2_FAILURE;
    for (axiom_node_t* child = element->node->firstChild; child;) {
        // Read before the child is freed, since its links are gone afterwards. Only text children
        // are removed; elements and comments stay.
        axiom_node_t* next = child->next;
        if (child->type == AXIOM_TEXT) axiom_node_free_tree(child, env);
        child = next;
    }
    axiom_node_add_child(element->node, env, created);
    return AXIS2_SUCCESS;
}

// Skips children of other types. The out-pointer may be NULL; otherwise it receives the node, or
// NULL when there is no child element.
axiom_element_t* axiom_element_get_first_element(axiom_element_t* element, const axutil_env_t* env, axiom_node_t*,
                                                 axiom_node_t** child_node) {
    axiom_node_t* child = element ? axiom_node_get_first_element(element->node, env) : nullptr;
    if (child_node) *child_node = child;
    return child ? static_cast<axiom_element*>(child->data) : nullptr;
}

// Checks direct children in document order and returns the first whose local part and URI match;
// the prefix does not count. Each element visited gets its qualified name built and cached on the
// way.
axiom_element_t* axiom_element_get_first_child_with_qname(axiom_element_t* element, const axutil_env_t* env,
                                                          axutil_qname_t* qname, axiom_node_t*,
                                                          axiom_node_t** child_node) {
    if (child_node) *child_node = nullptr;
    if (!element || !qname) return nullptr;
    for (axiom_node_t* child = element->node->firstChild; child; child = child->next) {
        if (child->type != AXIOM_ELEMENT) continue;
        auto* candidate = static_cast<axiom_element*>(child->data);
        if (axutil_qname_equals(axiom_element_get_qname(candidate, env, child), env, qname)) {
            if (child_node) *child_node = child;
            return candidate;
        }
    }
    return nullptr;
}

axis2_char_t* axiom_element_to_string(axiom_element_t* element, const axutil_env_t* env, axiom_node_t*) {
    return element ? axiom_node_to_string(element->node, env) : nullptr;
}

}  // extern "C"
