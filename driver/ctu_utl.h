// The printer-data UI values: ten 32-bit settings that keshpanel keeps in the
// printer's data rather than in a DEVMODE, addressed by UI value ids 10-19.
// Both the printer-description reader (id 13, the driver kind) and keshpanel
// call them, so they live beside the settings layer's dalGetRegistry.
#pragma once

#include "driver/dal.h"

enum : DWORD {
  CTU_REG_DEVUIHIDEFLAGS = 10,
  CTU_REG_DOCUIHIDEFLAGS = 11,
  CTU_REG_UIHIDECAPABILITY = 12,
  CTU_REG_DRIVERPDL = 13,  // through dalGetRegistry / dalSaveRegistry
  CTU_REG_CUSTOMWIDMIN = 14,
  CTU_REG_CUSTOMWIDMAX = 15,
  CTU_REG_CUSTOMLENMIN = 16,
  CTU_REG_CUSTOMLENMAX = 17,
  CTU_REG_AUTOCONFIGSUPPORT = 18,
  CTU_REG_GENERICKMWSSUPPORT = 19,
};

// Reads UI value `id` through the printer handle of settings item 169. S_OK, or
// E_FAIL (traced for a context without a printer handle or an unknown id; a
// missing value is not traced) with *value left as it was.
HRESULT ctuGetRegistry(DALHANDLE context, DWORD id, DWORD* value);
// Writes UI value `id` as REG_DWORD; S_OK or E_FAIL (traced).
HRESULT ctuSaveRegistry(DALHANDLE context, DWORD id, DWORD value);

// Fills the UI values 10-19 of a newly installed printer from its description
// and the model-dependency XML. `deviceValue` and `documentValue` are the UI
// plug-in object's cached values 10 and 11: a cached 0 is decided here and
// stored back. `version` is the plug-in interface version it was asked for,
// `helperKind` the kind of the core driver's helper it holds. S_OK, or E_FAIL
// (traced) when the printer, its driver record or its description cannot be had.
HRESULT ctuPrinterInitialize(const WCHAR* printerName, DWORD* deviceValue, DWORD* documentValue, DWORD version,
                             DWORD helperKind);
