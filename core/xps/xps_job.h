// The state of one job of the XPS layer, passed by pointer to everything the
// layer does, and the part-arrival callback that lets the relationships,
// discard-control and content-types readers take their parts as they stream in.
#pragma once

#include <cstdint>

#include "core/pm/pm.h"
#include "core/xps/xps_result.h"

struct XPSJob;
struct XPSPart;
struct XPSPartDirectory;
struct XPSParser;
struct XPSPrintTicketSettings;
struct XPSFinishedPage;
struct XPSRelationships;
struct XPSContentTypeEntry;
struct XPSDiscardSentinel;
struct XPSDiscardTarget;
struct PDIState;
struct XPSSchemaHandlers;

// Host callbacks; results are core result codes.
typedef int32_t (*XPSHostQueryFn)(XPSJob* job, uint32_t type, void* buffer, uint64_t size);
typedef int32_t (*XPSPageCallbackFn)(XPSFinishedPage* page);

constexpr int XPS_SIDE_QUEUE_SLOTS = 16;

struct XPSJob {
  PMContext* memoryContext;
  void* hostData;
  XPSHostQueryFn hostQuery;
  XPSPageCallbackFn pageCallback;
  XPSPartDirectory* partDirectory;
  XPSErrorLog* errorLog;
  XPSErrorActionTable* errorActions;
  XPSPrintTicketSettings* ticketSettings;
  void* colorManager;
  PDIState* pdiState;
  int32_t pagesStarted;
  int32_t backSidePending;
  XPSPart* frontSideQueue[XPS_SIDE_QUEUE_SLOTS];
  XPSPart* backSideQueue[XPS_SIDE_QUEUE_SLOTS];
  int32_t pageRepeatsLeft;
  int32_t documentCopiesLeft;
  int32_t jobCopiesLeft;
  void* fontCache;
  uint32_t fontSelectionCounter;  // advanced each time a glyph run selects a font
  char* discardControlName;
  int32_t discardControlPieces;
  XPSParser* discardControlParser;
  XPSDiscardSentinel* discardSentinels;
  XPSDiscardTarget* discardImmediate;
  XPSContentTypeEntry* contentTypeDefaults;
  XPSContentTypeEntry* contentTypeOverrides;
  int32_t contentTypePieces;
  XPSParser* contentTypeParser;
  XPSRelationships* relationshipsList;
  XPSRelationships* currentRelationships;
  // The handlers and converters of the page and job libraries that every
  // parser of the job is handed (filled by XPSProcessJob).
  const XPSSchemaHandlers* schemaHandlers;
  // The most bytes a markup (fixed page), font or image part may inflate to;
  // 0 keeps the package layer's default for the kind.
  uint32_t markupPartLimit;
  uint32_t fontPartLimit;
  uint32_t imagePartLimit;
};

// The part directory's arrival callback (argument: the job). On 0 the slot is
// NULL when a reader took the part, or still holds it for the directory; on a
// failure the part has been released.
int32_t XPSRegisterPart(void* job, XPSPart** slot);
