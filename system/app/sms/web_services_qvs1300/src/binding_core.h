// The one implementation behind every generated data binding of the service. Each generated
// source describes its record (fields, properties, nested types) in the tables below and
// forwards its C functions here; the records stay plain C structs of the generated headers.
// Nothing here keeps state or takes a lock: a record is used by one thread at a time.
#pragma once

#include <cstddef>

#include "axiom.h"
#include "axutil_array_list.h"
#include "axutil_date_time.h"
#include "axutil_env.h"
#include "axutil_hash.h"
#include "axutil_qname.h"

struct adb_type;

namespace adb {

// The calls that owners and the extension mapper make on a binding, on untyped records.
struct TypeOps {
    const char* binding;  // "adb_" followed by the schema name: the default type of a child
    void* (*create)(const axutil_env_t* env);
    axis2_status_t (*free)(void* object, const axutil_env_t* env);
    axis2_status_t (*free_obj)(void* object, const axutil_env_t* env);
    axis2_status_t (*deserialize)(void* object, const axutil_env_t* env, axiom_node_t** dp_parent,
                                  axis2_bool_t* dp_is_early_node_valid, axis2_bool_t dont_care_minoccurs);
    axis2_status_t (*deserialize_obj)(void* object, const axutil_env_t* env, axiom_node_t** dp_parent,
                                      axis2_bool_t* dp_is_early_node_valid, axis2_bool_t dont_care_minoccurs);
    axiom_node_t* (*serialize)(void* object, const axutil_env_t* env, axiom_node_t* parent,
                               axiom_element_t* parent_element, int parent_tag_closed, axutil_hash_t* namespaces,
                               int* next_ns_index);
    axiom_node_t* (*serialize_obj)(void* object, const axutil_env_t* env, axiom_node_t* parent,
                                   axiom_element_t* parent_element, int parent_tag_closed,
                                   axutil_hash_t* namespaces, int* next_ns_index);
};

enum class Kind { Boolean, Int, Float, String, DateTime, Object };

// One property of a complex record: where its value and its flag lie and how it is held.
struct Property {
    const char* name;       // XML local name
    Kind kind;              // of the value, or of each item of an array
    int min_occurs;
    bool array;             // maxOccurs unbounded: an axutil_array_list_t of items
    size_t value_offset;    // of property_<name>
    size_t valid_offset;    // of is_valid_<name>
    const TypeOps* type;    // the declared type of an Object property
};

enum class Shape {
    Empty,          // global element without properties
    Document,       // global element writing its properties as unqualified children
    ContentIsType,  // global element whose one property, a named type, is its own content
    Named,          // named complex type: children qualified in the schema types namespace
    SimpleContent   // named complex type: text content (property 0) and one attribute (property 1)
};

struct ComplexType {
    const char* xml_name;   // element name, or schema type name of a named type
    const char* binding;    // "adb_" followed by the type name
    const char* ns_uri;     // namespace of a global element; NULL for named types
    Shape shape;
    size_t size;            // of the record
    size_t qname_offset;    // of qname (global elements only)
    const Property* properties;
    size_t count;
};

// A simple type: one text value, and for an enumeration its literals in schema order.
struct SimpleType {
    const char* xml_name;
    const char* binding;
    size_t size;
    size_t qname_offset;
    size_t value_offset;
    size_t valid_offset;
    const char* const* literals;  // NULL for a restricted string
    int literal_count;
};

// Life cycle.
void* create(const ComplexType& type, const axutil_env_t* env);
axis2_status_t free_obj(const ComplexType& type, void* object, const axutil_env_t* env);
axis2_status_t deserialize_obj(const ComplexType& type, void* object, const axutil_env_t* env,
                               axiom_node_t** dp_parent, axis2_bool_t* dp_is_early_node_valid,
                               axis2_bool_t dont_care_minoccurs);
axiom_node_t* serialize_obj(const ComplexType& type, void* object, const axutil_env_t* env, axiom_node_t* parent,
                            axiom_element_t* parent_element, int parent_tag_closed, axutil_hash_t* namespaces,
                            int* next_ns_index);
// Detaches the value of the first property (pointers become the caller's), frees the record
// through free and returns the value's storage copied into *out (size bytes).
void pop_first(const ComplexType& type, void* object, const axutil_env_t* env, void* out, size_t size,
               axis2_status_t (*free)(void*, const axutil_env_t*));

// Property accessors; p is the index of the property in type.properties.
axis2_status_t reset(const ComplexType& type, size_t p, void* object, const axutil_env_t* env);
axis2_bool_t is_nil(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env);
// The value field as it is held (number, pointer or list); zeroes out for a NULL record.
void get(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, void* out, size_t size);
axis2_status_t set_boolean(const ComplexType& type, size_t p, void* object, const axutil_env_t* env,
                           axis2_bool_t value);
axis2_status_t set_int(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int value);
axis2_status_t set_float(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, float value);
axis2_status_t set_string(const ComplexType& type, size_t p, void* object, const axutil_env_t* env,
                          const axis2_char_t* value);
// Objects and date-times: the record takes the pointer over.
axis2_status_t set_pointer(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, void* value);

// Array properties.
axis2_status_t set_list(const ComplexType& type, size_t p, void* object, const axutil_env_t* env,
                        axutil_array_list_t* list);
int size_of(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env);
int get_int_at(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, int i);
void* get_object_at(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, int i);
axis2_status_t set_int_at(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int i,
                          int value);
axis2_status_t set_object_at(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int i,
                             void* value);
axis2_status_t add_int(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int value);
axis2_status_t add_object(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, void* value);
axis2_status_t set_nil_at(const ComplexType& type, size_t p, void* object, const axutil_env_t* env, int i);
axis2_bool_t is_nil_at(const ComplexType& type, size_t p, const void* object, const axutil_env_t* env, int i);

// Simple content of a SimpleContent type (its property 0).
axis2_status_t content_from_string(const ComplexType& type, void* object, const axutil_env_t* env,
                                   const axis2_char_t* text);
axis2_char_t* content_to_string(const ComplexType& type, const void* object, const axutil_env_t* env);

// Simple types.
void* create(const SimpleType& type, const axutil_env_t* env);
axis2_status_t free_obj(const SimpleType& type, void* object, const axutil_env_t* env);
axis2_char_t* pop_value(const SimpleType& type, void* object, const axutil_env_t* env);
axis2_char_t* get_value(const SimpleType& type, const void* object, const axutil_env_t* env);
axis2_status_t set_value(const SimpleType& type, void* object, const axutil_env_t* env, const axis2_char_t* value);
axis2_status_t reset_value(const SimpleType& type, void* object, const axutil_env_t* env);
axis2_bool_t is_value_nil(const SimpleType& type, const void* object, const axutil_env_t* env);
int get_enum(const SimpleType& type, const void* object, const axutil_env_t* env);
axis2_status_t set_enum(const SimpleType& type, void* object, const axutil_env_t* env, int value);
axis2_status_t deserialize_obj(const SimpleType& type, void* object, const axutil_env_t* env,
                               axiom_node_t** dp_parent);
axis2_status_t from_string(const SimpleType& type, void* object, const axutil_env_t* env, const axis2_char_t* text);
axis2_char_t* to_string(const SimpleType& type, const void* object, const axutil_env_t* env);
axiom_node_t* serialize_obj(const SimpleType& type, void* object, const axutil_env_t* env, axiom_node_t* parent,
                            int parent_tag_closed);

// The extension mapper over its table of named types.
struct MapperRow {
    const char* schema_name;
    const TypeOps* ops;
};
const axis2_char_t* type_from_node(const axutil_env_t* env, axiom_node_t** node);
void* create_from_node(const MapperRow* rows, size_t count, const axutil_env_t* env, axiom_node_t** node,
                       const axis2_char_t* default_type);
const TypeOps* find_row(const MapperRow* rows, size_t count, const adb_type* object, const axis2_char_t* default_type);

}  // namespace adb
