/* Everything of the XML object model. */
#ifndef AXIOM_H
#define AXIOM_H

#include "axiom_node.h"
#include "axiom_namespace.h"
#include "axiom_attribute.h"
#include "axiom_element.h"
#include "axiom_text.h"
#include "axiom_data_source.h"

#endif
