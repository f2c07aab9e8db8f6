// The string writer of this system's ordinary saves, and a save of Mini-XML trees that
// writes its texts through it (Mini-XML's own save cannot call it).
#include "mxml-c14n/mxml_c14n.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int WRAP_COLUMN = 72;  // Mini-XML's default wrap margin

// Returns the entity to write in place of c, or nullptr when c goes out as it is. Texts and
// attribute values share this table, so a double quote is escaped in both, while an apostrophe
// needs no escape because values are always put between double quotes.
const char *ordinaryEscape(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

int streamPut(int c, void *data) { return putc(c, static_cast<FILE *>(data)) == EOF ? -1 : 0; }

// Walks a tree through the mutual recursion of node() and element(). The stream is borrowed, and
// m_col, the estimated output column, decides between a space and a line break as separator. Any
// negative result ends the walk, leaving what was already written in the stream.
class Saver {
public:
    Saver(FILE *stream, mxml_save_cb_t ws) : m_stream(stream), m_ws(ws) {}

    int node(mxml_node_t *node)
    {
        switch (mxmlGetType(node)) {
        case MXML_ELEMENT: return element(node);
        case MXML_TEXT: {
            int whitespace = 0;
            const char *text = mxmlGetText(node, &whitespace);
            // At column 0 no separator is written, since the line break already stands for the
            // whitespace.
            if (whitespace && m_col > 0 && wrapOrSpace(m_col > WRAP_COLUMN) < 0)
                return -1;
            return string(text);
        }
        case MXML_OPAQUE: return string(mxmlGetOpaque(node));
        case MXML_INTEGER:
        case MXML_REAL: {
            char number[64];
            if (mxmlGetType(node) == MXML_INTEGER)
                snprintf(number, sizeof number, "%d", mxmlGetInteger(node));
            else
                snprintf(number, sizeof number, "%f", mxmlGetReal(node));
            // Numbers carry no whitespace flag, so a previous sibling calls for the separator: 1
            // and 2 become "1 2" and not "12".
            if (mxmlGetPrevSibling(node) && m_col > 0 && wrapOrSpace(m_col > WRAP_COLUMN) < 0)
                return -1;
            return string(number);
        }
        default: return 0;  // custom data: this system has no custom save handlers
        }
    }

    // Ends the last line, unless the column is already 0.
    int finish() { return m_col > 0 ? put('\n') : 0; }

private:
    int put(int c)
    {
        if (putc(c, m_stream) == EOF)
            return -1;
        // A tab moves to the next tab stop: with stops every 8 columns, column 10 becomes 16.
        if (c == '\n')
            m_col = 0;
        else if (c == '\t')
            m_col += MXML_TAB - m_col % MXML_TAB;
        else
            ++m_col;
        return 0;
    }

    int raw(const char *s)
    {
        for (; *s; ++s)
            if (put(*s) < 0)
                return -1;
        return 0;
    }

    // Bypasses put(), so the caller must add the value's width to m_col itself.
    int escaped(const char *s)
    {
        for (; *s; ++s) {
            const char *escape = ordinaryEscape(*s);
            if (escape ? fputs(escape, m_stream) == EOF : putc(*s, m_stream) == EOF)
                return -1;
        }
        return 0;
    }

    // A text: escaped through the commented string writer; the column counts its bytes.
    int string(const char *s)
    {
        if (!s)
            return 0;
        if (mxml_write_commented_string(s, streamPut, m_stream) < 0)
            return -1;
        // Counts the unescaped length, so "&" adds 1 although five bytes are written.
        m_col += static_cast<int>(strlen(s));
        return 0;
    }

    int wrapOrSpace(bool wrap) { return put(wrap ? '\n' : ' '); }

    int whitespace(mxml_node_t *node, int where)
    {
        const char *s = m_ws ? m_ws(node, where) : nullptr;
        return s ? raw(s) : 0;
    }

    int element(mxml_node_t *node)
    {
        const char *name = mxmlGetElement(node);
        bool special = name[0] == '?' || name[0] == '!';
        if (whitespace(node, MXML_WS_BEFORE_OPEN) < 0 || put('<') < 0 || raw(name) < 0)
            return -1;
        // The name holds the section's content too: "![CDATA[abc" comes out as "<![CDATA[abc]]>".
        if (strncmp(name, "![CDATA[", 8) == 0 && raw("]]") < 0)
            return -1;
        for (int i = 0, n = mxmlElementGetAttrCount(node); i < n; ++i) {
            const char *attr = nullptr;
            const char *value = mxmlElementGetAttrByIndex(node, i, &attr);
            if (!attr)
                continue;
            // The 3 covers the equals sign and both quotes. For a="xyz" the width is 7, so from
            // column 65 a space precedes it (72), and from column 66 a line break (73).
            int width = static_cast<int>(strlen(attr) + (value ? strlen(value) + 3 : 0));
            if (wrapOrSpace(m_col + width > WRAP_COLUMN) < 0 || raw(attr) < 0)
                return -1;
            if (value && (fputs("=\"", m_stream) == EOF || escaped(value) < 0 || putc('"', m_stream) == EOF))
                return -1;
            // raw() has already counted the name, so only the rest of the width is added.
            m_col += width - static_cast<int>(strlen(attr));
        }
        mxml_node_t *child = mxmlGetFirstChild(node);
        if (!child) {
            if ((special ? put('>') : raw(" />")) < 0)
                return -1;
            return whitespace(node, MXML_WS_AFTER_OPEN);
        }
        if (put('>') < 0 || whitespace(node, MXML_WS_AFTER_OPEN) < 0)
            return -1;
        for (; child; child = mxmlGetNextSibling(child))
            if (this->node(child) < 0)
                return -1;
        // Declarations and comments have no end tag; children of a "?xml" element simply follow
        // it.
        if (special)
            return 0;
        if (whitespace(node, MXML_WS_BEFORE_CLOSE) < 0 || raw("</") < 0 || raw(name) < 0 || put('>') < 0)
            return -1;
        return whitespace(node, MXML_WS_AFTER_CLOSE);
    }

    FILE *m_stream;
    mxml_save_cb_t m_ws;
    int m_col = 0;
};

}  // namespace

extern "C" {

int mxml_write_commented_string(const char *text, mxml_c14n_putc_cb_t cb, void *data)
{
    if (!cb)
        return -1;
    // A text node is character data throughout: what looks like a comment in it is
    // escaped like the rest, so that the saved document reads back with the same text.
    // The comments of a tree are elements of their own ("!-- ... --").
    for (const char *s = text; s && *s;) {
        const char *escape = ordinaryEscape(*s);
        // Sends either the whole entity or the single byte at s. The cast below keeps bytes above
        // 127 from reaching the callback as negative numbers.
        for (const char *e = escape ? escape : s; e < (escape ? escape + strlen(escape) : s + 1); ++e)
            if (cb(static_cast<unsigned char>(*e), data) < 0)
                return -1;
        ++s;
    }
    return 0;
}

// Writes node and its descendants, not its siblings. The stream is neither flushed nor closed, so
// that stays with the caller.
int mxml_save_file_commented(mxml_node_t *node, FILE *stream, mxml_save_cb_t ws)
{
    if (!node || !stream)
        return -1;
    Saver saver(stream, ws);
    if (saver.node(node) < 0 || saver.finish() < 0)
        return -1;
    return 0;
}

}  // extern "C"
