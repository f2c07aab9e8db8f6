// Text fields and fresh records of the bus records that engine-sim builds and reads.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include <boost/shared_ptr.hpp>

namespace enginesim {

// A field's text up to its first NUL, never beyond the field.
template <std::size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Writes value into the field, cut to leave a terminating NUL, zeros after it.
template <std::size_t N>
void setText(char (&field)[N], const std::string& value)
{
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}

template <typename T>
boost::shared_ptr<T> zeroed()
{
    boost::shared_ptr<T> msg(new T);
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(T));
    return msg;
}

}  // namespace enginesim
