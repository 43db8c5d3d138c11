// Reference-counted objects of the XPS layer: every stream, part, reader and
// directory starts with the core's CoreRefObject.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

// Adds one reference to an object whose first member is a CoreRefObject.
template <typename T>
inline T* XPSRefAdd(T* object) {
  CoreRefAddRef(object);
  return object;
}

// Drops one reference when the object is there; the release that finds the
// count at 1 destroys.
inline void XPSRelease(void* object) {
  if (object) CoreRefRelease(object);
}
