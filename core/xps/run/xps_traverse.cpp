// Document traversal: the job, document and page scopes with their tickets
// and copy loops, the duplex side queues and sheet repeats, and the end
// handlers of DocumentReference and PageContent that drive it from the markup.
#include "core/xps/run/xps_traverse.h"

#include "core/xps/package/xps_part.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/ticket/xps_printticket.h"
#include "xps_schema_records.h"

// Walks the package from its document sequence down to single pages and prints the copies, sheets
// and padding the print tickets ask for. Each scope opens its part, sets the ticket level, reads
// and adjusts the ticket, then parses the part once per pass; the markup's end handlers call the
// next scope from inside that parse. The scopes share the job record: its copies-left counters
// tell whether a part will be read again, and its side queues hold the open sheet's pages for
// repeat_sidePair. The pass counts come from the settings, so the ticket must be read and adjusted
// before they are computed.
#define SOURCE "xps\\xps_traverse"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Code 0 is never looked up and stays 0; any other code becomes what the action table gives for
// it, and callers go on when that is 0.
int32_t Action(XPSJob* job, int32_t context, int32_t code) {
  return code == 0 ? 0 : int32_t(XPSGetErrorAction(job->errorActions, context, code));
}

// Copy counts of the current settings (unsigned, as the counts are stored).
uint32_t JobFactor(const XPSPrintTicketSettings* s) { return s->job.collate == PTO_Uncollated ? s->job.copies : 1u; }
// Copies of each sheet made before the next sheet. Job copies multiply in when the job is
// uncollated too: 3 document copies and 2 job copies give 6, but a collated job leaves 3 and runs
// two whole passes through JobPasses instead.
uint32_t UncollatedCopies(const XPSPrintTicketSettings* s) {
  return s->document.collate == PTO_Uncollated ? s->document.copies * JobFactor(s) : 1u;
}
uint32_t JobPasses(const XPSPrintTicketSettings* s) { return s->job.collate == PTO_Collated ? s->job.copies : 1u; }
// The collated counterpart of UncollatedCopies: a collated document with 3 copies in an uncollated
// job with 2 is read 6 times. An uncollated document is read once per job pass.
uint32_t DocumentPasses(const XPSPrintTicketSettings* s) {
  return s->document.collate == PTO_Collated ? s->document.copies * JobFactor(s) : 1u;
}
// Page copies are made by parsing the page again when sides are shared by several pages or whole
// sheets are repeated; otherwise the page is parsed once.
uint32_t PageParses(const XPSPrintTicketSettings* s) {
  return (s->nUpActive || (s->duplexOn && UncollatedCopies(s) > 1)) ? s->page.copies : 1u;
}
// Cells per side, as a bound on the side queues.
int32_t CellCount(const XPSPrintTicketSettings* s) {
  // Clamped to 0 through XPS_SIDE_QUEUE_SLOTS, so loops over a side queue cannot leave the array.
  int32_t k = s->nUpPagesPerSheet;
  return k < 0 ? 0 : k > XPS_SIDE_QUEUE_SLOTS ? XPS_SIDE_QUEUE_SLOTS : k;
}

// Requests a part and checks its content type; on success the caller holds
// one reference.
int32_t OpenPart(XPSJob* job, const char* name, int ct, const char* missing, XPSPart** out) {
  *out = nullptr;
  XPSPart* part = nullptr;
  int32_t r = XPSInputDirectoryRequest(job->partDirectory, name, &part);
  // When the part is absent but r is 0, this returns 0 with *out still null. Callers therefore
  // have to test the part, not the result, before they go on.
  if (r != 0 || !part) {
    // A request that ends without the part and without a failure is a warning.
    REPORT(job, r, missing, name);
    return r;
  }
  r = XPSCheckContentType(job, XPSPartName(part), XPSKnownContentTypes[ct]);
  if (r != 0) {
    XPSRelease(part);
    return r;
  }
  // Relationships are started before any parse, because ReadScopeTicket looks for the scope's
  // ticket in part->relationships.
  r = XPSRelationshipsStart(job, part);
  if (r != 0) {
    REPORT(job, r, "Error from XPSRelationshipsStart");
    XPSRelease(part);
    return r;
  }
  *out = part;
  return 0;
}

// The scope's PrintTicket: 0 to go on, else the action (already reported).
int32_t ReadScopeTicket(XPSJob* job, XPSPart* part, int32_t wait) {
  XPSRelationship* entry = nullptr;
  int32_t f = XPSRelationshipFind(part->relationships, XPSKnownRelationshipTypes[XPS_REL_PRINT_TICKET], nullptr, wait,
                                  &entry);
  if (f != 0 || !entry) {
    int32_t a = Action(job, XPS_ACTION_CONTEXT_TICKET, f != 0 ? f : XPS_NOT_FOUND);
    if (a != 0) REPORT(job, a, "Error from XPSRelationshipsStart");
    return a;
  }
  // A ticket that was read comes back as XPS_END_OF_DATA, not 0, so success is also put to the
  // action table, and the table's answer decides whether the scope goes on.
  int32_t a = Action(job, XPS_ACTION_CONTEXT_TICKET, XPSProcessPrintTicket(job, entry->target));
  if (a != 0) REPORT(job, a, "Error from XPSProcessPrintTicket");
  return a;
}

int32_t AdjustTicket(XPSJob* job) {
  // The host gets the live settings record and may change it in place, so copy counts must be
  // taken after this call. Without a host query the ticket stands as read.
  int32_t q = job->hostQuery ? job->hostQuery(job, XPS_QUERY_ADJUST_PRINT_TICKET, job->ticketSettings,
                                              XPS_PT_SETTINGS_SIZE)
                             : 0;
  if (q != 0) REPORT(job, q, "Error from XPSQueryAdjustPrintTicket");
  return q;
}

// Removes the part from the directory by name. The caller's own reference is untouched, which is
// why the name can still be used in the message and the caller still has to release the part.
int32_t Discard(XPSJob* job, XPSPart* part) {
  int32_t r = XPSPartDirectoryRemove(job->partDirectory, XPSPartName(part));
  if (r != 0) REPORT(job, r, "Error discarding part \"%s\"", XPSPartName(part));
  return r;
}

// One parse of a part with the given root; consumes the reference.
int32_t ParsePart(XPSJob* job, XPSPart* part, const XPSElementDescriptor* root, CoreRefObject** resource) {
  void* relationships = part->relationships;
  return XPSParse(part, job, root, relationships, resource);
}

void DropResource(CoreRefObject* resource) { XPSRelease(resource); }

// A later step's failure counts only when nothing failed before it.
inline void Keep(int32_t* result, int32_t r) {
  if (*result == 0) *result = r;
}

// Steps 2 and 3 of a FixedPage parse: the sentinel step on the last read,
// then the parse itself.
int32_t ParsePageOnce(XPSJob* job, XPSPart* part) {
  // The copy loops decrement in their condition, so a counter reads 0 during its last pass and -1
  // once its loop has run out. With 2 job copies the first pass sees 1 and the second 0; all three
  // counters at 0 mean the last planned read of this page.
  if (job->pageRepeatsLeft == 0 && job->documentCopiesLeft == 0 && job->jobCopiesLeft == 0)
    XPSDiscardSentinelReached(job, XPSPartName(part));
  job->pagesStarted++;
  CoreRefObject* resource = nullptr;
  int32_t r = ParsePart(job, part, &XPSDesc_FixedPage, &resource);
  DropResource(resource);
  return r;
}

}  // namespace

// Emptying the slot matters as much as the release: interpret_side stops at the first null slot,
// and a null first slot steers the padding and repeat decisions.
void XPSSideQueueClear(XPSPart** slot) {
  XPSRelease(*slot);
  *slot = nullptr;
}

// ---------------------------------------------------------------- job scope

int32_t XPSFixedDocumentSequenceProcess(XPSJob* job, const char* name) {
  XPSPart* part = nullptr;
  int32_t result = OpenPart(job, name, XPS_CT_FIXED_DOCUMENT_SEQUENCE, "%s not found in input stream", &part);
  if (!part) return result;
  XPSPrintTicketSettings* s = job->ticketSettings;

  // A failure here abandons the job without asking the action table, but the discard and the
  // ticket finish below still run.
  int32_t r = XPSPrintTicketSetLevel(job, 0);
  if (r != 0) {
    REPORT(job, r, "Error from XPSPrintTicketSetLevel");
    result = XPS_ABANDON_JOB;
  }
  if (result == 0) result = ReadScopeTicket(job, part, 1);
  if (result == 0) {
    int32_t q = AdjustTicket(job);
    if (q != 0) result = Action(job, XPS_ACTION_CONTEXT_TICKET, q);
  }
  if (result == 0) {
    job->jobCopiesLeft = int32_t(JobPasses(s));
    // The loop ends only when the counter hits exactly 0, so a count that turned negative in the
    // cast must not enter it.
    if (job->jobCopiesLeft > 0) {
      int32_t last = 0;
      // Every pass runs; the last one's result is the one that counts.
      while (job->jobCopiesLeft-- != 0) last = interpret_job(job, XPSRefAdd(part));
      if (last != 0) {
        REPORT(job, last, "Error from interpret_job");
        result = Action(job, XPS_ACTION_CONTEXT_JOB, last);
      }
    }
  }
  if (int32_t d = Discard(job, part); d != 0) result = d;
  XPSRelease(part);

  int32_t f = XPSPrintTicketFinish(job, 0);
  if (f != 0) {
    REPORT(job, result, "Error from XPSPrintTicketFinish");
    // A failure to finish the ticket counts only if the job had none before, and an action of
    // recover or recovered leaves the result at 0.
    if (result == 0) {
      int32_t a = Action(job, XPS_ACTION_CONTEXT_TICKET, f);
      result = (a == XPS_RECOVER || a == XPS_RECOVERED) ? 0 : a;
    }
  }
  return result;
}

int32_t interpret_job(XPSJob* job, XPSPart* part) {
  XPSPrintTicketSettings* s = job->ticketSettings;
  CoreRefObject* resource = nullptr;
  int32_t result = ParsePart(job, part, &XPSDesc_FixedDocumentSequence, &resource);
  if (result != 0) REPORT(job, result, "Error from XPSParse");
  if (resource) {
    REPORT(job, result, "Not expecting root resource");
    DropResource(resource);
  }
  // The document sequence has ended with cells still filled on the current side, so no further
  // page will complete it and it is printed as it is.
  if (s->nUpCellsUsed > 0) {
    int32_t p = XPSPrintPage(job, s, 0);
    if (p != 0) {
      REPORT(job, p, "Error from XPSPrintPage");
      result = p;
    }
  }
  if (job->backSidePending == 0) return result;
  // Complete the open sheet with a blank back.
  int32_t r = XPSPrintTicketSetupPage(job, nullptr);
  if (r != 0) {
    REPORT(job, r, "Error from XPSPrintTicketSetupPage");
    Keep(&result, r);
    return result;
  }
  r = XPSPrintPage(job, s, 1);
  if (r != 0) {
    REPORT(job, r, "Error from XPSPrintPage");
    Keep(&result, r);
    return result;
  }
  // An empty first back slot tells repeat_sidePair to put a blank back on each further copy,
  // matching the sheet just completed.
  XPSSideQueueClear(&job->backSideQueue[0]);
  if (UncollatedCopies(s) > 1) Keep(&result, repeat_sidePair(job));
  return result;
}

// ---------------------------------------------------------------- document scope

int32_t XPSDocumentReferenceEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSDocumentReferenceRecord*>(record);
  XPSJob* job = parser->job;
  int32_t result = status;
  if (status == 0) {
    if ((record->present & 1u) && rec->Source) {
      result = XPSDocumentReferenceProcess(job, rec->Source);
    } else {
      REPORT(job, XPS_E_ATTRIBUTE, "DocumentReference source not specified or invalid");
      result = XPS_E_ATTRIBUTE;
    }
  }
  // Freed last, on success and failure alike, because the whole document is processed inside the
  // call above with rec->Source as its part name.
  XPSParserFreeAttributes(parser, record);
  return result;
}

int32_t XPSDocumentReferenceProcess(XPSJob* job, const char* name) {
  XPSPart* part = nullptr;
  int32_t result =
      OpenPart(job, name, XPS_CT_FIXED_DOCUMENT, "part \"%s\" not found in input stream", &part);
  if (!part) return result;
  XPSPrintTicketSettings* s = job->ticketSettings;

  int32_t r = XPSPrintTicketSetLevel(job, 1);
  if (r != 0) {
    REPORT(job, r, "Error from PrintTicketSetLevel");
    result = r;
  }
  // The wait flag is 0 only when the job's stream order is well ordered; the job and page scopes
  // pass 1 regardless.
  if (result == 0) result = ReadScopeTicket(job, part, s->job.streamOrder != PTO_WellOrdered);
  if (result == 0) result = AdjustTicket(job);

  if (s->document.collate == PTO_Collated && DocumentPasses(s) == 0) {
    // Nothing of the document is read, and it is neither kept nor discarded.
    XPSRelease(part);
  } else {
    job->documentCopiesLeft = int32_t(DocumentPasses(s));
    if (result == 0 && job->documentCopiesLeft > 0) {
      // Unlike the job loop, this one stops at the first failing pass. Each pass gets a reference
      // of its own, since interpret_document consumes one.
      while (job->documentCopiesLeft-- != 0) {
        int32_t d = interpret_document(job, XPSRefAdd(part));
        if (d != 0) {
          REPORT(job, d, "Error from interpret_document");
          result = d;
          break;
        }
      }
    }
    // Earlier job passes keep the part, because the next pass requests it again by name; it leaves
    // the directory in the last pass, even after a failure.
    if (job->jobCopiesLeft == 0) {
      if (int32_t d = Discard(job, part); d != 0) result = d;
    }
    XPSRelease(part);
  }

  int32_t f = XPSPrintTicketFinish(job, 1);
  if (f != 0) {
    REPORT(job, f, "Error from XPSPrintTicketFinish");
    result = f;
  }
  return result;
}

int32_t interpret_document(XPSJob* job, XPSPart* part) {
  XPSPrintTicketSettings* s = job->ticketSettings;
  // Numbering restarts with each pass, so the page ranges select the same pages in every copy.
  s->document.pageNumber = 0;
  CoreRefObject* resource = nullptr;
  int32_t result = ParsePart(job, part, &XPSDesc_FixedDocument, &resource);
  if (result != 0) REPORT(job, result, "Error from XPSParse");
  DropResource(resource);

  const bool duplex = s->document.duplex != PTO_OneSided;
  // With n-up set only for the job and one-sided output, a partly filled side stays open for the
  // next document's pages, and interpret_job prints whatever remains at the end. Otherwise the
  // side is closed here.
  if ((s->document.nUp.enabled || (s->job.nUp.enabled && duplex)) && s->nUpCellsUsed > 0)
    Keep(&result, XPSPrintPage(job, s, 0));
  // The sheet still lacks its back, so a blank one is printed and the next document begins on a
  // new sheet. Slot 0 is cleared first so that repeat_sidePair pads the further copies as well.
  if (duplex && job->backSidePending == 1) {
    XPSSideQueueClear(&job->backSideQueue[0]);
    int32_t r = XPSPrintTicketSetupPage(job, nullptr);
    if (r != 0) {
      REPORT(job, r, "Error setting up pad page from interpret_document()");
      Keep(&result, r);
      return result;
    }
    r = XPSPrintPage(job, s, 1);
    if (r != 0) {
      REPORT(job, r, "Error printint pad page from interpret_document()");
      Keep(&result, r);
      return result;
    }
  }
  // repeat_sidePair empties the queues when it succeeds, so a filled first front slot means the
  // last sheet has not been repeated yet. Without this test a sheet already repeated by
  // XPSParseFixedPage would be taken up again.
  if (duplex && s->document.collate == PTO_Uncollated && UncollatedCopies(s) > 1 && job->frontSideQueue[0])
    Keep(&result, repeat_sidePair(job));
  s->job.documentsFinished++;
  return result;
}

// ---------------------------------------------------------------- page scope

int32_t XPSPageContentEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSPageContentRecord*>(record);
  XPSJob* job = parser->job;
  int32_t result = status;
  if (status == 0) {
    if ((record->present & 1u) && rec->Source) {
      result = XPSPageContentProcess(job, rec->Source);
    } else {
      REPORT(job, XPS_E_ATTRIBUTE, "PageContent source not specified or invalid");
      result = XPS_E_ATTRIBUTE;
    }
  }
  XPSParserFreeAttributes(parser, record);
  return result;
}

int32_t XPSPageContentProcess(XPSJob* job, const char* name) {
  XPSPart* part = nullptr;
  int32_t result = OpenPart(job, name, XPS_CT_FIXED_PAGE, "%s not found in input stream", &part);
  if (!part) return result;
  XPSPrintTicketSettings* s = job->ticketSettings;

  result = XPSPrintTicketSetLevel(job, 2);
  if (result != 0) {
    REPORT(job, result, "Error from XPSPrintTicketSetLevel");
    XPSRelease(part);
    return result;
  }
  result = ReadScopeTicket(job, part, 1);
  if (result != 0) {
    REPORT(job, result, "Error from XPSParseRelationships called from XPSPageContentEnd");
    XPSRelease(part);
  } else if ((result = AdjustTicket(job)) != 0) {
    XPSRelease(part);
  } else {
    job->pageRepeatsLeft = int32_t(PageParses(s));
    // Counted before the range test and for skipped pages too, so ranges refer to positions in the
    // document, not to pages printed.
    s->document.pageNumber++;
    if (job->pageRepeatsLeft > 0 && XPSPTPageInRanges(job, s->document.pageNumber)) {
      while (job->pageRepeatsLeft-- != 0) {
        result = XPSParseFixedPage(job, XPSRefAdd(part));
        if (result != 0) break;
      }
    }
    // A page outside the ranges is discarded here as well. Parts still needed for a sheet repeat
    // survive the removal through the references held in the side queues.
    if (job->jobCopiesLeft == 0 && job->documentCopiesLeft == 0) {
      if (int32_t d = Discard(job, part); d != 0) result = d;
    }
    XPSRelease(part);
  }
  int32_t f = XPSPrintTicketFinish(job, 2);
  Keep(&result, f);
  return result;
}

int32_t XPSParseFixedPage(XPSJob* job, XPSPart* part) {
  XPSPrintTicketSettings* s = job->ticketSettings;
  // Pages are queued only when duplex sheets need more than one uncollated copy; in other cases
  // the page is just parsed.
  const bool sheets = s->duplexOn && UncollatedCopies(s) > 1;
  if (sheets) {
    XPSPart** queue = job->backSidePending == 1 ? job->backSideQueue : job->frontSideQueue;
    // Read before the parse: this is the cell the page is about to take, and it is also its index
    // in the queue of the current side.
    const int32_t cell = s->nUpCellsUsed;
    if (cell >= 0 && cell < XPS_SIDE_QUEUE_SLOTS) {
      XPSSideQueueClear(&queue[cell]);
      queue[cell] = XPSRefAdd(part);
    }
  }
  int32_t result = ParsePageOnce(job, part);
  // No back pending and no cell in use means the sheet is complete, so its further copies are made
  // now, before the next page opens a new sheet.
  if (result == 0 && sheets && job->backSidePending == 0 && s->nUpCellsUsed == 0) result = repeat_sidePair(job);
  return result;
}

// ---------------------------------------------------------------- sheets

int32_t interpret_side(XPSJob* job, XPSPart** queue) {
  XPSPrintTicketSettings* s = job->ticketSettings;
  const int32_t k = CellCount(s);
  int32_t i = 0;
  // Replays the side in cell order up to the first empty slot. Each parse consumes a reference, so
  // an extra one is taken and the queue keeps its own for the next copy.
  for (; i < k && queue[i]; ++i) {
    int32_t r = ParsePageOnce(job, XPSRefAdd(queue[i]));
    if (r != 0) return r;
  }
  // Fewer pages than cells were queued, so the side is printed explicitly: with 4 cells and 2
  // queued pages, i stops at 2.
  if (i < k) {
    int32_t r = XPSPrintPage(job, s, 0);
    if (r != 0) {
      REPORT(job, r, "Error printing partial side from interpret_side()");
      return r;
    }
  }
  return 0;
}

int32_t repeat_sidePair(XPSJob* job) {
  XPSPrintTicketSettings* s = job->ticketSettings;
  const uint32_t n = UncollatedCopies(s);
  // Starts at 1 because the first copy was printed while the pages were first read: n = 3 replays
  // the sheet twice, and n = 1 only clears the queues.
  for (uint32_t copy = 1; copy < n; ++copy) {
    int32_t r = interpret_side(job, job->frontSideQueue);
    if (r != 0) {
      REPORT(job, r, "Error from repeat_sidePair() on first side");
      return r;
    }
    // The first back slot decides for the whole side: if it is empty, a blank back is printed so
    // that the next copy starts on a front.
    if (job->backSideQueue[0]) {
      r = interpret_side(job, job->backSideQueue);
      if (r != 0) {
        REPORT(job, r, "Error from repeat_sidePair() on second side");
        return r;
      }
    } else {
      r = XPSPrintTicketSetupPage(job, nullptr);
      if (r != 0) {
        REPORT(job, r, "Error setting up pad page from repeat_sidePair()");
        return r;
      }
      r = XPSPrintPage(job, s, 1);
      if (r != 0) {
        REPORT(job, r, "Error printing pad page from repeat_sidePair()");
        return r;
      }
    }
  }
  // Reached only when all copies succeeded. After a failure the slots keep their references until
  // a later page replaces them or the job's tear-down clears them.
  const int32_t k = CellCount(s);
  for (int32_t i = 0; i < k; ++i) {
    XPSSideQueueClear(&job->frontSideQueue[i]);
    XPSSideQueueClear(&job->backSideQueue[i]);
  }
  return 0;
}

// ---------------------------------------------------------------- tickets

int32_t XPSProcessPrintTicket(XPSJob* job, const char* name) {
  XPSPart* part = nullptr;
  // The part is requested directly, not through OpenPart, because a ticket is parsed without
  // relationships and none are started for it.
  int32_t r = XPSInputDirectoryRequest(job->partDirectory, name, &part);
  if (r != 0 || !part) {
    REPORT(job, r, "%s not found in input stream", name);
    return r;
  }
  r = XPSCheckContentType(job, XPSPartName(part), XPSKnownContentTypes[XPS_CT_PRINT_TICKET]);
  if (r != 0) {
    XPSRelease(part);
    return r;
  }
  XPSPrintTicketSettings* s = job->ticketSettings;
  // The ticket is kept in the block of the current level, so XPSPrintTicketSetLevel must have run
  // for this scope first. At any other level it is parsed but not kept.
  XPSPart** slot = s->level == 0 ? &s->job.ticket : s->level == 1 ? &s->document.ticket
                                                  : s->level == 2 ? &s->page.ticket : nullptr;
  if (slot) {
    // The slot takes a second reference, because the parse below consumes the one from the
    // request. That one also keeps the part alive if the slot already held this same part.
    XPSRelease(*slot);
    *slot = XPSRefAdd(part);
  }
  CoreRefObject* resource = nullptr;
  int32_t a = Action(job, XPS_ACTION_CONTEXT_TICKET, XPSParse(part, job, &XPSDesc_PTPrintTicket, nullptr, &resource));
  if (a != 0) REPORT(job, a, "Error from XPSParse");
  if (resource) {
    REPORT(job, a, "Not expecting root resource");
    DropResource(resource);
  }
  // XPS_END_OF_DATA tells the caller that a ticket was read, as distinct from the 0 returned above
  // when the request ended without a part.
  return a != 0 ? a : XPS_END_OF_DATA;
}
