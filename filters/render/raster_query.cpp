// The host queries the rendering core asks while a job runs: output format,
// print settings, FixedPage match, and the colour resources translated to and
// from the colour-resource events.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/ccm/rmutil.h"
#include "core/xps/run/xps_traverse.h"
#include "core/xps/ticket/xps_printticket.h"
#include "filters/render/raster.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "platform/sync.h"

namespace kesh::render {

// A screen table is handed over by its full byte size even when few of its entries are filled, so
// the total is pinned here.
static_assert(sizeof(RMHostThresholdEntry) * RM_HOST_THRESHOLD_ENTRIES == 192);

namespace {

// Compared with > against a counter that starts the test before it is raised, so a count begun at
// 0 allows 1801 further polls.
constexpr int kPollRetries = 1800;
constexpr uint32_t kFileEntry = 1;  // a screen entry whose data the host read from a file

// The kinds record of query 5: three lists of a count and ten kinds.
struct KindList {
  uint32_t count;
  uint32_t kinds[10];
};
static_assert(sizeof(KindList) == 44);

// The count may come straight from the caller's record, so the walk stops at ten kinds whatever
// the count says.
bool Holds(const KindList& l, uint32_t kind) {
  for (uint32_t i = 0; i < l.count && i < 10; ++i)
    if (l.kinds[i] == kind) return true;
  return false;
}
// Adds a kind once, never past the list's room.
void AddOnce(KindList& l, uint32_t kind) {
  // A full list drops the kind silently; callers get no sign of it.
  if (l.count < 10 && !Holds(l, kind)) l.kinds[l.count++] = kind;
}

// The two numberings do not run in parallel: core 5 and 6 become event codes 4 and 3, so no offset
// can replace the switch. Any other core value becomes 99.
DWORD IntentCode(int32_t coreIntent) {
  switch (coreIntent) {
    case 3: return kXpsIntentAbsolute;
    case 4: return kXpsIntentRelative;
    case 5: return kXpsIntentBusinessGraphics;
    case 6: return kXpsIntentPhotographs;
    default: return kXpsIntentNone;
  }
}
// Inverse of IntentCode for the four named intents. Code 99 and unknown codes give 0, so a core
// value outside 3 to 6 does not survive a round trip.
int32_t CoreIntent(DWORD code) {
  switch (code) {
    case kXpsIntentAbsolute: return 3;
    case kXpsIntentRelative: return 4;
    case kXpsIntentPhotographs: return 6;
    case kXpsIntentBusinessGraphics: return 5;
    default: return 0;
  }
}

// Bits 16 to 19 of a format word hold the component count less one: 0x301C7 gives 3 + 1 = 4,
// 0x267C7 gives 3 and 0x1C7 gives 1.
int Components(uint32_t format) { return int((format >> 16) & 0xF) + 1; }

// Frees on the process heap, which is where ReadWholeFile and the screen tables allocate. Blocks
// lent by an event answer must not come here.
void FreeData(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

}  // namespace

// ---------------------------------------------------------------- dispatch

int32_t CCoCoreFilterXpsRender::XPSHostQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size) {
  // This return comes before the AddRef; past that point a case has to break rather than return,
  // or the Release at the end is missed.
  if (!job || !job->hostData || !buffer) return XPS_E_PARAM;
  auto* self = static_cast<CCoCoreFilterXpsRender*>(job->hostData);
  // The object stays alive for the whole query.
  self->GetUnknown()->AddRef();
  // Stays the answer for a query type the switch does not handle.
  int32_t r = XPS_NOT_FOUND;
  switch (type) {
    case XPS_QUERY_OUTPUT_FORMAT:
      // A wrong size gives XPS_E_UNDEFINED for the format and print-ticket queries, but
      // XPS_E_RMINFO for the colour queries.
      r = size != XPS_QUERY_FORMAT_SIZE ? XPS_E_UNDEFINED : self->XPSHostQueryOutputFormat(static_cast<uint32_t*>(buffer));
      break;
    case XPS_QUERY_COLOR_CHANGED:
      r = size != XPS_QUERY_FORMAT_SIZE ? XPS_E_RMINFO
                                        : self->XPSHostQueryColorDataChanged(job, static_cast<uint32_t*>(buffer));
      break;
    case XPS_QUERY_JOB_DEFAULTS:
    case XPS_QUERY_ADJUST_PRINT_TICKET:
    case XPS_QUERY_ADJUST_PRINT_TICKET_FOR_FIXED_PAGE: {
      // The three ticket queries share one record layout, so a single size check covers them
      // before the cast.
      if (size != XPS_PT_SETTINGS_SIZE) {
        r = XPS_E_UNDEFINED;
        break;
      }
      auto* s = static_cast<XPSPrintTicketSettings*>(buffer);
      r = type == XPS_QUERY_JOB_DEFAULTS          ? self->XPSHostQueryJobDefaults(job, s)
          : type == XPS_QUERY_ADJUST_PRINT_TICKET ? self->XPSHostQueryPageSettings(job, s)
                                                  : self->XPSHostQueryFixedPageMatch(s);
      break;
    }
    case XPS_QUERY_OBJECT_TYPES:
      r = size != XPS_QUERY_OBJECT_TYPES_SIZE ? XPS_E_RMINFO
                                              : self->XPSHostQueryObjectTypes(job, static_cast<uint8_t*>(buffer));
      break;
    case XPS_QUERY_COLOR_RESOURCES:
    case XPS_QUERY_FREE_COLOR_RESOURCES: {
      static_assert(sizeof(RMResourceRequest) == XPS_COLOR_RESOURCE_REQUEST_SIZE);
      auto* set = static_cast<RMRequestSet*>(buffer);
      // The size given is that of the request array the set points to, not of the set itself:
      // three requests need three times the request size. A negative count is refused first, since
      // the cast would turn it into a huge number. A count of 0 may come with a null array.
      if (set->count < 0 || size != uint64_t(set->count) * XPS_COLOR_RESOURCE_REQUEST_SIZE ||
          (set->count > 0 && !set->requests)) {
        r = XPS_E_RMINFO;
        break;
      }
      r = type == XPS_QUERY_COLOR_RESOURCES ? self->XPSHostQueryColorData(job, set->count, set->requests)
                                            : self->XPSHostFreeColorData(set->count, set->requests);
      break;
    }
    default:
      break;
  }
  // The result is already in a local, so nothing reads the object after this reference is given
  // up.
  self->GetUnknown()->Release();
  return r;
}

// ---------------------------------------------------------------- type 0

int32_t CCoCoreFilterXpsRender::XPSHostQueryOutputFormat(uint32_t* format) {
  // The proposed format word goes in through the same pointer that carries the chosen render
  // format out, so it is saved first. Three cases follow: 0, 0x1C7, and everything else.
  const uint32_t proposal = *format;
  // The published code, waited for under a budget of its own.
  bool have = false;
  DWORD published = 0;
  // Polls until the bag holds the property. The retry count is a member that this method does not
  // reset, so waits in successive calls draw on the same budget.
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    v.ullVal = 0;
    if (bag_ && SUCCEEDED(bag_->GetProperty(XPSPropOutputColorFormat, &v))) {
      // A property of another type ends the wait but counts as not published.
      have = v.vt == VT_UI4;
      published = v.ulVal;
      VariantClear(&v);
      break;
    }
    if (formatRetries_ > kPollRetries || PollWaitAborted()) break;
    ++formatRetries_;
  }
  if (have) {
    // Tells the job's own code from one that an earlier page wrote over it. If the job published
    // 21 and a 0x1C7 page stored 61, the next page reads 61, recognises it and goes on with 21. A
    // value that differs from the one stored is taken as a new job code.
    if (wrotePageFormatCode_ && published == pageFormatCode_ && haveJobFormatCode_) {
      published = jobFormatCode_;
    } else {
      jobFormatCode_ = published;
      haveJobFormatCode_ = true;
      wrotePageFormatCode_ = false;
    }
  }
  squeeze_ = false;
  swapRB_ = false;
  DWORD code;
  bool writeBack = true;
  auto rgb = [](DWORD c) { return c == 1 || c == 2 || c == 3 || c == 12; };
  // A proposal of 0 is one component at one bit, which is code 64. Published codes 1, 2, 3 and 12
  // take precedence over it.
  if (proposal == 0) {
    code = (have && rgb(published)) ? published : 64;
  } else if (proposal == 0x1C7) {
    // One component at eight bits is code 61, the choice when nothing is published or the
    // published code has no counterpart below.
    code = 61;
    if (have) {
      // Codes 21 to 24 and 41 to 44 run through 8, 4, 2 and 1 bits per component, as 61 to 64 do,
      // so the offset keeps the depth: 22 becomes 62 and 43 becomes 63.
      if (rgb(published) || (published >= 61 && published <= 64)) code = published;
      else if (published >= 21 && published <= 24) code = 61 + (published - 21);
      else if (published >= 41 && published <= 44) code = 61 + (published - 41);
    }
  } else {
    // The table lookup here, with fallback 1, keeps an unknown published code from reaching the
    // unchecked pointer use further down.
    code = (have && XpsFindOutputFormat(published)) ? published : 1;
    writeBack = false;
  }
  // A colour page writes nothing of its own, but puts back the job's code
  // over one an earlier grey page left, so that the output side sees this
  // page's code too.
  const bool restore = !writeBack && have && wrotePageFormatCode_;
  if ((writeBack || restore) && bag_) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ullVal = 0;
    v.ulVal = writeBack ? code : jobFormatCode_;
    // The two page fields change only once the bag has taken the value, so after a failure they
    // still describe what the bag holds. A restore clears the flag, because the bag then carries
    // the job's code again.
    if (SUCCEEDED(bag_->AddProperty(XPSPropOutputColorFormat, &v))) {
      wrotePageFormatCode_ = writeBack;
      pageFormatCode_ = code;
    }
  }
  // Never null: each branch above ends with a code that is in the table.
  const XpsOutputFormat* f = XpsFindOutputFormat(code);
  // The raster record describes the pixels as delivered, which can differ from what the core
  // renders. Code 2 renders 0x267C7 at 32 bits per pixel and announces 0x265C7 at 24, the squeeze
  // making up the difference.
  const DWORD w = f->announcedFormat;
  rasterInfo_.colorFormatCode = code;
  // Bits 6 to 12 hold the bits per pixel less one and bits 0 to 5 the bits per component less one:
  // 0x267C7 gives 31 + 1 = 32 and 7 + 1 = 8.
  rasterInfo_.bitsPerPixel = BYTE(((w >> 6) & 0x7F) + 1);
  rasterInfo_.bitsPerComponent = BYTE((w & 0x3F) + 1);
  rasterInfo_.components = BYTE(Components(w));
  rasterInfo_.interleaved = (w >> 14) & 1;
  // Interleaved components share one plane; otherwise there is one plane per component, so 0x221C7
  // has three.
  rasterInfo_.planes = rasterInfo_.interleaved ? 1 : rasterInfo_.components;
  renderFormat_ = f->renderFormat;
  squeeze_ = f->squeeze;
  swapRB_ = f->swapRB;
  std::memcpy(planeKinds_, f->planeKinds, 4);
  planeCount_ = f->planeCount;
  *format = renderFormat_;
  return 0;
}

// ---------------------------------------------------------------- type 1

int32_t CCoCoreFilterXpsRender::XPSHostQueryColorDataChanged(XPSJob* job, uint32_t* changed) {
  *changed = 0;
  // Without profiles, or without data in the fourth entry, the event is not fired and the answer
  // stays 0, which is not an error.
  if (FAILED(CollectColorProfiles(job)) || !profiles_.entries[3].data) return 0;
  DWORD answer = 0;
  if (FAILED(Fire_OnColorDataChanged(&profiles_, &answer))) return XPS_E_RMINFO;
  *changed = answer;
  return 0;
}

// ---------------------------------------------------------------- types 2, 3, 4

int32_t CCoCoreFilterXpsRender::XPSHostQueryJobDefaults(XPSJob* job, XPSPrintTicketSettings* s) {
  // Clears the whole record first, so any field not set below reads as 0, the value later queries
  // test for "not named".
  std::memset(static_cast<void*>(s), 0, XPS_PT_SETTINGS_SIZE);
  s->deviceResolutionX = s->deviceResolutionY = 600;
  s->nUpPagesPerSheet = 1;
  s->job.copies = 1;
  s->job.document.copies = 1;
  s->job.document.duplex = PTO_OneSided;
  XPSPTPageBlock& page = s->job.document.page;
  // A ticket without page copies still prints each page once.
  page.copies = 1;
  page.resolutionX = page.resolutionY = 600;
  page.scaling = PTO_FitApplicationMediaSizeToPageMediaSize;
  page.scaleOffsetAlignment = PTO_Center;
  s->job.streamOrder = wellOrdered_ ? PTO_WellOrdered : PTO_NotWellOrdered;
  int32_t r = 0;
  if (userTicket_) {
    r = XPSParsePrintTicketBuffer(job, reinterpret_cast<const char*>(userTicket_), int32_t(userTicketSize_));
    // The user's default ticket never sets the media size.
    page.media.id = 0;
    // XPSHostQueryPageSettings and XPSHostQueryFixedPageMatch both take a zero media id to mean
    // that no size was named. Leaving the user ticket's size here would hide that case from them.
    page.media.width = page.media.height = 0;
    page.orientation = 0;
  }
  return r;
}

// Called per ticket level: 0 is the job, 1 the document, 2 the page. Each level fills its own gaps
// and passes its media to ApplyPrintableMargins, with the parent level's media beside it where
// there is one. A margin failure outranks the result of the ticket parse.
int32_t CCoCoreFilterXpsRender::XPSHostQueryPageSettings(XPSJob* job, XPSPrintTicketSettings* s) {
  int32_t r = 0;
  auto parseUserTicket = [&] {
    r = XPSParsePrintTicketBuffer(job, reinterpret_cast<const char*>(userTicket_), int32_t(userTicketSize_));
  };
  if (userTicketPerPage_ && userTicket_) parseUserTicket();
  HRESULT media = S_OK;
  XPSPTJobBlock& j = s->job;
  if (s->level == 0) {
    // At job level the user's ticket is also the fallback for a missing media size, even when it
    // is not applied per page.
    if (j.document.page.media.id == 0 && userTicket_) parseUserTicket();
    media = ApplyPrintableMargins(&j.document.page.media, nullptr);
    if (j.duplex == 0) j.duplex = PTO_OneSided;
    // An unset document collation takes the job's, and Collated if the job has none either.
    if (j.document.collate == 0) j.document.collate = j.collate ? j.collate : uint32_t(PTO_Collated);
    // The document takes over the job's duplex when several copies come out, either uncollated at
    // document level or collated at job level. With single copies its own setting stands.
    if (j.duplex != PTO_OneSided && ((j.document.collate == PTO_Uncollated && j.document.copies > 1) ||
                                     (j.collate == PTO_Collated && j.copies > 1)))
      j.document.duplex = j.duplex;
  } else if (s->level == 1) {
    XPSPTDocumentBlock& d = s->document;
    media = ApplyPrintableMargins(&d.page.media, &j.document.page.media);
    // The document's duplex wins and the job's fills in when it is unset. If both are 0, duplexOn
    // and duplexFlip keep the values they came with.
    const uint32_t duplex = d.duplex ? d.duplex : j.duplex;
    if (duplex == PTO_OneSided) {
      s->duplexOn = 0;
    } else if (duplex == PTO_TwoSidedLongEdge) {
      s->duplexOn = 1;
      // The flip depends on which edge is the long one. A 5100 x 6600 page bound on the long edge
      // gets 0 and a 6600 x 5100 page gets 1; the short-edge case gives the opposite. A square
      // page counts as wide.
      s->duplexFlip = d.page.pixelWidth >= d.page.pixelHeight ? 1 : 0;
    } else if (duplex == PTO_TwoSidedShortEdge) {
      s->duplexOn = 1;
      s->duplexFlip = d.page.pixelWidth < d.page.pixelHeight ? 1 : 0;
    }
    if (d.duplex == 0 && j.duplex == PTO_OneSided) d.duplex = PTO_OneSided;
    if (d.collate == 0) d.collate = PTO_Collated;
    if (j.duplex != PTO_OneSided && j.collate == PTO_Collated && j.copies > 1) d.duplex = j.duplex;
  } else if (s->level == 2) {
    media = ApplyPrintableMargins(&s->page.media, &s->document.page.media);
  }
  return FAILED(media) ? XPS_E_PARAM : r;
}

// Works in two steps: first gives the page a media size if none was named, then, for a page with
// scaling None, snaps a media size that nearly matches the FixedPage to exactly that size.
int32_t CCoCoreFilterXpsRender::XPSHostQueryFixedPageMatch(XPSPrintTicketSettings* s) {
  XPSPTPageBlock& b = s->page;
  if (b.media.id == 0) {
    // No ticket at any level named a media size, so the page would have no
    // pixels: the FixedPage is the paper, upright under a landscape
    // orientation as a named size would be, with the printable margins.
    const double w = double(s->fixedPageWidth) * 264.58333 + 0.5, h = double(s->fixedPageHeight) * 264.58333 + 0.5;
    // The factor 264.58333 is 25400 / 96, micrometres per 1/96 inch, so 816 x 1056 becomes 215900
    // x 279400. The test is written as a negation so that a NaN also fails it, before the
    // conversion to an unsigned integer.
    if (!(w >= 1 && w < 4294967295.0 && h >= 1 && h < 4294967295.0)) return 0;
    const bool landscape = b.orientation == PTO_Landscape || b.orientation == PTO_ReverseLandscape;
    b.media.id = PTO_CustomMediaSize;
    // The size is stored upright, so a 1056 x 816 page under landscape is still recorded as 215900
    // x 279400.
    b.media.width = uint32_t(landscape ? h : w);
    b.media.height = uint32_t(landscape ? w : h);
    if (FAILED(ApplyPrintableMargins(&b.media, nullptr))) return XPS_E_PARAM;
  }
  if (b.scaling != PTO_None) return 0;
  // Both sizes are compared in device pixels, so the tolerance of 4 below is a smaller distance at
  // a higher resolution.
  const float xd = float(b.resolutionX), yd = float(b.resolutionY);
  const float fw = s->fixedPageWidth / 96.0f * xd, fh = s->fixedPageHeight / 96.0f * yd;
  const float mw = float(b.media.width) / 25400.0f * xd, mh = float(b.media.height) / 25400.0f * yd;
  const bool same = std::fabs(fw - mw) < 4.0f && std::fabs(fh - mh) < 4.0f;
  // Catches a FixedPage lying across the media: 1056 x 816 on 215900 x 279400 matches once the
  // sides are exchanged. The direct match is preferred, so a nearly square page is not turned.
  const bool exchanged = !same && std::fabs(fw - mh) < 4.0f && std::fabs(fh - mw) < 4.0f;
  if (!same && !exchanged) return 0;
  const double w = double(s->fixedPageWidth) * 264.58333 + 0.5, h = double(s->fixedPageHeight) * 264.58333 + 0.5;
  if (!(w >= 0 && w < 4294967295.0 && h >= 0 && h < 4294967295.0)) return 0;
  // The exact size goes in with the media's own orientation kept, so an exchanged match swaps the
  // sides back.
  b.media.width = uint32_t(exchanged ? h : w);
  b.media.height = uint32_t(exchanged ? w : h);
  b.scaling = PTO_FitApplicationMediaSizeToPageMediaSize;
  // The printable area must follow the new size. It assumes equal margins on opposite sides:
  // 215900 wide with an offset of 4233 leaves 207434. The 64-bit arithmetic keeps the subtraction
  // from wrapping as unsigned.
  b.media.imageableWidth = int32_t(int64_t(b.media.width) - 2 * int64_t(b.media.imageableX));
  b.media.imageableHeight = int32_t(int64_t(b.media.height) - 2 * int64_t(b.media.imageableY));
  return 0;
}

// ---------------------------------------------------------------- type 5

int32_t CCoCoreFilterXpsRender::XPSHostQueryObjectTypes(XPSJob* job, uint8_t* record) {
  // The record is a plain byte buffer, so the lists are worked on in an aligned copy. The first
  // list is input; the other two are answers.
  KindList lists[3];
  std::memcpy(lists, record, sizeof lists);
  KindList& offered = lists[0];
  KindList& own = lists[1];
  KindList& flagged = lists[2];
  own = KindList{};
  flagged = KindList{};
  // Writes back the two answer lists and leaves the offered list in the record as it came.
  auto store = [&] { std::memcpy(record + sizeof(KindList), &lists[1], 2 * sizeof(KindList)); };
  // With the plain events there is no event to ask which kinds are served, so every offered kind,
  // up to ten, is claimed and none is flagged.
  if (useColorResourceEvents_) {
    own = offered;
    if (own.count > 10) own.count = 10;
    store();
    return 0;
  }
  const bool haveProfiles = SUCCEEDED(CollectColorProfiles(job));
  DWORD codes[8];
  DWORD n = 0;
  // The colorant count comes from the format that XPSHostQueryOutputFormat chose, so that query
  // has to run first for the screens to be counted right.
  const int colorants = std::min(4, Components(renderFormat_));
  for (uint32_t i = 0; i < offered.count && i < 10 && n < 8; ++i) {
    const uint32_t kind = offered.kinds[i];
    if (kind >= 1 && kind <= 4) {
      codes[n++] = kind;
    } else if (kind == 9) {
      // One kind 9 becomes a screen kind per colorant: 0x301C7 asks for 5, 6, 7 and 8, while
      // 0x267C7 asks for 5 to 7.
      for (int c = 0; c < colorants && n < 8; ++c) codes[n++] = kXpsKindScreen + DWORD(c);
    }
  }
  XpsItemList request{XpsHeaderFor<XpsItemList>(), codes, n};
  XpsItemList* answer = nullptr;
  const HRESULT hr =
      Fire_OnObjectTypesRequest(haveProfiles ? ProfileArgument() : nullptr, &request, &answer);
  // Stores the empty lists before looking at the result, so each early return below leaves a
  // record that claims nothing.
  store();
  if (hr == E_NOTIMPL) return 0;
  if (FAILED(hr)) return XPS_E_RMINFO;
  if (!answer) return 0;
  // The header is checked before the count and items are read, since a record of another size may
  // not have them.
  if (!XpsHeaderIs<XpsItemList>(answer->header) || (answer->count && !answer->items)) return XPS_E_RMINFO;
  auto* items = static_cast<const XpsObjectTypeItem*>(answer->items);
  // All items are checked before any is used, so one bad header rejects the answer as a whole.
  for (DWORD i = 0; i < answer->count; ++i)
    if (!XpsHeaderIs<XpsObjectTypeItem>(items[i].header)) return XPS_E_RMINFO;
  for (DWORD i = 0; i < answer->count; ++i) {
    uint32_t kind = items[i].kind;
    // Code 5 alone stands for the core's kind 9; codes 6 to 8 are dropped by the next test, as
    // they name further colorants of the same kind.
    if (kind == kXpsKindScreen) kind = 9;
    else if (kind < 1 || kind > 4) continue;
    // An answer cannot add a kind the core did not offer. The flagged list stays a subset of the
    // claimed one because both are filled here.
    if (!Holds(offered, kind)) continue;
    AddOnce(own, kind);
    if (items[i].flag) AddOnce(flagged, kind);
  }
  store();
  return 0;
}

// ---------------------------------------------------------------- type 6

HRESULT CCoCoreFilterXpsRender::MapResourceCode(int32_t kind, int32_t code, DWORD* out) {
  *out = 0;
  // Code numbers mean different things per kind group, so each has its own table: code 2 is
  // refused here but gives 21 for kinds 4 and 9. An unlisted code fails, and the callers then skip
  // that request.
  if (kind >= 1 && kind <= 3) {
    switch (code) {
      case 0: *out = 99; return S_OK;
      case 39: *out = 5; return S_OK;
      case 41: *out = 2; return S_OK;
      case 42: *out = 3; return S_OK;
      case 43: *out = 1; return S_OK;
      case 44: *out = 4; return S_OK;
      case 45: *out = 11; return S_OK;
      default: return E_INVALIDARG;
    }
  }
  if (kind == 4 || kind == 9) {
    switch (code) {
      case 0: *out = 99; return S_OK;
      case 1: *out = 24; return S_OK;
      case 2: *out = 21; return S_OK;
      case 3: *out = 22; return S_OK;
      case 5: *out = 23; return S_OK;
      case 7: *out = 25; return S_OK;
      case 45: *out = 11; return S_OK;
      default: return E_INVALIDARG;
    }
  }
  // Kinds outside both groups succeed with code 0, so callers have to filter the kind themselves,
  // as both callers here do.
  return S_OK;
}

// Every check comes before the first write to the output, so a refused request leaves the slot as
// it was and the caller can use it for the next one.
HRESULT CCoCoreFilterXpsRender::BuildColorDataRequest(const RMResourceRequest& request, XpsColorDataRequest* out) {
  DWORD kind;
  if (request.kind >= 1 && request.kind <= 4) kind = DWORD(request.kind);
  else if (request.kind == 9) kind = kXpsKindScreen;
  else return E_INVALIDARG;
  if (request.objectType < 1 || request.objectType > 3) return E_INVALIDARG;
  DWORD code = 0;
  if (FAILED(MapResourceCode(request.kind, request.code, &code))) return E_INVALIDARG;
  const uint32_t f = uint32_t(request.format);
  *out = XpsColorDataRequest{};
  out->header = XpsHeaderFor<XpsColorDataRequest>();
  out->kind = kind;
  out->objectType = DWORD(request.objectType);
  out->resourceCode = code;
  out->intent = IntentCode(request.intent);
  out->bitsPerPixel = BYTE(((f >> 6) & 0x7F) + 1);
  out->bitsPerComponent = BYTE((f & 0x3F) + 1);
  out->components = BYTE(Components(f));
  out->interleaved = (f >> 14) & 1;
  out->planes = out->interleaved ? 1 : out->components;
  // The source data is passed by pointer, not copied, so it has to outlive the event. A negative
  // size is sent as 0.
  out->sourceData = request.callerData;
  out->sourceSize = request.callerData ? ULONGLONG(std::max(0, request.callerSize)) : 0;
  return S_OK;
}

namespace {
// A request answered with data: identity, data, size and ownership.
void Resolve(RMResourceRequest* r, const GUID& id, void* data, uint64_t size, uint32_t flags) {
  // The flags given here decide later whether XPSHostFreeColorData frees the data, so they have to
  // match where it came from.
  std::memcpy(r->identity, &id, sizeof r->identity);
  r->dataKind = RM_DATA_MEMORY;
  r->source = RM_FROM_HOST;
  r->dataFlags = flags;
  r->data = data;
  r->size = int32_t(size);
}
}  // namespace

// Data named by an answer: its own bytes (lent), or a file the host reads
// (the host's). Fails when the file cannot be read.
static HRESULT AnswerData(const void* data, uint64_t size, void** out, uint64_t* outSize, bool* fromFile) {
  *fromFile = false;
  if (!data) return E_POINTER;
  // A size of 0 marks the data as a zero-terminated wide file name. A nonzero size is capped at
  // INT32_MAX because the request stores it as a 32-bit signed number.
  if (size != 0) {
    if (size > INT32_MAX) return E_INVALIDARG;
    *out = const_cast<void*>(data);
    *outSize = size;
    return S_OK;
  }
  BYTE* bytes = nullptr;
  DWORD n = 0;
  HRESULT hr = CCoCoreFilterXpsRender::ReadWholeFile(static_cast<const WCHAR*>(data), &bytes, &n);
  if (FAILED(hr)) return hr;
  *out = bytes;
  *outSize = n;
  *fromFile = true;
  return S_OK;
}

// Answers one request from the item at position first. For kind 9 it gathers that item and those
// after it into one threshold table, one entry per colorant; for other kinds it uses the single
// item.
int32_t CCoCoreFilterXpsRender::StoreScreenData(XpsColorDataItem* const* items, size_t count, size_t first,
                                                RMResourceRequest* request) {
  const XpsColorDataItem& item = *items[first];
  if (request->kind == 9) {
    auto* table = static_cast<RMHostThresholdEntry*>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RMHostThresholdEntry) * RM_HOST_THRESHOLD_ENTRIES));
    if (!table) return XPS_E_MEMORY;
    int entries = 0;
    int32_t result = 0;
    for (size_t k = first; k < count && entries < RM_HOST_THRESHOLD_ENTRIES; ++k) {
      const auto* detail = static_cast<const XpsScreenInfo*>(items[k]->detail);
      // An item without a valid screen detail marks the end of the run of screens. Kinds are not
      // compared, so the screens have to lie one after the other in the answer.
      if (!detail || !XpsHeaderIs<XpsScreenInfo>(detail->header)) break;
      void* data = nullptr;
      uint64_t size = 0;
      bool fromFile = false;
      // An unreadable file ends the run, but the entries gathered before it are still delivered
      // along with the error.
      if (FAILED(AnswerData(items[k]->data, items[k]->size, &data, &size, &fromFile))) {
        result = XPS_E_IO;
        break;
      }
      RMHostThresholdEntry& e = table[entries++];
      e.width = int32_t(detail->cellWidth);
      e.height = int32_t(detail->cellHeight);
      e.arrayKind = int32_t(detail->bitsPerComponent & 0xFF);
      // The mark tells file data that this host must free from data lent by the answer, since one
      // table can hold both.
      e.reserved = fromFile ? int32_t(kFileEntry) : 0;
      e.data = data;
    }
    // Nothing was gathered: the table goes and the request stays unanswered. The result is 0 if
    // the first item had no screen detail.
    if (entries == 0) {
      FreeData(table);
      return result;
    }
    // The first item decides for the whole table. An owned table is freed by XPSHostFreeColorData
    // along with its marked entries; a lent one is skipped there, which is why it has to be
    // tracked below.
    const uint32_t flags = item.size != 0 ? RM_DATA_LENT : RM_DATA_OWNED;
    if (flags == RM_DATA_LENT) {
      // Lent to colour management, yet the table and any file data are the
      // host's: they go at the end of the job.
      TrackHostBlock(table);
      for (int i = 0; i < entries; ++i)
        if (table[i].reserved == int32_t(kFileEntry)) TrackHostBlock(table[i].data);
    }
    Resolve(request, item.id, table, sizeof(RMHostThresholdEntry) * RM_HOST_THRESHOLD_ENTRIES, flags);
    return result;
  }
  void* data = nullptr;
  uint64_t size = 0;
  bool fromFile = false;
  if (FAILED(AnswerData(item.data, item.size, &data, &size, &fromFile))) return XPS_E_IO;
  Resolve(request, item.id, data, size, fromFile ? RM_DATA_OWNED : RM_DATA_LENT);
  const auto* detail = static_cast<const XpsColorIntentInfo*>(item.detail);
  // The answer may change the rendering intent, which is translated back to the core's numbering;
  // without a valid detail the requested intent stays.
  if (detail && XpsHeaderIs<XpsColorIntentInfo>(detail->header)) request->intent = CoreIntent(detail->intent);
  return 0;
}

// Sends all requests in a single event, then spreads the answer items over the requests by kind.
// At most eight request records are sent, screens counted per colorant.
int32_t CCoCoreFilterXpsRender::ColorDataExtended(XPSJob* job, int32_t count, RMResourceRequest* requests) {
  DWORD n = 0;
  for (int32_t i = 0; i < count && n < 8; ++i) {
    // The counter is not raised on failure, so the next request takes the same slot.
    if (FAILED(BuildColorDataRequest(requests[i], &dataRequests_[n]))) continue;
    ++n;
    if (requests[i].kind == 9) {
      const int colorants = std::min(4, Components(uint32_t(requests[i].format)));
      for (int c = 1; c < colorants && n < 8; ++c) {
        // Each further colorant's record copies the one before it and changes just the kind, so a
        // four-component format gives kinds 5, 6, 7 and 8.
        dataRequests_[n] = dataRequests_[n - 1];
        dataRequests_[n++].kind = kXpsKindScreen + DWORD(c);
      }
    }
  }
  const bool haveProfiles = SUCCEEDED(CollectColorProfiles(job));
  XpsItemList list{XpsHeaderFor<XpsItemList>(), dataRequests_, n};
  XpsItemList64* answer = nullptr;
  const HRESULT hr = Fire_OnColorDataRequest(haveProfiles ? ProfileArgument() : nullptr, &list, &answer);
  if (hr == E_NOTIMPL || !answer) return 0;
  // A failed call still answers with the items made before the failure (a
  // resource the colour data lacks): those are used, and the requests left
  // unanswered fall back to the core's own resources.
  if (!XpsHeaderIs<XpsItemList64>(answer->header) || (answer->count && !answer->items)) return XPS_E_RMINFO;
  const ULONGLONG answered = answer->count;  // read once: the field is not 8-byte aligned
  const size_t items = size_t(std::min<ULONGLONG>(answered, 0x10000));
  auto* base = static_cast<XpsColorDataItem*>(answer->items);
  // Pointers to the items, so the screen walk reads them as one sequence.
  std::vector<XpsColorDataItem*> at(items);
  for (size_t k = 0; k < items; ++k) {
    // Headers are checked in a pass of their own, so a bad item is found before any request has
    // been filled.
    if (!XpsHeaderIs<XpsColorDataItem>(base[k].header)) return XPS_E_RMINFO;
    at[k] = &base[k];
  }
  int32_t result = 0;
  for (size_t k = 0; k < items; ++k) {
    int32_t kind = int32_t(at[k]->kind);
    // Item 5 starts the screen walk, which takes in the items of the further colorants; 6 to 8 are
    // then skipped here so that they do not start a second table.
    if (kind == int32_t(kXpsKindScreen)) kind = 9;
    else if (kind < 1 || kind > 4) continue;
    for (int32_t i = 0; i < count; ++i) {
      if (requests[i].kind != kind) continue;
      // The first request of the kind ends the search, whether filled or not. One that brings its
      // own data keeps it.
      if (!requests[i].callerData) {
        const int32_t r = StoreScreenData(at.data(), items, k, &requests[i]);
        if (r != 0) result = r;
      }
      break;
    }
  }
  return result;
}

int32_t CCoCoreFilterXpsRender::StoreColorResources(const XpsColorResource* records, DWORD count,
                                                    RMResourceRequest* request) {
  int32_t result = 0;
  for (DWORD i = 0; i < count; ++i) {
    void* data = nullptr;
    uint64_t size = 0;
    bool fromFile = false;
    if (!records[i].data) continue;
    if (FAILED(AnswerData(records[i].data, records[i].size, &data, &size, &fromFile))) {
      result = XPS_E_IO;
      // The data of an earlier record stays in place when a later one cannot be read.
      continue;
    }
    // The last record wins; data this host read for an earlier one goes.
    if (request->dataFlags & RM_DATA_OWNED) FreeData(request->data);
    Resolve(request, records[i].id, data, size, fromFile ? RM_DATA_OWNED : RM_DATA_LENT);
  }
  return result;
}

int32_t CCoCoreFilterXpsRender::StoreScreenResources(const XpsScreenResource* records, DWORD count,
                                                     RMResourceRequest* request) {
  if (count == 0) return 0;
  auto* table = static_cast<RMHostThresholdEntry*>(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(RMHostThresholdEntry) * RM_HOST_THRESHOLD_ENTRIES));
  if (!table) return XPS_E_MEMORY;
  int32_t result = 0;
  const DWORD n = std::min<DWORD>(count, RM_HOST_THRESHOLD_ENTRIES);
  for (DWORD i = 0; i < n; ++i) {
    void* data = nullptr;
    uint64_t size = 0;
    bool fromFile = false;
    // Unlike in StoreScreenData, a missing or unreadable matrix does not end the walk: the entry
    // keeps its cell size with null data, so later colorants keep their positions.
    if (records[i].data && FAILED(AnswerData(records[i].data, records[i].size, &data, &size, &fromFile))) {
      result = XPS_E_IO;
      data = nullptr;
    }
    RMHostThresholdEntry& e = table[i];
    e.width = int32_t(records[i].cellWidth);
    e.height = int32_t(records[i].cellHeight);
    e.arrayKind = int32_t(records[i].bitsPerComponent & 0xFF);
    e.reserved = fromFile ? int32_t(kFileEntry) : 0;
    e.data = data;
  }
  const uint32_t flags = records[0].size != 0 ? RM_DATA_LENT : RM_DATA_OWNED;
  // Goes through the freeing query rather than a plain free, so that file data held by the old
  // table's entries is released with it.
  if (request->dataFlags & RM_DATA_OWNED) XPSHostFreeColorData(1, request);
  if (flags == RM_DATA_LENT) {
    TrackHostBlock(table);
    for (DWORD i = 0; i < n; ++i)
      if (table[i].reserved == int32_t(kFileEntry)) TrackHostBlock(table[i].data);
  }
  Resolve(request, records[0].id, table, sizeof(RMHostThresholdEntry) * RM_HOST_THRESHOLD_ENTRIES, flags);
  return result;
}

// Fires one event per request, unlike ColorDataExtended, and stores the answer at once. A failure
// with one request does not stop the others.
int32_t CCoCoreFilterXpsRender::ColorDataPlain(XPSJob* job, int32_t count, RMResourceRequest* requests) {
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    RMResourceRequest& r = requests[i];
    // Kinds 5 to 8 are skipped without an error, while kinds outside 1 to 9 are reported.
    if (r.kind >= 5 && r.kind <= 8) continue;
    if (r.kind < 1 || r.kind > 9) {
      result = XPS_E_PARAM;
      continue;
    }
    if (r.objectType < 1 || r.objectType > 3) continue;
    DWORD code = 0;
    if (FAILED(MapResourceCode(r.kind, r.code, &code))) continue;
    const bool haveProfiles = SUCCEEDED(CollectColorProfiles(job));
    XpsColorProfileSet* profiles = haveProfiles ? ProfileArgument() : nullptr;
    if (r.kind <= 4) {
      // The same member slot serves each request in turn, so it is reset first to keep values of
      // the previous request out.
      XpsColorResourceRequest& q = colorRequests_[0];
      q = XpsColorResourceRequest{};
      q.header = XpsHeaderFor<XpsColorResourceRequest>();
      q.objectType = DWORD(r.objectType);
      q.intent = IntentCode(r.intent);
      q.objectKind = DWORD(r.kind);
      q.resourceCode = code;
      XpsColorResource* records = nullptr;
      DWORD n = 0;
      // A failed or empty answer is not an error; the request is left as it was.
      if (FAILED(Fire_OnColorResourceRequest(profiles, &q, &records, &n)) || !records || n == 0) continue;
      bool ok = true;
      for (DWORD k = 0; k < n; ++k) ok = ok && XpsHeaderIs<XpsColorResource>(records[k].header);
      if (!ok) {
        result = XPS_E_RMINFO;
        continue;
      }
      // A file that cannot be read leaves only this request unresolved.
      StoreColorResources(records, n, &r);
    } else {
      // Only kind 9 gets here, since 5 to 8 were skipped above.
      XpsScreenResourceRequest& q = screenRequests_[0];
      q = XpsScreenResourceRequest{};
      q.header = XpsHeaderFor<XpsScreenResourceRequest>();
      q.objectType = DWORD(r.objectType);
      q.resourceCode = code;
      q.bitsPerComponent = (uint32_t(r.format) & 0x3F) + 1;
      XpsScreenResource* records = nullptr;
      DWORD n = 0;
      if (FAILED(Fire_OnScreenResourceRequest(profiles, &q, &records, &n)) || !records || n == 0) continue;
      bool ok = true;
      for (DWORD k = 0; k < n; ++k) ok = ok && XpsHeaderIs<XpsScreenResource>(records[k].header);
      if (!ok) {
        result = XPS_E_RMINFO;
        continue;
      }
      const int32_t s = StoreScreenResources(records, n, &r);
      // An unreadable file is not passed on; it has already left an entry without data. Running
      // out of memory is.
      if (s == XPS_E_MEMORY) result = s;
    }
  }
  return result;
}

int32_t CCoCoreFilterXpsRender::XPSHostQueryColorData(XPSJob* job, int32_t count, RMResourceRequest* requests) {
  return useColorResourceEvents_ ? ColorDataPlain(job, count, requests) : ColorDataExtended(job, count, requests);
}

// ---------------------------------------------------------------- type 7

int32_t CCoCoreFilterXpsRender::XPSHostFreeColorData(int32_t count, RMResourceRequest* requests) {
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    RMResourceRequest& r = requests[i];
    if (r.kind < 1 || r.kind > 9) {
      result = XPS_E_PARAM;
      continue;
    }
    if (r.kind >= 5 && r.kind <= 8) continue;
    // Lent data is left alone. It belongs to the answer's provider, or to the blocks tracked by
    // this host.
    if (!(r.dataFlags & RM_DATA_OWNED)) continue;
    // The entries have to be freed before the table that holds their pointers. Unmarked entries
    // point to lent data and are passed over.
    if (r.kind == 9 && r.data) {
      auto* table = static_cast<RMHostThresholdEntry*>(r.data);
      for (int k = 0; k < RM_HOST_THRESHOLD_ENTRIES; ++k)
        if (table[k].reserved == int32_t(kFileEntry)) FreeData(table[k].data);
    }
    FreeData(r.data);
    // Clearing the pointer and the flags makes a second call on the same request do nothing.
    r.data = nullptr;
    r.dataFlags = 0;
  }
  return result;
}

// ---------------------------------------------------------------- files

HRESULT CCoCoreFilterXpsRender::ReadWholeFile(const WCHAR* path, BYTE** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) return E_HANDLE;
  LARGE_INTEGER length{};
  HRESULT hr = S_OK;
  // An empty file counts as a failure, so success means at least one byte. The upper limit matches
  // the signed 32-bit size of a request.
  if (!GetFileSizeEx(file, &length) || length.QuadPart <= 0 || length.QuadPart > INT32_MAX) hr = E_FAIL;
  BYTE* buffer = nullptr;
  if (SUCCEEDED(hr)) {
    buffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, size_t(length.QuadPart)));
    if (!buffer) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    DWORD got = 0;
    // A short read is a failure too, so a caller never gets a buffer with an unfilled tail.
    if (!ReadFile(file, buffer, DWORD(length.QuadPart), &got, nullptr) || got != DWORD(length.QuadPart)) hr = E_FAIL;
  }
  // Reached on success and failure alike, which is why the steps above record their error instead
  // of returning.
  CloseHandle(file);
  if (FAILED(hr)) {
    FreeData(buffer);
    return hr;
  }
  *data = buffer;
  *size = DWORD(length.QuadPart);
  // The buffer now belongs to the caller, who has to free it on the process heap.
  return S_OK;
}

}  // namespace kesh::render
