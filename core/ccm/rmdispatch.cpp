// Colour data records and the handler dispatch that builds them: the handler
// table, starting, finding, sharing and building records, building one kind,
// and the context operations that depend on them (attribute changes,
// initialisation, memory reclaim).
#include <cstring>
#include <initializer_list>

#include "core/ccm/rmbuiltin.h"
#include "core/ccm/rmutil.h"

namespace {

constexpr const char* kLibraryVersion = "4.0.1";

// Each handler operation in this code passes through here. A null entry is accepted and gives
// RM_BAD_TABLE, so the result of RMHandlerFind can be passed on unchecked.
int32_t Call(RMInfo* c, const RMHandlerEntry* e, int32_t op, void* io, void* extra) {
  if (!e || !e->handler) return RM_BAD_TABLE;
  return e->handler(e->kind, op, c, io, extra);
}

void TableDestroy(void* object, void*, void*, void*) { CoreFree(object); }
void RecordDestroy(void* object, void*, void*, void*) { RMDataDestroy(static_cast<RMData*>(object)); }

// Kind 1 is bit 0 and kind 9 is bit 8 (256). A kind outside 1 to 9 gives 0, which matches nothing
// in a mask.
uint32_t KindBit(int32_t kind) { return kind >= 1 && kind <= 9 ? 1u << (kind - 1) : 0; }

int32_t Components(DLColorFormat f) { return f == RM_NO_FORMAT ? 0 : int32_t((f >> 16) & 0xF) + 1; }

// Nonzero kinds of a list, in position order, at most count of them.
int32_t ListKinds(const RMKindList& l, int32_t* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < 10 && n < l.count; ++i)
    if (l.kinds[i]) out[n++] = l.kinds[i];
  return n;
}

bool Contains(const int32_t* kinds, int32_t n, int32_t kind) {
  for (int32_t i = 0; i < n; ++i)
    if (kinds[i] == kind) return true;
  return false;
}

// True while the context has a target code and a handler for kind 2 but no target instance yet; a
// record is not handed out in that state.
bool WaitsForTarget(RMInfo* c) { return RMHandlerFind(c, 2) && c->code[1] && !c->targetSpace; }

int32_t GiveBackToHost(RMInfo* c, RMResourceRequest* r) {
  if (!c->hostCallback) return RM_NOTHING;
  RMRequestSet set{1, r};
  return c->hostCallback(c->hostContext, &set, 3);
}

// Gives owned data back to its source (host through op 3, handler through op 7).
int32_t GiveBack(RMInfo* c, RMHandlerEntry* e, RMResourceRequest* r) {
  // Data that is neither owned nor lent needs no return. Since the fields are cleared after a
  // return, a second call for the same request does nothing, which lets RMDataBuild run this over
  // its requests at the end.
  if (!r->data || !(r->dataFlags & (RM_DATA_OWNED | RM_DATA_LENT))) return RM_OK;
  int32_t rc = RM_OK;
  switch (r->source) {
    case RM_FROM_HOST: rc = GiveBackToHost(c, r); break;
    case RM_FROM_HANDLER: rc = Call(c, e, RM_OP_FREE, r, nullptr); break;
    case RM_FROM_CALLER: return RM_OK;
    default: return RM_INCOMPLETE;
  }
  // The fields are cleared even when the return reported an error, so the same data is not given
  // back twice.
  r->data = nullptr;
  r->size = 0;
  r->dataFlags = 0;
  if (e) e->flags |= RM_ENTRY_GIVEN_BACK;
  return rc;
}

// Drops the references still in the list. borrowData marks the conversions as borrowing first, so
// that destroying them does not free data the request still owns.
void ReleaseList(RMConversionList& l, bool borrowData) {
  for (int32_t i = 0; i < l.count; ++i) {
    if (!l.conversions[i]) continue;
    if (borrowData) l.conversions[i]->dataFlags = RM_DATA_BORROWED;
    CoreRefRelease(l.conversions[i]);
    l.conversions[i] = nullptr;
  }
  l.count = 0;
}

// Steps shared by a full build and a one-kind build: bind existing instances,
// build conversions when none fit, wrap them in instances and store those.
// exactOnly: use exact matches only and never build.
int32_t BindBuildStore(RMInfo* c, RMHandlerEntry* e, RMResourceRequest* r, bool exactOnly, int32_t* instances) {
  // Runs one kind through its handler in a fixed order: prepare, bind, build or reuse conversions,
  // create instances, store. An exact match goes straight to storing, and a partial match keeps
  // the conversion but gets a new instance. With exactOnly and no exact match the result is still
  // RM_OK with zero stored, so the caller has to check that count.
  const int32_t kind = e->kind;
  RMMatchRecord m{};
  RMConversionList list{};
  RMSpaceInstance* made[4] = {};
  int32_t madeCount = 0;
  // Tracks who must free the resource data. It stays true until a build succeeds or existing
  // conversions are reused, and decides at the end how leftover conversions are released.
  bool requestOwnsData = true;
  int32_t rc = Call(c, e, RM_OP_PREPARE_MATCH, r, &m);
  if (rc == RM_OK) rc = Call(c, e, RM_OP_BIND, &m, nullptr);
  if (rc == RM_OK) {
    for (RMSpaceInstance* b : m.bound)
      if (b && RMColorSpaceValidate(b, kind) != RM_OK) rc = RM_UNSUITED;
  }
  if (rc == RM_OK) {
    // An exact match wins over partial ones. The flag set here decides which of the following
    // blocks run.
    if (m.exact > 0) e->flags |= RM_ENTRY_INSTANCES;
    else if (m.partial > 0 && !exactOnly) e->flags |= RM_ENTRY_PARTIAL;
  }
  if (rc == RM_OK && !(e->flags & (RM_ENTRY_INSTANCES | RM_ENTRY_PARTIAL)) && !exactOnly) {
    rc = Call(c, e, RM_OP_BUILD, r, &list);
    if (rc == RM_OK) {
      // The list, like the array of created instances, has four places, so the handler must report
      // between one and four conversions, none of them null.
      if (list.count < 1 || list.count > 4) rc = RM_NO_OBJECTS;
      for (int32_t i = 0; i < list.count && rc == RM_OK; ++i)
        if (!list.conversions[i]) rc = RM_NO_OBJECTS;
    }
    if (rc == RM_OK) {
      // The conversions own the data now.
      r->data = nullptr;
      r->size = 0;
      r->dataFlags = 0;
      requestOwnsData = false;
      e->flags |= RM_ENTRY_CONVERTED;
    }
  } else if (rc == RM_OK && (e->flags & RM_ENTRY_PARTIAL)) {
    for (RMSpaceInstance* b : m.bound) {
      if (!b) continue;
      if (!b->conversion) {
        rc = RM_UNSUITED;
        break;
      }
      // The list takes a reference of its own, matched by the release after the instance is
      // created or by ReleaseList after a failure.
      CoreRefAddRef(b->conversion);
      list.conversions[list.count++] = b->conversion;
    }
    if (rc == RM_OK && list.count == 0) rc = RM_NO_MATCH;
    if (rc == RM_OK) e->flags |= RM_ENTRY_CONVERTED;
    requestOwnsData = false;  // reused conversions keep their own data
  }
  // Conversions need new instances, whether they were built or taken from partial matches. Exact
  // matches already are instances and skip this.
  if (rc == RM_OK && (e->flags & RM_ENTRY_CONVERTED) && !(e->flags & RM_ENTRY_INSTANCES)) {
    for (int32_t i = 0; i < list.count && rc == RM_OK; ++i) {
      RMSpaceInstance* s = nullptr;
      rc = Call(c, e, RM_OP_CREATE_INSTANCE, list.conversions[i], &s);
      if (rc == RM_OK && !s) rc = RM_MISSING_DATA;
      if (rc == RM_OK && RMColorSpaceValidate(s, kind) != RM_OK) {
        CoreRefRelease(s);
        rc = RM_MISSING_DATA;
      }
      if (rc != RM_OK) break;
      made[madeCount++] = s;
      // The entry is released and cleared at once, so that after a failure further on ReleaseList
      // touches only the conversions not yet wrapped.
      CoreRefRelease(list.conversions[i]);
      list.conversions[i] = nullptr;
    }
    if (rc == RM_OK && madeCount == list.count) e->flags |= RM_ENTRY_INSTANCES;
    else if (rc == RM_OK) rc = RM_MISSING_DATA;
  }
  int32_t stored = 0;
  if (rc == RM_OK && (e->flags & RM_ENTRY_INSTANCES)) {
    // New instances take precedence; with none made, the exactly matching ones are stored.
    RMSpaceInstance* const* source = madeCount ? made : m.bound;
    for (int32_t i = 0; i < 4 && rc == RM_OK; ++i) {
      RMSpaceInstance* s = source[i];
      if (!s) continue;
      // The colorant tells the store operation which per-colorant slot to fill; an instance
      // without a conversion counts as colorant 0.
      int32_t colorant = s->conversion ? s->conversion->colorant : 0;
      rc = Call(c, e, RM_OP_STORE, s, &colorant);
      ++stored;
    }
    if (rc == RM_OK) e->flags |= RM_ENTRY_STORED;
  }
  // The references from creation end here, on success and on failure. The match record and the
  // list are released after them, as their instances and conversions were in use until now.
  for (RMSpaceInstance*& s : made) {
    CoreRefReleaseIf(s);
    s = nullptr;
  }
  RMMatchRelease(&m, 0);
  ReleaseList(list, requestOwnsData);
  if (instances) *instances = stored;
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Handler table

int32_t RMHandlerTableBuild(const RMKindList* kindLists, const RMHandlerList* handlerList, RMInfo* context) {
  if (!kindLists || !handlerList || !context) return RM_BAD_ARG;
  // The old table goes before the new lists are checked, so any failure after this leaves the
  // context without handlers; RMInit deals with that case.
  CoreRefReleaseIf(context->handlers);
  context->handlers = nullptr;
  const RMKindList& A = kindLists[0];
  const RMKindList& B = kindLists[1];
  const RMKindList& C = kindLists[2];
  // The lists must nest: A names the handled kinds, B those present and C those active, each a
  // subset of the one before. The counts are compared here and the membership below.
  if (A.count < 1 || A.count > 10 || handlerList->count < 1 || handlerList->count > 10 || B.count < 0 ||
      C.count < 0 || A.count < B.count || B.count < C.count)
    return RM_INCOMPLETE;
  int32_t aKinds[10], aPos[10], n = 0;
  for (int32_t i = 0; i < 10; ++i) {
    const int32_t k = A.kinds[i];
    if (!k) continue;
    // Kind list and handler list correspond by position, gaps included, so a zero must stand at
    // the same place in both.
    if (k != handlerList->kinds[i] || k < 1 || k > 9 || n == 10) return RM_INCOMPLETE;
    aKinds[n] = k;
    aPos[n++] = i;
  }
  if (n != A.count || n != handlerList->count) return RM_INCOMPLETE;
  int32_t bKinds[10], cKinds[10];
  const int32_t nb = ListKinds(B, bKinds), nc = ListKinds(C, cKinds);
  for (int32_t i = 0; i < nb; ++i)
    if (!Contains(aKinds, n, bKinds[i])) return RM_INCOMPLETE;
  for (int32_t i = 0; i < nc; ++i)
    if (!Contains(bKinds, nb, cKinds[i])) return RM_INCOMPLETE;
  // The entry count is incremented from whatever the allocation holds, so this relies on RMAlloc
  // returning zeroed memory.
  auto* t = static_cast<RMHandlerTable*>(RMAlloc(sizeof(RMHandlerTable), context->owner));
  if (!t) return RM_NO_MEMORY;
  t->header.refCount = 1;
  t->header.destroy = TableDestroy;
  auto add = [&](int32_t ai) -> int32_t {
    RMHandler h = handlerList->handlers[aPos[ai]];
    // A null handler in the list asks for the default handler of that kind.
    if (!h) h = RMDefaultHandlerGet(aKinds[ai]);
    if (!h) return RM_NO_HANDLER;
    t->entries[t->count++] = {aKinds[ai], 0, h};
    return RM_OK;
  };
  int32_t rc = RM_OK;
  // Active kinds come first, in C's order, then the remaining ones in A's order. With A = 1, 4, 6
  // and C = 4 the table reads 4, 1, 6. RMDataBuild depends on this, since it sends the active
  // requests to the host as one array from the start.
  for (int32_t i = 0; i < nc && rc == RM_OK; ++i)
    for (int32_t ai = 0; ai < n; ++ai)
      if (aKinds[ai] == cKinds[i]) {
        rc = add(ai);
        break;
      }
  for (int32_t ai = 0; ai < n && rc == RM_OK; ++ai)
    if (!Contains(cKinds, nc, aKinds[ai])) rc = add(ai);
  if (rc != RM_OK) {
    CoreFree(t);
    return rc;
  }
  for (int32_t i = 0; i < t->count; ++i) {
    RMHandlerEntry& e = t->entries[i];
    if (Contains(bKinds, nb, e.kind)) e.flags |= RM_ENTRY_PRESENT;
    if (Contains(cKinds, nc, e.kind)) {
      e.flags |= RM_ENTRY_ACTIVE;
      ++t->activeCount;
    }
  }
  context->handlers = t;
  return RM_OK;
}

// The entry returned lies inside the context's table and is lost when RMHandlerTableBuild replaces
// that table.
RMHandlerEntry* RMHandlerFind(RMInfo* context, int32_t kind) {
  if (!context || !context->handlers || kind < 1 || kind > 9) return nullptr;
  RMHandlerTable* t = context->handlers;
  for (int32_t i = 0; i < t->count && i < 10; ++i)
    if (t->entries[i].kind == kind) return &t->entries[i];
  return nullptr;
}

// With kinds 1 and 4 active the mask is 1 + 8 = 9.
uint32_t RMActiveKindMask(RMInfo* context) {
  uint32_t mask = 0;
  if (!context || !context->handlers) return 0;
  for (int32_t i = 0; i < context->handlers->count && i < 10; ++i)
    if (context->handlers->entries[i].flags & RM_ENTRY_ACTIVE) mask |= KindBit(context->handlers->entries[i].kind);
  return mask;
}

bool RMIsKindActive(RMInfo* context, uint32_t flag, int32_t kind) {
  // A nonzero attribute flag overrides the kind argument; RMIsKindShared and RMKindCodeResolve
  // follow the same rule.
  if (flag) kind = RMKindFromAttr(flag);
  const RMHandlerEntry* e = RMHandlerFind(context, kind);
  return e && (e->flags & RM_ENTRY_ACTIVE);
}

bool RMIsKindShared(RMInfo* context, uint32_t flag, int32_t kind) {
  if (flag) kind = RMKindFromAttr(flag);
  // Tells whether a change of this kind calls for a new record. Kinds 3, 4 and 6 to 9 live in the
  // record, so they count regardless of the handlers.
  if (kind == 3 || kind == 4 || (kind >= 6 && kind <= 9)) return true;
  if (kind != 1 && kind != 2 && kind != 5) return false;
  const uint32_t active = RMActiveKindMask(context);
  // Kinds 1, 2 and 5 count when they are active together with another kind: mask 9 makes kind 1
  // shared, mask 1 does not.
  return (active & KindBit(kind)) && (active & ~KindBit(kind));
}

// ---------------------------------------------------------------------------
// Slots and finders

RMSpaceInstance** RMColorSpaceFind(int32_t kind, RMInfo* context) {
  // Kinds 1 and 2 use the context's own slots, the others those of its current record. Without a
  // record, or for kind 5, there is no slot and the result is null. The address becomes stale when
  // the context moves to another record.
  if (!context) return nullptr;
  if (kind == 1) return &context->inputSpace;
  if (kind == 2) return &context->targetSpace;
  RMSpaceInstance** slot = nullptr;
  if (!context->data || RMDataKindSlot(context->data, kind, &slot) != RM_OK) return nullptr;
  return slot;
}

RMSpaceInstance* RMColorSpaceGet(int32_t kind, RMInfo* context) {
  RMSpaceInstance** slot = RMColorSpaceFind(kind, context);
  return slot ? *slot : nullptr;
}

int32_t RMDataKindSlot(RMData* r, int32_t kind, RMSpaceInstance*** out) {
  if (!r || !out) return RM_BAD_ARG;
  *out = nullptr;
  // Kinds 8 and 9 return the first of four consecutive slots, which callers index by colorant; the
  // other kinds have a single slot.
  switch (kind) {
    case 1: case 2: case 3: case 4: *out = &r->space[kind - 1]; return RM_OK;
    case 6: *out = &r->firstTable; return RM_OK;
    case 7: *out = &r->secondTable; return RM_OK;
    case 8: *out = r->colorantTables; return RM_OK;
    case 9: *out = r->screens; return RM_OK;
    default: return RM_BAD_ARG;
  }
}

int32_t RMDataKindIntent(RMInfo* context, RMData* r, int32_t kind, int32_t* out) {
  if (!out) return RM_BAD_ARG;
  RMSpaceInstance** slot = nullptr;
  RMSpaceInstance* s = nullptr;
  // The record's instance comes first and the context's slot is the fallback. For kinds 8 and 9
  // this looks at the first colorant only. An empty slot gives intent 0 with RM_OK.
  if (r && RMDataKindSlot(r, kind, &slot) == RM_OK && slot) s = *slot;
  if (!s) {
    slot = RMColorSpaceFind(kind, context);
    if (!slot) return RM_RING_OPEN;
    s = *slot;
  }
  *out = s ? s->intent : 0;
  return RM_OK;
}

int32_t RMKindCodeGet(RMInfo* context, int32_t kind, int32_t* outCode, int32_t* outAssigned) {
  // Outputs start at 0, so an empty slot yields code 0 and RM_OK; RM_RING_OPEN means the kind has
  // no slot here.
  if (outCode) *outCode = 0;
  if (outAssigned) *outAssigned = 0;
  RMSpaceInstance** slot = RMColorSpaceFind(kind, context);
  if (!slot) return RM_RING_OPEN;
  if (*slot) {
    if (outCode) *outCode = (*slot)->requestedCode;
    if (outAssigned) *outAssigned = (*slot)->assignedCode;
  }
  return RM_OK;
}

int32_t RMKindCodeResolve(RMInfo* context, uint32_t flag, int32_t kind, int32_t* out) {
  if (flag) kind = RMKindFromAttr(flag);
  return RMKindCodeGet(context, kind, out, nullptr);
}

int32_t RMColorSpaceFindLink(RMData* ring, RMSpaceInstance** out) {
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (!ring) return RM_OK;
  // Walks the ring of records for any instance to start a search from; spaces 1 and 2 are not
  // looked at. A closed ring with nothing in it returns RM_OK and null, while a chain that ends in
  // null returns RM_NOT_FOUND.
  RMData* r = ring;
  do {
    for (RMSpaceInstance* s : {r->space[3], r->space[2], r->firstTable, r->secondTable})
      if (s) {
        *out = s;
        return RM_OK;
      }
    for (RMSpaceInstance* s : r->colorantTables)
      if (s) {
        *out = s;
        return RM_OK;
      }
    for (RMSpaceInstance* s : r->screens)
      if (s) {
        *out = s;
        return RM_OK;
      }
    r = r->next;
  } while (r && r != ring);
  return r ? RM_OK : RM_NOT_FOUND;
}

int32_t RMColorSpaceFindFirst(RMInfo* context, RMData* ring, RMSpaceInstance** out) {
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (context) {
    // The input and target slots of the contexts in the ring are tried before the records. Without
    // a context only the records are searched.
    RMInfo* c = context;
    do {
      if (c->inputSpace) {
        *out = c->inputSpace;
        return RM_OK;
      }
      if (c->targetSpace) {
        *out = c->targetSpace;
        return RM_OK;
      }
      c = c->next;
    } while (c && c != context);
    if (!c) return RM_NOT_FOUND;
  }
  return RMColorSpaceFindLink(ring, out);
}

// ---------------------------------------------------------------------------
// Records

void RMDataDestroy(RMData* r) {
  if (!r) return;
  // Finds the predecessor in the ring and closes the gap before anything is released. The walk
  // also ends at null or on return to r, in which case there is nothing to unlink.
  if (r->next && r->next != r) {
    RMData* p = r->next;
    while (p && p->next != r && p != r) p = p->next;
    if (p && p->next == r) p->next = r->next;
  }
  for (RMSpaceInstance*& s : r->space) CoreRefReleaseIf(s);
  CoreRefReleaseIf(r->firstTable);
  CoreRefReleaseIf(r->secondTable);
  for (RMSpaceInstance*& s : r->colorantTables) CoreRefReleaseIf(s);
  for (RMSpaceInstance*& s : r->screens) CoreRefReleaseIf(s);
  CoreFree(r);
}

void RMDataInitFromInfo(RMInfo* c, RMData* r, int32_t keepKey) {
  if (!c || !r) return;
  r->objectType = c->objectType;
  r->classA = c->classA;
  r->colorFormat = c->owner ? c->owner->device.pageFormat : RM_NO_FORMAT;
  for (int32_t kind = 1; kind <= 2; ++kind) {
    if (!RMIsKindActive(c, 0, kind)) continue;
    RMSpaceInstance* s = kind == 1 ? c->inputSpace : c->targetSpace;
    // The new reference is taken before the old one is dropped: the slot may already hold this
    // instance, and releasing first could destroy it.
    if (s) CoreRefAddRef(s);
    CoreRefReleaseIf(r->space[kind - 1]);
    r->space[kind - 1] = s;
  }
  // keepKey is set while the record is being created, so the context's key is copied only once a
  // build has succeeded.
  if (!keepKey) std::memcpy(r->key, c->key, RM_KEY_BYTES);
}

int32_t RMDataIsComplete(RMInfo* c, const RMData* r) {
  // RMDataFind relies on this to skip unfinished records. A key and kind 4 are required; the kinds
  // checked below count only if they have a handler. Kinds 1 and 2 are left to RMDataGet.
  if (!c || !r || RMKeyIsEmpty(r->key) || !r->space[3]) return 0;
  if (RMHandlerFind(c, 3) && !r->space[2]) return 0;
  if (RMHandlerFind(c, 6) && !r->firstTable) return 0;
  if (RMHandlerFind(c, 7) && !r->secondTable) return 0;
  if (RMHandlerFind(c, 8))
    for (int32_t i = 0; i < Components(r->colorFormat) && i < 4; ++i)
      if (!r->colorantTables[i]) return 0;
  if (RMHandlerFind(c, 9))
    for (int32_t i = 0; i < RMKindObjectCount(9, r->colorFormat) && i < 4; ++i)
      if (!r->screens[i]) return 0;
  return 1;
}

int32_t RMDataShareObjects(RMData* from, RMData* to, uint32_t mask) {
  if (!from || !to || !mask) return RM_BAD_ARG;
  // Empty slots are skipped, so sharing does not clear an object the target already has.
  auto share = [](RMSpaceInstance* s, RMSpaceInstance** slot) {
    if (s) RMColorSpaceSetSlot(s, slot, 0, 0);
  };
  if (mask & KindBit(3)) share(from->space[2], &to->space[2]);
  if (mask & KindBit(4)) share(from->space[3], &to->space[3]);
  if (mask & KindBit(6)) share(from->firstTable, &to->firstTable);
  if (mask & KindBit(7)) share(from->secondTable, &to->secondTable);
  // The source record's page format limits the colorants shared, with four as the upper bound.
  const int32_t n = Components(from->colorFormat) < 4 ? Components(from->colorFormat) : 4;
  for (int32_t i = 0; i < n; ++i) {
    if (mask & KindBit(8)) share(from->colorantTables[i], &to->colorantTables[i]);
    if (mask & KindBit(9)) share(from->screens[i], &to->screens[i]);
  }
  // The top bit is no kind: it adds a reference to the source record itself.
  if (mask & 0x80000000u) CoreRefAddRef(from);
  return RM_OK;
}

// Carries objects of an earlier record over to kinds with a dynamic code that have no current
// instance. If target is the context's record, the objects are stored there. If target is null,
// kinds up to 4 take over the requested code instead, except code 45, whose instance is stored.
int32_t RMNotifyKinds(RMInfo* c, RMData* from, RMData* target) {
  if (!c) return RM_BAD_ARG;
  for (int32_t kind = 1; kind <= 9; ++kind) {
    RMHandlerEntry* e = RMHandlerFind(c, kind);
    if (!e) continue;
    if (!e->handler) return RM_BAD_TABLE;
    int32_t code = 0;
    Call(c, e, RM_OP_CODE, &code, nullptr);
    if (!RMIsDynamicColorSpace(code)) continue;
    RMSpaceInstance* current = nullptr;
    Call(c, e, RM_OP_CURRENT, &current, nullptr);
    if (current) {
      // The current operation hands out a reference, so it is dropped even though the answer was
      // needed only as yes or no.
      CoreRefRelease(current);
      continue;
    }
    if (kind == 1 || kind == 2 || kind == 5 || !from) continue;
    RMSpaceInstance** slots = nullptr;
    if (RMDataKindSlot(from, kind, &slots) != RM_OK || !slots) continue;
    const int32_t count = kind >= 8 ? 4 : 1;
    for (int32_t i = 0; i < count; ++i) {
      RMSpaceInstance* s = slots[i];
      if (!s) continue;
      if (target && target == c->data) {
        int32_t colorant = i;
        Call(c, e, RM_OP_STORE, s, &colorant);
      } else if (!target && kind <= 4) {
        if (s->requestedCode == 45) {
          int32_t colorant = 0;
          Call(c, e, RM_OP_STORE, s, &colorant);
        } else {
          c->code[kind - 1] = s->requestedCode;
        }
      }
    }
  }
  return RM_OK;
}

int32_t RMDataRebind(RMInfo* c, RMData* previous, uint32_t flag, int32_t kind) {
  if (!c || !previous) return RM_BAD_ARG;
  // Nothing specific changed, so dynamic kinds get the old objects first, and then the codes are
  // passed on for those that still have none.
  if (flag == 0 && kind == 0) {
    RMNotifyKinds(c, previous, c->data);
    return RMNotifyKinds(c, previous, nullptr);
  }
  const uint32_t active = RMActiveKindMask(c);
  uint32_t mask;
  if (flag & RM_ATTR_STRUCTURAL) {
    // 23 is 1 + 2 + 4 + 16, the bits of kinds 1, 2, 3 and 5. RMDataShareObjects acts on kind 3
    // alone among them, so after a structural change the other objects are built again.
    mask = 23;
  } else if (flag && RMIsKindActive(c, flag, 0)) {
    // 511 covers kinds 1 to 9. A change to an active kind makes the active ones stale, and the
    // rest are shared.
    mask = 511 & ~active;
  } else {
    int32_t k = 0;
    if (flag == RM_ATTR_CODE1 || flag == RM_ATTR_CODE2 || flag == RM_ATTR_CODE3 || flag == RM_ATTR_CODE4)
      k = RMKindFromAttr(flag);
    else if (!flag)
      k = kind;
    // A change of kind 1 to 4 keeps everything except that kind: for kind 4, 511 - 8 = 503. For
    // kinds 5 to 9 the mask 12 (4 + 8) keeps kinds 3 and 4.
    if (k >= 1 && k <= 4) mask = 511 & ~KindBit(k);
    else if (k >= 5 && k <= 9) mask = 12;
    else mask = 511;
    if (k && (active & KindBit(k))) mask &= ~active;
  }
  if (mask) RMDataShareObjects(previous, c->data, mask);
  return RMNotifyKinds(c, previous, nullptr);
}

// Gives the context a fresh record, links it into the family's ring and takes over what the change
// leaves valid. The context points to the new record from early on, even if a later step reports
// an error.
int32_t RMDataCreate(RMInfo* c, uint32_t flag, int32_t kind) {
  if (!c) return RM_BAD_ARG;
  RMData* own = c->data;
  RMData* previous = own;
  if (!previous) {
    // A context without a record joins the ring of the first sibling that has one, so that records
    // can be found and shared across the family.
    for (RMInfo* m = c->next; m && m != c && !previous; m = m->next) previous = m->data;
  }
  auto* r = static_cast<RMData*>(RMAlloc(sizeof(RMData), c->owner));
  if (!r) return RM_NO_MEMORY;
  r->header.refCount = 1;
  r->header.destroy = RecordDestroy;
  r->owner = c->owner;
  r->next = r;
  c->data = r;
  // The key is kept out, which stops RMDataFind from treating the empty record as finished.
  RMDataInitFromInfo(c, r, 1);
  if (!previous) return RM_OK;
  if (!previous->next) {
    CoreRefReleaseIf(own);
    return RM_INCOMPLETE;
  }
  RMData* q = previous;
  // Looks for the record before previous, so the new one can be inserted between the two. Reaching
  // null means the ring is not closed.
  while (q->next != previous) {
    q = q->next;
    if (!q || q == previous) {
      CoreRefReleaseIf(own);
      return RM_NOT_FOUND;
    }
  }
  q->next = r;
  r->next = previous;
  int32_t rc = RMDataRebind(c, previous, flag, kind);
  // own is often the same record as previous, so its reference is dropped only after the rebind
  // has taken what it needs.
  CoreRefReleaseIf(own);
  return rc;
}

int32_t RMDataFind(RMInfo* c, RMData** out) {
  if (!c || !out) return RM_BAD_ARG;
  *out = nullptr;
  if (!c->data) return RM_NOT_FOUND;
  RMData* r = c->data;
  do {
    // Key equality alone is not enough, as the record may lack objects for which this context has
    // handlers.
    if (RMDataIsComplete(c, r) && std::memcmp(r->key, c->key, RM_KEY_BYTES) == 0) {
      *out = r;
      return RM_OK;
    }
    r = r->next;
  } while (r && r != c->data);
  // Closing the ring without a match is RM_OK with *out null, so callers test the pointer. A match
  // is returned without an added reference.
  return r ? RM_OK : RM_NOT_FOUND;
}

int32_t RMInfoSyncFromData(RMInfo* c) {
  if (!c || !c->data) return RM_BAD_ARG;
  RMData* r = c->data;
  // The context must already point to the found record, not be ready yet, and agree with it in
  // key, object type and class.
  if (RMInfoIsReady(c) || std::memcmp(r->key, c->key, RM_KEY_BYTES) != 0 || r->objectType != c->objectType ||
      r->classA != c->classA)
    return RM_BAD_ARG;
  for (int32_t kind = 1; kind <= 4; ++kind) {
    if (RMIsKindActive(c, 0, kind) || !RMIsDynamicColorSpace(c->code[kind - 1])) continue;
    int32_t intent = 0;
    // Kinds that are not active and have a dynamic code take their intent from the record. As the
    // context has a record and is not ready, RMSetColorSpace does not start another one here.
    if (RMDataKindIntent(c, r, kind, &intent) == RM_OK && intent) RMKindProfileSet(c, kind, nullptr, intent);
  }
  for (int32_t kind = 1; kind <= 9; ++kind) {
    RMHandlerEntry* e = RMHandlerFind(c, kind);
    if (!e || !(e->flags & RM_ENTRY_ACTIVE)) continue;
    int32_t code = 0;
    Call(c, e, RM_OP_CODE, &code, nullptr);
    if (code >= 1 && code <= 65535 && kind <= 4) {
      int32_t intent = 0;
      if (RMDataKindIntent(c, r, kind, &intent) == RM_OK && intent) RMKindProfileSet(c, kind, nullptr, intent);
    }
    // For active kinds with a fixed code the handler looks up the instance, with fromRecord set,
    // and stores it for this context. The reference from the lookup is dropped after that.
    if (code && !RMIsDynamicColorSpace(code)) {
      RMSpaceInstance* s = nullptr;
      int32_t fromRecord = 1;
      Call(c, e, RM_OP_CURRENT, &s, &fromRecord);
      if (s) {
        int32_t colorant = 0;
        Call(c, e, RM_OP_STORE, s, &colorant);
        CoreRefRelease(s);
      }
    }
  }
  for (int32_t kind = 1; kind <= 4; ++kind) {
    if (!RMIsKindActive(c, 0, kind)) continue;
    int32_t intent = 0;
    RMDataKindIntent(c, r, kind, &intent);
    // The record fits only if the context's intents now agree with the objects in it.
    if (intent && intent != RMInfoIntentForKind(c, kind)) return RM_BAD_ARG;
  }
  return RM_OK;
}

int32_t RMDataBuild(RMInfo* c) {
  if (!c || !c->data) return RM_BAD_ARG;
  RMHandlerTable* t = c->handlers;
  if (!t) return RM_NOTHING;
  const int32_t n = t->count;
  // One request per table entry, at the same index. The later loops test fields not yet filled, so
  // the array must come back zeroed.
  auto* reqs = static_cast<RMResourceRequest*>(RMAlloc(sizeof(RMResourceRequest) * size_t(n), c->owner));
  if (!reqs) return RM_NO_MEMORY;
  RMResourceRequest scratch{};
  int32_t rc = RM_OK;
  for (int32_t i = 0; i < n; ++i) {
    // Progress flags from an earlier build are cleared; present and active describe the
    // configuration and stay.
    t->entries[i].flags &= RM_ENTRY_PRESENT | RM_ENTRY_ACTIVE;
    if (!t->entries[i].handler) rc = RM_BAD_TABLE;
  }
  // decide and fill note their result in the entry's flags, so the loops below can call them again
  // without asking the handler twice.
  auto decide = [&](RMHandlerEntry& e) -> int32_t {
    if (e.flags & (RM_ENTRY_NEEDED | RM_ENTRY_NOT_NEEDED)) return RM_OK;
    int32_t needed = 0;
    int32_t r = Call(c, &e, RM_OP_NEEDED, &needed, nullptr);
    if (r != RM_OK) return r;
    e.flags |= needed ? RM_ENTRY_NEEDED : RM_ENTRY_NOT_NEEDED;
    return RM_OK;
  };
  auto fill = [&](RMHandlerEntry& e, RMResourceRequest& r) -> int32_t {
    if (e.flags & RM_ENTRY_FILLED) return RM_OK;
    int32_t x = Call(c, &e, RM_OP_FILL, &r, nullptr);
    if (x != RM_OK) return x;
    if (r.kind != e.kind) return RM_MISSING_DATA;
    e.flags |= RM_ENTRY_FILLED;
    return RM_OK;
  };
  // Active kinds: one batch request to the host.
  int32_t active = 0;
  bool anyNeeded = false;
  for (int32_t i = 0; i < n && rc == RM_OK; ++i) {
    RMHandlerEntry& e = t->entries[i];
    if (!(e.flags & RM_ENTRY_ACTIVE)) continue;
    // Active entries must form an unbroken run from index 0, because reqs is passed to the host as
    // an array of that length.
    if (i != active) rc = RM_BAD_TABLE;
    if (rc == RM_OK) rc = decide(e);
    if (rc == RM_OK) rc = fill(e, reqs[i]);
    anyNeeded = anyNeeded || (e.flags & RM_ENTRY_NEEDED);
    ++active;
  }
  if (rc == RM_OK && active != t->activeCount) rc = RM_BAD_TABLE;
  if (rc == RM_OK && active && !c->hostCallback) rc = RM_NOTHING;
  // If any active kind needs data the host gets the whole batch, including kinds that do not; what
  // it supplies for those is dropped further down.
  if (rc == RM_OK && anyNeeded) {
    RMRequestSet set{active, reqs};
    rc = c->hostCallback(c->hostContext, &set, 2);
    for (int32_t i = 0; i < active && rc == RM_OK; ++i)
      if (reqs[i].callerFlags & 1) {
        reqs[i].callerData = reqs[i].data;
        reqs[i].callerSize = reqs[i].size;
      }
  }
  // Present kinds: one request each, when needed.
  for (int32_t i = 0; i < n && rc == RM_OK; ++i) {
    RMHandlerEntry& e = t->entries[i];
    if (!(e.flags & RM_ENTRY_PRESENT) || (e.flags & RM_ENTRY_ACTIVE)) continue;
    rc = decide(e);
    if (rc != RM_OK || !(e.flags & RM_ENTRY_NEEDED)) continue;
    rc = fill(e, reqs[i]);
    // A host callback is optional for these kinds; without one, the resolve step further down
    // looks for the data.
    if (rc == RM_OK && c->hostCallback) {
      RMRequestSet set{1, &reqs[i]};
      rc = c->hostCallback(c->hostContext, &set, 2);
    }
  }
  // Whatever the host supplied: drop it when not needed, check it otherwise.
  for (int32_t i = 0; i < n && rc == RM_OK; ++i) {
    RMHandlerEntry& e = t->entries[i];
    RMResourceRequest& r = reqs[i];
    if (!r.data) continue;
    if (e.flags & RM_ENTRY_NOT_NEEDED) {
      // Not needed after all: owned data still goes back to its source, once.
      GiveBack(c, &e, &r);
      r.data = nullptr;
      r.size = 0;
      r.dataFlags = 0;
      continue;
    }
    int32_t usable = 0;
    if (Call(c, &e, RM_OP_VALIDATE, &r, &usable) == RM_OK && usable) {
      e.flags |= RM_ENTRY_VALIDATED;
    } else if (r.dataFlags & (RM_DATA_OWNED | RM_DATA_LENT)) {
      // Unusable data on loan or owned goes back to the host, and clearing the filled flag makes
      // the next loop fill the request afresh and resolve it by other means.
      GiveBackToHost(c, &r);
      r.data = nullptr;
      r.size = 0;
      r.dataFlags = 0;
      e.flags &= ~RM_ENTRY_FILLED;
    }
  }
  // The key is built once the host's answers are in, and again below whenever a resource changes
  // an intent.
  if (rc == RM_OK) rc = RMKeyBuild(c, 0);
  for (int32_t i = 0; i < n && rc == RM_OK; ++i) {
    RMHandlerEntry& e = t->entries[i];
    RMResourceRequest& r = reqs[i];
    rc = decide(e);
    if (rc != RM_OK) break;
    if (e.flags & RM_ENTRY_NOT_NEEDED) continue;
    rc = fill(e, r);
    if (rc == RM_OK && !r.data) {
      rc = Call(c, &e, RM_OP_RESOLVE, &r, nullptr);
      // Lab is served by the built-in converter and needs no data.
      if (rc == RM_OK && !r.data && !(e.kind <= 3 && r.code == 18)) rc = RM_MISSING_DATA;
    }
    // Data the host supplied may have been validated above. Here a failure is final, as there is
    // no other source left to try.
    if (rc == RM_OK && !(e.flags & RM_ENTRY_VALIDATED)) {
      int32_t usable = 0;
      rc = Call(c, &e, RM_OP_VALIDATE, &r, &usable);
      if (rc == RM_OK && !usable) rc = RM_INCOMPLETE;
      if (rc == RM_OK) e.flags |= RM_ENTRY_VALIDATED;
    }
    if (rc == RM_OK && e.kind <= 4) {
      if (!r.intent) rc = RM_BAD_ARG;
      else if (r.intent != RMInfoIntentForKind(c, e.kind)) {
        rc = RMSetColorSpace(c, RM_ATTR_INTENT1 << (e.kind - 1), &r.intent);
        if (rc == RM_OK) rc = RMKeyBuild(c, 0);
      }
    }
    if (rc == RM_OK) {
      std::memset(&scratch, 0, sizeof scratch);
      rc = Call(c, &e, RM_OP_COPY, &r, &scratch);
    }
    // Owned or lent data is returned as soon as the handler has copied it, and the request goes on
    // with the copy. Without a copy nothing would be left to build from, so that is an error.
    if (rc == RM_OK && r.data && (r.dataFlags & (RM_DATA_OWNED | RM_DATA_LENT))) {
      rc = GiveBack(c, &e, &r);
      if (rc == RM_OK) {
        if (!scratch.data) {
          rc = RM_MISSING_DATA;
        } else {
          r.data = scratch.data;
          r.size = scratch.size;
          r.dataFlags = scratch.dataFlags;
          r.source = RM_FROM_HANDLER;
          // Wiping scratch after the handover keeps the release below from freeing the copy that
          // the request now holds.
          std::memset(&scratch, 0, sizeof scratch);
          e.flags |= RM_ENTRY_COPIED;
        }
      }
    }
    if (rc == RM_OK) rc = BindBuildStore(c, &e, &r, false, nullptr);
    if (scratch.data) {
      Call(c, &e, RM_OP_FREE, &scratch, nullptr);
      std::memset(&scratch, 0, sizeof scratch);
    }
  }
  // Clean-up: owned data goes back to its source whatever happened.
  for (int32_t i = 0; i < n; ++i) GiveBack(c, &t->entries[i], &reqs[i]);
  CoreFree(reqs);
  if (rc != RM_OK) return rc;
  // Only a build that got this far stamps the key into the record. After a failure the record
  // stays incomplete, and RMDataGet can use it for the next attempt.
  RMKeyBuild(c, 1);
  RMDataInitFromInfo(c, c->data, 0);
  c->ready = 1;
  return RM_OK;
}

// Returns the record for the context's present state by the cheapest way: the current one if
// ready, a finished one from the ring with the same key, or a new build. The pointer is borrowed;
// the context keeps the reference.
int32_t RMDataGet(RMInfo* c, RMData** out) {
  if (!c || !out) return RM_BAD_ARG;
  *out = nullptr;
  if (c->inputSpace && c->ready && c->data && !WaitsForTarget(c)) {
    *out = c->data;
    return RM_OK;
  }
  int32_t rc = RMKeyBuild(c, 0);
  if (rc != RM_OK) return rc;
  if (!c->ready) {
    RMData* found = nullptr;
    RMDataFind(c, &found);
    if (found) {
      if (found != c->data) {
        // The found record is referenced before the old one is released.
        CoreRefAddRef(found);
        CoreRefReleaseIf(c->data);
        c->data = found;
        rc = RMInfoSyncFromData(c);
        if (rc != RM_OK) return rc;
      }
      // Kinds 3 and 4 adopt the codes of the instances in the record.
      if (found->space[3]) c->code[3] = found->space[3]->assignedCode;
      if (found->space[2]) c->code[2] = found->space[2]->assignedCode;
      for (int32_t kind = 1; kind <= 2; ++kind) {
        RMSpaceInstance* s = found->space[kind - 1];
        // A context without a target code cannot use a record that has a target instance. For
        // active kinds the record must supply an instance, which is stored when its code differs
        // from the context's.
        if (kind == 2 && !c->code[1]) {
          if (s) return RM_INCOMPLETE;
          continue;
        }
        if (!RMIsKindActive(c, 0, kind)) continue;
        if (!s) return RM_INCOMPLETE;
        if (s->assignedCode != c->code[kind - 1]) {
          int32_t colorant = 0;
          rc = Call(c, RMHandlerFind(c, kind), RM_OP_STORE, s, &colorant);
          if (rc != RM_OK) return rc;
        }
      }
      c->ready = 1;
    }
  }
  if (c->ready && c->data && !WaitsForTarget(c)) {
    *out = c->data;
    return RM_OK;
  }
  // A complete record describes another configuration and may be shared, so it is left alone and a
  // new one created. An incomplete one is filled in place.
  if (!c->data || RMDataIsComplete(c, c->data)) {
    c->ready = 0;
    rc = RMDataCreate(c, 0, 0);
    if (rc != RM_OK) return rc;
  }
  rc = RMDataBuild(c);
  if (rc != RM_OK) return rc;
  *out = c->data;
  return RM_OK;
}

int32_t RMKindBuild(RMInfo* c, int32_t kind, RMProfileSource* ps) {
  if (!c || kind < 1 || kind > 9) return RM_BAD_ARG;
  const bool active = RMIsKindActive(c, 0, kind);
  // Without a source there is nothing to do for an active kind; its data comes from the host when
  // RMDataBuild runs.
  if (active && !ps) return RM_OK;
  if ((kind >= 4 && kind <= 7) || active) RMKeyClear(c->key);
  // A ready record is in use and must not be altered, so a kind stored in it needs a new one. A
  // record still being prepared is reused.
  if (((kind >= 4 && kind <= 7) || RMIsKindShared(c, 0, kind)) && (!c->data || c->ready)) {
    c->ready = 0;
    int32_t rc = RMDataCreate(c, 0, kind);
    if (rc != RM_OK && rc != RM_NO_MEMORY && !c->data) return rc;
  }
  if (!c->data) return RM_NO_MEMORY;
  if (ps && ps->kind != RM_SOURCE_MEMORY && ps->kind != RM_SOURCE_NAMED) return RM_UNSUPPORTED;
  RMHandlerEntry* e = RMHandlerFind(c, kind);
  if (!e) return RM_BAD_TABLE;
  e->flags &= RM_ENTRY_PRESENT | RM_ENTRY_ACTIVE;
  RMResourceRequest r{};
  int32_t rc = Call(c, e, RM_OP_FILL, &r, nullptr);
  if (rc == RM_OK && r.kind != kind) rc = RM_MISSING_DATA;
  if (rc == RM_OK && ps) {
    // The source counts as the caller's, so its data is not given back to host or handler. For
    // kinds 1 to 4 the intent is read from the profile header.
    rc = RMRequestSetSource(&r, ps, RM_FROM_CALLER);
    if (rc == RM_OK && kind <= 4) rc = RMKindProfileSet(c, kind, ps, 0);
  }
  if (rc == RM_OK) {
    const int32_t before = kind <= 4 ? RMInfoIntentForKind(c, kind) : 0;
    int32_t stored = 0;
    // With no source the call may only bind an exact match. For kinds 1 to 4 just one instance
    // must then be stored, and the context takes over its intent if that differs.
    rc = BindBuildStore(c, e, &r, ps == nullptr, &stored);
    if (rc == RM_OK && !ps && kind <= 4) {
      if (stored != 1) {
        rc = RM_MISSING_DATA;
      } else {
        RMSpaceInstance* s = RMColorSpaceGet(kind, c);
        if (s && s->intent != before) rc = RMSetColorSpace(c, RM_ATTR_INTENT1 << (kind - 1), &s->intent);
      }
    }
  }
  // The key is rebuilt after a failure too, because it may have been cleared above. The earlier
  // error takes precedence over one from the key.
  int32_t krc = RMKeyBuild(c, active ? 1 : 0);
  return rc != RM_OK ? rc : krc;
}

// ---------------------------------------------------------------------------
// Context operations over records

int32_t RMInfoQueryReady(RMInfo* c, int32_t compute, int32_t* out) {
  if (!c || !out) return RM_BAD_ARG;
  *out = compute ? RMInfoIsReady(c) : c->ready;
  return RM_OK;
}

int32_t RMInfoIsReady(RMInfo* c) {
  if (!c) return 0;
  // The ready flag alone is not enough: the input space, a target that is still awaited and the
  // record are checked as well. RMInfoQueryReady with compute 0 reports the bare flag.
  return c->inputSpace && !WaitsForTarget(c) && c->ready && c->data ? 1 : 0;
}

int32_t RMSetColorSpace(RMInfo* c, uint32_t flag, const void* value) {
  // A context marked ready without a record is inconsistent and is refused before anything is
  // stored.
  if (!c || !value || (c->ready && !c->data)) return RM_BAD_ARG;
  int32_t changed = 0;
  int32_t rc = RMInfoAttrStore(c, value, flag, &changed);
  if (rc != RM_OK) return rc;
  // Setting an equal value keeps key and record, which avoids a rebuild.
  if (!changed) return RM_OK;
  const int32_t kind = RMKindFromAttr(flag);
  // A new code also resets the intent of the same kind. The intent flags are consecutive bits, so
  // kind 3 is RM_ATTR_INTENT1 shifted by two.
  if (flag == RM_ATTR_CODE1 || flag == RM_ATTR_CODE2 || flag == RM_ATTR_CODE3 || flag == RM_ATTR_CODE4)
    RMInfoAttrFromBase(c, RM_ATTR_INTENT1 << (kind - 1));
  const bool structural = (flag & RM_ATTR_STRUCTURAL) != 0;
  if (structural || RMIsKindActive(c, flag, 0)) RMKeyClear(c->key);
  // If the context is not ready, its record is still under preparation and can absorb the change.
  // A ready one is replaced, after the busy check has agreed.
  if ((structural || RMIsKindShared(c, flag, 0)) && (!c->data || c->ready)) {
    if (c->ready) {
      rc = RMInfoBusyCheck(c);
      if (rc != RM_OK) return rc;
      c->ready = 0;
    }
    rc = RMDataCreate(c, flag, 0);
    if (rc != RM_OK) return rc;
  }
  if ((flag == RM_ATTR_CODE1 || flag == RM_ATTR_CODE2) && RMIsDynamicColorSpace(*static_cast<const int32_t*>(value))) {
    // Dynamic codes of kinds 1 and 2 are resolved at once, so a missing match is reported here and
    // not at the first conversion. The attribute keeps its new value even then.
    if (!RMColorSpaceRetrieve(c, flag == RM_ATTR_CODE1 ? 2 : 4, nullptr)) return RM_NO_MATCH;
  }
  return RM_OK;
}

int32_t RMKindProfileSet(RMInfo* c, int32_t kind, RMProfileSource* ps, int32_t intent) {
  if (!c) return RM_OK;
  if (kind < 1 || kind > 4) return RM_BAD_ARG;
  if (ps) {
    int32_t fromHeader = 0;
    int32_t rc = RMProfileHeaderInfo(ps, nullptr, &fromHeader);
    if (rc != RM_OK) return rc;
    // A profile source overrides the intent argument with the one in its header.
    intent = fromHeader;
  }
  if (intent == c->intent[kind - 1]) return RM_OK;
  return RMSetColorSpace(c, RM_ATTR_INTENT1 << (kind - 1), &intent);
}

int32_t RMInit(PDIState* owner, const RMInfo* templ, RMInfo* c, int32_t engineId, void* hostContext,
               RMHostCallback hostCallback, int32_t objectType, const RMKindList* kindLists,
               const RMHandlerList* handlerList, DLColorFormat colorFormat, int32_t useTemplate) {
  if (!c || !owner || !RMCheckVersion(RM_INTERFACE_VERSION, kLibraryVersion)) return RM_BAD_ARG;
  if (useTemplate) RMInfoInitDefaults(c, templ, engineId);
  // These fields are filled only while empty, so values set earlier or by the template are kept.
  if (!c->engineId) c->engineId = engineId;
  if (!c->owner) c->owner = owner;
  if (!c->hostContext) c->hostContext = hostContext;
  if (!c->hostCallback) c->hostCallback = hostCallback;
  if (!(c->ready && !c->data)) {
    const uint8_t bits = uint8_t((colorFormat & 0x3F) + 1);
    // Drops the key and starts a new record when there is none or the present one is ready. If
    // both depth and object type change, the second call finds a fresh record and just clears the
    // key again.
    auto restart = [&](uint32_t flag) -> int32_t {
      RMKeyClear(c->key);
      if (!c->data || c->ready) {
        c->ready = 0;
        return RMDataCreate(c, flag, 0);
      }
      return RM_OK;
    };
    int32_t rc = RM_OK;
    if (c->bitsPerComponent != bits) {
      c->bitsPerComponent = bits;
      rc = restart(RM_ATTR_BITS);
    }
    if (rc == RM_OK && c->objectType != objectType) {
      c->objectType = objectType;
      rc = restart(RM_ATTR_OBJECT_TYPE);
    }
    if (rc != RM_OK) return rc;
  }
  int32_t rc = RMHandlerTableBuild(kindLists, handlerList, c);
  if (rc == RM_OK) return RM_OK;
  // Without a handler table the context starts afresh; the build's failure is reported.
  c->ready = 0;
  RMDataCreate(c, 0, 0);
  return rc;
}

int32_t RMReclaimMemory(RMInfo* c) {
  // Frees at most one cache of sampled tables per call and returns 1 if it did, so a caller
  // needing more memory can call again until it gets 0. Contexts with an engine id other than 4 do
  // nothing.
  if (!c || c->engineId != 4) return 0;
  RMSpaceInstance* start = c->inputSpace ? c->inputSpace : c->targetSpace;
  // Without an input or target instance, any instance found in the records will do, because the
  // loop follows the instances' own ring from there.
  if (!start && RMColorSpaceFindLink(c->data, &start) != RM_OK) return 0;
  if (!start) return 0;
  RMSpaceInstance* s = start;
  do {
    if (s->conversion && s->conversion->reclaim && s->conversion->reclaim(s->conversion)) return 1;
    s = s->next;
  } while (s && s != start);
  return 0;
}
