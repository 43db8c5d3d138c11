// The objects page elements yield: every one starts with the shared-object
// header, a kind and the element's x:Key (owned, or NULL). Drawables (the
// objects of Canvas, Path and Glyphs) add their draw operation.
//
// Draw protocol: a draw consumes one reference of the drawable, so a caller
// that keeps the drawable (a deferred Canvas, a dictionary, a visual brush)
// adds one first. A fixed page and a drawing Canvas draw each child at once
// and hand it their reference.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct XPSJob;
struct PDIState;
struct XPSParser;
struct ParseStackEntry;
struct XPSElementDescriptor;
struct CoreRefObject;

enum : int32_t {
  XPS_RESOURCE_BRUSH = 0,
  XPS_RESOURCE_DRAWABLE = 1,
  XPS_RESOURCE_TRANSFORM = 2,
  XPS_RESOURCE_GEOMETRY = 3,
  XPS_RESOURCE_DICTIONARY = 4,
};

struct XPSResource {
  CoreRefObject ref;
  int32_t kind;
  char* key;
};

struct XPSDrawable;
// 0 when drawn, 1 when everything was clipped away (a success as well); any
// other result code on failure. Consumes one reference of the drawable.
typedef int32_t (*XPSDrawFn)(XPSDrawable* drawable, XPSJob* job, PDIState* state);

struct XPSDrawable {
  XPSResource resource;
  XPSDrawFn draw;
};

// The parse-stack entry of the element that owns the current property element
// (the nearest enclosing entry that is not a markup-compatibility wrapper), or
// NULL.
ParseStackEntry* XPSFindParentElement(XPSParser* parser);

// A property element's child handler: the owner must be an `owner` element
// (else 20); when its presence bit `bit` is already set the property was also
// given as an attribute: `twice` is reported with `source`, the child released
// and 16 returned. Otherwise the child's reference moves into the owner's
// attribute slot and the bit is set.
int32_t XPSPropertyElementAddChild(XPSParser* parser, const XPSElementDescriptor* owner, uint32_t bit,
                                   CoreRefObject* child, const char* source, const char* twice);

// Defines the child handler of the property element <Element>.<Property>,
// whose value fills attribute `bit` of the Element record.
#define XPS_PROPERTY_ELEMENT(Element, Property, bit, source)                                            \
  int32_t XPS##Element##_##Property##AddChild(XPSParser* parser, XPSElementRecord*, CoreRefObject* child) { \
    return XPSPropertyElementAddChild(parser, &XPSDesc_##Element, bit, child, source,                     \
                                      #Element " " #Property " attribute and " #Element "." #Property     \
                                               " element are mutually exclusive");                        \
  }
