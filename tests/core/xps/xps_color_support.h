// A job for the colour glue's tests and benchmark: a package in memory, the
// job test host answering the colour queries, the real colour manager, and a
// page device on demand whose colours are recorded as they reach it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/xps/page/xps_color.h"
#include "core/xps/ticket/xps_printticket.h"
#include "tests/core/xps/xps_job_host.h"

struct XPSTestColourJob {
  // Parts besides "[Content_Types].xml", which declares .icc and .bin.
  explicit XPSTestColourJob(std::vector<std::pair<std::string, std::string>> parts = {},
                            const XPSHostStreamOptions& options = {});
  ~XPSTestColourJob();
  XPSTestColourJob(const XPSTestColourJob&) = delete;
  XPSTestColourJob& operator=(const XPSTestColourJob&) = delete;

  XPSColMgr* cm() { return static_cast<XPSColMgr*>(job.colorManager); }
  // The page set-up as the ticket code runs it; then the page device.
  int32_t SetUp();
  int32_t StartPage();
  void EndPage();
  bool Logged(const std::string& text) const;
  // A colour text parsed as on the page Documents/1/Pages/1.fpage.
  int32_t Parse(const char* text, RMColorSpec* spec);
  // Parses and sets one colour; the bytes that reached the device.
  int32_t SetColour(const char* text, int32_t objectType, std::vector<uint8_t>* bytes);

  std::vector<uint8_t> zip;
  XPSTestPackage package;
  XPSTestJobHost host;
  XPSErrorActionTable actions{};
  XPSJob job{};
  PDIState* state = nullptr;
  XPSPrintTicketSettings* settings = nullptr;
  XPSPTPageBlock page{};
  int32_t startResult = 0;  // of opening the package and the first manager
  // Colours that reached the page device, in order.
  std::vector<std::vector<uint8_t>> colours;
  DLStatus (*deviceSetColor)(DLDevice*, const uint8_t*) = nullptr;
};
