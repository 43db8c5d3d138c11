// The built-in handlers: what each handler operation does for the colour-space
// kinds (1 to 4) and for the halftone screens (kind 9).
#include <cstring>

#include "core/ccm/rmbuiltin.h"

namespace {

// Carries out the numbered operations through which colour management describes, resolves,
// validates, copies, matches, creates and stores the resources of a page. Two public entry points
// check the kind and operation number, then pass control to one dispatcher, which casts the two
// untyped arguments to what the operation expects. A request is filled first, then resolved to
// data; the match step looks for a reusable instance, and otherwise a conversion becomes a new
// instance that is linked and put into a slot. The helpers share the page's info, above all its
// key, its code slots and its colour data.
bool IsSpaceKind(int32_t kind) { return kind >= 1 && kind <= 4; }

// A missing argument counts as 0: colour spaces are stored with colorant 0 and looked up with flag
// 0.
int32_t IntArg(void* extra) { return extra ? *static_cast<int32_t*>(extra) : 0; }

// Op 2: describes what a colour-space kind needs.
int32_t FillSpace(int32_t kind, RMInfo* info, RMResourceRequest* request) {
  int32_t code = 0;
  int32_t rc = RMInfoCodeGet(info, kind, &code);
  if (rc != RM_OK) return rc;
  void* data = nullptr;
  int32_t flag = 0;
  // For a registered space the request carries the code of the instance, not the one in the info,
  // and the first colour table found becomes its data. Without a table the request goes on with
  // null data.
  if (RMIsKindActive(info, 0, kind) && RMIsDynamicColorSpace(code)) {
    // A registered space: its assigned code and its first colour table.
    RMSpaceInstance* instance = RMColorSpaceGet(kind, info);
    if (!instance) return RM_NO_MATCH;
    code = instance->assignedCode;
    CSSpace** tables = RMSpaceRefTables(instance);
    CSSpace* first = nullptr;
    if (tables && RMFirstTable(tables, &first) == RM_OK && first) {
      data = first;
      flag = 0x80;
    }
  }
  // For kind 4 only code 45 is kept. Any other code becomes 0 here and is replaced by the colour
  // model below, once the format is known.
  if (kind == 4 && code != 45) code = 0;
  const int32_t intent = RMInfoIntentForKind(info, kind);
  DLColorFormat format;
  if (info->data) {
    // The format of the colour data takes precedence. Without colour data it is derived from the
    // code and depth, which is refused for codes above 45.
    format = info->data->colorFormat;
  } else {
    if (code > 45) return RM_MISMATCH;
    format = RMFormatFromCode(code, info->bitsPerComponent);
  }
  rc = RMKeyBuild(info, 0);
  if (rc != RM_OK) return rc;
  if (kind == 4 && code == 0) code = RMModelFromFormat(format);
  return RMResourceRequestInit(request, info, kind, code, intent, format, data, flag);
}

int32_t FillScreens(RMInfo* info, RMResourceRequest* request) {
  // Screens depend on the colorants of the format, so there is no fallback to a code as in
  // FillSpace.
  if (!info->data) return RM_INCOMPLETE;
  const DLColorFormat format = info->data->colorFormat;
  // For screens the request's code is the colour model, not a colour-space code.
  const int32_t code = RMModelFromFormat(format);
  const int32_t intent = RMInfoIntentForKind(info, 9);
  const int32_t rc = RMKeyBuild(info, 0);
  if (rc != RM_OK) return rc;
  return RMResourceRequestInit(request, info, 9, code, intent, format, nullptr, 0);
}

// Op 3 for colour spaces.
int32_t NeededSpace(int32_t kind, RMInfo* info, int32_t* out) {
  *out = 0;
  if (!RMHandlerFind(info, kind)) return RM_BAD_ARG;
  int32_t* code = nullptr;
  const int32_t rc = RMInfoCodeSlot(info, kind, &code);
  if (rc != RM_OK || !code) return rc != RM_OK ? rc : RM_BAD_ARG;
  // With an instance present, the answer is 0 for a registered code and 1 for another. Without
  // one, any nonzero code gives 1.
  if (RMColorSpaceGet(kind, info))
    *out = RMIsDynamicColorSpace(*code) ? 0 : 1;
  else
    *out = *code != 0 ? 1 : 0;
  return RM_OK;
}

int32_t NeededScreens(RMInfo* info, int32_t* out) {
  // The answer is 0 only when the depth is 1 to 7 bits and both a handler and a screen instance
  // exist. At 8 bits it is 1 even if an instance is there.
  const int32_t bits = info->bitsPerComponent;
  *out = (bits >= 1 && bits <= 7 && RMHandlerFind(info, 9) && RMColorSpaceGet(9, info)) ? 0 : 1;
  return RM_OK;
}

// Op 5 for colour spaces.
int32_t ValidateSpace(int32_t kind, RMInfo* info, RMResourceRequest* request, int32_t* out) {
  *out = 0;
  int32_t rc = RMResourceRequestCheck(request);
  if (rc != RM_OK) return rc;
  // Both ranges are inclusive: codes 1 to 65533 and intents 1 to 7.
  if (request->code < 1 || request->code > 65533 || request->intent < 1 || request->intent > 7) return RM_INCOMPLETE;
  // Table records, and code 18 without data, are not profiles, so they must be accepted before the
  // data is opened as a profile source.
  if (RMIsBuiltinTable(request->code, request->data)) {
    *out = 1;
    return RM_OK;
  }
  RMProfileSource source;
  rc = RMProfileSourceInit(&source, info, kind, request->dataKind, request->data, 2, uint32_t(request->size));
  if (rc == RM_OK) rc = RMProfileMatchesSpace(&source, out, request->code, 0);
  std::memset(&source, 0, sizeof source);
  return rc;
}

// Op 6: a private copy of owned data, or the same pointer for data nobody owns.
int32_t PrivateCopy(bool screens, RMInfo* info, RMResourceRequest* from, RMResourceRequest* to) {
  // The target must be empty, so no pointer it holds can be lost.
  if (to->data) return RM_BAD_ARG;
  // Borrowed data is shared: the target gets the same pointer and flags, and FreeOwned will later
  // leave it alone in both requests.
  if (!(from->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT))) {
    to->data = from->data;
    to->size = from->size;
    to->dataFlags = from->dataFlags;
    to->dataKind = from->dataKind;
    return RM_OK;
  }
  if (!from->data || from->size <= 0) return RM_MISSING_DATA;
  // A threshold set consists of pointers and its size counts cells, so copying that many bytes
  // would not duplicate it. The screen copy routine uses the format instead.
  if (screens) {
    RMThresholdSet* copy = nullptr;
    const int32_t rc = RMScreenTableCopy(from->data, &copy, from->format, info->owner);
    if (rc != RM_OK) return rc;
    to->data = copy;
  } else {
    void* copy = RMAlloc(size_t(from->size), info->owner);
    if (!copy) return RM_NO_MEMORY;
    std::memcpy(copy, from->data, size_t(from->size));
    to->data = copy;
  }
  to->size = from->size;
  to->dataKind = from->dataKind;
  // The copy is owned even when the source was only lent, so the target must go through FreeOwned.
  to->dataFlags |= RM_DATA_OWNED;
  return RM_OK;
}

// Op 7.
int32_t FreeOwned(bool screens, RMResourceRequest* request) {
  // Borrowed data keeps its pointer and flags. For owned or lent data both are cleared, so a
  // second call does nothing.
  if (request->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT)) {
    if (screens)
      RMScreenTableFree(request->format, static_cast<RMThresholdSet*>(request->data));
    else
      RMFree(request->data);
    request->data = nullptr;
    if (!screens) request->size = 0;
    request->dataFlags = 0;
  }
  return RM_OK;
}

// Op 9 for colour spaces: how existing instances may serve the request.
int32_t PrepareSpace(int32_t kind, RMInfo* info, RMResourceRequest* request, RMMatchRecord* match) {
  int32_t code = 0;
  int32_t rc = RMInfoCodeGet(info, kind, &code);
  if (rc != RM_OK) return rc;
  int32_t mode;
  const uint8_t* key = nullptr;
  // Three cases follow. Data in hand is matched by identity and code; with neither data nor a
  // profile source, code and key serve; a source alone is matched by identity without the code.
  if (request->data) {
    // A source that the request already has is kept, not built again.
    if (request->profile.kind == RM_SOURCE_NONE) {
      rc = RMProfileSourceInit(&request->profile, info, kind, request->dataKind, request->data, 2,
                               uint32_t(request->size));
      if (rc != RM_OK) return rc;
    }
    // Device codes and the device default, and the profile-backed codes whose
    // data this is (45 and the codes handed out for registered spaces).
    if (!RMIsDeviceSpaceCode(code) && code != 254 && code != 45 && !RMIsDynamicColorSpace(code))
      return RM_OUT_OF_RANGE;
    mode = RM_MATCH_ID_INTENT_KIND_TYPE_CODE;
  } else if (request->profile.kind == RM_SOURCE_NONE) {
    if (!RMIsDeviceSpaceCode(code)) return RM_OUT_OF_RANGE;
    rc = RMKeyBuild(info, 0);
    if (rc != RM_OK) return rc;
    mode = RM_MATCH_CODE_INTENT;
    // The match record stores this pointer, not the key bytes, so the info must outlive the match
    // and a later key change shows through.
    key = info->key;
  } else {
    mode = RM_MATCH_ID_INTENT_KIND_TYPE;
  }
  // Bit 2 of the mode decides whether an identity is needed. A digest is computed only for an
  // identity that is still zero, and stays in the request for later use.
  if (mode & 2) {
    rc = RMProfileSourceCheck(&request->profile);
    if (rc != RM_OK) return rc;
    if (RMIdIsZero(request->identity)) {
      rc = RMColorSpecDigest(request->identity, &request->profile, request);
      if (rc != RM_OK) return rc;
    }
  }
  rc = RMSpaceDescInit(info, kind, match);
  if (rc != RM_OK) return rc;
  // Set after RMSpaceDescInit, so that its setup of the record cannot replace these values.
  match->mode = mode;
  match->code = code;
  if (key) match->key = key;
  if (mode & 2) std::memcpy(match->identity, request->identity, 16);
  return RM_OK;
}

int32_t PrepareScreens(RMInfo* info, RMResourceRequest* request, RMMatchRecord* match) {
  // The format may come from either the colour data or the request; with neither, there is nothing
  // to build screens for.
  if (!info->data && request->format == RM_NO_FORMAT) return RM_INCOMPLETE;
  int32_t rc = RMKeyBuild(info, 0);
  if (rc != RM_OK) return rc;
  rc = RMSpaceDescInit(info, 9, match);
  if (rc != RM_OK) return rc;
  // Screens are matched by key alone. The identity is passed on with the record, and the code is
  // set to 0.
  match->mode = RM_MATCH_KEY;
  match->key = info->key;
  std::memcpy(match->identity, request->identity, 16);
  match->code = 0;
  return RM_OK;
}

// Op 10: a new instance around a conversion.
int32_t CreateInstance(bool screens, int32_t kind, RMInfo* info, RMConversion* conversion, RMSpaceInstance** out) {
  *out = nullptr;
  if (!info->data) return screens ? RM_INCOMPLETE : RM_BAD_ARG;
  if (conversion->colorant > 4) return RM_BAD_ARG;
  RMSpaceInstance* instance = nullptr;
  int32_t rc = RMSpaceInstanceCreate(info, kind, conversion, &instance);
  if (rc != RM_OK) return rc;
  // The instance keeps its own copy of the key, so it can still be compared after the info moves
  // on to another object type.
  std::memcpy(instance->key, info->key, RM_KEY_BYTES);
  std::memcpy(instance->identity, conversion->identity, 16);
  if (screens) {
    instance->engineId = info->engineId;
  } else {
    int32_t* code = nullptr;
    if (RMInfoCodeSlot(info, kind, &code) == RM_OK && code) {
      // A synthetic identity that fits the code, such as {255, 41, 0, ...} for code 41, keeps that
      // code. Any other profile is registered under a new one.
      if (RMIsSyntheticFor(instance->identity, *code, info->engineId)) {
        instance->assignedCode = *code;
      } else {
        // The new code must be above every code of the ring the instance is
        // about to join; the instance itself is a ring of its own until then.
        int32_t fresh = 0;
        rc = RMKindIntentGet(info, info->data, nullptr, kind, &fresh);
        if (rc != RM_OK) {
          // The instance is not linked yet, so this function must give up its reference itself.
          // After the link call below it must not.
          CoreRefRelease(instance);
          return rc;
        }
        // The info's code slot changes as well, so that later operations see the registered code
        // instead of the one first asked for.
        instance->assignedCode = fresh;
        *code = fresh;
      }
    }
  }
  rc = RMSpaceInstanceLink(info, info->data, kind, instance);
  if (rc != RM_OK) return rc;  // the link released the instance
  *out = instance;
  return RM_OK;
}

// Op 11: the instance goes into its slot and gives the kind its code.
int32_t StoreInstance(bool screens, int32_t kind, RMInfo* info, RMSpaceInstance* instance, int32_t colorant) {
  // Without colour data there is no slot to fill; the two handlers report this with different
  // codes.
  if (!info->data) return screens ? RM_INCOMPLETE : RM_BAD_ARG;
  if (screens) {
    if (colorant < 0 || colorant >= 4) return RM_BAD_ARG;
    RMSpaceInstance** slots = nullptr;
    const int32_t rc = RMDataKindSlot(info->data, 9, &slots);
    if (rc != RM_OK || !slots) return rc != RM_OK ? rc : RM_BAD_ARG;
    return RMColorSpaceSetSlot(instance, slots, colorant, 0);
  }
  if (RMColorSpaceValidate(instance, kind) != RM_OK) return RM_BAD_ARG;
  // An instance reused for a further object type adds that type to its key, so later key matches
  // can find it for both.
  RMKeyAddObjectType(info->objectType, instance->key);
  RMSpaceInstance** slot = nullptr;
  // Kinds 3 and 4 have their slots in the colour data, kinds 1 and 2 in the info.
  int32_t rc = (kind == 3 || kind == 4) ? RMDataKindSlot(info->data, kind, &slot) : RMInfoKindSlot(info, kind, &slot);
  if (rc != RM_OK || !slot) return rc != RM_OK ? rc : RM_BAD_ARG;
  int32_t* code = nullptr;
  // The code slot follows the instance, so a reused registered space brings its own code along.
  if (RMInfoCodeSlot(info, kind, &code) == RM_OK && code) *code = instance->assignedCode;
  return RMColorSpaceSetSlot(instance, slot, 0, 0);
}

// Op 12: the kind's current object, with a reference.
int32_t CurrentObject(bool screens, int32_t kind, RMInfo* info, void** holder, int32_t flag) {
  if (!info->data) return screens ? RM_INCOMPLETE : RM_BAD_ARG;
  RMSpaceInstance* object = nullptr;
  // Screens, kinds 3 and 4, and calls with a nonzero flag look in the colour data first and then
  // in the info. Kinds 1 and 2 without the flag look in the info alone.
  if (screens || flag != 0 || kind == 3 || kind == 4) {
    RMSpaceInstance** slot = nullptr;
    if (RMDataKindSlot(info->data, kind, &slot) == RM_OK && slot) object = *slot;
    if (!object) {
      RMSpaceInstance** own = nullptr;
      if (RMInfoKindSlot(info, kind, &own) == RM_OK && own) object = *own;
    }
  } else {
    RMSpaceInstance** own = nullptr;
    if (RMInfoKindSlot(info, kind, &own) == RM_OK && own) object = *own;
  }
  // Finding nothing still returns RM_OK and leaves the holder untouched, so the caller should set
  // it to null beforehand. An object that is found carries an extra reference, which the caller
  // must release.
  if (object) {
    CoreRefAddRef(object);
    *holder = object;
  }
  return RM_OK;
}

int32_t BindSpace(bool screens, RMInfo* info, RMMatchRecord* match) {
  if (!info->data) return screens ? RM_INCOMPLETE : RM_BAD_ARG;
  // An empty ring or mode 0 means there is no candidate to bind, which counts as success.
  if (!match->ringStart || match->mode == 0) return RM_OK;
  // Verify mode checks the chain without binding it, and only for colour spaces; screens go to the
  // bind call whatever their mode.
  if (!screens && match->mode == RM_MATCH_VERIFY) return RMColorSpaceCheckChain(match);
  return RMColorSpaceBindChain(match);
}

int32_t Handle(bool screens, int32_t kind, int32_t op, RMInfo* info, void* io, void* extra) {
  // Operations 16 and 17 do not use io, so they reach their RM_UNSUPPORTED answer even when it is
  // null.
  if (!io && op != 16 && op != 17) return RM_BAD_ARG;
  // Valid only for operations whose io is a request. The others cast io again to their own type,
  // so request must not be used there.
  auto* request = static_cast<RMResourceRequest*>(io);
  switch (op) {
    case RM_OP_FILL:
      return screens ? FillScreens(info, request) : FillSpace(kind, info, request);
    case RM_OP_NEEDED:
      return screens ? NeededScreens(info, static_cast<int32_t*>(io)) : NeededSpace(kind, info, static_cast<int32_t*>(io));
    case RM_OP_RESOLVE:
      return RMBuiltinResourceResolve(request, info->owner);
    case RM_OP_VALIDATE: {
      if (!extra) return RM_BAD_ARG;
      auto* out = static_cast<int32_t*>(extra);
      if (!screens) return ValidateSpace(kind, info, request, out);
      // Screens have no profile to compare with a code, so the general request check decides
      // alone.
      const int32_t rc = RMResourceRequestCheck(request);
      *out = rc == RM_OK ? 1 : 0;
      return rc;
    }
    case RM_OP_COPY:
      if (!extra) return RM_BAD_ARG;
      return PrivateCopy(screens, info, request, static_cast<RMResourceRequest*>(extra));
    case RM_OP_FREE:
      return FreeOwned(screens, request);
    case RM_OP_BUILD: {
      if (!extra) return RM_BAD_ARG;
      auto* list = static_cast<RMConversionList*>(extra);
      return screens ? RMConversionBuildScreens(info, kind, request, list)
                     : RMConversionBuildSpace(info, kind, request, list);
    }
    case RM_OP_PREPARE_MATCH: {
      if (!extra) return RM_BAD_ARG;
      auto* match = static_cast<RMMatchRecord*>(extra);
      return screens ? PrepareScreens(info, request, match) : PrepareSpace(kind, info, request, match);
    }
    case RM_OP_CREATE_INSTANCE:
      if (!extra) return RM_BAD_ARG;
      return CreateInstance(screens, kind, info, static_cast<RMConversion*>(io),
                            static_cast<RMSpaceInstance**>(extra));
    case RM_OP_STORE:
      // A screen needs an explicit colorant, since IntArg would quietly turn a missing one into
      // slot 0.
      if (screens && !extra) return RM_BAD_ARG;
      return StoreInstance(screens, kind, info, static_cast<RMSpaceInstance*>(io), IntArg(extra));
    case RM_OP_CURRENT:
      return CurrentObject(screens, kind, info, static_cast<void**>(io), IntArg(extra));
    case RM_OP_BIND:
      return BindSpace(screens, info, static_cast<RMMatchRecord*>(io));
    case RM_OP_CODE: {
      // Screens have no code slot; io stays unwritten although the call succeeds.
      if (screens) return RM_OK;
      int32_t* code = nullptr;
      const int32_t rc = RMInfoCodeSlot(info, kind, &code);
      if (rc != RM_OK || !code) return rc != RM_OK ? rc : RM_BAD_ARG;
      *static_cast<int32_t*>(io) = *code;
      return RM_OK;
    }
    case RM_OP_IDENTITY:
      return RMColorSpecDigest(request->identity, &request->profile, request);
    default:  // 16 and 17
      return RM_UNSUPPORTED;
  }
}

}  // namespace

// Operation numbers run from 2 to 17. The info is checked here because the dispatcher and its
// helpers read it without a test of their own.
int32_t RMColorSpaceHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra) {
  if (!IsSpaceKind(kind) || !info || op < 2 || op > 17) return RM_BAD_ARG;
  return Handle(false, kind, op, info, io, extra);
}

int32_t RMScreenHandler(int32_t kind, int32_t op, RMInfo* info, void* io, void* extra) {
  if (kind != 9 || !info || op < 2 || op > 17) return RM_BAD_ARG;
  return Handle(true, kind, op, info, io, extra);
}

// Kinds 5 to 8 have no default handler, so the caller must be ready for null.
RMHandler RMDefaultHandlerGet(int32_t kind) {
  if (IsSpaceKind(kind)) return RMColorSpaceHandler;
  if (kind == 9) return RMScreenHandler;
  return nullptr;
}
