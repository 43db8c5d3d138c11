// Reference-counted objects of the XPS layer.
#pragma once

#include <cstdint>

// The header every shared object of the rendering core starts with: a count
// (1 at creation) and the destroy operation the last release runs. The display
// list layer shares this record; the guard lets whichever header comes first
// declare it.
#ifndef KESH_CORE_REF_OBJECT_DECLARED
#define KESH_CORE_REF_OBJECT_DECLARED
struct CoreRefObject;
typedef void (*CoreDestroyFunc)(void* object);
struct CoreRefObject {
  int32_t refCount;
  CoreDestroyFunc destroy;
};
#endif

// Adds one reference to an object whose first member is a CoreRefObject.
template <typename T>
inline T* XPSRefAdd(T* object) {
  ++reinterpret_cast<CoreRefObject*>(object)->refCount;
  return object;
}

// Drops one reference; the release that finds the count at 1 destroys.
inline void XPSRelease(void* object) {
  if (!object) return;
  auto* ref = static_cast<CoreRefObject*>(object);
  if (ref->refCount > 1) {
    --ref->refCount;
    return;
  }
  ref->refCount = 0;
  if (ref->destroy) ref->destroy(object);
}
