// Reading element trees from Mini-XML documents and writing them back.
#include "dcinema-toolkit/xml_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <mxml.h>

#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/safe_file.h"
#include "xml_parser_internal.h"

namespace {

constexpr int MAX_INDENT_LEVELS = 32;
constexpr const char *XML_VERSION = "1.0";

struct MxmlDeleter {
    void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using MxmlTree = std::unique_ptr<mxml_node_t, MxmlDeleter>;

struct TreeDeleter {
    void operator()(xml_parser_node *node) const { tk::free_subtree(node); }
};
using Tree = std::unique_ptr<xml_parser_node, TreeDeleter>;

// Elements whose names start with '!' or '?' are comments, CDATA sections, declarations
// and processing instructions.
bool is_markup(const char *name)
{
    return name[0] == '!' || name[0] == '?';
}

mxml_node_t *first_element(mxml_node_t *top)
{
    for (mxml_node_t *n = top; n; n = mxmlWalkNext(n, top, MXML_DESCEND)) {
        if (mxmlGetType(n) == MXML_ELEMENT && !is_markup(mxmlGetElement(n)))
            return n;
    }
    return nullptr;
}

// Converts the Mini-XML element and everything below it, without recursion.
xml_parser_node *from_mxml(mxml_node_t *element)
{
    struct Level {
        mxml_node_t *next_child;  // next Mini-XML child to convert
        xml_parser_node *node;    // the element being filled
        std::string text;         // text collected for a leaf value
    };
    try {
        Tree root(xml_parser_node_create(nullptr, mxmlGetElement(element), nullptr));
        if (!root)
            return nullptr;
        std::vector<Level> stack;
        stack.push_back({mxmlGetFirstChild(element), root.get(), {}});
        while (!stack.empty()) {
            Level &level = stack.back();
            mxml_node_t *child = level.next_child;
            if (!child) {
                if (!level.node->children && !(level.node->value = strdup(level.text.c_str())))
                    return nullptr;
                stack.pop_back();
                continue;
            }
            level.next_child = mxmlGetNextSibling(child);
            switch (mxmlGetType(child)) {
            case MXML_ELEMENT: {
                const char *name = mxmlGetElement(child);
                if (strncmp(name, "![CDATA[", 8) == 0) {
                    if (const char *data = mxmlGetCDATA(child))
                        level.text += data;
                } else if (!is_markup(name)) {
                    xml_parser_node *node = xml_parser_node_create(level.node, name, nullptr);
                    if (!node)
                        return nullptr;
                    stack.push_back({mxmlGetFirstChild(child), node, {}});
                }
                break;
            }
            case MXML_OPAQUE:
                if (const char *opaque = mxmlGetOpaque(child))
                    level.text += opaque;
                break;
            case MXML_TEXT: {
                int whitespace = 0;
                const char *text = mxmlGetText(child, &whitespace);
                if (whitespace)
                    level.text += ' ';
                if (text)
                    level.text += text;
                break;
            }
            default:
                break;
            }
        }
        return root.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Builds the Mini-XML document (declaration and elements) of a tree, without recursion.
MxmlTree to_mxml(const xml_parser_node *tree)
{
    MxmlTree document(mxmlNewXML(XML_VERSION));
    if (!document)
        return nullptr;
    struct Pending {
        const xml_parser_node *node;
        mxml_node_t *parent;
    };
    std::vector<Pending> stack{{tree, document.get()}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        mxml_node_t *element = mxmlNewElement(p.parent, p.node->name);
        if (!element)
            return nullptr;
        if (p.node->value && *p.node->value && !mxmlNewOpaque(element, p.node->value))
            return nullptr;
        // Pushed last to first so that children are made in document order.
        for (const xml_parser_node *c = p.node->last_child; c; c = c->prev)
            stack.push_back({c, element});
    }
    return document;
}

bool has_element_child(mxml_node_t *node)
{
    for (mxml_node_t *c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT)
            return true;
    return false;
}

// Ancestors of a written element below the declaration, counted no further than the cap.
int indent_depth(mxml_node_t *node)
{
    int depth = -1;  // the declaration is the outermost ancestor
    for (mxml_node_t *p = mxmlGetParent(node); p && depth < MAX_INDENT_LEVELS; p = mxmlGetParent(p))
        ++depth;
    return depth;
}

// Indentation of written trees: each element on its own line, two spaces per level below
// the root, end tags of elements with element children on their own line.
const char *indent_callback(mxml_node_t *node, int where)
{
    static const std::string spaces = "\n" + std::string(2 * MAX_INDENT_LEVELS, ' ');
    if (mxmlGetType(node) != MXML_ELEMENT || is_markup(mxmlGetElement(node)))
        return nullptr;
    // A line feed followed by 2 * depth spaces.
    static thread_local std::string line;
    auto indent = [&] {
        line.assign(spaces, 0, size_t(1 + 2 * indent_depth(node)));
        return line.c_str();
    };
    switch (where) {
    case MXML_WS_BEFORE_OPEN:
        return indent();
    case MXML_WS_BEFORE_CLOSE:
        return has_element_child(node) ? indent() : nullptr;
    case MXML_WS_AFTER_CLOSE: {
        mxml_node_t *parent = mxmlGetParent(node);  // the root's parent is the declaration
        return parent && !mxmlGetParent(parent) ? "\n" : nullptr;
    }
    default:
        return nullptr;
    }
}

}  // namespace

extern "C" xml_parser_node *xml_parser_deserialize_from_file(const char *path)
{
    // Only a regular file is read: a FIFO or device planted at the name is never waited on.
    FILE *file = path ? safe_file_fopen_read(path) : nullptr;
    if (!file) {
        v_printf(V_ERROR, "Failed to open file '%s'\n", path ? path : "(null)");
        return nullptr;
    }
    MxmlTree document(mxmlLoadFile(nullptr, file, MXML_OPAQUE_CALLBACK));
    fclose(file);
    mxml_node_t *element = document ? first_element(document.get()) : nullptr;
    if (!element) {
        v_printf(V_ERROR, "Failed to load xml from file '%s'\n", path);
        return nullptr;
    }
    return from_mxml(element);
}

extern "C" xml_parser_node *xml_parser_deserialize_from_string(const char *text)
{
    MxmlTree document(text ? mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK) : nullptr);
    if (!document) {
        v_printf(V_ERROR, "Failed to load xml\n");
        return nullptr;
    }
    mxml_node_t *element = first_element(document.get());
    if (!element) {
        v_printf(V_ERROR, "Failed to find first item in xml\n");
        return nullptr;
    }
    return from_mxml(element);
}

extern "C" long xml_parser_serialize_to_stream(const xml_parser_node *tree, FILE *stream)
{
    if (!tree || !stream)
        return -1;
    MxmlTree document;
    try {
        document = to_mxml(tree);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    if (!document)
        return -1;
    char *text = mxmlSaveAllocString(document.get(), indent_callback);
    if (!text)
        return -1;
    size_t length = strlen(text);
    size_t written = fwrite(text, 1, length, stream);
    free(text);
    if (written != length || fflush(stream) != 0)
        return -1;
    return long(length);
}

extern "C" long xml_parser_serialize_to_file(const xml_parser_node *tree, const char *path)
{
    if (!tree || !path)
        return -1;
    FILE *file = fopen(path, "we");
    if (!file)
        return -1;
    long written = xml_parser_serialize_to_stream(tree, file);
    if (fclose(file) != 0)
        return -1;
    return written;
}
