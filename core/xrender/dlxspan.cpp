// The opacity-span generator: 76 routines from one template.
//
// Routines are specialised by shape mode (none, coverage, knockout), opacity
// mask (span starts: masked or plain; form routines: the row crosses the
// mask's rectangle or not), pattern, clip and the kind of coverage (constant,
// 1-bit mask, raster samples). A selection installs them when the state
// changes; a span start does the per-span arithmetic; a form routine writes
// one row, moves to the next and answers the form.
#include "core/xrender/dlxspan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/state/pdistate.h"

namespace {

// The one read-only byte 255 that constant shapes point at.
const uint8_t DLXAlphaSpanFull = 255;

enum Mode { kNone = 0, kShape = 1, kKnockout = 2 };
enum Kind { kConstant = 0, kMask = 1, kRaster = 2 };

// The quotient is truncated, so small products vanish: D(1 * 254) is 0 and D(128 * 128) is
// floor(16384 / 255) = 64. A factor of 255 leaves the other factor unchanged.
inline uint32_t D(uint32_t v) { return DLXDiv255(v); }

// Floor division and the remainder in 0 .. d - 1, for d >= 1.
inline int64_t FloorDiv(int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
// Stays in 0 .. d - 1 for a negative a too, which % would not: FloorDiv(-1, 32) is -1, so Mod(-1,
// 32) is 31. Pixels left of the origin thus still land on a valid bit or tile column.
inline int64_t Mod(int64_t a, int64_t d) { return a - FloorDiv(a, d) * d; }

const DLRasterPlane& MaskPlane(const DLOpacityMask* m) { return m->raster.planes[0]; }

// ---------------------------------------------------------------------------
// Span starts

template <bool C>
void ClipStart(DLXAlphaSpan* g, int32_t y, int32_t x0) {
  if constexpr (C) {
    const DLRaster& c = g->clip->raster;
    // Clip rows begin at the 32-pixel word that holds c.x, not at c.x itself, so both columns are
    // floored to words before they are subtracted. With c.x = 5 and x0 = 70 the words are 0 and 2,
    // an offset of 8 bytes.
    const int64_t byteOffset =
        int64_t(y - c.y) * c.planes[0].rowBytes + 4 * (FloorDiv(x0, 32) - FloorDiv(c.x, 32));
    g->clipWord = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c.planes[0].data) + byteOffset);
    // The leftmost pixel of a word is bit 31: x0 = 70 has index 6 in its word and so bit 25.
    g->clipBit = 1u << (31 - int32_t(Mod(x0, 32)));
  }
}

template <bool P>
void PatternStart(DLXAlphaSpan* g, int32_t y, int32_t x0) {
  if constexpr (P) {
    if (!g->patternAlpha) {
      // A cell without alpha plane is opaque.
      g->patternRow = g->patternColumn = 0;
      return;
    }
    const DLBrushTile* cell = g->pattern;
    const int64_t w = cell->width, h = cell->height, s = cell->xStep;
    const int64_t yr = int64_t(y) - g->originY;
    int64_t xr = int64_t(x0) - g->originX;
    // Each repeat of the cell downwards is shifted sideways by xStep. With h = 10, xStep = 3 and
    // yr = 23 the row lies in repeat 2 and the column moves by 6. Floor division keeps the repeat
    // number right above the origin, where yr is negative.
    if (s != 0) xr += s * FloorDiv(yr, h);
    g->patternColumn = int32_t(Mod(xr, w));
    g->patternRow = int32_t(Mod(yr, h) * w);
  }
}

template <bool P, bool C>
void Start(DLXAlphaSpan* g, int32_t y, int32_t x0, int32_t x1) {
  g->row = y;
  g->x0 = x0;
  g->x1 = x1;
  // Without a mask the whole span counts as lead. No form is chosen here, because
  // DLXAlphaSpanSelect has already installed the ones for this state.
  g->leadCount = x1 - x0 + 1;
  g->resetRow = 0;
  ClipStart<C>(g, y, x0);
  PatternStart<P>(g, y, x0);
}

// Declared ahead because MaskedStart picks the form routines, whose bodies follow further down.
template <int M, bool P, bool C, bool In>
void InstallForms(DLXAlphaSpan* g);

// Besides placing the span, this swaps the three form routines according to where the row lies
// relative to the mask's rectangle. The forms change between rows of one span, so a caller has to
// take the form pointer from the generator again for each row.
template <int M, bool P, bool C>
void MaskedStart(DLXAlphaSpan* g, int32_t y, int32_t x0, int32_t x1) {
  ClipStart<C>(g, y, x0);
  PatternStart<P>(g, y, x0);
  g->row = y;
  g->x0 = x0;
  g->x1 = x1;
  const DLRaster& m = g->mask->raster;
  const int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
  const int32_t n = x1 - x0 + 1;
  // Beside or below the rectangle no later row can meet the mask, so the outside forms go in and
  // no further boundary row is set.
  if (x1 < mx || x0 >= mx + mw || y >= my + mh) {
    InstallForms<M, P, C, false>(g);
    g->leadCount = n;
    g->resetRow = 0;
  } else if (y < my) {
    // Above the rectangle the outside forms serve until row my, where EndRow calls this routine
    // again and the crossing case takes over.
    InstallForms<M, P, C, false>(g);
    g->leadCount = n;
    g->resetRow = int32_t(my);
  } else {
    InstallForms<M, P, C, true>(g);
    const int64_t last = mx + mw - 1;
    // A mask over columns 10 .. 29 and a span 5 .. 40 give lead 5, inside 20 and tail 11, together
    // the 36 pixels. A span 15 .. 20 gives lead -5, inside 6 and tail -9: negative counts mean
    // that the span starts or ends within the rectangle.
    g->leadCount = int32_t(mx - x0);
    g->tailCount = int32_t(x1 - last);
    g->maskCount = int32_t(std::min<int64_t>(x1, last) - std::max<int64_t>(x0, mx) + 1);
    g->resetRow = int32_t(my + mh);
    const DLRasterPlane& plane = MaskPlane(g->mask);
    // A buffer fetched for an earlier mask may still be held, so it is used only when the current
    // plane has a fetch function.
    const uint8_t* samples =
        (plane.fetch && g->maskBuffer) ? g->maskBuffer : static_cast<const uint8_t*>(plane.data);
    // Mask rows lie mw bytes apart; rowBytes is not consulted. A span that starts left of the
    // rectangle begins at sample column 0, since its lead pixels read no samples.
    g->maskPointer = samples + (y - my) * mw + std::max<int64_t>(0, x0 - mx);
  }
}

// ---------------------------------------------------------------------------
// Form routines

// End of a form call: next row; the span start again at resetRow, else the
// per-row state moves on by additions.
template <bool P, bool C, bool In>
void EndRow(DLXAlphaSpan* g) {
  g->row += 1;
  // The boundary is tested before the additions, because the span start computes the whole row
  // state afresh and may install other forms. Moving the pointers as well would skip a row.
  if (g->row == g->resetRow) {
    g->spanStart(g, g->row, g->x0, g->x1);
    return;
  }
  if constexpr (C)
    g->clipWord = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(g->clipWord) +
                                                    g->clip->raster.planes[0].rowBytes);
  if constexpr (In) g->maskPointer += g->mask->raster.width;
  if constexpr (P) {
    if (g->patternAlpha) {
      const DLBrushTile* cell = g->pattern;
      g->patternRow += cell->width;
      // Keeps patternRow and patternColumn equal to what PatternStart would compute for the row. A
      // cell 8 wide and 4 high runs through offsets 0, 8, 16, 24; the next sum, 32, wraps to 0 and
      // the column takes the sideways shift of the new repeat.
      if (g->patternRow >= cell->width * cell->height) {
        g->patternRow = 0;
        if (cell->xStep != 0) g->patternColumn = int32_t(Mod(int64_t(g->patternColumn) + cell->xStep, cell->width));
      }
    }
  }
}

// Per-row walking state of the sample sources a routine uses.
struct Walk {
  // clip: the span's first word and its first bit's index (0 = bit 31)
  const uint32_t* clipWord;
  uint32_t clipFirst;
  // pattern tile row
  const uint8_t* tile;
  int32_t width, column;
  // 1-bit coverage
  const uint32_t* maskWord;
  uint32_t maskBit;
  // Working copies of the caller's stepping; the walk changes these and leaves the DLXStepping
  // untouched.
  int32_t maskError, maskDen, maskNum;
  // raster alpha and shape samples
  const uint8_t* alpha;
  int32_t alphaError, alphaDen, alphaNum, alphaStep;
  const uint8_t* shape;
  int32_t shapeError, shapeDen, shapeNum, shapeStep;
};

// Writes pixels [from, to) of the row: opacity into out, shape (when the
// routine writes a shape row) into shapeOut. In: the pixels lie in the
// mask's rectangle (m their samples).
template <int M, bool P, bool C, int K, bool HasShape, bool In>
void Run(const DLXAlphaSpan* g, Walk& w, int32_t from, int32_t to, const uint8_t* m, uint8_t* out,
         uint8_t* shapeOut) {
  // A already contains the mask's outside value and serves pixels outside the rectangle; O is the
  // bare opacity, to be multiplied by the mask sample inside it. Using A inside would apply the
  // outside value as well.
  const uint32_t A = g->alpha, O = g->opacity;
  // The index counts from the start of the row, not of this run. A second or third run of the same
  // row therefore still steps its sources before its first pixel, and the walk continues without a
  // gap.
  for (int32_t i = from; i < to; ++i) {
    // Sources move on before every pixel but the first of the row.
    if (i > 0) {
      if constexpr (P) {
        if (++w.column == w.width) w.column = 0;
      }
      if constexpr (K == kMask) {
        // With error 2, denominator 2 and numerator 1, pixel 1 brings the error to 1 and stays;
        // pixel 2 brings it to 0, which restores 2 and moves on. Each source bit then covers two
        // pixels. One pixel moves the source by at most one bit.
        w.maskError -= w.maskNum;
        if (w.maskError < 1) {
          w.maskError += w.maskDen;
          w.maskBit >>= 1;
          // After bit 0 the shifted mask is zero, and the walk goes on at bit 31 of the next word.
          if (!w.maskBit) {
            w.maskBit = 0x80000000u;
            ++w.maskWord;
          }
        }
      }
      if constexpr (K == kRaster) {
        w.alphaError -= w.alphaNum;
        if (w.alphaError < 1) {
          w.alphaError += w.alphaDen;
          w.alpha += w.alphaStep;
        }
        // The shape has its own accumulator, as its samples may be spaced differently from the
        // alpha samples.
        if constexpr (HasShape) {
          w.shapeError -= w.shapeNum;
          if (w.shapeError < 1) {
            w.shapeError += w.shapeDen;
            w.shape += w.shapeStep;
          }
        }
      }
    }
    // Clip and coverage bits as all-ones or zero masks: no branch on them.
    uint32_t k = ~0u;
    if constexpr (C) {
      // The clip bit of pixel i, counted from the span's first bit: no
      // state carried from pixel to pixel.
      const uint32_t bit = w.clipFirst + uint32_t(i);
      // Turns the bit into 0 or 0xFFFFFFFF. With clipFirst = 6, pixel 30 is bit 36, that is word
      // 1, index 4, shifted down by 27.
      k = 0u - ((w.clipWord[bit >> 5] >> (31 - (bit & 31))) & 1);
    }
    // The sample pointer belongs to the first inside pixel, hence the index relative to from.
    const uint32_t mi = In ? m[i - from] : 0;
    uint32_t op;
    uint32_t b = ~0u;
    if constexpr (K == kRaster) {
      const uint32_t s = *w.alpha;
      // Opacity is applied to the sample first and the mask last. With s = 200, O = 200 and mi =
      // 10 this gives D(10 * 156) = 6, whereas multiplying mask and opacity first would give D(7 *
      // 200) = 5.
      op = In ? D(mi * D(s * O)) : D(s * A);
    } else {
      if constexpr (K == kMask) b = 0u - uint32_t((*w.maskWord & w.maskBit) != 0);
      uint32_t v = In ? D(O * mi) : A;
      if constexpr (P) v = In ? D(v * w.tile[w.column]) : D(w.tile[w.column] * v);
      op = v & b;
    }
    out[i] = uint8_t(op & k);
    if constexpr (M == kShape) {
      // These cases must match shapeRow in Row: where no shape byte is written here, Row has to
      // point at the constant 255 instead. Plain shape takes coverage and clip but neither opacity
      // nor mask.
      if constexpr (K == kRaster) {
        if constexpr (HasShape)
          shapeOut[i] = uint8_t(*w.shape & k);
        else if constexpr (C)
          shapeOut[i] = uint8_t(255 & k);
      } else if constexpr (K == kMask || C) {
        shapeOut[i] = uint8_t(255 & b & k);
      }
    } else if constexpr (M == kKnockout && K == kRaster) {
      // In knockout mode the shape carries opacity and mask as well, computed from the shape
      // sample instead of the alpha sample. The other kinds need no second row, since their shape
      // equals their opacity and Row hands out the same bytes for both.
      uint32_t q;
      if constexpr (HasShape) {
        const uint32_t s = *w.shape;
        q = In ? D(mi * D(s * O)) : D(s * A);
      } else {
        // The same product as for a shape sample of 255, because D(255 * O) is O.
        q = In ? D(O * mi) : A;
      }
      shapeOut[i] = uint8_t(q & k);
    }
  }
}

// Writes one row in up to three runs that share a single Walk, so that the source position carries
// over from lead to inside to tail.
template <int M, bool P, bool C, int K, bool HasShape, bool In>
DLXAlphaForm Row(DLXAlphaSpan* g, Walk& w) {
  const int32_t n = g->x1 - g->x0 + 1;
  uint8_t* out = g->alphaRow;
  uint8_t* shapeOut = g->shapeRow;
  if constexpr (In) {
    // A negative lead means that the span starts inside the rectangle and counts as 0. For the
    // span 15 .. 20 above, the runs are [0, 0), [0, 6) and [6, 6); an empty run neither writes nor
    // steps.
    const int32_t lead = std::max(0, g->leadCount), inside = g->maskCount;
    Run<M, P, C, K, HasShape, false>(g, w, 0, lead, nullptr, out, shapeOut);
    Run<M, P, C, K, HasShape, true>(g, w, lead, lead + inside, g->maskPointer, out, shapeOut);
    Run<M, P, C, K, HasShape, false>(g, w, lead + inside, n, nullptr, out, shapeOut);
  } else {
    Run<M, P, C, K, HasShape, false>(g, w, 0, n, nullptr, out, shapeOut);
  }
  g->opacityPointer = out;
  DLXAlphaForm form;
  if constexpr (M == kNone) {
    form = DLXFormAlphas;
  } else if constexpr (M == kShape) {
    const bool shapeRow = K == kMask || C || (K == kRaster && HasShape);
    g->shapePointer = shapeRow ? shapeOut : &DLXAlphaSpanFull;
    form = shapeRow ? DLXFormAlphasShapes : DLXFormAlphasShape;
  } else {
    g->shapePointer = K == kRaster ? shapeOut : out;
    form = DLXFormAlphasShapes;
  }
  // Has to come last: it may run the span start, which replaces the counts and the mask pointer
  // this row has just used. The output pointers set above are not touched by it.
  EndRow<P, C, In>(g);
  return form;
}

template <bool P, bool C>
void WalkStart(const DLXAlphaSpan* g, Walk& w) {
  if constexpr (C) {
    w.clipWord = g->clipWord;
    // clipBit has exactly one bit set, so the count of leading zeros is its pixel index: bit 25
    // gives 6. The builtin is undefined for 0.
    w.clipFirst = uint32_t(__builtin_clz(g->clipBit));
  }
  if constexpr (P) {
    if (g->patternAlpha) {
      w.tile = static_cast<const uint8_t*>(g->patternAlpha->data) + g->patternRow;
      w.width = g->pattern->width;
      w.column = g->patternColumn;
    } else {
      // An opaque cell becomes a tile of one pixel with value 255. The column wraps back to 0 at
      // every step and the product leaves the opacity unchanged, so Run needs no test for it.
      w.tile = &DLXAlphaSpanFull;
      w.width = 1;
      w.column = 0;
    }
  }
}

template <int M, bool P, bool C, bool In>
DLXAlphaForm ConstantForm(DLXAlphaSpan* g) {
  if constexpr (!P && !C && !In) {
    // One byte for the whole span: no row is written.
    g->opacityPointer = &g->alpha;
    DLXAlphaForm form = DLXFormConst;
    if constexpr (M == kShape) {
      g->shapePointer = &DLXAlphaSpanFull;
      form = DLXFormConstShape;
    } else if constexpr (M == kKnockout) {
      g->shapePointer = g->opacityPointer;
      form = DLXFormConstShape;
    }
    EndRow<P, C, In>(g);
    return form;
  } else {
    Walk w{};
    WalkStart<P, C>(g, w);
    return Row<M, P, C, kConstant, false, In>(g, w);
  }
}

template <int M, bool P, bool C, bool In>
DLXAlphaForm MaskForm(DLXAlphaSpan* g, const uint32_t* words, int32_t firstBit, const DLXStepping* stepping) {
  Walk w{};
  WalkStart<P, C>(g, w);
  w.maskWord = words;
  // The first bit counts from the left: firstBit 5 selects bit 26.
  w.maskBit = 1u << (31 - (firstBit & 31));
  w.maskError = stepping->error;
  w.maskDen = stepping->denominator;
  w.maskNum = stepping->numerator;
  return Row<M, P, C, kMask, false, In>(g, w);
}

// There is no pattern parameter: raster coverage is not multiplied by a tile, and InstallForms
// gives pattern and plain selections the same routine.
template <int M, bool C, bool In>
DLXAlphaForm RasterForm(DLXAlphaSpan* g, const uint8_t* alpha, const DLXStepping* alphaStepping,
                        int32_t alphaPixelStep, const uint8_t* shape, const DLXStepping* shapeStepping,
                        int32_t shapePixelStep) {
  Walk w{};
  WalkStart<false, C>(g, w);
  w.alpha = alpha;
  w.alphaError = alphaStepping->error;
  w.alphaDen = alphaStepping->denominator;
  w.alphaNum = alphaStepping->numerator;
  w.alphaStep = alphaPixelStep;
  // Without shape tracking the raster's shape samples are not read.
  if (M != kNone && shape) {
    w.shape = shape;
    w.shapeError = shapeStepping->error;
    w.shapeDen = shapeStepping->denominator;
    w.shapeNum = shapeStepping->numerator;
    w.shapeStep = shapePixelStep;
    return Row<M, false, C, kRaster, true, In>(g, w);
  }
  return Row<M, false, C, kRaster, false, In>(g, w);
}

template <int M, bool P, bool C, bool In>
void InstallForms(DLXAlphaSpan* g) {
  g->constantForm = ConstantForm<M, P, C, In>;
  g->maskForm = MaskForm<M, P, C, In>;
  g->rasterForm = RasterForm<M, C, In>;
}

// ---------------------------------------------------------------------------
// Selection tables and names

// Indexed [pattern][clip], and by shape mode where the mode matters.
constexpr DLXSpanStartFn kPlainStarts[2][2] = {{Start<false, false>, Start<false, true>},
                                               {Start<true, false>, Start<true, true>}};


template <int M>
struct ModeTables {
  static constexpr DLXSpanStartFn masked[2][2] = {{MaskedStart<M, false, false>, MaskedStart<M, false, true>},
                                                  {MaskedStart<M, true, false>, MaskedStart<M, true, true>}};
  static constexpr void (*plain[2][2])(DLXAlphaSpan*) = {
      {InstallForms<M, false, false, false>, InstallForms<M, false, true, false>},
      {InstallForms<M, true, false, false>, InstallForms<M, true, true, false>}};
};

// Turns the run-time mode into a template argument; a mode other than shape or knockout is treated
// as no shape.
DLXSpanStartFn MaskedStartFor(int mode, bool p, bool c) {
  switch (mode) {
    case kShape:
      return ModeTables<kShape>::masked[p][c];
    case kKnockout:
      return ModeTables<kKnockout>::masked[p][c];
    default:
      return ModeTables<kNone>::masked[p][c];
  }
}

// Used only without a mask. With one, MaskedStart installs the forms itself, as the choice depends
// on the row.
void InstallPlain(DLXAlphaSpan* g, int mode, bool p, bool c) {
  switch (mode) {
    case kShape:
      return ModeTables<kShape>::plain[p][c](g);
    case kKnockout:
      return ModeTables<kKnockout>::plain[p][c](g);
    default:
      return ModeTables<kNone>::plain[p][c](g);
  }
}

struct Routine {
  const void* address;
  std::string name;
};

const char* const kModeNames[3] = {"", "Shape", "Knockout"};

template <typename F>
const void* Address(F f) {
  return reinterpret_cast<const void*>(f);
}

template <int M, bool P, bool C>
void AddModeRoutines(std::vector<Routine>& out) {
  const std::string mode = kModeNames[M];
  const std::string inputs = std::string(P ? "Pattern" : "") + (C ? "Clip" : "");
  out.push_back({Address(MaskedStart<M, P, C>), "DLXAlphaSpanStart" + mode + "Masked" + inputs});
  out.push_back({Address(ConstantForm<M, P, C, false>), "DLXAlphaSpanConstant" + mode + inputs});
  out.push_back({Address(ConstantForm<M, P, C, true>), "DLXAlphaSpanConstant" + mode + inputs + "Inside"});
  out.push_back({Address(MaskForm<M, P, C, false>), "DLXAlphaSpanMask" + mode + inputs});
  out.push_back({Address(MaskForm<M, P, C, true>), "DLXAlphaSpanMask" + mode + inputs + "Inside"});
  // Raster forms exist only without pattern. Each mode thus adds 4 * 5 + 2 * 2 = 24 routines, and
  // three modes plus the 4 plain starts make 76.
  if constexpr (!P) {
    out.push_back({Address(RasterForm<M, C, false>), "DLXAlphaSpanRaster" + mode + inputs});
    out.push_back({Address(RasterForm<M, C, true>), "DLXAlphaSpanRaster" + mode + inputs + "Inside"});
  }
}

template <int M>
void AddMode(std::vector<Routine>& out) {
  AddModeRoutines<M, false, false>(out);
  AddModeRoutines<M, false, true>(out);
  AddModeRoutines<M, true, false>(out);
  AddModeRoutines<M, true, true>(out);
}

// Built on the first call and not changed afterwards, so the addresses and name strings handed out
// from it stay valid.
const std::vector<Routine>& Routines() {
  static const std::vector<Routine> table = [] {
    std::vector<Routine> t;
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c)
        t.push_back({Address(kPlainStarts[p][c]),
                     std::string("DLXAlphaSpanStart") + (p ? "Pattern" : "") + (c ? "Clip" : "")});
    AddMode<kNone>(t);
    AddMode<kShape>(t);
    AddMode<kKnockout>(t);
    return t;
  }();
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations

void DLXAlphaSpanSelect(DLXAlphaSpan* g) {
  // Folded once here so that pixels outside the mask need no product of their own: opacity 200 and
  // outside value 128 give D(25600) = 100.
  g->alpha = uint8_t(D(uint32_t(g->opacity) * g->maskOutside));
  const int mode = !g->trackShape ? kNone : g->knockout ? kKnockout : kShape;
  const bool p = g->pattern != nullptr, c = g->clip != nullptr;
  if (!g->mask) {
    g->spanStart = kPlainStarts[p][c];
    InstallPlain(g, mode, p, c);
    g->maskCount = g->tailCount = 0;
  } else {
    g->spanStart = MaskedStartFor(mode, p, c);
  }
  // Rebuilds the row state for the new selection at the current row and columns. With a mask this
  // call also installs the forms; without it the previous ones would remain.
  g->spanStart(g, g->row, g->x0, g->x1);
}

void DLXAlphaSpanInit(DLXAlphaSpan* g, int32_t trackShape, uint8_t* alphaRow, uint8_t* shapeRow) {
  // Overwrites the pointers without releasing anything, so a generator that holds a mask, buffer
  // or pattern must pass through DLXAlphaSpanRelease first.
  std::memset(static_cast<void*>(g), 0, sizeof(*g));
  g->trackShape = trackShape ? 1 : 0;
  g->alphaRow = alphaRow;
  g->shapeRow = shapeRow;
  g->opacity = 255;
  g->maskOutside = 255;
  g->opacityPointer = &g->alpha;
  g->shapePointer = &DLXAlphaSpanFull;
  DLXAlphaSpanSelect(g);
}

void DLXAlphaSpanSetOpacity(DLXAlphaSpan* g, int32_t value) {
  // Only the low byte counts: 256 becomes 0.
  const uint8_t v = uint8_t(value & 0xFF);
  if (v == g->opacity) return;
  g->opacity = v;
  DLXAlphaSpanSelect(g);
}

void DLXAlphaSpanSetKnockout(DLXAlphaSpan* g, int32_t on) {
  // Keeps knockout at 0 for a renderer without shape tracking.
  if (!g->trackShape) return;
  const int32_t k = on ? 1 : 0;
  if (k == g->knockout) return;
  g->knockout = k;
  DLXAlphaSpanSelect(g);
}

void DLXAlphaSpanSetClip(DLXAlphaSpan* g, DLClip* clip) {
  // Only the pointer is compared and no reference is taken, so the clip has to outlive its use
  // here: EndRow reads its raster after each clipped row.
  if (clip == g->clip) return;
  g->clip = clip;
  DLXAlphaSpanSelect(g);
}

void DLXAlphaSpanSetOrigin(DLXAlphaSpan* g, int32_t x, int32_t y) {
  // No selection follows; a new origin takes effect the next time PatternStart runs.
  g->originX = x;
  g->originY = y;
}

void DLXAlphaSpanSetPattern(DLXAlphaSpan* g, DLBrushTile* cell, const DLRaster* raster) {
  if (cell == g->pattern) {
    // The caller hands over a reference even for the cell already held, so the surplus one is
    // given back.
    if (cell) CoreRefRelease(cell);
    return;
  }
  DLBrushTile* old = g->pattern;
  g->pattern = cell;
  g->patternAlpha = nullptr;
  if (cell && raster) {
    const DLRasterPlane* alpha = nullptr;
    // Without a break, the last alpha plane wins when there are several.
    for (int i = 0; i < raster->planeCount; ++i)
      if (raster->planes[i].kind == DL_PLANE_ALPHA) alpha = &raster->planes[i];
    // Only a plane that holds the whole cell is read; any other leaves the
    // cell opaque.
    if (alpha && alpha->data && cell->width > 0 && cell->height > 0 &&
        int64_t(alpha->size) >= int64_t(cell->width) * cell->height)
      g->patternAlpha = alpha;
  }
  // Released only after pattern and patternAlpha have been replaced, so the generator no longer
  // refers to the old cell.
  if (old) CoreRefRelease(old);
  DLXAlphaSpanSelect(g);
}

DLStatus DLXAlphaSpanSetOpacityMask(PDIState* owner, DLXAlphaSpan* g, DLOpacityMask** list, int32_t, uint8_t outside,
                                    PMContext* memory) {
  DLStatus status = DL_OK;
  DLOpacityMask* incoming = list ? list[0] : nullptr;
  if (incoming) {
    DLRaster& r = incoming->raster;
    DLRasterPlane& plane = r.planes[0];
    const int64_t need = int64_t(r.width) * r.height;
    // Samples are read in rows of the mask's width: a plane that cannot hold
    // them all is refused.
    if (r.planeCount < 1 || r.width < 1 || r.height < 1 || (!plane.data && !plane.fetch) ||
        int64_t(plane.size) < need) {
      status = DL_BAD_ARGUMENT;
    } else if (plane.fetch) {
      if (g->maskBuffer) CoreFree(g->maskBuffer);
      g->maskBuffer =
          static_cast<uint8_t*>(PDIAlloc(memory, size_t(plane.size), PM_CLASS_DISPLAY, "dlxrend", __LINE__));
      if (!g->maskBuffer) {
        status = DL_NO_MEMORY;
      } else if (plane.fetch(owner, &plane, g->maskBuffer) != DL_OK) {
        CoreFree(g->maskBuffer);
        g->maskBuffer = nullptr;
        status = DL_FETCH_FAILED;
      }
    }
    if (status != DL_OK) {
      // After a failure the code goes on with no incoming mask, which also removes the one
      // installed before.
      CoreRefRelease(incoming);
      incoming = nullptr;
    }
  }
  bool changed = false;
  if (incoming != g->mask) {
    if (g->mask) CoreRefRelease(g->mask);
    g->mask = incoming;
    changed = true;
  } else if (incoming) {
    CoreRefRelease(incoming);  // the one already held stays
  }
  // Without a mask the outside value must be 255, or the constant opacity would still be dimmed by
  // it.
  const uint8_t value = g->mask ? outside : 255;
  if (value != g->maskOutside) {
    g->maskOutside = value;
    DLXAlphaSpanSelect(g);
  } else if (changed) {
    DLXAlphaSpanSelect(g);
  }
  return status;
}

void DLXAlphaSpanRelease(DLXAlphaSpan* g) {
  // Pointers are cleared but the installed routines stay. Since a masked span start reads the
  // mask, the generator needs DLXAlphaSpanInit before it is used again. The clip is borrowed and
  // is not released.
  if (g->mask) {
    DLOpacityMask* m = g->mask;
    g->mask = nullptr;
    CoreRefRelease(m);
  }
  if (g->maskBuffer) {
    CoreFree(g->maskBuffer);
    g->maskBuffer = nullptr;
  }
  if (g->pattern) {
    DLBrushTile* cell = g->pattern;
    g->pattern = nullptr;
    g->patternAlpha = nullptr;
    CoreRefRelease(cell);
  }
}

const char* DLXAlphaSpanRoutineName(const void* routine) {
  for (const Routine& r : Routines())
    if (r.address == routine) return r.name.c_str();
  return nullptr;
}

const void* const* DLXAlphaSpanRoutines(int32_t* count) {
  static const std::vector<const void*> addresses = [] {
    std::vector<const void*> a;
    // Follows the order of the name table, so index i here belongs to entry i there.
    for (const Routine& r : Routines()) a.push_back(r.address);
    return a;
  }();
  if (count) *count = int32_t(addresses.size());
  return addresses.data();
}
