/*
 * Turns bytes of uncertain encoding into UTF-8 that XML can hold, and protects certain characters
 * of already escaped text from changes by a parser. For a whole document, xml_text chooses the
 * encoding from a byte-order mark, or failing that from the XML declaration, and has iconv convert
 * it. Every path then ends in fromMixed, which repairs what is left byte by byte, so an unknown
 * encoding still gives a usable string. Text of any other origin goes there directly. No state is
 * kept between calls.
 */
#include "binding_text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>

namespace adb {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The Char range of XML 1.0: of the control characters below 0x20 only tab, line feed and carriage
// return pass, and surrogates, U+FFFE and U+FFFF are refused. Such characters may not appear even
// as character references, which is why callers replace them instead of escaping them.
bool allowedInXml(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a character no higher than U+10FFFF and does not check it. For 0xE9 the second branch
// writes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

enum class Sequence { Valid, Invalid, Incomplete };

// The well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF) at p: its length and character. Incomplete: a valid beginning that the end cuts.
Sequence decode(const unsigned char* p, std::size_t left, std::size_t& length, uint32_t& c)
{
    const unsigned char b = p[0];
    // Bounds for the second byte only. The lead bytes E0, ED, F0 and F4 narrow them: E0 needs at
    // least A0, since anything lower would encode a character below U+0800, and ED allows at most
    // 9F, since ED A0 80 would be the surrogate U+D800.
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
        length = 1;
        c = b;
        return Sequence::Valid;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0;
        if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        if (b == 0xF4)
            high = 0x8F;
    } else {
        return Sequence::Invalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // Tested byte by byte, so a wrong byte before the cut gives Invalid and not Incomplete.
        if (i >= left)
            return Sequence::Incomplete;
        const unsigned char next = p[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return Sequence::Invalid;
        c = (c << 6) | (next & 0x3F);
    }
    return Sequence::Valid;
}

// Valid UTF-8 kept, any other byte read as ISO-8859-1, what XML cannot hold replaced.
std::string fromMixed(const char* bytes, std::size_t n)
{
    std::string out;
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < n) {
        std::size_t length = 1;
        uint32_t c = 0;
        const Sequence s = decode(p + i, n - i, length, c);
        if (s != Sequence::Valid) {
            // decode may have set length to as much as 4 before it failed. Going back to one byte
            // lets the bytes after it be decoded afresh: a final E9 cut by the end becomes U+00E9,
            // written as C3 A9.
            c = p[i];  // one byte of ISO-8859-1
            length = 1;
            if (allowedInXml(c))
                appendUtf8(out, c);
            else
                out += kReplacement;
        } else if (allowedInXml(c)) {
            out.append(bytes + i, length);
        } else {
            out += kReplacement;
        }
        i += length;
    }
    return out;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool equalsIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The encoding named by the document's XML declaration, or empty.
std::string declaredEncoding(const char* bytes, std::size_t n)
{
    // Only the first 256 bytes are searched, and the search works on single bytes, so it finds a
    // declaration only in encodings that write it as ASCII does.
    const std::string head(bytes, n < 256 ? n : 256);
    if (head.compare(0, 5, "<?xml") != 0)
        return std::string();
    const std::size_t end = head.find("?>");
    const std::size_t at = head.find("encoding", 5);
    // A match behind the closing ?> belongs to the document's content, not to the declaration.
    if (at == std::string::npos || (end != std::string::npos && at > end))
        return std::string();
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    if (i >= head.size() || head[i] != '=')
        return std::string();
    ++i;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
        ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\''))
        return std::string();
    // The closing quote must be the same character as the opening one.
    const std::size_t close = head.find(head[i], i + 1);
    if (close == std::string::npos)
        return std::string();
    const std::string name = head.substr(i + 1, close - i - 1);
    for (char ch : name)  // an encoding name is Latin letters, digits, '.', '_' and '-'
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-'))
            return std::string();
    return name;
}

// The bytes converted from encoding to UTF-8; a sequence that the encoding does not allow
// becomes U+FFFD. False when the encoding is unknown.
bool convert(const char* bytes, std::size_t n, const char* encoding, std::size_t unit, std::string& out)
{
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char buffer[4096];
    char* in = const_cast<char*>(bytes);
    std::size_t left = n;
    // iconv moves in and left forward itself, so each round resumes where the last one stopped.
    // Whatever it wrote is appended before the result is examined, because a failing call may have
    // converted a part first.
    while (left > 0) {
        char* to = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, &in, &left, &to, &room);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1))
            break;
        // The buffer is full but the input is sound; the next round starts with an empty buffer.
        if (errno == E2BIG)
            continue;
        out += kReplacement;  // EILSEQ, or EINVAL: a sequence cut by the end of the file
        // A bad sequence costs one unit, two bytes for UTF-16, so that the following units stay
        // aligned. A cut sequence takes all that is left, which ends the loop.
        const std::size_t skip = errno == EILSEQ && left > unit ? unit : left;
        in += skip;
        left -= skip;
    }
    iconv_close(cd);
    return true;
}

}  // namespace

std::string xml_text(const char* bytes, std::size_t length, TextOrigin origin)
{
    if (!bytes || length == 0)
        return std::string();
    if (origin != TextOrigin::Document)
        return fromMixed(bytes, length);

    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const char* encoding = nullptr;
    std::size_t skip = 0, unit = 1;
    if (length >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        skip = 3;  // the byte-order mark is a signature, not a character of the document
    } else if (length >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        encoding = "UTF-16LE";
        skip = 2;
        unit = 2;
    } else if (length >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        encoding = "UTF-16BE";
        skip = 2;
        unit = 2;
    }
    // Lives outside the block below because encoding may point into it until convert returns.
    std::string declared;
    // A byte-order mark outranks the declaration, which is then not read at all. A declared UTF-8
    // leaves encoding null, so the bytes go straight to fromMixed.
    if (!encoding && skip == 0) {
        declared = declaredEncoding(bytes, length);
        if (!declared.empty() && !equalsIgnoringCase(declared, "UTF-8") && !equalsIgnoringCase(declared, "UTF8"))
            encoding = declared.c_str();
    }
    std::string decoded;
    // The second pass is still needed after a conversion: iconv delivers valid UTF-8, but that may
    // contain control characters that XML forbids.
    if (encoding && convert(bytes + skip, length - skip, encoding, unit, decoded))
        return fromMixed(decoded.data(), decoded.size());
    return fromMixed(bytes + skip, length - skip);
}

// Must run after the normal escaping, or the ampersands added here would be escaped again. A
// parser turns a raw carriage return into a line feed, and a raw tab or line feed in an attribute
// into a space; written as references they survive reading.
std::string character_references(const std::string& escaped, Place place)
{
    std::string out;
    out.reserve(escaped.size());
    const bool attribute = place == Place::Attribute;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '\r')
            out += "&#13;";
        else if (attribute && c == '\t')
            out += "&#9;";
        else if (attribute && c == '\n')
            out += "&#10;";
        else if (c == '\xEF' && escaped.compare(i, 3, "\xEF\xBB\xBF") == 0) {
            out += "&#xFEFF;";
            // Together with the loop's own step this passes the three bytes of U+FEFF.
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace adb
