// The reader of the LDB document.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <mxml.h>

#include "dcinema-toolkit/mxml_helpers.h"
#include "journal/parser.h"
#include "ldb_internal.h"

namespace {

// Texts are read into buffers of this size (the words of an element joined by blanks).
constexpr size_t TEXT_SIZE = 255;

// Deletes the node with everything below it, so each return from LDB_deserialize frees the tree.
// Texts that outlive the call must therefore be copied.
struct MxmlDeleter {
    void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using MxmlTree = std::unique_ptr<mxml_node_t, MxmlDeleter>;

// The first element of that name anywhere below node.
mxml_node_t *findBelow(mxml_node_t *node, const char *name)
{
    // The search does not test the start node itself, which is why LDB_deserialize checks the top
    // node separately.
    return mxmlFindElement(node, node, name, nullptr, nullptr, MXML_DESCEND);
}

// The first direct child element of that name.
mxml_node_t *findChild(mxml_node_t *node, const char *name)
{
    for (mxml_node_t *c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT && std::strcmp(mxmlGetElement(c), name) == 0)
            return c;
    return nullptr;
}

// The flag tells a missing element from an empty one, since text is an empty string for the
// latter.
struct Text {
    char text[TEXT_SIZE];
    bool present;
};

// Takes the first match at any depth, not just among the direct children.
Text textOf(mxml_node_t *node, const char *name)
{
    Text t{};
    mxml_node_t *element = findBelow(node, name);
    t.present = element != nullptr;
    copy_string_from_child(element, t.text, TEXT_SIZE);
    return t;
}

// A missing element gives null and an empty one an empty string; the copy belongs to the caller.
char *optionalText(mxml_node_t *node, const char *name)
{
    const Text t = textOf(node, name);
    return t.present ? checked_strdup(t.text, "LDB_deserialize") : nullptr;
}

// Adds the record's properties in document order. A record without a property list is accepted,
// and a property without a Name is skipped.
void readProperties(mxml_node_t *recordNode, LDB_RECORD_LIST *record)
{
    mxml_node_t *list = findBelow(recordNode, "LDBPropertyList");
    if (!list)
        return;
    for (mxml_node_t *p = mxmlGetFirstChild(list); p; p = mxmlGetNextSibling(p)) {
        if (mxmlGetType(p) != MXML_ELEMENT || std::strcmp(mxmlGetElement(p), "LDBProperty") != 0)
            continue;
        const Text name = textOf(p, "Name");
        if (!name.present)
            continue;
        LDB_PROPERTY_LIST *property = LDB_PROPERTY_LIST_create(record->properties);
        property->name = checked_strdup(name.text, "LDB_deserialize");
        mxml_node_t *value = findBelow(p, "Value");
        const char *attribute = nullptr;
        // The first attribute gives the type, whatever it is called; without one the value is not
        // read.
        const char *attributeValue = value ? mxmlElementGetAttrByIndex(value, 0, &attribute) : nullptr;
        if (attribute && attributeValue) {
            char text[TEXT_SIZE];
            property->value = checked_strdup(copy_string_from_child(value, text, TEXT_SIZE), "LDB_deserialize");
            // Attribute xsi:type with value string becomes xsi:type="string", the form of the
            // static values, so LDB_TYPE_T_typeof can match them.
            const std::string type = std::string(attribute) + "=\"" + attributeValue + "\"";
            property->type = LDB_TYPE_T_create(type.c_str());
        }
    }
}

// Appends the record that node describes; a record without one of its six required
// elements is left out.
void readRecord(mxml_node_t *node, LDB_RECORD_LIST *records)
{
    const Text id = textOf(node, "Id");
    const Text timestamp = textOf(node, "Timestamp");
    const Text names[4] = {textOf(node, "Class"), textOf(node, "EventType"), textOf(node, "EventSubtype"),
                           textOf(node, "Priority")};
    // These checks come before the record is created, so an incomplete one leaves nothing in the
    // list.
    if (!id.present || !timestamp.present)
        return;
    for (const Text &name : names)
        if (!name.present)
            return;
    LDB_RECORD_LIST *record = LDB_RECORD_LIST_create(records);
    // Text that does not start with a number reads as 0, and one out of range is clamped to the
    // type's limit.
    record->id = std::strtoull(id.text, nullptr, 10);
    record->timestamp = std::strtoll(timestamp.text, nullptr, 10);
    // These names have id 0 until LDB_insert resolves them against the journal's tables.
    record->event_class = LDB_TYPE_T_create(names[0].text);
    record->event_type = LDB_TYPE_T_create(names[1].text);
    record->event_subtype = LDB_TYPE_T_create(names[2].text);
    record->priority = LDB_TYPE_T_create(names[3].text);
    record->creator = optionalText(node, "Creator");
    record->keyword = optionalText(node, "Keyword");
    record->device_source_id = optionalText(node, "DeviceSourceId");
    record->errcode = optionalText(node, "ErrorCode");
    record->reserved = optionalText(node, "Reserved");
    readProperties(node, record);
}

}  // namespace

// Returns 0 once an LDB element is found and -1 otherwise. Either output may be null if not
// wanted. *records receives a list even on failure, and the caller must release it.
extern "C" int LDB_deserialize(FILE *in, LDB_RECORD_LIST **records, char **name)
{
    LDB_ASSERT_GIVEN(in);
    LDB_RECORD_LIST *list = records ? LDB_RECORD_LIST_create(nullptr) : nullptr;
    if (records)
        *records = list;
    if (name)
        *name = nullptr;
    MxmlTree tree(mxmlLoadFile(nullptr, in, MXML_NO_CALLBACK));
    // With an XML declaration the LDB element lies below the top node; without one it can be the
    // top node itself, which the second test covers.
    mxml_node_t *root = tree ? findBelow(tree.get(), "LDB") : nullptr;
    if (!root && tree && mxmlGetType(tree.get()) == MXML_ELEMENT && std::strcmp(mxmlGetElement(tree.get()), "LDB") == 0)
        root = tree.get();
    if (!root)
        return -1;
    if (name) {
        // Only direct children count here, because properties deeper down have Name elements too.
        if (mxml_node_t *element = findChild(root, "Name")) {
            char text[TEXT_SIZE];
            *name = checked_strdup(copy_string_from_child(element, text, TEXT_SIZE), "LDB_deserialize");
        }
    }
    mxml_node_t *recordList = findChild(root, "LDBRecordList");
    // A document without a record list is valid and leaves the list empty.
    if (!list || !recordList)
        return 0;
    // Skips other nodes, such as the whitespace between elements.
    for (mxml_node_t *r = mxmlGetFirstChild(recordList); r; r = mxmlGetNextSibling(r))
        if (mxmlGetType(r) == MXML_ELEMENT && std::strcmp(mxmlGetElement(r), "LDBRecord") == 0)
            readRecord(r, list);
    return 0;
}
