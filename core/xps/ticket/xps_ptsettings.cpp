// The settings record's scope levels (job, document, page), ParameterInits,
// page ranges, and the release of the page blocks' profile texts.
#include <cstring>

#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"

// Keeps print settings in three nested scopes, where a document starts as a copy of the job's
// block and a page as a copy of the document's. XPSPrintTicketSetLevel makes the copy and stores
// the level, XPSPTApplyParameterInit writes parsed values into the blocks of that level, and
// XPSPrintTicketFinish releases what the level owns. The copies are shallow, so an inner block can
// hold the same range list and profile texts as the outer one, and comparing pointers settles who
// owns them. Levels therefore have to be finished from the inside out: page, document, job.
#define PTREPORT(parser, code, ...) XPSErrorReport(XPSParserLog(parser), code, XPS_PT_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Takes the slot's address so that the null lands in the settings record itself, and finishing the
// same level twice does not release the ticket twice.
void ReleaseTicket(XPSPart** slot) {
  if (*slot) XPSRelease(*slot);
  *slot = nullptr;
}

// The copy is a heap block of its own that its holder frees with CoreHeapFree, or null when memory
// runs out. The text must not be null, since strlen reads it at once.
char* CopyText(PMContext* memory, const char* text) {
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(memory, n, PM_CLASS_GRAPHICS, PM_HERE));
  if (copy) memcpy(copy, text, n);
  return copy;
}

}  // namespace

uint32_t XPSPTSettingsSize(void) { return uint32_t(sizeof(XPSPrintTicketSettings)); }

// Each link is read before its node is freed. A null list is accepted, and the caller has to clear
// its own pointer afterwards.
void XPSPTFreePageRanges(XPSPTPageRange* first) {
  while (first) {
    XPSPTPageRange* next = first->next;
    CoreHeapFree(first);
    first = next;
  }
}

// Has to run before a ticket of that level is parsed, because the stored level decides which
// blocks XPSPTApplyParameterInit writes to. A level above 2 is stored too, but no block is
// prepared for it.
int32_t XPSPrintTicketSetLevel(XPSJob* job, uint32_t level) {
  if (!job || !job->ticketSettings) return XPS_E_PARAM;
  XPSPrintTicketSettings* s = job->ticketSettings;
  s->level = level;
  XPSPTPageBlock* block = nullptr;
  switch (level) {
    case 0:
      if (job->hostQuery) job->hostQuery(job, XPS_QUERY_JOB_DEFAULTS, s, XPS_PT_SETTINGS_SIZE);
      return 0;
    case 1:
      // The assignment overwrites the pointers of the previous document without freeing them, so
      // that document must have been finished first. Page ranges and profile texts now point at
      // the job's memory.
      s->document = s->job.document;
      block = &s->document.page;
      break;
    case 2:
      // The page starts from what the document's ticket left in its page block, so that ticket has
      // to be read before this copy is made.
      s->page = s->document.page;
      block = &s->page;
      break;
    default:
      return 0;
  }
  // Media values are not inherited, while copies, offsets and scaling keep what was just copied.
  // Width and height become 0xFFFFFFFF and not 0, so they differ from the zeroed imageable area
  // until a ticket sets them.
  block->media.id = 0;
  block->media.rotated = 0;
  block->media.imageableWidth = block->media.imageableHeight = 0;
  block->media.imageableX = block->media.imageableY = 0;
  block->media.width = block->media.height = 0xFFFFFFFFu;
  block->pixelWidth = block->pixelHeight = 0;
  return 0;
}

// The enclosing level must still be intact here, because its pointers tell borrowed memory from
// owned memory. Once the job's texts are freed and nulled, a document pointer to one of them would
// pass for the document's own and be freed again.
int32_t XPSPrintTicketFinish(XPSJob* job, uint32_t level) {
  if (!job || !job->ticketSettings) return XPS_E_PARAM;
  // The level is refused before it is stored, which leaves 2 as the one value that reaches the
  // default branch below.
  if (level > 2) return XPS_E_INTERNAL;
  XPSPrintTicketSettings* s = job->ticketSettings;
  s->level = level;
  switch (level) {
    case 0:
      // A tree a broken ticket left behind goes with the job.
      XPSPTTreeFree(s);
      ReleaseTicket(&s->job.ticket);
      XPSPTFreePageRanges(s->job.document.pageRanges);
      s->job.document.pageRanges = nullptr;
      if (s->job.optimalProfile) CoreHeapFree(s->job.optimalProfile);
      if (s->job.optimalProfilePath) CoreHeapFree(s->job.optimalProfilePath);
      s->job.optimalProfile = s->job.optimalProfilePath = nullptr;
      XPSPTReleaseProfileStreams(s);
      // Without an enclosing block nothing counts as inherited, so all three profile texts of the
      // job are freed.
      return XPSPageProfilesInherit(job, s, &s->job.document.page, nullptr);
    case 1:
      ReleaseTicket(&s->document.ticket);
      // A list shared with the job stays for the job to free.
      if (s->document.pageRanges != s->job.document.pageRanges) {
        XPSPTFreePageRanges(s->document.pageRanges);
        s->document.pageRanges = nullptr;
      }
      return XPSPageProfilesInherit(job, s, &s->document.page, &s->job.document.page);
    default:
      ReleaseTicket(&s->page.ticket);
      return XPSPageProfilesInherit(job, s, &s->page, &s->document.page);
  }
}

// Walks the block's three profile texts in step with those of the enclosing block and frees the
// ones whose pointers differ. Contents are not compared, so a separate copy of the same name is
// still freed. An inherited pointer stays in the block and is good for as long as the enclosing
// level keeps its text.
int32_t XPSPageProfilesInherit(XPSJob* job, XPSPrintTicketSettings* settings, XPSPTPageBlock* block,
                               const XPSPTPageBlock* enclosing) {
  if (!job || !settings || !block) return XPS_E_PARAM;
  char** texts[3] = {&block->deviceProfileUri, &block->blendProfileUri, &block->sourceProfileUri};
  const char* outer[3] = {enclosing ? enclosing->deviceProfileUri : nullptr,
                          enclosing ? enclosing->blendProfileUri : nullptr,
                          enclosing ? enclosing->sourceProfileUri : nullptr};
  for (int i = 0; i < 3; ++i) {
    if (*texts[i] && *texts[i] != outer[i]) {
      CoreHeapFree(*texts[i]);
      *texts[i] = nullptr;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- profile streams

namespace {

// A stream over the named part, or null. The content type is asked first, so
// that a name that is no profile part never makes the directory read ahead;
// without `readAhead` only a part that has already arrived is taken.
XPSInputStream* OpenProfileStream(XPSJob* job, const char* name, bool readAhead) {
  // A null or empty name is an ordinary case: it is how an unused profile slot ends up without a
  // stream.
  if (!name || !*name || !job->partDirectory) return nullptr;
  XPSContentTypeEntry* type = nullptr;
  if (XPSContentTypeLookup(job, name, &type) != 0 || !type ||
      type->contentType != XPSKnownContentTypes[XPS_CT_ICC_PROFILE])
    return nullptr;
  XPSPart* part = nullptr;
  const int32_t found = readAhead ? XPSInputDirectoryRequest(job->partDirectory, name, &part)
                                  : XPSPartDirectoryFind(job->partDirectory, name, &part);
  if (found != 0 || !part) return nullptr;
  XPSInputStream* stream = nullptr;
  // A failed open does not return at once, because the part reference obtained above still has to
  // be released.
  if (XPSPartOpenStream(part, &stream) != 0) stream = nullptr;
  XPSRelease(part);  // the stream holds its own reference
  return stream;
}

}  // namespace

void XPSPTReleaseProfileStreams(XPSPrintTicketSettings* settings) {
  if (!settings) return;
  // Iterating by reference stores the null in the array itself, so a later call does not release
  // the same stream again.
  for (XPSInputStream*& stream : settings->profileStreams) {
    XPSRelease(stream);
    stream = nullptr;
  }
}

void XPSPTOpenProfileStreams(XPSJob* job, XPSPrintTicketSettings* settings) {
  if (!settings) return;
  // The old streams go before the job is checked, so a call with a null job leaves the slots
  // empty.
  XPSPTReleaseProfileStreams(settings);
  if (!job) return;
  const XPSPTPageBlock& document = settings->document.page;
  const XPSPTPageBlock& page = settings->page;
  // The source profile is chosen from the document block, the blend and device profiles from the
  // page block. Each is opened only when the matching colour setting asks for it.
  const bool source = document.sourceColorProfile == PTO_CMYK || document.sourceColorProfile == PTO_RGB;
  // The position in this list is also the slot in profileStreams, so the order has to agree with
  // the XPS_PT_PROFILE constants.
  const char* names[XPS_PT_PROFILE_STREAMS] = {
      settings->job.optimalProfilePath,
      source ? document.sourceProfileUri : nullptr,
      page.blendColorSpace == PTO_ICCProfile ? page.blendProfileUri : nullptr,
      page.deviceColorSpaceUsage == PTO_OverrideDeviceDefault ? page.deviceProfileUri : nullptr,
  };
  // The colour manager reads the page's own names as the page is set up; the
  // job's Path is read by no one else and may name no part of this package
  // (a file of the sending computer), so it never reads the package ahead.
  for (uint32_t i = 0; i < XPS_PT_PROFILE_STREAMS; ++i)
    settings->profileStreams[i] = OpenProfileStream(job, names[i], i != XPS_PT_PROFILE_JOB);
}

// ---------------------------------------------------------------- page ranges

int32_t XPSPTParsePageRanges(PMContext* memory, const char* text, XPSPTPageRange** first) {
  auto newRange = [&]() {
    // Zeroing leaves next null, so the list is properly ended after each range that is added.
    auto* r = static_cast<XPSPTPageRange*>(CoreHeapAlloc(memory, sizeof(XPSPTPageRange), PM_CLASS_XPS, PM_HERE));
    if (r) memset(r, 0, sizeof *r);
    return r;
  };
  // The first range is handed out before the text is looked at. On an error the caller therefore
  // holds whatever was built so far and has to free it.
  XPSPTPageRange* range = newRange();
  *first = range;
  if (!range) return XPS_E_MEMORY;
  if (!text || !*text) return XPS_E_DATA_VALUE;
  // The state s is 0 before a nonzero digit, 1 in the first number, 2 after the dash and 3 in the
  // second number; a range may end in 1 or 3. For "2-4,9" it runs 1, 2, 3, 0, 1 and the list
  // becomes 2 to 4 and 9 to 9.
  int s = 0;
  uint32_t n = 0, lo = 0;
  auto close = [&]() {
    // A single number is both ends of its range. This also replaces a value that lo may still hold
    // from an earlier range.
    if (s == 1) lo = n;
    // Reversed ends are swapped: "7-3" arrives with lo 7 and n 3 and is stored as 3 to 7.
    if (n < lo) {
      range->first = n;
      range->last = lo;
    } else {
      range->first = lo;
      range->last = n;
    }
  };
  // Characters that match no branch, blanks among them, are skipped, so "1 2" reads as 12.
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c >= '1' && c <= '9') {
      uint32_t d = uint32_t(c - '0');
      if (s == 0) {
        n = d;
        s = 1;
      } else if (s == 2) {
        s = 3;
        n = n * 10 + d;
      } else {
        n = n * 10 + d;
      }
    } else if (c == '0') {
      // A zero leaves the state alone. In "10" the 1 has already moved it on, "05" reads as 5, and
      // a lone "0" stays in state 0 and is refused.
      n = n * 10;
    } else if (c == '-') {
      // A dash may only follow a first number, so "-3" and "1-2-3" are both refused.
      if (s != 1) return XPS_E_DATA_VALUE;
      lo = n;
      n = 0;
      s = 2;
    } else if (c == ',') {
      if (s == 0 || s == 2) return XPS_E_DATA_VALUE;
      close();
      XPSPTPageRange* next = newRange();
      if (!next) return XPS_E_MEMORY;
      range->next = next;
      range = next;
      s = 0;
      n = 0;
    }
  }
  // No comma follows the last range, so it is tested and closed here; this also refuses a trailing
  // comma as in "1,".
  if (s == 0 || s == 2) return XPS_E_DATA_VALUE;
  close();
  return 0;
}

int32_t XPSPTPageInRanges(XPSJob* job, uint32_t pageNumber) {
  // No list means no restriction, so the page is in. Otherwise both ends are inclusive, and ranges
  // may overlap or come in any order.
  if (!job || !job->ticketSettings || !job->ticketSettings->document.pageRanges) return 1;
  for (const XPSPTPageRange* r = job->ticketSettings->document.pageRanges; r; r = r->next)
    if (r->first <= pageNumber && pageNumber <= r->last) return 1;
  return 0;
}

// ---------------------------------------------------------------- ParameterInit

int32_t XPSOEMUnknownParameterInit(XPSParser* parser, XPSPTNode* node) {
  // The report carries code 0 and the result is 0, so an unknown parameter does not stop the
  // ticket. One without a namespace is passed over silently.
  if (node && node->nameNamespace)
    XPSErrorReport(XPSParserLog(parser), 0, XPS_OEM_PT_SOURCE, __LINE__, "Ignoring unknown ParameterInit: \"%s\"",
                   XPSText(node->nameLocal));
  return 0;
}

int32_t XPSPTApplyParameterInit(XPSParser* parser, XPSPTNode* node) {
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  if (!s || !node) return 0;
  const uint32_t level = s->level;
  // Blocks in scope: the job block at level 0, a document block at 0 and 1, a page block always.
  XPSPTJobBlock* jobBlock = level == 0 ? &s->job : nullptr;
  XPSPTDocumentBlock* doc = level == 0 ? &s->job.document : level == 1 ? &s->document : nullptr;
  XPSPTPageBlock* page = level == 0 ? &s->job.document.page : level == 1 ? &s->document.page : &s->page;
  const XPSPTPageBlock* enclosing = level == 0 ? nullptr : level == 1 ? &s->job.document.page : &s->document.page;
  const char* name = XPSText(node->nameLocal);
  // The node's text is that of its Value child, which the tree code also stores on the parent. A
  // missing text gives 0.
  int32_t number = XPSPTTextToInt(node->text);
  // At level 0 both the job and the document block are set, so this is reached from level 1 on. A
  // null doc then means a page ticket and picks the word in the message.
  auto outOfScope = [&]() {
    PTREPORT(parser, XPS_E_PT_CONTEXT, "Ignoring invalid Parameter \"%s\" in a %s PrintTicket", name,
             doc ? "Document" : "Page");
    return XPS_E_PT_CONTEXT;
  };
  switch (node->id) {
    case PTP_DocumentCopiesAllPages:
      if (!doc) return outOfScope();
      // The cast turns a negative number into a huge one, -1 into 4294967295, so one comparison
      // refuses both ends. 0 and 1000 pass.
      if (uint32_t(number) > 1000) {
        PTREPORT(parser, XPS_E_DATA_VALUE, "Bad \"%s\" Parameter value: %d", name, number);
        return XPS_E_DATA_VALUE;
      }
      doc->copies = uint32_t(number);
      return 0;
    case PTP_DocumentPageRanges: {
      if (!doc) return outOfScope();
      // The document's own earlier list goes; the job's shared one stays with the job.
      if (doc->pageRanges && !(level == 1 && doc->pageRanges == s->job.document.pageRanges))
        XPSPTFreePageRanges(doc->pageRanges);
      doc->pageRanges = nullptr;
      // The list is built straight into the block, so what a failed parse leaves there is still
      // freed by the next page range parameter or by XPSPrintTicketFinish.
      int32_t r = XPSPTParsePageRanges(parser->job->memoryContext, XPSText(node->text), &doc->pageRanges);
      if (r == XPS_E_DATA_VALUE) {
        PTREPORT(parser, r, "Bad \"%s\" Parameter value: %d", name, 0);
      } else if (r != 0) {
        PTREPORT(parser, r, "Unexpected \"%s\" ParameterInit error", name);
      }
      return r;
    }
    case PTP_JobCopiesAllDocuments:
      if (!jobBlock) return outOfScope();
      jobBlock->copies = 1;
      return 0;
    case PTP_PageCopies:
      page->copies = uint32_t(number);
      return 0;
    case PTP_PageMediaSizeMediaSizeWidth:
    case PTP_PageMediaSizePSWidth:
      // 10000 microns are one centimeter. A width of 9999 is reported and the earlier width stays.
      if (uint32_t(number) >= 10000) {
        page->media.width = uint32_t(number);
        return 0;
      }
      PTREPORT(parser, XPS_E_DATA_VALUE, "Ignoring MediaSizeWidth less than one centimeter (%u microns)",
               uint32_t(number));
      PTREPORT(parser, XPS_E_DATA_VALUE, "Bad \"%s\" Parameter value: %d", name, number);
      return XPS_E_DATA_VALUE;
    case PTP_PageMediaSizeMediaSizeHeight:
    case PTP_PageMediaSizePSHeight:
      if (uint32_t(number) >= 10000) {
        page->media.height = uint32_t(number);
        return 0;
      }
      PTREPORT(parser, XPS_E_DATA_VALUE, "Bad \"%s\" Parameter value: %d", name, number);
      return XPS_E_DATA_VALUE;
    case PTP_PageMediaSizePSHeightOffset:
      page->media.imageableY = uint32_t(number);
      return 0;
    case PTP_PageMediaSizePSOrientation:
      page->media.rotated = number != 0 ? 1 : 0;
      return 0;
    case PTP_PageMediaSizePSWidthOffset:
      page->media.imageableX = uint32_t(number);
      return 0;
    case PTP_PageScalingOffsetWidth:
      page->offsetWidth = number;
      return 0;
    case PTP_PageScalingOffsetHeight:
      page->offsetHeight = number;
      return 0;
    case PTP_PageScalingScale:
      // One number serves both axes and is stored as given: 50 becomes 50.0, with no division by
      // 100.
      page->scaleWidth = page->scaleHeight = float(number);
      return 0;
    case PTP_PageScalingScaleWidth:
      page->scaleWidth = float(number);
      return 0;
    case PTP_PageScalingScaleHeight:
      page->scaleHeight = float(number);
      return 0;
    case PTP_PageDeviceColorSpaceProfileURI:
    case PTP_PageBlendColorSpaceICCProfileURI:
    case PTP_PageSourceColorProfileURI: {
      // Success guarantees that firstChild exists and is a Value, which the copy below relies on.
      int32_t r = XPSPTExpectNode(parser, node->firstChild, XPS_PT_VALUE, "Value");
      if (r != 0) return r;
      char** slot = node->id == PTP_PageDeviceColorSpaceProfileURI      ? &page->deviceProfileUri
                    : node->id == PTP_PageBlendColorSpaceICCProfileURI ? &page->blendProfileUri
                                                                        : &page->sourceProfileUri;
      const char* inherited = node->id == PTP_PageDeviceColorSpaceProfileURI      ? (enclosing ? enclosing->deviceProfileUri : nullptr)
                              : node->id == PTP_PageBlendColorSpaceICCProfileURI ? (enclosing ? enclosing->blendProfileUri : nullptr)
                                                                                  : (enclosing ? enclosing->sourceProfileUri : nullptr);
      // The tree is freed when the ticket ends, so the settings need a copy of their own. It is
      // made before the old text is freed, which leaves the slot unchanged when memory runs out.
      char* copy = CopyText(parser->job->memoryContext, XPSText(node->firstChild->text));
      if (!copy) {
        PTREPORT(parser, XPS_E_MEMORY, "Unexpected \"%s\" ParameterInit error", name);
        return XPS_E_MEMORY;
      }
      // A text this level set before is replaced and freed; one inherited from
      // the enclosing level stays owned there.
      if (*slot && *slot != inherited) CoreHeapFree(*slot);
      *slot = copy;
      return 0;
    }
    default:
      return XPSOEMUnknownParameterInit(parser, node);
  }
}
