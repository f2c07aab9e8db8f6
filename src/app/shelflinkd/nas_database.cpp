// The NAS database file: the NAS elements of NasDatabase/NasList, into four entries.
#include <mxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dcinema-toolkit/log.h"
#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/safe_file.h"
#include "shelflinkd.h"

namespace {

// Looks at direct children alone, so an element of the same name nested deeper is passed over, and
// so are nodes that are not elements.
mxml_node_t *childElement(mxml_node_t *parent, const char *name)
{
    for (mxml_node_t *n = mxmlGetFirstChild(parent); n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT && strcmp(mxmlGetElement(n), name) == 0)
            return n;
    }
    return nullptr;
}

bool hasChildren(mxml_node_t *node) { return node != nullptr && mxmlGetFirstChild(node) != nullptr; }

// The element named name that is node itself or the first one below it.
mxml_node_t *firstElement(mxml_node_t *node, const char *name)
{
    // mxmlFindElement starts its walk after the given node, so the node itself is tested first;
    // NasDatabase is the root when the file has no XML declaration.
    if (mxmlGetType(node) == MXML_ELEMENT && strcmp(mxmlGetElement(node), name) == 0)
        return node;
    return mxmlFindElement(node, node, name, nullptr, nullptr, MXML_DESCEND);
}

// Copies the text of the child element into field; false when the element is missing.
template <size_t N>
bool text(mxml_node_t *nas, const char *element, char (&field)[N])
{
    mxml_node_t *e = childElement(nas, element);
    if (e == nullptr)
        return false;
    copy_string_from_child(e, field, N);
    return true;
}

// One NAS element into its slot of entries; the slot stays empty when it is refused.
void loadNas(mxml_node_t *nas, NAS_ENTRY_T entries[NAS_MAX])
{
    char name[20] = "";
    if (!text(nas, "NasName", name)) {
        v_printf(V_ERROR, "Wrong format of NasName !");
        return;
    }
    // "nas" and a number; whatever follows the number is allowed ("nas1-booth"). A number
    // too large for its type is out of the range, never wrapped into it.
    const char *digits = name + 3;
    // Stays null when the prefix is not "nas" ("disk1"), and equals digits when strtol reads no
    // number ("nasx1"); one test catches both.
    char *end = nullptr;
    // strtol never resets errno, so an ERANGE left from earlier would refuse a good number.
    errno = 0;
    long n = strncmp(name, "nas", 3) == 0 ? strtol(digits, &end, 10) : 0;
    if (end == nullptr || end == digits) {
        v_printf(V_ERROR, "Wrong format of NasName !");
        return;
    }
    // Compared as long, before any narrowing: 4294967297 cut to a 32-bit int would pass as 1.
    if (errno == ERANGE || n < 1 || n > NAS_MAX) {
        v_printf(V_ERROR, "Nas number must be in intervall [1, %d] !", NAS_MAX);
        return;
    }
    v_printf(V_DEBUG, "Nas Name (%d) : %s\n", int(n), name);
    NAS_ENTRY_T *slot = &entries[n - 1];
    // number is written only with a complete entry, so a disabled or incomplete definition leaves
    // the slot free for a later one of the same number.
    if (slot->number != 0) {
        v_printf(V_WARNING, "%s is already defined, this definition is ignored !\n", name);
        return;
    }
    char enabled[8] = "";
    if (!text(nas, "NasEnabled", enabled))
        return;
    if (enabled[0] != '1') {
        v_printf(V_DEBUG, "%s enabled=0\n", name);
        return;
    }
    v_printf(V_DEBUG, "%s enabled=1\n", name);

    // Built aside and copied at the end, so a refusal halfway leaves the slot untouched.
    NAS_ENTRY_T e;
    nas_entry_clear(&e);
    bool complete = true;
    // After the first missing element the remaining calls do nothing. field stays an array
    // reference, which text needs to deduce its size.
    auto required = [&](const char *element, auto &field, const char *format) {
        if (!complete)
            return;
        if (!text(nas, element, field)) {
            complete = false;
            return;
        }
        v_printf(V_DEBUG, format, name, field);
    };
    required("InetAddr0", e.address, "%s InetAddr0=%s\n");
    required("AnnotationText", e.annotation, "%s AnnotationText=%s\n");
    required("NasProduct", e.product, "%s NasProduct=%s\n");
    required("Dir", e.dir, "%s Dir=%s\n");
    required("Type", e.type, "%s Type=%s\n");
    if (complete) {
        char rw[8] = "";
        if (text(nas, "Rw", rw)) {
            // An empty Rw gives the same '0' as a missing one; otherwise just the first character
            // is kept.
            e.rw = rw[0] ? rw[0] : '0';
            v_printf(V_DEBUG, "%s Rw=%s\n", name, rw);
        } else {
            e.rw = '0';
            v_printf(V_DEBUG, "%s set default value Rw=0\n", name);
        }
    }
    required("Options", e.options, "%s Options=%s\n");
    if (!complete) {
        v_printf(V_WARNING, "NAS definition's error in configuration file for %s\n", name);
        return;
    }
    if (char *lf = strchr(e.options, '\n'))
        *lf = '\0';
    if (e.options[0] != '\0')
        v_printf(V_INFO, "%s mount options='%s'\n", name, e.options);
    e.number = n;
    e.enabled = '1';
    snprintf(e.name, sizeof(e.name), "%s", name);
    *slot = e;
}

}  // namespace

void nas_entry_clear(NAS_ENTRY_T *entry)
{
    memset(entry, 0, sizeof(*entry));
    // The character '0', not the zero byte memset leaves.
    entry->enabled = '0';
    entry->rw = '0';
}

int nas_database_load(const char *path, NAS_ENTRY_T entries[NAS_MAX])
{
    // Cleared before the file is opened, so each -1 below returns with empty slots and no entries
    // of an earlier load.
    for (int i = 0; i < NAS_MAX; ++i)
        nas_entry_clear(&entries[i]);
    FILE *file = safe_file_fopen_read(path);  // regular files only, never waited on
    if (file == nullptr) {
        v_printf(V_ERROR, "Could not open file '%s'\n", path);
        return -1;
    }
    mxml_node_t *tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
    fclose(file);
    if (tree == nullptr) {
        v_printf(V_ERROR, "Could not load XML file (%s)!", path);
        return -1;
    }
    mxml_node_t *database = firstElement(tree, "NasDatabase");
    mxml_node_t *list = hasChildren(database) ? mxmlFindElement(database, database, "NasList", nullptr, nullptr,
                                                               MXML_DESCEND)
                                              : nullptr;
    // A list with no children is a failure, while one whose NAS elements are all refused still
    // returns 0.
    if (!hasChildren(list)) {
        v_printf(V_ERROR, "Failed to scan LogFile'%s'\n", path);
        mxmlDelete(tree);
        return -1;
    }
    for (mxml_node_t *n = mxmlGetFirstChild(list); n; n = mxmlGetNextSibling(n)) {
        if (mxmlGetType(n) == MXML_ELEMENT && strcmp(mxmlGetElement(n), "NAS") == 0)
            loadNas(n, entries);
    }
    // The entries hold copies in their own arrays, so nothing points into the tree any more.
    mxmlDelete(tree);
    return 0;
}
