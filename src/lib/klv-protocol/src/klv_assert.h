// Contract checks of the protocol layer. They stay on in every build type: a violated
// contract is a programming error and stops the process, naming the function.
#ifndef KLV_ASSERT_H
#define KLV_ASSERT_H

namespace klv {
[[noreturn]] void assertionFailed(const char *expr, const char *function, const char *file, int line);
}

#define KLV_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::klv::assertionFailed(#expr, __func__, __FILE__, __LINE__))

// The same with the condition's text as the library's contract names it.
#define KLV_ASSERT_TEXT(expr, text) \
    ((expr) ? static_cast<void>(0) : ::klv::assertionFailed(text, __func__, __FILE__, __LINE__))

#define KLV_WINDEX_TEXT "(p)->windex <= (p)->nbuffer"

#endif
