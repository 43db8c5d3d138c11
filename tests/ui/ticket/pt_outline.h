// A print-schema document as an outline, read by libxml2 from the saved text:
// one line per framework element (Feature, Option, Property, ScoredProperty,
// ParameterRef, ParameterDef, ...), indented two spaces per level below the
// root, with its name resolved through the declarations in scope and written
// with a fixed tag for the namespace (psk, psf, xsd, priv; an unresolved
// prefix stays as "?prefix:"), and the text of its Value after "=" (QName
// values resolved the same way). Value elements are folded into their parent.
//
//   Feature priv:JobDerLogJob
//     Property psf:SelectionType=psk:PickOne
//     Property psk:DisplayName=Log Job
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "core/xps/markup/xps_namespaces.h"

namespace pt_outline {

inline std::string Tag(const std::string& uri) {
  if (uri == "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords") return "psk";
  if (uri == "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework") return "psf";
  if (uri == "http://www.w3.org/2001/XMLSchema") return "xsd";
  if (uri == KESH_PRIVATE_NAMESPACE) return "priv";
  return "{" + uri + "}";
}

// "tag:local" for a QName in the scope of `node`.
inline std::string Resolve(xmlDocPtr doc, xmlNodePtr node, const std::string& qname) {
  size_t colon = qname.find(':');
  std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  xmlNsPtr ns = xmlSearchNs(doc, node, prefix.empty() ? nullptr : BAD_CAST prefix.c_str());
  if (!ns || !ns->href) return "?" + prefix + ":" + local;
  return Tag(reinterpret_cast<const char*>(ns->href)) + ":" + local;
}

inline std::string Text(xmlNodePtr node) {
  xmlChar* t = xmlNodeGetContent(node);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

inline bool Framework(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         Tag(reinterpret_cast<const char*>(n->ns->href)) == "psf";
}

inline void Walk(xmlDocPtr doc, xmlNodePtr parent, int depth, std::vector<std::string>* out) {
  for (xmlNodePtr n = parent->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::string kind = reinterpret_cast<const char*>(n->name);
    if (Framework(n) && kind == "Value") continue;
    std::string line(size_t(depth) * 2, ' ');
    line += Framework(n) ? kind : "?" + kind;
    xmlChar* name = xmlGetProp(n, BAD_CAST "name");
    if (name) line += " " + Resolve(doc, n, reinterpret_cast<const char*>(name));
    else if (kind == "Feature" || kind == "Option" || kind == "ParameterDef") line += " (no name)";
    xmlFree(name);
    for (xmlNodePtr v = n->children; v; v = v->next) {
      if (!Framework(v) || std::string(reinterpret_cast<const char*>(v->name)) != "Value") continue;
      std::string text = Text(v);
      xmlChar* type = xmlGetNsProp(v, BAD_CAST "type", BAD_CAST "http://www.w3.org/2001/XMLSchema-instance");
      bool qname = type && Resolve(doc, v, reinterpret_cast<const char*>(type)) == "xsd:QName";
      xmlFree(type);
      line += "=" + (qname ? Resolve(doc, v, text) : text);
      break;
    }
    out->push_back(line);
    Walk(doc, n, depth + 1, out);
  }
}

// The outline of everything under the root; {"(not parsed)"} for bad text.
inline std::vector<std::string> Outline(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  if (!doc) return {"(not parsed)"};
  std::vector<std::string> out;
  if (xmlNodePtr root = xmlDocGetRootElement(doc)) Walk(doc, root, 0, &out);
  xmlFreeDoc(doc);
  return out;
}

// The lines of the outline that are not indented (what hangs off the root).
inline std::vector<std::string> Top(const std::vector<std::string>& outline) {
  std::vector<std::string> top;
  for (const std::string& line : outline)
    if (!line.empty() && line[0] != ' ') top.push_back(line);
  return top;
}

}  // namespace pt_outline
