// See xps_color_support.h.
#include "tests/core/xps/xps_color_support.h"

#include <cstring>

#include "core/pdi/pdidevice.h"
#include "core/pdi/pdigstate.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_rels.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

// Wraps the caller's parts in an in-memory package and puts a job, graphics state, colour manager
// and ticket settings around it, so that colours can be followed to the page device. The
// constructor prepares all this and keeps the first failure in startResult. StartPage then makes
// the device and swaps its colour setter for RecordColour, which finds its job through gRecording,
// so one job records at a time. SetColour relies on that swap for the bytes it returns.
const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"icc\" ContentType=\"application/vnd.ms-color.iccprofile\" />"
    "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\" />"
    "<Default Extension=\"ttc\" ContentType=\"application/vnd.ms-opentype\" />"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />"
    "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\" />"
    "<Default Extension=\"bin\" ContentType=\"application/octet-stream\" /></Types>";

// The device's colour setter, recording into the job that owns the device.
XPSTestColourJob* gRecording = nullptr;
DLStatus RecordColour(DLDevice* d, const uint8_t* colour) {
  XPSTestColourJob* j = gRecording;
  j->colours.emplace_back(colour, colour + DLFormatComponents(d->colorFormat));
  return j->deviceSetColor(d, colour);
}

}  // namespace

XPSTestColourJob::XPSTestColourJob(std::vector<std::pair<std::string, std::string>> parts,
                                   const XPSHostStreamOptions& options) {
  parts.insert(parts.begin(), {"[Content_Types].xml", kContentTypes});
  zip = XPSTestStoredZip(parts);
  startResult = package.OpenMemory(zip.data(), zip.size(), options);
  XPSErrorActionTableInit(&actions);
  job.memoryContext = &package.ctx;
  job.schemaHandlers = XPSStubSchemaHandlers();
  job.hostData = &host;
  job.hostQuery = XPSTestJobQuery;
  job.errorLog = package.log;
  job.errorActions = &actions;
  // The job takes over the part directory here; clearing package.dir leaves its release to this
  // destructor.
  job.partDirectory = package.dir;
  package.dir = nullptr;
  if (job.partDirectory) XPSPartDirectorySetArrivalCallback(job.partDirectory, XPSRegisterPart, &job);
  state = PDICreateState(&package.ctx);
  job.pdiState = state;
  state->host = &job;
  state->contextKind = 6;
  PDIGStateInit(state);
  // Fallible steps run only while startResult is 0, so the first error survives, while the plain
  // ones run regardless and leave the destructor a state to tear down.
  if (startResult == 0) startResult = PDIRprolog(state, 100, 0, XPSInitContext);
  PDISetTransparency(state, 1);
  if (startResult == 0) startResult = XPSColMgrInit(&job);
  settings = static_cast<XPSPrintTicketSettings*>(
      CoreHeapAlloc(&package.ctx, XPSPTSettingsSize(), PM_CLASS_GRAPHICS, PM_HERE));
  memset(static_cast<void*>(settings), 0, XPSPTSettingsSize());
  job.ticketSettings = settings;
  page.resolutionX = page.resolutionY = 600;
  page.pixelWidth = page.pixelHeight = 64;
  // XPS units are 1/96 inch, so 600 dpi gives 600 / 96 = 6.25 pixels per unit; the 64-pixel page
  // is 10.24 units wide.
  page.matrix = PDIMatrix{6.25f, 0, 0, 6.25f, 0, 0, 0};
}

XPSTestColourJob::~XPSTestColourJob() {
  EndPage();
  if (job.colorManager) XPSColMgrTerm(&job, 1);
  PDIGStateTerm(state);
  PDIRepilog(state);
  PDIDestroyState(state);
  XPSDiscardEpilog(&job);
  XPSContentTypeEpilog(&job);
  // If finishing fails and the record still heads the list, the head is moved on by hand;
  // otherwise this loop would take the same record forever.
  while (XPSRelationships* r = job.relationshipsList)
    if (XPSRelationshipsFinish(r) != 0 && job.relationshipsList == r) job.relationshipsList = r->next;
  if (job.partDirectory) {
    // The callback's argument points into this object, so it is removed before the directory is
    // released.
    XPSPartDirectorySetArrivalCallback(job.partDirectory, nullptr, nullptr);
    XPSRelease(job.partDirectory);
  }
  CoreHeapFree(settings);
  // Another job may have started a page since; its registration is then left alone.
  if (gRecording == this) gRecording = nullptr;
}

int32_t XPSTestColourJob::SetUp() {
  settings->job.pagesSetUp++;
  return XPSSetPageRenderInfo(&job, settings, &page);
}

int32_t XPSTestColourJob::StartPage() {
  int32_t r = SetUp();
  if (r == 0) r = XPSSetupPageDevice(&job, settings, &page);
  if (r != 0) return r;
  DLDevice* d = state->device.device;
  // Clearing and swapping come after the page set-up, so colours set during it are not recorded.
  colours.clear();
  deviceSetColor = d->operations.DLSetColor;
  d->operations.DLSetColor = RecordColour;
  gRecording = this;
  return 0;
}

void XPSTestColourJob::EndPage() {
  DLDevice* d = nullptr;
  PDIFinishPage(state, &d, nullptr);
  if (d) CoreRefRelease(d);
}

bool XPSTestColourJob::Logged(const std::string& text) const {
  return package.AllMessages().find(text) != std::string::npos;
}

int32_t XPSTestColourJob::Parse(const char* text, RMColorSpec* spec) {
  XPSParser parser{};
  parser.job = &job;
  parser.partName = "Documents/1/Pages/1.fpage";
  return XPSParseColor(&parser, text, spec);
}

int32_t XPSTestColourJob::SetColour(const char* text, int32_t objectType, std::vector<uint8_t>* bytes) {
  RMColorSpec spec{};
  int32_t r = Parse(text, &spec);
  // Emptied after parsing, so a failed parse yields no bytes rather than those of an earlier call.
  colours.clear();
  if (r == 0) r = XPSSetColor(&job, nullptr, objectType, &spec);
  if (bytes) *bytes = colours.empty() ? std::vector<uint8_t>{} : colours.back();
  return r;
}
