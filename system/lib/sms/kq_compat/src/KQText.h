// Texts between bus records, the host's callbacks and the host's buffers.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace kq {

// A fixed-width text field of a record: up to its first NUL, never past the field.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Sets a fixed-width text field of a record to text, cut to leave room for a NUL, the
// rest of the field zero.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// Calls callback(args..., text) with a NUL-terminated copy of text that lives for the call.
template <typename Callback, typename... Args>
void callWithText(const Callback& callback, const std::string& text, Args... args)
{
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    callback(args..., copy.get());
}

}  // namespace kq
