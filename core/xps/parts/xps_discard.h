// Discard control: the package's discard-control part names, per sentinel page,
// the parts that will not be used once that page is processed; they are removed
// from the part directory then, or dropped as they arrive when late.
#pragma once

#include <cstdint>

#include "core/xps/xps_job.h"

struct XPSDiscardTarget {
  XPSDiscardTarget* next;
  uint64_t nameLength;
  char name[1];
};

struct XPSDiscardSentinel {
  XPSDiscardSentinel* next;
  XPSDiscardTarget* pending;
  int32_t reached;
  uint64_t nameLength;
  char name[1];
};

// Takes over `name` (a block of the job's memory context).
int32_t XPSDiscardControlStart(XPSJob* job, char* name);
int32_t XPSDiscardControlProcess(XPSJob* job, XPSPart** link);
XPSDiscardSentinel* XPSDiscardAdd(XPSJob* job, const char* sentinelPage);
int32_t XPSDiscardSentinelReached(XPSJob* job, const char* pagePartName);
int32_t XPSDiscardEpilog(XPSJob* job);
