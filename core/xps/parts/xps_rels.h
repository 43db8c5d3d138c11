// Relationships: one record per source part (and one for the package) filled
// from its relationships part, whether that is filed, arrives later or arrives
// in pieces; look-ups by type and target read the package further while the
// relationships part is incomplete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/xps/xps_job.h"

enum XPSKnownRelationshipType {
  XPS_REL_PRINT_TICKET,
  XPS_REL_STORY_FRAGMENTS,
  XPS_REL_DISCARD_CONTROL,
  XPS_REL_DOCUMENT_STRUCTURE,
  XPS_REL_FIXED_REPRESENTATION,
  XPS_REL_SIGNATURE_DEFINITIONS,
  XPS_REL_THUMBNAIL,
  XPS_REL_CORE_PROPERTIES,
  XPS_REL_DIGITAL_SIGNATURE_ORIGIN,
  XPS_REL_DIGITAL_SIGNATURE,
  XPS_REL_DIGITAL_SIGNATURE_CERTIFICATE,
  XPS_REL_REQUIRED_RESOURCE,
  XPS_REL_RESTRICTED_FONT,
  XPS_REL_KNOWN_COUNT
};
extern const char* const XPSKnownRelationshipTypes[XPS_REL_KNOWN_COUNT];

struct XPSRelationship {
  XPSRelationship* next;
  uint64_t idLength;
  uint32_t idHash;
  uint64_t targetLength;
  uint32_t targetHash;
  const char* type;  // a known text, or the copy behind the Id
  const char* id;    // behind the target
  char target[1];    // part name, or an absolute URI when it has a scheme
};

constexpr int XPS_REL_BUCKETS = 257;  // 256 by target hash, the last for the others

struct XPSRelationships {
  XPSJob* job;
  XPSRelationships* next;
  XPSPart* source;  // NULL for the package
  int32_t pieces;
  XPSParser* parser;
  XPSRelationship* buckets[XPS_REL_BUCKETS];
  uint64_t relsNameLength;
  uint32_t typesSeen;
  uint32_t idFilter[64];
  const char* sourceName;
  char relsName[1];
};

int32_t XPSRelationshipsStart(XPSJob* job, XPSPart* source);
int32_t XPSRelationshipFind(XPSRelationships* record, const char* type, const char* target, int32_t wait,
                            XPSRelationship** entry);
int32_t XPSRelationshipsFinish(XPSRelationships* record);
int32_t XPSRelationshipsProcess(XPSJob* job, XPSPart** link);
const char* XPSRelationshipTypeKnown(size_t length, const char* text, uint32_t* flag);
