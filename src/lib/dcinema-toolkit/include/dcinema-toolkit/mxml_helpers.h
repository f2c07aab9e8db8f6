/* Helpers over Mini-XML nodes: the save whitespace callback and the text of an element's
 * children. */
#ifndef DCINEMA_TOOLKIT_MXML_HELPERS_H
#define DCINEMA_TOOLKIT_MXML_HELPERS_H

#include <stddef.h>

#include <mxml.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whitespace callback for mxmlSave*: before an element's start tag a line feed and two
 * spaces per ancestor (at most 28 spaces); nothing for a node without parent and without
 * previous sibling, a line feed alone for a parentless node with a previous sibling.
 * Before an end tag the same text when the element has an element child, else nothing.
 * Nothing at the other positions. The text is static. */
const char *mxml_formatter(mxml_node_t *node, int where);

/* Empties buffer, then appends the element's text and opaque children: a text child that
 * follows whitespace is preceded by one blank; appending stops once size - 7 characters
 * are collected, and no piece brings the text beyond size - 4 characters. The buffer is
 * always zero-terminated (size > 0) and stays empty for a NULL element. Returns buffer. */
char *copy_string_from_child(mxml_node_t *element, char *buffer, size_t size);

/* Returns the string of the element's first text or opaque child (owned by the tree), or
 * NULL. */
const char *get_string_from_child(mxml_node_t *element);

/* Returns a new copy of the element's text and opaque children joined as
 * copy_string_from_child joins them, without a length limit (an empty text when there are
 * none or the element is NULL); the caller frees it with free(). NULL when memory runs
 * out. */
char *dup_string_from_child(mxml_node_t *element);

/* Finds the first element called name below element (depth first) and converts the
 * string of its first child (at most 64 characters) as a decimal number with optional
 * leading blanks and sign, stopping at the first other character. Returns -1 when
 * element is NULL, no such element exists or it has no child string. */
int mxml_int_from_child(mxml_node_t *element, const char *name);

#ifdef __cplusplus
}
#endif

#endif
