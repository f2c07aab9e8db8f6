// Building a tree from XML text with libxml2. The parser never loads anything: the network
// is off, no DTD is loaded, entities are not substituted, and a document type declaration
// stops the parse before its internal subset is read.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <string>

#include "axiom_internal.h"

using namespace soapengine;

namespace {

// Parses XML text into a libxml2 document and copies that document into the engine's own node
// tree. axiom_node_create_from_memory sets up a parser with its own callbacks, sorts the outcome
// into one error number or a root element, and lets TreeBuilder walk the elements recursively. The
// callbacks report back through a ParseGuard reached from the parser's _private pointer, so it has
// to be in place before reading starts. The two silencing options only stop libxml2 from printing;
// the last error can still be read from the parser context.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Lives on the stack of axiom_node_create_from_memory and has to outlast the parse, since
// refuseDoctype writes to it.
struct ParseGuard {
    bool doctypeSeen = false;
};

// Called by the parser at "<!DOCTYPE": refuse the document before anything of the DTD runs.
void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ParseGuard*>(parser->_private)->doctypeSeen = true;
    xmlStopParser(parser);
}

// Gives the parser no input for any external entity it asks to resolve.
xmlParserInputPtr refuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// The static object runs xmlInitParser while the library is being loaded, ahead of ordinary calls
// that might come from several threads at once.
struct LibxmlInit {
    LibxmlInit() { xmlInitParser(); }
} libxmlInit;

// Changes only the pointer type; NULL stays NULL, which is how a missing prefix is passed on.
const char* text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Copies one libxml2 element after another, depth first. Each new element is linked to its parent
// at once, so namespace lookups can climb to the ancestors while the tree is still growing. The
// recursion is as deep as the document's nesting, which libxml2 limits because XML_PARSE_HUGE is
// not among the options.
class TreeBuilder {
public:
    explicit TreeBuilder(const axutil_env_t* env) : env_(env) {}

    // Converts an element of the libxml2 tree (with its subtree) into a new child of parent
    // (or a detached root when parent is nullptr). nullptr when out of memory.
    axiom_node_t* element(xmlNodePtr source, axiom_node_t* parent) {
        axiom_node_t* node = nullptr;
        if (!axiom_element_create(env_, parent, text(source->name), nullptr, &node)) return nullptr;
        auto* target = static_cast<axiom_element*>(node->data);
        // Declarations come before the element's own name and its attributes, because both are
        // looked up by prefix from this node upwards. In <p:a xmlns:p="u"> this loop records p
        // with "u", and boundNamespace then finds it on the same node.
        for (xmlNsPtr def = source->nsDef; def; def = def->next) {
            axiom_namespace_t* ns = axiom_namespace_create(env_, def->href ? text(def->href) : "", text(def->prefix));
            if (!ns || !elementHold(target, ns) || elementDeclare(env_, target, ns) != Declared::Yes) {
                axiom_namespace_free(ns, env_);
                return fail(node, parent);
            }
        }
        if (source->ns && !(target->ns = boundNamespace(node, target, source->ns))) return fail(node, parent);
        for (xmlAttrPtr attr = source->properties; attr; attr = attr->next)
            if (!attribute(node, target, attr)) return fail(node, parent);
        for (xmlNodePtr child = source->children; child; child = child->next) {
            bool ok = true;
            switch (child->type) {
                case XML_ELEMENT_NODE: ok = element(child, node) != nullptr; break;
                // Plain text and CDATA both become text nodes, so the tree does not remember which
                // form was used.
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    ok = axiom_text_create(env_, node, text(child->content), nullptr) != nullptr;
                    break;
                case XML_COMMENT_NODE:
                    ok = axiom_comment_create(env_, node, text(child->content), nullptr) != nullptr;
                    break;
                default: break;  // processing instructions are not kept
            }
            // Failure in a child ends the copy on every level above it too, as each caller gets
            // nullptr in turn.
            if (!ok) return fail(node, parent);
        }
        return node;
    }

private:
    // Frees only a detached root. A nested element already hangs in its parent's tree and goes
    // when the failure reaches the root, so freeing it here as well would be one time too many.
    axiom_node_t* fail(axiom_node_t* node, axiom_node_t* parent) {
        if (!parent) axiom_node_free_tree(node, env_);
        setNoMemory(env_);
        return nullptr;
    }

    // The namespace object in scope for a libxml2 namespace, held by target.
    axiom_namespace* boundNamespace(axiom_node_t* node, axiom_element* target, xmlNsPtr source) {
        axiom_namespace* ns = namespaceInScope(node, text(source->prefix));
        // The prefix alone is not enough: the nearest declaration must also have the same URI.
        // When it does, the existing object is shared, and elementHold keeps it for this element
        // too.
        if (ns && std::strcmp(ns->uri, text(source->href)) == 0) return elementHold(target, ns) ? ns : nullptr;
        // Only the implicit xml prefix can be unbound here.
        ns = axiom_namespace_create(env_, text(source->href), text(source->prefix));
        if (ns && elementHold(target, ns)) return ns;
        axiom_namespace_free(ns, env_);
        return nullptr;
    }

    // Copies one attribute, taking its namespace object from the scope when prefix and URI agree
    // and making a new one otherwise.
    bool attribute(axiom_node_t* node, axiom_element* target, xmlAttrPtr source) {
        axiom_namespace* ns = nullptr;
        if (source->ns) {
            ns = namespaceInScope(node, text(source->ns->prefix));
            if (!ns || std::strcmp(ns->uri, text(source->ns->href)) != 0)
                ns = axiom_namespace_create(env_, text(source->ns->href), text(source->ns->prefix));
            if (!ns) return false;
        }
        // Joins the nodes that make up the value into one newly allocated string, which has to be
        // released with xmlFree. An attribute with an empty value can give NULL, stored as "".
        xmlChar* value = xmlNodeListGetString(source->doc, source->children, 1);
        axiom_attribute_t* created = axiom_attribute_create(env_, text(source->name), value ? text(value) : "", ns);
        xmlFree(value);
        if (!created) {
            axiom_namespace_free(ns, env_);
            return false;
        }
        if (axiom_element_add_attribute(target, env_, created, node) != AXIS2_SUCCESS) {
            // An attribute that was not added still belongs to this function.
            axiom_attribute_free(created, env_);
            return false;
        }
        return true;
    }

    const axutil_env_t* env_;
};

// Sets the number first, because the message is stored as the text of the current error.
void parseFailed(const axutil_env_t* env, int number, const std::string& message) {
    setError(env, number);
    if (env && env->error) axutil_error_set_error_message(env->error, message.c_str());
}

}  // namespace

extern "C" {

// Returns a detached root element, or nullptr with an error number set; a NULL env gives nullptr
// alone, as there is nowhere to record an error.
axiom_node_t* axiom_node_create_from_memory(const axutil_env_t* env, const axis2_char_t* buffer, size_t length) {
    if (!env) return nullptr;
    if (!buffer) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    // xmlCtxtReadMemory takes the size as an int, so a longer buffer would be cut or turn negative
    // in the cast below.
    if (length > static_cast<size_t>(INT_MAX)) {
        parseFailed(env, AXIS2_ERROR_XML_PARSE_FAILED, "XML document is too large");
        return nullptr;
    }
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) {
        setNoMemory(env);
        return nullptr;
    }
    ParseGuard guard;
    parser->_private = &guard;
    // These handlers are set on this parser context only, and before reading, so other users of
    // libxml2 in the process keep theirs.
    parser->sax->internalSubset = refuseDoctype;
    parser->sax->resolveEntity = refuseEntity;
    xmlDocPtr doc = xmlCtxtReadMemory(parser, buffer, static_cast<int>(length), nullptr, nullptr, kParseOptions);
    axiom_node_t* root = nullptr;
    // Tested first, so that a document stopped at its document type gets its own error number
    // whatever the checks below would make of it. nsWellFormed is tested besides wellFormed
    // because an undeclared prefix is a namespace error that can leave wellFormed true.
    if (guard.doctypeSeen) {
        parseFailed(env, AXIS2_ERROR_XML_DOCTYPE_NOT_ALLOWED, "XML document type declarations are not allowed");
    } else if (!doc || !parser->wellFormed || !parser->nsWellFormed) {
        const xmlError* error = xmlCtxtGetLastError(parser);
        std::string message = "XML document is not well-formed";
        if (error && error->message) {
            message += " (line " + std::to_string(error->line) + "): " + error->message;
            while (!message.empty() && message.back() == '\n') message.pop_back();
        }
        parseFailed(env, AXIS2_ERROR_XML_PARSE_FAILED, message);
    } else if (!xmlDocGetRootElement(doc)) {
        parseFailed(env, AXIS2_ERROR_XML_NO_ROOT_ELEMENT, "XML document has no root element");
    } else {
        root = TreeBuilder(env).element(xmlDocGetRootElement(doc), nullptr);
    }
    // Released on every path after parsing, and only after the tree and the error message have
    // been built from them.
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(parser);
    return root;
}

// Measures with strlen, so the text must be NUL-terminated; for a buffer with a known length use
// axiom_node_create_from_memory.
axiom_node_t* axiom_node_create_from_buffer(const axutil_env_t* env, const axis2_char_t* buffer) {
    if (!buffer) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    return axiom_node_create_from_memory(env, buffer, std::strlen(buffer));
}

}  // extern "C"
