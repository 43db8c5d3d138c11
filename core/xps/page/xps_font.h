// The job's fonts: start-up and shutdown of the font service, font parts read
// whole into memory (obfuscation undone), the facts of a font file the glyph
// code needs, the Wansung conversion, and the font cache: fonts, their sizes
// and the glyphs rendered for each size, most recently used first, given
// back under memory pressure unless a glyph run has marked them in use.
#pragma once

#include <cstdint>

#include "core/fonts/frs.h"
#include "core/fonts/ft2xpsfonts.h"
#include "core/xps/xps_job.h"

constexpr int XPS_GLYPH_BUCKETS = 19;

// One rendered glyph of a size; the glyph data (a copy of the technology's
// record) follows the header.
struct alignas(16) XPSGlyphRecord {
  XPSGlyphRecord* next;
  int32_t inUse;
  float advanceX, advanceY;  // device pixels
  int32_t dataBytes;
  uint32_t unicode;
  int32_t glyphIndex;  // -1 when none
  int32_t key;         // -index, or the Unicode code
  int32_t advanceGiven;
  float advance, uOffset, vOffset;
};

inline PDIGlyph* XPSGlyphRecordGlyph(XPSGlyphRecord* r) { return reinterpret_cast<PDIGlyph*>(r + 1); }
// The destroy of a cached glyph's data (given the glyph): frees the whole record.
void XPSGlyphRecordDestroy(void* glyph, void* = nullptr, void* = nullptr, void* = nullptr);

struct XPSFontSize {
  PDIMatrix glyphMatrix;
  PDIMatrix second;  // the sideways matrix, or the identity
  int32_t sideways, bold, italic;
  int32_t inUse;
  XPSFontSize* next;
  XPSGlyphRecord* buckets[XPS_GLYPH_BUCKETS];
};

struct XPSFontEntry {
  int32_t cmapPlatform, cmapEncoding;  // the only character map; -1 when not exactly one
  char* deviceFontName;
  char* fontUri;  // resolved part name, with its "#n" fragment
  XPSFontData* data;
  FRSFont* handle;
  int32_t inUse;
  XPSFontEntry* next;
  XPSFontSize* sizes;
};

// Font service start-up for the job (reclaim slot 1 registered in every case)
// and shutdown at its end: declared with the job driver in xps_traverse.h.

struct XPSGlyphsDrawable;

// The run's font: found by the run's FontUri (or DeviceFontName), or added;
// moved to the front and marked in use. NULL when out of memory.
XPSFontEntry* XPSFontCacheFindFont(XPSJob* job, const XPSGlyphsDrawable* run);
// The size entry of the font for these matrices and flags, found or added;
// moved to the front and marked in use. NULL when out of memory.
XPSFontSize* XPSFontCacheFindSize(XPSJob* job, XPSFontEntry* font, const PDIMatrix* glyphMatrix,
                                  const PDIMatrix* second, int32_t sideways, int32_t bold, int32_t italic);
// The size's glyph under the key, marked in use; NULL when not cached.
XPSGlyphRecord* XPSFontCacheLookupGlyph(XPSFontSize* size, int32_t key);
// Adds the technology's glyph (its row width turned into bytes) under the
// key, marked in use. 22 (reported) when out of memory.
int32_t XPSFontCacheAddGlyph(XPSJob* job, XPSFontEntry* font, XPSFontSize* size, const PDIGlyph* glyph,
                             int32_t dataBytes, const float* advance, uint32_t unicode, int32_t glyphIndex,
                             int32_t key, int32_t advanceGiven, float advanceValue, float uOffset, float vOffset,
                             XPSGlyphRecord** out);
// The end of a run: the marks of the font, the size and the size's glyphs are cleared.
void XPSFontCacheRunEnd(XPSFontEntry* font, XPSFontSize* size);
// Reports "Font cache memory error, %s font" (22), naming the run's font, and
// returns 22; the run may be NULL.
int32_t XPSFontCacheError(XPSJob* job, const XPSGlyphsDrawable* run);
// The same report for a font known by its names (the part reader, the cache).
int32_t XPSFontCacheNamedError(XPSJob* job, const char* fontUri, const char* deviceFontName);
void XPSFontCacheEntryFree(XPSFontEntry* font);
void XPSFontCacheSizeFree(XPSFontSize* size);
// Reclaim handler (argument: the PDI state); 1 when glyph records were freed.
int XPSFontCacheMemoryReclaim(void* pdiState);

// Reads the font part named by the FontUri (fragment "#n" selects face n).
int32_t XPSLoadFontPart(XPSJob* job, const char* fontUri, XPSFontData** out);
// 1 with the platform and encoding of the font's only character map; 0
// otherwise (both -1 when the map has not exactly one encoding record, both
// unchanged when the bytes are no TrueType font with a character map).
int32_t XPSFindCmap(const uint8_t* bytes, uint32_t size, int32_t* platform, int32_t* encoding);
// The number of glyphs a TrueType or OpenType font holds (its maxp table);
// -1 when the bytes are no such single font or hold no readable maxp.
int32_t XPSFontGlyphCount(const uint8_t* bytes, uint32_t size);
// 1 when the character map lists the platform and encoding.
int32_t XPSIsSymbolFont(const uint8_t* bytes, uint32_t size, int32_t platform, int32_t encoding);
// The code to ask the font engine for: Wansung for (3, 5) fonts (0 when unmapped).
int32_t XPSWansungLookup(int32_t platform, int32_t encoding, int32_t code);
// The code-page-949 code of a UTF-16 code unit, or 0xFFFF.
uint16_t XPSUnicodeToWansung(uint16_t unit);
// Undoes the package font obfuscation keyed by the part name's GUID; false
// (bytes untouched) when the name is no GUID.
bool XPSFontDeobfuscate(const char* partName, uint8_t* bytes, uint32_t size);
