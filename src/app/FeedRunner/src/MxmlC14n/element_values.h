// The values the loader records for each element of a loaded document, reached through
// the element's user-data pointer; the document owns them.
#ifndef MXML_C14N_ELEMENT_VALUES_H
#define MXML_C14N_ELEMENT_VALUES_H

#include <mxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mxmlc14n {

// Where the comments of a recorded text stand: (offset, length) of each, markers
// included, in text order. Everything else in the text is character data, however it
// looks: "&lt;!--" in the source and "<!--" in a CDATA section are text.
using CommentSpans = std::vector<std::pair<size_t, size_t>>;

struct ElementValues {
    static constexpr uint32_t MAGIC = 0x4331344eu;  // tells a record from foreign user data
    uint32_t magic = MAGIC;
    std::string localName;
    std::string afterStart;  // text after the start tag
    std::string afterEnd;    // text after the end tag
    CommentSpans afterStartComments;
    CommentSpans afterEndComments;
    bool hasAfterStart = false;
    bool hasAfterEnd = false;
};

// The record of element, or nullptr for a node without one.
const ElementValues *valuesOf(mxml_node_t *element);

}  // namespace mxmlc14n

#endif
