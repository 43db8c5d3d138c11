// Shared by the markup tests over packages, the xps-parse tool, the fuzz target
// and the benchmark: a job over a package opened with the package-input test
// support, root descriptors by name, and the metadata walk.
#pragma once

#include <string>
#include <vector>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_rels.h"
#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"
#include "tests/core/xps/stubs/xps_stubs.h"
#include "tests/core/xps/xps_test_support.h"

struct XPSTestJob {
  XPSTestPackage package;
  XPSJob job{};
  // Print tickets parse into this record (job level, no host).
  XPSPrintTicketSettings settings{};

  XPSTestJob();
  ~XPSTestJob();
  int32_t Open(int fd);
  int32_t OpenMemory(const void* data, size_t size, const XPSHostStreamOptions& options = {});
  // Ends what the readers hold (records, epilogs) and closes the package.
  void Close();
};

// FixedDocumentSequence, FixedDocument, FixedPage, ResourceDictionary,
// Relationships, Types, DiscardControl or PrintTicket; NULL otherwise.
const XPSElementDescriptor* XPSTestRootByName(const char* name);
// The root for a part, from its name (extension); NULL when none fits.
const XPSElementDescriptor* XPSTestRootForPart(const std::string& name);
// XPSParse, dropping any root object.
int32_t XPSTestParsePart(XPSJob* job, XPSPart* part, const XPSElementDescriptor* root);
// Reads the whole package through the arrival callback with relationships
// started for every part as it is filed; adds "ct NAME\tTYPE" for every part and
// "rel SOURCE\tTYPE\tTARGET\tID" for every recorded relationship.
int32_t XPSTestCollectMetadata(XPSTestJob* t, std::vector<std::string>* lines);
