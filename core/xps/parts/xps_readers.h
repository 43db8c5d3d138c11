// Helpers shared by the content-types, relationships and discard-control
// readers, which take their parts as they stream in.
#pragma once

#include <cstdint>

#include "core/xps/package/xps_part.h"
#include "core/xps/xps_job.h"

// `rest` is what follows a reader's part name in a new part's name. True when it
// is exactly "/[n].piece" or "/[n].last.piece" (lower case, n decimal, at most
// XPS_PIECE_NUMBER_MAX, like the directory's own piece rule).
bool XPSReaderPieceSuffix(const char* rest, int32_t* number, bool* last);

// Reads one more package entry and drops the part it became, if any.
int32_t XPSReaderReadOneEntry(XPSJob* job);

// A copy of a text from the job's memory context (NULL when out of memory).
char* XPSReaderCopyText(XPSJob* job, const char* text);
