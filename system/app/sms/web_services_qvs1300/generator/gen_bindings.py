#!/usr/bin/env python3
"""Writes the data bindings of the SOAP service from sitecontrol.types: one header and one
source per type (adb_<type>.h, adb_<type>.cpp), the extension mapper
(axis2_extension_mapper.h/.cpp) and the internal catalogue of every type
(binding_ops.h, binding_catalogue.cpp).

    gen_bindings.py TYPES_FILE OUTPUT_DIR      write the files
    gen_bindings.py TYPES_FILE --list          print the names of the files it writes
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "..", "util", "x86", "message_generator"))

import types_file  # noqa: E402
from catalogue import write_if_changed  # noqa: E402

GENERATED = "// Generated from sitecontrol.types by gen_bindings.py. Do not edit.\n"
C_GENERATED = "/* Generated from sitecontrol.types by gen_bindings.py. Do not edit. */\n"

KINDS = {"boolean": "Boolean", "int": "Int", "float": "Float", "string": "String", "dateTime": "DateTime"}
VALUE_C = {"boolean": "axis2_bool_t", "int": "int", "float": "float", "string": "axis2_char_t*",
           "dateTime": "axutil_date_time_t*"}
ARG_C = {"boolean": "axis2_bool_t", "int": "const int", "float": "const float",
         "string": "const axis2_char_t*", "dateTime": "axutil_date_time_t*"}
SETTERS = {"boolean": "set_boolean", "int": "set_int", "float": "set_float", "string": "set_string",
           "dateTime": "set_pointer"}

ENV = "const axutil_env_t* env"
DESER_ARGS = "axiom_node_t** dp_parent, axis2_bool_t* dp_is_early_node_valid, axis2_bool_t dont_care_minoccurs"
SER_ARGS = ("axiom_node_t* parent, axiom_element_t* parent_element, int parent_tag_closed, "
            "axutil_hash_t* namespaces, int* next_ns_index")
DECL_ARGS = "axiom_element_t* parent_element, axutil_hash_t* namespaces, int* next_ns_index"


def value_c(p):
    return VALUE_C.get(p.value_type, "adb_%s_t*" % p.value_type)


def arg_c(p):
    return ARG_C.get(p.value_type, "adb_%s_t*" % p.value_type)


def field_c(p):
    return "axutil_array_list_t*" if p.unbounded else value_c(p)


def enum_constant(t, index):
    literal = t.literals[index]
    name = "%s_%s" % (t.name.upper(), literal.upper())
    if any(lit[:1].isdigit() for lit in t.literals):
        name += "_%d" % (index + 1)
    return name


def guard(name):
    return name.upper() + "_H"


# --- headers

def complex_prototypes(t):
    b = t.binding
    r = "%s_t* obj" % b
    lines = ["%s_t* %s_create(%s);" % (b, b, ENV)]
    args = "".join(", %s %s" % (field_c(p) if p.unbounded else arg_c(p), "_" + p.name) for p in t.properties)
    lines.append("%s_t* %s_create_with_values(%s%s);" % (b, b, ENV, args))
    first = (field_c(t.properties[0]) if t.properties else "void*")
    lines += [
        "axis2_status_t %s_free(%s, %s);" % (b, r, ENV),
        "axis2_status_t %s_free_obj(%s, %s);" % (b, r, ENV),
        "%s %s_free_popping_value(%s, %s);" % (first, b, r, ENV),
        "axis2_status_t %s_deserialize(%s, %s, %s);" % (b, r, ENV, DESER_ARGS),
        "axis2_status_t %s_deserialize_obj(%s, %s, %s);" % (b, r, ENV, DESER_ARGS),
        "axis2_bool_t %s_is_particle(void);" % b,
        "void %s_declare_parent_namespaces(%s, %s, %s);" % (b, r, ENV, DECL_ARGS),
        "axiom_node_t* %s_serialize(%s, %s, %s);" % (b, r, ENV, SER_ARGS),
        "axiom_node_t* %s_serialize_obj(%s, %s, %s);" % (b, r, ENV, SER_ARGS),
    ]
    if t.simple_content:
        lines += [
            "axis2_status_t %s_deserialize_from_string(%s, %s, const axis2_char_t* node_value, "
            "axiom_node_t* parent);" % (b, r, ENV),
            "axis2_char_t* %s_serialize_to_string(%s, %s, axutil_hash_t* namespaces);" % (b, r, ENV),
        ]
    for n, p in enumerate(t.properties, 1):
        pn = p.name
        lines.append("")
        lines.append("%s %s_get_property%d(%s, %s);" % (field_c(p), b, n, r, ENV))
        lines.append("%s %s_get_%s(%s, %s);" % (field_c(p), b, pn, r, ENV))
        if p.unbounded:
            lines.append("axis2_status_t %s_set_%s(%s, %s, axutil_array_list_t* arg_%s);" % (b, pn, r, ENV, pn))
        else:
            lines.append("axis2_status_t %s_set_%s(%s, %s, %s arg_%s);" % (b, pn, r, ENV, arg_c(p), pn))
        lines.append("axis2_status_t %s_reset_%s(%s, %s);" % (b, pn, r, ENV))
        lines.append("axis2_bool_t %s_is_%s_nil(%s, %s);" % (b, pn, r, ENV))
        lines.append("axis2_status_t %s_set_%s_nil(%s, %s);" % (b, pn, r, ENV))
        if p.unbounded:
            item = value_c(p)
            item_arg = arg_c(p)
            lines += [
                "%s %s_get_%s_at(%s, %s, int i);" % (item, b, pn, r, ENV),
                "axis2_status_t %s_set_%s_at(%s, %s, int i, %s arg_%s);" % (b, pn, r, ENV, item_arg, pn),
                "axis2_status_t %s_add_%s(%s, %s, %s arg_%s);" % (b, pn, r, ENV, item_arg, pn),
                "int %s_sizeof_%s(%s, %s);" % (b, pn, r, ENV),
                "axis2_status_t %s_remove_%s_at(%s, %s, int i);" % (b, pn, r, ENV),
                "axis2_bool_t %s_is_%s_nil_at(%s, %s, int i);" % (b, pn, r, ENV),
                "axis2_status_t %s_set_%s_nil_at(%s, %s, int i);" % (b, pn, r, ENV),
            ]
    return lines


def simple_prototypes(t):
    b, n = t.binding, t.name
    r = "%s_t* obj" % b
    lines = [
        "%s_t* %s_create(%s);" % (b, b, ENV),
        "%s_t* %s_create_with_values(%s, const axis2_char_t* _%s);" % (b, b, ENV, n),
        "axis2_status_t %s_free(%s, %s);" % (b, r, ENV),
        "axis2_status_t %s_free_obj(%s, %s);" % (b, r, ENV),
        "axis2_char_t* %s_free_popping_value(%s, %s);" % (b, r, ENV),
        "axis2_status_t %s_deserialize(%s, %s, %s);" % (b, r, ENV, DESER_ARGS),
        "axis2_status_t %s_deserialize_obj(%s, %s, %s);" % (b, r, ENV, DESER_ARGS),
        "axis2_status_t %s_deserialize_from_string(%s, %s, const axis2_char_t* node_value, "
        "axiom_node_t* parent);" % (b, r, ENV),
        "axis2_bool_t %s_is_particle(void);" % b,
        "void %s_declare_parent_namespaces(%s, %s, %s);" % (b, r, ENV, DECL_ARGS),
        "axis2_char_t* %s_serialize_to_string(%s, %s, axutil_hash_t* namespaces);" % (b, r, ENV),
        "axiom_node_t* %s_serialize(%s, %s, %s);" % (b, r, ENV, SER_ARGS),
        "axiom_node_t* %s_serialize_obj(%s, %s, %s);" % (b, r, ENV, SER_ARGS),
        "axis2_char_t* %s_get_property1(%s, %s);" % (b, r, ENV),
        "axis2_char_t* %s_get_%s(%s, %s);" % (b, n, r, ENV),
        "axis2_status_t %s_set_%s(%s, %s, const axis2_char_t* arg_%s);" % (b, n, r, ENV, n),
    ]
    if t.kind == "enum":
        lines += [
            "%s_enum_t %s_get_%s_enum(%s, %s);" % (b, b, n, r, ENV),
            "axis2_status_t %s_set_%s_enum(%s, %s, %s_enum_t arg_%s);" % (b, n, r, ENV, b, n),
        ]
    lines += [
        "axis2_status_t %s_reset_%s(%s, %s);" % (b, n, r, ENV),
        "axis2_bool_t %s_is_%s_nil(%s, %s);" % (b, n, r, ENV),
        "axis2_status_t %s_set_%s_nil(%s, %s);" % (b, n, r, ENV),
    ]
    return lines


def header(table, t):
    b = t.binding
    out = [C_GENERATED, "#ifndef %s" % guard(b), "#define %s" % guard(b), "",
           "#include \"axis2_extension_mapper.h\""]
    for dep in sorted({p.value_type for p in t.properties if p.value_type not in types_file.BASE_TYPES}):
        out.append("#include \"adb_%s.h\"" % dep)
    out += ["", "AXIS2_BEGIN_DECLS", ""]
    if t.kind == "enum":
        out.append("/* Numbers of the literals, counted from 0 in schema order. */")
        out.append("typedef enum ADB_ENUM_BASE {")
        for i in range(len(t.literals)):
            out.append("    %s = %d%s" % (enum_constant(t, i), i, "," if i + 1 < len(t.literals) else ""))
        out.append("} %s_enum_t;" % b)
        out.append("")
    if t.is_global:
        what = "global element \"%s\" in %s" % (t.xml_name, t.namespace)
    elif t.is_simple:
        what = "simple type \"%s\" of SMI_NS_TYPES" % t.name
    else:
        what = "named complex type \"%s\" of SMI_NS_TYPES" % t.name
    out.append("/* Binding of the %s. */" % what)
    out.append("typedef struct %s {" % b)
    out.append("    axis2_char_t* property_Type;")
    if t.is_global or t.is_simple:
        out.append("    axutil_qname_t* qname;")
    if t.is_simple:
        out.append("    axis2_char_t* property_%s;" % t.name)
        out.append("    axis2_bool_t is_valid_%s;" % t.name)
    for p in t.properties:
        out.append("    %s property_%s;" % (field_c(p), p.name))
        out.append("    axis2_bool_t is_valid_%s;" % p.name)
    out.append("} %s_t;" % b)
    out.append("")
    out += simple_prototypes(t) if t.is_simple else complex_prototypes(t)
    out += ["", "AXIS2_END_DECLS", "", "#endif", ""]
    return "\n".join(out)


# --- sources

def ops_definition(t):
    b = t.binding
    return f"""
namespace {{
void* create_(const axutil_env_t* env) {{ return {b}_create(env); }}
axis2_status_t free_(void* o, const axutil_env_t* env) {{ return {b}_free(static_cast<{b}_t*>(o), env); }}
axis2_status_t free_obj_(void* o, const axutil_env_t* env) {{ return {b}_free_obj(static_cast<{b}_t*>(o), env); }}
axis2_status_t deserialize_(void* o, const axutil_env_t* env, {DESER_ARGS}) {{
    return {b}_deserialize(static_cast<{b}_t*>(o), env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs);
}}
axis2_status_t deserialize_obj_(void* o, const axutil_env_t* env, {DESER_ARGS}) {{
    return {b}_deserialize_obj(static_cast<{b}_t*>(o), env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs);
}}
axiom_node_t* serialize_(void* o, const axutil_env_t* env, {SER_ARGS}) {{
    return {b}_serialize(static_cast<{b}_t*>(o), env, parent, parent_element, parent_tag_closed, namespaces,
                         next_ns_index);
}}
axiom_node_t* serialize_obj_(void* o, const axutil_env_t* env, {SER_ARGS}) {{
    return {b}_serialize_obj(static_cast<{b}_t*>(o), env, parent, parent_element, parent_tag_closed, namespaces,
                             next_ns_index);
}}
}}  // namespace

extern const TypeOps ops_{b} = {{"{b}", create_, free_, free_obj_, deserialize_, deserialize_obj_, serialize_,
                                serialize_obj_}};
"""


def complex_source(table, t):
    b = t.binding
    d = "adb::desc_" + b
    out = [GENERATED, "#include \"%s.h\"" % b, "", "#include <cstddef>", "",
           "#include \"binding_core.h\"", "#include \"binding_ops.h\"", "#include \"smi_namespaces.h\"", "",
           "namespace adb {", ""]
    if t.properties:
        out.append("namespace {")
        out.append("const Property kProperties[] = {")
        for p in t.properties:
            kind = KINDS.get(p.value_type, "Object")
            ops = "nullptr" if kind != "Object" else "&ops_adb_%s" % p.value_type
            out.append("    {\"%s\", Kind::%s, %d, %s, offsetof(%s_t, property_%s), offsetof(%s_t, is_valid_%s), %s},"
                       % (p.name, kind, p.min_occurs, "true" if p.unbounded else "false", b, p.name, b, p.name, ops))
        out.append("};")
        out.append("}  // namespace")
        out.append("")
    if t.kind == "empty":
        shape = "Empty"
    elif t.content_is_type:
        shape = "ContentIsType"
    elif t.is_global:
        shape = "Document"
    elif t.simple_content:
        shape = "SimpleContent"
    else:
        shape = "Named"
    out.append("extern const ComplexType desc_%s = {\"%s\", \"%s\", %s, Shape::%s, sizeof(%s_t), %s, %s, %d};"
               % (b, t.xml_name, b, t.namespace if t.is_global else "nullptr", shape, b,
                  "offsetof(%s_t, qname)" % b if t.is_global else "0",
                  "kProperties" if t.properties else "nullptr", len(t.properties)))
    out.append(ops_definition(t))
    out.append("}  // namespace adb")
    out.append("")
    out.append("extern \"C\" {")
    out.append("")
    r = "%s_t* obj" % b
    named = not t.is_global
    out.append("%s_t* %s_create(%s) { return static_cast<%s_t*>(adb::create(%s, env)); }" % (b, b, ENV, b, d))
    out.append("")
    args = "".join(", %s %s" % (field_c(p) if p.unbounded else arg_c(p), "_" + p.name) for p in t.properties)
    out.append("%s_t* %s_create_with_values(%s%s) {" % (b, b, ENV, args))
    out.append("    %s_t* obj = %s_create(env);" % (b, b))
    out.append("    if (!obj) return nullptr;")
    for p in t.properties:
        out.append("    if (%s_set_%s(obj, env, _%s) != AXIS2_SUCCESS) {" % (b, p.name, p.name))
        out.append("        %s_free(obj, env);" % b)
        out.append("        return nullptr;")
        out.append("    }")
    out.append("    return obj;")
    out.append("}")
    out.append("")
    if named:
        out.append("axis2_status_t %s_free(%s, %s) {" % (b, r, ENV))
        out.append("    return axis2_extension_mapper_free(reinterpret_cast<adb_type_t*>(obj), env, "
                   "const_cast<axis2_char_t*>(\"%s\"));" % b)
        out.append("}")
    else:
        out.append("axis2_status_t %s_free(%s, %s) { return %s_free_obj(obj, env); }" % (b, r, ENV, b))
    out.append("axis2_status_t %s_free_obj(%s, %s) { return adb::free_obj(%s, obj, env); }" % (b, r, ENV, d))
    first = field_c(t.properties[0]) if t.properties else "void*"
    out.append("%s %s_free_popping_value(%s, %s) {" % (first, b, r, ENV))
    out.append("    %s value;" % first)
    out.append("    adb::pop_first(%s, obj, env, &value, sizeof value, [](void* o, const axutil_env_t* e) {"
               " return %s_free(static_cast<%s_t*>(o), e); });" % (d, b, b))
    out.append("    return value;")
    out.append("}")
    out.append("")
    if named:
        out.append("axis2_status_t %s_deserialize(%s, %s, %s) {" % (b, r, ENV, DESER_ARGS))
        out.append("    return axis2_extension_mapper_deserialize(reinterpret_cast<adb_type_t*>(obj), env, dp_parent,"
                   " dp_is_early_node_valid, dont_care_minoccurs, const_cast<axis2_char_t*>(\"%s\"));" % b)
        out.append("}")
    else:
        out.append("axis2_status_t %s_deserialize(%s, %s, %s) {" % (b, r, ENV, DESER_ARGS))
        out.append("    return %s_deserialize_obj(obj, env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs);" % b)
        out.append("}")
    out.append("axis2_status_t %s_deserialize_obj(%s, %s, %s) {" % (b, r, ENV, DESER_ARGS))
    out.append("    return adb::deserialize_obj(%s, obj, env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs);" % d)
    out.append("}")
    out.append("axis2_bool_t %s_is_particle(void) { return AXIS2_FALSE; }" % b)
    out.append("void %s_declare_parent_namespaces(%s, const axutil_env_t*, axiom_element_t*, axutil_hash_t*, int*) {"
               " (void)obj; }" % (b, r))
    out.append("")
    out.append("axiom_node_t* %s_serialize(%s, %s, %s) {" % (b, r, ENV, SER_ARGS))
    if named:
        out.append("    if (!obj) return %s_serialize_obj(obj, env, parent, parent_element, parent_tag_closed, namespaces,"
                   " next_ns_index);" % b)
        out.append("    return axis2_extension_mapper_serialize(reinterpret_cast<adb_type_t*>(obj), env, parent,"
                   " parent_element, parent_tag_closed, namespaces, next_ns_index, const_cast<axis2_char_t*>(\"%s\"));" % b)
    else:
        out.append("    return %s_serialize_obj(obj, env, parent, parent_element, parent_tag_closed, namespaces,"
                   " next_ns_index);" % b)
    out.append("}")
    out.append("axiom_node_t* %s_serialize_obj(%s, %s, %s) {" % (b, r, ENV, SER_ARGS))
    out.append("    return adb::serialize_obj(%s, obj, env, parent, parent_element, parent_tag_closed, namespaces,"
               " next_ns_index);" % d)
    out.append("}")
    if t.simple_content:
        out.append("axis2_status_t %s_deserialize_from_string(%s, %s, const axis2_char_t* node_value, axiom_node_t*) {"
                   % (b, r, ENV))
        out.append("    return adb::content_from_string(%s, obj, env, node_value);" % d)
        out.append("}")
        out.append("axis2_char_t* %s_serialize_to_string(%s, %s, axutil_hash_t*) {" % (b, r, ENV))
        out.append("    return adb::content_to_string(%s, obj, env);" % d)
        out.append("}")
    for i, p in enumerate(t.properties):
        pn, f = p.name, field_c(p)
        out.append("")
        out.append("%s %s_get_%s(%s, %s) {" % (f, b, pn, r, ENV))
        out.append("    %s value;" % f)
        out.append("    adb::get(%s, %d, obj, env, &value, sizeof value);" % (d, i))
        out.append("    return value;")
        out.append("}")
        out.append("%s %s_get_property%d(%s, %s) { return %s_get_%s(obj, env); }" % (f, b, i + 1, r, ENV, b, pn))
        if p.unbounded:
            out.append("axis2_status_t %s_set_%s(%s, %s, axutil_array_list_t* arg_%s) {" % (b, pn, r, ENV, pn))
            out.append("    return adb::set_list(%s, %d, obj, env, arg_%s);" % (d, i, pn))
        else:
            setter = SETTERS.get(p.value_type, "set_pointer")
            out.append("axis2_status_t %s_set_%s(%s, %s, %s arg_%s) {" % (b, pn, r, ENV, arg_c(p), pn))
            out.append("    return adb::%s(%s, %d, obj, env, arg_%s);" % (setter, d, i, pn))
        out.append("}")
        out.append("axis2_status_t %s_reset_%s(%s, %s) { return adb::reset(%s, %d, obj, env); }" % (b, pn, r, ENV, d, i))
        out.append("axis2_bool_t %s_is_%s_nil(%s, %s) { return adb::is_nil(%s, %d, obj, env); }" % (b, pn, r, ENV, d, i))
        out.append("axis2_status_t %s_set_%s_nil(%s, %s) { return adb::reset(%s, %d, obj, env); }" % (b, pn, r, ENV, d, i))
        if p.unbounded:
            obj_items = p.value_type not in types_file.BASE_TYPES
            item, item_arg = value_c(p), arg_c(p)
            get_at = ("static_cast<%s>(adb::get_object_at(%s, %d, obj, env, i))" % (item, d, i) if obj_items
                      else "adb::get_int_at(%s, %d, obj, env, i)" % (d, i))
            suffix = "object" if obj_items else "int"
            out.append("%s %s_get_%s_at(%s, %s, int i) { return %s; }" % (item, b, pn, r, ENV, get_at))
            out.append("axis2_status_t %s_set_%s_at(%s, %s, int i, %s arg_%s) {" % (b, pn, r, ENV, item_arg, pn))
            out.append("    return adb::set_%s_at(%s, %d, obj, env, i, arg_%s);" % (suffix, d, i, pn))
            out.append("}")
            out.append("axis2_status_t %s_add_%s(%s, %s, %s arg_%s) {" % (b, pn, r, ENV, item_arg, pn))
            out.append("    return adb::add_%s(%s, %d, obj, env, arg_%s);" % (suffix, d, i, pn))
            out.append("}")
            out.append("int %s_sizeof_%s(%s, %s) { return adb::size_of(%s, %d, obj, env); }" % (b, pn, r, ENV, d, i))
            out.append("axis2_status_t %s_remove_%s_at(%s, %s, int i) { return adb::set_nil_at(%s, %d, obj, env, i); }"
                       % (b, pn, r, ENV, d, i))
            out.append("axis2_bool_t %s_is_%s_nil_at(%s, %s, int i) { return adb::is_nil_at(%s, %d, obj, env, i); }"
                       % (b, pn, r, ENV, d, i))
            out.append("axis2_status_t %s_set_%s_nil_at(%s, %s, int i) { return adb::set_nil_at(%s, %d, obj, env, i); }"
                       % (b, pn, r, ENV, d, i))
    out += ["", "}  // extern \"C\"", ""]
    return "\n".join(out)


def simple_source(table, t):
    b, n = t.binding, t.name
    d = "adb::desc_" + b
    r = "%s_t* obj" % b
    out = [GENERATED, "#include \"%s.h\"" % b, "", "#include <cstddef>", "",
           "#include \"binding_core.h\"", "#include \"binding_ops.h\"", "", "namespace adb {", ""]
    if t.kind == "enum":
        out.append("namespace {")
        out.append("const char* const kLiterals[] = {%s};" % ", ".join('"%s"' % lit for lit in t.literals))
        out.append("}  // namespace")
        out.append("")
    out.append("extern const SimpleType desc_%s = {\"%s\", \"%s\", sizeof(%s_t), offsetof(%s_t, qname), "
               "offsetof(%s_t, property_%s), offsetof(%s_t, is_valid_%s), %s, %d};"
               % (b, n, b, b, b, b, n, b, n, "kLiterals" if t.kind == "enum" else "nullptr", len(t.literals)))
    out.append(ops_definition(t))
    out.append("}  // namespace adb")
    out.append("")
    out.append("extern \"C\" {")
    out.append("")
    out += [
        "%s_t* %s_create(%s) { return static_cast<%s_t*>(adb::create(%s, env)); }" % (b, b, ENV, b, d),
        "%s_t* %s_create_with_values(%s, const axis2_char_t* _%s) {" % (b, b, ENV, n),
        "    %s_t* obj = %s_create(env);" % (b, b),
        "    if (obj && %s_set_%s(obj, env, _%s) != AXIS2_SUCCESS) {" % (b, n, n),
        "        %s_free(obj, env);" % b,
        "        return nullptr;",
        "    }",
        "    return obj;",
        "}",
        "axis2_status_t %s_free(%s, %s) { return %s_free_obj(obj, env); }" % (b, r, ENV, b),
        "axis2_status_t %s_free_obj(%s, %s) { return adb::free_obj(%s, obj, env); }" % (b, r, ENV, d),
        "axis2_char_t* %s_free_popping_value(%s, %s) { return adb::pop_value(%s, obj, env); }" % (b, r, ENV, d),
        "axis2_status_t %s_deserialize(%s, %s, %s) {" % (b, r, ENV, DESER_ARGS),
        "    return %s_deserialize_obj(obj, env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs);" % b,
        "}",
        "axis2_status_t %s_deserialize_obj(%s, %s, axiom_node_t** dp_parent, axis2_bool_t*, axis2_bool_t) {"
        % (b, r, ENV),
        "    return adb::deserialize_obj(%s, obj, env, dp_parent);" % d,
        "}",
        "axis2_status_t %s_deserialize_from_string(%s, %s, const axis2_char_t* node_value, axiom_node_t*) {"
        % (b, r, ENV),
        "    return adb::from_string(%s, obj, env, node_value);" % d,
        "}",
        "axis2_bool_t %s_is_particle(void) { return AXIS2_FALSE; }" % b,
        "void %s_declare_parent_namespaces(%s, const axutil_env_t*, axiom_element_t*, axutil_hash_t*, int*) {"
        " (void)obj; }" % (b, r),
        "axis2_char_t* %s_serialize_to_string(%s, %s, axutil_hash_t*) { return adb::to_string(%s, obj, env); }"
        % (b, r, ENV, d),
        "axiom_node_t* %s_serialize(%s, %s, %s) {" % (b, r, ENV, SER_ARGS),
        "    return %s_serialize_obj(obj, env, parent, parent_element, parent_tag_closed, namespaces, next_ns_index);"
        % b,
        "}",
        "axiom_node_t* %s_serialize_obj(%s, %s, axiom_node_t* parent, axiom_element_t*, int parent_tag_closed,"
        " axutil_hash_t*, int*) {" % (b, r, ENV),
        "    return adb::serialize_obj(%s, obj, env, parent, parent_tag_closed);" % d,
        "}",
        "axis2_char_t* %s_get_property1(%s, %s) { return adb::get_value(%s, obj, env); }" % (b, r, ENV, d),
        "axis2_char_t* %s_get_%s(%s, %s) { return adb::get_value(%s, obj, env); }" % (b, n, r, ENV, d),
        "axis2_status_t %s_set_%s(%s, %s, const axis2_char_t* arg_%s) {" % (b, n, r, ENV, n),
        "    return adb::set_value(%s, obj, env, arg_%s);" % (d, n),
        "}",
    ]
    if t.kind == "enum":
        out += [
            "%s_enum_t %s_get_%s_enum(%s, %s) {" % (b, b, n, r, ENV),
            "    return static_cast<%s_enum_t>(adb::get_enum(%s, obj, env));" % (b, d),
            "}",
            "axis2_status_t %s_set_%s_enum(%s, %s, %s_enum_t arg_%s) {" % (b, n, r, ENV, b, n),
            "    return adb::set_enum(%s, obj, env, static_cast<int>(arg_%s));" % (d, n),
            "}",
        ]
    out += [
        "axis2_status_t %s_reset_%s(%s, %s) { return adb::reset_value(%s, obj, env); }" % (b, n, r, ENV, d),
        "axis2_bool_t %s_is_%s_nil(%s, %s) { return adb::is_value_nil(%s, obj, env); }" % (b, n, r, ENV, d),
        "axis2_status_t %s_set_%s_nil(%s, %s) { return adb::reset_value(%s, obj, env); }" % (b, n, r, ENV, d),
        "", "}  // extern \"C\"", ""]
    return "\n".join(out)


# --- mapper and catalogue

def mapper_header(table):
    return C_GENERATED + """/* The extension mapper: creates the record of a typed child element and dispatches free,
 * deserialize and serialize of any binding on the binding name its record carries. */
#ifndef AXIS2_EXTENSION_MAPPER_H
#define AXIS2_EXTENSION_MAPPER_H

#include "axiom.h"
#include "axutil_array_list.h"
#include "axutil_date_time.h"
#include "axutil_env.h"
#include "axutil_hash.h"
#include "axutil_qname.h"
#include "axutil_string_util.h"
#include "smi_namespaces.h"

/* Generated enumerations are 4-byte and hold -1, the answer for a text that is no literal. */
#ifdef __cplusplus
#define ADB_ENUM_BASE : int
#else
#define ADB_ENUM_BASE
#endif

AXIS2_BEGIN_DECLS

/* The head of every binding record: its own binding name ("adb_" and the type name). */
typedef struct adb_type {
    axis2_char_t* property_Type;
} adb_type_t;

/* The binding name of a record; NULL for a NULL record. */
axis2_char_t* adb_type_get_type(const adb_type_t* object);

/* The type name of the type attribute (any namespace) of the element at or after *node,
 * without the prefix; owned by the attribute. NULL when there is none. */
axis2_char_t* axis2_extension_mapper_type_from_node(const axutil_env_t* env, axiom_node_t** node);

/* A new empty record of default_type (a binding name) for the child element at or after *node;
 * NULL when default_type is no type of the schema or memory runs out. */
adb_type_t* axis2_extension_mapper_create_from_node(const axutil_env_t* env, axiom_node_t** node,
                                                    axis2_char_t* default_type);

/* Dispatch on the record's binding name, else on default_type, to the type's own _free_obj,
 * _deserialize_obj and _serialize_obj; AXIS2_FAILURE / NULL when neither names a type. */
axis2_status_t axis2_extension_mapper_free(adb_type_t* _object, const axutil_env_t* env,
                                           axis2_char_t* default_type);
axis2_status_t axis2_extension_mapper_deserialize(adb_type_t* _object, const axutil_env_t* env,
                                                  axiom_node_t** dp_parent, axis2_bool_t* dp_is_early_node_valid,
                                                  axis2_bool_t dont_care_minoccurs, axis2_char_t* default_type);
axiom_node_t* axis2_extension_mapper_serialize(adb_type_t* _object, const axutil_env_t* env, axiom_node_t* om_node,
                                               axiom_element_t* om_element, int tag_closed,
                                               axutil_hash_t* namespaces, int* next_ns_index,
                                               axis2_char_t* default_type);

AXIS2_END_DECLS

#endif
"""


def mapper_source(table):
    rows = "\n".join('    {"%s", &ops_adb_%s},' % (name, name) for name in table.mapper)
    return GENERATED + """#include "axis2_extension_mapper.h"

#include <iterator>

#include "binding_core.h"
#include "binding_ops.h"

namespace adb {
namespace {
// The named types of the schema, in the order they are tried.
const MapperRow kRows[] = {
%s
};
constexpr size_t kRowCount = std::size(kRows);
}  // namespace

const MapperRow* mapper_rows(size_t* count) {
    *count = kRowCount;
    return kRows;
}
}  // namespace adb

extern "C" {

axis2_char_t* adb_type_get_type(const adb_type_t* object) { return object ? object->property_Type : nullptr; }

axis2_char_t* axis2_extension_mapper_type_from_node(const axutil_env_t* env, axiom_node_t** node) {
    return const_cast<axis2_char_t*>(adb::type_from_node(env, node));
}

adb_type_t* axis2_extension_mapper_create_from_node(const axutil_env_t* env, axiom_node_t** node,
                                                    axis2_char_t* default_type) {
    return static_cast<adb_type_t*>(adb::create_from_node(adb::kRows, adb::kRowCount, env, node, default_type));
}

axis2_status_t axis2_extension_mapper_free(adb_type_t* _object, const axutil_env_t* env, axis2_char_t* default_type) {
    const adb::TypeOps* ops = adb::find_row(adb::kRows, adb::kRowCount, _object, default_type);
    return ops ? ops->free_obj(_object, env) : AXIS2_FAILURE;
}

axis2_status_t axis2_extension_mapper_deserialize(adb_type_t* _object, const axutil_env_t* env,
                                                  axiom_node_t** dp_parent, axis2_bool_t* dp_is_early_node_valid,
                                                  axis2_bool_t dont_care_minoccurs, axis2_char_t* default_type) {
    const adb::TypeOps* ops = adb::find_row(adb::kRows, adb::kRowCount, _object, default_type);
    return ops ? ops->deserialize_obj(_object, env, dp_parent, dp_is_early_node_valid, dont_care_minoccurs)
               : AXIS2_FAILURE;
}

axiom_node_t* axis2_extension_mapper_serialize(adb_type_t* _object, const axutil_env_t* env, axiom_node_t* om_node,
                                               axiom_element_t* om_element, int tag_closed,
                                               axutil_hash_t* namespaces, int* next_ns_index,
                                               axis2_char_t* default_type) {
    const adb::TypeOps* ops = adb::find_row(adb::kRows, adb::kRowCount, _object, default_type);
    return ops ? ops->serialize_obj(_object, env, om_node, om_element, tag_closed, namespaces, next_ns_index)
               : nullptr;
}

}  // extern "C"
""" % rows


def ops_header(table):
    out = [GENERATED, "// Internal: the description and the untyped calls of every binding, for the bindings",
           "// themselves, the extension mapper and the tools and tests.", "#pragma once", "",
           "#include <cstddef>", "", "#include \"binding_core.h\"", "", "namespace adb {", ""]
    for t in table.types:
        out.append("extern const TypeOps ops_%s;" % t.binding)
        out.append("extern const %s desc_%s;" % ("SimpleType" if t.is_simple else "ComplexType", t.binding))
    out += ["",
            "// The extension mapper's rows, in order.",
            "const MapperRow* mapper_rows(size_t* count);",
            "",
            "// Every type of the table, in the order of the table.",
            "struct CatalogueEntry {",
            "    const char* xml_name;        // element name, or schema type name",
            "    const TypeOps* ops;",
            "    const ComplexType* complex;  // NULL for a simple type",
            "    const SimpleType* simple;    // NULL for a complex type",
            "    bool global;                 // a global element (request, response, fault)",
            "};",
            "extern const CatalogueEntry kCatalogue[];",
            "extern const size_t kCatalogueSize;",
            "",
            "}  // namespace adb", ""]
    return "\n".join(out)


def catalogue_source(table):
    out = [GENERATED, "#include \"binding_ops.h\"", "", "namespace adb {", "",
           "const CatalogueEntry kCatalogue[] = {"]
    for t in table.types:
        if t.is_simple:
            out.append('    {"%s", &ops_%s, nullptr, &desc_%s, false},' % (t.xml_name, t.binding, t.binding))
        else:
            out.append('    {"%s", &ops_%s, &desc_%s, nullptr, %s},'
                       % (t.xml_name, t.binding, t.binding, "true" if t.is_global else "false"))
    out += ["};", "const size_t kCatalogueSize = sizeof kCatalogue / sizeof kCatalogue[0];", "",
            "}  // namespace adb", ""]
    return "\n".join(out)


def outputs(table):
    names = ["axis2_extension_mapper.h", "axis2_extension_mapper.cpp", "binding_ops.h", "binding_catalogue.cpp"]
    for t in table.types:
        names += [t.binding + ".h", t.binding + ".cpp"]
    return names


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 64
    try:
        table = types_file.load(argv[1])
    except (OSError, types_file.TypesError) as e:
        sys.stderr.write("gen_bindings: %s\n" % e)
        return 1
    if argv[2] == "--list":
        print(";".join(outputs(table)))
        return 0
    out_dir = argv[2]
    os.makedirs(out_dir, exist_ok=True)
    files = {
        "axis2_extension_mapper.h": mapper_header(table),
        "axis2_extension_mapper.cpp": mapper_source(table),
        "binding_ops.h": ops_header(table),
        "binding_catalogue.cpp": catalogue_source(table),
    }
    for t in table.types:
        files[t.binding + ".h"] = header(table, t)
        files[t.binding + ".cpp"] = simple_source(table, t) if t.is_simple else complex_source(table, t)
    for name, text in files.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
