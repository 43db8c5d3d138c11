// The part-arrival callback and the helpers the streamed readers share.
#include "core/xps/xps_job.h"

#include <cstring>

#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_discard.h"
#include "core/xps/parts/xps_readers.h"
#include "core/xps/parts/xps_rels.h"

// Offers an arriving part to the relationships, discard-control and content-types readers in turn,
// once the directory has shown that its name is new. A reader that takes the part clears the slot,
// which ends the chain. The remaining functions parse piece suffixes, pull one directory entry and
// copy text into job memory.
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), "xps\\xps_job", __LINE__, __VA_ARGS__)

int32_t XPSRegisterPart(void* argument, XPSPart** slot) {
  auto* job = static_cast<XPSJob*>(argument);
  const char* name = XPSPartName(*slot);
  XPSPart* stored = nullptr;
  int32_t r = XPSPartDirectoryFind(job->partDirectory, name, &stored);
  if (r == 0) {
    // Both names are read for the message, so it is written before either part is released.
    REPORT(job, XPS_E_CONTAINER, "Found duplicate part name \"%s\" and \"%s\"", name, XPSPartName(stored));
    XPSRelease(stored);
    XPSRelease(*slot);
    *slot = nullptr;
    return XPS_E_CONTAINER;
  }
  if (r != XPS_NOT_FOUND) return r;
  r = XPSRelationshipsProcess(job, slot);
  if (r == 0 && *slot) r = XPSDiscardControlProcess(job, slot);
  if (r == 0 && *slot) r = XPSContentTypesProcess(job, slot);
  if (r != 0 && *slot) {
    // The directory must not file a part whose arrival failed.
    XPSRelease(*slot);
    *slot = nullptr;
  }
  return r;
}

// Accepts "/[12].piece" as 12, not last, and "/[3].last.piece" as 3, last. On false neither output
// has been written.
bool XPSReaderPieceSuffix(const char* rest, int32_t* number, bool* last) {
  if (rest[0] != '/' || rest[1] != '[') return false;
  const char* p = rest + 2;
  int32_t n = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p - '0');
    // Tested after each digit, so n is within the limit whenever the next digit multiplies it by
    // ten.
    if (n > XPS_PIECE_NUMBER_MAX) return false;
    ++p;
  }
  if (p == digits || *p != ']') return false;
  ++p;
  if (strcmp(p, ".piece") == 0) {
    *last = false;
  } else if (strcmp(p, ".last.piece") == 0) {
    *last = true;
  } else {
    return false;
  }
  *number = n;
  return true;
}

int32_t XPSReaderReadOneEntry(XPSJob* job) {
  XPSPart* part = nullptr;
  int32_t r = XPSInputDirectoryRequest(job->partDirectory, nullptr, &part);
  if (part) XPSRelease(part);
  return r;
}

// The caller owns the copy and must handle NULL, the result when the allocation fails.
char* XPSReaderCopyText(XPSJob* job, const char* text) {
  size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(CoreHeapAlloc(job->memoryContext, n, PM_CLASS_XPS, PM_HERE));
  if (copy) memcpy(copy, text, n);
  return copy;
}
