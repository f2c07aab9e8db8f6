// Limits on the shape of a request document, checked on its raw text before any tree is
// built: the XML reader spends time quadratic in an element's attribute count, so one
// crafted body could hold a request thread for minutes. No document of a service comes
// near the limits.
#pragma once

#include <cstddef>
#include <string>

namespace soapengine::host {

struct XmlLimits {
    static constexpr size_t kMaxAttributes = 256;  // on one element
    static constexpr size_t kMaxDepth = 256;       // levels of nested elements
    static constexpr size_t kMaxNodes = 100000;    // elements, attributes, texts, comments, ...
};

// Scans text once, in linear time, counting what the reader would build. Returns the reason
// for refusing the document when it exceeds a limit, else an empty string. Malformed text
// is left to the reader: the scan never refuses a document for its syntax.
std::string xmlLimitExceeded(const char* text, size_t length);

}  // namespace soapengine::host
