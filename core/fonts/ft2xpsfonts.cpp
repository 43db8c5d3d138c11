// The FreeType technology: library over the core's memory context, faces
// from memory, size and transform per selection, glyph bitmaps and outlines.
#include "core/fonts/ft2xpsfonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_DRIVER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/pdi/pdiglyph.h"
#include "core/pm/pm.h"
#include "core/state/pdimatrix.h"

namespace {

// Load flags: target mono, linear design advances, global advance widths
// ignored, embedded bitmaps ignored; sideways runs add vertical layout.
constexpr FT_Int32 kLoadFlags = 0x22208;
constexpr FT_Int32 kLoadVertical = 0x10;
// FreeType's own error codes that the glue tells apart.
constexpr FT_Error kFtInvalidArgument = 6;
// LoadGlyph answers this code and the one above with glyph 0 instead of an error.
constexpr FT_Error kFtInvalidGlyphIndex = 16;
constexpr FT_Error kFtOutOfMemory = 64;
// Spare bytes behind a bitmap's rows.
constexpr size_t kBitmapSpare = 12;

// The engine's state for one PDIState, reached through fontGlue. FT2XPSFontInit zeroes it,
// FT2XPSFontSetFace fills in the selection, and the glyph calls read that until the next
// selection. The face is borrowed from the XPSFontData, which keeps it between selections. The two
// buffers belong to the glue and are reused, so a returned glyph record lasts only until a later
// call needs the same buffer.
struct Glue {
  FT_Library library;
  FT_Face face;
  FT_Glyph outlineGlyph;  // held while an outline is produced
  PDIMatrix transform;    // the normalised glyph transform
  uint8_t* outlineBuffer;
  int32_t outlineBytes;
  uint8_t* bitmapBuffer;
  int32_t bitmapBytes;
  int32_t sideways;
  float unitsPerEm;
  int16_t ascender, descender;
  int32_t bold;
  int32_t italic;
  PDIMatrix metrics;  // second matrix for sideways runs, else the glyph matrix
  PDIMatrix glyphMatrix;
  XPSFontData* font;
  // FreeType keeps a pointer to this record, so the glue must outlive the library.
  FT_MemoryRec_ memory;  // FreeType's memory functions over the memory context
};

Glue* GlueOf(PDIState* state) { return static_cast<Glue*>(state->fontGlue); }

int32_t Status(FT_Error e) { return e == kFtOutOfMemory ? FT2XPS_E_MEMORY : FT2XPS_E_ENGINE; }

// The FreeType system layer's memory functions.
void* FtAlloc(FT_Memory memory, long size) {
  // user is the PDIState, which FRSalloc reads as a holder headed by the memory context.
  return size > 0 ? FRSalloc(memory->user, size_t(size), "ftsystem", __LINE__) : nullptr;
}
void FtFree(FT_Memory, void* block) {
  if (block) CoreFree(block);
}
void* FtRealloc(FT_Memory memory, long, long size, void* block) {
  if (size <= 0) return nullptr;
  return FRSrealloc(memory->user, block, size_t(size), "ftsystem");
}

// Modules that the technology has no use for.
constexpr const char* kRemovedModules[] = {"type1", "t1cid", "pfr",  "type42", "winfonts", "pcf",    "bdf",
                                           "smooth", "sdf",  "bsdf", "gxvalid", "otvalid", "ot-svg"};

// The character-map pairs in order of preference; -1 takes any encoding.
constexpr int kCmapOrder[][2] = {{3, 10}, {3, 1}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 0}, {0, -1}, {1, 0}};

}  // namespace

// The outer loop runs over the preferences, so their order beats the order in the font: with (1,
// 0) listed before (3, 1) in the face, (3, 1) is still chosen. The first match is final; if
// FreeType refuses it, no later pair is tried.
int32_t FT2XPSSelectCharmap(FT_Face face) {
  for (const auto& pair : kCmapOrder) {
    for (int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap map = face->charmaps[i];
      if (map->platform_id == pair[0] && (pair[1] < 0 || map->encoding_id == pair[1]))
        return FT_Set_Charmap(face, map) ? FT2XPS_E_ENGINE : 0;
    }
  }
  return FT2XPS_E_ENGINE;
}

namespace {

// The em growth of bold glyphs in font units.
float BoldUnits(const Glue* g) { return g->unitsPerEm * 656.0f / 32768.0f; }

// (x, y) in font units through the metrics matrix, in device pixels.
void FontToDevice(PDIState* state, const Glue* g, float* x, float* y, bool dropShear) {
  // Works on a copy, so that dropping the shear for one offset leaves the stored matrix whole for
  // the advance.
  PDIMatrix m = g->metrics;
  if (dropShear) m.b = m.c = 0;
  PDIRdtransform(state, x, y, &m);
  *x /= g->unitsPerEm;
  *y /= g->unitsPerEm;
}

// The linear advances are in font units because of the load flags, and FT_Set_Transform does not
// touch them, so the matrix is applied here. Bold widens the advance by BoldUnits: 41 units for an
// em of 2048. Sideways runs advance along negative y.
void Advance(PDIState* state, const Glue* g, FT_GlyphSlot slot, float* advance) {
  float x, y;
  if (g->sideways) {
    x = 0;
    y = -float(slot->linearVertAdvance) - (g->bold ? BoldUnits(g) : 0.0f);
  } else {
    x = float(slot->linearHoriAdvance) + (g->bold ? BoldUnits(g) : 0.0f);
    y = 0;
  }
  FontToDevice(state, g, &x, &y, false);
  advance[0] = x;
  advance[1] = y;
}

// Loads the character (code > 0) or glyph index (-code) into the slot, bold when asked.
int32_t LoadGlyph(Glue* g, int32_t code) {
  FT_Face face = g->face;
  const FT_Int32 flags = kLoadFlags | (g->sideways ? kLoadVertical : 0);
  FT_Error e;
  if (code > 0) {
    FT_ULong c = FT_ULong(code);
    // Applies only to a (3, 0) map, and only if the plain code has no glyph: 0x41 is then retried
    // as 0xF041.
    if (face->charmap && face->charmap->platform_id == 3 && face->charmap->encoding_id == 0 &&
        FT_Get_Char_Index(face, c) == 0)
      c += 0xF000;  // symbol fonts keep their glyphs in the private-use row
    e = FT_Load_Char(face, c, flags);
  } else {
    // Widening to 64 bits before negating keeps the smallest int32_t from overflowing. Code 0 also
    // comes this way and loads glyph 0.
    e = FT_Load_Glyph(face, FT_UInt(-int64_t(code)), flags);
    if (e == kFtInvalidGlyphIndex || e == kFtInvalidArgument) e = FT_Load_Glyph(face, 0, flags);
  }
  if (e) return Status(e);
  // Emboldening the slot here lets the bitmap and the outline path share the result.
  if (g->bold) XPSGlyphSlotEmbolden(face);
  return 0;
}

// Grows the reused bitmap buffer; false without memory.
bool BitmapBuffer(PDIState* state, Glue* g, size_t bytes) {
  // The buffer never shrinks. A call that fails further down leaves the old pointer and size in
  // place, while one that grows the buffer can move it, so earlier records must not be used
  // afterwards.
  if (bytes <= size_t(g->bitmapBytes) && g->bitmapBuffer) return true;
  if (bytes > size_t(INT32_MAX)) return false;
  void* p = FRSrealloc(state, g->bitmapBuffer, bytes, __FILE__);
  if (!p) return false;
  g->bitmapBuffer = static_cast<uint8_t*>(p);
  g->bitmapBytes = int32_t(bytes);
  return true;
}

// Glyphs without ink still need a record, because the caller takes the advance along with it. It
// is built in the bitmap buffer, and the reported size leaves out the spare bytes, unlike that of
// a real bitmap.
PDIGlyph* EmptyGlyph(PDIState* state, Glue* g, int32_t* size) {
  if (!BitmapBuffer(state, g, sizeof(PDIGlyph) + kBitmapSpare)) return nullptr;
  std::memset(g->bitmapBuffer, 0, sizeof(PDIGlyph) + kBitmapSpare);
  auto* glyph = reinterpret_cast<PDIGlyph*>(g->bitmapBuffer);
  glyph->type = PDI_GLYPH_EMPTY;
  *size = int32_t(sizeof(PDIGlyph));
  return glyph;
}

// The shift from the horizontal to the vertical origin of sideways runs.
void SidewaysShift(PDIState* state, const Glue* g, FT_GlyphSlot slot, float y, bool dropShear, PDIGlyph* glyph) {
  // The vertical origin lies half the horizontal advance to the right: 600 units for an advance of
  // 1200. The caller supplies the height in font units.
  float x = float(slot->linearHoriAdvance) / 2;
  FontToDevice(state, g, &x, &y, dropShear);
  // The difference is cut toward zero: offset 3 less 5.5 gives -2.
  glyph->xOffset = int32_t(float(glyph->xOffset) - x);
  glyph->yOffset = int32_t(float(glyph->yOffset) - y);
}

// Floor and ceiling of 26.6 values in whole pixels.
int64_t Floor6(FT_Pos v) { return int64_t(std::floor(double(v) / 64.0)); }
// Dividing as double matters for negative positions: -10 becomes -1 by floor and 0 by ceiling,
// where integer division would give 0 for both.
int64_t Ceil6(FT_Pos v) { return int64_t(std::ceil(double(v) / 64.0)); }

// The slot's outline as a float path stream (the outline buffer).
struct OutlineWalk {
  // The outline is walked twice with the same callbacks. The measuring walk collects bounds and
  // counts and writes nothing; the second walk writes the stream into a buffer sized from those
  // counts.
  bool measure;
  double minX, minY, maxX, maxY;
  // points counts three for a curve, quadratic or cubic, to match the coordinates written for it.
  int32_t moves, lines, curves, points;
  float* out;
  double lastX, lastY;
  // FreeType's y axis points up and the device's down, hence the sign: (128, 64) in 26.6 becomes
  // (2, -1).
  void Point(const FT_Vector* v, double* x, double* y) {
    *x = double(v->x) / 64.0;
    *y = -double(v->y) / 64.0;
    if (measure) {
      // The first point seeds the bounds; starting from the zeroed fields would always pull the
      // origin into the box.
      if (points == 0 && moves == 0) {
        minX = maxX = *x;
        minY = maxY = *y;
      }
      minX = std::fmin(minX, *x);
      maxX = std::fmax(maxX, *x);
      minY = std::fmin(minY, *y);
      maxY = std::fmax(maxY, *y);
    }
  }
  // There is no bounds check: the counting walk and the writing walk must agree word for word. A
  // new word written in any callback also has to be added to the size formula in OutlineFromSlot.
  void Put(double v) { *out++ = float(v); }
  // Coordinates are relative to the top left corner of the bounds, which the record carries as its
  // offset.
  void PutXY(double x, double y) {
    Put(x - minX);
    Put(y - minY);
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWalk*>(user);
  double x, y;
  w->Point(to, &x, &y);
  if (!w->measure) {
    // FreeType reports no end of contour, so each later move closes the one before it;
    // OutlineFromSlot closes the last.
    if (w->moves > 0) w->Put(PDI_GLYPH_OP_CLOSE);
    w->Put(PDI_GLYPH_OP_MOVE);
    w->PutXY(x, y);
  }
  ++w->moves;
  ++w->points;
  w->lastX = x;
  w->lastY = y;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWalk*>(user);
  double x, y;
  w->Point(to, &x, &y);
  if (!w->measure) {
    w->Put(PDI_GLYPH_OP_LINE);
    w->PutXY(x, y);
  }
  ++w->lines;
  ++w->points;
  w->lastX = x;
  w->lastY = y;
  return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWalk*>(user);
  double x1, y1, x2, y2, x3, y3;
  w->Point(c1, &x1, &y1);
  w->Point(c2, &x2, &y2);
  w->Point(to, &x3, &y3);
  if (!w->measure) {
    w->Put(PDI_GLYPH_OP_CURVE);
    w->PutXY(x1, y1);
    w->PutXY(x2, y2);
    w->PutXY(x3, y3);
  }
  ++w->curves;
  w->points += 3;
  w->lastX = x3;
  w->lastY = y3;
  return 0;
}

// Counted as a curve with three points although FreeType passes two, because a cubic is written.
// From (0, 0) with control point (3, 3) to (6, 0), the stream gets (2, 2), (4, 2), (6, 0).
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* w = static_cast<OutlineWalk*>(user);
  double cx, cy, x2, y2;
  w->Point(c, &cx, &cy);
  w->Point(to, &x2, &y2);
  if (!w->measure) {
    // The quadratic as the cubic with its control points at two thirds.
    const double x0 = w->lastX, y0 = w->lastY;
    w->Put(PDI_GLYPH_OP_CURVE);
    w->PutXY(x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0));
    w->PutXY(x2 + 2.0 / 3.0 * (cx - x2), y2 + 2.0 / 3.0 * (cy - y2));
    w->PutXY(x2, y2);
  }
  ++w->curves;
  w->points += 3;
  w->lastX = x2;
  w->lastY = y2;
  return 0;
}

// Turns the glyph loaded in the slot into a path record. It serves FT2XPSFontOutline and also
// FT2XPSFontRenderGlyph when a bitmap would be too large, so LoadGlyph must have run before.
int32_t OutlineFromSlot(PDIState* state, Glue* g, PDIGlyph** out, float* advance, int32_t* size) {
  FT_GlyphSlot slot = g->face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return FT2XPS_E_BUFFER;
  FT_Outline_Funcs funcs{};
  funcs.move_to = MoveTo;
  funcs.line_to = LineTo;
  funcs.conic_to = ConicTo;
  funcs.cubic_to = CubicTo;
  OutlineWalk walk{};
  walk.measure = true;
  if (FT_Outline_Decompose(&slot->outline, &funcs, &walk)) return FT2XPS_E_BUFFER;
  // A glyph without contours, such as a space, is a success with an empty record and its normal
  // advance.
  if (walk.moves == 0) {
    PDIGlyph* glyph = EmptyGlyph(state, g, size);
    if (!glyph) return FT2XPS_E_BUFFER;
    Advance(state, g, slot, advance);
    *out = glyph;
    return 0;
  }
  // Header word and four counts, one word per operator, two per point, the
  // closes before every move but the first, and the last close and end.
  const int64_t words =
      5 + int64_t(walk.moves) * 2 - 1 + walk.lines + walk.curves + 2 * int64_t(walk.points) + 2;
  // One contour of a move and three lines has 4 points: 5 + 2 - 1 + 3 + 8 + 2 = 19 words, so 76
  // bytes behind the record.
  const int64_t bytes = int64_t(sizeof(PDIGlyph)) + 4 * words;
  // The old outline goes before the new one is allocated, and the pointer is cleared at once, so a
  // failure below leaves nothing for FT2XPSFontTerm to free twice.
  if (g->outlineBuffer) CoreFree(g->outlineBuffer);
  g->outlineBuffer = nullptr;
  g->outlineBytes = 0;
  if (bytes > INT32_MAX) return FT2XPS_E_OUTLINE_BUFFER;
  g->outlineBuffer = static_cast<uint8_t*>(FRSalloc(state, size_t(bytes), __FILE__, __LINE__));
  if (!g->outlineBuffer) return FT2XPS_E_OUTLINE_BUFFER;
  g->outlineBytes = int32_t(bytes);
  std::memset(g->outlineBuffer, 0, size_t(bytes));
  auto* glyph = reinterpret_cast<PDIGlyph*>(g->outlineBuffer);
  float* stream = reinterpret_cast<float*>(PDIGlyphData(glyph));
  stream[0] = float(PDI_GLYPH_OP_HEADER);
  // The counts are stored as integer bits inside the float stream, not converted; the fourth is
  // the number of closes, one per move.
  const int32_t counts[4] = {walk.moves, walk.lines, walk.curves, walk.moves};
  std::memcpy(stream + 1, counts, sizeof counts);
  OutlineWalk write = walk;
  write.measure = false;
  // The bounds stay from the measuring walk, but the counts restart, otherwise the first move
  // would write a close.
  write.moves = write.lines = write.curves = write.points = 0;
  write.out = stream + 5;
  if (FT_Outline_Decompose(&slot->outline, &funcs, &write)) return FT2XPS_E_BUFFER;
  write.Put(PDI_GLYPH_OP_CLOSE);
  write.Put(PDI_GLYPH_OP_END);
  glyph->xOffset = int32_t(walk.minX);
  glyph->yOffset = int32_t(walk.minY);
  // The width in pixels goes here, as it does for bitmaps.
  glyph->rowBytes = int32_t(walk.maxX - walk.minX);
  glyph->rows = int32_t(walk.maxY - walk.minY);
  glyph->type = PDI_GLYPH_FLOAT_NONZERO;
  if (g->sideways)
    SidewaysShift(state, g, slot, float(g->ascender) - (g->bold ? BoldUnits(g) : 0.0f), false, glyph);
  Advance(state, g, slot, advance);
  *size = int32_t(bytes);
  *out = glyph;
  return 0;
}

}  // namespace

// Renders a monochrome bitmap, or falls back to the outline record when the bitmap would pass the
// limit; the caller tells them apart by the record's type. FreeType's glyph is a copy that every
// exit must release, while the slot stays with the face and still serves the advance afterwards.
int32_t FT2XPSFontRenderGlyph(PDIState* state, int32_t code, PDIGlyph** out, float* advance, int32_t* size) {
  Glue* g = GlueOf(state);
  if (!g || !g->face) return FT2XPS_E_ENGINE;
  if (int32_t rc = LoadGlyph(g, code)) return rc;
  FT_GlyphSlot slot = g->face->glyph;
  FT_Glyph glyph = nullptr;
  if (FT_Error e = FT_Get_Glyph(slot, &glyph)) return Status(e);
  int32_t rc = 0;
  if (glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&reinterpret_cast<FT_OutlineGlyph>(glyph)->outline, &box);
    const int64_t width = Ceil6(box.xMax) - Floor6(box.xMin), rows = Ceil6(box.yMax) - Floor6(box.yMin);
    // Rows are rounded up to 2 bytes here: width 17 gives 4 bytes, so 20 rows make 80. A width of
    // 0 gives 0 and ends in the empty case below.
    const int64_t estimate = ((width + 15) / 8 & ~int64_t(1)) * rows;
    if (estimate > FT2XPS_BITMAP_LIMIT) {
      g->outlineGlyph = glyph;
      rc = OutlineFromSlot(state, g, out, advance, size);
      g->outlineGlyph = nullptr;
      FT_Done_Glyph(glyph);
      return rc;
    }
    if (estimate <= 0) {
      FT_Done_Glyph(glyph);
      PDIGlyph* empty = EmptyGlyph(state, g, size);
      if (!empty) return FT2XPS_E_BUFFER;
      Advance(state, g, slot, advance);
      *out = empty;
      return 0;
    }
  }
  // On success FreeType frees the source and puts the bitmap into glyph; on failure the source is
  // still there and has to be released.
  if (glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_MONO, nullptr, 1)) {
    FT_Done_Glyph(glyph);
    return FT2XPS_E_BUFFER;
  }
  auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
  const FT_Bitmap& bm = bg->bitmap;
  // The record's rows are padded to 4 bytes, width 33 taking 8, because the swap below works on
  // whole words.
  const size_t padded = (size_t(bm.width) + 31) / 32 * 4;
  const size_t dataBytes = padded * bm.rows;
  if (!BitmapBuffer(state, g, sizeof(PDIGlyph) + dataBytes + kBitmapSpare)) {
    FT_Done_Glyph(glyph);
    return FT2XPS_E_BUFFER;
  }
  std::memset(g->bitmapBuffer, 0, sizeof(PDIGlyph) + dataBytes + kBitmapSpare);
  auto* record = reinterpret_cast<PDIGlyph*>(g->bitmapBuffer);
  uint8_t* rowsOut = PDIGlyphData(record);
  // FreeType's rows can be shorter or longer than the padded ones; the smaller length keeps the
  // copy inside both, and the cleared buffer supplies the rest.
  const size_t copy = std::min(padded, size_t(bm.pitch < 0 ? -bm.pitch : bm.pitch));
  for (unsigned r = 0; r < bm.rows; ++r) {
    // A negative pitch means that the rows are stored bottom up, so they are read from the far
    // end; the record is top down either way.
    const uint8_t* src = bm.pitch >= 0 ? bm.buffer + size_t(r) * size_t(bm.pitch)
                                       : bm.buffer + size_t(bm.rows - 1 - r) * size_t(-bm.pitch);
    std::memcpy(rowsOut + r * padded, src, copy);
  }
  // Leftmost pixel in bit 31 of a little-endian word.
  for (size_t i = 0; i < dataBytes; i += 4) std::swap(rowsOut[i], rowsOut[i + 3]), std::swap(rowsOut[i + 1], rowsOut[i + 2]);
  record->xOffset = bg->left;
  // FreeType measures top upward from the baseline, the record downward: 12 becomes -12.
  record->yOffset = -bg->top;
  record->rowBytes = int32_t(bm.width);
  record->rows = int32_t(bm.rows);
  record->type = dataBytes ? PDI_GLYPH_BITMAP : PDI_GLYPH_EMPTY;
  FT_Done_Glyph(glyph);
  if (g->sideways) {
    FT_Face face = g->face;
    float y;
    // The bearings are scaled 26.6 values; dividing by y_scale brings them back to the font units
    // that SidewaysShift expects. The ascender, used when there are no vertical metrics, is in
    // font units already.
    if (FT_HAS_VERTICAL(face) && face->size->metrics.y_scale)
      y = float(FT_DivFix(slot->metrics.vertBearingY + slot->metrics.horiBearingY, face->size->metrics.y_scale));
    else
      y = float(g->ascender);
    SidewaysShift(state, g, slot, y, g->italic != 0, record);
  }
  Advance(state, g, slot, advance);
  *size = int32_t(sizeof(PDIGlyph) + dataBytes + kBitmapSpare);
  *out = record;
  return rc;
}

namespace {

int32_t ReturnZero(void) { return 0; }

// leave stays null, which FRSsetDirBoldOblFont checks for before calling.
const FRSRipMethods kMethods = [] {
  FRSRipMethods m{};
  m.install = FT2XPSFontInit;
  m.close = FT2XPSFontTerm;
  m.glyph = FT2XPSFontRenderChar;
  m.glyphEx = FT2XPSFontRenderCharEx;
  m.outline = FT2XPSFontOutline;
  m.unused5 = m.unused6 = m.unused7 = m.unused8 = ReturnZero;
  m.setFont = FT2XPSFontSetFace;
  m.findFont = FT2XPSFindFont;
  m.downloadFont = FT2XPSDownloadFont;
  m.freeFont = FT2XPSReleaseFace;
  return m;
}();

}  // namespace

const FRSRipMethods* FT2XPSMethods(void) { return &kMethods; }

int32_t FT2XPSFontInit(PDIState* state, void*, void*, int32_t* out) {
  if (out) *out = 0;
  auto* g = static_cast<Glue*>(FRSalloc(state, sizeof(Glue), __FILE__, __LINE__));
  if (!g) return FT2XPS_E_BUFFER;
  // Zeroed buffers and sizes are what BitmapBuffer and FT2XPSFontTerm take as not yet allocated.
  std::memset(static_cast<void*>(g), 0, sizeof(Glue));
  g->memory.user = state;
  g->memory.alloc = FtAlloc;
  g->memory.free = FtFree;
  g->memory.realloc = FtRealloc;
  if (FT_New_Library(&g->memory, &g->library)) {
    CoreFree(g);
    return FT2XPS_E_BUFFER;
  }
  // A library made by FT_New_Library starts without modules, so the defaults are added first and
  // the unwanted ones then removed; a name that this FreeType build lacks is skipped.
  FT_Add_Default_Modules(g->library);
  for (const char* name : kRemovedModules)
    if (FT_Module m = FT_Get_Module(g->library, name)) FT_Remove_Module(g->library, m);
  // Stay close to the classic TrueType hinting.
  FT_UInt interpreter = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(g->library, "truetype", "interpreter-version", &interpreter);
  // Set last, so a failed start leaves no half-built glue behind.
  state->fontGlue = g;
  return 0;
}

void FT2XPSFontTerm(PDIState* state) {
  Glue* g = GlueOf(state);
  if (!g) return;
  // The library goes first, because FreeType still frees through the memory record inside the
  // glue; the glue itself goes last.
  if (g->library) FT_Done_Library(g->library);
  if (g->outlineBuffer) CoreFree(g->outlineBuffer);
  if (g->bitmapBuffer) CoreFree(g->bitmapBuffer);
  CoreFree(g);
  state->fontGlue = nullptr;
}

int32_t FT2XPSFontRenderChar(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size) {
  return FT2XPSFontRenderGlyph(state, code, glyph, advance, size);
}

int32_t FT2XPSFontRenderCharEx(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size,
                               int32_t) {
  return FT2XPSFontRenderGlyph(state, code, glyph, advance, size);
}

// Gives the path whatever the size of the glyph, without the bitmap limit.
int32_t FT2XPSFontOutline(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size) {
  Glue* g = GlueOf(state);
  if (!g || !g->face) return FT2XPS_E_ENGINE;
  if (int32_t rc = LoadGlyph(g, code)) return rc;
  return OutlineFromSlot(state, g, glyph, advance, size);
}

// Makes a font current for the glyph calls. The face is opened at the first selection and kept in
// the font data; FreeType reads from the caller's bytes without copying them, so they must live as
// long as the face. Size, transform and character map are set again every time, since the same
// face may come back with another matrix.
int32_t FT2XPSFontSetFace(PDIState* state, void* font, const PDIMatrix* glyphMatrix, const PDIMatrix* second,
                          int32_t sideways, int32_t bold, int32_t italic) {
  Glue* g = GlueOf(state);
  auto* data = static_cast<XPSFontData*>(font);
  if (!g || !data || !data->bytes) return FT2XPS_E_ENGINE;
  g->font = data;
  if (!data->face) {
    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(g->library, data->bytes, FT_Long(data->size), data->faceIndex, &face))
      return Status(e);
    data->face = face;
  }
  FT_Face face = data->face;
  g->face = face;
  const PDIMatrix& m = sideways ? *second : *glyphMatrix;
  g->metrics = m;
  g->glyphMatrix = *glyphMatrix;
  g->sideways = sideways;
  g->bold = bold;
  g->italic = italic;
  g->unitsPerEm = float(face->units_per_EM);
  g->ascender = face->ascender;
  g->descender = face->descender;
  if (g->unitsPerEm <= 0) return FT2XPS_E_ENGINE;

  const int32_t xdpi = int32_t(state->device.resolutionX), ydpi = int32_t(state->device.resolutionY);
  if (xdpi <= 0 || ydpi <= 0) return FT2XPS_E_ENGINE;
  // u and v are the em's lengths in pixels along both axes. The larger is reduced until both mean
  // the same point size, and the transform takes up the remaining stretch. At 600 dpi with a = 100
  // and d = -200, both become 100, which is 768 in 26.6 or 12 points, and t.yy becomes 2.
  double u = std::sqrt(double(m.a) * m.a + double(m.b) * m.b), v = std::sqrt(double(m.c) * m.c + double(m.d) * m.d);
  if (ydpi * u > xdpi * v)
    u = xdpi * v / ydpi;
  else if (ydpi * u < xdpi * v)
    v = ydpi * u / xdpi;
  // A size whose 26.6 points do not fit, or a flat matrix, cannot be set.
  const double w = u * 64 * 72 / xdpi, h = v * 64 * 72 / ydpi;
  // The comparisons are negated so that a NaN from the matrix is refused too.
  if (!(u > 0) || !(v > 0) || !(w < 2147483647.0) || !(h < 2147483647.0)) return FT2XPS_E_ENGINE;
  if (FT_Error e = FT_Set_Char_Size(face, FT_F26Dot6(w), FT_F26Dot6(h), FT_UInt(xdpi), FT_UInt(ydpi)))
    return Status(e);
  g->transform = PDIMatrix{float(m.a / u), float(-m.b / u), float(m.c / v), float(-m.d / v), 0, 0, 0};
  FT_Matrix t;
  // Values are 16.16, and b and d change sign because FreeType's y axis points up.
  t.xx = FT_Fixed(m.a / u * 65536.0);
  t.xy = FT_Fixed(m.c / v * 65536.0);
  t.yx = FT_Fixed(-m.b / u * 65536.0);
  t.yy = FT_Fixed(-m.d / v * 65536.0);
  FT_Set_Transform(face, &t, nullptr);
  return FT2XPSSelectCharmap(face);
}

// The font data itself serves as the font; nothing is opened or checked until FT2XPSFontSetFace.
int32_t FT2XPSFindFont(PDIState*, void*, void** font, void* fontData, void*) {
  *font = fontData;
  return 0;
}

// Only the kind decides; the data is not looked at.
int32_t FT2XPSDownloadFont(PDIState*, void*, const char*, int32_t kind) {
  return kind == FT2XPS_FONT_KIND ? 0 : FT2XPS_E_ENGINE;
}

// Closes the face but leaves the font data to its owner. Repeating the call does nothing, as the
// face is null by then.
int32_t FT2XPSReleaseFace(PDIState* state, void* font) {
  Glue* g = GlueOf(state);
  auto* data = static_cast<XPSFontData*>(font);
  if (!data || !data->face) return 0;
  // If the face is the current one, the glue forgets it first, and glyph calls then answer
  // FT2XPS_E_ENGINE until another font is selected.
  if (g && g->face == data->face) {
    g->face = nullptr;
    g->font = nullptr;
  }
  FT_Done_Face(data->face);
  data->face = nullptr;
  return 0;
}
