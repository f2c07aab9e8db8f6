// default_cc mode: the caption server's text commands.
//
// A command is "<size>,NAM,<payload><checksum>": the decimal size counts from the first comma
// to the end of the command; the last four bytes hold the checksum in hex (the sum of every
// byte before them, modulo 256), except in a command that ends in "?". Every extraction below
// stays within the command's own bytes.
#include "captionctl.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kNameLength = 5;      // ",INF," and its kin, commas included
constexpr size_t kChecksumLength = 4;  // the checksum field at the end of a command
constexpr char kNoValue[] = "(null)";  // shown for an element that has no value

// One command: its bytes [begin, end).
struct Command {
    const char *begin;
    const char *end;
};

// First occurrence of needle in [from, end), or nullptr.
const char *find(const char *from, const char *end, const char *needle)
{
    size_t n = strlen(needle);
    if (from == nullptr || from > end || static_cast<size_t>(end - from) < n)
        return nullptr;
    for (const char *p = from; p + n <= end; ++p) {
        if (memcmp(p, needle, n) == 0)
            return p;
    }
    return nullptr;
}

// An element's value, or no value (has == false).
struct Value {
    bool has = false;
    std::string text;
    // As a log line shows it (the peer's control bytes escaped).
    std::string show() const { return has ? cc_printable(text.data(), text.size()) : kNoValue; }
};

Value between(const char *start, const char *stop)
{
    Value v;
    if (start != nullptr && stop != nullptr && start <= stop) {
        v.has = true;
        v.text.assign(start, stop);
    }
    return v;
}

// The value that starts right after open and ends at the next close.
Value tagged(const Command &c, const char *open, const char *close)
{
    const char *at = find(c.begin, c.end, open);
    if (at == nullptr)
        return Value();
    const char *start = at + strlen(open);
    return between(start, find(start, c.end, close));
}

// The value that starts skip bytes after the first word and ends at the next close.
Value afterWord(const Command &c, const char *word, size_t skip, const char *close)
{
    const char *at = find(c.begin, c.end, word);
    if (at == nullptr || static_cast<size_t>(c.end - at) < skip)
        return Value();
    const char *start = at + skip;
    return between(start, find(start, c.end, close));
}

// The caption text: every complete "<Text ...>...</Text" element, joined by one space.
Value captionText(const Command &c)
{
    Value text;
    const char *from = c.begin;
    for (;;) {
        const char *open = find(from, c.end, "<Text");
        const char *gt = open ? find(open, c.end, ">") : nullptr;
        const char *close = gt ? find(gt + 1, c.end, "</Text") : nullptr;
        if (close == nullptr)
            break;
        if (text.has)
            text.text += ' ';
        text.has = true;
        text.text.append(gt + 1, close);
        from = close;
    }
    return text;
}

void showCaption(const Command &c)
{
    Value text = captionText(c);
    Value timeNow = tagged(c, "<TimeNow>", "</TimeNow>");
    Value timeIn = afterWord(c, "TimeIn", 8, "TimeOut");
    Value timeOut = afterWord(c, "TimeOut", 9, ">");
    Value reelOffset = tagged(c, "<ReelOffset>", "</ReelOffset>");
    cc_log(CC_LOG_INFO, "CCP: '%s'; Timein: '%s'; Timeout: '%s' Timenow: '%s' ReelOffset: '%s' .\n",
           text.show().c_str(), timeIn.show().c_str(), timeOut.show().c_str(), timeNow.show().c_str(),
           reelOffset.show().c_str());
}

// The checksum field's number: hex digits from its first byte, within the command.
unsigned checksumField(const Command &c)
{
    unsigned value = 0;
    for (const char *p = c.end - kChecksumLength; p < c.end && isxdigit(static_cast<unsigned char>(*p)); ++p) {
        int digit = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10;
        value = (value << 4) | static_cast<unsigned>(digit);
    }
    return value & 0xff;
}

unsigned checksum(const Command &c)
{
    unsigned sum = 0;
    for (const char *p = c.begin; p < c.end - kChecksumLength; ++p)
        sum += static_cast<unsigned char>(*p);
    return sum & 0xff;
}

// The decimal size field in [begin, comma); clamped to the range of a long.
long sizeField(const char *begin, const char *comma)
{
    std::string digits(begin, comma);
    return strtol(digits.c_str(), nullptr, 10);
}

void handle(const Command &c, const char *comma)
{
    bool unchecked = c.end > c.begin && c.end[-1] == '?';
    if (!unchecked) {
        unsigned received = checksumField(c);
        unsigned computed = checksum(c);
        if (received != computed) {
            cc_log(CC_LOG_ERROR, "Invalid command checksum (recv: 0x%02x, comp: 0x%02x).\n", received,
                   computed);
            return;
        }
    }
    auto named = [&](const char *name) {
        return static_cast<size_t>(c.end - comma) >= kNameLength && memcmp(comma, name, kNameLength) == 0;
    };
    if (named(",CCP,")) {
        showCaption(c);
    } else if (named(",CLR,")) {
        Value time;
        if (c.end - c.begin >= 7 + 12)
            time = between(c.begin + 7, c.begin + 7 + 12);
        cc_log(CC_LOG_INFO, "CLR Timenow: '%s'.\n", time.show().c_str());
    } else if (named(",INF,")) {
        cc_log(CC_LOG_INFO, "INF command received\n");
    } else {
        cc_log(CC_LOG_INFO, "Unkown command received: '%s'.\n", cc_printable(c.begin, static_cast<size_t>(c.end - c.begin)).c_str());
    }
}

}  // namespace

int cc_parse_default(const cc_options *options, char *data, size_t length)
{
    if (data == nullptr)
        return -1;
    data[length] = '\0';
    if (options != nullptr && options->verbose)
        cc_log(CC_LOG_INFO, "RAW: '%s'\n\n", cc_printable(data, length).c_str());

    char *pos = data;
    char *const end = data + length;
    while (pos < end) {
        const char *comma = static_cast<const char *>(memchr(pos, ',', static_cast<size_t>(end - pos)));
        if (comma == nullptr) {
            cc_log(CC_LOG_ERROR, "Invalid command format.\n");
            return -1;
        }
        long size = sizeField(pos, comma);
        long left = static_cast<long>(end - pos);
        long before = static_cast<long>(comma - pos);
        long commandLength = size > LONG_MAX - before ? LONG_MAX : before + size;
        // A command must reach past its own first comma and, unless it ends in "?", hold a
        // checksum field.
        if (size <= 0 ||
            (commandLength < static_cast<long>(kChecksumLength) &&
             !(commandLength <= left && pos[commandLength - 1] == '?'))) {
            cc_log(CC_LOG_ERROR, "Invalid command format.\n");
            return -1;
        }
        if (commandLength > left) {
            cc_log(CC_LOG_ERROR, "Buffer underrun %d < %d expected.\n", static_cast<int>(left),
                   commandLength > INT_MAX ? INT_MAX : static_cast<int>(commandLength));
            return -1;
        }
        Command c{pos, pos + commandLength};
        char saved = pos[commandLength];
        pos[commandLength] = '\0';
        handle(c, comma);
        pos[commandLength] = saved;
        pos += commandLength;
    }
    return 0;
}
