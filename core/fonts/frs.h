// The font service layer: a registry of font technologies (an id and a block
// of entry points each), a fixed pool of font handles, and the calls through
// which the glyph code finds, selects and renders fonts without knowing the
// engine behind them.
//
// The state is process-wide and unlocked: the render slot admits one job per
// process, and fonts are used only on that job's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pdi/pdidevice.h"
#include "core/state/pdistate.h"

// Statuses of the layer itself (technologies pass their own through).
enum : int32_t {
  FRS_OK = 0,
  FRS_E_ENGINE = 5,     // font-engine error; also a null handle
  FRS_E_EXHAUSTED = 10,  // no free handle, no free registry entry
};

constexpr int FRS_MAX_TECHNOLOGIES = 4;
constexpr int FRS_HANDLE_COUNT = 3000;

// Glyph entries answer the glyph record, its byte count and the advance in
// device pixels (x, y).
typedef int32_t (*FRSGlyphProc)(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size);
typedef int32_t (*FRSGlyphExProc)(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size,
                                  int32_t extra);

// The entry points of one technology, in slot order; slots without a role
// stay empty or answer 0.
struct FRSRipMethods {
  int32_t (*install)(PDIState* state, void* arg1, void* arg2, int32_t* out);                    // 0
  void (*close)(PDIState* state);                                                               // 1
  FRSGlyphProc glyph;                                                                           // 2
  FRSGlyphExProc glyphEx;                                                                       // 3
  FRSGlyphProc outline;                                                                         // 4
  int32_t (*unused5)(void);                                                                     // 5
  int32_t (*unused6)(void);                                                                     // 6
  int32_t (*unused7)(void);                                                                     // 7
  int32_t (*unused8)(void);                                                                     // 8
  void (*leave)(PDIState* state);                                                               // 9
  int32_t (*setFont)(PDIState* state, void* font, const PDIMatrix* glyphMatrix, const PDIMatrix* second,
                     int32_t sideways, int32_t bold, int32_t italic);                           // 10
  void* unused11;                                                                               // 11
  void* unused12;                                                                               // 12
  void* unused13;                                                                               // 13
  void* unused14;                                                                               // 14
  int32_t (*findFont)(PDIState* state, void* arg, void** font, void* fontData, void* arg2);     // 15
  int32_t (*downloadFont)(PDIState* state, void* fontData, const char* name, int32_t kind);     // 16
  int32_t (*freeFont)(PDIState* state, void* font);                                             // 17
};
static_assert(sizeof(FRSRipMethods) == 18 * sizeof(void*), "18 slots");

// A font handle: the technology's registry index and, while in use, the
// technology's font (the next free handle while free).
struct FRSFont {
  int32_t technology;
  void* font;
};

int32_t FRSinit(void);
// Installs a technology; the same id twice changes nothing and answers 0, a
// fifth technology is refused with 10.
int32_t FRSinstallrip(PDIState* state, int32_t id, const FRSRipMethods* methods, void* arg1, void* arg2,
                      int32_t* out);
void FRSterm(PDIState* state);
int32_t FRSsetdlfont(PDIState* state, void* fontData, const char* name, int32_t kind);
int32_t FRSpclfindfont(PDIState* state, void* arg, FRSFont** handle, void* fontData, void* arg2);
int32_t FRSsetDirBoldOblFont(PDIState* state, FRSFont* handle, const PDIMatrix* glyphMatrix,
                             const PDIMatrix* second, int32_t sideways, int32_t bold, int32_t italic);
int32_t FRSgetglyph(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size);
int32_t FRSgetglyphEx(PDIState* state, int32_t code, PDIGlyph** glyph, float* advance, int32_t* size, int32_t extra);
int32_t FRSfreefont(PDIState* state, FRSFont* handle);

// Blocks of memory class 2 from the memory context that heads the holder.
void* FRSalloc(void* holder, size_t size, const char* file, int line);
void* FRSrealloc(void* holder, void* block, size_t size, const char* file);

// Read-only views for tests and diagnostics.
int32_t FRSInstalledCount(void);
int32_t FRSFreeHandleCount(void);
