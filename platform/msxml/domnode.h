// Inside the MSXML stand-ins: the libxml2 node behind a DOM node, and the
// bookkeeping a document keeps for the nodes it made.
#pragma once

#include <libxml/tree.h>

#include <memory>

#include "platform/com.h"

// Answered by every node and document of the DOM stand-in (through
// QueryInterface, so it works across copies of this code in one process).
struct IKeshDomNode : IUnknown {
  // The libxml2 node (the xmlDoc for a document); null for a namespace
  // declaration seen as an attribute and for an empty document. Valid while
  // the caller holds a reference to this object.
  virtual xmlNodePtr KeshXmlNode() = 0;
};
KESH_INTERFACE_IID(IKeshDomNode, "B0672E98-501E-42FE-8E69-E37EAB8C13A3");

// The libxml2 node behind a DOM node, or null when it has none.
xmlNodePtr KeshXmlNodeOf(IUnknown* node);
