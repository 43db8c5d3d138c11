// Colour-space instances and their match records, conversion objects, colour
// tables from profiles or built-in codes, screens from threshold arrays, and
// the caches of sampled tables kept on colour tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/ccm/csicc.h"
#include "core/ccm/rmutil.h"

namespace {

// Yields null when the context or its owner is missing, so a caller must test the result before
// allocating from it.
PMContext* Memory(const RMInfo* c) { return c && c->owner ? c->owner->memory : nullptr; }

// Kinds 1 to 4 count as one family, while a higher kind matches only itself: 2 and 4 agree, 2 and
// 6 do not.
bool SameFamily(int32_t a, int32_t b) {
  if (a >= 1 && a <= 4) return b >= 1 && b <= 4;
  return a == b;
}

// Installed as the destroy handler of an instance, so that its final release also takes it out of
// the ring before the memory goes.
void InstanceDestroy(void* object, void*, void*, void*) { RMColorSpaceUnlink(static_cast<RMSpaceInstance*>(object)); }

// The built-in table record of codes 40 to 42: {255, code, 0, zeros}, then 1.
bool IsBuiltinTableRecord(int32_t code, const void* data) {
  // The check reads 20 bytes, so data must be at least that long whenever the code is 40 to 42.
  // Other codes return before the record is touched.
  if (!data || code < 40 || code > 42) return false;
  const auto* b = static_cast<const uint8_t*>(data);
  int32_t one = 0;
  // Copied rather than read through a cast, because the record carries no promise of int32_t
  // alignment.
  std::memcpy(&one, b + 16, 4);
  if (b[0] != 255 || b[1] != code || one != 1) return false;
  for (int i = 2; i < 16; ++i)
    if (b[i]) return false;
  return true;
}

// ---- conversion release and reclaim ----

void ConversionDestroy(void* object, void*, void*, void*) {
  auto* c = static_cast<RMConversion*>(object);
  // A release handler takes charge of the data as well. The second branch serves conversions
  // without one, such as kinds 6 to 8, for which RMConversionInit installs no handler.
  if (c->release) c->release(c);
  else if (c->data && (c->dataFlags & RM_DATA_OWNED)) RMFree(c->data);
  CoreFree(c);
}

// Drops the tables first and then the source data if it is owned. Both pointers are cleared, so a
// second call finds nothing to free.
void TablesRelease(RMConversion* c) {
  if (c->description.space.tables) RMSlotsRelease(6, c->description.space.tables);
  c->description.space.tables = nullptr;
  if (c->data && (c->dataFlags & RM_DATA_OWNED)) RMFree(c->data);
  c->data = nullptr;
}

// Gives back memory in small steps: each call frees the sampled tables of one colour table and
// returns 1, or returns 0 when none holds a cache. The forward and reverse slots of an intent are
// tried together, in the order 0, 4, 1, 5 and so on.
int32_t TablesReclaim(RMConversion* c) {
  CSSpace** t = c->description.space.tables;
  if (!t) return 0;
  for (int intent = 0; intent < 4; ++intent)
    for (int slot : {intent, intent + 4})
      if (t[slot] && t[slot]->sampledTables) {
        RMCacheFree(t[slot]);
        return 1;
      }
  return 0;
}

// Each colorant's conversion frees its own entry of an owned threshold set;
// whichever goes last frees the set itself.
void ScreenRelease(RMConversion* c) {
  // The screen is this conversion's own reference and goes in every case. The threshold data is
  // touched only if it is owned and the colorant indexes one of the four entries.
  CoreRefReleaseIf(c->description.screen);
  c->description.screen = nullptr;
  if (!c->data || !(c->dataFlags & RM_DATA_OWNED) || c->colorant < 0 || c->colorant > 3) return;
  auto* set = static_cast<RMThresholdSet*>(c->data);
  RMThresholdEntry& e = set->entries[c->colorant];
  RMFree(const_cast<RMThresholdHeader*>(e.header));
  RMFree(const_cast<uint8_t*>(e.data));
  // Clearing the entry is what lets the loop below tell whether another conversion still needs the
  // set. A stale pointer here would keep the set from being freed.
  e.header = nullptr;
  e.data = nullptr;
  for (const RMThresholdEntry& other : set->entries)
    if (other.header || other.data) return;
  RMFree(set);
}

// Bytes per cell of a threshold array: 15 for kind 4, 3 for kind 2, otherwise 1. The 3 and 15
// equal the level counts that RMScreensFromThresholds passes for depths 2 and 4.
int32_t CellBytes(int32_t arrayKind) { return arrayKind == 4 ? 15 : arrayKind == 2 ? 3 : 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Instances

int32_t RMSpaceInstanceCreate(RMInfo* context, int32_t kind, RMConversion* conversion, RMSpaceInstance** out) {
  if (!context || !out || kind < 1 || kind > 9) return RM_BAD_ARG;
  *out = nullptr;
  // The colour format is taken from the data record below, so a context without one cannot produce
  // an instance.
  if (!context->data) return RM_BAD_ARG;
  auto* s = static_cast<RMSpaceInstance*>(RMAlloc(sizeof(RMSpaceInstance), context->owner));
  if (!s) return RM_NO_MEMORY;
  // This first reference belongs to the caller. The instance starts as a ring of one, and
  // RMSpaceInstanceLink joins it to the others.
  s->header.refCount = 1;
  s->header.destroy = InstanceDestroy;
  s->next = s;
  // The instance takes its own reference; the caller keeps the one it holds and must still release
  // it.
  if (conversion) CoreRefAddRef(conversion);
  s->conversion = conversion;
  s->kind = kind;
  s->colorFormat = context->data->colorFormat;
  s->intent = RMInfoIntentForKind(context, kind);
  s->objectType = context->objectType;
  s->engineId = context->engineId;
  // The context has code slots for kinds 1 to 4 only, indexed from zero, so kind 3 reads code[2].
  if (kind <= 4) s->requestedCode = context->code[kind - 1];
  *out = s;
  return RM_OK;
}

// Joins an instance to the ring that RMColorSpaceFindFirst finds for the context. If that lookup
// fails, the caller's reference is released here, so the caller must not use or release it
// afterwards. An argument error leaves the reference alone.
int32_t RMSpaceInstanceLink(RMInfo* context, RMData* recordRing, int32_t kind, RMSpaceInstance* instance) {
  if (!context || !instance || kind < 1 || kind > 9) return RM_BAD_ARG;
  RMSpaceInstance* first = nullptr;
  int32_t rc = RMColorSpaceFindFirst(context, recordRing, &first);
  if (rc != RM_OK) {
    CoreRefRelease(instance);
    return rc;
  }
  // Inserting behind the first member keeps the ring closed: A to B to A becomes A to N to B to A.
  // When the ring is empty, or the instance is itself the first, it points to itself.
  if (first && first != instance) {
    instance->next = first->next;
    first->next = instance;
  } else {
    instance->next = instance;
  }
  return RM_OK;
}

// Frees the instance without looking at its reference count, so it belongs at the end of the
// instance's life, where InstanceDestroy calls it.
void RMColorSpaceUnlink(RMSpaceInstance* s) {
  if (!s) return;
  if (s->next && s->next != s) {
    // The ring is singly linked, so the predecessor is found by walking round from the next
    // member. The walk also stops at a null link, in which case nothing is relinked.
    RMSpaceInstance* p = s->next;
    while (p && p->next != s && p != s) p = p->next;
    if (p && p->next == s) p->next = s->next;
  }
  CoreRefReleaseIf(s->conversion);
  CoreFree(s);
}

// Kind 0 accepts an instance of any valid kind. Otherwise an instance of kind 1 to 4 satisfies a
// request for any of those four, and a higher kind must be equal.
int32_t RMColorSpaceValidate(const RMSpaceInstance* s, int32_t kind) {
  if (!s || kind < 0 || kind > 9) return RM_BAD_ARG;
  if (s->kind < 1 || s->kind > 9) return RM_INCOMPLETE;
  if (s->header.refCount < 1 || s->intent < 1 || s->intent > 7 || s->colorFormat == RM_NO_FORMAT)
    return RM_UNSUITED;
  if (kind != 0 && !(s->kind <= 4 ? kind >= 1 && kind <= 4 : kind == s->kind)) return RM_UNSUITED;
  return RM_OK;
}

// Stores a counted reference in one of four slots; a null instance empties the slot. With
// exclusive set, an occupied slot is refused even if it already holds the same instance.
int32_t RMColorSpaceSetSlot(RMSpaceInstance* s, RMSpaceInstance** slots, int32_t index, int32_t exclusive) {
  if (!slots || index < 0 || index > 3) return RM_BAD_ARG;
  if (exclusive && slots[index]) return RM_UNSUITED;
  // The new reference is taken before the old one is dropped. Storing the instance already in the
  // slot could otherwise destroy it in between.
  if (s) CoreRefAddRef(s);
  CoreRefReleaseIf(slots[index]);
  slots[index] = s;
  return RM_OK;
}

// Computes the next unused assigned code, not an intent. All instances of kinds 1 to 4 share one
// number range, whichever of these kinds is asked for. Passing a known ring member saves the
// lookup.
int32_t RMKindIntentGet(RMInfo* context, RMData* recordRing, RMSpaceInstance* known, int32_t kind, int32_t* out) {
  if (!context || !out || kind < 1 || kind > 4) return RM_BAD_ARG;
  RMSpaceInstance* start = known;
  if (!start) {
    int32_t rc = RMColorSpaceFindFirst(context, recordRing, &start);
    if (rc != RM_OK) return rc;
  }
  if (!start) {
    *out = 257;
    return RM_OK;
  }
  // An existing ring never yields less than 258, since the search starts from 257 and adds one.
  // With assigned codes 258 and 260 the result is 261; the gap at 259 is not reused.
  int32_t largest = 257;
  RMSpaceInstance* s = start;
  do {
    if (s->kind >= 1 && s->kind <= 4 && s->assignedCode > largest) largest = s->assignedCode;
    s = s->next;
  } while (s && s != start);
  if (!s) return RM_RING_OPEN;
  *out = largest + 1;
  return RM_OK;
}

// Prepares a match record for RMColorSpaceBindChain or RMColorSpaceCheckChain. The mode and the
// values to compare, such as code, key and identity, are left to the caller. Success with a null
// ringStart means that there is no ring yet, and both chain functions reject such a record.
int32_t RMSpaceDescInit(RMInfo* context, int32_t kind, RMMatchRecord* m) {
  if (!context || !m || !context->data || kind < 1 || kind > 9) return RM_BAD_ARG;
  // A record still holding a ring start must go through RMMatchRelease first, or its references
  // would be overwritten. For the same reason ringStart has to be null before the first use.
  if (m->ringStart) return RM_BAD_ARG;
  m->kind = kind;
  m->objectType = context->objectType;
  m->intent = RMInfoIntentForKind(context, kind);
  m->keyMode = 1;
  m->expected = RMKindObjectCount(kind, context->data->colorFormat);
  m->exact = m->partial = 0;
  std::memset(m->bound, 0, sizeof m->bound);
  RMSpaceInstance* first = nullptr;
  int32_t rc = RMColorSpaceFindFirst(context, context->data, &first);
  if (rc != RM_OK) return rc;
  // The reference keeps the starting member alive until RMMatchRelease, as the ring walks use it
  // to recognise a full turn.
  if (first) CoreRefAddRef(first);
  m->ringStart = first;
  return RM_OK;
}

namespace {

void ReleaseBound(RMMatchRecord* m) {
  for (RMSpaceInstance*& b : m->bound) {
    if (b && b->header.refCount >= 1) CoreRefRelease(b);
    b = nullptr;
  }
}

// An instance of kind 1 to 4 that was requested by a device space code is known by that code; any
// other is known by its assigned code.
int32_t CodeOf(const RMSpaceInstance* s) {
  if (s->kind <= 4 && RMIsDeviceSpaceCode(s->requestedCode)) return s->requestedCode;
  return s->assignedCode;
}

// 1 exact, 2 partial, 0 none, -1 bad mode.
int32_t Compare(const RMMatchRecord* m, const RMSpaceInstance* s) {
  switch (m->mode) {
    case RM_MATCH_KEY: {
      if (!m->key) return 0;
      // The key mode decides which key comes first as well as the comparison mode, 3 or 4. Only a
      // result of 1 counts as a match.
      int32_t r = m->keyMode == 1 ? RMKeyCompare(s->key, m->key, 3) : RMKeyCompare(m->key, s->key, 4);
      return r == 1 ? 1 : 0;
    }
    case RM_MATCH_KIND: return s->kind == m->kind ? 1 : 0;
    case RM_MATCH_CODE:
    case RM_MATCH_CODE_INTENT:
    case RM_MATCH_CODE_INTENT_TYPE: {
      if (s->kind != m->kind || CodeOf(s) != m->code) return 0;
      if (m->mode != RM_MATCH_CODE && s->intent != m->intent) return 0;
      if (m->mode == RM_MATCH_CODE_INTENT_TYPE && s->objectType != m->objectType) return 0;
      return 1;
    }
    case RM_MATCH_IDENTITY:
    case RM_MATCH_ID_INTENT:
    case RM_MATCH_ID_INTENT_KIND:
    case RM_MATCH_ID_INTENT_KIND_TYPE:
    case RM_MATCH_ID_INTENT_KIND_TYPE_CODE: {
      if (std::memcmp(s->identity, m->identity, 16) != 0) return 0;
      const int32_t mode = m->mode;
      // The tests add up as the mode rises, each stricter mode keeping the earlier conditions.
      // With equal identity but different intent, RM_MATCH_IDENTITY gives 1 and RM_MATCH_ID_INTENT
      // gives 2.
      if (mode >= RM_MATCH_ID_INTENT && s->intent != m->intent) return 2;
      if (mode >= RM_MATCH_ID_INTENT_KIND && s->kind != m->kind) return 2;
      if (mode >= RM_MATCH_ID_INTENT_KIND_TYPE && s->objectType != m->objectType) return 2;
      if (mode == RM_MATCH_ID_INTENT_KIND_TYPE_CODE && s->requestedCode != m->code) return 2;
      return 1;
    }
    default: return -1;
  }
}

// A kind with a single object uses slot 0. Otherwise the conversion's colorant is the slot, and an
// instance without a conversion gives -1, which both chain functions report as RM_UNSUITED.
int32_t SlotOf(const RMMatchRecord* m, const RMSpaceInstance* s) {
  if (m->expected <= 1) return 0;
  return s->conversion ? s->conversion->colorant : -1;
}

}  // namespace

// Walks the ring once and fills bound with one instance per slot, preferring exact matches to
// partial ones. The result is all or nothing: on failure every bound reference is released and
// both counts are zero. Finding no match at all is still RM_OK, so callers must look at exact and
// partial.
int32_t RMColorSpaceBindChain(RMMatchRecord* m) {
  if (!m || !m->ringStart || m->expected < 1 || m->expected > 4 || m->kind < 1 || m->kind > 9) return RM_BAD_ARG;
  // The slots must be empty on entry, because partialIn knows only about partial matches bound
  // during this walk.
  for (RMSpaceInstance* b : m->bound)
    if (b) return RM_BAD_ARG;
  m->exact = m->partial = 0;
  bool partialIn[4] = {};
  RMSpaceInstance* s = m->ringStart;
  int32_t rc = RM_OK;
  do {
    if (SameFamily(m->kind, s->kind)) {
      int32_t r = Compare(m, s);
      if (r < 0) {
        rc = RM_BAD_ARG;
        break;
      }
      if (r > 0) {
        int32_t slot = SlotOf(m, s);
        if (slot < 0 || slot > 3) {
          rc = RM_UNSUITED;
          break;
        }
        if (r == 1) {
          if (m->bound[slot] && !partialIn[slot]) {
            rc = RM_UNSUITED;  // a second exact match
            break;
          }
          // An exact match displaces a partial one found earlier, whose reference and count have
          // to be given back first.
          if (partialIn[slot]) {
            CoreRefRelease(m->bound[slot]);
            m->bound[slot] = nullptr;
            partialIn[slot] = false;
            --m->partial;
          }
          CoreRefAddRef(s);
          m->bound[slot] = s;
          ++m->exact;
        } else if (!m->bound[slot]) {
          // The first partial match keeps the slot; later partial ones for the same slot are
          // passed over.
          CoreRefAddRef(s);
          m->bound[slot] = s;
          partialIn[slot] = true;
          ++m->partial;
        }
      }
    }
    s = s->next;
    if (!s) rc = RM_RING_OPEN;
  } while (rc == RM_OK && s != m->ringStart);
  if (rc == RM_OK) {
    // A set must be complete and of one sort. With four expected, 4 exact, 4 partial or none at
    // all pass, whereas 3 exact, or 2 exact with 2 partial, give RM_UNSUITED.
    if ((m->exact == m->expected && m->partial > 0) || (m->exact > 0 && m->exact < m->expected) ||
        (m->partial > 0 && m->partial < m->expected) || m->exact > m->expected)
      rc = RM_UNSUITED;
  }
  if (rc != RM_OK) {
    ReleaseBound(m);
    m->exact = m->partial = 0;
  }
  return rc;
}

// Binds by assigned code alone, ignoring the record's mode. A slot that is already filled, whether
// by this walk or before it, makes the call fail and releases everything bound. No match is RM_OK
// with exact set to 0.
int32_t RMColorSpaceCheckChain(RMMatchRecord* m) {
  if (!m || !m->ringStart || m->expected < 1 || m->expected > 4 || m->kind < 1 || m->kind > 9) return RM_BAD_ARG;
  int32_t count = 0, rc = RM_OK;
  RMSpaceInstance* s = m->ringStart;
  do {
    if (SameFamily(m->kind, s->kind) && s->assignedCode == m->code) {
      int32_t slot = SlotOf(m, s);
      if (slot < 0 || slot > 3 || m->bound[slot]) {
        rc = RM_UNSUITED;
        break;
      }
      CoreRefAddRef(s);
      m->bound[slot] = s;
      ++count;
    }
    s = s->next;
    if (!s) rc = RM_RING_OPEN;
  } while (rc == RM_OK && s != m->ringStart);
  if (rc == RM_OK && count != 0 && count != m->expected) rc = RM_UNSUITED;
  if (rc != RM_OK) {
    ReleaseBound(m);
    return rc;
  }
  m->exact = count;
  return RM_OK;
}

// Ends the use of a record and leaves it ready for RMSpaceDescInit again. Pass freeRecord only for
// a record that was allocated on its own, not for one on the stack or inside another object.
void RMMatchRelease(RMMatchRecord* m, int32_t freeRecord) {
  if (!m) return;
  ReleaseBound(m);
  if (m->ringStart && m->ringStart->header.refCount >= 1) CoreRefRelease(m->ringStart);
  m->ringStart = nullptr;
  m->exact = m->partial = 0;
  if (freeRecord) RMFree(m);
}

// ---------------------------------------------------------------------------
// Conversions

int32_t RMConversionInit(int32_t engineId, int32_t kind, RMConversion* c) {
  if (!c) return RM_BAD_ARG;
  // Everything is wiped without being released, so this is for fresh memory, never for a
  // conversion that already holds tables, a screen or data.
  std::memset(c, 0, sizeof *c);
  c->header.refCount = 1;
  c->header.destroy = ConversionDestroy;
  c->engineId = engineId;
  if (kind >= 1 && kind <= 4) {
    if (engineId != 4) return RM_WRONG_ENGINE;
    c->description.space.tablesKind = 1;
    c->reclaim = TablesReclaim;
    c->release = TablesRelease;
    return RM_OK;
  }
  if (kind == 9) {
    c->release = ScreenRelease;
    return RM_OK;
  }
  // For kinds 6 to 8 the header is already usable at this point, and RMConversionNew accepts
  // RM_NO_HANDLER as success. Kind 5 and values outside the range are real errors.
  return kind >= 6 && kind <= 8 ? RM_NO_HANDLER : RM_BAD_ARG;
}

// On success the conversion takes over built and, if the data flags say owned, the request's data.
// On failure both stay with the caller, who must release them.
int32_t RMConversionNew(RMInfo* context, const RMResourceRequest* request, RMConversion** out, int32_t colorant,
                        void* built) {
  if (!context || !request || !out) return RM_BAD_ARG;
  *out = nullptr;
  const int32_t kind = request->kind;
  auto* c = static_cast<RMConversion*>(RMAlloc(sizeof(RMConversion), context->owner));
  if (!c) return RM_NO_MEMORY;
  int32_t rc = RMConversionInit(context->engineId, kind, c);
  if (rc != RM_OK && rc != RM_NO_HANDLER) {
    // Plain freeing is enough here, since neither the data nor the built object has been attached
    // yet.
    CoreFree(c);
    return rc;
  }
  c->colorant = colorant;
  std::memcpy(c->identity, request->identity, 16);
  if (request->data) {
    c->data = request->data;
    c->dataFlags = request->dataFlags;
  }
  if (kind >= 1 && kind <= 4) {
    c->description.space.tables = static_cast<CSSpace**>(built);
    // The identity comes from the first filled table, so it must be computed after the tables are
    // attached.
    RMTableIdentity(c->description.space.tables, c->description.space.identity);
  } else if ((kind == 6 || kind == 7) && request->data) {
    // For kinds 6 and 7 the data points to one table pointer. For kind 8 it is an array of four,
    // from which the colorant picks one.
    c->description.table = *static_cast<void* const*>(request->data);
  } else if (kind == 8 && request->data && colorant >= 0 && colorant < 4) {
    c->description.table = static_cast<void* const*>(request->data)[colorant];
  } else if (kind == 9) {
    c->description.screen = static_cast<DLScreen*>(built);
  }
  *out = c;
  return RM_OK;
}

// Wraps one set of colour tables in a single conversion with colorant 0. The list must arrive
// empty; on success it holds the caller's reference to the conversion.
int32_t RMConversionBuildSpace(RMInfo* context, int32_t kind, RMResourceRequest* request, RMConversionList* out) {
  if (!context || !request || !out || kind < 1 || kind > 4) return RM_BAD_ARG;
  if (context->engineId != 4) return RM_WRONG_ENGINE;
  if (out->count != 0) return RM_MISSING_DATA;
  CSSpace** tables = nullptr;
  int32_t rc = RMSpaceBuild(context, request, &tables);
  if (rc != RM_OK) return rc;
  RMConversion* c = nullptr;
  rc = RMConversionNew(context, request, &c, 0, tables);
  if (rc != RM_OK) {
    // The conversion was not made, so the tables still belong to this function.
    RMSlotsRelease(6, tables);
    return rc;
  }
  out->conversions[0] = c;
  out->count = 1;
  return RM_OK;
}

// Chooses the kind of screen by the context's bits per component, and reports a threshold array
// that does not suit the depth as RM_MISSING_DATA.
int32_t RMScreensFromThresholds(RMInfo* context, const RMResourceRequest* request, const RMThresholdEntry* entry,
                                DLScreen** out) {
  if (!context || !request || !entry || !out) return RM_BAD_ARG;
  *out = nullptr;
  PMContext* memory = Memory(context);
  if (!memory) return RM_BAD_ARG;
  const RMThresholdHeader* h = entry->header;
  if (!h || h->width == 0) return RM_MISSING_DATA;
  if (!entry->data || h->height == 0) return RM_MISSING_DATA;
  const int32_t w = h->width, ht = h->height;
  switch (context->bitsPerComponent) {
    case 1: {
      if (h->arrayKind != 1) return RM_MISSING_DATA;
      // The screen keeps its own copy: it may outlive the data it came from.
      auto* copy = static_cast<uint8_t*>(PMAlloc(memory, size_t(w) * ht, PM_CLASS_GRAPHICS, PM_HERE));
      if (!copy) return RM_NO_MEMORY;
      std::memcpy(copy, entry->data, size_t(w) * ht);
      *out = DLScreenCreateThreshold(memory, w, ht, 0, copy, 1);
      if (!*out) {
        // Without a screen nobody else has taken the copy, so it is freed here.
        CoreFree(copy);
        return RM_NO_MEMORY;
      }
      return RM_OK;
    }
    case 2:
    case 4: {
      const int32_t bits = context->bitsPerComponent;
      // Arrays of kind 2 or 4 carry a set of levels in each cell and must equal the depth: kind 2
      // at depth 2 passes 3 levels, kind 4 at depth 2 is refused. Other kinds go through a level
      // map.
      if (h->arrayKind == 2 || h->arrayKind == 4) {
        // Cells must hold as many levels as the depth reads.
        if (h->arrayKind != bits) return RM_MISSING_DATA;
        *out = DLScreenCreateLevels(memory, 0, entry->data, w, ht, bits == 2 ? 3 : 15);
      } else {
        *out = DLScreenCreateMapped(memory, 0, bits == 2 ? DLScreenLevelMap2 : DLScreenLevelMap4, entry->data, w,
                                    ht, bits);
      }
      return *out ? RM_OK : RM_NO_MEMORY;
    }
    case 8: return RM_NO_MEMORY;
    default: return RM_MISSING_DATA;
  }
}

// Makes one conversion for each colour component that has no screen yet. The list can therefore be
// shorter than the component count, or empty with RM_OK, and a position in it is not the colorant.
int32_t RMConversionBuildScreens(RMInfo* context, int32_t kind, RMResourceRequest* request, RMConversionList* out) {
  if (!context || !request || !out || kind != 9) return RM_BAD_ARG;
  RMData* record = context->data;
  if (!record || int32_t(record->colorFormat & 0x3F) + 1 > 7 || record->colorFormat == RM_NO_FORMAT || !request->data)
    return RM_MISSING_DATA;
  // The component count is stored less one in bits 16 to 19 of the format, so a field of 3 means
  // four components.
  const int32_t comps = int32_t((record->colorFormat >> 16) & 0xF) + 1;
  if (comps > 4) return RM_MISSING_DATA;
  if (out->count != 0) return RM_MISSING_DATA;
  auto* set = static_cast<RMThresholdSet*>(request->data);
  int32_t rc = RM_OK;
  for (int32_t c = 0; c < comps && rc == RM_OK; ++c) {
    if (record->screens[c]) continue;
    DLScreen* screen = nullptr;
    rc = RMScreensFromThresholds(context, request, &set->entries[c], &screen);
    if (rc != RM_OK) break;
    RMConversion* conv = nullptr;
    rc = RMConversionNew(context, request, &conv, c, screen);
    if (rc != RM_OK) {
      // The screen has no conversion to own it yet, so it must be released separately from those
      // in the list.
      CoreRefRelease(screen);
      break;
    }
    out->conversions[out->count++] = conv;
  }
  // With no conversion made, the set stays with the request. With components 0, 2 and 3 converted,
  // entry 1 is freed here and the other three go with their conversions.
  if (rc == RM_OK && out->count > 0 && (request->dataFlags & RM_DATA_OWNED)) {
    // Entries no conversion took over are freed now; the conversions free the rest.
    bool taken[4] = {};
    for (int32_t i = 0; i < out->count; ++i)
      if (out->conversions[i]->colorant >= 0 && out->conversions[i]->colorant < 4)
        taken[out->conversions[i]->colorant] = true;
    for (int32_t c = 0; c < 4; ++c) {
      if (taken[c]) continue;
      RMFree(const_cast<RMThresholdHeader*>(set->entries[c].header));
      RMFree(const_cast<uint8_t*>(set->entries[c].data));
      // The entry has to read as empty, because ScreenRelease frees the set only when no entry
      // holds anything.
      set->entries[c] = {};
    }
  }
  if (rc != RM_OK) {
    // The request still owns its data: the conversions made so far must not free it.
    for (int32_t i = 0; i < out->count; ++i) {
      // Must come before the release: ScreenRelease leaves the threshold set alone once the data
      // is no longer marked as owned.
      out->conversions[i]->dataFlags = RM_DATA_BORROWED;
      CoreRefRelease(out->conversions[i]);
      out->conversions[i] = nullptr;
    }
    out->count = 0;
  }
  return rc;
}

// Makes a deep copy of up to four threshold arrays, skipping entries without data. The caller owns
// the set and frees it with RMScreenTableFree, or hands it on as owned request data.
int32_t RMScreenTableCopy(const void* thresholdSet, RMThresholdSet** out, DLColorFormat format, PDIState* owner) {
  if (!thresholdSet || !out || format == RM_NO_FORMAT || ((format >> 16) & 0xF) + 1 > 4) return RM_BAD_ARG;
  *out = nullptr;
  const auto* in = static_cast<const RMHostThresholdEntry*>(thresholdSet);
  auto* set = static_cast<RMThresholdSet*>(RMAlloc(sizeof(RMThresholdSet), owner));
  if (!set) return RM_NO_MEMORY;
  for (int i = 0; i < 4; ++i) {
    const RMHostThresholdEntry& e = in[i];
    if (!e.data) continue;
    // The copy stores width and height in 16 bits, so larger values are refused rather than cut
    // short.
    if (e.width <= 0 || e.height <= 0 || e.arrayKind == 0 || e.width > 0xFFFF || e.height > 0xFFFF) {
      RMScreenTableFree(format, set);
      return RM_BAD_ARG;
    }
    // Widened to size_t before multiplying, so the product is not formed in 32-bit arithmetic. A
    // 64 by 64 array of kind 2 takes 3 * 64 * 64 = 12288 bytes.
    const size_t bytes = size_t(CellBytes(e.arrayKind)) * size_t(e.width) * size_t(e.height);
    auto* h = static_cast<RMThresholdHeader*>(RMAlloc(sizeof(RMThresholdHeader), owner));
    auto* d = static_cast<uint8_t*>(h ? RMAlloc(bytes, owner) : nullptr);
    if (!h || !d) {
      // The header is not in the set yet, so RMScreenTableFree would miss it.
      RMFree(h);
      RMScreenTableFree(format, set);
      return RM_NO_MEMORY;
    }
    h->width = uint16_t(e.width);
    h->height = uint16_t(e.height);
    h->arrayKind = int16_t(e.arrayKind);
    std::memcpy(d, e.data, bytes);
    set->entries[i] = {h, d};
  }
  *out = set;
  return RM_OK;
}

void RMScreenTableFree(DLColorFormat, RMThresholdSet* table) {
  if (!table) return;
  for (RMThresholdEntry& e : table->entries) {
    RMFree(const_cast<RMThresholdHeader*>(e.header));
    RMFree(const_cast<uint8_t*>(e.data));
  }
  RMFree(table);
}

// ---------------------------------------------------------------------------
// Colour tables

int32_t RMProfileMatchesSpace(RMProfileSource* ps, int32_t* matchOut, int32_t code, DLColorFormat format) {
  // A zero code or format skips that test. RM_OK only says that the header could be read and is
  // valid; the verdict is in matchOut.
  if (matchOut) *matchOut = 0;
  if (!ps) return RM_BAD_PROFILE;
  CSICCHeader h{};
  if (CSICCReadHeader(ps, 0, &h) != 0 || CSICCValidateHeader(&h, 0) != 0) return RM_BAD_PROFILE;
  bool match = true;
  if (code) {
    uint32_t sig = RMSignatureFromCode(code);
    // A code without a signature is not held against the profile, while a given format must always
    // agree.
    if (sig && sig != h.colorSpace) match = false;
  }
  if (format) {
    if (uint32_t(RMSignatureFromFormat(format)) != h.colorSpace) match = false;
  }
  if (matchOut) *matchOut = match ? 1 : 0;
  return RM_OK;
}

// Takes the rendering intent from the profile header if that is readable and valid. Otherwise it
// uses the request's data, which must be a finished colour table when bit 0 of the caller flags is
// set.
int32_t RMProfileHeaderInfo(RMProfileSource* ps, const RMResourceRequest* request, int32_t* out) {
  if (!out) return RM_BAD_PROFILE;
  CSICCHeader h{};
  int32_t icc = -1;
  if (ps && CSICCReadHeader(ps, 0, &h) == 0 && CSICCValidateHeader(&h, 0) == 0) {
    icc = int32_t(h.intent);
  } else if (request && request->data && (request->callerFlags & 1)) {
    icc = int32_t(static_cast<const CSSpace*>(request->data)->header.intent);
  }
  int32_t intent = RMIntentFromIndex(icc);
  if (!intent) return RM_BAD_PROFILE;
  *out = intent;
  return RM_OK;
}

// Tries the forward and reverse slots of each intent in turn: with only slots 2 and 5 filled, it
// returns slot 5. Slots 3 and 7 are not examined, and finding nothing is RM_OK with a null result.
int32_t RMFirstTable(CSSpace** tables, CSSpace** out) {
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (!tables) return RM_BAD_ARG;
  for (int slot : {0, 4, 1, 5, 2, 6})
    if (tables[slot]) {
      *out = tables[slot];
      return RM_OK;
    }
  return RM_OK;
}

// Leaves sixteen zero bytes when there is no table. That is why the result of RMFirstTable can be
// ignored.
int32_t RMTableIdentity(CSSpace** tables, uint8_t* out) {
  if (!out) return RM_BAD_ARG;
  std::memset(out, 0, 16);
  CSSpace* first = nullptr;
  RMFirstTable(tables, &first);
  if (first) std::memcpy(out, first->header.profileID, 16);
  return RM_OK;
}

// Frees the tables and the slot array itself, so the caller must drop its pointer. The first
// argument is not used.
void RMSlotsRelease(int32_t, CSSpace** tables) {
  if (!tables) return;
  for (int i = 0; i < 8; ++i) {
    CSSpace* r = tables[i];
    if (!r) continue;
    // One table may fill several slots. Clearing them all before the free makes sure it is freed
    // once; with one table in slots 0 to 3 and another in 4 to 7, two frees take place.
    for (int j = i; j < 8; ++j)
      if (tables[j] == r) tables[j] = nullptr;
    CSFreeColorSpace(&r, 1);
  }
  CoreFree(tables);
}

// Describes a built-in space in two blank tables, slot 0 from device to XYZ and slot 4 back again.
// Tables that already have a colour space are refused.
int32_t RMDeviceSpecInit(int32_t code, int32_t engine, CSSpace** tables, int32_t intent) {
  const int32_t index = RMIntentIndex(intent);
  if (index < 0) return RM_BAD_ARG;
  const uint32_t sig = RMSignatureFromCode(code);
  const int32_t channels = RMCodeChannels2(code);
  const int32_t cls = RMEngineClass(engine);
  if (!sig || !channels || !cls) return RM_OUT_OF_RANGE;
  if (!tables || !tables[0] || !tables[4]) return RM_MISMATCH;
  if (tables[0]->header.colorSpace || tables[4]->header.colorSpace) return RM_OUT_OF_RANGE;
  const int32_t rmIntent = RMIntentFromIndex(index);
  if (rmIntent < 1 || rmIntent > 7) return RM_OUT_OF_RANGE;
  for (int dir = 0; dir < 2; ++dir) {
    CSSpace* s = tables[dir * 4];
    s->header.colorSpace = sig;
    s->header.pcs = CS_SIG_XYZ;
    // Fills the profile ID from the code and engine class, since there is no profile to supply
    // one. RMTableIdentity and the sampled-table cache both rely on this field.
    RMSpecHeaderInit(s->header.profileID, code, cls);
    s->header.intent = uint32_t(index);
    s->direction = dir;
    s->intent = rmIntent;
    // The channel counts swap with the direction: a four-channel code gets 4 in and 3 out forward,
    // then 3 in and 4 out in reverse.
    s->inputChannels = uint8_t(dir == 0 ? channels : 3);
    s->outputChannels = uint8_t(dir == 0 ? 3 : channels);
    std::memcpy(s->pcsIlluminant, CS_D50, sizeof s->pcsIlluminant);
  }
  return RM_OK;
}

// A null profile source asks for a built-in space, described by code and intent. With a source,
// those two are not used and the tables come from the profile. Either way the caller owns the
// result and frees it with RMSlotsRelease.
int32_t RMSpaceBuildFromProfile(RMInfo* context, CSSpace*** outTables, RMProfileSource* ps, int32_t code,
                                int32_t intent) {
  if (!context || !outTables) return RM_BAD_ARG;
  *outTables = nullptr;
  if (!ps) {
    auto** tables = static_cast<CSSpace**>(RMAlloc(8 * sizeof(CSSpace*), context->owner));
    if (!tables) return RM_NO_MEMORY;
    CSSpace* fwd = CSSpaceAlloc(context->owner);
    CSSpace* rev = fwd ? CSSpaceAlloc(context->owner) : nullptr;
    // A null rev covers both failures, as it is not allocated when fwd is missing.
    if (!rev) {
      if (fwd) CoreFree(fwd);
      CoreFree(tables);
      return RM_NO_MEMORY;
    }
    // All four intents share one table in each direction, which RMSlotsRelease allows for.
    for (int i = 0; i < 4; ++i) {
      tables[i] = fwd;
      tables[i + 4] = rev;
    }
    int32_t rc = RMDeviceSpecInit(code, context->engineId, tables, intent);
    if (rc != RM_OK) {
      RMSlotsRelease(6, tables);
      return rc;
    }
    *outTables = tables;
    return RM_OK;
  }
  // The builder hands its tables back through this field, so it is cleared first to keep an older
  // pointer from being taken for a result.
  ps->buffer = nullptr;
  const int rc = CSICCBuildTransformsReason(ps);

  auto** tables = static_cast<CSSpace**>(ps->buffer);
  // The tables now belong to this function, so the source must not go on pointing to them.
  ps->buffer = nullptr;
  if (rc != 0 || !tables) {
    if (tables) RMSlotsRelease(6, tables);
    return rc == -1 ? RM_NO_MEMORY : RM_BAD_PROFILE;
  }
  *outTables = tables;
  return RM_OK;
}

// Picks the origin of the tables: a built-in description, the request's own profile source if
// valid, or a temporary source opened over the request's data.
int32_t RMSpaceBuild(RMInfo* context, RMResourceRequest* request, CSSpace*** outTables) {
  if (!context || !request || !outTables || request->kind < 1 || request->kind > 4 || !context->data)
    return RM_BAD_ARG;
  *outTables = nullptr;
  const int32_t kind = request->kind;
  const int32_t intent = RMInfoIntentForKind(context, kind);
  if (IsBuiltinTableRecord(request->code, request->data) || (request->code == 18 && !request->data))
    return RMSpaceBuildFromProfile(context, outTables, nullptr, request->code, intent);
  // This source lives on the stack, so it serves only for the length of this call.
  RMProfileSource local{};
  RMProfileSource* ps = &request->profile;
  if (!RMProfileSourceValid(ps)) {
    if (!request->data) return RM_MISSING_DATA;
    int32_t rc = RMProfileSourceInit(&local, context, kind, request->dataKind ? request->dataKind : RM_DATA_MEMORY,
                                     request->data, 2, uint32_t(request->size));
    if (rc != RM_OK) return RM_MISSING_DATA;
    ps = &local;
  }
  // A handler entry marked as validated skips the comparison of profile and request.
  RMHandlerEntry* entry = RMHandlerFind(context, kind);
  if (!entry || !(entry->flags & RM_ENTRY_VALIDATED)) {
    int32_t match = 0;
    // Kinds 1 to 3 are compared with the requested code, and only if the request carries data.
    // Kind 4 is compared with the device colour format instead.
    int32_t rc = kind <= 3 ? RMProfileMatchesSpace(ps, &match, request->data ? request->code : 0, 0)
                           : RMProfileMatchesSpace(ps, &match, 0, request->format);
    if (rc != RM_OK || !match) return RM_BAD_PROFILE;
  }
  return RMSpaceBuildFromProfile(context, outTables, ps, request->code, intent);
}

// ---------------------------------------------------------------------------
// Caches

int32_t RMCacheFind(CSSpace* table, const uint8_t* identity, int32_t si, int32_t di, CSCLUT** out) {
  // A miss is RM_OK with a null result, so callers must test the pointer too. An entry without a
  // table stops the search with RM_BAD_ARG.
  if (!out) return RM_BAD_ARG;
  *out = nullptr;
  if (!table || !identity) return RM_BAD_ARG;
  for (RMCacheEntry* e = table->sampledTables; e; e = e->next) {
    if (!e->table) return RM_BAD_ARG;
    // Both intents belong to the key along with the source identity, so one pair of profiles can
    // have several sampled tables.
    if (e->table->sourceIntent == si && e->table->destinationIntent == di && std::memcmp(e->identity, identity, 16) == 0) {
      *out = e->table;
      return RM_OK;
    }
  }
  return RM_OK;
}

// The cache hangs on the destination table and is keyed by the source's profile ID. On success the
// new entry refers to the sampled table itself, not to a copy; on failure the caller still has to
// dispose of it.
int32_t RMCacheAdd(PDIState* owner, CSSpace* src, CSSpace* dst, CSCLUT* sampled) {
  if (!owner || !src || !dst || !sampled) return RM_BAD_ARG;
  CSCLUT* existing = nullptr;
  // A duplicate is refused with RM_NOT_FOUND and the existing entry stays as it was.
  if (RMCacheFind(dst, src->header.profileID, sampled->sourceIntent, sampled->destinationIntent, &existing) == RM_OK &&
      existing)
    return RM_NOT_FOUND;
  auto* e = static_cast<RMCacheEntry*>(RMAlloc(sizeof(RMCacheEntry), owner));
  if (!e) return RM_NO_MEMORY;
  e->table = sampled;
  std::memcpy(e->identity, src->header.profileID, 16);
  e->next = dst->sampledTables;
  dst->sampledTables = e;
  return RM_OK;
}
