/*
 * Walks the raw XML text once with a single pointer and keeps a node total and a current depth.
 * The main loop recognises what starts at the pointer, moves past it and counts it, while start
 * tags get a closer look for their attributes. The first limit passed stores a reason and ends the
 * scan; reaching the end of the text gives an empty reason.
 */
#include "xml_limits.h"

#include <cstring>

namespace soapengine::host {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Scanner {
public:
    Scanner(const char* text, size_t length) : p_(text), end_(text + length) {}

    std::string run() {
        while (p_ < end_) {
            if (*p_ != '<') {
                // Text up to the next '<' is one node, even if it is only the white space between
                // two tags.
                const char* next = static_cast<const char*>(std::memchr(p_, '<', end_ - p_));
                p_ = next ? next : end_;
                if (!count(1)) return reason_;
                continue;
            }
            // The order of these tests matters: comments and CDATA sections also begin with "<!"
            // and may contain '>', so they must be tried before the general case.
            if (startsWith("<!--")) {
                skipPast("-->", 4);
            } else if (startsWith("<![CDATA[")) {
                skipPast("]]>", 9);
            } else if (startsWith("<?")) {
                skipPast("?>", 2);
            } else if (startsWith("<!")) {
                skipPast(">", 2);
            } else if (startsWith("</")) {
                // The check keeps a stray end tag from wrapping the unsigned depth round to a huge
                // value.
                if (depth_) --depth_;
                skipPast(">", 2);
                continue;  // an end tag is no node of its own
            } else {
                if (!startTag()) return reason_;
                continue;
            }
            if (!count(1)) return reason_;
        }
        return "";
    }

private:
    bool startsWith(const char* s) const {
        size_t n = std::strlen(s);
        return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
    }

    // Moves past the next occurrence of marker, looking from from bytes on; to the end if none.
    void skipPast(const char* marker, size_t from) {
        size_t n = std::strlen(marker);
        const char* at = p_ + from < end_ ? p_ + from : end_;
        // Advances one byte after a failed match so that overlapping markers are found: in "]]]>"
        // the first bracket fails and the second begins the "]]>".
        for (; static_cast<size_t>(end_ - at) >= n; ++at) {
            at = static_cast<const char*>(std::memchr(at, marker[0], end_ - at));
            if (!at || static_cast<size_t>(end_ - at) < n) break;
            if (std::memcmp(at, marker, n) == 0) {
                p_ = at + n;
                return;
            }
        }
        p_ = end_;
    }

    bool count(size_t n) {
        nodes_ += n;
        // Exactly kMaxNodes nodes still pass; the next one is refused.
        if (nodes_ > XmlLimits::kMaxNodes) {
            reason_ = "XML document has more than " + std::to_string(XmlLimits::kMaxNodes) + " nodes";
            return false;
        }
        return true;
    }

    // From "<" of a start tag past its ">": counts the element and its attributes.
    bool startTag() {
        ++p_;
        if (!count(1)) return false;
        while (p_ < end_ && !isSpace(*p_) && *p_ != '>' && *p_ != '/') ++p_;  // the name
        size_t attributes = 0;
        while (p_ < end_) {
            char c = *p_;
            if (isSpace(c)) {
                ++p_;
            } else if (c == '/' && p_ + 1 < end_ && p_[1] == '>') {
                p_ += 2;
                return true;  // empty element: no level
            } else if (c == '>') {
                ++p_;
                // With a limit of 256, the 256th open level passes and the 257th is refused.
                if (++depth_ > XmlLimits::kMaxDepth) {
                    reason_ = "XML document nests deeper than " + std::to_string(XmlLimits::kMaxDepth) + " levels";
                    return false;
                }
                return true;
            } else if (c == '"' || c == '\'') {
                // Jumps over the whole quoted value, so that a '>' or '/' inside it does not end
                // the tag.
                const char* close = static_cast<const char*>(std::memchr(p_ + 1, c, end_ - p_ - 1));
                p_ = close ? close + 1 : end_;
            } else if (c == '=' || c == '/' || c == '<') {
                if (c == '<') return true;  // malformed: leave it to the reader
                ++p_;
            } else {
                // This is an attribute name. For <a x="1" y='2'> the branch is reached twice,
                // giving two attributes and, with the element, three nodes.
                while (p_ < end_ && !isSpace(*p_) && *p_ != '=' && *p_ != '>' && *p_ != '/' && *p_ != '"' &&
                       *p_ != '\'')
                    ++p_;
                if (++attributes > XmlLimits::kMaxAttributes) {
                    reason_ = "XML element has more than " + std::to_string(XmlLimits::kMaxAttributes) + " attributes";
                    return false;
                }
                if (!count(1)) return false;
            }
        }
        // The text ended inside the tag; run() then stops because the pointer is at the end.
        return true;
    }

    const char* p_;
    const char* end_;
    size_t depth_ = 0;
    size_t nodes_ = 0;
    std::string reason_;
};

}  // namespace

std::string xmlLimitExceeded(const char* text, size_t length) {
    return text ? Scanner(text, length).run() : std::string();
}

}  // namespace soapengine::host
