// The print-ticket test host: job defaults, ticket adjustment and the
// FixedPage match (queries 2, 3 and 4); see xps_pt_support.h.
#include <cmath>
#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "tests/core/xps/xps_pt_support.h"

// ---------------------------------------------------------------- test host

namespace {

// Answers a job's print-ticket queries by editing the settings record in the caller's buffer.
// XPSTestHostQuery counts and checks a query, then passes it to JobDefaults, AdjustTicket or
// FixedPageMatch. JobDefaults zeroes the record, so it has to run before the other two.
// AdjustTicket fills in the block of the current level and borrows from the level above, so levels
// are to be adjusted from the job downwards. FixedPageMatch then compares the page's size with the
// media already settled in the page block.
struct Paper {
  int32_t id;
  uint32_t width, height;
};
// Sizes are in micrometres (210000 is 210 mm). The first entry doubles as the fallback size in
// SetMedia.
constexpr Paper kPapers[] = {{PTO_ISOA4, 210000, 297000}, {PTO_NorthAmericaLetter, 215900, 279400}};

XPSPTPageBlock* BlockAt(XPSPrintTicketSettings* s, uint32_t level) {
  return level == 0 ? &s->job.document.page : level == 1 ? &s->document.page : &s->page;
}

// Settles the media size of the current level, then derives the imageable area from it and the
// host's margins.
void SetMedia(XPSTestTicketHost* host, XPSPrintTicketSettings* s) {
  XPSPTPageBlock* block = BlockAt(s, s->level);
  XPSPTMediaSize& m = block->media;
  if (m.id == 0) {
    if (s->level == 0) {
      m.id = PTO_ISOA4;
      m.width = kPapers[0].width;
      m.height = kPapers[0].height;
    } else {
      // A document or page without a size takes the enclosing level's.
      m = BlockAt(s, s->level - 1)->media;
      // The copied block brings its imageable area along, so nothing is recomputed; this relies on
      // the enclosing level having been adjusted already.
      return;
    }
  }
  bool named = false;
  for (const Paper& p : kPapers) {
    if (p.id == m.id) {
      m.width = p.width;
      m.height = p.height;
      named = true;
    }
  }
  // A custom size leaves here with its dimensions and imageable fields as they stand, without
  // fallback or margins.
  if (m.id == PTO_PSCustomMediaSize) return;
  // For an id not in the table, 0 and 0xFFFFFFFF both count as no dimension. One such side
  // replaces both, so a width is never paired with a height from another paper.
  if (!named && (m.width == 0 || m.width == 0xFFFFFFFFu || m.height == 0 || m.height == 0xFFFFFFFFu)) {
    m.width = kPapers[0].width;
    m.height = kPapers[0].height;
  }
  m.imageableX = host->marginX;
  m.imageableY = host->marginY;
  // Widened to 64 bits because the width is unsigned and the subtraction could wrap. With a margin
  // of 5000, a width of 210000 leaves 200000.
  m.imageableWidth = int32_t(int64_t(m.width) - 2 * int64_t(host->marginX));
  m.imageableHeight = int32_t(int64_t(m.height) - 2 * int64_t(host->marginY));
}

int32_t JobDefaults(XPSJob* job, XPSTestTicketHost* host, XPSPrintTicketSettings* s) {
  memset(static_cast<void*>(s), 0, sizeof *s);
  // A negative default resolution becomes 0 in these unsigned fields, while the page block below
  // keeps the negative value.
  s->deviceResolutionX = s->deviceResolutionY = uint16_t(host->defaultResolution < 0 ? 0 : host->defaultResolution);
  s->nUpPagesPerSheet = 1;
  s->job.copies = 1;
  s->job.document.copies = 1;
  s->job.document.duplex = PTO_OneSided;
  XPSPTPageBlock& page = s->job.document.page;
  page.copies = 1;
  page.resolutionX = page.resolutionY = host->defaultResolution;
  page.scaling = PTO_FitApplicationMediaSizeToPageMediaSize;
  page.scaleOffsetAlignment = PTO_Center;
  s->job.streamOrder = host->streamOrder;
  int32_t r = 0;
  if (host->hasPerUserTicket) {
    r = XPSParsePrintTicketBuffer(job, host->perUserTicket.data(), int32_t(host->perUserTicket.size()));
    // The user's media size is noted on the host and then cleared along with the orientation, so a
    // later level 0 adjustment finds id 0 and picks A4.
    host->userMediaWidth = page.media.width;
    host->userMediaHeight = page.media.height;
    page.orientation = 0;
    page.media.id = 0;
    page.media.width = page.media.height = 0;
  }
  // Runs last, even when the user's ticket failed to parse, so the hook has the final say over the
  // defaults.
  if (host->afterDefaults) host->afterDefaults(s);
  return r;
}

int32_t AdjustTicket(XPSJob* job, XPSTestTicketHost* host, XPSPrintTicketSettings* s) {
  if (host->perPage && host->hasPerUserTicket)
    XPSParsePrintTicketBuffer(job, host->perUserTicket.data(), int32_t(host->perUserTicket.size()));
  if (s->level > 2) return 0;
  SetMedia(host, s);
  if (s->level == 0 && s->job.duplex == 0) s->job.duplex = PTO_OneSided;
  if (s->level == 1) {
    // The document's own duplex option, else the job's.
    if (s->document.duplex == 0) s->document.duplex = s->job.duplex ? s->job.duplex : uint32_t(PTO_OneSided);
    uint32_t d = s->document.duplex;
    // Either two-sided option turns duplex on; only the short edge also sets the flip.
    s->duplexOn = (d == PTO_TwoSidedLongEdge || d == PTO_TwoSidedShortEdge) ? 1 : 0;
    s->duplexFlip = d == PTO_TwoSidedShortEdge ? 1 : 0;
    if (s->document.collate == 0) s->document.collate = PTO_Collated;
  }
  return 0;
}

// Pixels of a length at a resolution, or false when the value is no usable number.
bool ToPixels(double length, double perInch, int16_t resolution, int64_t* out) {
  // For example, 816 units at 96 per inch and a resolution of 600 give 816 / 96 * 600 = 5100
  // pixels.
  double v = length / perInch * double(resolution);
  // Checked before the cast, since converting a NaN or an out-of-range double to an integer is
  // undefined.
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return false;
  *out = int64_t(v);
  return true;
}

// When page and media agree within 4 pixels on both sides, upright or exchanged, the media takes
// the page's exact size and scaling becomes fit-to-media. Only PTO_None is considered, so a second
// query on the same block changes nothing.
int32_t FixedPageMatch(XPSPrintTicketSettings* s) {
  XPSPTPageBlock& b = s->page;
  if (b.scaling != PTO_None) return 0;
  int64_t fw, fh, mw, mh;
  if (!ToPixels(s->fixedPageWidth, 96.0, b.resolutionX, &fw) || !ToPixels(s->fixedPageHeight, 96.0, b.resolutionY, &fh) ||
      !ToPixels(double(b.media.width), 25400.0, b.resolutionX, &mw) ||
      !ToPixels(double(b.media.height), 25400.0, b.resolutionY, &mh))
    return 0;
  auto near = [](int64_t a, int64_t c) { return a - c <= 4 && c - a <= 4; };
  bool same = near(fw, mw) && near(fh, mh);
  bool exchanged = !same && near(fw, mh) && near(fh, mw);
  if (!same && !exchanged) return 0;
  // One 96th of an inch is 264.58333 micrometres; the half makes the later truncation round. A
  // width of 816 gives 215900.497, stored as 215900.
  double w = double(s->fixedPageWidth) * 264.58333 + 0.5, h = double(s->fixedPageHeight) * 264.58333 + 0.5;
  // Phrased as a negated range so that a NaN fails it too, ahead of the unsigned casts.
  if (!(w >= 0 && w <= double(UINT32_MAX) && h >= 0 && h <= double(UINT32_MAX))) return 0;
  // On an exchanged match the sides are swapped, which keeps the media in its own orientation.
  b.media.width = uint32_t(exchanged ? h : w);
  b.media.height = uint32_t(exchanged ? w : h);
  b.media.imageableWidth = int32_t(int64_t(b.media.width) - 2 * int64_t(b.media.imageableX));
  b.media.imageableHeight = int32_t(int64_t(b.media.height) - 2 * int64_t(b.media.imageableY));
  b.scaling = PTO_FitApplicationMediaSizeToPageMediaSize;
  return 0;
}

}  // namespace

int32_t XPSTestHostQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size) {
  if (!job || !buffer) return XPS_E_PARAM;
  auto* host = static_cast<XPSTestTicketHost*>(job->hostData);
  // Counted before the checks below, so unsupported types and wrong buffer sizes show up in the
  // counts as well.
  if (type < 8 && host) host->queries[type]++;
  if (type < 2 || type > 4) return XPS_NOT_FOUND;
  if (size != XPS_PT_SETTINGS_SIZE) return XPS_E_UNDEFINED;
  auto* s = static_cast<XPSPrintTicketSettings*>(buffer);
  // Stands in when the job has no host data; whatever is written to it is lost when the call
  // returns.
  XPSTestTicketHost defaults;
  if (!host) host = &defaults;
  switch (type) {
    case 2: return JobDefaults(job, host, s);
    case 3: return AdjustTicket(job, host, s);
    default: return FixedPageMatch(s);
  }
}

