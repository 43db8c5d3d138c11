// The whole job: the driver that sets up the graphics layer, colour manager
// and fonts, follows the package's root relationships and tears everything
// down again; the document traversal over the three ticket scopes with its
// copy loops and duplex side queues; the FixedPage handlers; and the record
// and band requests through which the host receives each finished side.
#pragma once

#include <cstdint>

#include "core/dl/dl.h"
#include "core/state/pdistate.h"
#include "core/xps/xps_job.h"

struct XPSPrintTicketSettings;

// What the page callback receives for one finished page side; valid only
// during the call.
struct XPSFinishedPage {
  XPSJob* job;
  DLDevice* device;          // the page's raster device; released after the callback
  int32_t pageSequence;      // pagesStarted when the side was printed
  int32_t widthPixels;
  int32_t heightPixels;
  int32_t bandRows;
  DLColorFormat colorFormat;
  int32_t backSide;          // 1 on the back of a sheet
  int32_t padPage;           // 1 for a blank page that completes a sheet
};

// Host query types and their buffer sizes.
enum : uint32_t {
  XPS_QUERY_OUTPUT_FORMAT = 0,
  XPS_QUERY_COLOR_CHANGED = 1,
  // 2, 3 and 4 exchange the settings record (core/xps/ticket/xps_printticket.h).
  XPS_QUERY_OBJECT_TYPES = 5,
  XPS_QUERY_COLOR_RESOURCES = 6,
  XPS_QUERY_FREE_COLOR_RESOURCES = 7,
};
constexpr uint64_t XPS_QUERY_FORMAT_SIZE = 4;
constexpr uint64_t XPS_QUERY_OBJECT_TYPES_SIZE = 132;
constexpr uint64_t XPS_COLOR_RESOURCE_REQUEST_SIZE = 232;
constexpr uint32_t XPS_QUERY_TYPE_COUNT = 8;

// Runs one job. Takes over the caller's reference to the directory; the log,
// the action table and the memory context stay the caller's.
int32_t XPSProcessJob(PMContext* memory, void* hostData, XPSHostQueryFn hostQuery, XPSPageCallbackFn pageCallback,
                      XPSErrorLog* log, XPSErrorActionTable* actions, XPSPartDirectory* directory);

// Scopes and passes; the interpret_* functions and XPSParseFixedPage consume
// one reference to the part they are given.
int32_t XPSFixedDocumentSequenceProcess(XPSJob* job, const char* name);
int32_t interpret_job(XPSJob* job, XPSPart* part);
int32_t XPSDocumentReferenceProcess(XPSJob* job, const char* name);
int32_t interpret_document(XPSJob* job, XPSPart* part);
int32_t XPSPageContentProcess(XPSJob* job, const char* name);
int32_t XPSParseFixedPage(XPSJob* job, XPSPart* part);
int32_t interpret_side(XPSJob* job, XPSPart** queue);
int32_t repeat_sidePair(XPSJob* job);
// Reads a PrintTicket part into the current scope level; 2 when it was read.
int32_t XPSProcessPrintTicket(XPSJob* job, const char* name);
// Releases and empties a side-queue slot.
void XPSSideQueueClear(XPSPart** slot);

// Renders rows [firstLine, firstLine + band rows) of one plane into the
// host's buffer; 0, or 27 when the device fails.
int32_t XPSRenderBand(XPSFinishedPage* page, int32_t firstLine, uint32_t* format, int32_t plane, int32_t byteCount,
                      void* buffer);

// Services of the page-element layer that the job starts and stops.
int32_t XPSInitContext(PDIState* state, DLDevice* device, int32_t flag, void* job);
int32_t XPSColMgrInit(XPSJob* job);
void XPSColMgrTerm(XPSJob* job, int32_t flag);
int32_t XPSStartUpFonts(PDIState* state);
void XPSShutDownFonts(XPSJob* job);
