// The namespaces the markup parser knows. Each text exists once, so namespaces
// compare by pointer once interned.
#pragma once

#include <cstdint>

// The driver's own namespace (its print-ticket keywords) and its ignorable twin
// (the FixedPage attribute Opaque). The second is the first with "ignorable"
// appended; everything that writes or reads them uses these two.
#define KESH_PRIVATE_NAMESPACE "http://schemas.kesh-driver.org/printing/2026/keywords"
#define KESH_PRIVATE_IGNORABLE_NAMESPACE KESH_PRIVATE_NAMESPACE "ignorable"

extern const char XPSNS_PSF[];                // Print Schema framework
extern const char XPSNS_PSK[];                // Print Schema keywords
extern const char XPSNS_XPS[];                // XPS markup
extern const char XPSNS_DC[];                 // XPS discard control
extern const char XPSNS_DS[];                 // XPS document structure
extern const char XPSNS_KEY[];                // resource-dictionary key (x:Key)
extern const char XPSNS_MC[];                 // markup compatibility
extern const char XPSNS_CT[];                 // package content types
extern const char XPSNS_CP[];                 // package core properties
extern const char XPSNS_REL[];                // package relationships
extern const char XPSNS_PRIVATE[];            // KESH_PRIVATE_NAMESPACE
extern const char XPSNS_PRIVATE_IGNORABLE[];  // KESH_PRIVATE_IGNORABLE_NAMESPACE
extern const char XPSNS_XSD[];                // XML Schema
extern const char XPSNS_XSI[];                // XML Schema instance (xsi:type)
extern const char XPSNS_XML[];                // the XML namespace (xml:lang)

struct XPSKnownNamespace {
  const char* name;
  uint32_t length;
};

constexpr int XPS_KNOWN_NAMESPACE_COUNT = 15;
extern const XPSKnownNamespace XPSKnownNamespaces[XPS_KNOWN_NAMESPACE_COUNT];

// True when the pointer is the text of one of the known namespaces.
bool XPSNamespaceIsKnown(const char* ns);
