/* The canonical writer over Mini-XML trees (W3C Canonical XML 1.0, with or without
 * comments, optionally leaving out every element called Signature as the enveloped
 * signature transform does), and the string writer of this system's ordinary saves.
 *
 * Character data comes only from the two element texts that mxmlC14nLoad* records (see
 * mxml_c14n_load.h); Mini-XML's own text nodes are ignored. Elements built in code carry
 * no texts and come out as tags only. A comment is only what the loader read as one:
 * text that merely looks like a comment ("&lt;!--" in the source, "<!--" in a CDATA
 * section) is character data and comes out escaped.
 *
 * The writers only read the tree; a tree must not be changed by another thread while one
 * of them runs. They keep no other state. Nothing is logged. */
#ifndef MXML_C14N_H
#define MXML_C14N_H

#include <stdio.h>

#include <mxml.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output callback: one byte value (0..255) and the callback data; a negative result
 * means the byte could not be written. UTF-8 sequences pass one byte at a time. */
typedef int (*mxml_c14n_putc_cb_t)(int ch, void *data);

/* Writes the canonical form of element into buffer: at most size - 1 bytes, always
 * zero-terminated when size > 0. Returns the length of the whole form (without the
 * terminator), or -1 when element is NULL or not an element or the form cannot be
 * written (a "?" element without children in the way). */
int mxmlC14nSaveString(mxml_node_t *element, char *buffer, int size, int with_comments, int skip_signatures);

/* The canonical form of element as a new string that the caller frees with free(); NULL
 * on every failure and for an empty form. A form longer than 8,190 bytes takes a second
 * pass into a buffer of its exact size. */
char *mxmlC14nSaveAllocString(mxml_node_t *element, int with_comments, int skip_signatures);

/* The canonical form of element written to stream (flushed at the end); Signature
 * elements are always written. Returns the number of bytes written or -1. */
int mxmlC14nSaveFile(mxml_node_t *element, FILE *stream, int with_comments);

/* The same written to a file descriptor through a buffer flushed at the end. Returns the
 * number of bytes written or -1. */
int mxmlC14nSaveFd(mxml_node_t *element, int fd, int with_comments);

/* Writes node and its following siblings in canonical form through cb. A "?" element
 * (the XML declaration) writes its children in its place and ends the run; one without
 * children fails. Returns 0, or -1 for a NULL node or when a byte write fails. */
int mxml_c14n_write_node(mxml_node_t *node, mxml_c14n_putc_cb_t cb, void *data, int with_comments,
                         int skip_signatures);

/* Writes text with the canonical text escapes. A bare text carries no record of where
 * comments stand, so all of it is character data: "<!-- x -->" in it comes out as
 * "&lt;!-- x --&gt;" in both modes. (The canonical saves above write the comments the
 * loader found in an element's texts verbatim with with_comments and drop them without.)
 * NULL writes nothing. Returns 0 or -1. */
int mxml_c14n_write_text(const char *text, mxml_c14n_putc_cb_t cb, void *data, int with_comments);

/* 1 when element, name and value are given and element has the attribute name with
 * exactly value (byte comparison), else 0. */
int mxml_attr_equals(mxml_node_t *element, const char *name, const char *value);

/* 1 when element or one of its ancestors has the attribute name with value, else 0. */
int mxml_ancestor_declares(mxml_node_t *element, const char *name, const char *value);

/* Sorts the attributes of element in place into canonical order: namespace declarations
 * first ("xmlns", then "xmlns:<prefix>" by prefix), then the other attributes by
 * namespace URI and local name (an attribute without prefix has no namespace and comes
 * first). */
void mxml_c14n_sort_attrs(mxml_node_t *element);

/* Writes text through cb with the escapes of an ordinary save (&amp; &lt; &gt; &quot;).
 * The text is character data throughout: a run that looks like a comment is escaped like
 * the rest, so that the document reads back with the same text. A comment of a tree is an
 * element of its own, named "!-- ... --" as Mini-XML names it, and the save below writes
 * it as it stands. Returns 0 or -1. */
int mxml_write_commented_string(const char *text, mxml_c14n_putc_cb_t cb, void *data);

/* Saves node and its subtree to stream exactly as mxmlSaveFile does with the whitespace
 * callback ws (72-column wrap, a final line feed), except that every text goes through
 * mxml_write_commented_string. Attribute values get the ordinary escapes. Returns 0 or
 * -1. */
int mxml_save_file_commented(mxml_node_t *node, FILE *stream, mxml_save_cb_t ws);

#ifdef __cplusplus
}
#endif

#endif
