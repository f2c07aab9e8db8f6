/* The loader of documents for the canonical writer: reads an XML document (UTF-8, no
 * network, no external or internal DTD use, only the predefined entities and character
 * references) into an ordinary Mini-XML tree and records, for every element, its local
 * name and its two source texts:
 *
 *   text after the start tag  what stood between the start tag and the first child
 *                             element (for a leaf: its whole content), or NULL
 *   text after the end tag    what stood between the end tag and the next sibling element
 *                             or the parent's end tag, or NULL (always NULL for the
 *                             document element)
 *
 * The texts hold the source with references replaced by their characters and line ends
 * normalised (a carriage return before a line feed is removed, a lone one becomes a line
 * feed); comments stay in them with their "<!--" and "-->" markers, and the loader notes
 * where each one stands, so that the canonical writer tells them from character data that
 * reads the same ("&lt;!-- x --&gt;" in the source, or a CDATA section). Attribute values are
 * normalised as XML prescribes (white space characters become spaces, references are
 * replaced).
 *
 * Tree: with an XML declaration the top node is an element named as Mini-XML names it
 * ("?xml version=..."), holding a "!DOCTYPE ..." element when the document has one and
 * the document element; without one the top node is the document element. Comments are
 * kept only in the texts (no comment nodes); CDATA sections and character data become
 * opaque nodes; a processing instruction inside the document element becomes a "?..."
 * element (the canonical writer refuses it). The values hang on the elements' user-data
 * pointers: do not set user data on the elements of a loaded document, and do not move
 * its nodes into other trees.
 *
 * A document is used from one thread at a time. */
#ifndef MXML_C14N_LOAD_H
#define MXML_C14N_LOAD_H

#include <stddef.h>

#include <mxml.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded document: the tree and the store of its element values. */
typedef struct mxml_c14n_doc_s mxml_c14n_doc_t;

/* Loads the length bytes at text. Returns a new document that the caller frees with
 * mxmlC14nDocDelete, or NULL with the reason ("line N: ...") in error (errorsize bytes,
 * always terminated; error may be NULL). */
mxml_c14n_doc_t *mxmlC14nLoadString(const char *text, size_t length, char *error, size_t errorsize);

/* Loads the file at path as mxmlC14nLoadString does; the reason names the path. */
mxml_c14n_doc_t *mxmlC14nLoadFile(const char *path, char *error, size_t errorsize);

/* Frees the tree and the store; NULL is accepted. */
void mxmlC14nDocDelete(mxml_c14n_doc_t *doc);

/* The top node of the tree (see above), owned by the document. */
mxml_node_t *mxmlC14nDocTop(const mxml_c14n_doc_t *doc);

/* The document element, owned by the document. */
mxml_node_t *mxmlC14nDocRoot(const mxml_c14n_doc_t *doc);

/* The element values. The local name of an element without recorded values is computed
 * from its name (the part after the first ":", or the whole name); its texts are NULL.
 * All three are NULL for NULL or a node that is not an element. Strings belong to the
 * document (or to the node for the local name). */
const char *mxml_element_local_name(mxml_node_t *element);
const char *mxml_element_text_after_start(mxml_node_t *element);
const char *mxml_element_text_after_end(mxml_node_t *element);

#ifdef __cplusplus
}
#endif

#endif
