// Resource dictionaries: the keyed resources that markup defines once in a
// ResourceDictionary (inline, or in a part of its own named by Source) and
// refers to later with "{StaticResource key}".
//
// A parse keeps a dictionary stack that follows the nesting of FixedPage and
// Canvas elements, so a reference resolves to the innermost definition in
// scope. Dictionaries are sorted arrays searched by bisection; a remote
// dictionary is parsed once per job and then kept on its part.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/page/xps_resource.h"

struct XPSParser;
struct XPSElementRecord;

enum : int32_t {
  XPS_DICT_EMPTY = 0,
  XPS_DICT_SIMPLE = 1,
};

// A dictionary without entries: the head and its type only.
struct XPSEmptyDict {
  XPSResource head;
  int32_t dictionaryType;  // XPS_DICT_EMPTY
};

// A sorted dictionary: one block holding these fields and then `capacity`
// entry pointers, sorted by key (bytes compared unsigned), keys unique.
struct SimpleDict {
  XPSResource head;
  int32_t dictionaryType;  // XPS_DICT_SIMPLE
  uint32_t count;
  uint32_t capacity;
};

inline XPSResource** SimpleDictEntries(SimpleDict* dict) { return reinterpret_cast<XPSResource**>(dict + 1); }
// The type of a dictionary resource (kind 4).
inline int32_t XPSRMDictType(const XPSResource* dict) {
  return reinterpret_cast<const XPSEmptyDict*>(dict)->dictionaryType;
}

constexpr uint32_t XPS_DICT_INITIAL_CAPACITY = 106;
constexpr uint32_t XPS_DICT_MAX_COUNT = 0x1FFFFFF2;

// Marks a part whose remote dictionary is being parsed. Its count goes up and
// down; its destroy does nothing, so it is never freed.
extern XPSEmptyDict XPSRMPlaceholderDictionary;

// One stack entry per element that owns a dictionary level.
struct XPSDictionaryStackEntry {
  uint32_t levels;          // open FixedPage/Canvas scopes above the owner without an entry
  XPSResource* dictionary;  // the level's dictionary, or NULL
  uint32_t remote;          // 1: came from a Source part, may not change
};

// A chunk of the stack (12 entries in the first, 8 in later ones), innermost
// chunk first; its entries follow the header.
struct XPSDictionaryStack {
  XPSDictionaryStack* previous;
  uint32_t top;       // index of the innermost entry of this chunk
  uint32_t capacity;  // entries in this chunk
};

inline XPSDictionaryStackEntry* XPSDictionaryStackEntries(XPSDictionaryStack* chunk) {
  return reinterpret_cast<XPSDictionaryStackEntry*>(chunk + 1);
}

constexpr uint32_t XPS_DICT_STACK_FIRST_CHUNK = 12;
constexpr uint32_t XPS_DICT_STACK_CHUNK = 8;

// ---- keys and references ----
// 1 when the UTF-8 text (length -1: NUL-terminated) is a valid key, else 0.
int32_t XPSRMValidateKey(XPSParser* parser, const char* text, int32_t length);
// 1 when the text is "{StaticResource <blanks>key}"; the key is a slice of the text.
int32_t XPSRMParseReference(XPSParser* parser, const char* text, const char** keyStart, int32_t* keyLength);

// ---- dictionaries ----
// A new SimpleDict (count 0) with room for `capacity` entries, or NULL.
SimpleDict* XPSRMSimpleDictCreate(PMContext* ctx, uint32_t capacity);
// A new empty dictionary, or NULL.
XPSResource* XPSRMEmptyDictCreate(PMContext* ctx);
SimpleDict* XPSRMDictGrow(XPSParser* parser, SimpleDict* dict, uint32_t extra);
int32_t XPSRMDictInsert(XPSParser* parser, SimpleDict** dict, XPSResource* resource, int32_t keepExisting,
                        int32_t* moved);
XPSResource* XPSRMDictLookup(XPSParser* parser, XPSResource* dict, const char* key, uint32_t keyLength);
void XPSRMEmptyDictDestroy(void* dict, void*, void*, void*);
void XPSRMSimpleDictDestroy(void* dict, void*, void*, void*);

// ---- the dictionary stack ----
// The innermost entry, or NULL without a stack.
XPSDictionaryStackEntry* XPSRMInnermostEntry(XPSParser* parser);
XPSResource* XPSRMStackFind(XPSParser* parser, const char* key, int32_t keyLength);
int32_t XPSRMAddResource(XPSParser* parser, XPSResource* resource, int32_t keepExisting);
int32_t XPSRMIncrementDictionaryStack(XPSParser* parser);
int32_t XPSRMOpenDictionaryLevel(XPSParser* parser, int32_t remote);
int32_t XPSRMDecrementDictionaryStack(XPSParser* parser);
// Releases every level a parser still holds (a parse that was abandoned).
void XPSRMDictionaryStackFree(XPSParser* parser);

// ---- attribute converters ----
int32_t XPSParseResourceKey(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeResourceKey(XPSParser* parser, void* field);
int32_t XPSRMFindResource(XPSParser* parser, const char* value, void* field);
int32_t XPSRMFreeResourceRef(XPSParser* parser, void* field);
