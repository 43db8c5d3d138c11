// Content types: the package's "[Content_Types].xml", read while the package
// streams in (whole or in pieces, wherever it lies), and the look-ups and checks
// the part readers make against it. Known types are canonical texts, so callers
// compare types by pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/xps/xps_job.h"

enum XPSKnownContentType {
  XPS_CT_PNG,
  XPS_CT_JPEG,
  XPS_CT_TIFF,
  XPS_CT_WMPHOTO,
  XPS_CT_XML,
  XPS_CT_OPENTYPE,
  XPS_CT_OBFUSCATED_OPENTYPE,
  XPS_CT_ICC_PROFILE,
  XPS_CT_PRINT_TICKET,
  XPS_CT_FIXED_PAGE,
  XPS_CT_FIXED_DOCUMENT,
  XPS_CT_FIXED_DOCUMENT_SEQUENCE,
  XPS_CT_RESOURCE_DICTIONARY,
  XPS_CT_DISCARD_CONTROL,
  XPS_CT_STORY_FRAGMENTS,
  XPS_CT_DOCUMENT_STRUCTURE,
  XPS_CT_RELATIONSHIPS,
  XPS_CT_CORE_PROPERTIES,
  XPS_CT_KNOWN_COUNT
};
extern const char* const XPSKnownContentTypes[XPS_CT_KNOWN_COUNT];

// The name of the declaration part.
extern const char XPSContentTypesPartName[];

struct XPSContentTypeEntry {
  XPSContentTypeEntry* next;
  const char* contentType;  // a known text, or the copy behind the key
  uint64_t keyLength;
  char key[1];  // extension or part name; the copied type follows
};

int32_t XPSContentTypesProcess(XPSJob* job, XPSPart** link);
int32_t XPSContentTypeLookup(XPSJob* job, const char* partName, XPSContentTypeEntry** entry);
int32_t XPSCheckContentType(XPSJob* job, const char* partName, const char* expected);
const char* XPSContentTypeKnown(size_t length, const char* text);
int32_t XPSContentTypeAdd(XPSJob* job, XPSContentTypeEntry** list, const char* contentType, const char* key);
int32_t XPSContentTypeEpilog(XPSJob* job);
