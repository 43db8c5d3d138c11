// The job's font cache, with the font service's start-up and shutdown and
// the reclaim handler that gives back what no glyph run is using.
#include "core/xps/page/xps_font.h"

#include <cstring>

#include "core/dl/dl.h"
#include "core/state/pdistate.h"
#include "core/xps/page/xps_glyphs.h"
#include "core/xps/run/xps_traverse.h"

#define REPORT(job, code, ...) \
  XPSErrorReport((job) ? (job)->errorLog : nullptr, (code), "xps\\xps_font", __LINE__, __VA_ARGS__)

namespace {

// Returns a reference to the job's own slot, so assigning to the result changes the head of the
// list.
XPSFontEntry*& Head(XPSJob* job) { return reinterpret_cast<XPSFontEntry*&>(job->fontCache); }

char* CopyText(PMContext* memory, const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(PMAlloc(memory, n, PM_CLASS_GRAPHICS, PM_HERE));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// A null name matches nothing, not even another null, so two fonts that both lack a URI are not
// taken for the same one.
bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Compares exactly, without a tolerance: matrices that differ in the last bit of one value get
// separate size entries.
bool SameMatrix(const PDIMatrix& a, const PDIMatrix& b) {
  return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.tx == b.tx && a.ty == b.ty;
}

// Releases the glyph records of a bucket that pass the test; returns how many.
template <typename Keep>
int ReleaseRecords(XPSGlyphRecord** link, Keep keep) {
  int freed = 0;
  while (XPSGlyphRecord* r = *link) {
    if (keep(r)) {
      link = &r->next;
      continue;
    }
    *link = r->next;
    // Unlinking comes first because this release may free the record. It drops only the cache's
    // reference; a glyph still held elsewhere lives on outside the list until its last holder lets
    // go.
    CoreRefRelease(XPSGlyphRecordGlyph(r));
    ++freed;
  }
  return freed;
}

bool SizeEmpty(const XPSFontSize* s) {
  for (const XPSGlyphRecord* b : s->buckets)
    if (b) return false;
  return true;
}

}  // namespace

void XPSGlyphRecordDestroy(void* object, void*, void*, void*) {
  // The glyph data sits right behind its record header.
  CoreFree(reinterpret_cast<XPSGlyphRecord*>(object) - 1);
}

// A failed install does not stop the start-up: the reclaim handler is still registered and the
// error is returned at the end.
int32_t XPSStartUpFonts(PDIState* state) {
  auto* job = static_cast<XPSJob*>(state->host);
  int32_t result = 0;
  FRSinit();
  int32_t out = 0;
  if (FRSinstallrip(state, FT2XPS_TECHNOLOGY_ID, FT2XPSMethods(), nullptr, nullptr, &out) != 0) {
    REPORT(job, XPS_E_FONT_INIT, "Failure reported by FRSinstallrip");
    result = XPS_E_FONT_INIT;
  }
  PMRegisterReclaimHandler(state->memory, PM_SLOT_FONTS, XPSFontCacheMemoryReclaim, state);
  return result;
}

// Works in three passes whose order matters: glyph records and sizes, then the font engine, then
// the entries with their names and font bytes. Without a PDI state the engine and handler steps
// are skipped.
void XPSShutDownFonts(XPSJob* job) {
  XPSFontEntry* font = Head(job);
  for (XPSFontEntry* f = font; f; f = f->next) {
    while (XPSFontSize* s = f->sizes) {
      // The test keeps nothing, so records go even if still marked in use, unlike in the reclaim
      // handler.
      for (XPSGlyphRecord*& bucket : s->buckets) ReleaseRecords(&bucket, [](XPSGlyphRecord*) { return false; });
      f->sizes = s->next;
      XPSFontCacheSizeFree(s);
    }
  }
  // The engine's faces read the font bytes: they close before the bytes go.
  PDIState* state = job->pdiState;
  if (state) FRSterm(state);
  while (font) {
    XPSFontEntry* next = font->next;
    XPSFontCacheEntryFree(font);
    font = next;
  }
  Head(job) = nullptr;
  if (state) PMUnregisterReclaimHandler(state->memory, PM_SLOT_FONTS);
}

XPSFontEntry* XPSFontCacheFindFont(XPSJob* job, const XPSGlyphsDrawable* run) {
  const char* fontUri = run->fontUri;
  const char* deviceFontName = run->deviceFontName;
  // link trails f by one step, so unlinking needs no special case for the head: if f is already
  // first, the head briefly becomes f->next and is then set back to f.
  XPSFontEntry** link = &Head(job);
  for (XPSFontEntry* f = *link; f; link = &f->next, f = f->next) {
    if ((fontUri && SameText(fontUri, f->fontUri)) || (deviceFontName && SameText(deviceFontName, f->deviceFontName))) {
      *link = f->next;
      f->next = Head(job);
      Head(job) = f;
      f->inUse = 1;
      return f;
    }
  }
  PMContext* memory = job->memoryContext;
  auto* f = static_cast<XPSFontEntry*>(PMAlloc(memory, sizeof(XPSFontEntry), PM_CLASS_GRAPHICS, PM_HERE));
  if (!f) return nullptr;
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->inUse = 1;  // a reclaim inside the copies below must not take it
  // The entry is linked before its names are copied. A reclaim during the copies may drop entries
  // behind it but then updates f->next, so the failure path can still unlink it from the front.
  f->next = Head(job);
  Head(job) = f;
  f->deviceFontName = CopyText(memory, deviceFontName);
  f->fontUri = CopyText(memory, fontUri);
  // Only a name that was given and could not be copied is a failure; a run may lack either one.
  if ((deviceFontName && !f->deviceFontName) || (fontUri && !f->fontUri)) {
    Head(job) = f->next;
    XPSFontCacheEntryFree(f);
    return nullptr;
  }
  return f;
}

// The font must already be marked in use, as XPSFontCacheFindFont leaves it: the allocation here
// can trigger a reclaim, which frees unmarked fonts that have no sizes. Both matrices and all
// three flags form the key.
XPSFontSize* XPSFontCacheFindSize(XPSJob* job, XPSFontEntry* font, const PDIMatrix* glyphMatrix,
                                  const PDIMatrix* second, int32_t sideways, int32_t bold, int32_t italic) {
  XPSFontSize** link = &font->sizes;
  for (XPSFontSize* s = *link; s; link = &s->next, s = s->next) {
    if (SameMatrix(s->glyphMatrix, *glyphMatrix) && SameMatrix(s->second, *second) && s->sideways == sideways &&
        s->bold == bold && s->italic == italic) {
      *link = s->next;
      s->next = font->sizes;
      font->sizes = s;
      s->inUse = 1;
      return s;
    }
  }
  auto* s = static_cast<XPSFontSize*>(PMAlloc(job->memoryContext, sizeof(XPSFontSize), PM_CLASS_GRAPHICS, PM_HERE));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->glyphMatrix = *glyphMatrix;
  s->second = *second;
  s->sideways = sideways;
  s->bold = bold;
  s->italic = italic;
  s->inUse = 1;
  s->next = font->sizes;
  font->sizes = s;
  return s;
}

XPSGlyphRecord* XPSFontCacheLookupGlyph(XPSFontSize* size, int32_t key) {
  // Keys can be negative, and a signed remainder would then give a negative bucket. Cast to
  // unsigned, key -1 becomes 4294967295 and lands in bucket 5.
  for (XPSGlyphRecord* r = size->buckets[uint32_t(key) % XPS_GLYPH_BUCKETS]; r; r = r->next) {
    if (r->key == key) {
      r->inUse = 1;
      return r;
    }
  }
  return nullptr;
}

// Header and glyph data share one block, which XPSGlyphRecordDestroy later frees as a whole. The
// row width rounds up to whole 4-byte units: 33 pixels give (33 + 31) / 32 * 4 = 8 bytes.
int32_t XPSFontCacheAddGlyph(XPSJob* job, XPSFontEntry* font, XPSFontSize* size, const PDIGlyph* glyph,
                             int32_t dataBytes, const float* advance, uint32_t unicode, int32_t glyphIndex,
                             int32_t key, int32_t advanceGiven, float advanceValue, float uOffset, float vOffset,
                             XPSGlyphRecord** out) {
  if (out) *out = nullptr;
  // The data must at least cover the fixed glyph header, because fields of the copy are written
  // below. A shorter size takes the same error path as a failed allocation.
  if (dataBytes < int32_t(sizeof(PDIGlyph)))
    return XPSFontCacheNamedError(job, font ? font->fontUri : nullptr, font ? font->deviceFontName : nullptr);
  auto* r = static_cast<XPSGlyphRecord*>(
      PMAlloc(job->memoryContext, sizeof(XPSGlyphRecord) + size_t(dataBytes), PM_CLASS_GRAPHICS, PM_HERE));
  if (!r) return XPSFontCacheNamedError(job, font ? font->fontUri : nullptr, font ? font->deviceFontName : nullptr);
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->advanceX = advance[0];
  r->advanceY = advance[1];
  r->dataBytes = dataBytes;
  r->unicode = unicode;
  r->glyphIndex = glyphIndex;
  r->key = key;
  r->advanceGiven = advanceGiven;
  r->advance = advanceValue;
  r->uOffset = uOffset;
  r->vOffset = vOffset;
  PDIGlyph* copy = XPSGlyphRecordGlyph(r);
  std::memcpy(static_cast<void*>(copy), glyph, size_t(dataBytes));
  // The technology counts pixels a row; the graphics layer reads bytes.
  copy->rowBytes = int32_t((int64_t(glyph->rowBytes) + 31) / 32 * 4);
  // The copied count and destroy belong to the source glyph, so both are replaced. The count of 1
  // is the cache's own reference; the reclaim handler reads anything higher as a user outside the
  // cache.
  copy->bitmap.base.refCount = 1;
  copy->bitmap.base.destroy = XPSGlyphRecordDestroy;
  r->inUse = 1;
  // New records go to the front, so a lookup meets the newest one first if a key was added twice.
  XPSGlyphRecord*& bucket = size->buckets[uint32_t(key) % XPS_GLYPH_BUCKETS];
  r->next = bucket;
  bucket = r;
  if (out) *out = r;
  return 0;
}

// The marks are flags, not counts: one call clears them for whoever set them. Until then the run's
// records cannot be reclaimed; afterwards only an outside reference keeps a glyph. Either argument
// may be null.
void XPSFontCacheRunEnd(XPSFontEntry* font, XPSFontSize* size) {
  if (size) {
    size->inUse = 0;
    for (XPSGlyphRecord* b : size->buckets)
      for (XPSGlyphRecord* r = b; r; r = r->next) r->inUse = 0;
  }
  if (font) font->inUse = 0;
}

int32_t XPSFontCacheNamedError(XPSJob* job, const char* fontUri, const char* deviceFontName) {
  const char* name = fontUri ? fontUri : deviceFontName ? deviceFontName : "???";
  REPORT(job, XPS_E_MEMORY, "Font cache memory error, %s font", name);
  return XPS_E_MEMORY;
}

int32_t XPSFontCacheError(XPSJob* job, const XPSGlyphsDrawable* run) {
  return XPSFontCacheNamedError(job, run ? run->fontUri : nullptr, run ? run->deviceFontName : nullptr);
}

// Does not close the engine's handle. Callers must do that first, through FRSfreefont or FRSterm,
// because the handle reads the bytes freed here.
void XPSFontCacheEntryFree(XPSFontEntry* font) {
  if (!font) return;
  if (font->deviceFontName) CoreFree(font->deviceFontName);
  if (font->fontUri) CoreFree(font->fontUri);
  if (font->data) {
    if (font->data->bytes) CoreFree(font->data->bytes);
    CoreFree(font->data);
  }
  CoreFree(font);
}

void XPSFontCacheSizeFree(XPSFontSize* size) {
  if (size) CoreFree(size);
}

// Works from the bottom up in a single pass: releasing glyphs can empty a size, and removing the
// last size can free its font. Marked sizes and fonts stay even when empty.
int XPSFontCacheMemoryReclaim(void* pdiState) {
  auto* state = static_cast<PDIState*>(pdiState);
  auto* job = static_cast<XPSJob*>(state->host);
  if (!job) return 0;
  int freed = 0;
  XPSFontEntry** fontLink = &Head(job);
  while (XPSFontEntry* f = *fontLink) {
    XPSFontSize** sizeLink = &f->sizes;
    while (XPSFontSize* s = *sizeLink) {
      for (XPSGlyphRecord*& bucket : s->buckets)
        freed += ReleaseRecords(&bucket, [](XPSGlyphRecord* r) {
          // The count is checked as well as the mark, since a glyph can still be referenced after
          // its run has ended.
          return r->inUse || XPSGlyphRecordGlyph(r)->bitmap.base.refCount > 1;
        });
      if (!s->inUse && SizeEmpty(s)) {
        *sizeLink = s->next;
        XPSFontCacheSizeFree(s);
      } else {
        sizeLink = &s->next;
      }
    }
    if (!f->sizes && !f->inUse) {
      *fontLink = f->next;
      if (f->handle && FRSfreefont(state, f->handle) != 0)
        REPORT(job, XPS_E_FONT_INIT, "Error from XPSFontCacheMemoryReclaim - find font error\n");
      XPSFontCacheEntryFree(f);
    } else {
      fontLink = &f->next;
    }
  }
  // Only glyph records count: a pass that removed nothing but empty sizes or fonts returns 0.
  return freed > 0 ? 1 : 0;
}
