// The FixedPage element handlers with their box checks, the output of a
// finished side to the host's page callback, and the band requests the host
// makes from inside that callback.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/page/dlpage.h"
#include "core/pdi/pdiclip.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_resdict.h"
#include "core/xps/page/xps_resource.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "xps_schema_records.h"

// Runs a FixedPage element from its attributes to the finished side. XPSFixedPageStart checks the
// size and boxes, opens a dictionary level and sets up the page; XPSFixedPageAddChild draws each
// child straight into the job's PDI state; XPSFixedPageEnd prints the side or drops a failed page.
// The record's handlerState tells the end handler what the start handler got done and what must be
// undone. XPSPrintPage hands the finished device to the host's callback and releases it
// afterwards, so XPSRenderBand may be called only while that callback runs.
#define SOURCE "xps\\xps_fixedpage"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// The handler state word: 1 while the start handler runs, 2 once the page's
// dictionary level is open; the flag notes that the page set-up took an
// N-up cell, which a failed page gives back.
constexpr uint32_t kStateRunning = 1;
constexpr uint32_t kStateLevelOpen = 2;
constexpr uint32_t kStateMask = 0xFF;
constexpr uint32_t kCellTaken = 0x100;

// Presence bits of the page's attributes in the record. The mask 0x7F covers bits 0 to 6,
// including bits 4 and 5, which have no name here.
enum : uint32_t {
  kWidth = 1u << 0,
  kHeight = 1u << 1,
  kContentBox = 1u << 2,
  kBleedBox = 1u << 3,
  kOpaque = 1u << 6,
  kAllAttributes = 0x7Fu,
};

char kFalse[] = "false";

// The content box must lie inside the page. All rules are run, so each broken one is reported, and
// a single failure clears the presence bit, which makes the start handler use the whole page. On a
// page 816 wide, x 100 with width 716 ends at 816 and passes; width 717 does not.
void CheckContentBox(XPSJob* job, XPSFixedPageRecord* rec) {
  XPSRectValue& b = rec->ContentBox;
  bool ok = true;
  auto rule = [&](bool failed, const char* text) {
    if (failed) {
      REPORT(job, 0, "%s", text);
      ok = false;
    }
  };
  rule(b.x < 0 || b.y < 0, "Ignoring Invalid ContentBox: origin must be greater than or equal to 0");
  rule(b.width <= 0, "Ignoring Invalid ContentBox: Width must be greater than 0");
  rule(b.height <= 0, "Ignoring Invalid ContentBox: Height must be greater than 0");
  rule(b.x + b.width > rec->Width,
       "Ignoring Invalid ContentBox: Width must be less than or equal to the FixedPage Width minus the ContentBox "
       "origin");
  rule(b.y + b.height > rec->Height,
       "Ignoring Invalid ContentBox: Height must be less than or equal to the FixedPage Height minus the ContentBox "
       "origin");
  if (!ok) rec->common.present &= ~kContentBox;
}

// The reverse of the content box: this one must enclose the page. On a page 816 wide, x -10 with
// width 836 ends at 826 and passes, while width 820 ends at 810 and the box is ignored.
void CheckBleedBox(XPSJob* job, XPSFixedPageRecord* rec) {
  XPSRectValue& b = rec->BleedBox;
  bool ok = true;
  auto rule = [&](bool failed, const char* text) {
    if (failed) {
      REPORT(job, 0, "%s", text);
      ok = false;
    }
  };
  rule(b.x > 0 || b.y > 0, "Ignoring Invalid BleedBox: origin must be less than or equal to 0");
  rule(b.x + b.width < rec->Width,
       "Ignoring Invalid BleedBox: Width must be greater than or equal to the FixedPage Width minus the BleedBox "
       "origin");
  rule(b.y + b.height < rec->Height,
       "Ignoring Invalid BleedBox: Height must be greater than or equal to the FixedPage Height minus the BleedBox "
       "origin");
  if (!ok) rec->common.present &= ~kBleedBox;
}

void WholePage(const XPSFixedPageRecord* rec, XPSRectValue* box) { *box = XPSRectValue{0, 0, rec->Width, rec->Height}; }

// A failed page leaves neither its page device nor its current device behind.
void DropDevices(PDIState* state) {
  PDISetPageDevice(state, nullptr);
  if (DLDevice* d = state->device.device) {
    // The state lets go of the pointer before the release, so it never refers to a device that may
    // be gone.
    state->device.device = nullptr;
    CoreRefRelease(d);
  }
}

}  // namespace

// ---------------------------------------------------------------- FixedPage

namespace {

// A Width or Height that is no number, or one below 1, would be taken as 1
// (a page a fraction of an inch wide, or refused with no word of why): it is
// refused naming the text and the part, with the invalid-dimensions code.
int32_t CheckPageSize(XPSParser* parser, const char** attributes) {
  // The attributes are a flat list of name and value pointers ended by NULL, hence the step of
  // two.
  for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
    if (strcmp(a[0], "Width") != 0 && strcmp(a[0], "Height") != 0) continue;
    const char* end = a[1];
    const double v = XPSStrToDouble(a[1], &end);
    // `end` still at the start means that no number was read. "abc" fails on that, "0.5" on the
    // lower limit, and infinity or NaN on isfinite.
    if (end != a[1] && std::isfinite(v) && v >= 1) continue;
    REPORT(parser->job, XPS_E_LIMIT, "FixedPage %s \"%s\" in \"%s\" is no page size: it must be a number of at least 1",
           a[0], a[1], XPSText(parser->partName));
    return XPS_E_LIMIT;
  }
  return 0;
}

}  // namespace


// The early returns undo nothing themselves; handlerState records how far the set-up came, and
// XPSFixedPageEnd cleans up accordingly.
int32_t XPSFixedPageStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  auto* rec = reinterpret_cast<XPSFixedPageRecord*>(record);
  XPSJob* job = parser->job;
  rec->handlerState = kStateRunning;
  int32_t r = XPSParseAttributes(parser, record, attributes, kAllAttributes);
  if (r != 0) {
    REPORT(job, r, "Error from XPSParseAttributes");
    return r;
  }
  r = XPSRMIncrementDictionaryStack(parser);
  if (r != 0) {
    REPORT(job, r, "Error from XPSRMIncrementDictionaryStack");
    return r;
  }
  // Set only after the level is really open. Otherwise the end handler would close a level that
  // this page never opened.
  rec->handlerState = kStateLevelOpen;
  if (!(record->present & kWidth)) {
    REPORT(job, XPS_E_ATTRIBUTE, "Need FixedPage width attribute");
    r = XPS_E_ATTRIBUTE;
  }
  if (!(record->present & kHeight)) {
    REPORT(job, XPS_E_ATTRIBUTE, "Need FixedPage height attribute");
    r = XPS_E_ATTRIBUTE;
  }
  if (r != 0) return r;
  // Must come before the box checks, which measure against Width and Height.
  r = CheckPageSize(parser, attributes);
  if (r != 0) return r;
  if (record->present & kContentBox) CheckContentBox(job, rec);
  // Tested again instead of using an else, because the check may just have cleared the bit: a
  // missing box and a rejected one both become the whole page.
  if (!(record->present & kContentBox)) WholePage(rec, &rec->ContentBox);
  if (record->present & kBleedBox) CheckBleedBox(job, rec);
  if (!(record->present & kBleedBox)) WholePage(rec, &rec->BleedBox);
  if (!(record->present & kOpaque)) rec->priv_Opaque = kFalse;  // not freed: its bit stays clear

  XPSPrintTicketSettings* s = job->ticketSettings;
  const uint32_t setUp = s->job.pagesSetUp;
  // The record is read as an XPSFixedPageDescription from Width on, so its fields from there must
  // keep the layout of that struct.
  r = XPSPrintTicketSetupPage(job, reinterpret_cast<const XPSFixedPageDescription*>(&rec->Width));
  // Compares the counter instead of looking at `r`, so a cell taken by a set-up that failed later
  // is noted too.
  if (s->job.pagesSetUp != setUp) rec->handlerState |= kCellTaken;
  if (r != 0) REPORT(job, r, "Error from XPSPrintTicketSetupPage");
  return r;
}

// Owns the reference to the child: a refused child is released here, and an accepted one is used
// up by its draw call.
int32_t XPSFixedPageAddChild(XPSParser* parser, XPSElementRecord*, CoreRefObject* child) {
  XPSJob* job = parser->job;
  auto* resource = reinterpret_cast<XPSResource*>(child);
  if (!resource || resource->kind != XPS_RESOURCE_DRAWABLE) {
    XPSRelease(child);
    return XPS_E_DATA_VALUE;
  }
  auto* drawable = reinterpret_cast<XPSDrawable*>(resource);
  if (!drawable->draw) {
    XPSRelease(child);
    REPORT(job, XPS_E_DATA_VALUE, "Error Draw callback must be specified");
    return XPS_E_DATA_VALUE;
  }
  // The draw consumes the reference the page was handed.
  int32_t r = drawable->draw(drawable, job, job->pdiState);
  // Both 0 and 1 from the draw count as success; other values are returned and reported.
  if (r == 0 || r == 1) return 0;
  REPORT(job, r, "Error from Draw callback");
  return r;
}

int32_t XPSFixedPageEnd(XPSParser* parser, XPSElementRecord* record, int32_t status) {
  auto* rec = reinterpret_cast<XPSFixedPageRecord*>(record);
  XPSJob* job = parser->job;
  XPSPrintTicketSettings* s = job->ticketSettings;
  PDIState* state = job->pdiState;
  int32_t result = status;
  // With N-up on, the side goes out once its cells are used up, whatever the status of this page:
  // at 4 pages per sheet, 3 used cells wait and the fourth prints. Without N-up, each page that
  // succeeded is printed.
  const bool finished = s->nUpActive ? s->nUpCellsUsed >= s->nUpPagesPerSheet : status == 0;
  if (finished) {
    int32_t p = XPSPrintPage(job, s, 0);
    if (p != 0) {
      REPORT(job, p, "Error from XPSPrintPage");
      result = p;
    }
  } else if (status != 0) {
    DropDevices(state);
    // Only a cell this page's set-up took is given back.
    if ((rec->handlerState & kCellTaken) && s->nUpCellsUsed > 0) s->nUpCellsUsed--;
  }
  // The mask takes out the cell flag, so 0x102 still compares as 2. A page that failed before its
  // level was open skips the decrement.
  if ((rec->handlerState & kStateMask) == kStateLevelOpen) {
    int32_t d = XPSRMDecrementDictionaryStack(parser);
    if (d != 0) {
      REPORT(job, status, "Error from XPSRMDecrementDictionaryStack");
      result = d;
    }
  }
  rec->handlerState = 0;
  XPSParserFreeAttributes(parser, record);
  record->present = 0;
  PDIClipCacheFree(state);
  return result;
}

// Expects four numbers with one separator character between them, which makes seven conversions;
// "0,0,816" yields only five. A bad text is no parse error: the result stays 0 and the box gets a
// width and height of -1, which the box checks then reject.
int32_t XPSParseBox(XPSParser*, const char* value, void* field) {
  auto* box = static_cast<XPSRectValue*>(field);
  double x, y, w, h;
  char a, b, c;
  if (sscanf(value, "%lf%c%lf%c%lf%c%lf", &x, &a, &y, &b, &w, &c, &h) == 7)
    *box = XPSRectValue{x, y, w, h};
  else
    *box = XPSRectValue{0, 0, -1.0, -1.0};
  return 0;
}

// ---------------------------------------------------------------- page output

int32_t XPSPrintPage(XPSJob* job, XPSPrintTicketSettings* settings, int32_t padPage) {
  PDIState* state = job->pdiState;
  XPSFinishedPage page;
  memset(&page, 0, sizeof page);
  page.job = job;
  page.pageSequence = job->pagesStarted;
  page.widthPixels = state->device.pageWidth;
  page.heightPixels = state->device.pageHeight;
  page.bandRows = state->device.bandHeight;
  page.colorFormat = state->device.pageFormat;
  page.backSide = job->backSidePending;
  page.padPage = padPage;
  // Flipped after page.backSide has been filled, so with duplex on the sides alternate 0, 1, 0, 1.
  // The flip happens even if finishing the page fails below.
  if (settings->duplexOn) job->backSidePending ^= 1;

  int32_t result = 0;
  DLDevice* device = nullptr;
  if (PDIFinishPage(state, &device, &page.colorFormat) != 0) {
    REPORT(job, XPS_E_PDI, "PDIFinishPage returned error");
    result = XPS_E_PDI;
  } else {
    page.device = device;
    // Without a callback the page counts as delivered.
    int32_t r = job->pageCallback ? job->pageCallback(&page) : 0;
    if (r != 0) {
      REPORT(job, r, "PageCallback returned error");
      result = r;
    }
  }
  XPSRelease(device);
  // The next sheet starts again at its first cell, also after a failed output.
  if (settings->nUpCellsUsed != 0) {
    settings->nUpCellsUsed = 0;
    settings->nUpColumn = settings->nUpStartColumn;
    settings->nUpRow = settings->nUpStartRow;
  }
  return result;
}

// Fills the host's buffer with the rows from firstLine on, for one plane. `format` works both
// ways: it names the wanted colour format and returns the one left in the request after the device
// call.
int32_t XPSRenderBand(XPSFinishedPage* page, int32_t firstLine, uint32_t* format, int32_t plane, int32_t byteCount,
                      void* buffer) {
  const DLColorFormat f = DLColorFormat(*format);
  // The low 6 bits hold the bits per component less one, and the next 7 the bits per pixel less
  // one. 0x45C7 gives 7 + 1 = 8 and 23 + 1 = 24.
  const int32_t bitsPerComponent = (f & 0x3F) + 1;
  const int32_t bitsPerPixel = ((f >> 6) & 0x7F) + 1;
  int32_t width = page->widthPixels;
  if (!(f & 0x4000)) {
    // Planar rows are whole 32-bit words.
    const int32_t perWord = std::max(1, 32 / bitsPerComponent);
    width = int32_t((int64_t(width) + perWord - 1) / perWord * perWord);
  }
  const int32_t rows = std::max(0, std::min(page->bandRows, page->heightPixels - firstLine));
  // Rounds a row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) / 8 = 33,
  // and masking gives 32 bytes. The 64-bit product keeps wide rows from overflowing.
  const int32_t rowBytes = int32_t(((int64_t(bitsPerPixel) * width + 31) / 8) & ~int64_t(3));

  DLRasterWith<1> request;
  memset(static_cast<void*>(&request), 0, sizeof request);
  DLRaster* r = request.get();
  r->x = 0;
  r->y = firstLine;
  r->width = width;
  r->height = rows;
  r->colorFormat = f;
  r->planeCount = 1;
  DLRasterPlane& p = r->planes[0];
  p.width = width;
  p.height = rows;
  p.rowBytes = rowBytes;
  p.size = p.dataSize = byteCount;
  p.kind = plane;
  p.data = buffer;

  int32_t result = 0;
  const DLStatus st = page->device->operations.DLGetRaster(page->device, r);
  if (st == DL_OK) {
    // An unchanged pointer means there is nothing to copy, since the request already pointed at
    // the host's buffer.
    if (p.data && p.data != buffer) {
      // The device's own rows: at most the rows it holds, never more than asked.
      const int64_t held = int64_t(p.height) * p.rowBytes;
      const int64_t n = std::max<int64_t>(0, std::min<int64_t>(held, byteCount));
      memcpy(buffer, p.data, size_t(n));
    }
  } else if (st == DL_ALPHA_ZERO) {
    // For these two statuses no rows are copied; the whole buffer is filled with one value, and a
    // negative byteCount is taken as 0.
    memset(buffer, 0x00, size_t(std::max(0, byteCount)));
  } else if (st == DL_ALPHA_OPAQUE) {
    memset(buffer, 0xFF, size_t(std::max(0, byteCount)));
  } else {
    result = XPS_E_PDI;
  }
  *format = uint32_t(r->colorFormat);
  return result;
}
