// Discard control: sentinel pages and the parts that wait for them.
#include "core/xps/parts/xps_discard.h"

#include <strings.h>

#include <cstring>

#include "core/xps/markup/xps_markup.h"
#include "core/xps/markup/xps_schema.h"
#include "core/xps/package/xps_piece.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/parts/xps_readers.h"

// Drops package parts once the page named as their sentinel has been reached. The discard control
// part is fed to a parser, whole or in pieces, and XPSDCDiscardStart files each accepted target
// under its sentinel. XPSDiscardSentinelReached then removes that sentinel's targets from the part
// directory; those that cannot be removed go to the immediate-discard list, which
// XPSDiscardControlProcess checks as parts arrive. The job holds the lists, the parser, the part
// name and discardControlPieces, the next piece expected or -1 when none is awaited.
// XPSDiscardEpilog releases them.
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), "xps\\xps_discard", __LINE__, __VA_ARGS__)

namespace {

const char* DiscardType() { return XPSKnownContentTypes[XPS_CT_DISCARD_CONTROL]; }

bool SameName(const char* a, size_t aLength, const char* b) { return strlen(b) == aLength && strcasecmp(a, b) == 0; }

// The name is stored in the same block as the target, so a single free releases both. Returns NULL
// when memory runs out.
XPSDiscardTarget* NewTarget(XPSJob* job, const char* name) {
  size_t n = strlen(name);
  auto* t = static_cast<XPSDiscardTarget*>(
      CoreHeapAlloc(job->memoryContext, offsetof(XPSDiscardTarget, name) + n + 1, PM_CLASS_XPS, PM_HERE));
  if (!t) return nullptr;
  t->next = nullptr;
  t->nameLength = n;
  memcpy(t->name, name, n + 1);
  return t;
}

void FreeTargets(XPSDiscardTarget** head) {
  while (*head) {
    XPSDiscardTarget* t = *head;
    *head = t->next;
    CoreHeapFree(t);
  }
}

int32_t Feed(XPSJob* job, XPSPart* part) { return XPSParseStream(job->discardControlParser, part); }

// Finishes and destroys the parser; failures are reported only.
void CloseParser(XPSJob* job) {
  int32_t f = XPSParseBuffer(job->discardControlParser, nullptr, 0, 1);
  if (f != 0) REPORT(job, f, "Closing discard control stream returned error");
  int32_t d = XPSParserDestroy(job->discardControlParser);
  job->discardControlParser = nullptr;
  if (d != 0) REPORT(job, d, "Destroying discard control parser returned error");
}

int32_t CreateParser(XPSJob* job) {
  // The parser is given the job's own name string, so discardControlName has to be set before this
  // call.
  return XPSParserCreate(job->discardControlName, job, &XPSDesc_DCDiscardControl, &job->discardControlParser);
}

}  // namespace

// Takes ownership of name: a second relationship has it freed at once, the first keeps it on the
// job.
int32_t XPSDiscardControlStart(XPSJob* job, char* name) {
  if (job->discardControlName) {
    REPORT(job, XPS_E_CONTAINER, "Multiple discard control relationships detected");
    CoreHeapFree(name);
    return XPS_E_CONTAINER;
  }
  job->discardControlName = name;
  // 0 means that either the whole part or its piece 0 may come next.
  job->discardControlPieces = 0;
  XPSPart* part = nullptr;
  int32_t result = XPSPartDirectoryFind(job->partDirectory, name, &part);
  // The part has not arrived yet; XPSDiscardControlProcess will pick it up by name.
  if (result == XPS_NOT_FOUND) return 0;
  if (result != 0) return result;
  result = XPSCheckContentType(job, name, DiscardType());
  if (result == 0) {
    result = CreateParser(job);
    if (result != 0) REPORT(job, result, "Failed to create discard control parser");
  }
  if (result == 0) {
    int32_t next = -1;
    // The directory may already hold the part in pieces. On success next is the piece to expect
    // from the stream; XPS_E_DATA_TYPE is not an error here but means that no piece is awaited.
    int32_t s = XPSPieceSeal(part, &next);
    if (s == 0 || s == XPS_E_DATA_TYPE)
      job->discardControlPieces = s == 0 ? next : -1;
    else
      result = s;
  }
  // The reference goes to Feed when the setup succeeded and is released here otherwise.
  if (result != 0) {
    XPSRelease(part);
  } else {
    result = Feed(job, part);
    if (result != 0) REPORT(job, result, "Error parsing existing discard control stream");
  }
  // The part leaves the directory whether or not it could be parsed, and a failure to remove it
  // overrides the earlier result.
  int32_t removed = XPSPartDirectoryRemove(job->partDirectory, name);
  if (removed != 0) {
    REPORT(job, removed, "Error discarding part \"%s\"", name);
    return removed;
  }
  return result;
}

// On return *link is NULL if the part was consumed or dropped; otherwise the caller still has it.
int32_t XPSDiscardControlProcess(XPSJob* job, XPSPart** link) {
  int32_t result = 0;
  const char* name = XPSPartName(*link);
  const char* dcName = job->discardControlName;
  size_t dcLength = dcName ? strlen(dcName) : 0;
  // Only the prefix is compared, since what follows the name decides between the whole part, a
  // piece and an unrelated part.
  if (dcName && strncmp(name, dcName, dcLength) == 0) {
    // The type is looked up under the base name, so a piece is judged by the declaration of the
    // whole part.
    result = XPSCheckContentType(job, dcName, DiscardType());
    if (result != 0) {
      XPSRelease(*link);
      *link = nullptr;
      return result;
    }
    const char* rest = name + dcLength;
    int32_t n;
    bool last;
    if (*rest == 0) {
      // Any other count means that pieces have begun or that collecting has ended, and a complete
      // part then conflicts.
      if (job->discardControlPieces != 0) {
        REPORT(job, XPS_E_CONTAINER,
               "Expected discard control piece %d, received complete discard control part \"%s\"",
               job->discardControlPieces, name);
        XPSRelease(*link);
        *link = nullptr;
        return XPS_E_CONTAINER;
      }
      // Arrived whole after its relationship: read at once, then dropped.
      job->discardControlPieces = -1;
      XPSPart* part = *link;
      *link = nullptr;
      result = CreateParser(job);
      if (result != 0) {
        REPORT(job, result, "Failed to create discard control parser");
        XPSRelease(part);
        return result;
      }
      result = Feed(job, part);
      if (result != 0) REPORT(job, result, "Error parsing existing discard control stream");
      return result;
    }
    if (XPSReaderPieceSuffix(rest, &n, &last)) {
      if (n == job->discardControlPieces) {
        XPSPart* piece = *link;
        *link = nullptr;
        if (n == 0) {
          result = CreateParser(job);
          if (result != 0) {
            // Without a parser later pieces cannot be read: collecting gives up.
            XPSRelease(piece);
            job->discardControlPieces = -1;
            return result;
          }
        }
        result = Feed(job, piece);
        // A parse error does not stop the counting. After the last piece the parser stays open for
        // the epilog to finish.
        if (last)
          job->discardControlPieces = -1;
        else
          ++job->discardControlPieces;
      } else {
        // This part is not consumed here: it remains in *link and goes on to the immediate-discard
        // check below.
        REPORT(job, 0,
               "Received out of order discard control piece %d expected %d - ignoring further discard control pieces",
               n, job->discardControlPieces);
        // Discard control is off from here on; the parser names the part, so
        // it is closed before the name goes.
        if (job->discardControlParser) CloseParser(job);
        CoreHeapFree(job->discardControlName);
        job->discardControlName = nullptr;
        job->discardControlPieces = -1;
      }
    }
  }
  // A part consumed above has left *link NULL and must not be looked at again.
  if (*link && job->discardImmediate) {
    const char* partName = XPSPartName(*link);
    // Walking the links rather than the entries lets the match be cut out the same way at the head
    // or in the middle.
    for (XPSDiscardTarget** t = &job->discardImmediate; *t; t = &(*t)->next) {
      if (SameName((*t)->name, size_t((*t)->nameLength), partName)) {
        XPSDiscardTarget* found = *t;
        *t = found->next;
        // An entry serves one arrival: having dropped its part, it is gone from the list.
        CoreHeapFree(found);
        XPSRelease(*link);
        *link = nullptr;
        break;
      }
    }
  }
  return result;
}

// Finds the sentinel for a page, without regard to letter case, or creates one that is not yet
// reached. Returns NULL only when memory runs out.
XPSDiscardSentinel* XPSDiscardAdd(XPSJob* job, const char* page) {
  size_t n = strlen(page);
  for (XPSDiscardSentinel* s = job->discardSentinels; s; s = s->next)
    if (SameName(s->name, size_t(s->nameLength), page)) return s;
  auto* s = static_cast<XPSDiscardSentinel*>(
      CoreHeapAlloc(job->memoryContext, offsetof(XPSDiscardSentinel, name) + n + 1, PM_CLASS_XPS, PM_HERE));
  if (!s) return nullptr;
  s->pending = nullptr;
  s->reached = 0;
  s->nameLength = n;
  memcpy(s->name, page, n + 1);
  s->next = job->discardSentinels;
  job->discardSentinels = s;
  return s;
}

// Removes a target whose sentinel was reached; one that has not arrived waits
// on the immediate-discard list and is dropped when it arrives.
static int32_t DiscardNow(XPSJob* job, XPSDiscardTarget* t, const char* page) {
  int32_t r = XPSPartDirectoryRemove(job->partDirectory, t->name);
  if (r == 0) {
    CoreHeapFree(t);
    return 0;
  }
  REPORT(job, r, "Discard target \"%s\" with sentinelPage \"%s\" not found, moving to immediate discard list", t->name,
         page);
  // Takes over the target after any failure, not just XPS_NOT_FOUND, so callers must not free it
  // in either case.
  t->next = job->discardImmediate;
  job->discardImmediate = t;
  return r;
}

int32_t XPSDCDiscardStart(XPSParser* parser, XPSElementRecord* record, const char** attributes) {
  XPSJob* job = parser->job;
  // Relative URIs of a Discard resolve against the package root.
  const char* saved = parser->partName;
  parser->partName = "";
  int32_t r = XPSParseAttributes(parser, record, attributes, 3);
  // Restored before the result is examined, so the error path also leaves the parser with its real
  // part name.
  parser->partName = saved;
  if (r != 0) {
    REPORT(job, r, "Error from XPSParseAttributes");
    return r;
  }
  auto* d = reinterpret_cast<XPSDCDiscardRecord*>(record);
  const char* self = XPSText(parser->partName);
  const char* sentinel = (record->present & 1u) ? d->SentinelPage : nullptr;
  const char* target = (record->present & 2u) ? d->Target : nullptr;
  // Both attributes are examined before returning; when both are bad, the later check determines
  // the code.
  int32_t bad = 0;
  if (!sentinel) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Required Discard attribute SentinelPage is missing");
  } else if (!*sentinel) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Required Discard attribute SentinelPage is empty");
  } else if (strcasecmp(sentinel, self) == 0) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Discard attribute SentinelPage references discard control stream");
  }
  if (!target) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Required Discard attribute Target is missing");
  } else if (!*target) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Required Discard attribute Target is empty");
  } else if (strcasecmp(target, self) == 0) {
    bad = XPS_E_ATTRIBUTE, REPORT(job, bad, "Discard attribute Target references discard control stream");
  }
  if (bad != 0) return bad;
  // Both texts are known to be non-null here, because a missing one has already returned.
  if (job->discardControlName &&
      (strcasecmp(target, job->discardControlName) == 0 || strcasecmp(sentinel, job->discardControlName) == 0)) {
    REPORT(job, XPS_E_CONTAINER, "The discard control part must not reference itself as Target or Sentinel");
    return XPS_E_CONTAINER;
  }
  XPSDiscardSentinel* s = XPSDiscardAdd(job, sentinel);
  if (!s) {
    // Running out of memory costs this one instruction; returning 0 lets the rest of the control
    // part be read.
    REPORT(job, 0, "Failed to allocate discard control sentinel - ignoring");
    return 0;
  }
  XPSDiscardTarget* t = NewTarget(job, target);
  if (!t) {
    REPORT(job, 0, "Failed to allocate discard control sentinel target - ignoring");
    return 0;
  }
  // The page was passed before this instruction was read, so nothing would trigger the discard
  // later; it happens now.
  if (s->reached) {
    int32_t removed = DiscardNow(job, t, sentinel);
    if (removed == XPS_NOT_FOUND) return 0;  // not arrived yet: dropped when it does
    if (removed != 0) REPORT(job, removed, "Error discarding part \"%s\"", target);
    return removed;
  }
  t->next = s->pending;
  s->pending = t;
  return 0;
}

int32_t XPSDiscardSentinelReached(XPSJob* job, const char* page) {
  // Creates the sentinel even if no Discard has named it yet. That record is how XPSDCDiscardStart
  // learns that a page mentioned later has already gone by.
  XPSDiscardSentinel* s = XPSDiscardAdd(job, page);
  if (!s) return 0;
  while (s->pending) {
    XPSDiscardTarget* t = s->pending;
    // Unlinked first, because DiscardNow either frees the target or reuses its next pointer for
    // the other list.
    s->pending = t->next;
    DiscardNow(job, t, page);
  }
  s->reached = 1;
  return 0;
}

int32_t XPSDiscardEpilog(XPSJob* job) {
  int32_t result = 0;
  if (job->discardControlParser) {
    // Later pieces may still lie in the package, so entries are read until the count falls to -1
    // or reading fails.
    while (job->discardControlPieces > 0) {
      int32_t r = XPSReaderReadOneEntry(job);
      if (r != 0) {
        REPORT(job, r, "Error looking for final discard control piece");
        result = r;
        break;
      }
    }
    // Checked again since a piece out of order, met inside the loop, closes the parser itself.
    if (job->discardControlParser) CloseParser(job);
  }
  FreeTargets(&job->discardImmediate);
  while (job->discardSentinels) {
    XPSDiscardSentinel* s = job->discardSentinels;
    job->discardSentinels = s->next;
    // Targets whose sentinel was never reached are forgotten here; their parts are not removed
    // from the directory.
    FreeTargets(&s->pending);
    CoreHeapFree(s);
  }
  // Freed after the parser is closed, as the parser was created with this name.
  if (job->discardControlName) CoreHeapFree(job->discardControlName);
  job->discardControlName = nullptr;
  return result;
}
