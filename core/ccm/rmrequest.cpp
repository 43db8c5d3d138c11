// Resource requests, profile sources over request data, and the 16-byte
// identities by which profiles and threshold sets are recognised.
#include <cstring>

#include "core/ccm/csicc.h"
#include "core/ccm/md5.h"
#include "core/ccm/rmbuiltin.h"
#include "core/ccm/rmutil.h"

namespace {

int NamedOpen(RMProfileSource*) { return -16; }
int NamedRead(RMProfileSource*, uint32_t, uint32_t, void*) { return -16; }
int NamedClose(RMProfileSource*, int) { return -16; }

}  // namespace

// The context's key is copied as it stands, so it has to be built before this call. The request is
// not complete yet: source, dataKind and the data are still zero, and RMResourceRequestCheck
// refuses it until they are filled in. The caller's data is kept by pointer, not copied.
int32_t RMResourceRequestInit(RMResourceRequest* r, RMInfo* context, int32_t kind, int32_t code, int32_t intent,
                              DLColorFormat format, void* callerData, int32_t callerSize) {
  if (!r || !context) return RM_BAD_ARG;
  std::memset(r, 0, sizeof *r);
  r->kind = kind;
  r->objectType = context->objectType;
  r->code = code;
  r->intent = intent;
  std::memcpy(r->key, context->key, RM_KEY_BYTES);
  r->format = format;
  if (callerData && callerSize) {
    r->callerFlags |= 1;
    r->callerData = callerData;
    r->callerSize = callerSize;
  }
  return RM_OK;
}

int32_t RMResourceRequestCheck(const RMResourceRequest* r) {
  if (!r) return RM_BAD_ARG;
  if (!r->kind || r->objectType < 1 || r->objectType > 7 || r->format == RM_NO_FORMAT || !r->source || !r->dataKind ||
      r->dataKind == 3)
    return RM_INCOMPLETE;
  // Data from the host is accepted only with a non-zero identity.
  if (r->source == RM_FROM_HOST && RMIdIsZero(r->identity)) return RM_INCOMPLETE;
  // Data and size must be both present or both absent.
  if ((r->data != nullptr) != (r->size != 0)) return RM_INCOMPLETE;
  return RM_OK;
}

// The source is copied by value, but the pointers in it still refer to the same data. Passing 0
// for source keeps the value already in the request.
int32_t RMRequestSetSource(RMResourceRequest* r, const RMProfileSource* ps, int32_t source) {
  if (!r || !ps || !RMProfileSourceValid(ps)) return RM_BAD_ARG;
  r->profile = *ps;
  r->dataKind = ps->kind;
  if (source) r->source = source;
  return RM_OK;
}

int32_t RMProfileSourceInit(RMProfileSource* ps, RMInfo* context, int32_t kind, int32_t dataKind, const void* data,
                            int32_t readerKind, uint32_t size) {
  if (!ps || !context || readerKind != 2) return RM_BAD_ARG;
  std::memset(ps, 0, sizeof *ps);
  // A missing pointer and the literal name NULL both ask for a built-in table, which is available
  // here for codes 41 and 42 alone.
  const bool none = !data || (dataKind == RM_DATA_NAME && std::strcmp(static_cast<const char*>(data), "NULL") == 0);
  if (none) {
    const int32_t code = kind >= 1 && kind <= 4 ? context->code[kind - 1] : 0;
    if (code != 41 && code != 42) return RM_BAD_ARG;
    // This temporary request carries the kind and code in and the table's address and size out;
    // nothing else of it is kept.
    RMResourceRequest r{};
    r.kind = kind;
    r.code = code;
    if (RMBuiltinTableAttach(&r) != RM_OK || !r.data) return RM_BAD_ARG;
    ps->kind = RM_SOURCE_MEMORY;
    ps->data = r.data;
    ps->dataSize = uint32_t(r.size);
  } else if (dataKind == RM_DATA_MEMORY) {
    ps->kind = RM_SOURCE_MEMORY;
    ps->data = const_cast<void*>(data);
    ps->dataSize = size;
  } else if (dataKind == RM_DATA_NAME) {
    // Named profiles cannot be read here: every callback fails.
    ps->kind = RM_SOURCE_NAMED;
    ps->named = 1;
    ps->name = static_cast<const char*>(data);
    ps->open = NamedOpen;
    ps->read = NamedRead;
    ps->close = NamedClose;
  } else {
    return RM_BAD_ARG;
  }
  // RMProfileSourceCheck demands this buffer setup and a non-null owner. The owner is not tested
  // here, so a context without one still gives RM_OK and the later check reports RM_INCOMPLETE.
  ps->bufferKind = 2;
  ps->bufferCallback = RMMemoryProfileReader;
  ps->owner = context->owner;
  return RM_OK;
}

int32_t RMProfileSourceCheck(const RMProfileSource* ps) {
  if (!ps) return RM_BAD_ARG;
  if (ps->kind < 0 || ps->kind > 2) return RM_UNSUPPORTED;
  if (ps->kind == RM_SOURCE_NONE) return RM_NOTHING;
  if (!ps->owner) return RM_INCOMPLETE;
  if (ps->kind == RM_SOURCE_MEMORY && !ps->data) return RM_INCOMPLETE;
  if (ps->kind == RM_SOURCE_NAMED && (!ps->name || !ps->open || !ps->read || !ps->close)) return RM_INCOMPLETE;
  if (ps->bufferKind == 0) return RM_NOTHING;
  // The buffer size and flag must be both zero or both non-zero.
  if (ps->bufferKind == 1 || !ps->bufferCallback || ((ps->bufferSize != 0) != (ps->bufferFlag != 0)))
    return RM_INCOMPLETE;
  return RM_OK;
}

bool RMProfileSourceValid(const RMProfileSource* ps) { return RMProfileSourceCheck(ps) == RM_OK; }

// The identity is 255, the low byte of the code, the class byte and 13 zero bytes.
// RMIsSyntheticFor rebuilds the same pattern to recognise it, so the layout must change in this
// one place.
void RMSpecHeaderInit(uint8_t* identity, int32_t code, int32_t classByte) {
  if (!identity) return;
  std::memset(identity, 0, 16);
  identity[0] = 255;
  identity[1] = uint8_t(code);
  identity[2] = uint8_t(classByte);
}

bool RMIsSyntheticFor(const uint8_t* identity, int32_t code, int32_t engine) {
  if (!identity || !RMIsDeviceSpaceCode(code)) return false;
  uint8_t expect[16];
  RMSpecHeaderInit(expect, code, RMEngineClass(engine));
  return std::memcmp(identity, expect, 16) == 0;
}

// The identity is made in one of three ways: a synthetic header for a device space without data,
// the profile ID for other requests of kinds 1 to 4, or an MD5 digest of the thresholds for kind
// 9.
int32_t RMColorSpecDigest(uint8_t* identityOut, RMProfileSource* ps, const RMResourceRequest* r) {
  if (!identityOut || !r) return RM_BAD_ARG;
  const int32_t kind = r->kind;
  if (kind >= 1 && kind <= 4) {
    if (!ps) return RM_BAD_ARG;
    int32_t rc = RMProfileSourceCheck(ps);
    if (rc != RM_OK) return rc;
  }
  if (r->source != RM_FROM_HANDLER && r->source != RM_FROM_CALLER) return RM_BAD_ARG;
  if (kind >= 1 && kind <= 3 && RMIsDeviceSpaceCode(r->code) && !r->data) {
    // Class 4 is what RMEngineClass gives for engine 4, so RMIsSyntheticFor recognises this
    // identity for that engine and no other.
    RMSpecHeaderInit(identityOut, r->code, 4);
    return RM_OK;
  }
  if (kind >= 1 && kind <= 4) {
    // The ID goes to a local buffer first, so a failed read leaves identityOut unchanged.
    uint8_t id[16];
    if (CSICCGetProfileID(ps, 0, 0, id) != 0) return RM_BAD_PROFILE;
    std::memcpy(identityOut, id, 16);
    return RM_OK;
  }
  if (kind == 9 && r->data && r->size) {
    MD5_CTX md5;
    MD5Init(&md5);
    // The flags decide how the data is laid out: four host entries, or a threshold set with
    // separate headers. Both branches hash width times height bytes per entry, in entry order, and
    // skip entries without data.
    if (r->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT)) {
      const auto* e = static_cast<const RMHostThresholdEntry*>(r->data);
      for (int i = 0; i < 4; ++i)
        if (e[i].data && e[i].width > 0 && e[i].height > 0)
          MD5Update(&md5, static_cast<const uint8_t*>(e[i].data), size_t(e[i].width) * size_t(e[i].height));
    } else {
      const auto* set = static_cast<const RMThresholdSet*>(r->data);
      for (const RMThresholdEntry& e : set->entries)
        if (e.header && e.data) MD5Update(&md5, e.data, size_t(e.header->width) * e.header->height);
    }
    MD5Final(identityOut, &md5);
    return RM_OK;
  }
  // Other kinds, and kind 9 without data, succeed without writing identityOut, so the caller must
  // not assume it was filled.
  return RM_OK;
}
