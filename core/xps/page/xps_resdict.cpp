// Resource dictionaries; see xps_resdict.h.
#include "core/xps/page/xps_resdict.h"

#include <climits>
#include <cstddef>
#include <cstring>

#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_keychars.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/xps_job.h"

// Builds, stores and searches keyed resources while markup is parsed. Each parser has a stack of
// scopes, kept in linked chunks; a scope gets a stack entry of its own only when a dictionary
// opens in it, and until then it is just counted in levels. Resources are inserted into the
// innermost entry's sorted array, and a reference is looked up from the innermost entry outwards,
// so inner definitions hide outer ones. When a dictionary element ends, its dictionary is taken
// off the entry and handed over in record->resource, from where a page's or canvas's Resources
// element puts it back for later lookups. Remote dictionaries are parsed once and cached on their
// part.
#define RM_SOURCE "xps\\xps_resmgr"
#define REPORT(parser, code, ...) XPSErrorReport(XPSParserLog(parser), (code), RM_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Destroy callback for the static placeholder below, whose storage must never go to the heap's
// free routine.
void NoDestroy(void*, void*, void*, void*) {}

// Gives null without a parser or job, so callers can use it before they have checked either.
PMContext* Memory(XPSParser* parser) { return parser && parser->job ? parser->job->memoryContext : nullptr; }

// ---------------------------------------------------------------- key characters

template <size_t N>
bool InSet(const XPSKeyCharRange (&ranges)[N], uint32_t c) {
  // Binary search over the half-open range lo..hi. It needs the table sorted in ascending order
  // with no overlapping ranges.
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (c < ranges[mid].first)
      hi = mid;
    else if (c > ranges[mid].last)
      lo = mid + 1;
    else
      return true;
  }
  return false;
}

// Decodes one UTF-8 character at text[at] (at < length); its byte count goes
// to *size. False for a malformed or over-long sequence.
bool Decode(const unsigned char* text, size_t length, size_t at, uint32_t* c, size_t* size) {
  unsigned char b = text[at];
  size_t extra;
  // The smallest value that needs this many bytes. C0 AF decodes to 2F, which is below 80 hex, and
  // is refused as over-long; E2 82 AC gives 20AC, which is above 800 hex, and passes.
  uint32_t min;
  if (b < 0x80) {
    *c = b;
    *size = 1;
    return true;
  }
  if (b >= 0xC0 && b <= 0xDF) {
    extra = 1, min = 0x80, *c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, min = 0x800, *c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF7) {
    extra = 3, min = 0x10000, *c = b & 0x07u;
  } else {
    return false;
  }
  // Since at is below length, the subtraction cannot wrap. The check keeps the loop from reading
  // beyond a sequence that is cut off at the end.
  if (extra > length - at - 1) return false;
  for (size_t i = 1; i <= extra; ++i) {
    unsigned char t = text[at + i];
    if (t < 0x80 || t > 0xBF) return false;
    *c = (*c << 6) | (t & 0x3Fu);
  }
  *size = extra + 1;
  return *c >= min;
}

// ---------------------------------------------------------------- dictionaries

size_t SimpleDictBytes(uint32_t capacity) { return sizeof(SimpleDict) + size_t(capacity) * sizeof(XPSResource*); }

bool IsSimple(const XPSResource* dict) { return dict && XPSRMDictType(dict) == XPS_DICT_SIMPLE; }

// Byte-wise comparison of an entry's key with a key slice: an entry key that
// continues beyond the slice is the greater.
int CompareSlice(const char* entryKey, const char* key, uint32_t length) {
  // The slice need not be terminated, so strcmp cannot be used, yet the order has to match the
  // strcmp order used on insertion or the binary search fails. For the entry Blue1 and the slice
  // Blue the first four bytes are equal; strnlen gives 5, more than 4, so the entry is the
  // greater.
  int c = strncmp(entryKey, key, length);
  if (c != 0) return c;
  return strnlen(entryKey, size_t(length) + 1) > length ? 1 : 0;
}

// ---------------------------------------------------------------- the stack

XPSDictionaryStackEntry* Innermost(XPSParser* parser) {
  XPSDictionaryStack* chunk = parser ? parser->dictionaryStack : nullptr;
  return chunk ? &XPSDictionaryStackEntries(chunk)[chunk->top] : nullptr;
}

// Returns a chunk whose entry 0 is already in use. It is linked to previous, but the caller has to
// make it the parser's current chunk.
XPSDictionaryStack* NewChunk(XPSParser* parser, uint32_t capacity, XPSDictionaryStack* previous) {
  auto* chunk = static_cast<XPSDictionaryStack*>(CoreHeapAlloc(
      Memory(parser), sizeof(XPSDictionaryStack) + capacity * sizeof(XPSDictionaryStackEntry), PM_CLASS_XPS, PM_HERE));
  if (!chunk) return nullptr;
  chunk->previous = previous;
  chunk->top = 0;
  chunk->capacity = capacity;
  XPSDictionaryStackEntries(chunk)[0] = XPSDictionaryStackEntry{0, nullptr, 0};
  return chunk;
}

// Pushes an entry {levels 0, no dictionary, remote} for the innermost scope.
int32_t PushEntry(XPSParser* parser, uint32_t remote) {
  XPSDictionaryStack* chunk = parser->dictionaryStack;
  if (chunk->top + 1 >= chunk->capacity) {
    XPSDictionaryStack* next = NewChunk(parser, XPS_DICT_STACK_CHUNK, chunk);
    if (!next) {
      REPORT(parser, XPS_E_MEMORY, "DictionaryStack Allocation Failure.");
      return XPS_E_MEMORY;
    }
    XPSDictionaryStackEntries(next)[0].remote = remote;
    parser->dictionaryStack = next;
    return 0;
  }
  chunk->top += 1;
  XPSDictionaryStackEntries(chunk)[chunk->top] = XPSDictionaryStackEntry{0, nullptr, remote};
  return 0;
}

// Drops the innermost entry (its dictionary is released).
void PopEntry(XPSParser* parser) {
  // The dictionary pointer is read first because the entry may disappear with its chunk. The
  // release comes last, when the stack is consistent again, since it may destroy the resources
  // held in the dictionary.
  XPSDictionaryStack* chunk = parser->dictionaryStack;
  XPSDictionaryStackEntry* e = &XPSDictionaryStackEntries(chunk)[chunk->top];
  XPSResource* dict = e->dictionary;
  e->dictionary = nullptr;
  if (chunk->top == 0) {
    parser->dictionaryStack = chunk->previous;
    CoreHeapFree(chunk);
  } else {
    chunk->top -= 1;
  }
  XPSRelease(dict);
}

}  // namespace

// Marks a part whose dictionary is still being parsed. Only its address matters: LoadRemote
// compares against it to detect a dictionary that leads back to itself.
XPSEmptyDict XPSRMPlaceholderDictionary = {{{1, NoDestroy}, XPS_RESOURCE_DICTIONARY, nullptr}, XPS_DICT_EMPTY};

// ---------------------------------------------------------------- keys and references

int32_t XPSRMValidateKey(XPSParser* parser, const char* text, int32_t length) {
  if (!text) return 0;
  size_t n;
  if (length == -1) {
    n = strlen(text);
    if (n > size_t(INT32_MAX)) REPORT(parser, XPS_E_LIMIT, "Integer Overflow; truncating string.");
  } else if (length < 0) {
    return 0;
  } else {
    n = size_t(length);
  }
  if (n == 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t c;
  size_t size;
  if (!Decode(bytes, n, 0, &c, &size) || !InSet(XPSKeyStartRanges, c)) return 0;
  // With an explicit length, a zero byte inside the text ends the check, and what comes before it
  // decides the result.
  for (size_t at = size; at < n && bytes[at] != 0; at += size) {
    if (!Decode(bytes, n, at, &c, &size) || !InSet(XPSKeyContinueRanges, c)) return 0;
  }
  return 1;
}

// Accepts the prefix, at least one blank, the key and a closing brace at the very end. For
// {StaticResource Brush1} the rest is Brush1} with 7 characters, so the key length is 6. The key
// is a slice of text and is not terminated, so it must always be used together with its length.
// The key itself is not validated, and may be empty.
int32_t XPSRMParseReference(XPSParser* parser, const char* text, const char** keyStart, int32_t* keyLength) {
  static const char kPrefix[] = "{StaticResource";
  if (keyStart) *keyStart = nullptr;
  if (keyLength) *keyLength = 0;
  if (!text || strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* p = text + sizeof kPrefix - 1;
  // Without a blank here, a longer word that merely begins with the prefix would be accepted.
  if (*p != ' ' && *p != '\t') return 0;
  while (*p == ' ' || *p == '\t') ++p;
  size_t rest = strlen(p);
  if (rest == 0 || p[rest - 1] != '}') return 0;
  size_t n = rest - 1;
  int32_t len;
  if (n > size_t(INT32_MAX)) {
    REPORT(parser, XPS_E_LIMIT, "Integer Overflow; truncating string.");
    // A negative length other than -1 keeps callers from taking the key for terminated text;
    // XPSRMFindResource turns it into a data error.
    len = -2;
  } else {
    len = int32_t(n);
  }
  if (keyStart) *keyStart = p;
  if (keyLength) *keyLength = len;
  return 1;
}

// ---------------------------------------------------------------- dictionaries

SimpleDict* XPSRMSimpleDictCreate(PMContext* ctx, uint32_t capacity) {
  if (!ctx || capacity > XPS_DICT_MAX_COUNT) return nullptr;
  auto* dict = static_cast<SimpleDict*>(CoreHeapAlloc(ctx, SimpleDictBytes(capacity), PM_CLASS_XPS, PM_HERE));
  if (!dict) return nullptr;
  dict->head.ref.refCount = 1;
  dict->head.ref.destroy = XPSRMSimpleDictDestroy;
  dict->head.kind = XPS_RESOURCE_DICTIONARY;
  dict->head.key = nullptr;
  dict->dictionaryType = XPS_DICT_SIMPLE;
  dict->count = 0;
  dict->capacity = capacity;
  return dict;
}

XPSResource* XPSRMEmptyDictCreate(PMContext* ctx) {
  if (!ctx) return nullptr;
  auto* dict = static_cast<XPSEmptyDict*>(CoreHeapAlloc(ctx, sizeof(XPSEmptyDict), PM_CLASS_XPS, PM_HERE));
  if (!dict) return nullptr;
  dict->head.ref.refCount = 1;
  dict->head.ref.destroy = XPSRMEmptyDictDestroy;
  dict->head.kind = XPS_RESOURCE_DICTIONARY;
  dict->head.key = nullptr;
  dict->dictionaryType = XPS_DICT_EMPTY;
  return &dict->head;
}

void XPSRMEmptyDictDestroy(void* dict, void*, void*, void*) { CoreHeapFree(dict); }

void XPSRMSimpleDictDestroy(void* object, void*, void*, void*) {
  auto* dict = static_cast<SimpleDict*>(object);
  XPSResource** entries = SimpleDictEntries(dict);
  for (uint32_t i = 0; i < dict->count; ++i) XPSRelease(entries[i]);
  CoreHeapFree(dict);
}

// Returns the same pointer when there is room, a possibly moved one after growing, or null with
// the old dictionary still in place. After success the caller must use only the returned pointer.
SimpleDict* XPSRMDictGrow(XPSParser* parser, SimpleDict* dict, uint32_t extra) {
  // Testing count against the limit minus extra keeps the sum below from overflowing.
  if (!dict || extra > XPS_DICT_MAX_COUNT || dict->count > XPS_DICT_MAX_COUNT - extra) return nullptr;
  uint32_t need = dict->count + extra;
  if (need <= dict->capacity) return dict;
  if (dict->head.ref.refCount > 1) return nullptr;  // others hold its address
  // Capacities run 2, 10, 18 and so on. A need of 2 gives (7 & ~7) + 2 = 2, a need of 3 gives 8 +
  // 2 = 10, and a need of 11 gives 16 + 2 = 18.
  uint32_t capacity = ((need + 5u) & ~7u) + 2u;
  PMContext* ctx = Memory(parser);
  if (!ctx) return nullptr;
  auto* grown = static_cast<SimpleDict*>(PMRealloc(ctx, dict, SimpleDictBytes(capacity), PM_CLASS_XPS, PM_HERE));
  if (!grown) return nullptr;
  grown->capacity = capacity;
  return grown;
}

// Takes over the caller's reference to resource on every path, whether it is stored, dropped as a
// duplicate or rejected. The array stays sorted by strcmp and holds each key once. If growing
// moves the dictionary, *link is updated and *moved set to 1, and any other copy of the old
// address is invalid.
int32_t XPSRMDictInsert(XPSParser* parser, SimpleDict** link, XPSResource* resource, int32_t keepExisting,
                        int32_t* moved) {
  if (moved) *moved = 0;
  if (!resource) return XPS_E_INTERNAL;
  if (!resource->key || !link || !*link) {
    XPSRelease(resource);
    return XPS_E_INTERNAL;
  }
  SimpleDict* dict = *link;
  uint32_t at;
  if (dict->count == 0) {
    if (dict->capacity == 0) {
      SimpleDict* grown = dict->head.ref.refCount > 1 ? nullptr : XPSRMDictGrow(parser, dict, 2);
      if (!grown) {
        REPORT(parser, XPS_E_MEMORY, "Dictionary Allocation Failure.");
        XPSRelease(resource);
        return XPS_E_MEMORY;
      }
      dict = grown;
    }
    SimpleDictEntries(dict)[0] = resource;
    dict->count = 1;
    if (dict != *link) {
      *link = dict;
      if (moved) *moved = 1;
    }
    return 0;
  }
  XPSResource** entries = SimpleDictEntries(dict);
  uint32_t low = 0, high = dict->count - 1, probe = high / 2;
  for (;;) {
    XPSResource* e = entries[probe];
    if (!e || !e->key) {
      REPORT(parser, XPS_E_INTERNAL, "SimpleDict 0x%p contains an empty resource at index %d.",
             static_cast<void*>(dict), int(probe));
      XPSRelease(resource);
      return XPS_E_INTERNAL;
    }
    int c = strcmp(e->key, resource->key);
    if (c == 0) {
      // An equal key is a success in both modes: either the new resource is dropped, or it takes
      // the slot and the old one is released.
      if (keepExisting) {
        XPSRelease(resource);
      } else {
        entries[probe] = resource;
        XPSRelease(e);
      }
      return 0;
    }
    if (c > 0) {
      // low and high are both inclusive and unsigned, so this test has to come before probe - 1,
      // which would wrap at zero. Inserting D into A, C, E probes C and then E; E is greater and
      // probe equals low, so the position is 2.
      if (probe <= low) {
        at = probe;
        break;
      }
      high = probe - 1;
    } else {
      if (probe >= high) {
        at = probe + 1;
        break;
      }
      low = probe + 1;
    }
    probe = low + (high - low) / 2;
  }
  if (dict->count > XPS_DICT_MAX_COUNT - 1) {
    XPSRelease(resource);
    return XPS_E_LIMIT;
  }
  SimpleDict* grown = XPSRMDictGrow(parser, dict, 1);
  if (!grown) {
    REPORT(parser, XPS_E_MEMORY, "Dictionary Allocation Failure.");
    XPSRelease(resource);
    return XPS_E_MEMORY;
  }
  // Growing may have moved the array, so the earlier entries pointer can no longer be used. The
  // tail is then shifted by one slot; the ranges overlap, hence memmove.
  entries = SimpleDictEntries(grown);
  memmove(entries + at + 1, entries + at, (grown->count - at) * sizeof(XPSResource*));
  entries[at] = resource;
  grown->count += 1;
  if (grown != *link) {
    *link = grown;
    if (moved) *moved = 1;
  }
  return 0;
}

// Returns the match with an added reference that the caller must release, or null. A null
// dictionary, or one that is not a SimpleDict, counts as a miss.
XPSResource* XPSRMDictLookup(XPSParser* parser, XPSResource* dictionary, const char* key, uint32_t keyLength) {
  if (!IsSimple(dictionary) || !key) return nullptr;
  auto* dict = reinterpret_cast<SimpleDict*>(dictionary);
  if (dict->count == 0) return nullptr;
  XPSResource** entries = SimpleDictEntries(dict);
  uint32_t low = 0, high = dict->count - 1;
  for (;;) {
    uint32_t probe = low + (high - low) / 2;
    XPSResource* e = entries[probe];
    if (!e || !e->key) {
      REPORT(parser, XPS_E_INTERNAL, "Invalid state; SimpleDict 0x%p contains an empty resource at index %d.",
             static_cast<void*>(dict), int(probe));
      return nullptr;
    }
    int c = CompareSlice(e->key, key, keyLength);
    if (c == 0) return XPSRefAdd(e);
    if (c > 0) {
      if (probe <= low) return nullptr;
      high = probe - 1;
    } else {
      if (probe >= high) return nullptr;
      low = probe + 1;
    }
  }
}

// ---------------------------------------------------------------- the stack

XPSDictionaryStackEntry* XPSRMInnermostEntry(XPSParser* parser) { return Innermost(parser); }

// The result carries a reference for the caller. Null covers both bad arguments, which are
// reported, and a key that is not found, which is left for the caller to report.
XPSResource* XPSRMStackFind(XPSParser* parser, const char* key, int32_t keyLength) {
  if (!parser || !parser->dictionaryStack) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    return nullptr;
  }
  if (!key) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return nullptr;
  }
  size_t n;
  if (keyLength == -1) {
    n = strlen(key);
    if (n > size_t(INT32_MAX)) {
      REPORT(parser, XPS_E_LIMIT, "Integer Overflow; truncating string.");
      n = size_t(INT32_MAX);
    }
  } else {
    n = keyLength < 0 ? 0 : size_t(keyLength);
  }
  if (n == 0) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return nullptr;
  }
  for (XPSDictionaryStack* chunk = parser->dictionaryStack; chunk; chunk = chunk->previous) {
    XPSDictionaryStackEntry* entries = XPSDictionaryStackEntries(chunk);
    // Counts down to index 0 with an unsigned variable: with top = 0, i starts at 1, drops to 0
    // for the body, and the next test ends the loop.
    for (uint32_t i = chunk->top + 1; i-- > 0;) {
      if (!IsSimple(entries[i].dictionary)) continue;
      if (XPSResource* hit = XPSRMDictLookup(parser, entries[i].dictionary, key, uint32_t(n))) return hit;
    }
  }
  return nullptr;
}

// Takes over the reference to resource in every case, errors included, so the caller must not use
// it afterwards.
int32_t XPSRMAddResource(XPSParser* parser, XPSResource* resource, int32_t keepExisting) {
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (!e) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    XPSRelease(resource);
    return XPS_E_INTERNAL;
  }
  if (!resource) return 0;
  if (!resource->key) {
    REPORT(parser, XPS_E_DATA_VALUE, "No key associated with resource.");
    XPSRelease(resource);
    return XPS_E_DATA_VALUE;
  }
  // A remote dictionary is shared through the cache on its part, so adding to it here would change
  // it for all its other users.
  if (e->remote) {
    REPORT(parser, XPS_E_LIMIT, "Cannot alter dictionaries that have been create via remote ResourceDictionary.");
    XPSRelease(resource);
    return XPS_E_LIMIT;
  }
  // The array is allocated with the first resource, so a scope without resources costs no memory
  // for one.
  if (!e->dictionary) {
    SimpleDict* dict = XPSRMSimpleDictCreate(Memory(parser), XPS_DICT_INITIAL_CAPACITY);
    if (!dict) {
      REPORT(parser, XPS_E_MEMORY, "Dictionary Allocation Failure.");
      XPSRelease(resource);
      return XPS_E_MEMORY;
    }
    e->dictionary = &dict->head;
  }
  if (!IsSimple(e->dictionary)) {
    XPSRelease(resource);
    return XPS_E_INTERNAL;
  }
  auto* dict = reinterpret_cast<SimpleDict*>(e->dictionary);
  int32_t moved = 0;
  int32_t r = XPSRMDictInsert(parser, &dict, resource, keepExisting, &moved);
  // The stack entry holds the address of the dictionary and must follow it when the block moves.
  if (moved) e->dictionary = &dict->head;
  return r;
}

// Opens a scope. The first call creates the stack; later ones normally only add to levels on the
// innermost entry. After three calls there is one entry with levels 2: its own scope plus two that
// have no entry yet.
int32_t XPSRMIncrementDictionaryStack(XPSParser* parser) {
  if (!parser) return XPS_E_PARAM;
  if (!parser->dictionaryStack) {
    XPSDictionaryStack* chunk = NewChunk(parser, XPS_DICT_STACK_FIRST_CHUNK, nullptr);
    if (!chunk) {
      REPORT(parser, XPS_E_MEMORY, "DictionaryStack Allocation Failure.");
      return XPS_E_MEMORY;
    }
    parser->dictionaryStack = chunk;
    return 0;
  }
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (e->levels == UINT32_MAX) return PushEntry(parser, 0);
  e->levels += 1;
  return 0;
}

// Gives the innermost scope an entry that can take a dictionary. With levels 2, one is taken off
// and a new entry with levels 0 is pushed, so the number of open scopes stays the same. With
// levels 0 the entry already belongs to this scope and is used as it is, unless it already has a
// dictionary.
int32_t XPSRMOpenDictionaryLevel(XPSParser* parser, int32_t remote) {
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (!e) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    return XPS_E_INTERNAL;
  }
  if (e->levels == 0) {
    if (e->dictionary) {
      REPORT(parser, XPS_E_LIMIT, "A Dictionary at this stack level has already been completed.");
      return XPS_E_LIMIT;
    }
    if (remote == 1) e->remote = 1;
    return 0;
  }
  // The innermost scope gets an entry of its own; the one below counts it no more.
  e->levels -= 1;
  int32_t r = PushEntry(parser, remote == 1 ? 1 : 0);
  // A failed push leaves e as the innermost entry, so restoring the count puts the stack back
  // exactly as it was.
  if (r != 0) e->levels += 1;
  return r;
}

// Closes one scope and must be matched with an earlier increment. Scopes that are only counted are
// used up first; after that the entry is popped and its dictionary released.
int32_t XPSRMDecrementDictionaryStack(XPSParser* parser) {
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (!e) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    return XPS_E_INTERNAL;
  }
  if (e->levels > 0) {
    e->levels -= 1;
    return 0;
  }
  PopEntry(parser);
  return 0;
}

void XPSRMDictionaryStackFree(XPSParser* parser) {
  while (parser && parser->dictionaryStack) PopEntry(parser);
}

// ---------------------------------------------------------------- attribute converters

namespace {

// The nearest enclosing open element of `entry` that is not a pass-through.
ParseStackEntry* ParentOf(XPSParser* parser, ParseStackEntry* entry) {
  ParseStackEntry* p = entry ? entry->parent : nullptr;
  while (p && p != &parser->root && p->passThrough) p = p->parent;
  // The parser's root entry is no element, so an outermost element has no parent here.
  return p == &parser->root ? nullptr : p;
}

bool HasParseStack(XPSParser* parser) { return parser && parser->top && parser->top != &parser->root; }

}  // namespace

// Stores a heap copy of the key in the char pointer at field, to be freed by XPSFreeResourceKey.
// The field is cleared before any other check, so freeing it after a failure does no harm. A key
// is accepted only on a direct child of a ResourceDictionary, apart from pass-through elements in
// between.
int32_t XPSParseResourceKey(XPSParser* parser, const char* value, void* field) {
  if (!field) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return XPS_E_INTERNAL;
  }
  *static_cast<char**>(field) = nullptr;
  if (!HasParseStack(parser)) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid State.");
    return XPS_E_INTERNAL;
  }
  ParseStackEntry* parent = ParentOf(parser, parser->top);
  if (!parent || parent->record.descriptor != &XPSDesc_ResourceDictionary) {
    REPORT(parser, XPS_E_PT_CONTEXT,
           "Resource Keys are not permitted as attributes outside of elements that are not direct descendants of a "
           "ResourceDictionary element.");
    return XPS_E_PT_CONTEXT;
  }
  if (!XPSRMValidateKey(parser, value, -1)) {
    size_t n = value ? strlen(value) : 0;
    REPORT(parser, XPS_E_DATA_VALUE, "Resource key '%.*s' does not meet required criteria.",
           int(n > size_t(INT32_MAX) ? INT32_MAX : n), value ? value : "(null)");
    return XPS_E_DATA_VALUE;
  }
  // Validation has refused a null value, so strlen is allowed here. The extra byte copies the
  // terminator as well.
  size_t n = strlen(value) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(Memory(parser), n, PM_CLASS_XPS, PM_HERE));
  if (!copy) {
    REPORT(parser, XPS_E_MEMORY, "Resource Key Allocation Failure.");
    return XPS_E_MEMORY;
  }
  memcpy(copy, value, n);
  *static_cast<char**>(field) = copy;
  return 0;
}

int32_t XPSFreeResourceKey(XPSParser* parser, void* field) {
  if (!field) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return XPS_E_INTERNAL;
  }
  char** slot = static_cast<char**>(field);
  if (*slot) CoreHeapFree(*slot);
  *slot = nullptr;
  return 0;
}

// On success the field owns a reference, which XPSRMFreeResourceRef gives back. Text that is not
// in reference form returns XPS_E_DATA_TYPE without a report, so a caller can tell it from a
// reference that is malformed or cannot be resolved.
int32_t XPSRMFindResource(XPSParser* parser, const char* value, void* field) {
  if (!field) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return XPS_E_INTERNAL;
  }
  *static_cast<XPSResource**>(field) = nullptr;
  const char* key = nullptr;
  int32_t length = 0;
  if (!XPSRMParseReference(parser, value, &key, &length)) return XPS_E_DATA_TYPE;
  if (length < 0 || !XPSRMValidateKey(parser, key, length)) {
    REPORT(parser, XPS_E_DATA_VALUE, "Resource reference of the key '%.*s' does not meet required criteria.",
           length < 0 ? INT32_MAX : length, key ? key : "(null)");
    return XPS_E_DATA_VALUE;
  }
  XPSResource* hit = XPSRMStackFind(parser, key, length);
  if (!hit) {
    REPORT(parser, XPS_E_UNDEFINED, "No resource keyed by '%.*s' could be located.", length, key);
    return XPS_E_UNDEFINED;
  }
  *static_cast<XPSResource**>(field) = hit;
  return 0;
}

int32_t XPSRMFreeResourceRef(XPSParser* parser, void* field) {
  if (!field) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    return XPS_E_INTERNAL;
  }
  XPSResource** slot = static_cast<XPSResource**>(field);
  XPSRelease(*slot);
  *slot = nullptr;
  return 0;
}

// ---------------------------------------------------------------- element handlers

namespace {


// Steps back from the record to the stack entry that contains it, so it may only be given a record
// embedded in a ParseStackEntry.
ParseStackEntry* EntryOf(XPSElementRecord* record) {
  return reinterpret_cast<ParseStackEntry*>(reinterpret_cast<char*>(record) - offsetof(ParseStackEntry, record));
}

const XPSElementDescriptor* ParentDescriptor(XPSParser* parser, XPSElementRecord* record) {
  ParseStackEntry* parent = ParentOf(parser, EntryOf(record));
  return parent ? parent->record.descriptor : nullptr;
}

// Checks that the element stands directly in its owner and that a scope stack exists already. It
// opens no scope itself, because the dictionary belongs to the owner's scope.
int32_t ResourcesStart(XPSParser* parser, XPSElementRecord* record, const char** attributes,
                       const XPSElementDescriptor* parent) {
  if (ParentDescriptor(parser, record) != parent) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Parent Element.");
    return XPS_E_INTERNAL;
  }
  if (!parser->dictionaryStack) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    return XPS_E_INTERNAL;
  }
  int32_t r = XPSParseAttributes(parser, record, attributes, 0);
  if (r != 0) REPORT(parser, r, "Error from XPSParseAttributes");
  return r;
}

// Takes over the child's reference. The finished dictionary goes into the innermost entry, where
// lookups from the following content find it until the scope is closed.
int32_t ResourcesAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child, const char* message) {
  if (!record || !child) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    XPSRelease(child);
    return XPS_E_INTERNAL;
  }
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (!e) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    XPSRelease(child);
    return XPS_E_INTERNAL;
  }
  auto* resource = reinterpret_cast<XPSResource*>(child);
  if (resource->kind != XPS_RESOURCE_DICTIONARY) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Child Resource.");
    XPSRelease(child);
    return XPS_E_INTERNAL;
  }
  // A scope holds one dictionary; a second one is refused and the first stays.
  if (e->dictionary) {
    REPORT(parser, XPS_E_LIMIT, "%s", message);
    XPSRelease(child);
    return XPS_E_LIMIT;
  }
  e->dictionary = resource;
  return 0;
}

int32_t ResourcesEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  // The dictionary already lives in the stack entry, so this element has nothing to pass on.
  record->resource = nullptr;
  XPSParserFreeAttributes(parser, record);
  record->present = 0;
  return status;
}

// Steps a-f of a Source: the remote dictionary (one reference) or NULL in
// *dict; the result fails the element.
int32_t LoadRemote(XPSParser* parser, const char* source, XPSResource** dict) {
  *dict = nullptr;
  XPSJob* job = parser->job;
  // A parser whose root element is a ResourceDictionary is itself reading a remote dictionary, and
  // those may not refer to further ones.
  if (parser->rootTransition.element == &XPSDesc_ResourceDictionary) {
    REPORT(parser, XPS_E_CONTAINER, "Remote Dictionary '%s' references other Remote Dictionary '%s'",
           XPSText(parser->partName), source);
    return XPS_E_CONTAINER;
  }
  XPSPart* part = nullptr;
  int32_t r = job && job->partDirectory ? XPSInputDirectoryRequest(job->partDirectory, source, &part) : XPS_E_INTERNAL;
  if (r == 0 && !part) r = XPS_NOT_FOUND;
  if (r != 0) {
    XPSRelease(part);
    REPORT(parser, r, "Could not open '%s' for remote ResourceDictionary parsing.", source);
    return r;
  }
  r = XPSCheckContentType(job, source, XPSKnownContentTypes[XPS_CT_RESOURCE_DICTIONARY]);
  if (r != 0) {
    XPSRelease(part);
    return r;
  }
  // The relationship is required only when the parser has a relationship set in its user context.
  if (auto* rels = static_cast<XPSRelationships*>(parser->userContext)) {
    r = XPSRelationshipFind(rels, XPSKnownRelationshipTypes[XPS_REL_REQUIRED_RESOURCE], source, 1, nullptr);
    if (r != 0) {
      REPORT(parser, r, "Remote Dictionary \"%s\" missing required resource relationship in \"%s\"", source,
             rels->relsName);
      XPSRelease(part);
      return r;
    }
  }
  CoreRefObject* got = nullptr;
  if (part->attached == &XPSRMPlaceholderDictionary.head.ref) {
    REPORT(parser, XPS_E_LIMIT, "Remote Dictionary '%s' is being recursively invoked.", source);
    XPSRelease(part);
    return XPS_E_LIMIT;
  }
  if (part->attached) {
    got = XPSRefAdd(part->attached);
  } else {
    // The marker must be set before parsing starts, so that a nested request for the same part
    // ends in the error above instead of endless recursion. The parser is given a part reference
    // of its own, and this function keeps the original one.
    part->attached = XPSRefAdd(&XPSRMPlaceholderDictionary.head.ref);
    r = XPSParse(XPSRefAdd(part), job, &XPSDesc_ResourceDictionary, parser->userContext, &got);
    // Takes the marker off again whether parsing succeeded or not; left in place, it would make
    // every later request look recursive.
    if (part->attached == &XPSRMPlaceholderDictionary.head.ref) {
      part->attached = nullptr;
      XPSRelease(&XPSRMPlaceholderDictionary.head);
    }
  }
  auto* res = reinterpret_cast<XPSResource*>(got);
  if (r != 0 || !res || res->kind != XPS_RESOURCE_DICTIONARY) {
    XPSRelease(got);
    XPSRelease(part);
    // This can return 0 with *dict still null, when parsing succeeded but gave no dictionary, so
    // callers have to check both.
    return r;
  }
  // The cache takes a reference of its own, and the one in got goes to the caller. Later requests
  // for this part share the same dictionary.
  if (!part->attached) part->attached = XPSRefAdd(got);
  XPSRelease(part);
  *dict = res;
  return 0;
}

// The dictionary an ended element yields: a trimmed SimpleDict, or an empty
// dictionary for one without entries. NULL when none can be made.
XPSResource* Finish(XPSParser* parser, XPSResource* dict) {
  if (dict && IsSimple(dict)) {
    auto* simple = reinterpret_cast<SimpleDict*>(dict);
    if (simple->count == 0) {
      XPSRelease(dict);
      dict = nullptr;
    } else {
      // Trimming may move the block, so it is done only while nobody else holds a reference. If
      // the reallocation fails, the untrimmed dictionary is still usable and is returned.
      if (simple->capacity > simple->count && simple->head.ref.refCount == 1) {
        auto* shrunk = static_cast<SimpleDict*>(
            PMRealloc(Memory(parser), simple, SimpleDictBytes(simple->count), PM_CLASS_XPS, PM_HERE));
        if (shrunk) {
          shrunk->capacity = shrunk->count;
          dict = &shrunk->head;
        }
      }
      return dict;
    }
  }
  if (dict) return dict;
  XPSResource* empty = XPSRMEmptyDictCreate(Memory(parser));
  if (!empty) REPORT(parser, XPS_E_MEMORY, "Dictionary Allocation Failure.");
  return empty;
}

}  // namespace

int32_t XPSFixedPage_ResourcesStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return ResourcesStart(parser, record, attributes, &XPSDesc_FixedPage);
}

int32_t XPSCanvas_ResourcesStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  return ResourcesStart(parser, record, attributes, &XPSDesc_Canvas);
}

int32_t XPSFixedPage_ResourcesAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child) {
  return ResourcesAddChild(parser, record, child, "Dictionary already exists in this FixedPage.");
}

int32_t XPSCanvas_ResourcesAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child) {
  return ResourcesAddChild(parser, record, child, "Dictionary already exists in this Canvas.");
}

int32_t XPSFixedPage_ResourcesEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return ResourcesEnd(parser, record, status);
}

int32_t XPSCanvas_ResourcesEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  return ResourcesEnd(parser, record, status);
}

int32_t XPSResourceDictionaryStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  if (!HasParseStack(parser)) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid State.");
    return XPS_E_INTERNAL;
  }
  auto* rd = reinterpret_cast<XPSResourceDictionaryRecord*>(record);
  parser->inResourceDictionary = 1;
  const XPSElementDescriptor* parent = ParentDescriptor(parser, record);
  // Mode 0 uses the scope of the surrounding page or canvas. Mode 1 means that the element needs a
  // scope of its own, and it becomes 2 once that scope is open, which tells the end handler
  // whether it has one to close.
  rd->mode = parent == &XPSDesc_FixedPage_Resources || parent == &XPSDesc_Canvas_Resources ? 0 : 1;
  record->resource = nullptr;
  int32_t r = XPSParseAttributes(parser, record, attributes, 1u);
  if (r != 0) {
    REPORT(parser, r, "Error from XPSParseAttributes");
    return r;
  }
  bool remote = (record->present & 1u) && rd->Source;
  XPSResource* dict = nullptr;
  if (remote) {
    // Loading comes before any change to the scope stack, so a failure here leaves nothing on the
    // stack to undo.
    r = LoadRemote(parser, rd->Source, &dict);
    if (r != 0 || !dict) return r;
  }
  if (rd->mode == 1) {
    r = XPSRMIncrementDictionaryStack(parser);
    if (r != 0) {
      XPSRelease(dict);
      return r;
    }
    rd->mode = 2;
  }
  r = XPSRMOpenDictionaryLevel(parser, remote ? 1 : 0);
  if (r != 0) {
    XPSRelease(dict);
    return r;
  }
  // Null for a local dictionary, whose array is created with its first resource. A remote one is
  // put in complete, and the entry's remote flag blocks additions.
  Innermost(parser)->dictionary = dict;
  return 0;
}

int32_t XPSResourceDictionaryAddChild(XPSParser* parser, XPSElementRecord* record, CoreRefObject* child) {
  if (!record || !child) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid Paramater.");
    XPSRelease(child);
    return XPS_E_INTERNAL;
  }
  auto* resource = reinterpret_cast<XPSResource*>(child);
  if (!resource->key) {
    REPORT(parser, XPS_E_ATTRIBUTE, "Required \"Key\" attribute missing from element in resource dictionary.");
    XPSRelease(child);
    return XPS_E_ATTRIBUTE;
  }
  if (!XPSRMValidateKey(parser, resource->key, -1)) {
    REPORT(parser, XPS_E_DATA_VALUE, "Resource Key \"%s\" does not meet required criteria.", resource->key);
    XPSRelease(child);
    return XPS_E_DATA_VALUE;
  }
  // The 1 keeps an existing entry, so the first resource with a given key wins and a later
  // duplicate is dropped without an error.
  return XPSRMAddResource(parser, resource, 1);
}

int32_t XPSResourceDictionaryEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rd = reinterpret_cast<XPSResourceDictionaryRecord*>(record);
  parser->inResourceDictionary = 0;
  record->resource = nullptr;
  XPSParserFreeAttributes(parser, record);
  record->present = 0;
  if (!parser->top) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid State.");
    return XPS_E_INTERNAL;
  }
  XPSDictionaryStackEntry* e = Innermost(parser);
  if (status != 0) {
    // The element's own scope was never opened, so there is none to close.
    if (rd->mode == 1) return status;
    // With levels above zero the innermost entry belongs to an outer scope, whose dictionary must
    // be left alone.
    if (e && e->levels == 0 && e->dictionary) {
      XPSRelease(e->dictionary);
      e->dictionary = nullptr;
    }
    if (rd->mode == 2) {
      int32_t r = XPSRMDecrementDictionaryStack(parser);
      if (r != 0) status = r;
    }
    return status;
  }
  if (rd->mode == 1) {
    REPORT(parser, XPS_E_INTERNAL, "Invalid State.");
    return XPS_E_INTERNAL;
  }
  if (!e) {
    REPORT(parser, XPS_E_INTERNAL, "No DictionaryStack.");
    return XPS_E_INTERNAL;
  }
  if (e->levels > 0) {
    REPORT(parser, XPS_E_INTERNAL, "Current Stack Entry is not owned by this element.");
    if (rd->mode == 2) XPSRMDecrementDictionaryStack(parser);
    return XPS_E_INTERNAL;
  }
  XPSResource* dict = e->dictionary;
  // Detached before the scope is closed, since popping the entry would release the dictionary. In
  // mode 0 the entry stays on the stack with an empty slot, ready for the Resources element to put
  // the finished dictionary back.
  e->dictionary = nullptr;
  dict = Finish(parser, dict);
  if (!dict) status = XPS_E_MEMORY;
  record->resource = dict ? &dict->ref : nullptr;
  if (rd->mode == 2) {
    int32_t r = XPSRMDecrementDictionaryStack(parser);
    if (r != 0) status = r;
  }
  return status;
}
