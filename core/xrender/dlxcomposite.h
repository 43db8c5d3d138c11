// Compositing of one span into a transparency renderer's planes.
//
// Every fill of a transparency renderer ends, span by span, in a compositing
// routine picked from the member's constant table: four rows by group kind
// (backdrop or not, knockout or not), twenty entries per row by blend routine,
// colour source and alpha form. The routines of all members come from one
// template (dlxcomposite.cpp); none is written by hand.
#pragma once

#include <cstdint>

struct DLXRender;

// Composites the span described by the renderer's span fields (spanOffset,
// backdropOffset, spanLength, colorPointer, the opacity and shape pointers of
// its alpha span) into its colour, alpha and shape planes. Leaves the per-pixel
// pointers past the span, except when the whole span is skipped at once.
typedef void (*DLXCompositeFn)(DLXRender* renderer);

// A blend routine: writes B(backdrop, source) into result, one component per
// colour component of the member (bytes in the 8-bit members); result is a
// buffer distinct from both inputs.
typedef void (*DLXBlendFn)(DLXRender* renderer, const void* source, const void* backdrop, void* result);

// Layout of a table: rows of entries, and what selects an entry in a row.
constexpr int DLX_COMPOSITE_ROWS = 4;
constexpr int DLX_COMPOSITE_ROW_ENTRIES = 20;
constexpr int DLX_COMPOSITE_ENTRIES = DLX_COMPOSITE_ROWS * DLX_COMPOSITE_ROW_ENTRIES;
constexpr int DLX_COMPOSITE_BLEND = 10;        // added while a blend routine is set
constexpr int DLX_COMPOSITE_SOURCE_CONST = 0;  // colour-source index: one constant colour
constexpr int DLX_COMPOSITE_SOURCE_ROW = 5;    // colour-source index: one colour per pixel

// Rows: 0 backdrop, 1 backdrop and knockout, 2 no backdrop, 3 knockout without
// backdrop (row 3's entries 10-19 are its entries 0-9: it never blends).
struct DLXCompositeTable {
  DLXCompositeFn entries[DLX_COMPOSITE_ENTRIES];
};

// The tables of the 8-bit colour members (one, three and four components).
// Handed out by functions, not as globals: a program may hold this library
// twice (linked in and inside a loaded filter), and two copies of one
// exported table are one definition too many.
const DLXCompositeTable& DLXRender1c8CompositeTable();
const DLXCompositeTable& DLXRender3c8CompositeTable();
const DLXCompositeTable& DLXRender4c8CompositeTable();
// The 16-bit member (three 16-bit components): the same template on words.
const DLXCompositeTable& DLXRender3c16CompositeTable();

// The start of a renderer's current row: create and every blend-mode change
// select it; a fill calls entry (alpha form + colour-source index) from it.
inline const DLXCompositeFn* DLXCompositeSelectRow(const DLXCompositeTable* table, bool knockout, bool hasBackdrop,
                                                   bool blending) {
  int first = (knockout ? DLX_COMPOSITE_ROW_ENTRIES : 0) + (hasBackdrop ? 0 : 2 * DLX_COMPOSITE_ROW_ENTRIES) +
              (blending ? DLX_COMPOSITE_BLEND : 0);
  return &table->entries[first];
}

// The routine's name ("DLXRender3c8CompositeKnockoutPixelsAlphasBlend"), for
// traces and tests; null for anything that is not a compositing routine.
const char* DLXCompositeName(DLXCompositeFn routine);
// The name of a table's entry (0-79); null for another index or table.
const char* DLXCompositeEntryName(const DLXCompositeTable* table, int entry);
