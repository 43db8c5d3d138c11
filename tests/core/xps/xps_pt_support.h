// Stand-ins for the print-ticket tests and the xps-ticket tool: a test host
// that answers the job-defaults and ticket-adjust queries, doubles of the page
// render information and the pad-page request, a recording graphics layer for
// the page setup, the settings record as JSON, and a ticket environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/state/pdistate.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"

// The Print Schema keywords namespace as text, for expected messages.
#define XPS_TEST_PSK "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"

// ---------------------------------------------------------------- test host

struct XPSTestTicketHost {
  uint32_t streamOrder = 120;        // WellOrdered; NotWellOrdered is 121
  bool hasPerUserTicket = false;
  std::string perUserTicket;
  bool perPage = false;              // parse the per-user ticket again at every level
  int16_t defaultResolution = 600;   // both axes of the job defaults
  uint32_t marginX = 0, marginY = 0; // printable margins, microns
  // What the per-user ticket said of the media size.
  uint32_t userMediaWidth = 0, userMediaHeight = 0;
  // Runs after the job defaults, for the fields no ticket reaches.
  std::function<void(XPSPrintTicketSettings*)> afterDefaults;
  int queries[8] = {};
};

// The host query callback; the job's hostData is the XPSTestTicketHost.
int32_t XPSTestHostQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size);

// ---------------------------------------------------------------- doubles

struct XPSTestPageDoubles {
  int32_t renderInfoResult = 0;
  std::vector<XPSPTPageBlock> renderInfoBlocks;  // each page block received
  std::vector<int32_t> printPageRequests;        // the pad flag of each request
};
XPSTestPageDoubles& XPSTestDoubles();

// The recording graphics layer: one line per call, "name a b c ...".
struct XPSTestPDI {
  std::vector<std::string> calls;
  bool refuseFrameDevice = false;
  bool failDimensions = false;
  bool noDevice = false;
  bool failColor = false;
};
XPSTestPDI& XPSTestPDIRecorder();
void XPSTestResetRecorders();

// ---------------------------------------------------------------- JSON

// The settings record with its own field names; pointers as null or their text.
std::string XPSTestSettingsJson(const XPSPrintTicketSettings& s);
std::string XPSTestPageBlockJson(const XPSPTPageBlock& b);

// ---------------------------------------------------------------- environment

struct XPSTicketEnv {
  XPSTicketEnv();
  ~XPSTicketEnv();
  XPSTicketEnv(const XPSTicketEnv&) = delete;
  XPSTicketEnv& operator=(const XPSTicketEnv&) = delete;

  int32_t Begin(uint32_t level) { return XPSPrintTicketSetLevel(&job, level); }
  int32_t Finish(uint32_t level) { return XPSPrintTicketFinish(&job, level); }
  int32_t Parse(const std::string& ticket) {
    return XPSParsePrintTicketBuffer(&job, ticket.data(), int32_t(ticket.size()));
  }
  int32_t Query(uint32_t type) { return XPSTestHostQuery(&job, type, settings, XPS_PT_SETTINGS_SIZE); }
  // Finishes whatever levels are still open, innermost first.
  void FinishAll();
  bool Logged(const std::string& text) const;
  std::string Messages() const;
  size_t BlocksInUse() const;

  void* heap = nullptr;
  PMContext ctx{};
  XPSJob job{};
  XPSErrorActionTable actions{};
  XPSPrintTicketSettings* settings = nullptr;
  XPSTestTicketHost host;
  PDIState pdi{};
  std::vector<char> logBuffer;
  std::vector<std::string> messages;
};

// A ticket document around the given content, with the usual prefixes bound
// (psf, psk, xsi, xsd) and k for the driver's own namespace.
std::string XPSTestTicket(const std::string& content);

// A ParameterInit with one Value, and a Feature with one named Option.
inline std::string XPSTestParam(const std::string& name, const std::string& value,
                                const std::string& type = "xsd:integer") {
  return "<psf:ParameterInit name='psk:" + name + "'><psf:Value xsi:type='" + type + "'>" + value +
         "</psf:Value></psf:ParameterInit>";
}
inline std::string XPSTestFeature(const std::string& name, const std::string& option, const std::string& inner = "") {
  return "<psf:Feature name='psk:" + name + "'><psf:Option name='psk:" + option + "'>" + inner +
         "</psf:Option></psf:Feature>";
}
// A ScoredProperty with one Value.
inline std::string XPSTestScored(const std::string& name, const std::string& value,
                                 const std::string& type = "xsd:integer") {
  return "<psf:ScoredProperty name='psk:" + name + "'><psf:Value xsi:type='" + type + "'>" + value +
         "</psf:Value></psf:ScoredProperty>";
}
