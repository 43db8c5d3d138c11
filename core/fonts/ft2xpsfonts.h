// The FreeType font technology of the font service layer: faces opened from
// the bytes of font parts, size and transform per run, 1-bit glyph bitmaps
// in the device's bit order, and float outline streams for glyphs too big
// for a bitmap. Also the bold simulation and the contour-orientation fix
// applied before it to a few CJK families.
#pragma once

#include <cstdint>

#include "core/fonts/frs.h"

struct FT_FaceRec_;
struct FT_Outline_;

// The technology's id in the font service layer.
constexpr int32_t FT2XPS_TECHNOLOGY_ID = 11;
// The font kind that the technology takes from FRSsetdlfont.
constexpr int32_t FT2XPS_FONT_KIND = 9;
// Glyphs whose bitmap would be larger than this come out as outlines.
constexpr int64_t FT2XPS_BITMAP_LIMIT = 100000;

// Statuses of the technology.
enum : int32_t {
  FT2XPS_E_ENGINE = 5,   // any FreeType error but out of memory; no usable character map
  FT2XPS_E_OUTLINE_BUFFER = 10,
  FT2XPS_E_BUFFER = 11,  // decomposition, bitmap conversion, bitmap buffer, library
  FT2XPS_E_MEMORY = 14,  // FreeType ran out of memory
};

// A font part in memory as the font cache keeps it; the technology's font is
// a pointer to this record.
struct XPSFontData {
  uint8_t* bytes;  // the whole part
  uint32_t size;
  int32_t faceIndex;
  FT_FaceRec_* face;  // opened by the technology on first selection
  void* reserved;
  int32_t flags;  // XPS_FONT_SYMBOL
};
constexpr int32_t XPS_FONT_SYMBOL = 1;  // the font has a (3, 0) character map

// The method block to install under FT2XPS_TECHNOLOGY_ID.
const FRSRipMethods* FT2XPSMethods(void);

int32_t FT2XPSFontInit(PDIState* state, void* arg1, void* arg2, int32_t* out);
void FT2XPSFontTerm(PDIState* state);
int32_t FT2XPSFontRenderChar(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size);
// What the glyph and glyph-ex slots render: the code's glyph as a bitmap, or as
// an outline past the bitmap size limit.
int32_t FT2XPSFontRenderGlyph(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size);
int32_t FT2XPSFontRenderCharEx(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size,
                               int32_t extra);
int32_t FT2XPSFontOutline(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size);
int32_t FT2XPSFontSetFace(PDIState* state, void* font, const PDIMatrix* glyphMatrix, const PDIMatrix* second,
                          int32_t sideways, int32_t bold, int32_t italic);
int32_t FT2XPSFindFont(PDIState* state, void* arg, void** font, void* fontData, void* arg2);
int32_t FT2XPSDownloadFont(PDIState* state, void* fontData, const char* name, int32_t kind);
int32_t FT2XPSReleaseFace(PDIState* state, void* font);
// Selects the face's first character map of the preferred (platform,
// encoding) pairs, the last step of setting a face; 5 when it has none.
int32_t FT2XPSSelectCharmap(FT_FaceRec_* face);

// Bold simulation of the loaded glyph (outlines and bitmaps): the strength is
// the em in 26.6 pixels / 50.
void XPSGlyphSlotEmbolden(FT_FaceRec_* face);
// Moves every point by its offset along the bisector of its edges plus half
// the strength away from zero; 6 (FreeType's invalid argument) for an outline
// with contours but no orientation. face may be null (no orientation fix).
int XPSOutlineEmbolden(FT_Outline_* outline, long strength, FT_FaceRec_* face);
// True when the face's name entry at index 1 starts "Batang", "SimSun" or "Dotum".
bool ft_face_needs_orientation_fix(FT_FaceRec_* face);
// Outer contours clockwise, holes counter-clockwise (y up), by nesting depth.
void ft_outline_fix_orientation(FT_Outline_* outline, FT_FaceRec_* face);
