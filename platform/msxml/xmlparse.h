// Whole-document parsing with libxml2 for XML the stand-ins read: a document
// type declaration stops the parse and fails it (no entity is expanded,
// nothing is loaded), and nothing is fetched from the network.
#pragma once

#include <libxml/tree.h>

#include <string>

// The document (free it with xmlFreeDoc), or null when the text is not
// well-formed, declares a document type or has no root element; *error (when
// given) then says why, with the line ("line 3: Opening and ending tag mismatch").
xmlDocPtr KeshXmlParseNoDtd(const std::string& text, std::string* error);
