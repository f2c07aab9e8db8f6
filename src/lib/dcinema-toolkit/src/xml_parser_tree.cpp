// Element trees: building, unlinking, lookups and path search.
#include "dcinema-toolkit/xml_parser.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xml_parser_internal.h"

namespace {

// Element trees are kept as nodes linked to their parent, to the siblings on both sides and to
// their first and last child, each node owning heap copies of its name and value. Creating a node
// under a parent puts it last among the children, and deleting one mends the links around it
// before its subtree is freed. Lookups by name or path share one backtracking search, except that
// the next sibling of a name is found by walking the links. Values come from childless elements
// and point into the tree, so they last no longer than their node.
bool is_leaf(const xml_parser_node *node)
{
    return node->children == nullptr;
}

// Path search with backtracking: the element below node matching names[at..].
xml_parser_node *find_path(const xml_parser_node *node, int direction, const std::vector<const char *> &names,
                           size_t at)
{
    // An empty path ends here at once and gives the starting node itself.
    if (at == names.size())
        return const_cast<xml_parser_node *>(node);
    xml_parser_node *child = direction ? node->children : node->last_child;
    for (; child; child = direction ? child->next : child->prev) {
        if (strcmp(child->name, names[at]) != 0)
            continue;
        // A matching child is given up when the rest of the path is not below it: for the path a,
        // b and two children a, of which only the second holds a b, the first fails and the second
        // gives the b. Recursion goes one level per name, however deep the tree is.
        if (xml_parser_node *found = find_path(child, direction, names, at + 1))
            return found;
    }
    return nullptr;
}

std::vector<const char *> collect_names(va_list args)
{
    std::vector<const char *> names;
    // The list ends at a null pointer, which the caller must pass last.
    while (const char *name = va_arg(args, const char *))
        names.push_back(name);
    return names;
}

}  // namespace

namespace tk {

// Frees node and everything below it without recursion (trees may be deep).
void free_subtree(xml_parser_node *node)
{
    xml_parser_node *current = node;
    while (current) {
        if (current->children) {
            current = current->children;
            continue;
        }
        // The parent of the starting node is never followed, so the walk stays inside the subtree
        // and ends with that node.
        xml_parser_node *parent = current == node ? nullptr : current->parent;
        xml_parser_node *next = nullptr;
        if (parent) {
            next = current->next;
            // Dropping the freed child from the list makes the parent look childless once its last
            // child is gone, so it is freed next: r with children a and b goes as a, b, r.
            parent->children = next;
            if (!next)
                parent->last_child = nullptr;
        }
        free(current->name);
        free(current->value);
        free(current);
        current = next ? next : parent;
    }
}

void append_child(xml_parser_node *parent, xml_parser_node *child)
{
    child->parent = parent;
    child->prev = parent->last_child;
    child->next = nullptr;
    if (parent->last_child)
        parent->last_child->next = child;
    else
        parent->children = child;
    parent->last_child = child;
}

}  // namespace tk

extern "C" xml_parser_node *xml_parser_node_create(xml_parser_node *parent, const char *name, const char *value)
{
    if (!name)
        return nullptr;
    auto *node = static_cast<xml_parser_node *>(calloc(1, sizeof(xml_parser_node)));
    if (!node)
        return nullptr;
    node->name = strdup(name);
    node->value = value ? strdup(value) : nullptr;
    // The node is not linked yet, so a failed copy leaves the parent unchanged; free accepts
    // whichever pointer is null.
    if (!node->name || (value && !node->value)) {
        free(node->name);
        free(node->value);
        free(node);
        return nullptr;
    }
    if (parent)
        tk::append_child(parent, node);
    return node;
}

extern "C" void xml_parser_node_delete(xml_parser_node *node)
{
    if (!node)
        return;
    // A first child has no previous sibling, so the parent's head pointer moves instead; a root
    // has neither and needs no change.
    if (node->prev)
        node->prev->next = node->next;
    else if (node->parent)
        node->parent->children = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else if (node->parent)
        node->parent->last_child = node->prev;
    tk::free_subtree(node);
}

extern "C" const char *xml_parser_get_value(const xml_parser_node *node, const char *name)
{
    xml_parser_node *child = xml_parser_node_find_child(node, name);
    return child && is_leaf(child) ? child->value : nullptr;
}

extern "C" const char *xml_parser_get_value_va(const xml_parser_node *node, ...)
{
    va_list args;
    va_start(args, node);
    const xml_parser_node *at = node;
    while (const char *name = va_arg(args, const char *)) {
        // After a miss the position stays null while the remaining names are read. Each step takes
        // the first child of that name and does not come back to try another.
        at = at ? xml_parser_node_find_child(at, name) : nullptr;
    }
    va_end(args);
    // Without any names the position is still node, whose own value is not given out.
    return at && at != node && is_leaf(at) ? at->value : nullptr;
}

extern "C" xml_parser_node *xml_parser_node_find_va(const xml_parser_node *node, int direction, ...)
{
    if (!node)
        return nullptr;
    va_list args;
    va_start(args, direction);
    std::vector<const char *> names = collect_names(args);
    va_end(args);
    return find_path(node, direction, names, 0);
}

extern "C" xml_parser_node *xml_parser_node_find_child(const xml_parser_node *node, const char *name)
{
    if (!node || !name)
        return nullptr;
    return find_path(node, XML_PARSER_FORWARD, {name}, 0);
}

extern "C" xml_parser_node *xml_parser_node_find_last(const xml_parser_node *node, const xml_parser_node *sibling,
                                                      const char *name)
{
    if (!name)
        return nullptr;
    // Without a sibling this gives the first matching child of node; with one, node is ignored and
    // the search begins just after the sibling.
    if (!sibling)
        return xml_parser_node_find_child(node, name);
    for (xml_parser_node *next = sibling->next; next; next = next->next)
        if (strcmp(next->name, name) == 0)
            return next;
    return nullptr;
}
