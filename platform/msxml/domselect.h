// Pieces shared inside the MSXML stand-in by the two DOM document classes:
// the node list that selectNodes hands out, and the rewriting of the older
// class's 0-based positions into XPath's 1-based ones.
#pragma once

#include <string>
#include <vector>

#include "platform/msxml/domdocument.h"

// A list over the given nodes, taking over their references (released on
// failure too).
HRESULT KeshCreateNodeList(std::vector<IXMLDOMNode*>&& nodes, IXMLDOMNodeList** list);

// The expression with every numeric predicate ("[0]", "[ 12 ]") counted one
// higher, so that positions counted from 0 select under XPath 1.0. Quoted
// literals are left alone.
std::string KeshXPathFromZeroBased(const std::string& expression);
