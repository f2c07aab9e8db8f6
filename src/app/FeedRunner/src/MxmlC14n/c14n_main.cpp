// c14n: the canonical form of a document's element, as the content scanner digests it.
#include "mxml-c14n/mxml_c14n.h"
#include "mxml-c14n/mxml_c14n_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char *const USAGE = "usage: c14n [--comments] [--skip-signatures] [--element NAME] FILE\n";

// The first element called name in document order, the document element included.
mxml_node_t *findElement(mxml_node_t *root, const char *name)
{
    // Passing root as the top keeps the walk inside its subtree. The name is compared as written
    // in the document, prefix included, so "Signature" does not find "ds:Signature".
    for (mxml_node_t *node = root; node; node = mxmlWalkNext(node, root, MXML_DESCEND))
        if (mxmlGetType(node) == MXML_ELEMENT && strcmp(mxmlGetElement(node), name) == 0)
            return node;
    return nullptr;
}

}  // namespace

// Exits with 0 on success, 1 when loading, finding or writing fails, and 2 on wrong usage.
// Arguments are handled from left to right, so --help counts only if no earlier argument was
// refused.
int main(int argc, char **argv)
{
    int comments = 0, skipSignatures = 0;
    const char *element = nullptr, *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--comments") == 0) {
            comments = 1;
        } else if (strcmp(argv[i], "--skip-signatures") == 0) {
            skipSignatures = 1;
        } else if (strcmp(argv[i], "--element") == 0 && i + 1 < argc) {
            // An --element in last place has no name to take and falls through to the usage error
            // below. When the option is repeated, the last name wins.
            element = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fputs(USAGE, stderr);
            return 2;
        } else if (!path) {
            // A lone "-" also gets here and is taken as an ordinary file name.
            path = argv[i];
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (!path) {
        fputs(USAGE, stderr);
        return 2;
    }
    char error[512];
    std::unique_ptr<mxml_c14n_doc_t, void (*)(mxml_c14n_doc_t *)> doc(mxmlC14nLoadFile(path, error, sizeof error),
                                                                     mxmlC14nDocDelete);
    if (!doc) {
        fprintf(stderr, "c14n: %s\n", error);
        return 1;
    }
    mxml_node_t *node = mxmlC14nDocRoot(doc.get());
    if (element && !(node = findElement(node, element))) {
        fprintf(stderr, "c14n: %s: no element called \"%s\"\n", path, element);
        return 1;
    }
    char *text = mxmlC14nSaveAllocString(node, comments, skipSignatures);
    // NULL stands for an empty form as well as for a failure.
    if (!text) {
        fprintf(stderr, "c14n: %s: no canonical form of \"%s\"\n", path, mxmlGetElement(node));
        return 1;
    }
    size_t length = strlen(text);
    // Output is buffered, so a full disk may show only at the flush; without it the program could
    // report success for a truncated form.
    bool written = fwrite(text, 1, length, stdout) == length && fflush(stdout) == 0;
    free(text);
    if (!written) {
        perror("c14n: standard output");
        return 1;
    }
    return 0;
}
