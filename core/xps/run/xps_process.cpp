// The job driver: set-up, the package's FixedRepresentation, the epilogs and
// the tear-down in reverse order.
#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_part.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"

#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), "xps\\xps_job", __LINE__, __VA_ARGS__)

namespace {

constexpr int32_t kXPSContextKind = 6;

void ClearSideQueues(XPSJob* job) {
  for (int i = 0; i < XPS_SIDE_QUEUE_SLOTS; ++i) {
    XPSSideQueueClear(&job->frontSideQueue[i]);
    XPSSideQueueClear(&job->backSideQueue[i]);
  }
}

// Before the directory goes, nothing may point from it back into this frame
// or read the package through it while it is destroyed: relationships
// records still open are finished (each clears its part's link), the
// side-queue slots are released and the arrival callback is cleared.
void ReleaseDirectory(XPSJob* job) {
  while (job->relationshipsList) {
    XPSRelationships* rec = job->relationshipsList;
    if (XPSRelationshipsFinish(rec) != 0 && job->relationshipsList == rec) job->relationshipsList = rec->next;
  }
  ClearSideQueues(job);
  if (job->partDirectory) {
    XPSPartDirectorySetArrivalCallback(job->partDirectory, nullptr, nullptr);
    XPSRelease(job->partDirectory);
    job->partDirectory = nullptr;
  }
}

// Step 12: the FixedRepresentation of the package root, and the whole job.
int32_t RunDocumentSequence(XPSJob* job) {
  XPSRelationships* root = job->relationshipsList;
  while (root && root->source) root = root->next;
  XPSRelationship* entry = nullptr;
  int32_t r = XPSRelationshipFind(root, XPSKnownRelationshipTypes[XPS_REL_FIXED_REPRESENTATION], nullptr, 1, &entry);
  if (r != 0 || !entry) {
    if (r == 0) r = XPS_NOT_FOUND;
    REPORT(job, r, "fixedrepresentation relationship not found");
    return r;
  }
  return XPSFixedDocumentSequenceProcess(job, entry->target);
}

}  // namespace

int32_t XPSProcessJob(PMContext* memory, void* hostData, XPSHostQueryFn hostQuery, XPSPageCallbackFn pageCallback,
                      XPSErrorLog* log, XPSErrorActionTable* actions, XPSPartDirectory* directory) {
  XPSJob job;
  memset(&job, 0, sizeof job);
  job.memoryContext = memory;
  job.hostData = hostData;
  job.hostQuery = hostQuery;
  job.pageCallback = pageCallback;
  job.partDirectory = directory;
  job.errorLog = log;
  job.errorActions = actions;
  // The page elements' and the traversal's handlers, for every parser of the job.
  XPSSchemaHandlers handlers{};
  XPSSchemaFillPageHandlers(&handlers);
  XPSSchemaFillRunHandlers(&handlers);
  job.schemaHandlers = &handlers;
  if (log) XPSErrorLogSetNameFunc(log, XPSErrorCodeName);

  PDIState* state = PDICreateState(memory);
  if (!state) {
    ReleaseDirectory(&job);
    return XPS_E_MEMORY;
  }
  job.pdiState = state;
  state->host = &job;
  state->memory = memory;
  state->contextKind = kXPSContextKind;
  PDIGStateInit(state);
  // The default fill rule of the job is the centre pixel rule.
  PDIRsetPixelRule(state, 1);
  PDISetScanAdjust(state, 0, 0);

  int32_t result = 0;
  int stage = 4;  // the tear-down steps still owed: 4 = T4 only, ... 1 = T1 to T4
  if (PDIRprolog(state, 100, 0, XPSInitContext) != 0) {
    REPORT(&job, 0, "PDIRprolog failed - result: %d", XPS_E_PDI);
    result = XPS_E_PDI;
  }
  if (result == 0) {
    PDISetTransparency(state, 1);
    PDIRegisterReclaimHandlers(state);
    stage = 3;
    int32_t r = XPSColMgrInit(&job);
    if (r != 0) {
      REPORT(&job, 0, "XPSColMgrInit failed - result: %d", r);
      result = r;
    }
  }
  if (result == 0) {
    stage = 2;
    int32_t r = XPSStartUpFonts(state);
    if (r != 0) {
      REPORT(&job, 0, "XPSStartUpFonts failed - result: %d", r);
      result = r;
    }
  }
  if (result == 0) {
    job.ticketSettings =
        static_cast<XPSPrintTicketSettings*>(CoreHeapAlloc(memory, XPSPTSettingsSize(), PM_CLASS_GRAPHICS, PM_HERE));
    if (!job.ticketSettings) result = XPS_E_MEMORY;
  }
  if (result == 0) {
    memset(static_cast<void*>(job.ticketSettings), 0, XPSPTSettingsSize());
    stage = 1;
    XPSPartDirectorySetArrivalCallback(directory, XPSRegisterPart, &job);
    result = XPSRelationshipsStart(&job, nullptr);
    const bool started = result == 0;
    if (started) result = RunDocumentSequence(&job);
    if (XPSRelationships* root = job.relationshipsList; started && root && !root->source) {
      int32_t r = XPSRelationshipsFinish(root);
      if (r != 0) {
        REPORT(&job, r, "Error from XPSRelationshipsFinish");
        result = r;
      }
    }
    if (int32_t r = XPSDiscardEpilog(&job); r != 0) {
      REPORT(&job, r, "Error from XPSDiscardEpilog");
      result = r;
    }
    if (int32_t r = XPSContentTypeEpilog(&job); r != 0) {
      REPORT(&job, r, "Error from XPSContentTypeEpilog");
      result = r;
    }
  }

  // Objects attached to parts go while the graphics state, the colour
  // manager and the fonts still exist.
  XPSPTReleaseProfileStreams(job.ticketSettings);
  ReleaseDirectory(&job);
  if (stage <= 1 && job.ticketSettings) CoreHeapFree(job.ticketSettings);
  job.ticketSettings = nullptr;
  if (stage <= 2) XPSShutDownFonts(&job);
  if (stage <= 3) {
    XPSColMgrTerm(&job, 1);
    PDIUnregisterReclaimHandlers(state);
  }
  PDIGStateTerm(state);
  PDIRepilog(state);
  PDIDestroyState(state);
  return result;
}
