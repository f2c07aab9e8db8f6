// The document loader of the canonical writer: a small XML reader of its own that builds
// the Mini-XML tree and records the element values.
#include "mxml-c14n/mxml_c14n_load.h"

#include "element_values.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

// Owns the tree through top and the element records through store; root only points into the tree.
// The elements' user-data pointers lead into store, so the two must live and die together.
struct mxml_c14n_doc_s {
    mxml_node_t *top = nullptr;
    // The same node as top when the document has no XML declaration, otherwise an element below
    // it.
    mxml_node_t *root = nullptr;
    std::deque<mxmlc14n::ElementValues> store;  // stable addresses for the user-data pointers

    mxml_c14n_doc_s() = default;
    // A copy would delete the same tree twice, and its nodes would still point to the records of
    // the first document.
    mxml_c14n_doc_s(const mxml_c14n_doc_s &) = delete;
    mxml_c14n_doc_s &operator=(const mxml_c14n_doc_s &) = delete;
    ~mxml_c14n_doc_s()
    {
        // Deleting top frees root with it. The members are destroyed after this body, so the
        // records still exist while the tree goes.
        if (top)
            mxmlDelete(top);
    }
};

namespace mxmlc14n {

const ElementValues *valuesOf(mxml_node_t *element)
{
    // The node type is checked first because text nodes carry no record; user data without the
    // mark is treated as no record at all.
    if (!element || mxmlGetType(element) != MXML_ELEMENT)
        return nullptr;
    auto *values = static_cast<const ElementValues *>(mxmlGetUserData(element));
    return values && values->magic == ElementValues::MAGIC ? values : nullptr;
}

namespace {

// That is 268,435,456 bytes; a document of exactly this size is still accepted.
constexpr size_t MAX_DOCUMENT = 256u << 20;  // bytes of one document
// Counts the open elements in content(), so a start tag inside 1024 open ones is refused.
constexpr size_t MAX_DEPTH = 1024;           // element nesting
const char *const XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

// The offset refers to the normalised text, not to the input bytes, because load() counts line
// feeds in the normalised text to name the line.
struct ParseError {
    size_t offset;
    std::string message;
};

// Checks the bytes (UTF-8, XML characters only) and applies XML's end-of-line handling.
void normalise(const char *text, size_t length, std::string &out)
{
    out.reserve(length);
    size_t i = 0;
    // A leading byte order mark is dropped, so that the checks for the XML declaration find it at
    // position 0.
    if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // "a\r\nb\rc" becomes "a\nb\nc". The later steps therefore meet no carriage return
            // except one written as a character reference.
            if (c == '\r') {
                out += '\n';
                i += (i + 1 < length && text[i + 1] == '\n') ? 2 : 1;
                continue;
            }
            if (c < 0x20 && c != '\t' && c != '\n')
                throw ParseError{out.size(), "character 0x" + std::to_string(c) + " is not allowed in XML"};
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence. Bytes 0x80 to 0xC1 give 0: they are
        // continuation bytes or could only start an overlong two-byte form.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > length)
            throw ParseError{out.size(), "the document is not valid UTF-8"};
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4
        // bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        uint32_t cp = c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw ParseError{out.size(), "the document is not valid UTF-8"};
            cp = cp << 6 | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates, values above 0x10FFFF and the two noncharacters XML
        // excludes. Two-byte forms need no test for overlong ones, as their lead bytes start at
        // 0xC2.
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF) ||
            cp == 0xFFFE || cp == 0xFFFF)
            throw ParseError{out.size(), "the document is not valid UTF-8"};
        out.append(text + i, n);
        i += n;
    }
}

// Does not check cp; reference() has to refuse invalid values first. 0xE9 takes the second branch
// and comes out as C3 A9.
void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A carriage return is missing here because normalise() has already replaced it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isNameChar(char c, bool first)
{
    unsigned char u = static_cast<unsigned char>(c);
    // Setting bit 0x20 folds capitals to small letters, so one range test covers both.
    if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')
        return true;
    // All bytes of non-ASCII characters count as name characters, so a multi-byte character is
    // never split. This is wider than XML's own name rules.
    if (u == '_' || u == ':' || u >= 0x80)
        return true;
    return !first && ((u >= '0' && u <= '9') || u == '-' || u == '.');
}

// Reads the normalised text in one pass with a single cursor, m_pos, and builds the tree as it
// goes. Any failure throws ParseError and leaves a partial tree in the document, which load() then
// deletes. Only references to the text and the document are kept, so both must outlive the reader.
class Reader {
public:
    Reader(const std::string &text, mxml_c14n_doc_s &doc) : m_s(text), m_doc(doc) {}

    void document()
    {
        // The sixth character is tested so that a target such as "<?xml-stylesheet" is read as a
        // processing instruction and not as the declaration.
        if (startsWith("<?xml") && m_s.size() > 5 && (isSpace(m_s[5]) || m_s[5] == '?'))
            declaration();
        misc(true);
        if (!startsWith("<"))
            fail(m_pos < m_s.size() ? "content outside the document element" : "no document element");
        content();
        misc(false);
        if (m_pos < m_s.size())
            fail("content after the document element");
    }

private:
    // Reports the current position, so callers that fail before they move m_pos get the line where
    // the construct starts.
    [[noreturn]] void fail(const std::string &message) const { throw ParseError{m_pos, message}; }

    bool startsWith(const char *text) const { return m_s.compare(m_pos, strlen(text), text) == 0; }

    void skipSpace()
    {
        while (m_pos < m_s.size() && isSpace(m_s[m_pos]))
            ++m_pos;
    }

    // Position of the next needle at or after m_pos; fails with what when there is none.
    size_t find(const char *needle, const char *what) const
    {
        size_t at = m_s.find(needle, m_pos);
        if (at == std::string::npos)
            fail(what);
        return at;
    }

    // Returns the qualified name, since ":" counts as a name character; the prefix is split off
    // later, where it is needed.
    std::string name()
    {
        size_t start = m_pos;
        if (m_pos >= m_s.size() || !isNameChar(m_s[m_pos], true))
            fail("a name was expected");
        while (m_pos < m_s.size() && isNameChar(m_s[m_pos], false))
            ++m_pos;
        return m_s.substr(start, m_pos - start);
    }

    void declaration()
    {
        size_t end = find("?>", "unterminated XML declaration");
        // The cursor is still at 0 here. For <?xml version="1.0"?> the end is found at 19, and the
        // 19 characters from position 1 are the name of the node, both question marks included.
        std::string text = m_s.substr(1, end + 1 - 1);  // "?xml ... ?", as Mini-XML names it
        size_t enc = text.find("encoding");
        if (enc != std::string::npos) {
            size_t q = text.find_first_of("\"'", enc);
            size_t e = q == std::string::npos ? q : text.find(text[q], q + 1);
            std::string encoding = e == std::string::npos ? "" : text.substr(q + 1, e - q - 1);
            // A declaration without an encoding passes. One with no quoted value gives an empty
            // name and is refused. ASCII is accepted because it is a subset of UTF-8.
            if (strcasecmp(encoding.c_str(), "UTF-8") != 0 && strcasecmp(encoding.c_str(), "US-ASCII") != 0 &&
                strcasecmp(encoding.c_str(), "ASCII") != 0)
                fail("unsupported encoding \"" + encoding + "\" (UTF-8 only)");
        }
        // Set before the document element is read, so that startTag() hangs that element below the
        // declaration.
        m_doc.top = mxmlNewElement(MXML_NO_PARENT, text.c_str());
        m_pos = end + 2;
    }

    // Comments, processing instructions, white space and (before the document element) the
    // document type declaration.
    void misc(bool prolog)
    {
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                comment();
            } else if (startsWith("<?")) {
                processingInstruction();
            } else if (prolog && startsWith("<!DOCTYPE")) {
                doctype();
                // A second document type declaration now ends the loop and is refused by content()
                // as unexpected markup.
                prolog = false;
            } else {
                return;
            }
        }
    }

    // Returns the whole comment, markers included.
    std::string comment()
    {
        size_t end = find("-->", "unterminated comment");
        size_t body = m_pos + 4;
        // Refuses "a -- b" as well as a body that ends in a dash, as in "a --->".
        if (m_s.find("--", body) < end || (end > body && m_s[end - 1] == '-'))
            fail("\"--\" inside a comment");
        std::string text = m_s.substr(m_pos, end + 3 - m_pos);
        m_pos = end + 3;
        return text;
    }

    // Returns the text between "<" and ">".
    std::string processingInstruction()
    {
        size_t start = m_pos;
        m_pos += 2;
        std::string target = name();
        // XML reserves this target in any mix of upper and lower case.
        if (strcasecmp(target.c_str(), "xml") == 0)
            fail("XML declaration not at the start of the document");
        size_t end = find("?>", "unterminated processing instruction");
        m_pos = end + 2;
        // For "<?a b?>" this gives "?a b?", which the tree uses as the element's name.
        return m_s.substr(start + 1, end - start);  // "?target data?"
    }

    void doctype()
    {
        size_t start = m_pos;
        char quote = 0;
        int depth = 0;
        // Skips the 9 characters of "<!DOCTYPE" and then looks for the closing ">" outside quotes
        // and brackets. In <!DOCTYPE a [<!ELEMENT a ANY>]> the first ">" stands at depth 1 and is
        // passed over.
        for (m_pos += 9; m_pos < m_s.size(); ++m_pos) {
            char c = m_s[m_pos];
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                break;
            }
        }
        if (m_pos >= m_s.size())
            fail("unterminated document type declaration");
        std::string text = m_s.substr(start + 1, m_pos - start - 1);
        ++m_pos;
        // The document type is not read: declarations that would change the content are refused.
        if (text.find("<!ENTITY") != std::string::npos || text.find("<!ATTLIST") != std::string::npos)
            fail("entity and attribute declarations are not supported");
        // Without an XML declaration there is no top node yet to hold it, so the declaration is
        // checked but leaves no node.
        if (m_doc.top)
            mxmlNewElement(m_doc.top, text.c_str());
    }

    // Appends the character of the reference at m_pos ("&...;").
    void reference(std::string &out)
    {
        size_t end = m_s.find(';', m_pos);
        // At most 11 characters may stand between "&" and ";". The limit keeps a stray "&" from
        // pairing with a semicolon far away, and the longest usual form, "&#x10FFFF;", needs only
        // 8.
        if (end == std::string::npos || end - m_pos > 12)
            fail("\"&\" that starts no reference");
        std::string ref = m_s.substr(m_pos + 1, end - m_pos - 1);
        if (!ref.empty() && ref[0] == '#') {
            bool hex = ref.size() > 1 && ref[1] == 'x';
            const char *digits = ref.c_str() + (hex ? 2 : 1);
            char *stop = nullptr;
            unsigned long cp = *digits ? strtoul(digits, &stop, hex ? 16 : 10) : 0;
            // strtoul would accept leading white space or a sign, so the first character must be a
            // digit. With no digits stop stays null, and the first test prevents its use. The
            // ranges are the characters XML allows, so "&#0;" is refused.
            if (!*digits || *stop || !isxdigit(static_cast<unsigned char>(*digits)) ||
                !(cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                  (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF)))
                fail("invalid character reference &" + ref + ";");
            appendUtf8(out, static_cast<uint32_t>(cp));
        } else {
            static const struct {
                const char *name;
                char c;
            } predefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
            bool known = false;
            for (const auto &p : predefined)
                if (ref == p.name) {
                    out += p.c;
                    known = true;
                }
            if (!known)
                fail("undefined entity &" + ref + ";");
        }
        // Moves on only after success, so the errors above point to the "&".
        m_pos = end + 1;
    }

    std::string attributeValue()
    {
        char quote = m_pos < m_s.size() ? m_s[m_pos] : 0;
        if (quote != '"' && quote != '\'')
            fail("a quoted attribute value was expected");
        std::string value;
        for (++m_pos;; ) {
            if (m_pos >= m_s.size())
                fail("unterminated attribute value");
            char c = m_s[m_pos];
            if (c == quote) {
                ++m_pos;
                return value;
            }
            if (c == '<')
                fail("\"<\" in an attribute value");
            if (c == '&') {
                // The replaced character goes straight into the value: "&#10;" stays a line feed,
                // while a line feed typed in the source becomes a space below. A quote given as a
                // reference does not end the value either.
                reference(value);
                continue;
            }
            value += isSpace(c) ? ' ' : c;
            ++m_pos;
        }
    }

    // The namespace URI bound to prefix at element, or nullptr.
    static const char *namespaceOf(mxml_node_t *element, const std::string &prefix)
    {
        // The prefix "xml" is bound by definition and needs no declaration.
        if (prefix == "xml")
            return XML_NAMESPACE;
        std::string attr = "xmlns:" + prefix;
        // Starts at the element itself and goes up, so the nearest declaration wins over outer
        // ones.
        for (mxml_node_t *e = element; e; e = mxmlGetParent(e))
            if (const char *uri = mxmlElementGetAttr(e, attr.c_str()))
                return uri;
        return nullptr;
    }

    void checkPrefix(mxml_node_t *element, const char *qname)
    {
        // A name without a prefix passes, as there is nothing to look up.
        const char *colon = strchr(qname, ':');
        if (colon && !namespaceOf(element, std::string(qname, colon)))
            fail("namespace prefix \"" + std::string(qname, colon) + "\" of \"" + qname + "\" is not declared");
    }

    ElementValues &record(mxml_node_t *element, const std::string &qname)
    {
        // Appending to a deque does not move the existing records, so pointers handed out earlier
        // stay valid.
        m_doc.store.emplace_back();
        ElementValues &values = m_doc.store.back();
        size_t colon = qname.find(':');
        values.localName = colon == std::string::npos ? qname : qname.substr(colon + 1);
        mxmlSetUserData(element, &values);
        return values;
    }

    // Reads a start tag at m_pos. Returns the new element; empty tells "<.../>".
    mxml_node_t *startTag(mxml_node_t *parent, bool &empty)
    {
        ++m_pos;
        std::string qname = name();
        mxml_node_t *element = mxmlNewElement(parent ? parent : m_doc.top, qname.c_str());
        // The element is attached to the document at once, so that a failure further down still
        // frees it with the tree.
        if (!parent && !m_doc.top)
            m_doc.top = element;
        if (!parent)
            m_doc.root = element;
        for (;;) {
            size_t before = m_pos;
            skipSpace();
            if (startsWith("/>") || startsWith(">")) {
                empty = m_s[m_pos] == '/';
                m_pos += empty ? 2 : 1;
                break;
            }
            // If skipSpace() did not move the cursor, two attributes touch, as in a="1"b="2". The
            // end of the tag is tested first because it needs no space before it.
            if (m_pos == before)
                fail("white space was expected before an attribute");
            std::string attr = name();
            skipSpace();
            if (m_pos >= m_s.size() || m_s[m_pos] != '=')
                fail("\"=\" was expected after attribute \"" + attr + "\"");
            ++m_pos;
            skipSpace();
            std::string value = attributeValue();
            // Must come before the set call, which would replace the first value and hide the
            // repetition.
            if (mxmlElementGetAttr(element, attr.c_str()))
                fail("attribute \"" + attr + "\" repeated");
            // Only prefixed declarations are refused when empty; xmlns="" is valid and cancels the
            // default namespace.
            if (attr.compare(0, 6, "xmlns:") == 0 && value.empty())
                fail("empty namespace URI for \"" + attr + "\"");
            mxmlElementSetAttr(element, attr.c_str(), value.c_str());
        }
        // Waits until all attributes are in, because the tag may declare the very prefix it uses.
        checkPrefix(element, qname.c_str());
        // Prefixed attributes: declared prefixes, and no two with one namespace and local name.
        std::set<std::pair<std::string, std::string>> expanded;
        const char *attr = nullptr;
        for (int i = 0, n = mxmlElementGetAttrCount(element); i < n; ++i) {
            const char *colon = mxmlElementGetAttrByIndex(element, i, &attr) ? strchr(attr, ':') : nullptr;
            if (!colon || strncmp(attr, "xmlns:", 6) == 0)
                continue;
            checkPrefix(element, attr);
            // With xmlns:a="u" and xmlns:b="u", both a:x and b:x expand to (u, x), so the second
            // one is refused although the names differ. The lookup cannot give a null pointer
            // here, since checkPrefix() has just passed.
            if (!expanded.emplace(namespaceOf(element, std::string(attr, colon)), colon + 1).second)
                fail("attribute \"" + std::string(attr) + "\" repeated in its namespace");
        }
        m_current = &record(element, qname);
        return element;
    }

    // The text since the last tag, with the places of its comments, goes to the slot it
    // belongs to.
    struct Slot {
        // Null pointers mean that no element takes the text; flushText() then drops it.
        std::string *text = nullptr;
        CommentSpans *comments = nullptr;
        bool *has = nullptr;
    };

    static Slot afterStartOf(ElementValues &values)
    {
        return {&values.afterStart, &values.afterStartComments, &values.hasAfterStart};
    }

    static Slot afterEndOf(ElementValues &values)
    {
        return {&values.afterEnd, &values.afterEndComments, &values.hasAfterEnd};
    }

    void flushText(const Slot &slot)
    {
        // Empty text leaves the flag unset, which the accessors report as NULL rather than as an
        // empty string.
        if (!m_text.empty() && slot.text) {
            *slot.text = std::move(m_text);
            *slot.comments = std::move(m_comments);
            *slot.has = true;
        }
        // A moved-from string or vector has no guaranteed content, so both are cleared before they
        // are reused.
        m_text.clear();
        m_comments.clear();
    }

    void flushRun(mxml_node_t *parent)
    {
        // Comments do not enter m_run, so "a<!--x-->b" becomes a single text node "ab".
        if (!m_run.empty())
            mxmlNewOpaque(parent, m_run.c_str());
        m_run.clear();
    }

    // The document element and everything in it.
    void content()
    {
        std::vector<mxml_node_t *> open;
        // Where the text now being collected belongs, chosen at the last tag. In <a>1<b>2</b>3</a>
        // the "1" goes after the start of a, the "2" after the start of b and the "3" after the
        // end of b.
        Slot slot;
        do {
            mxml_node_t *parent = open.empty() ? nullptr : open.back();
            // There is an open element whenever the input ends here: document() has seen a "<"
            // before the first round, and later rounds run only while the stack is not empty.
            if (m_pos >= m_s.size())
                fail("unterminated element \"" + std::string(mxmlGetElement(open.back())) + "\"");
            char c = m_s[m_pos];
            if (c == '&') {
                // Only what the reference adds is copied to m_run, not the text collected before
                // it.
                size_t mark = m_text.size();
                reference(m_text);
                m_run.append(m_text, mark, std::string::npos);
            } else if (c != '<') {
                size_t end = m_s.find_first_of("<&", m_pos);
                end = end == std::string::npos ? m_s.size() : end;
                // The view limits the search to this stretch of text without copying it. An
                // escaped "]]&gt;" passes, since the stretch ends at the "&".
                if (std::string_view(m_s).substr(m_pos, end - m_pos).find("]]>") != std::string_view::npos)
                    fail("\"]]>\" in character data");
                m_text.append(m_s, m_pos, end - m_pos);
                m_run.append(m_s, m_pos, end - m_pos);
                m_pos = end;
            } else if (startsWith("<!--")) {
                std::string text = comment();
                // The offset is taken before the comment is appended: "ab" followed by "<!--c-->"
                // records (2, 8).
                m_comments.emplace_back(m_text.size(), text.size());
                m_text += text;
            } else if (startsWith("<![CDATA[")) {
                size_t end = find("]]>", "unterminated CDATA section");
                // Skips the 9 characters of the opening mark and copies the rest as it stands, so
                // "&amp;" in the section remains five characters.
                m_text.append(m_s, m_pos + 9, end - m_pos - 9);
                m_run.append(m_s, m_pos + 9, end - m_pos - 9);
                m_pos = end + 3;
            } else if (startsWith("<?")) {
                flushRun(parent);
                flushText(slot);
                std::string text = processingInstruction();
                mxml_node_t *pi = mxmlNewElement(parent, text.c_str());
                // The instruction gets a record like an element, so the text that follows it is
                // kept as the text after its end.
                slot = afterEndOf(record(pi, text));
            } else if (startsWith("</")) {
                m_pos += 2;
                std::string closing = name();
                skipSpace();
                if (m_pos >= m_s.size() || m_s[m_pos] != '>')
                    fail("\">\" was expected after \"</" + closing + "\"");
                ++m_pos;
                if (!parent || closing != mxmlGetElement(parent))
                    fail("end tag \"" + closing + "\" does not match \"" +
                         (parent ? mxmlGetElement(parent) : "") + "\"");
                // Both flushes must come before the slot changes, since the pending text belongs
                // to the previous tag.
                flushRun(parent);
                flushText(slot);
                open.pop_back();
                auto *values = static_cast<ElementValues *>(mxmlGetUserData(parent));
                // Once the document element is closed, no element takes further text.
                slot = open.empty() ? Slot{} : afterEndOf(*values);
            } else if (startsWith("<!")) {
                fail("unexpected markup");
            } else {
                if (open.size() >= MAX_DEPTH)
                    fail("elements nested too deeply");
                // Adds the pending text node before startTag() creates the child, which keeps the
                // children in document order.
                if (parent)
                    flushRun(parent);
                flushText(slot);
                bool empty = false;
                mxml_node_t *element = startTag(parent, empty);
                if (empty) {
                    // An empty element is never pushed, so text after it goes straight to its end
                    // slot. If it is the document element itself, the stack stays empty and the
                    // loop ends.
                    slot = open.empty() ? Slot{} : afterEndOf(*m_current);
                } else {
                    open.push_back(element);
                    slot = afterStartOf(*m_current);
                }
            }
        } while (!open.empty());
    }

    const std::string &m_s;
    // Byte offset of the next unread character, and the place fail() reports.
    size_t m_pos = 0;
    mxml_c14n_doc_s &m_doc;
    std::string m_text;                 // source text since the last tag
    CommentSpans m_comments;            // where the comments in m_text stand
    std::string m_run;                  // character data since the last node
    ElementValues *m_current = nullptr; // record of the element last started
};

void setError(char *error, size_t size, const std::string &message)
{
    // snprintf cuts a long message to the buffer and still terminates it.
    if (error && size > 0)
        snprintf(error, size, "%s", message.c_str());
}

// The text in where is put before each message, which is how a file's path gets into the reason.
mxml_c14n_doc_t *load(const char *text, size_t length, const std::string &where, char *error, size_t size)
{
    auto *doc = new mxml_c14n_doc_s;
    std::string normalised;
    try {
        if (length > MAX_DOCUMENT)
            throw ParseError{0, "document larger than " + std::to_string(MAX_DOCUMENT) + " bytes"};
        normalise(text, length, normalised);
        Reader(normalised, *doc).document();
        return doc;
    } catch (const ParseError &e) {
        size_t line = 1;
        for (size_t i = 0; i < e.offset && i < normalised.size(); ++i)
            line += normalised[i] == '\n';
        setError(error, size, where + "line " + std::to_string(line) + ": " + e.message);
    } catch (const std::bad_alloc &) {
        setError(error, size, where + "out of memory");
    }
    // Reached after either exception; frees the partly built tree and its records.
    delete doc;
    return nullptr;
}

}  // namespace
}  // namespace mxmlc14n

extern "C" {

mxml_c14n_doc_t *mxmlC14nLoadString(const char *text, size_t length, char *error, size_t errorsize)
{
    if (!text) {
        mxmlc14n::setError(error, errorsize, "no text");
        return nullptr;
    }
    return mxmlc14n::load(text, length, "", error, errorsize);
}

mxml_c14n_doc_t *mxmlC14nLoadFile(const char *path, char *error, size_t errorsize)
{
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file) {
        mxmlc14n::setError(error, errorsize,
                           std::string(path ? path : "(null)") + ": " + strerror(path ? errno : EINVAL));
        return nullptr;
    }
    std::string text;
    char chunk[65536];
    size_t n;
    // Stops once the text exceeds the limit, so a huge file is not read to its end and load()
    // still sees that it is too large.
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= mxmlc14n::MAX_DOCUMENT)
        text.append(chunk, n);
    bool failed = ferror(file);
    // Saved first because fclose may change errno.
    int err = errno;
    fclose(file);
    if (failed) {
        mxmlc14n::setError(error, errorsize, std::string(path) + ": " + strerror(err));
        return nullptr;
    }
    return mxmlc14n::load(text.data(), text.size(), std::string(path) + ": ", error, errorsize);
}

void mxmlC14nDocDelete(mxml_c14n_doc_t *doc) { delete doc; }

mxml_node_t *mxmlC14nDocTop(const mxml_c14n_doc_t *doc) { return doc ? doc->top : nullptr; }

mxml_node_t *mxmlC14nDocRoot(const mxml_c14n_doc_t *doc) { return doc ? doc->root : nullptr; }

const char *mxml_element_local_name(mxml_node_t *element)
{
    // Prefers the recorded name; otherwise the result points into the node's own name, so nothing
    // has to be freed.
    if (const mxmlc14n::ElementValues *values = mxmlc14n::valuesOf(element))
        return values->localName.c_str();
    if (!element || mxmlGetType(element) != MXML_ELEMENT)
        return nullptr;
    const char *name = mxmlGetElement(element);
    const char *colon = name ? strchr(name, ':') : nullptr;
    return colon ? colon + 1 : name;
}

const char *mxml_element_text_after_start(mxml_node_t *element)
{
    const mxmlc14n::ElementValues *values = mxmlc14n::valuesOf(element);
    // Neither normalise() nor reference() lets a zero byte through, so the C string holds the
    // whole text.
    return values && values->hasAfterStart ? values->afterStart.c_str() : nullptr;
}

const char *mxml_element_text_after_end(mxml_node_t *element)
{
    const mxmlc14n::ElementValues *values = mxmlc14n::valuesOf(element);
    return values && values->hasAfterEnd ? values->afterEnd.c_str() : nullptr;
}

}  // extern "C"
