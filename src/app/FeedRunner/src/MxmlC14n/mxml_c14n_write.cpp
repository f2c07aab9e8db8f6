// The canonical writer: element runs, recorded texts, attribute order and namespace
// declarations, and the subtree saves into a string, a stream and a descriptor.
#include "mxml-c14n/mxml_c14n.h"
#include "mxml-c14n/mxml_c14n_load.h"

#include "element_values.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
constexpr int FIRST_BUFFER = 8192;  // mxmlC14nSaveAllocString's first pass

struct Attr {
    const char *name;
    const char *value;
};

bool isElement(mxml_node_t *node) { return node && mxmlGetType(node) == MXML_ELEMENT; }

bool isDeclarationName(const char *name) { return strncmp(name, "xmlns", 5) == 0; }

// The namespace declarations in force above an element being written: each level reads
// the attributes of an element or, for the copy that stands for the top of a subtree
// save, a list. The outermost level of a walk that starts inside a tree goes on through
// the element's real ancestors.
struct Scope {
    mxml_node_t *element;
    const std::vector<Attr> *attrs;
    const Scope *up;
};

const char *attrOf(mxml_node_t *element, const char *name)
{
    return isElement(element) ? mxmlElementGetAttr(element, name) : nullptr;
}

// The value of the nearest attribute name in scope, or nullptr.
const char *nearest(const Scope *scope, const char *name)
{
    for (const Scope *s = scope; s; s = s->up) {
        if (s->attrs) {
            for (const Attr &a : *s->attrs)
                if (strcmp(a.name, name) == 0)
                    return a.value;
            if (!s->up)
                return nullptr;
            continue;
        }
        if (const char *value = attrOf(s->element, name))
            return value;
        if (!s->up)
            for (mxml_node_t *e = s->element ? mxmlGetParent(s->element) : nullptr; e; e = mxmlGetParent(e))
                if (const char *value = attrOf(e, name))
                    return value;
    }
    return nullptr;
}

// A namespace declaration is left out when the nearest declaration of the same prefix
// above it has the same value, and a default namespace undeclaration ("") when no
// default namespace is in force.
bool superfluous(const Scope *above, const Attr &a)
{
    const char *inForce = nearest(above, a.name);
    if (inForce)
        return strcmp(inForce, a.value) == 0;
    return strcmp(a.name, "xmlns") == 0 && a.value[0] == '\0';
}

struct SortKey {
    Attr attr;
    bool declaration;
    std::string uri;    // namespace of an ordinary attribute ("" without prefix)
    const char *local;  // its local name
};

// Canonical attribute order of attrs; declarations stand first, by name; the others by
// namespace URI and local name. Prefixes resolve against the element's own declarations
// (mine), then the scope above.
void sortAttrs(std::vector<Attr> &attrs, const Scope *mine)
{
    if (attrs.size() < 2)
        return;
    std::vector<SortKey> keys;
    keys.reserve(attrs.size());
    for (const Attr &a : attrs) {
        SortKey k{a, isDeclarationName(a.name), {}, a.name};
        const char *colon = k.declaration ? nullptr : strchr(a.name, ':');
        if (colon) {
            std::string prefix(a.name, colon);
            const char *uri = prefix == "xml" ? XML_NAMESPACE : nearest(mine, ("xmlns:" + prefix).c_str());
            if (uri) {  // an undeclared prefix sorts by its full name among the plain ones
                k.uri = uri;
                k.local = colon + 1;
            }
        }
        keys.push_back(std::move(k));
    }
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey &x, const SortKey &y) {
        if (x.declaration != y.declaration)
            return x.declaration;
        if (x.declaration)
            return strcmp(x.attr.name, y.attr.name) < 0;
        int c = x.uri.compare(y.uri);
        if (c != 0)
            return c < 0;
        c = strcmp(x.local, y.local);
        return c != 0 ? c < 0 : strcmp(x.attr.name, y.attr.name) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i)
        attrs[i] = keys[i].attr;
}

std::vector<Attr> attrsOf(mxml_node_t *element)
{
    std::vector<Attr> attrs;
    int n = mxmlElementGetAttrCount(element);
    attrs.reserve(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) {
        Attr a{nullptr, nullptr};
        a.value = mxmlElementGetAttrByIndex(element, i, &a.name);
        if (a.name)
            attrs.push_back(a);
    }
    return attrs;
}

class Writer {
public:
    Writer(mxml_c14n_putc_cb_t cb, void *data, bool comments, bool skipSignatures)
        : m_cb(cb), m_data(data), m_comments(comments), m_skip(skipSignatures)
    {
    }

    int put(int c) { return m_cb(static_cast<unsigned char>(c), m_data) < 0 ? -1 : 0; }

    int puts(const char *s)
    {
        for (; *s; ++s)
            if (put(*s) < 0)
                return -1;
        return 0;
    }

    // A text with the text escapes. The comments listed (where the loader found them;
    // none for a bare text) are written verbatim or dropped; everything else is character
    // data, even where it reads like a comment.
    int text(const char *s, const mxmlc14n::CommentSpans *comments)
    {
        if (!s)
            return 0;
        const size_t length = strlen(s);
        size_t next = 0;
        for (size_t i = 0; i < length;) {
            while (comments && next < comments->size() && (*comments)[next].first < i)
                ++next;  // never the case for a loader's record: spans stand apart, in order
            if (comments && next < comments->size() && (*comments)[next].first == i) {
                const size_t end = std::min(length, i + (*comments)[next++].second);
                for (; i < end; ++i)
                    if (m_comments && put(s[i]) < 0)
                        return -1;
                continue;
            }
            const char c = s[i++];
            const char *escape = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '\r' ? "&#xD;" : nullptr;
            if (escape ? puts(escape) < 0 : put(c) < 0)
                return -1;
        }
        return 0;
    }

    // One of the two recorded texts of element.
    int elementText(mxml_node_t *element, bool afterEnd)
    {
        const mxmlc14n::ElementValues *values = mxmlc14n::valuesOf(element);
        if (!values)
            return 0;
        if (afterEnd)
            return values->hasAfterEnd ? text(values->afterEnd.c_str(), &values->afterEndComments) : 0;
        return values->hasAfterStart ? text(values->afterStart.c_str(), &values->afterStartComments) : 0;
    }

    int attrValue(const char *s)
    {
        for (; *s; ++s) {
            const char *escape = nullptr;
            switch (*s) {
            case '&': escape = "&amp;"; break;
            case '<': escape = "&lt;"; break;
            case '"': escape = "&quot;"; break;
            case '\t': escape = "&#x9;"; break;
            case '\n': escape = "&#xA;"; break;
            case '\r': escape = "&#xD;"; break;
            default: break;
            }
            if (escape ? puts(escape) < 0 : put(*s) < 0)
                return -1;
        }
        return 0;
    }

    // Writes node and, unless apex is given, its following siblings. apex holds the
    // attributes of the copy that stands for the top of a subtree save, whose text after
    // the end tag is not written.
    int run(mxml_node_t *node, const Scope *above, const std::vector<Attr> *apex = nullptr)
    {
        for (; node; node = apex ? nullptr : mxmlGetNextSibling(node)) {
            if (!isElement(node))
                continue;
            const char *name = mxmlGetElement(node);
            if (name[0] == '?') {
                mxml_node_t *first = mxmlGetFirstChild(node);
                if (!first)
                    return -1;
                Scope declaration{node, nullptr, above};
                return run(first, &declaration);
            }
            const bool afterEnd = !apex;  // the top of a subtree save ends at its end tag
            if (m_skip && strcasecmp(mxml_element_local_name(node), "Signature") == 0) {
                if (afterEnd && elementText(node, true) < 0)
                    return -1;
                continue;
            }
            std::vector<Attr> attrs = apex ? *apex : attrsOf(node);
            Scope mine{node, apex ? &attrs : nullptr, apex ? nullptr : above};
            sortAttrs(attrs, &mine);
            if (put('<') < 0 || puts(name) < 0)
                return -1;
            for (const Attr &a : attrs) {
                if (a.value && isDeclarationName(a.name) && superfluous(apex ? nullptr : above, a))
                    continue;
                if (put(' ') < 0 || puts(a.name) < 0)
                    return -1;
                if (a.value && (puts("=\"") < 0 || attrValue(a.value) < 0 || put('"') < 0))
                    return -1;
            }
            mxml_node_t *child = mxmlGetFirstChild(node);
            if (name[0] == '!' && !child) {
                if (put('>') < 0)
                    return -1;
                continue;
            }
            if (put('>') < 0 || elementText(node, false) < 0)
                return -1;
            if (child && run(child, &mine) < 0)
                return -1;
            if (name[0] != '!' && (puts("</") < 0 || puts(name) < 0 || put('>') < 0))
                return -1;
            if (afterEnd && elementText(node, true) < 0)
                return -1;
        }
        return 0;
    }

    // The element as the top of a subtree: its own attributes and the nearest namespace
    // declaration of every prefix its ancestors declare.
    int subtree(mxml_node_t *element)
    {
        std::vector<Attr> attrs = attrsOf(element);
        for (mxml_node_t *e = mxmlGetParent(element); e; e = mxmlGetParent(e)) {
            if (!isElement(e))
                continue;
            for (const Attr &a : attrsOf(e)) {
                if (!isDeclarationName(a.name))
                    continue;
                bool held = std::any_of(attrs.begin(), attrs.end(),
                                        [&](const Attr &b) { return strcmp(a.name, b.name) == 0; });
                if (!held)
                    attrs.push_back(a);
            }
        }
        return run(element, nullptr, &attrs);
    }

private:
    mxml_c14n_putc_cb_t m_cb;
    void *m_data;
    bool m_comments;
    bool m_skip;
};

// Bounded buffer that keeps counting once full.
struct Bounded {
    char *buffer;
    long size;
    long count;
};

int boundedPut(int c, void *data)
{
    auto *b = static_cast<Bounded *>(data);
    if (b->count < b->size - 1)
        b->buffer[b->count] = static_cast<char>(c);
    ++b->count;
    return 0;
}

int saveSubtree(mxml_node_t *element, mxml_c14n_putc_cb_t cb, void *data, int comments, int skip)
{
    if (!isElement(element))
        return -1;
    return Writer(cb, data, comments != 0, skip != 0).subtree(element);
}

struct Counted {
    FILE *stream;
    long count;
};

int streamPut(int c, void *data)
{
    auto *s = static_cast<Counted *>(data);
    if (putc(c, s->stream) == EOF)
        return -1;
    ++s->count;
    return 0;
}

// Buffered descriptor writer.
struct FdOut {
    int fd;
    long count = 0;
    size_t used = 0;
    char buffer[8192];

    int flush()
    {
        for (size_t done = 0; done < used;) {
            ssize_t n = write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            done += static_cast<size_t>(n);
        }
        used = 0;
        return 0;
    }
};

int fdPut(int c, void *data)
{
    auto *out = static_cast<FdOut *>(data);
    if (out->used == sizeof out->buffer && out->flush() < 0)
        return -1;
    out->buffer[out->used++] = static_cast<char>(c);
    ++out->count;
    return 0;
}

int clampCount(long count) { return count > INT_MAX ? -1 : static_cast<int>(count); }

}  // namespace

extern "C" {

int mxmlC14nSaveString(mxml_node_t *element, char *buffer, int size, int with_comments, int skip_signatures)
{
    Bounded b{buffer, buffer ? size : 0, 0};
    int rc = saveSubtree(element, boundedPut, &b, with_comments, skip_signatures);
    if (b.size > 0)
        buffer[std::min(b.count, b.size - 1)] = '\0';
    return rc < 0 ? -1 : clampCount(b.count);
}

char *mxmlC14nSaveAllocString(mxml_node_t *element, int with_comments, int skip_signatures)
{
    char first[FIRST_BUFFER];
    int length = mxmlC14nSaveString(element, first, sizeof first, with_comments, skip_signatures);
    if (length <= 0)
        return nullptr;
    if (length <= FIRST_BUFFER - 2) {
        auto *copy = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (copy)
            memcpy(copy, first, static_cast<size_t>(length) + 1);
        return copy;
    }
    auto *whole = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (whole && mxmlC14nSaveString(element, whole, length + 1, with_comments, skip_signatures) != length) {
        free(whole);
        whole = nullptr;
    }
    return whole;
}

int mxmlC14nSaveFile(mxml_node_t *element, FILE *stream, int with_comments)
{
    if (!stream)
        return -1;
    Counted out{stream, 0};
    int rc = saveSubtree(element, streamPut, &out, with_comments, 0);
    if (fflush(stream) != 0 || rc < 0)
        return -1;
    return clampCount(out.count);
}

int mxmlC14nSaveFd(mxml_node_t *element, int fd, int with_comments)
{
    if (fd < 0)
        return -1;
    FdOut out;
    out.fd = fd;
    int rc = saveSubtree(element, fdPut, &out, with_comments, 0);
    if (out.flush() < 0 || rc < 0)
        return -1;
    return clampCount(out.count);
}

int mxml_c14n_write_node(mxml_node_t *node, mxml_c14n_putc_cb_t cb, void *data, int with_comments,
                         int skip_signatures)
{
    if (!cb || !node)
        return -1;
    Scope above{mxmlGetParent(node), nullptr, nullptr};
    return Writer(cb, data, with_comments != 0, skip_signatures != 0).run(node, above.element ? &above : nullptr);
}

int mxml_c14n_write_text(const char *text, mxml_c14n_putc_cb_t cb, void *data, int with_comments)
{
    return cb ? Writer(cb, data, with_comments != 0, false).text(text, nullptr) : -1;
}

int mxml_attr_equals(mxml_node_t *element, const char *name, const char *value)
{
    if (!name || !value)
        return 0;
    const char *own = attrOf(element, name);
    return own && strcmp(own, value) == 0;
}

int mxml_ancestor_declares(mxml_node_t *element, const char *name, const char *value)
{
    for (mxml_node_t *e = element; e; e = mxmlGetParent(e))
        if (mxml_attr_equals(e, name, value))
            return 1;
    return 0;
}

void mxml_c14n_sort_attrs(mxml_node_t *element)
{
    if (!isElement(element))
        return;
    std::vector<Attr> attrs = attrsOf(element);
    Scope mine{element, nullptr, nullptr};
    sortAttrs(attrs, &mine);
    std::vector<std::pair<std::string, std::string>> sorted;
    std::vector<bool> hasValue;
    for (const Attr &a : attrs) {
        sorted.emplace_back(a.name, a.value ? a.value : "");
        hasValue.push_back(a.value != nullptr);
    }
    for (const auto &a : sorted)
        mxmlElementDeleteAttr(element, a.first.c_str());
    for (size_t i = 0; i < sorted.size(); ++i)
        mxmlElementSetAttr(element, sorted[i].first.c_str(), hasValue[i] ? sorted[i].second.c_str() : nullptr);
}

}  // extern "C"
