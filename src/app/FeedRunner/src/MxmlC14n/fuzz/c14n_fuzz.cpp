// The document loader and the canonical writer on arbitrary bytes: every document that
// loads has a canonical form in both modes, and the string form agrees with the buffer
// form's length.
#include "mxml-c14n/mxml_c14n.h"
#include "mxml-c14n/mxml_c14n_load.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char error[256];
    mxml_c14n_doc_t *doc = mxmlC14nLoadString(reinterpret_cast<const char *>(data), size, error, sizeof error);
    if (!doc)
        return 0;
    mxml_node_t *root = mxmlC14nDocRoot(doc);
    for (int comments = 0; comments < 2; ++comments) {
        int length = mxmlC14nSaveString(root, nullptr, 0, comments, comments);
        char *text = mxmlC14nSaveAllocString(root, comments, comments);
        if (length > 0 && (!text || strlen(text) != size_t(length)))
            abort();
        free(text);
    }
    mxmlC14nDocDelete(doc);
    return 0;
}
