// The print capabilities: the option lists built from what the printer
// reports through the spooler (paper sizes, media types, input bins), and the
// completion of the capabilities document (the worker of IOemPT's slot 9,
// declared in ui/workers.h).
#pragma once

#include <span>

#include "driver/dal_ui.h"
#include "ui/ticket/ptdomhelper.h"
#include "ui/ticket/ptvocab.h"
#include "ui/workers.h"

// One row of a list: the printer's display name (compared whole and
// case-sensitively), the keyword it stands for and, for paper sizes, the
// size in micrometres.
struct PtcListRow {
  const WCHAR* name;
  PtvNs ns;
  const WCHAR* keyword;
  LONG width = 0, height = 0;
};

// The tables, in the order they are searched.
extern const std::span<const PtcListRow> kPtcMediaSizes;  // DC_PAPERNAMES
extern const std::span<const PtcListRow> kPtcMediaTypes;  // DC_MEDIATYPENAMES
extern const std::span<const PtcListRow> kPtcInputBins;   // DC_BINNAMES

// Each appends one option per name the printer reports, in the printer's
// order, to `feature` (which the caller owns), and stops at the first name its
// table does not know. The printer is the context's printer handle; without
// one, or when the spooler cannot answer, nothing is added and S_OK returned.
// The result is that of the last step that ran (a failed option does not stop
// the walk).
HRESULT ptcAddMediaSizeOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature);
HRESULT ptcAddMediaTypeOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature);
HRESULT ptcAddInputBinOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature);
