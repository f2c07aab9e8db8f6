// Fills any binding of the table with sample values, driven by its description: the generic
// tests and the fuzz corpus build every document this way.
#pragma once

#include <string>

#include "axutil_date_time.h"
#include "binding_ops.h"

namespace bindingtest {

// Finds the table entry by the address of its operations, not by name. The result is NULL for a
// type outside the table; fill uses it unchecked, so the type of each object property must be
// listed.
inline const adb::CatalogueEntry* entryOf(const adb::TypeOps* ops) {
    for (size_t i = 0; i < adb::kCatalogueSize; ++i)
        if (adb::kCatalogue[i].ops == ops) return &adb::kCatalogue[i];
    return nullptr;
}

// Declared ahead because filled and fill call each other to build nested records. The caller owns
// what filled returns and releases it with the entry's free operation.
void fill(const adb::CatalogueEntry& entry, void* object, const axutil_env_t* env);

// A new record of the entry's type holding sample values; NULL when memory ran out.
inline void* filled(const adb::CatalogueEntry& entry, const axutil_env_t* env) {
    void* object = entry.ops->create(env);
    if (object) fill(entry, object, env);
    return object;
}

// The results of the plain setters are not looked at, so when memory runs out a record may come
// back partly filled.
inline void fill(const adb::CatalogueEntry& entry, void* object, const axutil_env_t* env) {
    if (entry.simple) {
        const adb::SimpleType& t = *entry.simple;
        // An enumeration takes its last literal; other simple types get a text with markup
        // characters, which has to be escaped on writing.
        if (t.literals)
            adb::set_enum(t, object, env, t.literal_count - 1);
        else
            adb::set_value(t, object, env, "id-1 <&>");
        return;
    }
    const adb::ComplexType& t = *entry.complex;
    for (size_t i = 0; i < t.count; ++i) {
        const adb::Property& p = t.properties[i];
        // Arrays get two elements; an int array holds 3 and 4, so a lost or swapped element shows.
        int copies = p.array ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            switch (p.kind) {
                case adb::Kind::Boolean: adb::set_boolean(t, i, object, env, AXIS2_TRUE); break;
                case adb::Kind::Int:
                    if (p.array)
                        adb::add_int(t, i, object, env, 3 + k);
                    else
                        adb::set_int(t, i, object, env, -42);
                    break;
                case adb::Kind::Float: adb::set_float(t, i, object, env, -3.5f); break;
                case adb::Kind::String: adb::set_string(t, i, object, env, "text <&> \"q\" 'a'"); break;
                case adb::Kind::DateTime: {
                    axutil_date_time_t* when = axutil_date_time_create(env);
                    // The record owns the date only once set_pointer succeeds. This break leaves
                    // the switch past the release below, which is reached only on failure.
                    if (when && axutil_date_time_set_date_time(when, env, 2026, 12, 26, 18, 0, 1, 2) == AXIS2_SUCCESS &&
                        adb::set_pointer(t, i, object, env, when) == AXIS2_SUCCESS)
                        break;
                    if (when) axutil_date_time_free(when, env);
                    break;
                }
                case adb::Kind::Object: {
                    void* child = filled(*entryOf(p.type), env);
                    if (!child) break;
                    axis2_status_t stored = p.array ? adb::add_object(t, i, object, env, child)
                                                    : adb::set_pointer(t, i, object, env, child);
                    // A child that could not be stored still belongs to this function and is
                    // released here.
                    if (stored != AXIS2_SUCCESS) p.type->free(child, env);
                    break;
                }
            }
        }
    }
}

}  // namespace bindingtest
