// The fake host and the test handlers (no test framework: the benchmarks use them too).
#include "tests/core/ccm/rmhandlers.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/ccm/md5.h"

// Supplies both outside parties of a colour data request: a host that hands out and takes back
// blocks, and handlers that carry out each step for a kind. MakeContext registers both with a
// context; the host then answers whole request sets through FakeHost::Callback, while
// TestSpaceHandler serves kinds 1 to 4 and TestScreenHandler kind 9. Both handlers pass shared
// steps such as resolve, copy, free and build to Common. Built-in data comes from the global
// pointers and the table records and is only borrowed, so the free step leaves it alone.
int32_t gTestBuildCalls = 0;
std::map<int32_t, Bytes>* gTestDeviceProfiles = nullptr;
RMThresholdSet* gTestScreens = nullptr;

// Packs bits - 1 into the low bits and components - 1 from bit 16. From 8 bits up, bit 6 onward
// holds the bits of the whole pixel minus 1, otherwise those of one component minus 1. Format(8,
// 3, true) is 7 | 0x20000 | 0x2000 | 0x4000 | (23 << 6) = 0x265C7, and Format(1, 4, false) is
// 0x30000.
DLColorFormat Format(int32_t bits, int32_t comps, bool additive) {
  DLColorFormat f = uint32_t(bits - 1) | (uint32_t(comps - 1) << 16) | (additive ? 0x2000u : 0u);
  if (bits >= 8) return f | 0x4000u | (uint32_t(bits * comps - 1) << 6);
  return f | (uint32_t(bits - 1) << 6);
}

namespace {

// identity must stay first, because users copy the leading 16 bytes of the record as its identity.
struct TableRecord {
  uint8_t identity[16];
  int32_t one;
  int32_t pad[3];
};
static_assert(sizeof(TableRecord) == 32);
TableRecord gRecords[3];

void Digest(const void* data, size_t n, uint8_t* out) {
  MD5_CTX m;
  MD5Init(&m);
  MD5Update(&m, static_cast<const uint8_t*>(data), n);
  MD5Final(out, &m);
}

}  // namespace

// Serves codes 40 to 42 from static storage, so a code has the same address on every call. The
// validate step relies on this: it knows a table record by its pointer.
const void* TestTableRecord(int32_t code) {
  if (code < 40 || code > 42) return nullptr;
  TableRecord& r = gRecords[code - 40];
  RMSpecHeaderInit(r.identity, code, 0);
  r.one = 1;
  return &r;
}

namespace {
// Attaches the test's table record, as the built-in data does with its own.
int32_t TestTableAttach(RMResourceRequest* r) {
  if (!r || (r->code != 41 && r->code != 42 && !(r->code == 18 && r->data))) return RM_BAD_ARG;
  if (r->code == 18) return RM_OK;
  r->data = const_cast<void*>(TestTableRecord(r->code));
  r->dataFlags = RM_DATA_BORROWED;
  r->size = 32;
  r->dataKind = RM_DATA_MEMORY;
  std::memcpy(r->identity, r->data, 16);
  return RM_OK;
}
}  // namespace

// Op 2 asks the host for data and op 3 gives it back; any other op succeeds without doing
// anything.
int32_t FakeHost::Callback(void* hostContext, void* setPtr, int32_t op) {
  auto* h = static_cast<FakeHost*>(hostContext);
  auto* set = static_cast<RMRequestSet*>(setPtr);
  if (!h || !set) return RM_BAD_ARG;
  if (op == 2) {
    ++h->op2Calls;
    h->batchSize = set->count;
    // Fails after counting the call but before any block is handed out, so outstanding stays
    // balanced.
    if (h->fail) return h->fail;
    for (int32_t i = 0; i < set->count; ++i) {
      RMResourceRequest& r = set->requests[i];
      auto it = h->answers.find(r.kind);
      if (it == h->answers.end() || r.data || (r.callerFlags & 1)) continue;
      HostAnswer& a = it->second;
      void* block = nullptr;
      int32_t size = 0;
      if (r.kind == 9) {
        size = RM_HOST_THRESHOLD_ENTRIES * int32_t(sizeof(RMHostThresholdEntry));
        if (a.flags == 2) {
          // calloc leaves the entries that the answer does not fill at zero. Only the entry array
          // is copied; its cell pointers still refer to the answer's cells, which must outlive the
          // block.
          auto* e = static_cast<RMHostThresholdEntry*>(std::calloc(RM_HOST_THRESHOLD_ENTRIES, sizeof(RMHostThresholdEntry)));
          for (size_t k = 0; k < a.screens.size(); ++k) e[k] = a.screens[k];
          block = e;
        } else {
          // Grown before data() is taken, since a resize can move the buffer.
          if (a.screens.size() < RM_HOST_THRESHOLD_ENTRIES) a.screens.resize(RM_HOST_THRESHOLD_ENTRIES);
          block = a.screens.data();
        }
      } else {
        size = int32_t(a.data.size());
        if (a.flags == 2) {
          block = std::malloc(a.data.size());
          std::memcpy(block, a.data.data(), a.data.size());
        } else {
          block = a.data.data();
        }
      }
      if (a.flags == 2) ++h->outstanding;
      r.data = block;
      r.size = size;
      r.dataFlags = a.flags;
      r.dataKind = RM_DATA_MEMORY;
      r.source = RM_FROM_HOST;
      // With zeroIdentity the field is left as it came; if it is zero, the space handler's match
      // step works out a digest itself.
      if (!a.zeroIdentity) Digest(r.kind == 9 ? static_cast<const void*>(&a) : a.data.data(),
                                  r.kind == 9 ? 8 : a.data.size(), r.identity);
      ++h->supplied[r.kind];
    }
    return 0;
  }
  if (op == 3) {
    ++h->op3Calls;
    for (int32_t i = 0; i < set->count; ++i) {
      RMResourceRequest& r = set->requests[i];
      if (r.kind < 1 || r.kind > 9) return 45;
      if (!r.data) continue;
      ++h->freed[r.kind];
      // Clearing data makes a second return of the same request a no-op. A lent block keeps its
      // pointer, so a second return would count again in freed.
      if (r.dataFlags & 2) {
        std::free(r.data);
        --h->outstanding;
        r.data = nullptr;
        r.dataFlags = 0;
      }
    }
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Test handlers

namespace {

// Fills an empty dst. Borrowed data is shared by pointer, while owned or lent data is duplicated,
// so that the copy does not depend on the host's block.
int32_t CopyRequest(RMResourceRequest* src, RMResourceRequest* dst, RMInfo* info, bool screens) {
  if (!src || !dst || dst->data) return RM_BAD_ARG;
  *dst = *src;
  if (!(src->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT))) return RM_OK;
  if (!src->data || !src->size) return RM_MISSING_DATA;
  if (screens) {
    RMThresholdSet* set = nullptr;
    // A screen set holds pointers, so a flat copy of its bytes would still share the arrays.
    int32_t rc = RMScreenTableCopy(src->data, &set, info->data ? info->data->colorFormat : RM_NO_FORMAT, info->owner);
    if (rc != RM_OK) return rc;
    dst->data = set;
  } else {
    dst->data = RMAlloc(size_t(src->size), info->owner);
    if (!dst->data) return RM_NO_MEMORY;
    std::memcpy(dst->data, src->data, size_t(src->size));
  }
  // The duplicate is owned even when the source was lent, so RM_OP_FREE will release it.
  dst->dataFlags = RM_DATA_OWNED;
  return RM_OK;
}

// Runs the steps both handlers share; screens selects the threshold set functions over the profile
// ones. io and extra change type with op, so a caller must pass what that case casts to.
int32_t Common(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra, bool screens) {
  auto* r = static_cast<RMResourceRequest*>(io);
  switch (op) {
    case RM_OP_RESOLVE: {
      if (!r) return RM_BAD_ARG;
      r->source = RM_FROM_HANDLER;
      r->dataKind = RM_DATA_MEMORY;
      if (screens) {
        if (!gTestScreens) return RM_NO_BUILTIN;
        r->data = gTestScreens;
        r->dataFlags = RM_DATA_BORROWED;
        r->size = 1;
        return RM_OK;
      }
      if (kind == 4) {
        // The default iterator only gives both branches one type; the next line tests the pointer
        // first and so never compares it.
        auto it = gTestDeviceProfiles ? gTestDeviceProfiles->find(r->code) : decltype(gTestDeviceProfiles->end()){};
        if (!gTestDeviceProfiles || it == gTestDeviceProfiles->end()) return RM_NO_BUILTIN;
        r->data = it->second.data();
        r->size = int32_t(it->second.size());
        r->dataFlags = RM_DATA_BORROWED;
        return RM_OK;
      }
      if (r->code == 41 || r->code == 42) return TestTableAttach(r);
      if (r->code == 40) {
        r->data = const_cast<void*>(TestTableRecord(40));
        r->size = 32;
        r->dataFlags = RM_DATA_BORROWED;
        std::memcpy(r->identity, r->data, 16);
        return RM_OK;
      }
      if (r->code == 18) return RM_OK;
      return RM_MISSING_DATA;
    }
    case RM_OP_COPY: return CopyRequest(r, static_cast<RMResourceRequest*>(extra), info, screens);
    case RM_OP_FREE:
      // Borrowed data is left alone. Clearing the fields makes a second free of the same request a
      // no-op.
      if (r && r->data && (r->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT))) {
        if (screens) RMScreenTableFree(0, static_cast<RMThresholdSet*>(r->data));
        else RMFree(r->data);
        r->data = nullptr;
        r->dataFlags = 0;
        r->size = 0;
      }
      return RM_OK;
    case RM_OP_BUILD:
      ++gTestBuildCalls;
      return screens ? RMConversionBuildScreens(info, kind, r, static_cast<RMConversionList*>(extra))
                     : RMConversionBuildSpace(info, kind, r, static_cast<RMConversionList*>(extra));
    case RM_OP_BIND: {
      auto* m = static_cast<RMMatchRecord*>(io);
      if (!info->data || !m) return RM_BAD_ARG;
      if (!m->ringStart || !m->mode) return RM_OK;
      return m->mode == RM_MATCH_VERIFY ? RMColorSpaceCheckChain(m) : RMColorSpaceBindChain(m);
    }
    case 16:
    case 17: return RM_UNSUPPORTED;
    default: return RM_BAD_ARG;
  }
}

}  // namespace

// Serves kinds 1 to 4. Kinds 3 and 4 store their spaces in the shared record, kinds 1 and 2 in the
// context, so the store and current steps branch on kind.
int32_t TestSpaceHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra) {
  if (kind < 1 || kind > 4 || !info || op < 2 || op > 17) return RM_BAD_ARG;
  auto* r = static_cast<RMResourceRequest*>(io);
  switch (op) {
    case RM_OP_FILL: {
      int32_t code = info->code[kind - 1];
      // A kind 4 code other than 45 gives way to the model of the pixel format. With code 254 and
      // an 8-bit CMYK format, 254 becomes 0 here and model 5 below, which is the key into
      // gTestDeviceProfiles.
      if (kind == 4 && code != 45) code = 0;
      const int32_t intent = RMInfoIntentForKind(info, kind);
      DLColorFormat format = info->data ? info->data->colorFormat : RMFormatFromCode(code, info->bitsPerComponent);
      RMKeyBuild(info, 0);
      if (kind == 4 && code == 0) code = RMModelFromFormat(format);
      return RMResourceRequestInit(r, info, kind, code, intent, format, nullptr, 0);
    }
    case RM_OP_NEEDED: {
      auto* out = static_cast<int32_t*>(io);
      if (!RMHandlerFind(info, kind)) {
        *out = 0;
        return RM_BAD_ARG;
      }
      // Without a current space a kind is needed when it has a code, so 0 means no and 254 yes.
      // With one, it is needed unless the code is dynamic.
      const int32_t code = info->code[kind - 1];
      *out = RMColorSpaceGet(kind, info) ? !RMIsDynamicColorSpace(code) : code != 0;
      return RM_OK;
    }
    case RM_OP_VALIDATE: {
      auto* out = static_cast<int32_t*>(extra);
      *out = 0;
      int32_t rc = RMResourceRequestCheck(r);
      if (rc != RM_OK) return rc;
      if (r->code < 1 || r->code > 65533 || r->intent < 1 || r->intent > 7) return RM_INCOMPLETE;
      // Must come before the profile parsing, because a table record is no profile and code 18 has
      // no bytes to parse.
      if (r->data == TestTableRecord(r->code) || (r->code == 18 && !r->data)) {
        *out = 1;
        return RM_OK;
      }
      RMProfileSource ps{};
      rc = RMProfileSourceInit(&ps, info, kind, r->dataKind, r->data, 2, uint32_t(r->size));
      if (rc != RM_OK) return rc;
      int32_t match = 0;
      // Kind 4 is compared by pixel format, the others by code. A mismatch sets out to 0 but still
      // returns RM_OK, as for sRGB data on a CMYK device.
      rc = RMProfileMatchesSpace(&ps, &match, kind == 4 ? 0 : r->code, kind == 4 ? r->format : 0);
      *out = rc == RM_OK && match;
      return RM_OK;
    }
    case RM_OP_PREPARE_MATCH: {
      auto* m = static_cast<RMMatchRecord*>(extra);
      if (!r || !m) return RM_BAD_ARG;
      const int32_t code = info->code[kind - 1];
      m->mode = 0;
      // Decides how existing spaces are searched. Attached data matches on identity and code, a
      // valid profile alone on identity, and neither of them on code and intent with a freshly
      // built key.
      if (r->data) {
        if (!RMProfileSourceValid(&r->profile))
          RMProfileSourceInit(&r->profile, info, kind, r->dataKind, r->data, 2, uint32_t(r->size));
        if (!RMIsDeviceSpaceCode(code) && code != 254) return RM_OUT_OF_RANGE;
        m->mode = RM_MATCH_ID_INTENT_KIND_TYPE_CODE;
        m->code = code;
      } else if (!RMProfileSourceValid(&r->profile)) {
        if (!RMIsDeviceSpaceCode(code)) return RM_OUT_OF_RANGE;
        RMKeyBuild(info, 0);
        m->mode = RM_MATCH_CODE_INTENT;
        m->key = info->key;
        m->code = code;
      } else {
        m->mode = RM_MATCH_ID_INTENT_KIND_TYPE;
      }
      // Mode bit 2 marks the searches that compare identities, so a zero identity must be replaced
      // by a digest first.
      if (m->mode & 2) {
        if (RMIdIsZero(r->identity)) {
          int32_t rc = RMColorSpecDigest(r->identity, &r->profile, r);
          if (rc != RM_OK) return rc;
        }
        std::memcpy(m->identity, r->identity, 16);
      }
      return RMSpaceDescInit(info, kind, m);
    }
    case RM_OP_CREATE_INSTANCE: {
      auto* conv = static_cast<RMConversion*>(io);
      auto** out = static_cast<RMSpaceInstance**>(extra);
      if (!info->data || !conv || !out || conv->colorant > 4) return RM_BAD_ARG;
      RMSpaceInstance* s = nullptr;
      int32_t rc = RMSpaceInstanceCreate(info, kind, conv, &s);
      if (rc != RM_OK) return rc;
      std::memcpy(s->key, info->key, RM_KEY_BYTES);
      std::memcpy(s->identity, conv->identity, 16);
      const int32_t code = info->code[kind - 1];
      // A synthetic identity keeps the code that was asked for. Other instances get the next code
      // for this kind, and the context is switched to it so that both agree.
      if (RMIsSyntheticFor(s->identity, code, info->engineId)) {
        s->assignedCode = code;
      } else {
        int32_t next = 0;
        rc = RMKindIntentGet(info, info->data, nullptr, kind, &next);
        if (rc != RM_OK) {
          CoreRefRelease(s);
          return rc;
        }
        s->assignedCode = next;
        info->code[kind - 1] = next;
      }
      rc = RMSpaceInstanceLink(info, info->data, kind, s);
      if (rc != RM_OK) return rc;
      *out = s;
      return RM_OK;
    }
    case RM_OP_STORE: {
      auto* s = static_cast<RMSpaceInstance*>(io);
      if (!info->data || RMColorSpaceValidate(s, kind) != RM_OK) return RM_BAD_ARG;
      RMKeyAddObjectType(info->objectType, s->key);
      RMSpaceInstance** slot = nullptr;
      if (kind >= 3) RMDataKindSlot(info->data, kind, &slot);
      else RMInfoKindSlot(info, kind, &slot);
      info->code[kind - 1] = s->assignedCode;
      return RMColorSpaceSetSlot(s, slot, 0, 0);
    }
    case RM_OP_CURRENT: {
      auto** holder = static_cast<RMSpaceInstance**>(io);
      if (!info->data || !holder) return RM_BAD_ARG;
      // A nonzero extra makes kinds 1 and 2 look in the record first, with the context's own space
      // as the fallback.
      const bool fromRecord = (extra && *static_cast<int32_t*>(extra)) || kind >= 3;
      RMSpaceInstance* s = nullptr;
      if (fromRecord) s = info->data->space[kind - 1];
      if (!s && kind <= 2) s = kind == 1 ? info->inputSpace : info->targetSpace;
      // The caller gets its own reference and must release it; holder may also be set to null with
      // RM_OK.
      if (s) CoreRefAddRef(s);
      *holder = s;
      return RM_OK;
    }
    case RM_OP_CODE: *static_cast<int32_t*>(io) = info->code[kind - 1]; return RM_OK;
    case RM_OP_IDENTITY: return RMColorSpecDigest(r->identity, &r->profile, r);
    default: return Common(kind, op, info, io, extra, false);
  }
}

// Serves kind 9, where one record holds up to four screens, one per colorant. Filling, creating,
// storing and reading the current screen all require that record.
int32_t TestScreenHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra) {
  if (kind != 9 || !info || op < 2 || op > 17) return RM_BAD_ARG;
  auto* r = static_cast<RMResourceRequest*>(io);
  switch (op) {
    case RM_OP_FILL: {
      if (!info->data) return RM_INCOMPLETE;
      const DLColorFormat f = info->data->colorFormat;
      RMKeyBuild(info, 0);
      return RMResourceRequestInit(r, info, 9, RMModelFromFormat(f), RMInfoIntentForKind(info, 9), f, nullptr, 0);
    }
    case RM_OP_NEEDED: {
      auto* out = static_cast<int32_t*>(io);
      *out = !(info->bitsPerComponent >= 1 && info->bitsPerComponent <= 7 && RMHandlerFind(info, 9) && info->data &&
               info->data->screens[0]);
      return RM_OK;
    }
    case RM_OP_VALIDATE: {
      auto* out = static_cast<int32_t*>(extra);
      if (!r) {
        *out = 0;
        return RM_INCOMPLETE;
      }
      int32_t rc = RMResourceRequestCheck(r);
      *out = rc == RM_OK;
      return rc;
    }
    case RM_OP_PREPARE_MATCH: {
      auto* m = static_cast<RMMatchRecord*>(extra);
      if (!info->data && r->format == RM_NO_FORMAT) return RM_BAD_ARG;
      RMKeyBuild(info, 0);
      // Screens are searched by key, so a zero identity is copied as it is and no digest is made.
      m->mode = RM_MATCH_KEY;
      m->key = info->key;
      std::memcpy(m->identity, r->identity, 16);
      m->code = 0;
      return RMSpaceDescInit(info, 9, m);
    }
    case RM_OP_CREATE_INSTANCE: {
      auto* conv = static_cast<RMConversion*>(io);
      auto** out = static_cast<RMSpaceInstance**>(extra);
      if (!info->data || !conv || !out || conv->colorant > 4) return RM_BAD_ARG;
      RMSpaceInstance* s = nullptr;
      int32_t rc = RMSpaceInstanceCreate(info, 9, conv, &s);
      if (rc != RM_OK) return rc;
      std::memcpy(s->key, info->key, RM_KEY_BYTES);
      std::memcpy(s->identity, conv->identity, 16);
      rc = RMSpaceInstanceLink(info, info->data, 9, s);
      if (rc != RM_OK) return rc;
      *out = s;
      return RM_OK;
    }
    case RM_OP_STORE: {
      // extra names the colorant and defaults to 0 when null; valid slots are 0 to 3.
      const int32_t colorant = extra ? *static_cast<int32_t*>(extra) : 0;
      if (!info->data || colorant < 0 || colorant >= 4) return RM_BAD_ARG;
      return RMColorSpaceSetSlot(static_cast<RMSpaceInstance*>(io), info->data->screens, colorant, 0);
    }
    case RM_OP_CURRENT: {
      auto** holder = static_cast<RMSpaceInstance**>(io);
      if (!info->data || !holder) return RM_BAD_ARG;
      *holder = info->data->screens[0];
      if (*holder) CoreRefAddRef(*holder);
      return RM_OK;
    }
    case RM_OP_CODE: return RM_OK;
    case RM_OP_IDENTITY: return RMColorSpecDigest(r->identity, &r->profile, r);
    default: return Common(kind, op, info, io, extra, true);
  }
}

// Gives each kind its test handler and passes present and active as the second and third lists.
// The context is returned even when RMInit fails, with the result in rcOut; null means creation
// failed. The caller releases the context.
RMInfo* MakeContext(PDIState* owner, FakeHost* host, std::vector<int32_t> kinds, std::vector<int32_t> present,
                    std::vector<int32_t> active, int32_t* rcOut) {
  RMInfo* c = nullptr;
  RMInfoCreate(4, &c, owner);
  if (!c) return nullptr;
  RMKindList lists[3] = {};
  RMHandlerList handlers{};
  lists[0].count = int32_t(kinds.size());
  handlers.count = int32_t(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    lists[0].kinds[i] = kinds[i];
    handlers.kinds[i] = kinds[i];
    handlers.handlers[i] = kinds[i] == 9 ? TestScreenHandler : TestSpaceHandler;
  }
  lists[1].count = int32_t(present.size());
  for (size_t i = 0; i < present.size(); ++i) lists[1].kinds[i] = present[i];
  lists[2].count = int32_t(active.size());
  for (size_t i = 0; i < active.size(); ++i) lists[2].kinds[i] = active[i];
  // 7 is the initial object type, and a null host also means no callback.
  int32_t rc = RMInit(owner, nullptr, c, 4, host, host ? FakeHost::Callback : nullptr, 7, lists, &handlers,
                      owner->device.pageFormat, 0);
  if (rcOut) *rcOut = rc;
  return c;
}

