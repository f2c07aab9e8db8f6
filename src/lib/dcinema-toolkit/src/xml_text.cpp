// XML character data from texts of any origin (xml_text.h).
#include "dcinema-toolkit/xml_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

bool allowed(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed UTF-8 sequence (RFC 3629) at p and its character; 0 when the
// bytes at p begin none.
size_t sequence(const unsigned char *p, uint32_t &c)
{
    const unsigned char b = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {  // a zero byte ends the text and fails here
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return length;
}

}  // namespace

extern "C" int xml_text_write(FILE *out, const char *text, int mode)
{
    if (!out || !text)
        return -1;
    int failed = 0;
    auto put = [&](const void *bytes, size_t n) {
        if (n && std::fwrite(bytes, 1, n, out) != n)
            failed = 1;
    };
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *run = p;  // bytes written as they are, not yet written
    while (*p) {
        uint32_t c = 0;
        size_t length = sequence(p, c);
        const char *entity = nullptr;
        char latin1[2];
        size_t latin1Length = 0;
        if (length == 0) {
            length = 1;
            c = *p;  // one byte of ISO-8859-1
            if (allowed(c)) {
                latin1[0] = char(0xC0 | (c >> 6));
                latin1[1] = char(0x80 | (c & 0x3F));
                latin1Length = 2;
            } else {
                entity = REPLACEMENT;
            }
        } else if (!allowed(c)) {
            entity = REPLACEMENT;
        } else if (c == '&') {
            entity = "&amp;";
        } else if (c == '<') {
            entity = "&lt;";
        } else if (c == '>') {
            entity = "&gt;";
        } else if (c == '"' && mode != XML_TEXT_CONTENT) {
            entity = "&quot;";
        } else if (c == '\r') {
            entity = "&#13;";  // a reader turns a raw one into a line feed
        } else if (c == 0xFEFF) {
            entity = "&#xFEFF;";  // some readers drop a raw one wherever it stands
        } else if (mode == XML_TEXT_ATTRIBUTE && (c == '\t' || c == '\n')) {
            entity = c == '\t' ? "&#9;" : "&#10;";  // a reader turns raw ones into blanks
        }
        if (entity || latin1Length) {
            put(run, size_t(p - run));
            if (entity)
                put(entity, std::strlen(entity));
            else
                put(latin1, latin1Length);
            run = p + length;
        }
        p += length;
    }
    put(run, size_t(p - run));
    return failed ? -1 : 0;
}
