// Ticket texts for the ticket-to-DEVMODE tests: a psf:PrintTicket declaring
// the framework, keywords, schema and schema-instance namespaces and the
// driver's namespace under a prefix of the test's choice, around a body.
#pragma once

#include <string>

#include "core/xps/markup/xps_namespaces.h"

namespace pt_texts {

inline std::string Ticket(const std::string& body, const std::string& privatePrefix = "ns0000") {
  std::string priv = privatePrefix.empty() ? "" : " xmlns:" + privatePrefix + "=\"" KESH_PRIVATE_NAMESPACE "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
         " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" +
         priv + " version=\"1\">" + body + "</psf:PrintTicket>";
}

// <psf:Feature name="NAME">OPTIONS</psf:Feature>
inline std::string Feature(const std::string& name, const std::string& inside) {
  return "<psf:Feature name=\"" + name + "\">" + inside + "</psf:Feature>";
}
inline std::string Option(const std::string& name, const std::string& inside = "") {
  return "<psf:Option name=\"" + name + "\">" + inside + "</psf:Option>";
}
// A Property or ScoredProperty with a string Value.
inline std::string Text(const std::string& element, const std::string& name, const std::string& value) {
  return "<psf:" + element + " name=\"" + name + "\"><psf:Value xsi:type=\"xsd:string\">" + value + "</psf:Value></psf:" +
         element + ">";
}
inline std::string Integer(const std::string& element, const std::string& name, const std::string& value) {
  return "<psf:" + element + " name=\"" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + value +
         "</psf:Value></psf:" + element + ">";
}

}  // namespace pt_texts
