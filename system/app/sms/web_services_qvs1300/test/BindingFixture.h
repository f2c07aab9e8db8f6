// Shared set-up of the binding tests: an environment over the failing allocator and the
// capturing log, XML in and out, and the canonical form of a written element's shell.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "axiom.h"
#include "smi_namespaces.h"
#include "soap_engine_testkit.h"

namespace bindingtest {

// A document element in ns (prefix n, the schema types bound to n0 and xsi declared) around inner.
inline std::string doc(const std::string& name, const std::string& ns, const std::string& inner,
                       const std::string& attributes = "") {
    return "<n:" + name + " xmlns:n=\"" + ns + "\" xmlns:n0=\"" SMI_NS_TYPES "\" xmlns:xsi=\"" SMI_NS_XSI "\"" +
           attributes + ">" + inner + "</n:" + name + ">";
}

// The written text with the root's start tag in canonical form: its attributes and
// declarations sorted; everything after it is kept byte for byte.
inline std::string canonical(const std::string& text) {
    size_t end = text.find('>');
    if (end == std::string::npos || text.empty() || text[0] != '<') return text;
    bool selfClosing = end > 0 && text[end - 1] == '/';
    std::string tag = text.substr(1, end - 1 - (selfClosing ? 1 : 0));
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (char c : tag) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    auto key = [](const std::string& part) { return part.substr(0, part.find('=')); };
    std::sort(parts.begin() + 1, parts.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::string out = "<" + parts[0];
    for (size_t i = 1; i < parts.size(); ++i) out += " " + parts[i];
    return out + (selfClosing ? "/>" : ">") + text.substr(end + 1);
}

class BindingTest : public ::testing::Test {
protected:
    ~BindingTest() override {
        for (auto& release : owned_) release();
        for (axiom_node_t* node : trees_) axiom_node_free_tree(node, env);
    }

    template <class T>
    using Deserialize = axis2_status_t (*)(T*, const axutil_env_t*, axiom_node_t**, axis2_bool_t*, axis2_bool_t);

    // Reads xml into a new record made by create, expecting the status; the caller frees it.
    template <class T>
    T* readNew(T* (*create)(const axutil_env_t*), Deserialize<T> deserialize, const std::string& xml,
               axis2_status_t expected, axis2_bool_t dontCare = AXIS2_FALSE) {
        axiom_node_t* node = parse(xml);
        T* record = create(env);
        EXPECT_EQ(deserialize(record, env, &node, nullptr, dontCare), expected) << xml;
        return record;
    }

    // The same, the record freed with the fixture.
    template <class T>
    T* readOwned(T* (*create)(const axutil_env_t*), Deserialize<T> deserialize,
                 axis2_status_t (*free)(T*, const axutil_env_t*), const std::string& xml, axis2_status_t expected,
                 axis2_bool_t dontCare = AXIS2_FALSE) {
        return keep(readNew(create, deserialize, xml, expected, dontCare), free);
    }

    // A record freed with the fixture.
    template <class T>
    T* keep(T* record, axis2_status_t (*free)(T*, const axutil_env_t*)) {
        owned_.push_back([this, free, record] { free(record, env); });
        return record;
    }

    // The root element of xml; freed with the fixture.
    axiom_node_t* parse(const std::string& xml) {
        axiom_node_t* node = axiom_node_create_from_buffer(env, xml.c_str());
        EXPECT_NE(node, nullptr) << xml;
        if (node) trees_.push_back(node);
        return node;
    }

    // The text of a written element, which is freed; "" for NULL.
    std::string text(axiom_node_t* node) {
        if (!node) return "";
        axis2_char_t* s = axiom_node_to_string(node, env);
        std::string out = s ? s : "";
        if (s) AXIS2_FREE(env.env()->allocator, s);
        axiom_node_free_tree(node, env);
        return out;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : log().lines()) out.push_back(line.message);
        return out;
    }
    const soapengine::testkit::CapturingLog& log() const { return const_cast<BindingTest*>(this)->env.log(); }
    void clearLog() { env.log().clear(); }
    // Blocks of the allocator handed out since the fixture began and not yet returned.
    // Frees the parsed trees first: call it last.
    long leaked() {
        for (axiom_node_t* node : trees_) axiom_node_free_tree(node, env);
        trees_.clear();
        return env.allocator().liveBlocks() - liveAtStart_;
    }

    soapengine::testkit::TestEnv env;
    const long liveAtStart_ = env.allocator().liveBlocks();

private:
    std::vector<axiom_node_t*> trees_;
    std::vector<std::function<void()>> owned_;
};

using Lines = std::vector<std::string>;

}  // namespace bindingtest
