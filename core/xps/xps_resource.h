// The objects page elements yield: every one starts with the shared-object
// header, a kind and the element's x:Key (owned, or NULL). Drawables (the
// objects of Canvas, Path and Glyphs) add their draw operation.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"

struct XPSJob;
struct PDIState;

enum : int32_t {
  XPS_RESOURCE_DRAWABLE = 1,
  XPS_RESOURCE_DICTIONARY = 4,
};

struct XPSResource {
  CoreRefObject ref;
  int32_t kind;
  char* key;
};

struct XPSDrawable;
// 0, or 1 when drawn or deferred; any other result code on failure.
typedef int32_t (*XPSDrawFn)(XPSDrawable* drawable, XPSJob* job, PDIState* state);

struct XPSDrawable {
  XPSResource resource;
  XPSDrawFn draw;
};
