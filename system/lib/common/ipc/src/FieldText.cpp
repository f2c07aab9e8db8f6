#include "ipc/FieldText.h"

#include <cstdint>

namespace ipc {

namespace {

enum class Sequence { Valid, Invalid, Incomplete };

// The well-formed UTF-8 sequence (RFC 3629) at p, at most left bytes long: its length.
Sequence sequenceAt(const unsigned char* p, std::size_t left, std::size_t& length)
{
    const unsigned char b = p[0];
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
        length = 1;
        return Sequence::Valid;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return Sequence::Invalid;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= left)
            return Sequence::Incomplete;
        if (p[i] < (i == 1 ? low : 0x80) || p[i] > (i == 1 ? high : 0xBF))
            return Sequence::Invalid;
    }
    return Sequence::Valid;
}

}  // namespace

std::size_t fullFieldTextLength(const char* field, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < length;) {
        std::size_t n = 1;
        switch (sequenceAt(p + i, length - i, n)) {
        case Sequence::Valid:
            i += n;
            break;
        case Sequence::Incomplete:
            return i;  // UTF-8 up to a character that the end cut
        case Sequence::Invalid:
            return length;  // not UTF-8: every byte is a character
        }
    }
    return length;
}

}  // namespace ipc
