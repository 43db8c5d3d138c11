// Colour resources from the driver's colour-data library (keshcolordata):
// finding the library, choosing a profile for a request, the resource ids of
// the request codes, and the halftone screen-set table.
#pragma once

#include <array>

#include "filters/output/xps_wrapper.h"
#include "platform/module.h"

namespace keshoutput {

// Print-ticket items and option values the colour answers read.
enum : DWORD { kItemPrinterName = 168, kItemGreyReproduction = 224, kItemColorMatching = 340 };
enum : DWORD { kGreyBlack = 433, kGreyBlackForTextOnly = 434, kGreyCmyk = 435, kGreyBlackForGrayPixelsOnly = 436 };
enum : DWORD { kMatchAuto = 801, kMatchRelative = 802, kMatchPhotographs = 803, kMatchBusiness = 804 };

// Object types of the requests.
enum : DWORD { kObjectText = 1, kObjectGraphics = 2, kObjectImage = 3 };

// A device profile of the colour data with the rendering intent that goes with it.
struct ProfileChoice {
  WORD id;
  DWORD intent;  // kXpsIntent* code
};
ProfileChoice ChooseProfile(DWORD objectType, DWORD greyReproduction, DWORD colorMatching);

// The resource of a colour-data request (kinds 1-4) by its code; 0 for a code
// that has none. Profile codes take the profile choice and set *intent.
WORD ColorDataResourceId(DWORD code, DWORD objectType, DWORD grey, DWORD matching, DWORD* intent);
// The resource of a plain colour-resource request by kind and code; 0 for none.
WORD ColorResourceId(DWORD kind, DWORD code, DWORD objectType, DWORD grey, DWORD matching);

// An RCDATA resource's bytes; false when the module lacks it (or it is empty).
bool FindResourceBytes(HMODULE module, WORD id, const BYTE** data, DWORD* size);

// Loads the library that the model's "imgdll" value of "filteritems" names
// from the driver folder's "3": once more (the caller frees it), null when
// there is no value or no such library.
HMODULE xpsLoadImageDll(DALHANDLE settings);

// Loads `name` (in `codePage`, at most `maxChars` characters) from the
// driver folder's "3"; null when the name is empty or too long or the load
// fails.
HMODULE LoadFromDriverFolder(const char* name, UINT codePage, int maxChars);

// ---- screen sets ----

// One row of the screen-set table: bits per component, resolution, object
// level, the cell-size resource and the four colorants' threshold matrices.
struct ScreenRow {
  DWORD bits;
  LONG xDpi;
  LONG yDpi;
  DWORD level;
  WORD cells;
  WORD matrices[4];
};
using ScreenTable = std::array<ScreenRow, 12>;
// The twelve rows: 1, 2 and 4 bits at 600 dpi, then 1 bit at 1200 dpi; the
// levels 0, 1, 2 of each.
constexpr ScreenTable InitHalftoneScreenTable() {
  ScreenTable t{};
  constexpr struct {
    DWORD bits;
    LONG dpi;
    WORD firstMatrix;
  } kGroups[4] = {{1, 600, 201}, {2, 600, 221}, {4, 600, 241}, {1, 1200, 301}};
  size_t row = 0;
  for (const auto& g : kGroups) {
    for (DWORD level = 0; level < 3; ++level, ++row) {
      ScreenRow& r = t[row];
      r.bits = g.bits;
      r.xDpi = r.yDpi = g.dpi;
      r.level = level;
      r.cells = WORD(1001 + row);
      for (WORD j = 0; j < 4; ++j) r.matrices[j] = WORD(g.firstMatrix + 4 * level + j);
    }
  }
  return t;
}
inline constexpr ScreenTable kHalftoneScreenTable = InitHalftoneScreenTable();

// The table row for a request; null when there is none.
const ScreenRow* FindScreenRow(DWORD bits, LONG xDpi, LONG yDpi, DWORD level);
// True when every entry has data, a nonzero cell and f x width x height
// bytes (f = 1, 3, 15 for 1, 2, 4 bits).
bool ScreenSetValid(const ScreenSet& set, DWORD bits);
// The screen set of a request from a loaded colour-data library: 0 when its
// row's resources are there and valid, else the built-in set and 1.
int LoadScreenSetFromModule(HMODULE module, DWORD bits, LONG xDpi, LONG yDpi, DWORD level, ScreenSet* set);
// Every entry the built-in 24 x 24 matrix.
void BuiltinScreenSet(ScreenSet* set);

}  // namespace keshoutput
