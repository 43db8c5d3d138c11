// The job test host: the print-ticket test host's queries plus output format,
// colour data and colour resources, and a page callback that applies the
// render filter host's copy rules, pulls every band through XPSRenderBand and
// records one line per side. Also the stand-ins for the page-element layer's
// job services (with injectable failures).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/xps/run/xps_traverse.h"
#include "tests/core/xps/xps_pt_support.h"
#include "tests/core/xps/xps_test_support.h"

// One delivered side.
struct XPSTestSide {
  int32_t pageSequence;
  std::string page;  // names of the Paths drawn on the side, or "pad"
  int32_t backSide;
  int32_t padPage;
  int32_t copies;    // copies the host delivered
  int32_t bandsEmpty = 0, bandsFull = 0, bandsDrawn = 0;
  // The first plane's rows, when the host keeps them.
  std::vector<uint8_t> raster;
  int32_t width = 0, height = 0, rowBytes = 0, bits = 1;
  // Whether any pixel of the rectangle [x0, x1) x [y0, y1) has ink (1-bit or
  // 8-bit subtractive rows).
  bool Inked(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
  std::string Short() const;  // "(1,p1,F)", "(2,pad,B)"
};

struct XPSTestJobHost : XPSTestTicketHost {
  XPSTestJobHost();
  // What no ticket can set: job copies, and the cells of an N-up record.
  uint32_t jobCopies = 1;
  uint32_t nUpPagesPerSheet = 0;  // 0 leaves the record alone
  DLColorFormat format = 0;       // query 0 answer: 1-bit grey
  std::vector<uint32_t> proposedFormats;  // what query 0 was asked with
  uint32_t colorDataChanged = 0;          // query 1 answer
  // Query 5: every record as asked; the offered kinds the host supplies
  // resources for (second list) and those it flags (third list).
  std::vector<std::vector<uint8_t>> objectTypeRecords;
  std::vector<int32_t> ownKinds, flaggedKinds;
  // Queries 6 and 7: every call as (type, size); the answer of query 6; the
  // device profile (kind 4) supplied from a file; supplies and frees counted.
  std::vector<std::pair<uint32_t, uint64_t>> resourceCalls;
  int32_t resourceResult = 0;
  std::string deviceProfilePath;
  int32_t supplied = 0, freed = 0;
  bool skipPadPages = false;
  bool renderBands = true;
  bool keepRasters = false;
  std::string dumpPrefix;         // when set, each side is written as <prefix><n>.pbm/.pgm
  int32_t pageResult = 0;         // what the page callback returns
  int32_t renderResult = 0;       // the first failing XPSRenderBand result
  std::function<void(XPSFinishedPage*)> onPage;
  std::function<void(XPSPrintTicketSettings*)> onAdjust;  // after each query 3
  std::vector<XPSTestSide> sides;
  std::string SidesShort() const;
};

int32_t XPSTestJobQuery(XPSJob* job, uint32_t type, void* buffer, uint64_t size);
int32_t XPSTestJobPageReady(XPSFinishedPage* page);

// The page-element services: failures to inject, and what they saw.
struct XPSTestJobServices {
  int32_t initContextResult = 0;
  int32_t colMgrResult = 0;
  int32_t fontsResult = 0;
  int32_t renderInfoResult = 0;
  int colMgrTerms = 0, fontShutdowns = 0, initContexts = 0, renderInfos = 0;
  bool colMgrCreated = false;
};
XPSTestJobServices& XPSTestServices();

// One whole job over a package in memory, read through the host stream.
struct XPSTestJobRun {
  XPSTestJobRun();
  int32_t Run(const std::vector<uint8_t>& data, const XPSHostStreamOptions& options = {});
  bool Logged(const std::string& text) const;
  std::string Messages() const;

  XPSTestPackage package;
  XPSTestJobHost host;
  XPSErrorActionTable actions{};
  int32_t result = -1;
};

// Path to a generated job fixture.
std::string XPSTestJobFixture(const std::string& name);
