/*
 * Manages RMInfo contexts: reference-counted records of colour codes, intents, resolution and host
 * pointers, linked into circular rings. A new context is a ring of one, cloning inserts a copy
 * beside its source, and clearing closes the gap it leaves. Contexts share their space, data and
 * handler objects by reference count, so copying adds references and clearing gives them back.
 * Attribute reads and writes go through one flag-to-field lookup, and a changed code drops the
 * space object held for it. The remaining functions translate between flags, kinds, intents,
 * resolutions and colour codes without touching a context.
 */
#include "core/ccm/rminfo.h"

#include <cmath>
#include <cstring>

namespace {

PMContext* OwnerMemory(const PDIState* owner) { return owner ? owner->memory : nullptr; }

void ReleaseShared(void* object) { CoreRefReleaseIf(object); }

void AddRefShared(void* object) {
  if (object) CoreRefAddRef(object);
}

// Address and width of the attribute a flag names; null for an unknown flag.
void* AttrSlot(RMInfo* c, uint32_t flag, size_t* width) {
  *width = 4;
  switch (flag) {
    case RM_ATTR_OBJECT_TYPE: return &c->objectType;
    case RM_ATTR_CODE1: return &c->code[0];
    case RM_ATTR_CODE2: return &c->code[1];
    case RM_ATTR_CODE3: return &c->code[2];
    case RM_ATTR_CODE4: return &c->code[3];
    case RM_ATTR_CLASS_A: return &c->classA;
    case RM_ATTR_CLASS_B: return &c->classB;
    case RM_ATTR_INTENT1: return &c->intent[0];
    case RM_ATTR_INTENT2: return &c->intent[1];
    case RM_ATTR_INTENT3: return &c->intent[2];
    case RM_ATTR_INTENT4: return &c->intent[3];
    // Eight bytes cover both resolution entries, so the pair is compared and copied as one value.
    case RM_ATTR_RESOLUTION: *width = 8; return c->resolutionIndex;
    case RM_ATTR_RASTER_C: return &c->rasterC;
    case RM_ATTR_BITS: *width = 1; return &c->bitsPerComponent;
    case RM_ATTR_ENGINE: return &c->engineId;
    case RM_ATTR_HOST_CONTEXT: *width = 8; return &c->hostContext;
    case RM_ATTR_HOST_CALLBACK: *width = 8; return &c->hostCallback;
    case RM_ATTR_USER_POINTER: *width = 8; return &c->userPointer;
    default: return nullptr;
  }
}

// Widths must agree with AttrSlot, since callers size their buffers by flag alone. A flag not
// listed here counts as 4 bytes instead of being rejected.
size_t AttrWidth(uint32_t flag) {
  switch (flag) {
    case RM_ATTR_RESOLUTION:
    case RM_ATTR_HOST_CONTEXT:
    case RM_ATTR_HOST_CALLBACK:
    case RM_ATTR_USER_POINTER: return 8;
    case RM_ATTR_BITS: return 1;
    default: return 4;
  }
}

}  // namespace

// Returns null when the owner is null, has no memory context, or the allocation fails. Without
// defaults, the attributes stay zero.
RMInfo* RMInfoNew(PDIState* owner, int32_t engineId, int32_t withDefaults) {
  PMContext* memory = OwnerMemory(owner);
  if (!memory) return nullptr;
  auto* c = static_cast<RMInfo*>(PMAlloc(memory, sizeof(RMInfo), PM_CLASS_GRAPHICS, PM_HERE));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  // Defaults go in before the owner is set, because the branch without a template nulls the owner
  // field.
  if (withDefaults) RMInfoInitDefaults(c, nullptr, engineId);
  c->refCount = 1;
  // Pointing at itself makes this a ring of one, which the ring walks rely on to terminate.
  c->next = c;
  c->destroy = RMInfoDestroy;
  c->owner = owner;
  return c;
}

int32_t RMInfoAlloc(PDIState* owner, RMInfo** out) {
  if (!owner || !out) return RM_BAD_ARG;
  *out = RMInfoNew(owner, 0, 0);
  return *out ? RM_OK : RM_NO_MEMORY;
}

// Returns no status: a failed creation shows only as null in *out.
void RMInfoCreate(int32_t engineId, RMInfo** out, PDIState* owner) {
  if (out) *out = RMInfoNew(owner, engineId, 1);
}

// The copy comes from the same owner's memory and starts with its own single reference, whatever
// the count on the source.
RMInfo* RMInfoClone(RMInfo* context) {
  if (!context || !OwnerMemory(context->owner)) return nullptr;
  auto* c = static_cast<RMInfo*>(PMAlloc(context->owner->memory, sizeof(RMInfo), PM_CLASS_GRAPHICS, PM_HERE));
  if (!c) return nullptr;
  *c = *context;
  c->refCount = 1;
  c->destroy = RMInfoDestroy;
  // The structure copy duplicated these pointers, so the clone needs its own reference to each;
  // otherwise clearing one context would release objects the other still uses.
  AddRefShared(c->inputSpace);
  AddRefShared(c->targetSpace);
  AddRefShared(c->data);
  AddRefShared(c->handlers);
  // Inserts the clone right after its source: A→B becomes A→clone→B. A ring of one becomes a ring
  // of two.
  c->next = context->next;
  context->next = c;
  return c;
}

// Fills the attributes from template t, or with fixed defaults when t is null; engineId is used
// only in the second case. Reference count, ring link and destroy hook are left alone.
void RMInfoInitDefaults(RMInfo* c, const RMInfo* t, int32_t engineId) {
  if (!c) return;
  if (t) {
    std::memcpy(c->code, t->code, sizeof c->code);
    // References are added before the old ones are released, so an object held by both contexts
    // cannot drop to zero in between.
    AddRefShared(t->inputSpace);
    AddRefShared(t->targetSpace);
    ReleaseShared(c->inputSpace);
    ReleaseShared(c->targetSpace);
    c->inputSpace = t->inputSpace;
    c->targetSpace = t->targetSpace;
    c->objectType = t->objectType;
    c->classA = t->classA;
    c->classB = t->classB;
    std::memcpy(c->intent, t->intent, sizeof c->intent);
    std::memcpy(c->resolutionIndex, t->resolutionIndex, sizeof c->resolutionIndex);
    c->rasterC = t->rasterC;
    c->bitsPerComponent = t->bitsPerComponent;
    c->engineId = t->engineId;
    c->hostContext = t->hostContext;
    c->hostCallback = t->hostCallback;
    c->userPointer = t->userPointer;
    AddRefShared(t->handlers);
    ReleaseShared(c->handlers);
    c->handlers = t->handlers;
    c->owner = t->owner;
  } else {
    c->objectType = 2;
    c->classA = 2;
    c->classB = 2;
    for (int32_t& i : c->intent) i = 6;
    // Index 7 is 600 in the RMResolutionIndex table.
    c->resolutionIndex[0] = c->resolutionIndex[1] = 7;
    c->rasterC = 1;
    c->bitsPerComponent = 8;
    c->engineId = engineId;
    c->hostContext = nullptr;
    c->hostCallback = nullptr;
    c->handlers = nullptr;
    c->owner = nullptr;
  }
  c->data = nullptr;
  c->ready = 0;
}

// Releases the shared objects and leaves the ring, but keeps the memory allocated, so the caller
// still has to free it.
void RMInfoClear(RMInfo* c) {
  if (!c) return;
  ReleaseShared(c->inputSpace);
  ReleaseShared(c->targetSpace);
  ReleaseShared(c->data);
  ReleaseShared(c->handlers);
  // Unlink: the member whose next is this context takes its next.
  if (c->next && c->next != c) {
    // The ring is singly linked, so finding the predecessor means walking round it. Clearing A in
    // A→B→C→A stops at C, whose next then becomes B.
    RMInfo* p = c->next;
    while (p && p->next != c && p != c) p = p->next;
    if (p && p->next == c) p->next = c->next;
  }
  // This also zeroes the ring link, reference count and destroy hook, so the context must be set
  // up again before reuse.
  std::memset(c, 0, sizeof *c);
}

void RMInfoDestroy(RMInfo* c) {
  if (!c) return;
  RMInfoClear(c);
  CoreFree(c);
}

// With dropReference zero, the contents are cleared at once, regardless of the count, and the
// memory is kept. Otherwise one reference goes, and the destroy hook runs when the count was 1
// before the decrement.
int32_t RMObjectRelease(RMInfo* c, int32_t dropReference) {
  if (!c) return RM_BAD_ARG;
  if (!dropReference) {
    RMInfoClear(c);
  } else if (c->refCount-- == 1 && c->destroy) {
    c->destroy(c);
  }
  return RM_OK;
}

// Drops one reference from each member. Members with further references survive and stay linked to
// each other.
int32_t RMInfoRingRelease(RMInfo* context) {
  if (!context) return RM_BAD_ARG;
  // Count the members first: a release may unlink and free a member, but
  // leaves the next pointer taken before it valid.
  size_t members = 1;
  for (RMInfo* c = context->next; c != context; c = c->next) {
    // A null link means the ring is broken, for example because the context was cleared; nothing
    // has been released at this point.
    if (!c) return RM_NOT_FOUND;
    ++members;
  }
  RMInfo* c = context;
  for (size_t i = 0; i < members; ++i) {
    RMInfo* next = c->next;
    int32_t rc = RMObjectRelease(c, 1);
    if (rc != RM_OK) return rc;
    c = next;
  }
  return RM_OK;
}

int32_t RMInfoRingRelease2(void*, RMInfo* context) { return RMInfoRingRelease(context); }

int32_t RMAttrValueCopy(uint32_t flag, void* to, const void* from) {
  if (!to || !from) return RM_BAD_ARG;
  std::memcpy(to, from, AttrWidth(flag));
  return RM_OK;
}

// Writes one attribute and reports through changedOut, which may be null, whether its bytes
// differed.
int32_t RMInfoAttrStore(RMInfo* c, const void* value, uint32_t flag, int32_t* changedOut) {
  if (!c || !value) return RM_BAD_ARG;
  size_t width = 0;
  void* slot = AttrSlot(c, flag, &width);
  if (!slot) return RM_UNKNOWN_FLAG;
  int32_t changed = std::memcmp(slot, value, width) != 0;
  std::memcpy(slot, value, width);
  // The space object belongs to the old code, so it is dropped when the code changes. Storing the
  // same code again keeps it.
  if (changed && flag == RM_ATTR_CODE1 && c->inputSpace) {
    ReleaseShared(c->inputSpace);
    c->inputSpace = nullptr;
  }
  if (changed && flag == RM_ATTR_CODE2 && c->targetSpace) {
    ReleaseShared(c->targetSpace);
    c->targetSpace = nullptr;
  }
  if (changedOut) *changedOut = changed;
  return RM_OK;
}

int32_t RMSetAttr(RMInfo* context, uint32_t flag, const void* value) {
  if (!context || !value) return RM_BAD_ARG;
  return RMInfoAttrStore(context, value, flag, nullptr);
}

int32_t RMInfoAttrCopy(const RMInfo* from, RMInfo* to, uint32_t flag) {
  if (!from || !to) return RM_BAD_ARG;
  size_t width = 0;
  void* src = AttrSlot(const_cast<RMInfo*>(from), flag, &width);
  if (!src) return RM_UNKNOWN_FLAG;
  int32_t changed = 0;
  return RMInfoAttrStore(to, src, flag, &changed);
}

// Copies one attribute from the first ring member with objectType 7, searching from the context
// itself. If the context is that member, or none exists, nothing changes and the result is still
// RM_OK.
int32_t RMInfoAttrFromBase(RMInfo* context, uint32_t flag) {
  if (!context) return RM_BAD_ARG;
  RMInfo* c = context;
  do {
    if (c->objectType == 7) return c == context ? RM_OK : RMInfoAttrCopy(c, context, flag);
    c = c->next;
  } while (c && c != context);
  return RM_OK;
}

int32_t RMKindFromAttr(uint32_t flag) {
  switch (flag) {
    case 1: case 32: return 7;
    case 2: case 128: return 1;
    case 4: case 256: return 2;
    case 8: case 512: return 3;
    case 16: case 1024: return 4;
    case 64: case 2048: case 8192: return 9;
    case 4096: return 8;
    default: return 0;
  }
}

// A nonzero full accepts the whole RMKindFromAttr table; otherwise only five values count. For
// example, 128 gives kind 1 with full set and 0 without.
int32_t RMKindFromSpaceType(int32_t spaceType, int32_t full) {
  if (full) return RMKindFromAttr(static_cast<uint32_t>(spaceType));
  switch (spaceType) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 64: return 9;
    default: return 0;
  }
}

int32_t RMInfoCodeGet(const RMInfo* c, int32_t kind, int32_t* out) {
  if (!c || !out || kind < 1 || kind > 4) return RM_BAD_ARG;
  *out = c->code[kind - 1];
  return RM_OK;
}

int32_t RMInfoCodeSlot(RMInfo* c, int32_t kind, int32_t** out) {
  if (!c || !out || kind < 1 || kind > 4) return RM_BAD_ARG;
  *out = &c->code[kind - 1];
  return RM_OK;
}

// Space type 8 maps to kind 3 and so reads code[2]. Type 64 maps to kind 9, which has no code, and
// is rejected.
int32_t RMInfoCodeForSpaceType(const RMInfo* c, int32_t spaceType, int32_t* out) {
  int32_t kind = RMKindFromSpaceType(spaceType, 0);
  if (kind < 1 || kind > 4) return RM_BAD_ARG;
  return RMInfoCodeGet(c, kind, out);
}

// Only kinds 1 and 2 have a slot. Kinds 3 to 9 return RM_OK with a null *out, so callers must
// check the pointer as well as the status.
int32_t RMInfoKindSlot(RMInfo* c, int32_t kind, RMSpaceInstance*** out) {
  if (!c || !out || kind < 1 || kind > 9) return RM_BAD_ARG;
  *out = kind == 1 ? &c->inputSpace : kind == 2 ? &c->targetSpace : nullptr;
  return RM_OK;
}

// Kinds 4 to 9 share the fourth intent; 0 means a null context or a kind out of range.
int32_t RMInfoIntentForKind(const RMInfo* c, int32_t kind) {
  if (!c || kind < 1 || kind > 9) return 0;
  return kind <= 3 ? c->intent[kind - 1] : c->intent[3];
}

// Incomplete means marked ready while holding no data object.
int32_t RMInfoBusyCheck(const RMInfo* c) {
  if (!c) return RM_BAD_ARG;
  return c->ready && !c->data ? RM_INCOMPLETE : RM_OK;
}

// Several intents collapse onto index 1, so the trip through RMIntentFromIndex is lossy: 7 becomes
// 1, which comes back as 4. Unknown intents give -1, which maps back to 0.
int32_t RMIntentIndex(int32_t intent) {
  switch (intent) {
    case 6: return 0;
    case 5: return 2;
    case 3: return 3;
    case 1: case 2: case 4: case 7: return 1;
    default: return -1;
  }
}

int32_t RMIntentFromIndex(int32_t iccIntent) {
  static constexpr int32_t kIntents[4] = {6, 4, 5, 3};
  return iccIntent >= 0 && iccIntent < 4 ? kIntents[iccIntent] : 0;
}

// Matches within half a unit, so 200.4 finds index 4 and 201 finds nothing. Index 0 stands for
// both a value near zero and no match.
int32_t RMResolutionIndex(float dpi) {
  static constexpr float kDpi[12] = {0, 75, 150, 196, 200, 203, 300, 600, 1200, 1600, 1800, 2400};
  for (int32_t i = 0; i < 12; ++i)
    if (std::fabs(dpi - kDpi[i]) <= 0.5f) return i;
  return 0;
}

bool RMIsDynamicColorSpace(int32_t code) { return code >= 257 && code <= 65534; }
bool RMIsDeviceSpaceCode(int32_t code) { return code == 18 || (code >= 39 && code <= 44); }
bool RMIsBuiltinRGBOrLab(int32_t code) { return code == 18 || code == 41 || code == 42; }
bool RMIsLabOrScGray(int32_t code) { return code == 18 || code == 40; }
bool RMIsDefaultDeviceCode(int32_t code) { return code == 39 || code == 43 || code == 44; }
// Code 45 qualifies in either mode; the others count only when profileOnly is zero. Code 40 is
// left out of the range.
bool RMIsProfileBackedCode(int32_t code, int32_t profileOnly) {
  if (code == 45) return true;
  return !profileOnly && (code == 39 || (code >= 41 && code <= 44));
}

// The caller's string must equal the interface version exactly, while own needs to agree only up
// to its first dot. Comparing lengths first keeps a leading 1 from matching 12.
int32_t RMCheckVersion(const char* caller, const char* own) {
  if (!caller || !own || std::strcmp(caller, RM_INTERFACE_VERSION) != 0) return 0;
  const char* dc = std::strchr(caller, '.');
  const char* dow = std::strchr(own, '.');
  size_t lc = dc ? static_cast<size_t>(dc - caller) : std::strlen(caller);
  size_t lo = dow ? static_cast<size_t>(dow - own) : std::strlen(own);
  return lc == lo && std::memcmp(caller, own, lc) == 0 ? 1 : 0;
}

int32_t RMKindListInit(RMKindList* list) {
  if (!list) return RM_BAD_ARG;
  list->count = 10;
  // Each entry holds its own index, giving kinds 0 to 9 in order.
  for (int32_t i = 0; i < 10; ++i) list->kinds[i] = i;
  return RM_OK;
}
