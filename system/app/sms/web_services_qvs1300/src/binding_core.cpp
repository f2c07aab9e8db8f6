// The data bindings' behaviour, once for every type: life cycle, accessors, reading from and
// writing to the object model, and the extension mapper's dispatch. Log texts are the
// service's own (their spelling included) and exist only here.
#include "binding_core.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "axis2_extension_mapper.h"
#include "binding_text.h"
#include "axutil_string_util.h"
#include "smi_namespaces.h"

namespace adb {
namespace {

// Starting capacity of a new array list, not a limit: axutil_array_list_add enlarges the list when
// it is full.
constexpr int kListCapacity = 10;

// --- record fields

template <class T>
T& at(void* object, size_t offset) {
    // Records are raw memory described by offset tables. T must be the type the field at that
    // offset really has, as nothing here can check it.
    return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}
template <class T>
const T& at(const void* object, size_t offset) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(object) + offset);
}
// The binding name sits at offset 0 of each record that newRecord makes, complex or simple, so it
// can be read before the record's type is known.
axis2_char_t*& typeName(void* object) { return at<axis2_char_t*>(object, 0); }
// The flag, not the value, tells whether a property is set: an int of 0 with the flag true is a
// set value and is written out. This overload returns a reference so that setters can assign to
// it.
axis2_bool_t& valid(void* object, const Property& p) { return at<axis2_bool_t>(object, p.valid_offset); }
axis2_bool_t valid(const void* object, const Property& p) { return at<axis2_bool_t>(object, p.valid_offset); }
axutil_array_list_t*& list(void* object, const Property& p) {
    return at<axutil_array_list_t*>(object, p.value_offset);
}
const axutil_array_list_t* list(const void* object, const Property& p) {
    return at<axutil_array_list_t*>(object, p.value_offset);
}

// Common entry test of the accessors. With an object it also resets the environment's status code
// to success, so an error left by an earlier call does not survive into this one. env itself must
// not be NULL here.
bool checkObject(const axutil_env_t* env, const void* object) {
    if (!object) {
        AXIS2_ERROR_SET(env->error, AXIS2_ERROR_INVALID_NULL_PARAM, AXIS2_FAILURE);
        return false;
    }
    axutil_error_set_status_code(env->error, AXIS2_SUCCESS);
    return true;
}

void noMemory(const axutil_env_t* env) { AXIS2_ERROR_SET(env->error, AXIS2_ERROR_NO_MEMORY, AXIS2_FAILURE); }

// A zeroed record of size bytes holding a copy of its binding name and, with a namespace, its
// qualified name (name in ns, no prefix); NULL with AXIS2_ERROR_NO_MEMORY when memory runs out.
void* newRecord(const axutil_env_t* env, size_t size, const char* binding, const char* name, const char* ns,
                size_t qnameOffset) {
    AXIS2_ENV_CHECK(env, nullptr);
    void* object = AXIS2_MALLOC(env->allocator, size);
    if (!object) {
        noMemory(env);
        return nullptr;
    }
    // Zeroing leaves the valid flags false and the pointers NULL, which is the unset state that
    // resetValue and the setters expect to find.
    std::memset(object, 0, size);
    typeName(object) = axutil_strdup(env, binding);
    bool ok = typeName(object) != nullptr;
    if (ok && ns) {
        at<axutil_qname_t*>(object, qnameOffset) = axutil_qname_create(env, name, ns, nullptr);
        ok = at<axutil_qname_t*>(object, qnameOffset) != nullptr;
    }
    // If the qualified name was the part that failed, the binding name already exists and has to
    // be freed before the record; a qualified name cannot exist on this path.
    if (!ok) {
        if (typeName(object)) AXIS2_FREE(env->allocator, typeName(object));
        AXIS2_FREE(env->allocator, object);
        noMemory(env);
        return nullptr;
    }
    return object;
}

// Frees the record's binding name, its qualified name (at qnameOffset when it has one) and the
// record; its values are freed before.
void freeRecord(void* object, const axutil_env_t* env, bool hasQname, size_t qnameOffset) {
    if (typeName(object)) AXIS2_FREE(env->allocator, typeName(object));
    if (hasQname)
        if (axutil_qname_t* qname = at<axutil_qname_t*>(object, qnameOffset)) axutil_qname_free(qname, env);
    AXIS2_FREE(env->allocator, object);
}

// --- items and values

void freeItem(const Property& p, void* item, const axutil_env_t* env) {
    // Slots can be NULL after set_nil_at, so an empty one is passed over. An object goes through
    // its own type's free function, while other items are a single allocation.
    if (!item) return;
    if (p.kind == Kind::Object)
        p.type->free(item, env);
    else
        AXIS2_FREE(env->allocator, item);
}

void freeList(const Property& p, axutil_array_list_t* items, const axutil_env_t* env) {
    if (!items) return;
    int n = axutil_array_list_size(items, env);
    // axutil_array_list_free releases the list alone, so the items must be freed first, while the
    // list can still be asked for them.
    for (int i = 0; i < n; ++i) freeItem(p, axutil_array_list_get(items, env, i), env);
    axutil_array_list_free(items, env);
}

// Counts the filled slots, leaving out the one at index except; the default of -1 matches no slot.
// For a list of A, NULL and B with except 0 the result is 1.
int nonNullItems(const axutil_array_list_t* items, const axutil_env_t* env, int except = -1) {
    int n = axutil_array_list_size(items, env), count = 0;
    for (int i = 0; i < n; ++i)
        if (i != except && axutil_array_list_get(items, env, i)) ++count;
    return count;
}

// Also the NULL test for lists: a missing list has no valid index, so callers may pass the field
// as it stands.
bool inList(const axutil_array_list_t* items, const axutil_env_t* env, int i) {
    return items && i >= 0 && i < axutil_array_list_size(items, env);
}

// Releases what the property owns and returns it to the unset state. Calling it twice does no
// harm, because pointers are set to NULL after being freed. The setters call it before storing a
// new value, so the old one is not leaked.
void resetValue(const Property& p, void* object, const axutil_env_t* env) {
    // Tested before the kind, since for an array property the kind describes the items while the
    // field itself holds a list pointer.
    if (p.array) {
        freeList(p, list(object, p), env);
        list(object, p) = nullptr;
    } else {
        switch (p.kind) {
            case Kind::Boolean: at<axis2_bool_t>(object, p.value_offset) = AXIS2_FALSE; break;
            case Kind::Int: at<int>(object, p.value_offset) = 0; break;
            case Kind::Float: at<float>(object, p.value_offset) = 0.0f; break;
            case Kind::String: {
                axis2_char_t*& text = at<axis2_char_t*>(object, p.value_offset);
                if (text) AXIS2_FREE(env->allocator, text);
                text = nullptr;
                break;
            }
            case Kind::DateTime: {
                axutil_date_time_t*& value = at<axutil_date_time_t*>(object, p.value_offset);
                if (value) axutil_date_time_free(value, env);
                value = nullptr;
                break;
            }
            case Kind::Object: {
                void*& value = at<void*>(object, p.value_offset);
                if (value) p.type->free(value, env);
                value = nullptr;
                break;
            }
        }
    }
    valid(object, p) = AXIS2_FALSE;
}

// Integer text as the appliance's C library reads it: leading blanks, optional sign, digits up
// to the first other character, 0 without digits, limited to the 32-bit range.
int parseInt(const char* text) {
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    // These limits matter where long is wider than int; with a 32-bit long, strtol has already
    // limited the value. "3000000000" gives 2147483647, "12abc" gives 12 and "abc" gives 0.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Reads as double and narrows. Values beyond the largest finite float are turned into infinity by
// hand, because converting an out-of-range double to float is undefined in C++: "1e39" gives
// positive infinity. Text without a number gives 0.
float parseFloat(const char* text) {
    double value = std::atof(text);
    if (value > 3.4028234663852886e38) return __builtin_inff();
    if (value < -3.4028234663852886e38) return -__builtin_inff();
    return static_cast<float>(value);
}

// Text of a string property's element that holds no text child: "" unless marked nil with "1".
bool emptyStringAllowed(axiom_element_t* element, const axutil_env_t* env) {
    const char* nil = nullptr;
    if (axutil_hash_t* attributes = axiom_element_get_all_attributes(element, env)) {
        // Searched for as a part of the table's key, so anything the key holds besides the local
        // name and the namespace, such as a prefix, does not prevent a match.
        const std::string key = std::string("nil|") + SMI_NS_XSI;
        for (axutil_hash_index_t* hi = axutil_hash_first(attributes, env); hi; hi = axutil_hash_next(env, hi)) {
            const void* k = nullptr;
            void* v = nullptr;
            axutil_hash_this(hi, &k, nullptr, &v);
            if (k && std::strstr(static_cast<const char*>(k), key.c_str())) {
                nil = axiom_attribute_get_value(static_cast<axiom_attribute_t*>(v), env);
                break;
            }
        }
    }
    // Falls back to the plain attribute name when the qualified search found nothing. The
    // comparison is exact: here "true" does not mark the element nil, whereas markedNil looks for
    // that very word.
    if (!nil) nil = axiom_element_get_attribute_value_by_name(element, env, "nil");
    return !(nil && std::strcmp(nil, "1") == 0);
}

// The simple types' nil test: an attribute found by the name "nil" holding true in any case.
bool markedNil(axiom_element_t* element, const axutil_env_t* env) {
    const char* nil = axiom_element_get_attribute_value_by_name(element, env, "nil");
    return nil && axutil_strcasecmp(nil, "true") == 0;
}

// The text of an element's first child when that is a text node, else "".
const char* firstText(axiom_node_t* node, const axutil_env_t* env) {
    // Looks at the first child alone, so text after a nested element or a comment is not found.
    // The result points into the tree and must not be freed. It is never NULL, which spares
    // callers the NULL refusal of the setters.
    axiom_node_t* child = axiom_node_get_first_child(node, env);
    if (child && axiom_node_get_node_type(child, env) == AXIOM_TEXT) {
        const char* value = axiom_text_get_value(static_cast<axiom_text_t*>(axiom_node_get_data_element(child, env)), env);
        if (value) return value;
    }
    return "";
}

// Steps over white space and comments between elements. A node that already is an element is
// returned itself, and NULL comes back when no element follows or none was given.
axiom_node_t* elementAtOrAfter(axiom_node_t* node, const axutil_env_t* env) {
    while (node && axiom_node_get_node_type(node, env) != AXIOM_ELEMENT) node = axiom_node_get_next_sibling(node, env);
    return node;
}

// The cast holds for element nodes only; callers establish the node type first, mostly through
// elementAtOrAfter.
axiom_element_t* elementOf(axiom_node_t* node, const axutil_env_t* env) {
    return static_cast<axiom_element_t*>(axiom_node_get_data_element(node, env));
}

// --- writing

// Raw text into a data source's stream; remembers a failed write.
class Out {
public:
    // Borrows the stream and the environment, both of which must outlive this object. A failed
    // write does not stop later ones; ok() tells at the end whether one of them failed.
    Out(axutil_stream_t* stream, const axutil_env_t* env) : stream_(stream), env_(env) {}
    void text(const char* s) { text(s, std::strlen(s)); }
    void text(const std::string& s) { text(s.data(), s.size()); }
    void text(const char* s, size_t n) {
        // Empty text is not handed to the stream, so it cannot count as a failed write.
        if (n && axutil_stream_write(stream_, env_, s, n) < 0) ok_ = false;
    }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // One call writes at most 511 characters: vsnprintf returns the length it would have
        // needed, so a result of 600 is reduced to 511 below. Element texts of unknown length
        // therefore go through text() or escaped().
        char buffer[512];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n < 0) ok_ = false;
        else text(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
    }
    // Text of an element, escaped as the binding's quote flag says.
    void escaped(const char* s, bool quotes) {
        const std::string characters = xml_text(s, std::strlen(s));
        // Quoting comes before character_references, so nothing that call produces passes through
        // the ampersand escaping again. A NULL result from the quoting sends out the characters as
        // they are.
        axis2_char_t* quoted = axutil_xml_quote_string(env_, characters.c_str(), quotes);
        if (quoted) {
            text(character_references(quoted, Place::Content));
            AXIS2_FREE(env_->allocator, quoted);
        } else {
            text(character_references(characters, Place::Content));
        }
    }
    // An attribute value: ampersand, angle brackets and the double quotation mark escaped.
    void attributeValue(const char* s) {
        const std::string characters = xml_text(s, std::strlen(s));
        std::string escaped;
        // A single pass over the source text: the ampersands of entities appended to the result
        // are not looked at again and so are not escaped twice.
        for (const char* p = characters.c_str(); *p; ++p) {
            switch (*p) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                case '"': escaped += "&quot;"; break;
                default: escaped += *p; break;
            }
        }
        text(character_references(escaped, Place::Attribute));
    }
    bool ok() const { return ok_; }

private:
    axutil_stream_t* stream_;
    const axutil_env_t* env_;
    bool ok_ = true;
};

// A simple text as it is written: its characters (binding_text.h) with the XML special
// characters as entities, quotes left as they are; a copy from the environment's allocator.
axis2_char_t* quotedText(const axutil_env_t* env, const axis2_char_t* text) {
    // NULL gives NULL, which callers treat as no text. Otherwise the caller frees the result with
    // the environment's allocator; it is already escaped and must be written raw.
    if (!text) return nullptr;
    const std::string characters = xml_text(text, std::strlen(text));
    axis2_char_t* quoted = axutil_xml_quote_string(env, characters.c_str(), AXIS2_FALSE);
    const std::string written = character_references(quoted ? quoted : characters, Place::Content);
    if (quoted) AXIS2_FREE(env->allocator, quoted);
    return axutil_strdup(env, written.c_str());
}

axutil_stream_t* streamOf(axiom_node_t* parent, const axutil_env_t* env) {
    // Content is written as raw text, which only a data source node can take. For another node
    // type or no node the result is NULL, and the serializers that called give up before writing.
    if (!parent || axiom_node_get_node_type(parent, env) != AXIOM_DATA_SOURCE) return nullptr;
    auto* source = static_cast<axiom_data_source_t*>(axiom_node_get_data_element(parent, env));
    return source ? axiom_data_source_get_stream(source, env) : nullptr;
}

// The namespace table of one document: URI -> prefix (prefixes owned by the table). A caller
// may pass no table; prefixes made then live as long as this object.
class Namespaces {
public:
    // Table and counter are shared by the nested serialize calls of one document. That is how a
    // namespace met in several records keeps one prefix, and how two namespaces do not get the
    // same generated one.
    Namespaces(axutil_hash_t* table, int* next, const axutil_env_t* env) : table_(table), next_(next), env_(env) {}

    // The prefix of uri; a new one (fixed, or "n" and the counter) is entered and declared on
    // element the first time.
    const char* prefix(const char* uri, const char* fixed, axiom_element_t* element) {
        // A known URI was declared when it was entered, so it is returned without a second
        // declaration. The pointer belongs to the table and ends with freeTable.
        if (table_)
            if (auto* known = static_cast<const char*>(axutil_hash_get(table_, uri, AXIS2_HASH_KEY_STRING)))
                return known;
        std::string made;
        if (fixed) {
            made = fixed;
        } else {
            // With the counter at 0 the first generated prefix is "n0" and the next "n1"; neither
            // collides with the bare "n" of the document's own namespace. Without a counter the
            // index stays 0.
            int index = next_ ? *next_ : 0;
            made = "n" + std::to_string(index);
            if (next_) ++*next_;
        }
        // The declaration goes on the element object, since the elements inside the data source
        // are plain text that no later call can add to.
        if (element)
            if (axiom_namespace_t* ns = axiom_namespace_create(env_, uri, made.c_str()))
                axiom_element_declare_namespace_assume_param_ownership(element, env_, ns);
        if (table_) {
            if (axis2_char_t* copy = axutil_strdup(env_, made.c_str())) {
                // The table keeps the uri pointer itself as its key, so the string must live as
                // long as the table. The value is a copy that freeTable releases.
                axutil_hash_set(table_, uri, AXIS2_HASH_KEY_STRING, copy);
                // axutil_hash_set reports no failure, so reading the entry back shows whether it
                // was stored. If it was not, the copy is freed and the prefix is served from
                // local_.
                if (axutil_hash_get(table_, uri, AXIS2_HASH_KEY_STRING) == copy) return copy;
                AXIS2_FREE(env_->allocator, copy);
            }
        }
        // A pointer returned from here lasts until the next call that also reaches this line, or
        // until this object ends.
        local_ = made;
        return local_.c_str();
    }

    // A new table of one document, holding the prefix "n" of its own namespace; NULL when
    // memory runs out. The table's iteration index is made here, so that freeing the table's
    // prefixes at the end never needs memory.
    static axutil_hash_t* documentTable(const char* uri, const axutil_env_t* env) {
        axutil_hash_t* table = axutil_hash_make(env);
        if (!table) return nullptr;
        axis2_char_t* prefix = axutil_strdup(env, "n");
        if (prefix) axutil_hash_set(table, uri, AXIS2_HASH_KEY_STRING, prefix);
        // The entry is read back for the same reason as in prefix(): the set call has no result to
        // test.
        bool entered = prefix && axutil_hash_get(table, uri, AXIS2_HASH_KEY_STRING) == prefix;
        axutil_hash_index_t* hi = entered ? axutil_hash_first(table, env) : nullptr;
        // The loop has no body because only the walk to the end is wanted. Afterwards hi is merely
        // tested for NULL and not used as an index again.
        for (axutil_hash_index_t* i = hi; i; i = axutil_hash_next(env, i)) {
        }
        if (hi) return table;
        // axutil_hash_free does not free values, so the prefix has to be released separately
        // before the table goes.
        if (prefix) AXIS2_FREE(env->allocator, prefix);
        axutil_hash_free(table, env);
        return nullptr;
    }

    // The values are copies made by prefix() and documentTable, hence one free for each. Prefixes
    // obtained from the table must not be used after this.
    static void freeTable(axutil_hash_t* table, const axutil_env_t* env) {
        for (axutil_hash_index_t* hi = axutil_hash_first(table, env); hi; hi = axutil_hash_next(env, hi)) {
            void* value = nullptr;
            axutil_hash_this(hi, nullptr, nullptr, &value);
            AXIS2_FREE(env->allocator, value);
        }
        axutil_hash_free(table, env);
    }

private:
    axutil_hash_t* table_;
    int* next_;
    const axutil_env_t* env_;
    std::string local_;
};

// The type marker of a named complex type: inline into the owner's open start tag, or, when
// that tag is closed, one xsi:type attribute on the element that the type fills.
void writeTypeMarker(const char* schemaName, Out& out, Namespaces& ns, axiom_element_t* parentElement,
                     int parentTagClosed, const axutil_env_t* env) {
    // Asked for in both cases, because on its first use in a document this call also declares the
    // xsi namespace on the element.
    const char* xsi = ns.prefix(SMI_NS_XSI, "xsi", parentElement);
    // With an open tag the marker is the last thing in it: the closing angle bracket is written
    // here, so further attributes of the tag have to be written before this call.
    if (!parentTagClosed) {
        out.printf(" %s:type=\"%s\">", xsi, schemaName);
        return;
    }
    if (!parentElement) return;
    axiom_namespace_t* attributeNs = axiom_namespace_create(env, SMI_NS_XSI, xsi);
    axiom_attribute_t* attribute = attributeNs ? axiom_attribute_create(env, "type", schemaName, attributeNs) : nullptr;
    if (!attribute) {
        // If the attribute could not be made, nothing else holds the namespace and it is freed
        // here. An attribute that the element refuses is freed below; an accepted one belongs to
        // the element.
        if (attributeNs) axiom_namespace_free(attributeNs, env);
        return;
    }
    if (axiom_element_add_attribute(parentElement, env, attribute, nullptr) != AXIS2_SUCCESS)
        axiom_attribute_free(attribute, env);
}

// The value parameter is the address of the value, not the value. For numbers it points to the
// number itself; for String, DateTime and Object it points to the place that holds the pointer,
// hence the extra dereference in those cases.
void writeValue(const Property& p, const void* value, Out& out, const char* prefix, const char* colon,
                axiom_node_t* sourceNode, axiom_element_t* element, axutil_hash_t* table, int* next,
                const axutil_env_t* env) {
    const char* name = p.name;
    switch (p.kind) {
        case Kind::Boolean:
            out.printf("<%s%s%s>%s</%s%s%s>", prefix, colon, name,
                       *static_cast<const axis2_bool_t*>(value) ? "true" : "false", prefix, colon, name);
            break;
        case Kind::Int:
            out.printf("<%s%s%s>%d</%s%s%s>", prefix, colon, name, *static_cast<const int*>(value), prefix, colon,
                       name);
            break;
        case Kind::Float:
            out.printf("<%s%s%s>", prefix, colon, name);
            // The format keeps six decimals whatever the size of the number: 1.5 is written as
            // 1.500000.
            out.printf("%f", static_cast<double>(*static_cast<const float*>(value)));
            out.printf("</%s%s%s>", prefix, colon, name);
            break;
        case Kind::String:
            out.printf("<%s%s%s>", prefix, colon, name);
            out.escaped(*static_cast<axis2_char_t* const*>(value), true);
            out.printf("</%s%s%s>", prefix, colon, name);
            break;
        case Kind::DateTime: {
            out.printf("<%s%s%s>", prefix, colon, name);
            // The serialized text is a fresh allocation and is freed after writing. If none could
            // be made, the element is written empty.
            axis2_char_t* text = axutil_date_time_serialize_date_time(*static_cast<axutil_date_time_t* const*>(value), env);
            if (text) {
                out.text(text);
                AXIS2_FREE(env->allocator, text);
            }
            out.printf("</%s%s%s>", prefix, colon, name);
            break;
        }
        case Kind::Object:
            // The child closes the start tag itself; its result is not checked.
            out.printf("<%s%s%s", prefix, colon, name);
            // AXIS2_FALSE tells the child that its start tag is still open, matching the tag begun
            // above without a closing bracket. Table and counter go along so that the child reuses
            // the document's prefixes.
            p.type->serialize(*static_cast<void* const*>(value), env, sourceNode, element, AXIS2_FALSE, table, next);
            out.printf("</%s%s%s>", prefix, colon, name);
            break;
    }
}

// Writes every property of a record into out; false (after the log line) when a required one
// is unset.
bool writeProperties(const ComplexType& type, const void* object, Out& out, const char* prefix,
                     axiom_node_t* sourceNode, axiom_element_t* element, axutil_hash_t* table, int* next,
                     const axutil_env_t* env) {
    // An empty prefix drops the colon too, so the same formats serve qualified and unqualified
    // names.
    const char* colon = *prefix ? ":" : "";
    // Properties are written in table order, the same order in which readChildren expects the
    // elements, so reordering a table changes what is written and what is accepted.
    for (size_t i = 0; i < type.count; ++i) {
        const Property& p = type.properties[i];
        if (!valid(object, p)) {
            if (p.min_occurs > 0) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Nil value found in non-nillable property %s", p.name);
                return false;
            }
            continue;
        }
        if (!p.array) {
            writeValue(p, static_cast<const char*>(object) + p.value_offset, out, prefix, colon, sourceNode, element,
                       table, next, env);
            continue;
        }
        // A set array can still contain empty slots; those are left out, so fewer elements may be
        // written than the list has slots.
        const axutil_array_list_t* items = list(object, p);
        int n = axutil_array_list_size(items, env);
        for (int k = 0; k < n; ++k) {
            void* item = axutil_array_list_get(items, env, k);
            if (!item) continue;
            // A list slot holds the object pointer itself, so its address is passed to give
            // writeValue the extra level it expects. A number's slot already points to its cell.
            if (p.kind == Kind::Object)
                writeValue(p, &item, out, prefix, colon, sourceNode, element, table, next, env);
            else
                writeValue(p, item, out, prefix, colon, sourceNode, element, table, next, env);
        }
    }
    return true;
}

// --- reading

bool matches(const ComplexType& type, const Property& p, axiom_node_t* node, const axutil_env_t* env) {
    // The local name is compared in any shape; for Named types the namespace test below follows,
    // and a child without a namespace then does not match.
    axiom_element_t* element = elementOf(node, env);
    if (!element || axutil_strcmp(axiom_element_get_localname(element, env), p.name) != 0) return false;
    if (type.shape != Shape::Named) return true;  // children of global elements match by local name
    axiom_namespace_t* ns = axiom_element_get_namespace(element, env, node);
    return ns && axutil_strcmp(axiom_namespace_get_uri(ns, env), SMI_NS_TYPES) == 0;
}

void logNullValue(const axutil_env_t* env, const char* name) {
    AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "NULL value is set to a non nillable element %s", name);
}

// A nested record of the declared type, read from node; NULL (nothing left behind) on failure.
void* readNested(const Property& p, axiom_node_t* node, axis2_bool_t* isEarlyNodeValid, const axutil_env_t* env);

// Reads one single-valued property from its element; false when it could not be read or set.
bool readProperty(const ComplexType& type, size_t index, void* object, axiom_node_t* node,
                  axis2_bool_t* isEarlyNodeValid, const axutil_env_t* env) {
    // Values are stored through the public setters, so freeing an old value and raising the valid
    // flag happen in one place.
    const Property& p = type.properties[index];
    axiom_element_t* element = elementOf(node, env);
    switch (p.kind) {
        case Kind::Boolean:
        case Kind::Int:
        case Kind::Float: {
            const char* text = axiom_element_get_text(element, env, node);
            // An element without text cannot give a number, so it is refused, while the String
            // case below may accept it as an empty text.
            if (!text) {
                logNullValue(env, p.name);
                return false;
            }
            // The setter's status is returned as a bool, which works because AXIS2_FAILURE is 0
            // and AXIS2_SUCCESS is 1.
            if (p.kind == Kind::Boolean) return set_boolean(type, index, object, env, axutil_strcasecmp(text, "true") == 0);
            if (p.kind == Kind::Int) return set_int(type, index, object, env, parseInt(text));
            return set_float(type, index, object, env, parseFloat(text));
        }
        case Kind::String: {
            const char* text = axiom_element_get_text(element, env, node);
            if (!text) {
                if (!emptyStringAllowed(element, env)) {
                    logNullValue(env, p.name);
                    return false;
                }
                text = "";
            }
            return set_string(type, index, object, env, text) == AXIS2_SUCCESS;
        }
        case Kind::DateTime: {
            const char* text = axiom_element_get_text(element, env, node);
            if (!text) {
                logNullValue(env, p.name);
                return false;
            }
            axutil_date_time_t* value = axutil_date_time_create(env);
            // The date value belongs to this function until set_pointer succeeds, so the failing
            // paths free it themselves; a parse error must not leave a half-filled value in the
            // record.
            if (!value || axutil_date_time_deserialize_date_time(value, env, text) != AXIS2_SUCCESS) {
                if (value) axutil_date_time_free(value, env);
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in building element %s ", p.name);
                return false;
            }
            if (set_pointer(type, index, object, env, value) == AXIS2_SUCCESS) return true;
            axutil_date_time_free(value, env);
            return false;
        }
        case Kind::Object: {
            void* child = readNested(p, node, isEarlyNodeValid, env);
            if (!child) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in building adb object for element %s", p.name);
                return false;
            }
            // On success the record owns the child. On failure it is still held here and is freed
            // with its own type's function.
            if (set_pointer(type, index, object, env, child) == AXIS2_SUCCESS) return true;
            p.type->free(child, env);
            return false;
        }
    }
    return false;
}

// Reads the run of array items starting at *current; *current is left at the first element that
// is no item (or NULL).
bool readArray(const ComplexType& type, size_t index, void* object, axiom_node_t** current,
               axis2_bool_t* isEarlyNodeValid, const axutil_env_t* env) {
    // Items are collected in a list of their own and handed to the record only when the whole run
    // was read, so a failure midway leaves the property as it was.
    const Property& p = type.properties[index];
    axutil_array_list_t* items = axutil_array_list_create(env, kListCapacity);
    if (!items) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for %s", p.name);
        return false;
    }
    // Common exit for errors inside the loop. The item argument is one that was made but is not
    // yet in the list; freeing the list would miss it. Items already added go with the list.
    auto fail = [&](void* item) {
        freeItem(p, item, env);
        freeList(p, items, env);
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in setting the value for %s ", p.name);
        return false;
    };
    axiom_node_t* node = *current;
    for (; node; node = axiom_node_get_next_sibling(node, env)) {
        // Nodes that are not elements may stand between items. The first element that is not an
        // item ends the run and is left for the next property.
        if (axiom_node_get_node_type(node, env) != AXIOM_ELEMENT) continue;
        if (!matches(type, p, node, env)) break;
        void* item = nullptr;
        if (p.kind == Kind::Object) {
            item = readNested(p, node, isEarlyNodeValid, env);
            if (!item) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in building element %s ", p.name);
                *current = node;
                return fail(nullptr);
            }
        } else {
            const char* text = axiom_element_get_text(elementOf(node, env), env, node);
            if (!text) {
                logNullValue(env, p.name);
                *current = node;
                return fail(nullptr);
            }
            // The list stores pointers, so each number gets a heap cell of its own, which freeItem
            // later returns to the allocator.
            auto* cell = static_cast<int*>(AXIS2_MALLOC(env->allocator, sizeof(int)));
            if (!cell) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for new value of %s", p.name);
                *current = node;
                return fail(nullptr);
            }
            *cell = parseInt(text);
            item = cell;
        }
        if (axutil_array_list_add(items, env, item) != AXIS2_SUCCESS) {
            *current = node;
            return fail(item);
        }
    }
    *current = node;
    int n = axutil_array_list_size(items, env);
    // Counts what was actually read: with a minimum of 1 and no matching element, n is 0 and
    // reading fails. With a minimum of 0 the empty case below applies.
    if (n < p.min_occurs) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "%s (@minOccurs = '%d') only have %d elements", p.name,
                        p.min_occurs, n);
        freeList(p, items, env);
        return false;
    }
    // An empty list is dropped instead of stored, so an absent optional array leaves the property
    // untouched.
    if (n == 0) {
        freeList(p, items, env);
        return true;
    }
    // Ownership passes with success alone; on refusal the list and its items are still this
    // function's to free.
    if (set_list(type, index, object, env, items) != AXIS2_SUCCESS) {
        freeList(p, items, env);
        return false;
    }
    return true;
}

bool readChildren(const ComplexType& type, void* object, axiom_node_t* parentNode, axis2_bool_t dontCareMinoccurs,
                  const axutil_env_t* env) {
    // Walks the child elements and the property table in step, so elements must come in table
    // order. With an optional A before a required B and a document holding just B, A does not
    // match, current stays, and B takes it. An unknown element in B's place is not skipped, so B
    // counts as missing. Elements after the last property are not looked at.
    axiom_node_t* current = elementAtOrAfter(axiom_node_get_first_child(parentNode, env), env);
    axis2_bool_t isEarlyNodeValid = AXIS2_FALSE;
    bool took = false;
    for (size_t i = 0; i < type.count; ++i) {
        const Property& p = type.properties[i];
        // Moving on is put off until the next property is tried, so current still points to the
        // element while it is being read.
        if (took) {
            current = elementAtOrAfter(axiom_node_get_next_sibling(current, env), env);
            isEarlyNodeValid = AXIS2_FALSE;
            took = false;
        }
        if (p.array) {
            // readArray has already moved current past its items, so took must stay false here;
            // setting it would skip the element that follows the array. The array's minimum is
            // checked in there, without regard to dontCareMinoccurs.
            if (!readArray(type, i, object, &current, &isEarlyNodeValid, env)) return false;
            continue;
        }
        // A missing optional property leaves current alone, so the same element is offered to the
        // next property.
        if (!current || !matches(type, p, current, env)) {
            if (p.min_occurs > 0 && !dontCareMinoccurs) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "non nillable or minOuccrs != 0 element %s missing", p.name);
                return false;
            }
            continue;
        }
        took = true;
        isEarlyNodeValid = AXIS2_TRUE;
        if (!readProperty(type, i, object, current, &isEarlyNodeValid, env)) {
            AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in setting the value for %s ", p.name);
            return false;
        }
    }
    return true;
}

// audioType: the literal as text content and the attribute "extension".
axis2_status_t readSimpleContent(const ComplexType& type, void* object, axiom_node_t* node, const axutil_env_t* env) {
    axiom_element_t* element = elementOf(node, env);
    axis2_status_t status = AXIS2_SUCCESS;
    // A nil element fails the read, yet the attribute below is still taken, so the record can hold
    // its attribute although the status is a failure.
    if (markedNil(element, env)) {
        logNullValue(env, type.xml_name);
        status = AXIS2_FAILURE;
    } else {
        content_from_string(type, object, env, firstText(node, env));
    }
    // Relies on the table layout of simple-content types: property 0 is the text content and
    // property 1 the attribute. writeSimpleContent and content_to_string count on the same order.
    const Property& attribute = type.properties[1];
    const char* value = nullptr;
    if (axutil_hash_t* attributes = axiom_element_get_all_attributes(element, env))
        if (auto* a = static_cast<axiom_attribute_t*>(axutil_hash_get(attributes, attribute.name, AXIS2_HASH_KEY_STRING)))
            value = axiom_attribute_get_value(a, env);
    // Tried when the direct lookup under the plain name gave no value. If neither finds one, the
    // attribute stays unset and the status is not affected.
    if (!value) value = axiom_element_get_attribute_value_by_name(element, env, attribute.name);
    if (value) set_string(type, 1, object, env, value);
    return status;
}

axiom_node_t* writeSimpleContent(const ComplexType& type, const void* object, const axutil_env_t* env,
                                 axiom_node_t* parent, axiom_element_t* parentElement, int parentTagClosed,
                                 axutil_hash_t* table, int* next) {
    axutil_stream_t* stream = streamOf(parent, env);
    if (!stream) return nullptr;
    Out out(stream, env);
    Namespaces ns(table, next, env);
    const Property& attribute = type.properties[1];
    const axis2_char_t* extension = valid(object, attribute) ? at<axis2_char_t*>(object, attribute.value_offset) : nullptr;
    // Has to come before writeTypeMarker, which closes the start tag; afterwards an attribute
    // could no longer be written into it.
    if (!parentTagClosed && extension) {
        out.printf(" %s=\"", attribute.name);
        out.attributeValue(extension);
        out.text("\"");
    }
    writeTypeMarker(type.xml_name, out, ns, parentElement, parentTagClosed, env);
    // The text comes back already escaped, so it is written raw; escaping it here would turn its
    // entities into visible text.
    if (axis2_char_t* text = content_to_string(type, object, env)) {
        out.text(text);
        AXIS2_FREE(env->allocator, text);
    }
    // With a closed tag the attribute goes on the element object instead. Its value is passed
    // unescaped, unlike the inline form above, which writes raw text.
    if (parentTagClosed && extension && parentElement) {
        if (axiom_attribute_t* a = axiom_attribute_create(env, attribute.name, extension, nullptr))
            if (axiom_element_add_attribute(parentElement, env, a, nullptr) != AXIS2_SUCCESS) axiom_attribute_free(a, env);
    }
    return parent;
}

void* readNested(const Property& p, axiom_node_t* node, axis2_bool_t* isEarlyNodeValid, const axutil_env_t* env) {
    // The mapper receives the address of this local variable, so the caller's node cannot be
    // moved; it is set back to node before the child is read from it.
    axiom_node_t* at = node;
    void* child = axis2_extension_mapper_create_from_node(env, &at, const_cast<axis2_char_t*>(p.type->binding));
    if (!child) return nullptr;
    at = node;
    // Minimum counts are enforced for nested records, whatever the outer call allowed. A record
    // that cannot be filled is freed, so the caller gets a complete child or NULL.
    if (p.type->deserialize(child, env, &at, isEarlyNodeValid, AXIS2_FALSE) != AXIS2_SUCCESS) {
        p.type->free(child, env);
        return nullptr;
    }
    return child;
}

}  // namespace

// --- complex records

void* create(const ComplexType& type, const axutil_env_t* env) {
    // A type without a namespace URI gets no qualified name. deserialize_obj later compares the
    // name made here with the one received.
    return newRecord(env, type.size, type.binding, type.xml_name, type.ns_uri, type.qname_offset);
}

axis2_status_t free_obj(const ComplexType& type, void* object, const axutil_env_t* env) {
    AXIS2_ENV_CHECK(env, AXIS2_FAILURE);
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    for (size_t i = 0; i < type.count; ++i) resetValue(type.properties[i], object, env);
    // Whether a qualified name exists is decided by ns_uri, the same test newRecord used; if the
    // two differed, memory at the offset would be taken for a name.
    freeRecord(object, env, type.ns_uri != nullptr, type.qname_offset);
    return AXIS2_SUCCESS;
}

// Moves the first property out and frees the rest of the record. The size must be that of the
// field. Without an environment or object, out is zeroed and nothing is freed; an unset property
// also comes out as zeros.
void pop_first(const ComplexType& type, void* object, const axutil_env_t* env, void* out, size_t size,
               axis2_status_t (*free)(void*, const axutil_env_t*)) {
    std::memset(out, 0, size);
    if (!env || !object) return;
    if (type.count) {
        const Property& p = type.properties[0];
        std::memcpy(out, static_cast<char*>(object) + p.value_offset, size);
        bool pointer = p.array || p.kind == Kind::String || p.kind == Kind::DateTime || p.kind == Kind::Object;
        if (pointer) {
            // The caller now owns what the pointer refers to, so the field is cleared before the
            // record is freed; otherwise the free function would release it as well. Plain numbers
            // were copied and need no such step.
            at<void*>(object, p.value_offset) = nullptr;
            valid(object, p) = AXIS2_FALSE;
        }
    }
    free(object, env);
}

axis2_status_t deserialize_obj(const ComplexType& type, void* object, const axutil_env_t* env,
                               axiom_node_t** dp_parent, axis2_bool_t*, axis2_bool_t dont_care_minoccurs) {
    AXIS2_ENV_CHECK(env, AXIS2_FAILURE);
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    if (type.shape == Shape::Empty) return AXIS2_SUCCESS;
    // Works on a local node, so the caller's pointer is not advanced. Leading text nodes are
    // stepped over, and a missing element leads to failure below.
    axiom_node_t* node = elementAtOrAfter(dp_parent ? *dp_parent : nullptr, env);
    if (type.shape == Shape::SimpleContent) return node ? readSimpleContent(type, object, node, env) : AXIS2_FAILURE;
    if (!node) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI,
                        "Failed in building adb object for %s : NULL element can not be passed to deserialize",
                        type.xml_name);
        return AXIS2_FAILURE;
    }
    axiom_element_t* element = elementOf(node, env);
    if (type.ns_uri) {
        axutil_qname_t* expected = at<axutil_qname_t*>(object, type.qname_offset);
        axutil_qname_t* received = axiom_element_get_qname(element, env, node);
        // Qualified names are equal when local name and namespace URI agree; the prefix plays no
        // part, so a sender may choose its own. The strings made for the log belong to the names
        // and are not freed here.
        if (!axutil_qname_equals(expected, env, received)) {
            const char* receivedText = received ? axutil_qname_to_string(received, env) : nullptr;
            AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in building adb object for %s : Expected %s but returned %s",
                            type.xml_name, axutil_qname_to_string(expected, env),
                            receivedText ? receivedText : "");
            return AXIS2_FAILURE;
        }
    }
    if (type.shape != Shape::ContentIsType)
        return readChildren(type, object, node, dont_care_minoccurs, env) ? AXIS2_SUCCESS : AXIS2_FAILURE;

    // The one property is matched against the document element itself, which it fills.
    const Property& p = type.properties[0];
    axutil_qname_t* expected = at<axutil_qname_t*>(object, type.qname_offset);
    if (!axutil_qname_equals(expected, env, axiom_element_get_qname(element, env, node))) {
        // The element itself is missing under the expected name, which is an error only for a
        // required property whose minimum the caller wants enforced.
        if (p.min_occurs > 0 && !dont_care_minoccurs) {
            AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "non nillable or minOuccrs != 0 element %s missing", p.name);
            return AXIS2_FAILURE;
        }
        return AXIS2_SUCCESS;
    }
    axis2_bool_t isEarlyNodeValid = AXIS2_TRUE;
    if (!readProperty(type, 0, object, node, &isEarlyNodeValid, env)) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "failed in setting the value for %s ", p.name);
        return AXIS2_FAILURE;
    }
    return AXIS2_SUCCESS;
}

// Works in one of two ways. SimpleContent and Named types write into the data source given as
// parent and return that node. The other shapes build a new root element, ignoring parent, and
// return it for the caller to own. NULL means failure.
axiom_node_t* serialize_obj(const ComplexType& type, void* object, const axutil_env_t* env, axiom_node_t* parent,
                            axiom_element_t* parent_element, int parent_tag_closed, axutil_hash_t* namespaces,
                            int* next_ns_index) {
    AXIS2_ENV_CHECK(env, nullptr);
    if (!checkObject(env, object)) return nullptr;
    if (type.shape == Shape::SimpleContent)
        return writeSimpleContent(type, object, env, parent, parent_element, parent_tag_closed, namespaces,
                                  next_ns_index);
    if (type.shape == Shape::Named) {
        axutil_stream_t* stream = streamOf(parent, env);
        if (!stream) return nullptr;
        Out out(stream, env);
        Namespaces ns(namespaces, next_ns_index, env);
        // Must come before the properties: in the open-tag case it ends the start tag, and the
        // child elements have to follow that.
        writeTypeMarker(type.xml_name, out, ns, parent_element, parent_tag_closed, env);
        const char* prefix = ns.prefix(SMI_NS_TYPES, nullptr, parent_element);
        if (!writeProperties(type, object, out, prefix, parent, parent_element, namespaces, next_ns_index, env))
            return nullptr;
        // A failed write shows up only here, after the properties, since Out does not interrupt
        // the writing.
        return out.ok() ? parent : nullptr;
    }

    // A global element: a new root in its own namespace with its own namespace table.
    axiom_namespace_t* ns = axiom_namespace_create(env, type.ns_uri, "n");
    if (!ns) return nullptr;
    axiom_node_t* node = nullptr;
    axiom_element_t* element = axiom_element_create(env, nullptr, type.xml_name, ns, &node);
    if (!element) {
        // The namespace belongs to the element once that exists; until then it has to be freed
        // separately.
        axiom_namespace_free(ns, env);
        return nullptr;
    }
    if (type.shape == Shape::Empty) return node;

    // Each step runs only when the one before succeeded, so a failure anywhere leaves stream NULL
    // and falls through to the one cleanup below.
    axutil_hash_t* table = Namespaces::documentTable(type.ns_uri, env);
    axiom_node_t* sourceNode = nullptr;
    axiom_data_source_t* source = table ? axiom_data_source_create(env, node, &sourceNode) : nullptr;
    axutil_stream_t* stream = source ? axiom_data_source_get_stream(source, env) : nullptr;
    bool written = false;
    if (stream) {
        int next = 0;
        Out out(stream, env);
        if (type.shape == Shape::ContentIsType) {
            const Property& p = type.properties[0];
            if (!valid(object, p)) {
                AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Nil value found in non-nillable property %s", p.name);
            } else {
                // AXIS2_TRUE because the start tag here is an element object, not open text: the
                // child adds its type marker and attributes to element instead of writing them
                // into the stream.
                p.type->serialize(at<void*>(object, p.value_offset), env, sourceNode, element, AXIS2_TRUE, table, &next);
                written = true;
            }
        } else {
            // The empty prefix writes the children of a global element unqualified, matching the
            // reader, which compares them by local name alone.
            written = writeProperties(type, object, out, "", sourceNode, element, table, &next, env);
        }
        written = written && out.ok();
    }
    // Freed on success and failure alike, after the last write, since the nested calls use its
    // prefixes until then.
    if (table) Namespaces::freeTable(table, env);
    if (!written) {
        // The data source hangs below node, so freeing the tree releases a partly written document
        // as a whole.
        axiom_node_free_tree(node, env);
        return nullptr;
    }
    return node;
}

// --- accessors

axis2_status_t reset(const ComplexType& type, size_t p, void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    resetValue(type.properties[p], object, env);
    return AXIS2_SUCCESS;
}

axis2_bool_t is_nil(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env) {
    // A NULL object reads as nil, so callers need no test of their own before asking.
    if (!checkObject(env, object)) return AXIS2_TRUE;
    return !valid(object, type.properties[p]);
}

// Copies the raw field, so size must be the field's own. Pointer kinds yield the record's pointer,
// which the caller must not free and which ends with the next set or reset. For a NULL object out
// stays zeroed.
void get(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, void* out, size_t size) {
    std::memset(out, 0, size);
    if (!checkObject(env, object)) return;
    std::memcpy(out, static_cast<const char*>(object) + type.properties[p].value_offset, size);
}

namespace {
template <class T>
axis2_status_t setNumber(const ComplexType& type, size_t index, void* object, const axutil_env_t* env, T value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    // The flag is tested as well as the value, because an unset number also holds 0: setting 0 on
    // it must still raise the flag.
    if (valid(object, p) && at<T>(object, p.value_offset) == value) return AXIS2_SUCCESS;
    resetValue(p, object, env);
    at<T>(object, p.value_offset) = value;
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

// A NULL value: refused with a log line for a required property (and for the attribute of a
// simple-content type, which has no other way to be unset than reset), else the reset.
axis2_status_t setNull(const ComplexType& type, const Property& p, void* object, const axutil_env_t* env) {
    if (p.min_occurs > 0 || type.shape == Shape::SimpleContent) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "%s is being set to NULL, but it is not a nullable element", p.name);
        return AXIS2_FAILURE;
    }
    resetValue(p, object, env);
    return AXIS2_SUCCESS;
}
}  // namespace

axis2_status_t set_boolean(const ComplexType& type, size_t p, void* object, const axutil_env_t* env,
                           axis2_bool_t value) {
    return setNumber<axis2_bool_t>(type, p, object, env, value);
}
axis2_status_t set_int(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int value) {
    return setNumber<int>(type, p, object, env, value);
}
axis2_status_t set_float(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, float value) {
    return setNumber<float>(type, p, object, env, value);
}

axis2_status_t set_string(const ComplexType& type, size_t index, void* object, const axutil_env_t* env,
                          const axis2_char_t* value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    // A reference to the field itself, so the reset below clears it and the later assignment fills
    // it in place.
    axis2_char_t*& held = at<axis2_char_t*>(object, p.value_offset);
    // Compares pointers, not characters: passing back the text obtained from get changes nothing.
    // The same text in another buffer is copied anew.
    if (valid(object, p) && held == value) return AXIS2_SUCCESS;
    if (!value) return setNull(type, p, object, env);
    axis2_char_t* copy = axutil_strdup(env, value);  // before the reset: value may lie in the old text
    resetValue(p, object, env);
    // The old text is already gone at this point, so running out of memory leaves the property
    // unset.
    if (!copy) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Error allocating memeory for %s", p.name);
        return AXIS2_FAILURE;
    }
    held = copy;
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

// Takes ownership of value on success; on failure it stays with the caller, which readProperty
// depends on when it frees a refused value.
axis2_status_t set_pointer(const ComplexType& type, size_t index, void* object, const axutil_env_t* env,
                           void* value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    void*& held = at<void*>(object, p.value_offset);
    // Without this test, setting the object already held would free it in the reset and then store
    // a dangling pointer.
    if (valid(object, p) && held == value) return AXIS2_SUCCESS;
    if (!value) return setNull(type, p, object, env);
    resetValue(p, object, env);
    held = value;
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t set_list(const ComplexType& type, size_t index, void* object, const axutil_env_t* env,
                        axutil_array_list_t* items) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    if (items && items == list(object, p)) {  // the list held: nothing to free
        // Worked out again because the caller may have changed the list since it was stored; with
        // no filled slot left the property counts as unset.
        valid(object, p) = nonNullItems(items, env) > 0;
        return AXIS2_SUCCESS;
    }
    // The minimum is compared with the number of slots, filled or not, while the flag below
    // depends on filled ones. Two NULL slots meet a minimum of 2, yet the property stays unset.
    if (axutil_array_list_size(items, env) < p.min_occurs) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "%s has less than minOccurs(%d)", p.name, p.min_occurs);
        return AXIS2_FAILURE;
    }
    bool any = items && nonNullItems(items, env) > 0;
    resetValue(p, object, env);
    // The record now owns the list and its items. On the failing path above the caller keeps them.
    list(object, p) = items;
    valid(object, p) = any;
    return AXIS2_SUCCESS;
}

// Empty slots count too, so this may exceed the number of elements written. A NULL object gives
// -1, which tells it from an empty list.
int size_of(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return -1;
    return axutil_array_list_size(list(object, type.properties[p]), env);
}

// 0 is returned for a stored zero as well as for a NULL object, an index out of range and an empty
// slot; is_nil_at tells these apart from a real value.
int get_int_at(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, int i) {
    if (!checkObject(env, object)) return 0;
    const axutil_array_list_t* items = list(object, type.properties[p]);
    if (!inList(items, env, i)) return 0;
    auto* item = static_cast<int*>(axutil_array_list_get(items, env, i));
    return item ? *item : 0;
}

// The object stays the record's own and must not be freed by the caller. NULL stands for an empty
// slot as well as for a bad index.
void* get_object_at(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, int i) {
    if (!checkObject(env, object)) return nullptr;
    const axutil_array_list_t* items = list(object, type.properties[p]);
    return inList(items, env, i) ? axutil_array_list_get(items, env, i) : nullptr;
}

namespace {
// Creates the list on first use but leaves the flag alone, so a property counts as set only once
// an item was stored in it.
bool ensureList(const Property& p, void* object, const axutil_env_t* env) {
    if (list(object, p)) return true;
    list(object, p) = axutil_array_list_create(env, kListCapacity);
    if (list(object, p)) return true;
    AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for %s", p.name);
    return false;
}

// The cell belongs to the caller until a list has taken it.
int* newCell(const Property& p, const axutil_env_t* env, int value) {
    auto* cell = static_cast<int*>(AXIS2_MALLOC(env->allocator, sizeof(int)));
    if (!cell) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for new value of %s", p.name);
        return nullptr;
    }
    *cell = value;
    return cell;
}
}  // namespace

axis2_status_t set_int_at(const ComplexType& type, size_t index, void* object, const axutil_env_t* env, int i,
                          int value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    axutil_array_list_t* items = list(object, p);
    if (valid(object, p) && inList(items, env, i)) {
        auto* held = static_cast<int*>(axutil_array_list_get(items, env, i));
        if (held && *held == value) return AXIS2_SUCCESS;
    }
    if (!ensureList(p, object, env)) return AXIS2_FAILURE;
    items = list(object, p);
    // Replaces existing slots only: a list of 3 accepts 0 to 2, and a list just created accepts
    // none. Growing is left to add_int.
    if (!inList(items, env, i)) return AXIS2_FAILURE;
    int* cell = newCell(p, env, value);
    if (!cell) return AXIS2_FAILURE;
    // axutil_array_list_set returns the entry that was there, which is freed here; an empty slot
    // gives NULL, which freeItem passes over.
    freeItem(p, axutil_array_list_set(items, env, i, cell), env);
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t set_object_at(const ComplexType& type, size_t index, void* object, const axutil_env_t* env, int i,
                             void* value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    // Emptying a slot is subject to the minimum count, so it is left to the function that checks
    // it.
    if (!value) return set_nil_at(type, index, object, env, i);
    const Property& p = type.properties[index];
    axutil_array_list_t* items = list(object, p);
    // The same object in the same slot must not reach the replacement below, which would free it
    // just after storing it.
    if (valid(object, p) && inList(items, env, i) && axutil_array_list_get(items, env, i) == value)
        return AXIS2_SUCCESS;
    if (!ensureList(p, object, env)) return AXIS2_FAILURE;
    items = list(object, p);
    if (!inList(items, env, i)) return AXIS2_FAILURE;
    // The slot owns value from here on, and the object it replaces is freed. When an earlier line
    // returns failure, value is still the caller's.
    freeItem(p, axutil_array_list_set(items, env, i, value), env);
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t add_int(const ComplexType& type, size_t index, void* object, const axutil_env_t* env, int value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    if (!ensureList(p, object, env)) return AXIS2_FAILURE;
    int* cell = newCell(p, env, value);
    if (!cell) return AXIS2_FAILURE;
    if (axutil_array_list_add(list(object, p), env, cell) != AXIS2_SUCCESS) {
        // The list did not take the cell, so nothing else would free it.
        AXIS2_FREE(env->allocator, cell);
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for new value of %s", p.name);
        return AXIS2_FAILURE;
    }
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t add_object(const ComplexType& type, size_t index, void* object, const axutil_env_t* env,
                          void* value) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    // Adding NULL succeeds without creating a list or a slot, so it leaves size and flag as they
    // were.
    if (!value) return AXIS2_SUCCESS;
    const Property& p = type.properties[index];
    if (!ensureList(p, object, env)) return AXIS2_FAILURE;
    if (axutil_array_list_add(list(object, p), env, value) != AXIS2_SUCCESS) {  // the item stays the caller's
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Failed in allocatting memory for %s", p.name);
        return AXIS2_FAILURE;
    }
    valid(object, p) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t set_nil_at(const ComplexType& type, size_t index, void* object, const axutil_env_t* env, int i) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    const Property& p = type.properties[index];
    axutil_array_list_t* items = list(object, p);
    // Without a list there is no slot to empty; this counts as done whatever the index.
    if (!items) {
        valid(object, p) = AXIS2_FALSE;
        return AXIS2_SUCCESS;
    }
    if (!inList(items, env, i)) return AXIS2_FAILURE;
    // Counts what would remain filled. With a minimum of 1, emptying the single item leaves 0 and
    // is refused; with two items 1 remains and it is allowed. The slot then holds NULL and the
    // list keeps its size, so later indexes do not shift.
    int others = nonNullItems(items, env, i);
    if (valid(object, p) && others < p.min_occurs) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI,
                        "Size of the array of %s is beinng set to be smaller than the specificed number of minOccurs(%d)",
                        p.name, p.min_occurs);
        return AXIS2_FAILURE;
    }
    freeItem(p, axutil_array_list_set(items, env, i, nullptr), env);
    // Emptying a slot can only lower the flag, when nothing filled remains; it does not raise it
    // for a property that was unset.
    if (valid(object, p)) valid(object, p) = others > 0;
    return AXIS2_SUCCESS;
}

axis2_bool_t is_nil_at(const ComplexType& type, size_t index, const void* object, const axutil_env_t* env, int i) {
    if (!checkObject(env, object)) return AXIS2_TRUE;
    const Property& p = type.properties[index];
    const axutil_array_list_t* items = list(object, p);
    // Not nil only when the property is set, the index lies in the list and the slot is filled; a
    // bad index therefore reads as nil and not as an error.
    return !(valid(object, p) && inList(items, env, i) && axutil_array_list_get(items, env, i));
}

axis2_status_t content_from_string(const ComplexType& type, void* object, const axutil_env_t* env,
                                   const axis2_char_t* text) {
    set_string(type, 0, object, env, text);
    return AXIS2_SUCCESS;
}

axis2_char_t* content_to_string(const ComplexType& type, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return nullptr;
    const Property& p = type.properties[0];
    // An unset content gives NULL, so writeSimpleContent writes no text. Otherwise the caller gets
    // an escaped copy to free.
    if (!valid(object, p)) return nullptr;
    return quotedText(env, at<axis2_char_t*>(object, p.value_offset));
}

// --- simple types

namespace {
// Simple types hold one text and one flag, reached through these overloads of the names used for
// properties. The text is stored even for enumerations; the number is worked out from it on
// demand.
axis2_char_t*& value(const SimpleType& type, void* object) { return at<axis2_char_t*>(object, type.value_offset); }
const axis2_char_t* value(const SimpleType& type, const void* object) {
    return at<axis2_char_t*>(object, type.value_offset);
}
axis2_bool_t& valid(const SimpleType& type, void* object) { return at<axis2_bool_t>(object, type.valid_offset); }
axis2_bool_t valid(const SimpleType& type, const void* object) { return at<axis2_bool_t>(object, type.valid_offset); }
// Brings the record to its unset state; it may be called on an unset one, since a NULL text is not
// freed.
void clear(const SimpleType& type, void* object, const axutil_env_t* env) {
    if (value(type, object)) AXIS2_FREE(env->allocator, value(type, object));
    value(type, object) = nullptr;
    valid(type, object) = AXIS2_FALSE;
}
}  // namespace

void* create(const SimpleType& type, const axutil_env_t* env) {
    // Simple types get their qualified name in the schema's types namespace without exception,
    // which is why free_obj below passes true for it.
    return newRecord(env, type.size, type.binding, type.xml_name, SMI_NS_TYPES, type.qname_offset);
}

axis2_status_t free_obj(const SimpleType& type, void* object, const axutil_env_t* env) {
    AXIS2_ENV_CHECK(env, AXIS2_FAILURE);
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    clear(type, object, env);
    freeRecord(object, env, true, type.qname_offset);
    return AXIS2_SUCCESS;
}

axis2_char_t* pop_value(const SimpleType& type, void* object, const axutil_env_t* env) {
    if (!env || !object) return nullptr;
    axis2_char_t* text = value(type, object);
    // Detaches the text before the record is freed, so that it survives; the caller must free it
    // with the environment's allocator.
    value(type, object) = nullptr;
    valid(type, object) = AXIS2_FALSE;
    free_obj(type, object, env);
    return text;
}

axis2_char_t* get_value(const SimpleType& type, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return nullptr;
    // The record still owns the text despite the non-const result; it becomes invalid with the
    // next change of the value.
    return const_cast<axis2_char_t*>(value(type, object));
}

axis2_status_t set_value(const SimpleType& type, void* object, const axutil_env_t* env, const axis2_char_t* text) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    if (valid(type, object) && value(type, object) == text) return AXIS2_SUCCESS;
    if (!text) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "%s is being set to NULL, but it is not a nullable element",
                        type.xml_name);
        return AXIS2_FAILURE;
    }
    // Copied before clearing, because text may point into the value that is about to be freed. If
    // the copy fails, the record ends up unset.
    axis2_char_t* copy = axutil_strdup(env, text);
    clear(type, object, env);
    if (!copy) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Error allocating memeory for %s", type.xml_name);
        return AXIS2_FAILURE;
    }
    value(type, object) = copy;
    valid(type, object) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t reset_value(const SimpleType& type, void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    clear(type, object, env);
    return AXIS2_SUCCESS;
}

axis2_bool_t is_value_nil(const SimpleType& type, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return AXIS2_TRUE;
    return !valid(type, object);
}

// The number is the position of the text in the type's literal table, so the table's order defines
// the numbering. An unset value and a text that is not in the table both give -1.
int get_enum(const SimpleType& type, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return -1;
    if (!valid(type, object)) return -1;
    for (int i = 0; i < type.literal_count; ++i)
        if (axutil_strcmp(value(type, object), type.literals[i]) == 0) return i;
    return -1;
}

axis2_status_t set_enum(const SimpleType& type, void* object, const axutil_env_t* env, int number) {
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    // Clears before the range test, so an undefined number does not keep the former value but
    // leaves the record unset. With three literals, 0 to 2 are accepted.
    clear(type, object, env);
    if (number < 0 || number >= type.literal_count) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Error setting %s: undefined enum value", type.xml_name);
        return AXIS2_FAILURE;
    }
    value(type, object) = axutil_strdup(env, type.literals[number]);
    if (!value(type, object)) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI, "Error allocating memory for %s", type.xml_name);
        return AXIS2_FAILURE;
    }
    valid(type, object) = AXIS2_TRUE;
    return AXIS2_SUCCESS;
}

axis2_status_t deserialize_obj(const SimpleType& type, void* object, const axutil_env_t* env,
                               axiom_node_t** dp_parent) {
    AXIS2_ENV_CHECK(env, AXIS2_FAILURE);
    if (!checkObject(env, object)) return AXIS2_FAILURE;
    axiom_node_t* node = dp_parent ? *dp_parent : nullptr;
    // The node given must itself be an element; unlike the complex types, no later sibling is
    // searched for.
    if (!node || axiom_node_get_node_type(node, env) != AXIOM_ELEMENT) return AXIS2_FAILURE;
    if (markedNil(elementOf(node, env), env)) {
        logNullValue(env, type.xml_name);
        return AXIS2_FAILURE;
    }
    // An element without text is read as the empty text, since firstText does not return NULL.
    return from_string(type, object, env, firstText(node, env));
}

// The text is not compared with the literal table: an unknown one is stored as it is, and get_enum
// then answers -1 for it.
axis2_status_t from_string(const SimpleType& type, void* object, const axutil_env_t* env, const axis2_char_t* text) {
    set_value(type, object, env, text);
    return AXIS2_SUCCESS;
}

axis2_char_t* to_string(const SimpleType& type, const void* object, const axutil_env_t* env) {
    if (!checkObject(env, object)) return nullptr;
    if (!valid(type, object)) return nullptr;
    // The copy is escaped for element content and belongs to the caller; get_value gives the
    // unescaped text instead.
    return quotedText(env, value(type, object));
}

axiom_node_t* serialize_obj(const SimpleType& type, void* object, const axutil_env_t* env, axiom_node_t* parent,
                            int parent_tag_closed) {
    AXIS2_ENV_CHECK(env, nullptr);
    if (!checkObject(env, object)) return nullptr;
    axutil_stream_t* stream = streamOf(parent, env);
    if (!stream) return nullptr;
    Out out(stream, env);
    // Ends the start tag that the owner left open. It must precede the text, and it is written for
    // an unset value too, so that the owner's end tag still fits.
    if (!parent_tag_closed) out.text(">");
    if (axis2_char_t* text = to_string(type, object, env)) {
        out.text(text);
        AXIS2_FREE(env->allocator, text);
    }
    return out.ok() ? parent : nullptr;
}

// --- extension mapper

const axis2_char_t* type_from_node(const axutil_env_t* env, axiom_node_t** node) {
    AXIS2_ENV_CHECK(env, nullptr);
    // Looks from the given node onward for an element without moving the caller's pointer.
    axiom_node_t* element = elementAtOrAfter(node ? *node : nullptr, env);
    if (!element) {
        AXIS2_LOG_ERROR(env->log, AXIS2_LOG_SI,
                        "Failed in building adb object : NULL elemenet can not be passed to deserialize");
        return nullptr;
    }
    axutil_hash_t* attributes = axiom_element_get_all_attributes(elementOf(element, env), env);
    if (!attributes) return nullptr;
    for (axutil_hash_index_t* hi = axutil_hash_first(attributes, env); hi; hi = axutil_hash_next(env, hi)) {
        void* v = nullptr;
        axutil_hash_this(hi, nullptr, nullptr, &v);
        auto* attribute = static_cast<axiom_attribute_t*>(v);
        // Compares the local name alone, so the attribute is found whatever prefix it carries; the
        // first match in table order decides.
        if (axutil_strcmp(axiom_attribute_get_localname(attribute, env), "type") != 0) continue;
        const axis2_char_t* text = axiom_attribute_get_value(attribute, env);
        if (!text) return nullptr;
        // Cuts a namespace prefix: "n0:audioType" gives "audioType", and a value without a colon
        // is returned whole. The result points into the attribute's value, so it must not be freed
        // and lasts no longer than the attribute.
        const axis2_char_t* colon = std::strchr(text, ':');
        return colon ? colon + 1 : text;
    }
    return nullptr;
}

namespace {
// A linear search in which the first match wins. A NULL name finds nothing, which lets find_row
// pass on a name without testing it.
const MapperRow* byBinding(const MapperRow* rows, size_t count, const char* binding) {
    if (!binding) return nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(rows[i].ops->binding, binding) == 0) return &rows[i];
    return nullptr;
}
}  // namespace

void* create_from_node(const MapperRow* rows, size_t count, const axutil_env_t* env, axiom_node_t** node,
                       const axis2_char_t* default_type) {
    AXIS2_ENV_CHECK(env, nullptr);
    // The element's type may only confirm the declared type: no type of the schema derives from
    // another, so a child is always made (and then read) as its property declares it.
    type_from_node(env, node);
    // Chosen by default_type alone. A name that is not in the rows gives NULL, which readNested
    // reports to its caller as a failed child.
    const MapperRow* row = byBinding(rows, count, default_type);
    return row ? row->ops->create(env) : nullptr;
}

const TypeOps* find_row(const MapperRow* rows, size_t count, const adb_type* object, const axis2_char_t* default_type) {
    // The name stored in the object comes first; default_type is used when there is no object or
    // its name is not in the rows. NULL is returned when neither is known.
    const MapperRow* row = object ? byBinding(rows, count, object->property_Type) : nullptr;
    if (!row) row = byBinding(rows, count, default_type);
    return row ? row->ops : nullptr;
}

}  // namespace adb
