#pragma once
// The text of a fixed-width text field of a bus record: its bytes up to the first zero, at most
// the field's width. A sender that fills the field with a longer UTF-8 text may cut its last
// character: when the field has no zero and its bytes are UTF-8 up to an incomplete sequence
// at the end, that sequence is dropped. Any other byte is kept as it is (a field in ISO-8859-1
// is never cut: its last byte is a character of its own); the bytes are not converted.
// Safe from any thread.
#include <cstddef>
#include <cstring>
#include <string>

namespace ipc {

// How many of the length bytes at field (a full field, no zero in it) are its text: length,
// or less by the bytes of a UTF-8 character that the field's end cut.
std::size_t fullFieldTextLength(const char* field, std::size_t length);

template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    const std::size_t length = strnlen(field, N);
    if (length < N)
        return std::string(field, length);
    return std::string(field, fullFieldTextLength(field, N));
}

}  // namespace ipc
