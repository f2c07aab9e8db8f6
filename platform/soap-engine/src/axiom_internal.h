// Records of the XML object model, shared by its source files.
#pragma once

#include "axiom.h"
#include "memory.h"

// A namespace is counted: every element and attribute that holds it adds one. It is freed
// when the last holder goes, or by axiom_namespace_free while nobody holds it.
struct axiom_namespace {
    axutil_allocator_t* allocator;
    char* uri = nullptr;
    char* prefix = nullptr;  // nullptr: the default namespace
    int holders = 0;

    explicit axiom_namespace(axutil_allocator_t* a) : allocator(a) {}
    ~axiom_namespace() {
        AXIS2_FREE(allocator, uri);
        AXIS2_FREE(allocator, prefix);
    }
};

struct axiom_attribute {
    axutil_allocator_t* allocator;
    char* localname = nullptr;
    char* value = nullptr;
    axiom_namespace* ns = nullptr;  // held
    axutil_qname_t* qname = nullptr;

    explicit axiom_attribute(axutil_allocator_t* a) : allocator(a) {}
};

struct axiom_element {
    axutil_allocator_t* allocator;
    axiom_node_t* node;                  // the node the element belongs to
    char* localname = nullptr;
    axiom_namespace* ns = nullptr;       // own namespace (also in held)
    axutil_hash_t* attributes = nullptr;  // qname text -> axiom_attribute*
    axutil_hash_t* namespaces = nullptr;  // prefix ("" for default) -> axiom_namespace*
    axiom_namespace** held = nullptr;    // every namespace the element holds
    int heldCount = 0;
    int heldCapacity = 0;
    axutil_qname_t* qname = nullptr;     // cache of axiom_element_get_qname
    char* text = nullptr;                // cache of axiom_element_get_text

    axiom_element(axutil_allocator_t* a, axiom_node_t* n) : allocator(a), node(n) {}
};

struct axiom_text {
    axutil_allocator_t* allocator;
    char* value = nullptr;

    explicit axiom_text(axutil_allocator_t* a) : allocator(a) {}
    ~axiom_text() { AXIS2_FREE(allocator, value); }
};

struct axiom_comment {
    axutil_allocator_t* allocator;
    char* value = nullptr;

    explicit axiom_comment(axutil_allocator_t* a) : allocator(a) {}
    ~axiom_comment() { AXIS2_FREE(allocator, value); }
};

struct axiom_data_source {
    axutil_allocator_t* allocator;
    axutil_stream_t* stream = nullptr;

    explicit axiom_data_source(axutil_allocator_t* a) : allocator(a) {}
};

struct axiom_node {
    axutil_allocator_t* allocator;
    axiom_node* parent = nullptr;
    axiom_node* firstChild = nullptr;
    axiom_node* lastChild = nullptr;
    axiom_node* prev = nullptr;
    axiom_node* next = nullptr;
    axiom_types_t type = AXIOM_INVALID;
    void* data = nullptr;  // owned data element of the type

    explicit axiom_node(axutil_allocator_t* a) : allocator(a) {}
};

namespace soapengine {

void holdNamespace(axiom_namespace* ns);
void releaseNamespace(axiom_namespace* ns);

// Makes the element hold ns (once per call); false when out of memory.
bool elementHold(axiom_element* element, axiom_namespace* ns);
enum class Declared { Yes, PrefixTaken, NoMemory };
// Enters ns in the element's declarations (Yes also when the same URI is declared under the
// prefix already). The element must already hold ns.
Declared elementDeclare(const axutil_env_t* env, axiom_element* element, axiom_namespace* ns);
// The namespace in scope at node for prefix ("" or nullptr: default), nullptr when none.
axiom_namespace* namespaceInScope(axiom_node_t* node, const char* prefix);

// New detached node holding data of type; nullptr (data not taken) when out of memory.
axiom_node_t* newNode(const axutil_env_t* env, axiom_types_t type, void* data);
// Frees a data element of the given type.
void destroyData(const axutil_env_t* env, axiom_types_t type, void* data);
void destroyAttribute(axiom_attribute* attribute);

inline const char* prefixKey(const axiom_namespace* ns) { return ns->prefix ? ns->prefix : ""; }

}  // namespace soapengine
