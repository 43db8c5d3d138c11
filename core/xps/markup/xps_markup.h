// The markup parser: every XML part of the package is read by it, over expat in
// namespace mode, against the constant schema tables (core/xps/markup/xps_schema.h).
//
// One parse stack entry per open element (header and element record in one
// block); each element is looked up among the children its parent's content
// automaton allows, its attributes are converted into the typed record, and its
// start, child and end handlers run. An object an element leaves in its record's
// `resource` goes to the child handler of the nearest enclosing entry that is
// not pass-through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/markup/xps_namespaces.h"
#include "core/xps/xps_result.h"

struct XPSJob;
struct XPSPart;
struct XPSParser;
struct XPSDictionaryStack;
struct CoreRefObject;
struct XPSElementDescriptor;
struct XPSContentState;
struct XPSSchemaHandlers;
typedef struct XML_ParserStruct* XML_Parser;

struct XPSContentTransition {
  const XPSElementDescriptor* element;
  const XPSContentState* next;
};

struct XPSContentState {
  uint32_t accepting;  // 1 when the element may end here
  uint32_t count;
  const XPSContentTransition* transitions;
};

typedef int32_t (*XPSAttributeParseFn)(XPSParser* parser, const char* value, void* field);
typedef int32_t (*XPSAttributeFreeFn)(XPSParser* parser, void* field);

struct XPSAttributeDescriptor {
  const char* namespaceName;  // interned; the element's own for unprefixed attributes
  const char* name;
  uint32_t offset;  // of the field in the element record
  uint32_t size;
  XPSAttributeParseFn parse;
  XPSAttributeFreeFn free;
};

struct XPSAttributeSet {
  const XPSContentState* initial;
  uint32_t recordSize;  // common fields, attribute fields, handler fields
  uint32_t count;       // at most 32
  const XPSAttributeDescriptor* attributes;
};

// The three common fields every element record starts with.
struct XPSElementRecord {
  const XPSElementDescriptor* descriptor;
  CoreRefObject* resource;  // what the element hands to its parent
  uint32_t present;         // bit i: attribute i converted
};

typedef int32_t (*XPSStartHandler)(XPSParser* parser, XPSElementRecord* record, const char** attributes);
typedef int32_t (*XPSChildHandler)(XPSParser* parser, XPSElementRecord* record, CoreRefObject* resource);
typedef int32_t (*XPSEndHandler)(XPSParser* parser, XPSElementRecord* record, int32_t status);

struct XPSElementDescriptor {
  const char* namespaceName;  // text of its XPSKnownNamespaces entry
  const char* name;
  const XPSAttributeSet* attributes;
  XPSStartHandler start;
  XPSChildHandler child;
  XPSEndHandler end;
};

// One open element: this header, then the element record (recordSize bytes).
struct ParseStackEntry {
  ParseStackEntry* parent;
  const XPSContentState* state;
  uint32_t passThrough;                          // markup-compatibility wrapper
  const char** ignorable;                        // NULL-terminated, or NULL
  const XPSElementDescriptor** processContent;   // NULL-terminated, or NULL
  alignas(16) XPSElementRecord record;
};

// A prefix declaration in scope (kept from expat's namespace-declaration events).
struct XPSNamespaceBinding {
  XPSNamespaceBinding* previous;
  const char* uri;  // NULL when the declaration unbinds the prefix
  uint32_t uriLength;
  char prefix[1];   // "" for the default namespace; the rest follows
};

struct XPSParser {
  XPSJob* job;
  ParseStackEntry* top;
  const char* partName;    // may be NULL (print-ticket buffers)
  const char* streamName;
  uint32_t streamStartLine;
  uint32_t streamStartColumn;
  XPSDictionaryStack* dictionaryStack;
  uint32_t result;
  XML_Parser xml;
  uint32_t skipDepth;
  uint32_t skipUnpushed;
  void* userContext;
  uint32_t inResourceDictionary;
  ParseStackEntry root;
  XPSContentTransition rootTransition;
  XPSContentState rootState;
  // Prefix bindings in scope, innermost first.
  XPSNamespaceBinding* bindings;
  // The first failure of XML_Parse and where it stood: expat is not called
  // again once it failed (it may not survive a call after running out of memory).
  int32_t xmlFailed;
  int32_t xmlError;
  uint32_t xmlErrorLine;
  uint32_t xmlErrorColumn;
  // The page and job libraries' handlers and converters (xps_schema_records.h),
  // taken from the job at creation.
  const XPSSchemaHandlers* handlers;
};

struct XPSQName {
  const char* namespaceName;  // interned, or NULL
  char* name;                 // owned copy of the local part
};

// Field types of the object-valued attribute kinds whose converters live with
// the page elements; the markup layer only sizes them.
struct XPSMatrixValue {
  double m[6];
};
struct XPSRectValue {
  double x, y, width, height;
};
struct XPSImageSourceValue {
  void* words[4];
};

// ---- whole parts and buffers ----
int32_t XPSParse(XPSPart* part, XPSJob* job, const XPSElementDescriptor* root, void* userContext,
                 CoreRefObject** rootResource);
int32_t XPSParserCreate(const char* partName, XPSJob* job, const XPSElementDescriptor* root,
                        XPSParser** parser);
int32_t XPSParseStream(XPSParser* parser, XPSPart* part);
int32_t XPSParseBuffer(XPSParser* parser, const char* data, int32_t inputBytesAvailable, int32_t isFinal);
int32_t XPSParserDestroy(XPSParser* parser);

// ---- attribute services ----
int32_t XPSParseAttributes(XPSParser* parser, XPSElementRecord* record, const char** attributes,
                           uint32_t allowedMask);
int32_t XPSParserFreeAttributes(XPSParser* parser, XPSElementRecord* record);
int32_t XPSWarnUnsupportedAttributes(XPSParser* parser, XPSElementRecord* record, uint32_t supportedMask);

// ---- names and namespaces ----
struct XPSInternedName {
  const char* namespaceName;  // interned, or NULL
  const char* localName;      // points into the expanded name
};
int32_t XPSNamespaceIntern(XPSParser* parser, const char* expandedName, XPSInternedName* out);
// Interns a namespace given as text and length: known, else ignorable, else NULL.
const char* XPSNamespaceInternText(XPSParser* parser, const char* ns, size_t length);
// The namespace bound to the prefix ("" for the default namespace); false when unbound.
bool XPSParserLookupPrefix(XPSParser* parser, const char* prefix, size_t prefixLength, const char** uri,
                           uint32_t* uriLength);
int32_t XPSResolveQName(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeQName(XPSParser* parser, void* field);

// ---- value converters ----
int32_t XPSParseString(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeString(XPSParser* parser, void* field);
int32_t XPSParseDouble(XPSParser* parser, const char* value, void* field);
int32_t XPSParseUnitInterval(XPSParser* parser, const char* value, void* field);
int32_t XPSParseNonNegative(XPSParser* parser, const char* value, void* field);
int32_t XPSParseAtLeastOne(XPSParser* parser, const char* value, void* field);
int32_t XPSParseBoolean(XPSParser* parser, const char* value, void* field);
int32_t XPSParseBidiLevel(XPSParser* parser, const char* value, void* field);
int32_t XPSParseInteger(XPSParser* parser, const char* value, void* field);
int32_t XPSParseXmlLang(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeXmlLang(XPSParser* parser, void* field);
int32_t XPSParseXmlId(XPSParser* parser, const char* value, void* field);
int32_t XPSParseName(XPSParser* parser, const char* value, void* field);
int32_t XPSFreeName(XPSParser* parser, void* field);
int32_t XPSResolvePartName(XPSParser* parser, const char* value, void* field);
int32_t XPSFreePartName(XPSParser* parser, void* field);
// The shared free function of numeric and enumerated fields.
int32_t XPSFreeNothing(XPSParser* parser, void* field);
// The shared child handler of elements whose children produce nothing.
int32_t XPSChildNothing(XPSParser* parser, XPSElementRecord* record, CoreRefObject* resource);

// Reads a decimal number; never fails (no digits gives 0). `end`, when given,
// receives the position after the number.
double XPSStrToDouble(const char* text, const char** end);
// Signed decimal integer with leading white space, saturated at the int32 limits.
int32_t XPSStrToInt32(const char* text);
// A double narrowed to float without out-of-range conversions: beyond the
// float range it becomes an infinity.
float XPSToFloat(double v);
// The code point of the UTF-8 sequence at *cursor, which moves past it: -1 for
// a malformed sequence, 0 at the end of the text (the cursor then becomes NULL).
int32_t XPSUTF8Decode(const char** cursor);
// XML 1.0 name check without colon (Letter or '_', then name characters).
bool XPSIsXmlNcName(const char* text);

// ---- the generated families (core/xps/markup/xps_schema.cpp) ----
int32_t XPSEnumParse(XPSParser* parser, const char* value, void* field, const char* const* keywords,
                     int count, const char* message);
int32_t XPSGeneratedStart(XPSParser* parser, XPSElementRecord* record, const char** attributes);
int32_t XPSGeneratedEnd(XPSParser* parser, XPSElementRecord* record, int32_t status, const char* warning);

// ---- shared-object release ----
void XPSReleaseObject(CoreRefObject* object);

// ---- reports ----
// The source tags the markup layer passes with its reports.
#define XPS_PARSER_SOURCE "xps\\xps_parser"
#define XPS_SCHEMA_SOURCE "incl_win\\xps_schema"

// The error log of the parser's job (NULL without a job).
XPSErrorLog* XPSParserLog(XPSParser* parser);
// A NULL text printed as the empty text.
inline const char* XPSText(const char* text) { return text ? text : ""; }
