// The print-ticket stand-ins; see xps_pt_support.h.
#include "tests/core/xps/xps_pt_support.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "platform/heap.h"

// ---------------------------------------------------------------- doubles

XPSTestPageDoubles& XPSTestDoubles() {
  // One instance for the whole program; tests set the results here beforehand and read the
  // recorded requests afterwards.
  static XPSTestPageDoubles d;
  return d;
}

int32_t XPSSetPageRenderInfo(XPSJob*, XPSPrintTicketSettings*, XPSPTPageBlock* page) {
  XPSTestPageDoubles& d = XPSTestDoubles();
  // Stored by value, so later changes to the caller's block do not alter what was recorded. A null
  // page leaves no entry, but the configured result is still returned.
  if (page) d.renderInfoBlocks.push_back(*page);
  return d.renderInfoResult;
}

int32_t XPSPrintPage(XPSJob*, XPSPrintTicketSettings*, int32_t padPage) {
  XPSTestDoubles().printPageRequests.push_back(padPage);
  return 0;
}

XPSTestPDI& XPSTestPDIRecorder() {
  static XPSTestPDI r;
  return r;
}

// Assigns fresh values to the two shared recorders rather than replacing them, so references taken
// earlier stay valid.
void XPSTestResetRecorders() {
  XPSTestDoubles() = XPSTestPageDoubles{};
  XPSTestPDIRecorder() = XPSTestPDI{};
}

namespace {

std::string Num(double v) {
  char b[48];
  // Six significant digits hide float noise, but large values turn to exponents: 210000 stays as
  // it is, 1234567 becomes 1.23457e+06. Expected strings in tests have to allow for that.
  snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// Adds one line per call, the name followed by each argument after a space, such as "PDIRmoveto 10
// 20".
void Record(const char* name, std::initializer_list<double> args) {
  std::string line = name;
  for (double a : args) {
    line += ' ';
    line += Num(a);
  }
  XPSTestPDIRecorder().calls.push_back(line);
}

// A null matrix is recorded as the bare name, which sets it apart from a matrix of zeros.
void RecordMatrix(const char* name, const PDIMatrix* m) {
  if (m)
    Record(name, {m->a, m->b, m->c, m->d, m->tx, m->ty});
  else
    Record(name, {});
}

char gDevice;  // what the stand-in device pointer points at

}  // namespace

// The graphics-layer calls of the page setup, recorded.
void PDIRsetPixelRule(PDIState* state, int32_t rule) {
  Record("PDIRsetPixelRule", {double(rule)});
  if (state) state->pixelRule = rule;
}
void PDIRsetmatrix(PDIState* state, const PDIMatrix* m, const PDIMatrix*) {
  RecordMatrix("PDIRsetmatrix", m);
  // The matrix is really stored, so code that reads the state's ctm afterwards sees it. PDIRconcat
  // and PDIRtranslate only record and leave the ctm alone.
  if (state && m) state->ctm = *m;
}
void PDIRconcat(PDIState*, const PDIMatrix* m) { RecordMatrix("PDIRconcat", m); }
void PDIRtranslate(PDIState*, float tx, float ty, PDIMatrix*) { Record("PDIRtranslate", {tx, ty}); }
// Does the real arithmetic and records nothing, since callers use the resulting point. Both
// results are computed before either is written, because Y still needs the old x. With a = 2, c =
// 0 and tx = 10, an x of 5 becomes 20.
void PDIRtransform(PDIState*, float* x, float* y, const PDIMatrix* m) {
  float X = *x * m->a + *y * m->c + m->tx;
  float Y = *x * m->b + *y * m->d + m->ty;
  *x = X;
  *y = Y;
}
void PDIRnewpath(PDIState*) { Record("PDIRnewpath", {}); }
PDIStatus PDIRmoveto(PDIState*, float x, float y) {
  Record("PDIRmoveto", {x, y});
  return 0;
}
PDIStatus PDIRlineto(PDIState*, float x, float y) {
  Record("PDIRlineto", {x, y});
  return 0;
}
PDIStatus PDIRclosepath(PDIState*) {
  Record("PDIRclosepath", {});
  return 0;
}
void PDISetResolution(PDIState*, float x, float y) { Record("PDISetResolution", {x, y}); }
// Answers 0 only if the filler succeeds and leaves the whole callback table zero; a refusal set by
// the test, a filler that returns 0 or a leftover byte gives 1. The call is recorded in each case.
int32_t PDIframedevice(PDIState* state, PDIFrameFiller filler) {
  Record("PDIframedevice", {});
  if (XPSTestPDIRecorder().refuseFrameDevice) return 1;
  PDIFrameCallbacks table;
  // Filled with a nonzero pattern first, so a slot the filler never touches is caught by the scan
  // below just like one it set.
  memset(static_cast<void*>(&table), 0xA5, sizeof table);
  if (filler(state, &table) == 0) return 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (size_t i = 0; i < sizeof table; ++i)
    if (bytes[i] != 0) return 1;  // the filler must leave every slot to the defaults
  return 0;
}
// Nonzero means failure here, unlike PDICreateDevice, where 0 is the refusal. The matrix is read
// without a check, so it must not be null.
int32_t PDIdimensions(PDIState*, int32_t width, int32_t height, DLColorFormat format, const PDIMatrix* m, void*) {
  Record("PDIdimensions", {double(width), double(height), double(format), m->a, m->b, m->c, m->d, m->tx, m->ty});
  return XPSTestPDIRecorder().failDimensions ? 1 : 0;
}
int32_t PDICreateDevice(PDIState* state) {
  Record("PDICreateDevice", {});
  if (XPSTestPDIRecorder().noDevice) return 0;
  // Only the address matters: it gives the state a non-null device pointer. The single char behind
  // it is no real device and must not be used as one.
  state->device.device = reinterpret_cast<DLDevice*>(&gDevice);
  return 1;
}
int32_t PDIRsetCA(PDIState*, float alpha) {
  Record("PDIRsetCA", {alpha});
  return 0;
}
int32_t PDIRsetColor(PDIState* state, const uint8_t* c, int32_t) {
  // Reads four components whatever count is passed, so the caller's array must hold at least four
  // bytes.
  Record("PDIRsetColor", {double(c[0]), double(c[1]), double(c[2]), double(c[3])});
  (void)state;
  return XPSTestPDIRecorder().failColor ? 9 : 0;
}
int32_t PDIRstroke(PDIState* state) {
  // Records the line width in force at the time of the stroke, or 0 without a state, so a test can
  // check the width was set beforehand.
  Record("PDIRstroke", {state ? state->line.lineWidth : 0.0});
  return 0;
}
int32_t PDIRclip(PDIState*) {
  Record("PDIRclip", {});
  return 0;
}
int32_t PDIRinitclip(PDIState*) {
  Record("PDIRinitclip", {});
  return 0;
}

// ---------------------------------------------------------------- JSON

namespace {

// Builds one JSON object member by member. The text gathers in out without its braces, and first
// tracks whether a comma is due; nested objects are built in a Json of their own and added through
// Raw.
struct Json {
  std::string out;
  bool first = true;
  void Key(const char* k) {
    out += first ? "" : ", ";
    first = false;
    out += "\"";
    out += k;
    out += "\": ";
  }
  void U(const char* k, uint64_t v) {
    Key(k);
    out += std::to_string(v);
  }
  void I(const char* k, int64_t v) {
    Key(k);
    out += std::to_string(v);
  }
  void F(const char* k, double v) {
    Key(k);
    // JSON has no notation for NaN or infinity, so these are written as null to keep the output
    // parseable.
    if (std::isfinite(v))
      out += Num(v);
    else
      out += "null";
  }
  void S(const char* k, const char* v) {
    Key(k);
    if (!v) {
      out += "null";
      return;
    }
    out += "\"";
    for (const char* p = v; *p; ++p) {
      // Taken as unsigned because a signed char of 0x80 or above would be negative and fall into
      // the control-character branch. Such bytes are copied unchanged, which keeps UTF-8 text
      // intact.
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += char(c);
      } else if (c < 0x20) {
        char b[8];
        snprintf(b, sizeof b, "\\u%04x", c);
        out += b;
      } else {
        out += char(c);
      }
    }
    out += "\"";
  }
  // Shows only whether a pointer is set, since a printed address would differ from run to run and
  // spoil comparisons.
  void P(const char* k, const void* v) {
    Key(k);
    out += v ? "\"set\"" : "null";
  }
  // The value goes in unquoted and unescaped, so it must already be valid JSON.
  void Raw(const char* k, const std::string& v) {
    Key(k);
    out += v;
  }
  // Adds the braces to a copy and leaves out untouched; an object without members gives {}.
  std::string Done() { return "{" + out + "}"; }
};

std::string MatrixJson(const PDIMatrix& m) {
  Json j;
  j.F("a", m.a);
  j.F("b", m.b);
  j.F("c", m.c);
  j.F("d", m.d);
  j.F("tx", m.tx);
  j.F("ty", m.ty);
  j.I("serial", m.serial);
  return j.Done();
}

std::string NUpJson(const XPSPTNUp& n) {
  Json j;
  j.U("enabled", n.enabled);
  j.U("direction", n.direction);
  j.U("pagesPerSheet", n.pagesPerSheet);
  return j.Done();
}

// An absent list prints as null. Ranges 1 to 3 and 5 to 5 print as [[1, 3], [5, 5]].
std::string RangesJson(const XPSPTPageRange* r) {
  if (!r) return "null";
  std::string s = "[";
  // The cap lets the dump end even if the links form a loop.
  for (int i = 0; r && i < 10000; r = r->next, ++i)
    s += (i ? ", [" : "[") + std::to_string(r->first) + ", " + std::to_string(r->last) + "]";
  return s + "]";
}

// Shared by the job's document defaults and the current document, so both appear with the same
// keys and can be compared directly.
std::string DocumentJson(const XPSPTDocumentBlock& d) {
  Json j;
  j.P("ticket", d.ticket);
  j.Raw("page", XPSTestPageBlockJson(d.page));
  j.U("collate", d.collate);
  j.U("copies", d.copies);
  j.Raw("nUp", NUpJson(d.nUp));
  j.U("duplex", d.duplex);
  j.Raw("pageRanges", RangesJson(d.pageRanges));
  j.U("pageNumber", d.pageNumber);
  j.U("pagesSetUp", d.pagesSetUp);
  return j.Done();
}

}  // namespace

// Keys follow a fixed order, so equal blocks give equal strings and tests can compare dumps as
// text.
std::string XPSTestPageBlockJson(const XPSPTPageBlock& b) {
  Json j;
  j.P("ticket", b.ticket);
  j.U("borderless", b.borderless);
  j.U("colorManagement", b.colorManagement);
  j.U("intent", b.intent);
  j.S("deviceProfileUri", b.deviceProfileUri);
  j.U("deviceColorSpaceUsage", b.deviceColorSpaceUsage);
  j.S("blendProfileUri", b.blendProfileUri);
  j.U("blendColorSpace", b.blendColorSpace);
  j.S("sourceProfileUri", b.sourceProfileUri);
  j.U("sourceColorProfile", b.sourceColorProfile);
  j.Raw("matrix", MatrixJson(b.matrix));
  {
    // The nested object needs its own comma state, hence a separate builder in a scope of its own.
    Json m;
    m.I("id", b.media.id);
    m.U("rotated", b.media.rotated);
    // Printed as signed, so an unset size of 0xFFFFFFFF reads as -1.
    m.I("width", int32_t(b.media.width));
    m.I("height", int32_t(b.media.height));
    m.I("imageableWidth", b.media.imageableWidth);
    m.I("imageableHeight", b.media.imageableHeight);
    m.U("imageableX", b.media.imageableX);
    m.U("imageableY", b.media.imageableY);
    j.Raw("media", m.Done());
  }
  j.I("pixelWidth", b.pixelWidth);
  j.I("pixelHeight", b.pixelHeight);
  {
    Json t;
    t.U("id", b.mediaType.id);
    t.U("coating", b.mediaType.coating);
    t.U("material", b.mediaType.material);
    t.U("prePrinted", b.mediaType.prePrinted);
    t.U("prePunched", b.mediaType.prePunched);
    t.U("recycled", b.mediaType.recycled);
    t.F("weight", b.mediaType.weight);
    j.Raw("mediaType", t.Done());
  }
  j.U("orientation", b.orientation);
  j.U("outputColor", b.outputColor);
  j.I("deviceBitsPerPixel", b.deviceBitsPerPixel);
  j.I("driverBitsPerPixel", b.driverBitsPerPixel);
  j.U("copies", b.copies);
  j.I("resolutionX", b.resolutionX);
  j.I("resolutionY", b.resolutionY);
  j.U("qualitativeResolution", b.qualitativeResolution);
  j.U("scaling", b.scaling);
  j.U("scaleOffsetAlignment", b.scaleOffsetAlignment);
  j.I("offsetWidth", b.offsetWidth);
  j.I("offsetHeight", b.offsetHeight);
  j.F("scaleWidth", b.scaleWidth);
  j.F("scaleHeight", b.scaleHeight);
  j.U("opaque", b.opaque);
  return j.Done();
}

// Dumps the whole record: the job, document and page levels, the last page, then the duplex and
// n-up state. Pointers to the ticket and the parse tree appear only as set or null.
std::string XPSTestSettingsJson(const XPSPrintTicketSettings& s) {
  Json j;
  j.F("fixedPageWidth", s.fixedPageWidth);
  j.F("fixedPageHeight", s.fixedPageHeight);
  j.U("deviceResolutionX", s.deviceResolutionX);
  j.U("deviceResolutionY", s.deviceResolutionY);
  {
    Json b;
    b.P("ticket", s.job.ticket);
    b.Raw("document", DocumentJson(s.job.document));
    b.U("collate", s.job.collate);
    b.U("copies", s.job.copies);
    b.U("duplex", s.job.duplex);
    b.Raw("nUp", NUpJson(s.job.nUp));
    b.S("optimalProfile", s.job.optimalProfile);
    b.S("optimalProfilePath", s.job.optimalProfilePath);
    b.U("pageOrder", s.job.pageOrder);
    b.U("documentsFinished", s.job.documentsFinished);
    b.U("pagesSetUp", s.job.pagesSetUp);
    b.U("streamOrder", s.job.streamOrder);
    j.Raw("job", b.Done());
  }
  j.Raw("document", DocumentJson(s.document));
  j.Raw("page", XPSTestPageBlockJson(s.page));
  j.Raw("lastPage", XPSTestPageBlockJson(s.lastPage));
  j.U("duplexOn", s.duplexOn);
  j.U("duplexFlip", s.duplexFlip);
  j.U("nUpActive", s.nUpActive);
  j.I("nUpCellsUsed", s.nUpCellsUsed);
  j.I("nUpPagesPerSheet", s.nUpPagesPerSheet);
  j.I("nUpColumns", s.nUpColumns);
  j.I("nUpRows", s.nUpRows);
  j.U("nUpCellWidth", s.nUpCellWidth);
  j.U("nUpCellHeight", s.nUpCellHeight);
  j.I("nUpStartColumn", s.nUpStartColumn);
  j.I("nUpStartRow", s.nUpStartRow);
  j.I("nUpColumn", s.nUpColumn);
  j.I("nUpRow", s.nUpRow);
  j.Raw("sheetMatrix", MatrixJson(s.sheetMatrix));
  j.P("parseTree", s.parseTree);
  j.U("level", s.level);
  return j.Done();
}

// ---------------------------------------------------------------- environment

XPSTicketEnv::XPSTicketEnv() : logBuffer(1 << 16) {
  // The heap has to exist before the context is initialised on it, and the context before the
  // settings are allocated from it below.
  heap = HeapCreate(0, 0, 0);
  ctx.heap = heap;
  PMContextInit(&ctx);
  PMContextSetup(&ctx);
  job.memoryContext = &ctx;
  // The log lives inside logBuffer, so that vector must not be resized while the job points at it.
  auto* log = reinterpret_cast<XPSErrorLog*>(logBuffer.data());
  XPSErrorLogInit(log, int32_t(logBuffer.size()));
  XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
  // A plain function pointer cannot capture this object, so the address of the message list
  // travels in the log's callback context and is copied back out for each message. As the job also
  // points at members of this object, it must stay where it was built.
  log->printCallback = [](uint32_t, void* context, const char* message) {
    std::vector<std::string>* sink;
    memcpy(&sink, context, sizeof sink);
    sink->push_back(message);
  };
  std::vector<std::string>* self = &messages;
  memcpy(log->callbackContext, &self, sizeof self);
  job.errorLog = log;
  XPSErrorActionTableInit(&actions);
  job.errorActions = &actions;
  settings = static_cast<XPSPrintTicketSettings*>(CoreHeapAlloc(&ctx, XPSPTSettingsSize(), PM_CLASS_XPS, PM_HERE));
  // Zeroed so that the level starts at 0, which FinishAll reads even if no ticket was ever parsed.
  memset(static_cast<void*>(settings), 0, sizeof *settings);
  job.ticketSettings = settings;
  job.hostData = &host;
  job.hostQuery = XPSTestHostQuery;
  pdi.memory = &ctx;
  pdi.device.currentFormat = DL_FORMAT_NONE;
  pdi.line.lineWidth = 1;
  job.pdiState = &pdi;
  // The recorders are shared by the whole program, so a new environment also wipes what an earlier
  // one recorded.
  XPSTestResetRecorders();
}

void XPSTicketEnv::FinishAll() {
  if (!settings) return;
  // Goes from the current level down to the job, so level 2 finishes 2, 1 and 0. The starting
  // level is read once, before any finish call can change it.
  for (int level = int(settings->level); level >= 0; --level) XPSPrintTicketFinish(&job, uint32_t(level));
}

// Tear-down runs opposite to construction: finishing the tickets still needs the settings, freeing
// the settings needs the context, and the heap beneath them goes last.
XPSTicketEnv::~XPSTicketEnv() {
  FinishAll();
  CoreHeapFree(settings);
  PMContextTerm(&ctx);
  HeapDestroy(static_cast<HANDLE>(heap));
}

// Matches any part of a message, so a test can look for an error name without the full wording.
bool XPSTicketEnv::Logged(const std::string& text) const {
  for (const std::string& m : messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

std::string XPSTicketEnv::Messages() const {
  std::string s;
  for (const std::string& m : messages) s += m + "\n";
  return s;
}

// Counts the heap as a whole, so a leak check has to compare with a figure taken earlier, not with
// zero.
size_t XPSTicketEnv::BlocksInUse() const { return KeshHeapBlocksInUse(static_cast<HANDLE>(heap)); }

// Wraps the content in a ticket root that declares the prefixes psf, psk, xsi, xsd and k. The
// content is inserted as it stands, so it must be well-formed markup with special characters
// already escaped.
std::string XPSTestTicket(const std::string& content) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket version=\"1\" xmlns:psf=\"") +
         XPSNS_PSF + "\" xmlns:psk=\"" + XPSNS_PSK + "\" xmlns:xsi=\"" + XPSNS_XSI + "\" xmlns:xsd=\"" + XPSNS_XSD +
         "\" xmlns:k=\"" + XPSNS_PRIVATE + "\">" + content + "</psf:PrintTicket>";
}
