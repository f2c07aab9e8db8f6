// Writing a tree out as XML text.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "axiom_internal.h"
#include "hash_internal.h"

using namespace soapengine;

namespace {

// Turns a node tree into one piece of XML text by a recursive walk: node picks the form by node
// type, element writes a tag and calls node again for its children, and both append to a single
// output string. The prefix bindings in force are kept as a stack. An element pushes what it
// declares and cuts the stack back when it ends, so its bindings reach its descendants but not its
// siblings. axiom_node_to_string uses one Writer per call and copies the finished text into the
// environment's allocator memory.
struct Binding {
    std::string prefix;
    std::string uri;
};

class Writer {
public:
    explicit Writer(const axutil_env_t* env) : env_(env) {}

    void node(axiom_node_t* n) {
        switch (n->type) {
            case AXIOM_ELEMENT: element(n); break;
            case AXIOM_TEXT: escaped(static_cast<axiom_text*>(n->data)->value, false); break;
            case AXIOM_COMMENT:
                out_ += "<!--";
                out_ += static_cast<axiom_comment*>(n->data)->value;
                out_ += "-->";
                break;
            case AXIOM_DATA_SOURCE: {
                // The stream's bytes are appended by length and without escaping, so markup held
                // in the stream becomes part of the output.
                axutil_stream_t* stream = static_cast<axiom_data_source*>(n->data)->stream;
                out_.append(axutil_stream_get_buffer(stream, env_),
                            static_cast<size_t>(axutil_stream_get_len(stream, env_)));
                break;
            }
            default:
                for (axiom_node_t* child = n->firstChild; child; child = child->next) node(child);
                break;
        }
    }

    const std::string& text() const { return out_; }

private:
    // The result points into scope_, so use it before the next declare, which may move the
    // vector's storage. nullptr means unbound, which differs from being bound to an empty URI.
    const std::string* lookup(const std::string& prefix) const {
        // Searching from the newest binding makes an inner redeclaration of a prefix hide the
        // outer one.
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
            if (it->prefix == prefix) return &it->uri;
        return nullptr;
    }

    // Must run while the start tag is still open, because it writes an attribute: prefix p gives
    // xmlns:p="...", an empty prefix gives xmlns="...". scope_ serves later lookups, declaredHere
    // stops a second declaration of the prefix on this tag.
    void declare(const std::string& prefix, const std::string& uri, std::vector<std::string>& declaredHere) {
        out_ += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
        escaped(uri.c_str(), true);
        out_ += '"';
        scope_.push_back({prefix, uri});
        declaredHere.push_back(prefix);
    }

    static bool contains(const std::vector<std::string>& list, const std::string& value) {
        for (const std::string& item : list)
            if (item == value) return true;
        return false;
    }

    void element(axiom_node_t* n) {
        auto* e = static_cast<axiom_element*>(n->data);
        size_t scopeMark = scope_.size();
        std::string prefix = (e->ns && e->ns->prefix) ? e->ns->prefix : "";
        std::string name = prefix.empty() ? e->localname : prefix + ":" + e->localname;
        out_ += '<';
        out_ += name;

        std::vector<std::string> declaredHere;
        if (e->namespaces)
            for (HashEntry* entry = hashBegin(e->namespaces); entry; entry = hashNext(entry)) {
                auto* ns = static_cast<axiom_namespace*>(hashValue(entry));
                declare(prefixKey(ns), ns->uri, declaredHere);
            }
        // The element's own namespace must be bound to its prefix here.
        std::string uri = e->ns ? e->ns->uri : "";
        const std::string* bound = lookup(prefix);
        // A prefix bound to another URI is redeclared, and an unbound one is declared unless the
        // URI is empty. For example, a child without a namespace below a parent with xmlns="u"
        // finds "" bound to "u" and writes xmlns="".
        if (!contains(declaredHere, prefix) && (bound ? *bound != uri : !uri.empty()))
            declare(prefix, uri, declaredHere);
        // Attribute prefixes that nothing declares are declared on this element.
        if (e->attributes)
            for (HashEntry* entry = hashBegin(e->attributes); entry; entry = hashNext(entry)) {
                auto* a = static_cast<axiom_attribute*>(hashValue(entry));
                // Runs before the attributes are written; since lookup already sees bindings added
                // in this loop, two attributes sharing a new prefix yield one declaration.
                if (a->ns && a->ns->prefix && *a->ns->prefix && !lookup(a->ns->prefix))
                    declare(a->ns->prefix, a->ns->uri, declaredHere);
            }
        if (e->attributes)
            for (HashEntry* entry = hashBegin(e->attributes); entry; entry = hashNext(entry)) {
                auto* a = static_cast<axiom_attribute*>(hashValue(entry));
                out_ += ' ';
                if (a->ns && a->ns->prefix && *a->ns->prefix) {
                    out_ += a->ns->prefix;
                    out_ += ':';
                }
                out_ += a->localname;
                out_ += "=\"";
                escaped(a->value, true);
                out_ += '"';
            }

        if (!n->firstChild) {
            out_ += "/>";
        } else {
            out_ += '>';
            for (axiom_node_t* child = n->firstChild; child; child = child->next) node(child);
            out_ += "</";
            out_ += name;
            out_ += '>';
        }
        // Bindings made on this element end with it, so a following sibling has to declare them
        // again.
        scope_.resize(scopeMark);
    }

    // Expects zero-terminated text. XML parsers turn a raw tab or line feed in an attribute into a
    // space, and a raw carriage return into a line feed, so these go out as character references
    // to survive reading back.
    void escaped(const char* s, bool attribute) {
        for (const char* p = s; *p; ++p) {
            switch (*p) {
                case '&': out_ += "&amp;"; break;
                case '<': out_ += "&lt;"; break;
                case '>': out_ += "&gt;"; break;
                case '\r': out_ += "&#13;"; break;
                case '"': out_ += attribute ? "&quot;" : "\""; break;
                case '\n': out_ += attribute ? "&#10;" : "\n"; break;
                case '\t': out_ += attribute ? "&#9;" : "\t"; break;
                default: out_ += *p; break;
            }
        }
    }

    const axutil_env_t* env_;
    std::string out_;
    // XML binds the xml prefix by definition, so it starts in scope and an attribute such as
    // xml:lang gets no declaration.
    std::vector<Binding> scope_{{"xml", "http://www.w3.org/XML/1998/namespace"}};
};

}  // namespace

extern "C" {

axis2_char_t* axiom_node_to_string(axiom_node_t* node, const axutil_env_t* env) {
    if (!env) return nullptr;
    if (!node) {
        setError(env, AXIS2_ERROR_INVALID_NULL_PARAM);
        return nullptr;
    }
    // The Writer's strings and vectors can throw when memory runs out; the exception is turned
    // into an error here so that it does not reach C callers.
    try {
        Writer writer(env);
        writer.node(node);
        char* result = copyText(env->allocator, writer.text().data(), writer.text().size());
        if (!result) setNoMemory(env);
        return result;
    } catch (const std::bad_alloc&) {
        setNoMemory(env);
        return nullptr;
    }
}

}  // extern "C"
