/* XML element trees read and written through Mini-XML.
 *
 * A tree is made of xml_parser_node records. The caller owns a tree it got from
 * xml_parser_deserialize_* or xml_parser_node_create (without parent) and frees it with
 * xml_parser_node_delete; texts returned by the lookups belong to the tree. Comments,
 * processing instructions and declarations are not kept. */
#ifndef DCINEMA_TOOLKIT_XML_PARSER_H
#define DCINEMA_TOOLKIT_XML_PARSER_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xml_parser_node {
    char *name;                          /* element name */
    char *value;                         /* text of a leaf ("" for an empty one), or NULL */
    struct xml_parser_node *parent;      /* NULL for the root */
    struct xml_parser_node *children;    /* first child element */
    struct xml_parser_node *last_child;  /* last child element */
    struct xml_parser_node *next;        /* next sibling in document order */
    struct xml_parser_node *prev;        /* previous sibling */
} xml_parser_node;

/* Search directions of xml_parser_node_find_va. */
#define XML_PARSER_BACKWARD 0
#define XML_PARSER_FORWARD 1

/* The document's first element as a tree, or NULL after "Failed to open file '<path>'"
 * (also for anything but a regular file, which is never opened or waited on) or "Failed
 * to load xml from file '<path>'" (logged at error level). */
xml_parser_node *xml_parser_deserialize_from_file(const char *path);

/* The first element of text as a tree, or NULL after "Failed to load xml" or "Failed to
 * find first item in xml". */
xml_parser_node *xml_parser_deserialize_from_string(const char *text);

/* Writes the XML declaration line and the indented tree to stream. Returns the number of
 * bytes written, 0 or less on failure. */
long xml_parser_serialize_to_stream(const xml_parser_node *tree, FILE *stream);

/* Writes the document to the file at path (created or truncated). Returns the number of
 * bytes written, 0 or less on failure. */
long xml_parser_serialize_to_file(const xml_parser_node *tree, const char *path);

/* A new element called name with value (copied; NULL for none), appended as the
 * parent's last child when a parent is given. Returns NULL when name is NULL or memory
 * runs out. */
xml_parser_node *xml_parser_node_create(xml_parser_node *parent, const char *name, const char *value);

/* Unlinks the node from its parent and siblings and frees it with its subtree; NULL is
 * accepted. */
void xml_parser_node_delete(xml_parser_node *node);

/* The value of the first direct child called name when that child is a leaf, else NULL. */
const char *xml_parser_get_value(const xml_parser_node *node, const char *name);

/* The value of the leaf reached by following the first child of each name in turn; the
 * names end with a NULL. NULL when the path or the leaf is missing. */
const char *xml_parser_get_value_va(const xml_parser_node *node, ...) __attribute__((sentinel));

/* The element reached by the path of names (ending with a NULL). With direction 1 each
 * level is searched from the first child forwards, with 0 from the last child backwards;
 * when the rest of the path fails below a match, the search goes on with the next match
 * at that level. NULL when no element matches the whole path. */
xml_parser_node *xml_parser_node_find_va(const xml_parser_node *node, int direction, ...)
    __attribute__((sentinel));

/* The first direct child called name, or NULL. */
xml_parser_node *xml_parser_node_find_child(const xml_parser_node *node, const char *name);

/* Without a sibling, the first child of node called name; with a sibling, the next
 * sibling after it called name. NULL when there is none. Walks all children of one name
 * in document order. */
xml_parser_node *xml_parser_node_find_last(const xml_parser_node *node, const xml_parser_node *sibling,
                                           const char *name);

#ifdef __cplusplus
}
#endif

#endif
