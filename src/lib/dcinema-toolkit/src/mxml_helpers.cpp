// Helpers over Mini-XML nodes.
#include "dcinema-toolkit/mxml_helpers.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int MAX_INDENT_LEVELS = 14;
constexpr size_t INT_TEXT_MAX = 64;

// A line feed followed by 28 spaces; an indent of n levels is its first 1 + 2n bytes.
struct IndentTexts {
    // Each row holds the line feed, up to 28 spaces and the terminator, 30 bytes. The texts are
    // built ahead because the formatter returns pointers that must outlive the call.
    char text[MAX_INDENT_LEVELS + 1][2 + 2 * MAX_INDENT_LEVELS];
    IndentTexts()
    {
        for (int level = 0; level <= MAX_INDENT_LEVELS; ++level) {
            text[level][0] = '\n';
            memset(text[level] + 1, ' ', size_t(2 * level));
            text[level][1 + 2 * level] = '\0';
        }
    }
};

// A node with two ancestors gets a line feed and 4 spaces; beyond 14 ancestors the indent grows no
// further. A top node gets a bare line feed, or nothing when it comes first, so the output does
// not open with an empty line.
const char *indent_before(mxml_node_t *node)
{
    static const IndentTexts indents;
    int depth = 0;  // ancestors, counted no further than the cap
    for (mxml_node_t *p = mxmlGetParent(node); p && depth < MAX_INDENT_LEVELS; p = mxmlGetParent(p))
        ++depth;
    if (depth == 0)
        return mxmlGetPrevSibling(node) ? indents.text[0] : nullptr;
    return indents.text[depth];
}

bool has_element_child(mxml_node_t *node)
{
    for (mxml_node_t *c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT)
            return true;
    return false;
}

// Calls take(piece, blank_before) for each text or opaque child in order; stops when
// take returns false.
template <typename Take>
void for_each_text(mxml_node_t *element, Take take)
{
    for (mxml_node_t *c = mxmlGetFirstChild(element); c; c = mxmlGetNextSibling(c)) {
        const char *piece = nullptr;
        // Reset for each child, so an opaque piece, which has no such flag, is passed on without a
        // blank.
        int whitespace = 0;
        if (mxmlGetType(c) == MXML_TEXT)
            piece = mxmlGetText(c, &whitespace);
        else if (mxmlGetType(c) == MXML_OPAQUE)
            piece = mxmlGetOpaque(c);
        if (piece && !take(piece, whitespace != 0))
            return;
    }
}

}  // namespace

// Save callback for Mini-XML: the returned text is written at the place named by where, and
// nullptr adds nothing.
extern "C" const char *mxml_formatter(mxml_node_t *node, int where)
{
    if (!node || mxmlGetType(node) != MXML_ELEMENT)
        return nullptr;
    if (where == MXML_WS_BEFORE_OPEN)
        return indent_before(node);
    // An element holding only text closes on the same line, so no white space is added to its
    // value.
    if (where == MXML_WS_BEFORE_CLOSE)
        return has_element_child(node) ? indent_before(node) : nullptr;
    return nullptr;
}

// Joins the text pieces, with a blank where Mini-XML noted white space before one. A null element
// gives an empty string.
extern "C" char *copy_string_from_child(mxml_node_t *element, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (!element)
        return buffer;
    // With size 20 no piece starts once 13 bytes are held, and the text is cut at 16. A size of 7
    // or less makes stop_at 0 and leaves the buffer empty.
    const size_t stop_at = size > 7 ? size - 7 : 0;  // no new piece once this long
    const size_t cut_at = size > 4 ? size - 4 : 0;   // never longer than this
    size_t length = 0;
    for_each_text(element, [&](const char *piece, bool blank) {
        if (length >= stop_at)
            return false;
        if (blank && length < cut_at)
            buffer[length++] = ' ';
        size_t n = strlen(piece);
        // length never exceeds cut_at, so the subtraction cannot wrap around.
        if (n > cut_at - length)
            n = cut_at - length;
        memcpy(buffer + length, piece, n);
        length += n;
        return true;
    });
    buffer[length] = '\0';
    return buffer;
}

// Returns the first text or opaque child only, without joining the rest. The pointer belongs to
// the node and must not be freed or used after the tree is deleted.
extern "C" const char *get_string_from_child(mxml_node_t *element)
{
    for (mxml_node_t *c = mxmlGetFirstChild(element); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) == MXML_TEXT)
            return mxmlGetText(c, nullptr);
        if (mxmlGetType(c) == MXML_OPAQUE)
            return mxmlGetOpaque(c);
    }
    return nullptr;
}

// Joins like copy_string_from_child but without a size limit. The caller frees the result; a null
// element gives an empty string, and nullptr means out of memory.
extern "C" char *dup_string_from_child(mxml_node_t *element)
{
    std::string text;
    try {
        if (element)
            for_each_text(element, [&](const char *piece, bool blank) {
                if (blank)
                    text += ' ';
                text += piece;
                return true;
            });
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return strdup(text.c_str());
}

// Searches all depths below element and uses the first match. -1 stands for a missing value, so a
// stored -1 looks the same; text without digits gives 0.
extern "C" int mxml_int_from_child(mxml_node_t *element, const char *name)
{
    if (!element || !name)
        return -1;
    mxml_node_t *found = mxmlFindElement(element, element, name, nullptr, nullptr, MXML_DESCEND);
    mxml_node_t *child = found ? mxmlGetFirstChild(found) : nullptr;
    if (!child)
        return -1;
    const char *string = nullptr;
    if (mxmlGetType(child) == MXML_TEXT)
        string = mxmlGetText(child, nullptr);
    else if (mxmlGetType(child) == MXML_OPAQUE)
        string = mxmlGetOpaque(child);
    if (!string)
        return -1;
    char text[INT_TEXT_MAX + 1];
    strncpy(text, string, INT_TEXT_MAX);
    // strncpy leaves out the terminator when the string fills all 64 bytes.
    text[INT_TEXT_MAX] = '\0';
    long value = strtol(text, nullptr, 10);
    // Clamped rather than cut to int: 3000000000 gives 2147483647.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}
