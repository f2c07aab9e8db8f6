// Shared by the tree and the Mini-XML reading and writing of element trees.
#ifndef DCINEMA_TOOLKIT_XML_PARSER_INTERNAL_H
#define DCINEMA_TOOLKIT_XML_PARSER_INTERNAL_H

#include "dcinema-toolkit/xml_parser.h"

namespace tk {

// Links child as the last child of parent.
void append_child(xml_parser_node *parent, xml_parser_node *child);

// Frees node and its subtree (node must already be unlinked or be a root).
void free_subtree(xml_parser_node *node);

}  // namespace tk

#endif
