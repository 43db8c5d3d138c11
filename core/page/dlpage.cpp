// The banded page device. Every drawing call is cut to the bands it touches;
// graphics state reaches a band only just before the next drawing in it, so
// bands that nothing draws into record nothing.
#include "core/page/dlpage.h"

#include <algorithm>
#include <cstring>

#include "core/ccm/rmdata.h"
#include "core/dl/dlbuild.h"
#include "core/dl/dlraster.h"
#include "core/dl/dlscreen.h"
#include "core/page/dlhelp.h"
#include "core/render/dlrender.h"
#include "core/state/pdistate.h"
#include "platform/diag.h"

// PageEndPage raises this before printing it, so the first page reported in the process is page 1.
// It is one count for every page device, not one per device.
int32_t DLPageCounter = 0;

namespace {

// The page hands itself out as a pointer to its device member and is cast back here, so device has
// to stay the first member of DLPage.
inline DLPage* AsPage(DLDevice* d) { return reinterpret_cast<DLPage*>(d); }
inline PDIState* Owner(const DLPage* p) { return static_cast<PDIState*>(p->device.owner); }
// A blend colour space is what makes a page a transparency page. This is separate from
// TransparencyEnabled, which reads a switch in the owner: PageSetAlpha and PageSetOpacityMask ask
// the owner, while the band handling asks this.
inline bool IsTransparent(const DLPage* p) { return p->blendColorSpace != nullptr; }
inline bool IsRecorder(const DLDevice* d) { return d && d->type == DL_DEVICE_RECORDER; }
inline int32_t ContextKind(const DLPage* p) { return Owner(p) ? Owner(p)->contextKind : 0; }
inline bool TransparencyEnabled(const DLPage* p) { return Owner(p) && Owner(p)->transparencyEnabled; }

constexpr uint16_t kPaintBits = DL_PEND_COLOR | DL_PEND_RAMP | DL_PEND_PATTERN | DL_PEND_KEEP_COLOR;

// Indexed by colourKind: 0 plain colour, 1 ramp, 2 pattern or pattern-keeping colour, 3 a colour
// that IsFullInk accepts.
const char* const kKindNames[4] = {"Solid", "Gradient", "Pattern", "Black"};
// Printed against the second index of elementStats, so the order has to follow the DL_STAT values
// that the drawing calls count under.
const char* const kElementNames[6] = {"XLine", "Rectangle", "Trapezon", "Character", "Patch", "Erase"};

// The operation as if the source were 0 (its source-0 half copied into the
// source-1 half).
inline uint8_t SourceZeroRop(uint8_t rop) { return (uint8_t)((rop & 0x33) | ((rop & 0x33) << 2)); }

// Erases and area fills have no source, and masks count as having none while bit 0 of the paint
// mode is clear; their operation is reduced to its source-0 half. For example 0xB8 & 0x33 is 0x30,
// and joined with 0x30 << 2 it gives 0xF0, a plain copy of the paint. Images, and masks with the
// bit set, keep the operation as it is.
uint8_t EffectiveRop(const DLPage* p, int32_t kind) {
  const uint8_t rop = p->device.rop;
  if (kind == 0 || kind == 1 || (kind == 2 && !(p->device.paintMode & 1))) return SourceZeroRop(rop);
  return rop;
}

// Rows of a band.
inline int32_t BandTop(const DLPage* p, int32_t b) { return b * p->bandHeight; }
// The last band may be short: with height 1000 and bandHeight 128, band 7 starts at row 896 and
// has 104 rows.
inline int32_t BandRows(const DLPage* p, int32_t b) {
  return std::min(p->bandHeight, p->height - b * p->bandHeight);
}

// Bands a transparency page's state and paints reach: the innermost open
// group's range; every band otherwise.
void StateRange(const DLPage* p, int32_t* first, int32_t* last) {
  // PageBeginGroup stores a group's range at the current level and then raises the level, which
  // starts at 1. The innermost open group is therefore at level - 1, and level 1 means no group is
  // open.
  if (IsTransparent(p) && p->level > 1) {
    *first = p->groupFirstBand[p->level - 1];
    *last = p->groupLastBand[p->level - 1];
  } else {
    *first = 0;
    *last = p->bandCount - 1;
  }
}

// Band range of a fill over rows y0..y1; false when it is empty.
bool FillRange(const DLPage* p, int64_t y0, int64_t y1, int32_t* first, int32_t* last) {
  // Rows may come in either order. With bandHeight 128, rows 100..300 give bands 0..2, which are
  // then cut to the bands of the current clip and of the innermost group.
  if (y1 < y0) std::swap(y0, y1);
  // Negative rows count as row 0, so a range wholly above the page still yields band 0. Rows below
  // the page give a first band past lastBand and so an empty range.
  int64_t f = std::max<int64_t>(y0, 0) / p->bandHeight;
  int64_t l = std::max<int64_t>(y1, 0) / p->bandHeight;
  f = std::max<int64_t>(f, p->firstBand);
  l = std::min<int64_t>(l, p->lastBand);
  if (IsTransparent(p) && p->level > 1) {
    f = std::max<int64_t>(f, p->groupFirstBand[p->level - 1]);
    l = std::min<int64_t>(l, p->groupLastBand[p->level - 1]);
  }
  *first = (int32_t)f;
  *last = (int32_t)l;
  return f <= l;
}

// The fill colour space decides the width of a colour when there is one; the page's own format
// applies only without it. CopyColour depends on this to read exactly as many bytes as the caller
// supplies.
int32_t ColourBytes(const DLPage* p) {
  const DLColorSpace* cs = reinterpret_cast<const DLColorSpace*>(p->device.colorSpace);
  return cs ? DLFormatBytesPerColour(cs->format) : DLFormatBytesPerColour(p->device.colorFormat);
}

// The colour word: bytes 0-3, byte i in bits 8i.
inline int32_t ColourWord(const uint8_t* c) {
  return (int32_t)((uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24);
}

// Keeps a running AND and OR of the colour words a band was given. After an erase with 0x000000FF
// and a paint with 0x0000FF00, colourAll is 0 and colourAny is 0x0000FFFF: a bit clear in
// colourAny was clear in every colour, a bit set in colourAll was set in every one.
void NoteColour(DLPage* p, DLPageBand& b, const uint8_t* c, int32_t kind) {
  const int32_t word = ColourWord(c);
  if (kind == 0) {
    // An erase colour restarts both words, which also ends the unknown state. Any other paint
    // leaves the unknown pair 0 and -1 as it is, since nothing can be learned about colours
    // already lost.
    b.colourAll = b.colourAny = word;
  } else if (!(b.colourAll == 0 && b.colourAny == -1)) {
    b.colourAll &= word;
    b.colourAny |= word;
  }
  const int32_t n = DLFormatComponents(p->device.colorFormat);
  if (n == 3 && !(c[0] == c[1] && c[1] == c[2])) b.sameComponents = 0;
  // Four components also count as the same when the first three are 0, so a colour using the
  // fourth alone does not clear the mark.
  if (n == 4 && !((c[0] == c[1] && c[1] == c[2] && c[2] == c[3]) || (c[0] == 0 && c[1] == 0 && c[2] == 0)))
    b.sameComponents = 0;
}

// No bit is known to be common to all colours and any bit may be set. NoteColour recognises
// exactly this pair, so both words have to be written together.
inline void StatsUnknown(DLPageBand& b) {
  b.colourAll = 0;
  b.colourAny = -1;
}

// A budget report renders the band at once on a page without transparency.
DLStatus Budget(DLPage* p, int32_t bi, DLStatus st) {
  // Turns an over-budget report into success or a real error; other results pass through. The
  // drawing call that reported it has already been made, so callers must not repeat it. Running
  // out of memory, or reclaiming nothing, during the early render is not passed on as a failure
  // either.
  if (st != DL_OVER_BUDGET) return st;
  if (p->ignoreBudget || IsTransparent(p)) return DL_OK;
  // The band may change during this call. Prepare therefore reads b.device again after each step
  // rather than keeping a pointer across Budget.
  const DLStatus r = DLPageRenderBandFrom(p, bi, 1);
  return (r == DL_OK || r == DL_NO_MEMORY || r == DL_NOTHING_RECLAIMED) ? DL_OK : r;
}

// Delivers the paints of a hook or of pending bits.
DLStatus DeliverPaint(DLPage* p, int32_t bi, uint16_t bit, int32_t kind) {
  // Sends one paint to the band's device and keeps the band's colour record in step with it.
  // Colours come from the band's own copies, while ramps and patterns are read from the page.
  DLPageBand& b = p->bands[bi];
  DLDevice* d = b.device;
  DLStatus st = DL_OK;
  switch (bit) {
    case DL_PEND_COLOR:
      st = d->operations.DLSetColor(d, b.colour);
      NoteColour(p, b, b.colour, kind);
      break;
    case DL_PEND_KEEP_COLOR:
      st = d->operations.DLSetColorKeepPattern(d, b.keepColour);
      NoteColour(p, b, b.keepColour, kind);
      break;
    case DL_PEND_RAMP:
      st = d->operations.DLSetColorRamp(d, p->rampOrigin[0], p->rampOrigin[1], p->rampDx, p->rampDy, p->rampBase);
      b.sameComponents = 0;
      StatsUnknown(b);
      // A ramp or pattern on a transparency page moves the band to the transparent state, as a
      // partial alpha, a mask or a blend mode does in DLPageNMflush.
      if (IsTransparent(p)) b.state = DL_BAND_TRANSPARENT;
      break;
    case DL_PEND_PATTERN:
      // The page may have let go of its pattern after the bit was set; the bit then delivers
      // nothing and counts as success.
      if (!p->pattern) break;
      // Each delivery takes a reference of its own, because one pattern goes to many bands while
      // the page keeps its own until ReleasePattern.
      CoreRefAddRef(p->pattern);
      st = d->operations.DLSetPattern(d, p->pattern);
      b.sameComponents = 0;
      StatsUnknown(b);
      if (IsTransparent(p)) b.state = DL_BAND_TRANSPARENT;
      break;
    default:
      break;
  }
  return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pending state

DLStatus DLPageNMflush(DLPage* p, int32_t bi, int32_t consume) {
  // Replays a band's waiting state into its device. With consume set, bits are cleared and
  // references held for them are given up as they are delivered; without it the bits stay, so the
  // same state can be delivered again. Drawing, clip pushes on transparency pages and new groups
  // all pass through here.
  if (!p || bi < 0 || bi >= p->bandCount) return DL_BAD_ARGUMENT;
  DLPageBand& b = p->bands[bi];
  // Once everything is rendered these compositing states are dropped undelivered, even when
  // consume is 0. Halftone, object type and paint bits still go through.
  if (IsTransparent(p) && p->allRendered)
    b.pending &= (uint16_t) ~(DL_PEND_GROUP | DL_PEND_COLOR_SPACE | DL_PEND_ALPHA | DL_PEND_KNOCKOUT | DL_PEND_MASK |
                              DL_PEND_BLEND);
  // The order matters. The group comes first because the remaining bits were set after it began
  // and belong inside it. The colour space precedes the colours whose bytes it gives meaning to,
  // and the pattern precedes its origin and the colour that is applied while keeping it.
  static constexpr uint16_t kOrder[] = {DL_PEND_GROUP, DL_PEND_COLOR_SPACE, DL_PEND_HALFTONE,      DL_PEND_COLOR,
                                        DL_PEND_ALPHA, DL_PEND_KNOCKOUT,    DL_PEND_MASK,          DL_PEND_OBJECT_TYPE,
                                        DL_PEND_BLEND, DL_PEND_RAMP,        DL_PEND_PATTERN,       DL_PEND_PATTERN_ORIGIN,
                                        DL_PEND_KEEP_COLOR};
  DLStatus st = DL_OK;
  for (uint16_t bit : kOrder) {
    if (!(b.pending & bit)) continue;
    DLDevice* d = b.device;
    const DLDeviceSlots& s = d->operations;
    switch (bit) {
      case DL_PEND_GROUP: {
        DLDevice* r = s.DLBeginGroup(d, &b.group);
        // The band's reference to the group's colour space is given up whether or not the group
        // could be opened, and the pointer is cleared so that PageDestroy does not release it
        // again.
        if (consume) {
          CoreRefReleaseIf(b.group.colorSpace);
          b.group.colorSpace = nullptr;
        }
        if (!r) {
          KeshDiagPrintf("DLPageNMflush fatal error, DLBeginGroup returned NULL\n");
          if (consume) b.pending &= (uint16_t)~bit;
          return DL_REFUSED_STATE;
        }
        // Counts the groups really opened in this device. DLPageEndGroup relies on it to end a
        // group only in bands that received one.
        b.groupsBegun++;
        st = DL_OK;
        break;
      }
      case DL_PEND_COLOR_SPACE:
        // A recorder keeps a reference of its own; other devices take one over.
        if (b.colorSpace && !IsRecorder(d)) CoreRefAddRef(b.colorSpace);
        st = s.DLSetColorSpace(d, b.colorSpace);
        break;
      case DL_PEND_HALFTONE: {
        RMData* h = b.halftone;
        // When consuming, the band's own reference moves on to the device; otherwise the device
        // gets an additional one and the band keeps its own for the next replay.
        if (consume) {
          b.halftone = nullptr;
        } else if (h) {
          CoreRefAddRef(h);
        }
        st = h ? s.DLSetHalftone(d, h) : DL_OK;
        break;
      }
      case DL_PEND_ALPHA:
        st = s.DLSetAlpha(d, b.alpha);
        // Full opacity leaves the band's state alone; any other alpha, 0 included, moves it to the
        // transparent state.
        if (b.alpha != 255) b.state = DL_BAND_TRANSPARENT;
        break;
      case DL_PEND_KNOCKOUT:
        st = s.DLSetKnockout(d, b.knockout);
        break;
      case DL_PEND_MASK: {
        // A list may hold masks for different parts of the page, so the band is given just the one
        // found for its rows, with a count of 1. If none is found the call is still made with a
        // count of 0, so that a mask set earlier does not stay in force.
        DLOpacityMask** m = b.masks ? DLFindMaskForBand(b.masks, b.maskCount, bi, p->bandHeight) : nullptr;
        if (m) {
          // The recorder borrows the page's list; other devices take a reference.
          if (!IsRecorder(d)) CoreRefAddRef(*m);
          st = s.DLSetOpacityMask(d, m, 1, b.maskFlag);
          b.state = DL_BAND_TRANSPARENT;
        } else {
          st = s.DLSetOpacityMask(d, b.masks, 0, b.maskFlag);
        }
        break;
      }
      case DL_PEND_OBJECT_TYPE:
        st = s.DLSetObjectType(d, b.objectType, b.objectFlag);
        break;
      case DL_PEND_BLEND:
        st = s.DLSetBlendMode(d, b.blendMode);
        if (b.blendMode != 0) b.state = DL_BAND_TRANSPARENT;
        break;
      case DL_PEND_PATTERN_ORIGIN:
        st = s.DLSetPatternOrigin(d, b.patternOrigin[0], b.patternOrigin[1]);
        // The cache records what the device was last told, so Prepare does not send the same
        // origin again.
        b.patternOriginCache[0] = b.patternOrigin[0];
        b.patternOriginCache[1] = b.patternOrigin[1];
        break;
      default:
        st = DeliverPaint(p, bi, bit, 1);
        break;
    }
    // The bit is cleared even when its delivery failed. A failure other than an over-budget report
    // stops the loop, and the bits later in the order stay pending.
    if (consume) b.pending &= (uint16_t)~bit;
    if (st != DL_OK && st != DL_OVER_BUDGET) return st;
  }
  return st;
}

namespace {

// Band preparation before a drawing call of the given kind (0 erase, 1 areas,
// 2 masks, 3 images).
DLStatus Prepare(DLPage* p, int32_t bi, int32_t kind) {
  DLPageBand& b = p->bands[bi];
  DLStatus st;
  auto dev = [&]() { return b.device; };

  // The object type is sent before every drawing call without comparing it first, and to the tag
  // renderer as well, so that both label the coming element alike.
  st = Budget(p, bi, dev()->operations.DLSetObjectType(dev(), p->objectType, (uint8_t)p->objectFlag));
  if (st) return st;
  if (b.tagRenderer) b.tagRenderer->operations.DLSetObjectType(b.tagRenderer, p->objectType, (uint8_t)p->objectFlag);

  const uint8_t eff = EffectiveRop(p, kind);
  // 0xF0 copies the paint and 0xA0 combines it with the destination by AND. Under any other
  // operation the painted colour says nothing firm about the result, so the colour record becomes
  // unknown and later fills may not be merged.
  if (eff != 0xF0 && eff != 0xA0) {
    StatsUnknown(b);
    b.opaqueFill = 0;
  }

  // Screens are repeated for an erase because PageFillPage may just have replaced the band's
  // device with a new one that never saw PageSetScreens. Each call hands over one reference per
  // screen.
  if (kind == 0 && p->screenCount > 0) {
    for (int32_t i = 0; i < p->screenCount; ++i)
      if (p->screens[i]) CoreRefAddRef(p->screens[i]);
    st = Budget(p, bi, dev()->operations.DLSetScreens(dev(), p->screenCount, p->screens));
    if (st) return st;
  }

  DLDevice* d = dev();
  // The raster operation, paint mode and parameters are compared with the device's own copies, so
  // a band records them only when they changed since its last drawing. A newly created device is
  // brought up to date the same way.
  if (d->rop != p->device.rop) {
    d->rop = p->device.rop;
    st = Budget(p, bi, d->operations.DLSetROP(d, p->device.rop));
    if (st) return st;
  }
  d = dev();
  if (d->paintMode != p->device.paintMode) {
    d->paintMode = p->device.paintMode;
    st = Budget(p, bi, d->operations.DLSetPaintMode(d, p->device.paintMode));
    if (st) return st;
  }
  d = dev();
  if (std::memcmp(d->params, p->device.params, sizeof d->params) != 0) {
    std::memcpy(d->params, p->device.params, sizeof d->params);
    st = Budget(p, bi, d->operations.DLSetParams(d, d->params[0], d->params[1], d->params[2]));
    if (st) return st;
  }
  // Without a pattern the origin is not sent from here; the difference remains in the cache and is
  // seen again at the first drawing that has one.
  if (p->pattern && (b.patternOriginCache[0] != p->patternOrigin[0] || b.patternOriginCache[1] != p->patternOrigin[1])) {
    b.patternOriginCache[0] = p->patternOrigin[0];
    b.patternOriginCache[1] = p->patternOrigin[1];
    d = dev();
    st = Budget(p, bi, d->operations.DLSetPatternOrigin(d, p->patternOrigin[0], p->patternOrigin[1]));
    if (st) return st;
  }

  // Pending state goes ahead of the hook below: on a page without transparency the colour space
  // waits in the pending bits, and a hooked colour is meant in that space.
  st = Budget(p, bi, DLPageNMflush(p, bi, 1));
  if (st) return st;

  if (b.hook) {
    const uint16_t hook = b.hook;
    // Taken off the band before delivery, so each paint is sent once even if a step below returns
    // early.
    b.hook = 0;
    static constexpr uint16_t kHookOrder[] = {DL_PEND_COLOR, DL_PEND_RAMP, DL_PEND_PATTERN, DL_PEND_KEEP_COLOR};
    for (uint16_t bit : kHookOrder) {
      if (!(hook & bit)) continue;
      st = Budget(p, bi, DeliverPaint(p, bi, bit, kind));
      if (st) return st;
    }
    // A band counts as filled opaquely only when plain colour was the single paint delivered and
    // the operation copies it; a ramp, pattern or pattern-keeping colour clears the mark. Without
    // a new paint, or with an early raster present, the mark stays as it was. MayMerge relies on
    // it.
    if (!b.raster) b.opaqueFill = (hook == DL_PEND_COLOR && eff == 0xF0) ? 1 : 0;
  }
  return DL_OK;
}

// Marks paints for the bands: hooks on a page without transparency, pending
// bits otherwise. A new paint cancels the other pending paints it replaces.
void SendPaint(DLPage* p, uint16_t bit, const uint8_t* colour) {
  // Nothing is drawn or recorded here. Colours are copied into every band of the range, so a band
  // reached much later still delivers the colour that was set for it.
  int32_t first, last;
  StateRange(p, &first, &last);
  const bool transparent = IsTransparent(p);
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    uint16_t& w = transparent ? b.pending : b.hook;
    // On a page without transparency the hook supersedes a paint still
    // pending from creation.
    if (!transparent) b.pending &= (uint16_t)~kPaintBits;
    // Colour, ramp and pattern replace one another, so only the last of them set before a drawing
    // is delivered. A pattern-keeping colour cancels nothing, because it works on the pattern that
    // stays in place.
    switch (bit) {
      case DL_PEND_COLOR: w &= (uint16_t) ~(DL_PEND_RAMP | DL_PEND_PATTERN); break;
      case DL_PEND_RAMP: w &= (uint16_t) ~(DL_PEND_COLOR | DL_PEND_PATTERN); break;
      case DL_PEND_PATTERN: w &= (uint16_t) ~(DL_PEND_COLOR | DL_PEND_RAMP); break;
      default: break;
    }
    w |= bit;
    if (bit == DL_PEND_COLOR) std::memcpy(b.colour, colour, DL_COLOUR_BYTES);
    if (bit == DL_PEND_KEEP_COLOR) std::memcpy(b.keepColour, colour, DL_COLOUR_BYTES);
  }
}

// Copies a caller's colour: exactly the bytes of the current colour space,
// the rest of the slot zero. 13 for a colour wider than the slot.
DLStatus CopyColour(const DLPage* p, const uint8_t* colour, uint8_t out[DL_COLOUR_BYTES]) {
  const int32_t n = ColourBytes(p);
  if (n > DL_COLOUR_BYTES) return DL_BAD_ARGUMENT;
  // The unused tail must be zero: NoteColour builds its word from the first four bytes whatever
  // the format. A null colour comes out as all zeros.
  std::memset(out, 0, DL_COLOUR_BYTES);
  if (colour) std::memcpy(out, colour, (size_t)n);
  return DL_OK;
}

// Tells the statistics whether a plain colour belongs in the Black column. Additive formats need 0
// in each colour component, one- and three-component inks need 255 in each, and four components
// need either the first three or the last at 255: 0, 0, 0, 255 qualifies. Components of 16 bits or
// more never do.
bool IsFullInk(const DLPage* p, const uint8_t* c) {
  const DLColorFormat f = p->device.colorFormat;
  if (DLFormatBitsPerComponent(f) >= 16) return false;
  const int32_t n = DLFormatComponents(f);
  if (DLFormatIsAdditive(f)) {
    if (n == 1) return c[0] == 0;
    return n >= 3 && c[0] == 0 && c[1] == 0 && c[2] == 0;
  }
  if (n == 1) return c[0] == 255;
  if (n == 3) return c[0] == 255 && c[1] == 255 && c[2] == 255;
  if (n == 4) return (c[0] == 255 && c[1] == 255 && c[2] == 255) || c[3] == 255;
  return false;
}

// Additive values grow towards white and ink values towards dark, so the same screen is used with
// the opposite sense for inks.
inline int32_t ScreenInvert(const DLPage* p) { return DLFormatIsAdditive(p->device.colorFormat) ? 0 : 1; }

// For screened formats, the halftone cell of each component's value.
DLStatus PrebuildCells(DLPage* p, const uint8_t* c) {
  // Fetches the cells when the colour is set, so a shortage of memory is reported there, before
  // the page's colour or any band has changed. Formats of 8 bits and more are not screened and
  // return at once.
  const DLColorFormat f = p->device.colorFormat;
  const int32_t depth = DLFormatBitsPerComponent(f);
  if (depth >= 8) return DL_OK;
  for (int32_t i = 0; i < p->screenCount && i < DL_COLOUR_BYTES; ++i) {
    DLScreen* s = p->screens[i];
    if (!s) continue;
    DLScreenInstance* inst = s->getInstance(s, depth, 32, ScreenInvert(p));
    if (!inst) return DL_NO_MEMORY;
    const uint8_t v = c[i];
    // Component i goes with screen i. A cell is fetched only for a value the screen reports as
    // mixed or split.
    if (inst->test(inst, &v, 1) & (DL_SCREEN_MIXED | DL_SCREEN_SPLIT)) {
      DLScreenCell* cell = inst->getCell(inst, s, v);
      if (!cell || !cell->data) return DL_NO_MEMORY;
    }
  }
  return DL_OK;
}

void ReleasePattern(DLPage* p) {
  if (p->pattern) CoreRefRelease(p->pattern);
  p->pattern = nullptr;
}

// Shared by both colour calls. A plain colour ends the current pattern; a pattern-keeping colour
// leaves it in place and is sent under its own bit. Either one lifts the nothing-to-draw state
// left by an empty tile.
DLStatus SetColourImpl(DLPage* p, const uint8_t* colour, bool keep) {
  uint8_t c[DL_COLOUR_BYTES];
  if (DLStatus st = CopyColour(p, colour, c)) return st;
  if (!keep) ReleasePattern(p);
  p->nothingToDraw = 0;
  if (DLStatus st = PrebuildCells(p, c)) return st;
  std::memcpy(p->colour, c, DL_COLOUR_BYTES);
  SendPaint(p, keep ? DL_PEND_KEEP_COLOR : DL_PEND_COLOR, c);
  p->colourKind = keep ? 2 : (IsFullInk(p, c) ? 3 : 0);
  return DL_OK;
}

// ---------------------------------------------------------------------------
// Slots

DLStatus PageEndPage(DLDevice* d) {
  // Refused while a group is open. A second call returns success without printing or ending the
  // bands again.
  DLPage* p = AsPage(d);
  if (p->level > 1) return DL_BAD_OPCODE;
  if (p->closed) return DL_OK;
  // The element statistics of the page.
  KeshDiagPrintf("\nPage %d:\n", ++DLPageCounter);
  KeshDiagPrintf("%-10s", "Type");
  for (const char* k : kKindNames) KeshDiagPrintf("%-10s", k);
  KeshDiagPrintf("%-10s\n", "Total");
  int32_t columns[4] = {}, grand = 0;
  for (int e = 0; e < 6; ++e) {
    KeshDiagPrintf("%-10s", kElementNames[e]);
    int32_t row = 0;
    for (int k = 0; k < 4; ++k) {
      KeshDiagPrintf("%-10d", p->elementStats[k][e]);
      row += p->elementStats[k][e];
      columns[k] += p->elementStats[k][e];
    }
    KeshDiagPrintf("%-10d\n", row);
    grand += row;
  }
  KeshDiagPrintf("%-10s", "Total");
  for (int k = 0; k < 4; ++k) KeshDiagPrintf("%-10d", columns[k]);
  KeshDiagPrintf("%-10d\n", grand);

  // Every band is ended even if an earlier one failed. The first failure is what the caller gets,
  // and the page counts as closed in either case.
  DLStatus result = DL_OK;
  for (int32_t i = 0; i < p->bandCount; ++i) {
    DLDevice* bd = p->bands[i].device;
    const DLStatus st = bd->operations.DLEndPage(bd);
    if (st && !result) result = st;
  }
  p->closed = 1;
  return result;
}

DLStatus PageSetColor(DLDevice* d, const uint8_t* colour) { return SetColourImpl(AsPage(d), colour, false); }

DLStatus PageSetColorKeepPattern(DLDevice* d, const uint8_t* colour) {
  DLPage* p = AsPage(d);
  // Without a pattern there is nothing to keep, so this becomes a plain colour for the bands; only
  // the statistics still count it under Pattern.
  if (!p->pattern) {
    const DLStatus st = SetColourImpl(p, colour, false);
    p->colourKind = 2;
    return st;
  }
  return SetColourImpl(p, colour, true);
}

DLStatus PageSetColorRamp(DLDevice* d, int32_t x0, int32_t y0, const int32_t* dx, const int32_t* dy,
                          const uint8_t* base) {
  DLPage* p = AsPage(d);
  uint8_t c[DL_COLOUR_BYTES];
  if (DLStatus st = CopyColour(p, base, c)) return st;
  ReleasePattern(p);
  p->nothingToDraw = 0;
  p->rampOrigin[0] = x0;
  p->rampOrigin[1] = y0;
  std::memcpy(p->rampBase, c, DL_COLOUR_BYTES);
  const DLColorSpace* cs = reinterpret_cast<const DLColorSpace*>(d->colorSpace);
  // At most four components ramp. Steps beyond the format's components, or from a null array, are
  // stored as 0, so the record handed to the bands is fully defined: with three components
  // rampDx[3] is 0.
  const int32_t n = std::min(4, DLFormatComponents(cs ? cs->format : d->colorFormat));
  for (int32_t i = 0; i < 4; ++i) {
    p->rampDx[i] = i < n && dx ? dx[i] : 0;
    p->rampDy[i] = i < n && dy ? dy[i] : 0;
  }
  p->colourKind = 1;
  SendPaint(p, DL_PEND_RAMP, nullptr);
  return DL_OK;
}

DLStatus PageSetPattern(DLDevice* d, DLBrushTile* tile) {
  DLPage* p = AsPage(d);
  // The call takes over the caller's reference to the tile. A null tile just ends the current
  // pattern and marks no new paint.
  ReleasePattern(p);
  if (!tile) return DL_OK;
  // A tile with neither a device nor a raster paints nothing. From here until the next colour,
  // ramp or usable pattern, the fill calls return before they are counted; PageFillPage does not
  // look at this and still erases.
  if (!tile->device && !tile->raster) {
    p->nothingToDraw = 1;
    CoreRefRelease(tile);
    return DL_OK;
  }
  p->nothingToDraw = 0;
  // With both forms present the raster is the one used, and the reference to the device is given
  // up at once.
  if (tile->raster && tile->device) {
    CoreRefRelease(tile->device);
    tile->device = nullptr;
  }
  p->pattern = tile;
  p->colourKind = 2;
  SendPaint(p, DL_PEND_PATTERN, nullptr);
  return DL_OK;
}

DLStatus PageSetPatternOrigin(DLDevice* d, int32_t x, int32_t y) {
  DLPage* p = AsPage(d);
  p->patternOrigin[0] = x;
  p->patternOrigin[1] = y;
  int32_t first, last;
  StateRange(p, &first, &last);
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    // Two routes carry an origin. Prepare compares the page's origin with the band's cache when
    // there is a pattern, while this bit is delivered by DLPageNMflush with or without one.
    if (b.patternOrigin[0] == x && b.patternOrigin[1] == y && !(b.pending & DL_PEND_PATTERN_ORIGIN)) continue;
    b.patternOrigin[0] = x;
    b.patternOrigin[1] = y;
    b.pending |= DL_PEND_PATTERN_ORIGIN;
  }
  return DL_OK;
}

// Two lists match when each position holds the same screen, or two screens whose compare gives 0.
// A null matches only a null.
bool SameScreens(const DLPage* p, int32_t count, DLScreen** screens) {
  if (count != p->screenCount) return false;
  for (int32_t i = 0; i < count; ++i) {
    DLScreen* a = p->screens[i];
    DLScreen* b = screens[i];
    if (a == b) continue;
    if (!a || !b || a->compare(a, b) != 0) return false;
  }
  return true;
}

DLStatus PageSetScreens(DLDevice* d, int32_t count, DLScreen** screens) {
  DLPage* p = AsPage(d);
  if (count < 0 || (count > 0 && !screens)) return DL_BAD_ARGUMENT;
  // After the argument check the caller's references belong to this call, so each way out either
  // stores them in the page or releases them. The array itself stays the caller's; the page works
  // on a copy.
  auto releaseNew = [&]() {
    for (int32_t i = count - 1; i >= 0; --i) CoreRefReleaseIf(screens[i]);
  };
  if (SameScreens(p, count, screens)) {
    releaseNew();
    return DL_OK;
  }
  // Instances are requested before anything is replaced, so that running out of memory leaves the
  // page with its old screens intact.
  const int32_t depth = DLFormatBitsPerComponent(d->colorFormat);
  if (depth < 8) {
    for (int32_t i = 0; i < count; ++i) {
      if (screens[i] && !screens[i]->getInstance(screens[i], depth, 32, ScreenInvert(p))) {
        releaseNew();
        return DL_NO_MEMORY;
      }
    }
  }
  DLScreen** copy = nullptr;
  if (count > 0) {
    copy = static_cast<DLScreen**>(PMAlloc(d->memory, sizeof(DLScreen*) * (size_t)count, PM_CLASS_DISPLAY, PM_HERE));
    if (!copy) {
      releaseNew();
      return DL_NO_MEMORY;
    }
    std::memcpy(copy, screens, sizeof(DLScreen*) * (size_t)count);
  }
  for (int32_t i = p->screenCount - 1; i >= 0; --i) CoreRefReleaseIf(p->screens[i]);
  if (p->screens) CoreFree(p->screens);
  p->screens = copy;
  p->screenCount = count;
  // A screen with a list head is already linked somewhere and is left there. The others join the
  // page's own list, whose links PageDestroy undoes for screens that outlive the page.
  for (int32_t i = 0; i < count; ++i) {
    DLScreen* s = copy[i];
    if (!s || s->listHead) continue;
    p->screenList = DLScreenListAdd(s, p->screenList);
    s->listHead = &p->screenList;
  }
  // Up to 64 screens are passed to each device in a scratch array refilled for every band, so a
  // device that changes the array does not affect the page's copy or the next band.
  DLScreen* local[64];
  for (int32_t bi = 0; bi < p->bandCount; ++bi) {
    DLPageBand& b = p->bands[bi];
    DLScreen** arg = count <= 64 ? local : copy;
    // Each band device takes over references of its own.
    if (count <= 64) std::memcpy(local, copy, sizeof(DLScreen*) * (size_t)count);
    for (int32_t i = 0; i < count; ++i)
      if (arg[i]) CoreRefAddRef(arg[i]);
    DLStatus st = b.device->operations.DLSetScreens(b.device, count, arg);
    st = Budget(p, bi, st);
    if (st != DL_OK) return st == DL_NO_MEMORY ? DL_OK : st;
  }
  return DL_OK;
}

DLStatus PageSetHalftone(DLDevice* d, RMData* h) {
  DLPage* p = AsPage(d);
  if (!h) return DL_OK;
  // The caller's reference to h is separate from the page's, so setting the halftone that is
  // already current does not free it too early.
  if (p->halftone) CoreRefRelease(p->halftone);
  p->halftone = h;  // the caller's reference
  const int32_t type = h->objectType;
  if (type >= 0 && type < 8) {
    CoreRefAddRef(h);
    if (p->halftoneByType[type]) CoreRefRelease(p->halftoneByType[type]);
    p->halftoneByType[type] = h;
  }
  // Keeps the preferred halftone seen so far: type 6 always takes over, 3 replaces nothing, 1 or
  // 2, type 2 replaces nothing or 1, and 1 is taken only when there is none. Setting types 1, 3
  // and 2 in turn leaves 3; a later 6 then replaces it.
  const RMData* best = p->bestHalftone;
  const int32_t bt = best ? best->objectType : -1;
  bool take = false;
  switch (type) {
    case 6: take = true; break;
    case 3: take = !best || bt == 1 || bt == 2; break;
    case 2: take = !best || bt == 1; break;
    case 1: take = !best; break;
    default: break;
  }
  if (take) {
    CoreRefAddRef(h);
    if (p->bestHalftone) CoreRefRelease(p->bestHalftone);
    p->bestHalftone = h;
  }
  // Halftones go to all bands, not just those of the open group. One still waiting in a band is
  // released before the new one takes its place, so a band holds at most one undelivered
  // reference.
  for (int32_t i = 0; i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    CoreRefAddRef(h);
    if (b.halftone) CoreRefRelease(b.halftone);
    b.halftone = h;
    b.pending |= DL_PEND_HALFTONE;
  }
  return DL_OK;
}

DLStatus PageSetObjectType(DLDevice* d, int32_t type, uint8_t flag) {
  DLPage* p = AsPage(d);
  // Types outside 0..5 are stored as 0, and 6 is among them.
  const uint8_t tag = (type >= 0 && type <= 5) ? (uint8_t)type : 0;
  p->objectType = tag;
  p->objectFlag = flag;
  for (int32_t i = 0; i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    // A transparency page only notes the change and lets the next drawing deliver it. Other pages
    // tell the band device and the tag renderer at once.
    if (IsTransparent(p)) {
      if (b.objectType != tag || b.objectFlag != flag) {
        b.objectType = tag;
        b.objectFlag = flag;
        b.pending |= DL_PEND_OBJECT_TYPE;
      }
      continue;
    }
    b.objectType = tag;
    b.objectFlag = flag;
    const DLStatus st = Budget(p, i, b.device->operations.DLSetObjectType(b.device, tag, flag));
    if (b.tagRenderer) b.tagRenderer->operations.DLSetObjectType(b.tagRenderer, tag, flag);
    if (st) return st;
  }
  return DL_OK;
}

DLStatus PageSetColorSpace(DLDevice* d, DLColorSpace* space) {
  DLPage* p = AsPage(d);
  for (int32_t i = 0; i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    if (b.colorSpace == space) continue;
    // Each band takes its own reference before releasing the old one. The caller's reference ends
    // up in the page's device.
    if (space) CoreRefAddRef(space);
    CoreRefReleaseIf(b.colorSpace);
    b.colorSpace = space;
    b.pending |= DL_PEND_COLOR_SPACE;
    // Undelivered paints were given in the old colour space, where their bytes may have another
    // meaning and count, so they are dropped. A caller has to set its paint again after changing
    // the space.
    b.pending &= (uint16_t) ~(DL_PEND_COLOR | DL_PEND_RAMP | DL_PEND_PATTERN);
    b.hook &= (uint16_t) ~(DL_PEND_COLOR | DL_PEND_RAMP | DL_PEND_PATTERN);
  }
  // Setting the same space again stays balanced: the bands are skipped, the page's old reference
  // is released and the caller's takes its place.
  CoreRefReleaseIf(d->colorSpace);
  d->colorSpace = space ? &space->header : nullptr;
  p->bytesPerColour = ColourBytes(p);
  return DL_OK;
}

DLStatus PageSetAlpha(DLDevice* d, uint8_t alpha) {
  DLPage* p = AsPage(d);
  // With transparency switched off, a context of kind 6 refuses partial opacity; 0 and 255 are
  // still accepted.
  if (!TransparencyEnabled(p) && alpha != 0 && alpha != 255 && ContextKind(p) == 6) return DL_REFUSED_STATE;
  int32_t first, last;
  StateRange(p, &first, &last);
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    // Bands that already have the value get no bit, so repeated settings add nothing to their
    // lists. Knockout and blend mode below follow the same rule.
    if (b.alpha == alpha) continue;
    b.alpha = alpha;
    b.pending |= DL_PEND_ALPHA;
  }
  return DL_OK;
}

DLStatus PageSetOpacityMask(DLDevice* d, DLOpacityMask** list, int32_t count, uint8_t flag) {
  DLPage* p = AsPage(d);
  if (TransparencyEnabled(p) || !list) {
    if (list) {
      // Registering makes the page the owner of the list and its masks until the page is
      // destroyed. The bands below only borrow the pointer, which is why several of them can share
      // one list.
      const DLStatus st = DLPageRegisterResource(p, list, count);
      if (st) return st;
    }
    int32_t first, last;
    StateRange(p, &first, &last);
    for (int32_t i = first; i <= last; ++i) {
      DLPageBand& b = p->bands[i];
      b.masks = list;
      b.maskCount = list ? count : 0;
      b.maskFlag = flag;
      b.pending |= DL_PEND_MASK;
    }
    return DL_OK;
  }
  // With transparency off the list is still this call's to dispose of: the masks are released from
  // last to first, then the array. Only a context of kind 6 is told that it was refused.
  for (int32_t i = count - 1; i >= 0; --i) CoreRefReleaseIf(list[i]);
  CoreFree(list);
  return ContextKind(p) == 6 ? DL_REFUSED_STATE : DL_OK;
}

DLStatus PageSetKnockout(DLDevice* d, int32_t knockout) {
  DLPage* p = AsPage(d);
  int32_t first, last;
  StateRange(p, &first, &last);
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    if (b.knockout == knockout) continue;
    b.knockout = knockout;
    b.pending |= DL_PEND_KNOCKOUT;
  }
  return DL_OK;
}

DLStatus PageSetBlendMode(DLDevice* d, uint8_t mode) {
  DLPage* p = AsPage(d);
  int32_t first, last;
  StateRange(p, &first, &last);
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    if (b.blendMode == mode) continue;
    b.blendMode = mode;
    b.pending |= DL_PEND_BLEND;
  }
  return DL_OK;
}

// These calls change no band. Prepare compares the operation, paint mode and parameters held in
// the page's device with each band before a drawing.
DLStatus PageSetValue(DLDevice*, uint8_t) { return DL_OK; }
DLStatus PageSetMode(DLDevice*, int32_t) { return DL_OK; }
DLStatus PageSetParams(DLDevice*, int32_t, int32_t, int32_t) { return DL_OK; }
DLStatus PageReserved(DLDevice*) { return DL_UNSUPPORTED; }

// ---- drawing ----

// Runs one drawing call over the bands of a range. `call` draws into a device
// and returns its status; `merge` may skip a band (true) before preparation.
template <class Call, class Merge>
DLStatus DrawBands(DLPage* p, int32_t first, int32_t last, int32_t kind, Merge merge, Call call) {
  // The order for each band is merge test, preparation, drawing, then the same drawing into the
  // tag renderer if there is one. A band whose merge test succeeds is not prepared, so its waiting
  // state is kept for a later drawing. A failure ends the loop, leaving the remaining bands
  // undrawn.
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    // Stays set through preparation and drawing, including any early render that Budget starts,
    // and is cleared on failure too.
    b.busy = 1;
    DLStatus st = DL_OK;
    if (!merge(i)) {
      st = Prepare(p, i, kind);
      if (st == DL_OK) {
        st = Budget(p, i, call(b.device, i));
        // The tag renderer gets the call only after the band itself succeeded, and its own status
        // is ignored.
        if (st == DL_OK && b.tagRenderer) call(b.tagRenderer, i);
      }
    }
    b.busy = 0;
    if (st != DL_OK) return st;
  }
  return DL_OK;
}

auto NoMerge = [](int32_t) { return false; };

// The merge tests apply to a recording band whose last paint was an opaque
// plain colour, while no other paint waits. A colour without ink paints
// nothing in paint modes 0 and 1 (the band renderers skip it), so it never
// replaces what lies under it: merging it would lose that.
bool PaintsInk(const DLPage* p, const DLPageBand& b) {
  // b.colour already holds the newest colour, because SendPaint stores it before delivery. In
  // paint mode 1 a colour of 0, 0, 0, 0 gives false.
  if (p->device.paintMode != 0 && p->device.paintMode != 1) return true;
  for (int32_t i = 0; i < p->bytesPerColour && i < DL_COLOUR_BYTES; ++i)
    if (b.colour[i]) return true;
  return false;
}

// Only the source-0 half of the operation counts, since merged areas have no source. A hook may be
// waiting if it is a plain colour and nothing else, and the band must still be a recorder, as
// there is no list to merge into otherwise.
bool MayMerge(const DLPage* p, const DLPageBand& b) {
  return PaintsInk(p, b) && b.opaqueFill && SourceZeroRop(p->device.rop) == 0xF0 && (b.hook == 0 || b.hook == DL_PEND_COLOR) &&
         IsRecorder(b.device);
}

DLStatus PageFillRect(DLDevice* d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  DLPage* p = AsPage(d);
  if (p->nothingToDraw) return DL_OK;
  // Counted before the band range is known, so a fill that the clip leaves empty still appears in
  // the statistics. The other fill calls count in the same way.
  p->elementStats[p->colourKind][DL_STAT_RECT]++;
  int32_t first, last;
  if (!FillRange(p, y0, y1, &first, &last)) return DL_OK;
  auto merge = [&](int32_t i) {
    DLPageBand& b = p->bands[i];
    if (!MayMerge(p, b)) return false;
    // The last argument tells the recorder whether a new colour is waiting. On a skip the hook is
    // left alone, so that colour still reaches the next drawing.
    const DLStatus m = DLBuildMergeRect(b.device, x0, y0, x1, y1, b.hook != 0);
    if (m == DL_MERGE_SKIP) return true;
    if (m == DL_MERGE_RECOLOR) {
      // The new colour overwrites the one the repeated rectangle was painted with.
      b.hook = 0;
      // The colour is sent here because a merged band skips Prepare. The hook is cleared first so
      // that it is not delivered a second time.
      DeliverPaint(p, i, DL_PEND_COLOR, 1);
      return true;
    }
    return false;
  };
  return DrawBands(p, first, last, 1, merge,
                   [&](DLDevice* t, int32_t) -> DLStatus { return t->operations.DLFillRect(t, x0, y0, x1, y1); });
}

DLStatus PageFillSpan(DLDevice* d, int32_t y, int32_t x0, int32_t x1) {
  DLPage* p = AsPage(d);
  if (p->nothingToDraw) return DL_OK;
  p->elementStats[p->colourKind][DL_STAT_SPAN]++;
  int32_t first, last;
  // FillRange would move a negative row into band 0, so such a span is turned away here.
  if (y < 0 || !FillRange(p, y, y, &first, &last)) return DL_OK;
  return DrawBands(p, first, last, 1, NoMerge,
                   [&](DLDevice* t, int32_t) -> DLStatus { return t->operations.DLFillSpan(t, y, x0, x1); });
}

// Carry bits set for the row steps of rows y .. y + steps - 1.
int64_t CarrySteps(const uint8_t* carry, int64_t y, int64_t steps) {
  // Each row has one bit, lowest bit first, in bytes aligned to multiples of 8 rows rather than to
  // the start of the run. For y = 5 and 4 steps the bits are 5, 6 and 7 of carry[0] and bit 0 of
  // carry[1].
  if (!carry || steps <= 0) return 0;
  int64_t n = 0;
  for (int64_t row = y; row < y + steps; ++row) n += (carry[(row >> 3) - (y >> 3)] >> (row & 7)) & 1;
  return n;
}

DLStatus PageFillTrapezoids(DLDevice* d, int32_t y, int32_t x0, int32_t x1, int32_t rows, int32_t dx0, int32_t dx1,
                            const uint8_t* left, const uint8_t* right) {
  DLPage* p = AsPage(d);
  if (p->nothingToDraw) return DL_OK;
  p->elementStats[p->colourKind][DL_STAT_RUN]++;
  if (rows < 1) return DL_OK;
  int32_t first, last;
  if (!FillRange(p, y, (int64_t)y + rows - 1, &first, &last)) return DL_OK;
  // The run cut to a band's rows: edges advanced by the skipped rows' steps
  // and carries, the carry arrays from the byte of the new first row.
  struct Cut {
    int32_t y, x0, x1, rows;
    const uint8_t *left, *right;
  };
  auto cut = [&](int32_t i) {
    // With 128-row bands, a run of 20 rows from row 120 gives band 0 eight rows. Band 1 starts at
    // row 128 with k = 8 and 12 rows; its edges move by 8 steps plus the carries of rows 120..127,
    // and the carry pointers advance by 16 - 15 = 1 byte.
    const int64_t top = std::max<int64_t>(y, BandTop(p, i));
    const int64_t bottom = std::min<int64_t>((int64_t)y + rows, (int64_t)BandTop(p, i) + BandRows(p, i));
    const int64_t k = top - y;
    Cut c;
    c.y = (int32_t)top;
    c.rows = (int32_t)std::max<int64_t>(bottom - top, 0);
    // k is 64 bits wide, so the product does not overflow for long runs; the result is then
    // limited to the 32-bit range of the drawing call.
    c.x0 = (int32_t)std::clamp<int64_t>(x0 + k * dx0 + CarrySteps(left, y, k), INT32_MIN, INT32_MAX);
    c.x1 = (int32_t)std::clamp<int64_t>(x1 + k * dx1 + CarrySteps(right, y, k), INT32_MIN, INT32_MAX);
    const int64_t bytes = (top >> 3) - ((int64_t)y >> 3);
    c.left = left ? left + bytes : nullptr;
    c.right = right ? right + bytes : nullptr;
    return c;
  };
  auto merge = [&](int32_t i) {
    DLPageBand& b = p->bands[i];
    if (!MayMerge(p, b)) return false;
    const Cut c = cut(i);
    // A band without rows of the run is reported as merged, which keeps it from being prepared and
    // recording state for nothing.
    if (c.rows < 1) return true;
    // The result is not looked at and the run is still drawn afterwards, so this call never stands
    // in for the drawing itself.
    DLBuildMergeRun(b.device, c.y, c.x0, c.x1, c.rows, dx0, dx1, c.left, c.right);
    return false;
  };
  return DrawBands(p, first, last, 1, merge, [&](DLDevice* t, int32_t i) -> DLStatus {
    const Cut c = cut(i);
    if (c.rows < 1) return DL_OK;
    return t->operations.DLFillTrapezoids(t, c.y, c.x0, c.x1, c.rows, dx0, dx1, c.left, c.right);
  });
}

DLStatus PageFillMask(DLDevice* d, DLBitmap* bitmap, int32_t x, int32_t y) {
  DLPage* p = AsPage(d);
  if (!bitmap) return DL_BAD_ARGUMENT;
  if (p->nothingToDraw) {
    CoreRefRelease(bitmap);
    return DL_OK;
  }
  p->elementStats[p->colourKind][DL_STAT_MASK]++;
  int32_t first, last;
  DLStatus st = DL_OK;
  // The height test is needed besides the range: a height of 0 gives rows y .. y - 1, which
  // FillRange swaps into a valid range.
  if (FillRange(p, y, (int64_t)y + bitmap->height - 1, &first, &last) && bitmap->height > 0) {
    st = DrawBands(p, first, last, 2, NoMerge, [&](DLDevice* t, int32_t) -> DLStatus {
      // Every device call gets its own reference, the tag renderer's included. The caller's is
      // released once after the loop, whatever the result.
      CoreRefAddRef(bitmap);
      return t->operations.DLFillMask(t, bitmap, x, y);
    });
  }
  CoreRefRelease(bitmap);
  return st;
}

// Removes plane i of an image's second raster, freeing its pixels.
void RemovePlane(DLImage* image, int32_t i) {
  DLRaster* r = &image->raster;
  // Pixels supplied through a fetch function are not freed here. The later planes then move down
  // one place, so the caller must look at index i again.
  if (r->planes[i].data && !r->planes[i].fetch) CoreFree(r->planes[i].data);
  for (int32_t k = i; k + 1 < r->planeCount; ++k) r->planes[k] = r->planes[k + 1];
  r->planeCount--;
}

// Classifies the alpha planes of an image on a transparency page: 1 when the
// image draws nothing, 2 when the bands must composite, 0 otherwise.
DLStatus PrepareAlpha(DLPage* p, DLImage* image, int32_t* outcome) {
  *outcome = 0;
  DLRaster* r = &image->raster;
  // Works on the image itself, so later bands and the tag renderer see the reduced planes. A fully
  // transparent plane settles the outcome at once, even after another plane has asked for
  // compositing.
  for (int32_t i = 0; i < r->planeCount; ++i) {
    DLRasterPlane& pl = r->planes[i];
    if (pl.kind < DL_PLANE_ALPHA || pl.kind > DL_PLANE_SHAPE) continue;
    const DLStatus c = DLAlphaClassify(Owner(p), &pl, 1);
    if (c == DL_ALPHA_ZERO) {
      *outcome = 1;
      return DL_OK;
    }
    if (c == DL_ALPHA_OPAQUE) {
      // The next plane has moved into this slot, so the index steps back to have it examined too.
      RemovePlane(image, i--);
    } else if (c == DL_MISMATCH) {
      *outcome = 2;
    } else if (c == DL_OK) {
      // Only 0 and 255: a 1-bit mask of the image's device size.
      DLRasterWith<1> target{};
      DLRaster& t = target.raster;
      t.x = r->x;
      t.y = r->y;
      t.width = r->width;
      t.height = r->height;
      t.colorFormat = 0;
      t.planeCount = 1;
      const int64_t rowBytes = DLRowBytesWords(1, r->width);
      const int64_t size = DLCheckedSize(rowBytes, r->height);
      if (size < 0) return DL_BAD_ARGUMENT;
      // At least one byte is requested, so a null result can only mean that memory ran out.
      void* bits = PMAlloc(p->device.memory, (size_t)std::max<int64_t>(size, 1), PM_CLASS_DISPLAY, PM_HERE);
      if (!bits) return DL_NO_MEMORY;
      DLRasterPlane& tp = t.planes[0];
      tp = DLRasterPlane{r->width, r->height, (int32_t)rowBytes, (int32_t)size, (int32_t)size, DL_PLANE_K, bits,
                         nullptr, 0};
      // The mask helper reads the image's last plane: move this one there.
      std::swap(r->planes[i], r->planes[r->planeCount - 1]);
      const DLStatus st = DLAlphaToMask(Owner(p), image, &t);
      // Swapping back restores the plane order and makes pl refer to the alpha plane again, which
      // the lines below free and replace. On failure the image keeps its original planes.
      std::swap(r->planes[i], r->planes[r->planeCount - 1]);
      if (st) {
        CoreFree(bits);
        return st;
      }
      if (pl.data && !pl.fetch) CoreFree(pl.data);
      pl = tp;
      // The plane was described as DL_PLANE_K while the helper filled it; inside the image it has
      // to be a mask.
      pl.kind = DL_PLANE_MASK;
    } else {
      return c;
    }
  }
  return DL_OK;
}

DLStatus PageFillRaster(DLDevice* d, DLImage* image) {
  DLPage* p = AsPage(d);
  if (!image) return DL_BAD_ARGUMENT;
  if (p->nothingToDraw) {
    CoreRefRelease(image);
    return DL_OK;
  }
  p->elementStats[p->colourKind][DL_STAT_IMAGE]++;
  int32_t first, last;
  DLStatus st = DL_OK;
  const DLRaster& r = image->raster;
  if (r.height > 0 && FillRange(p, r.y, (int64_t)r.y + r.height - 1, &first, &last)) {
    // The alpha planes are examined once per image, at the first band that is not yet in the
    // transparent state, and the result is kept for the bands after it. If no band needs it, the
    // planes stay as they came.
    bool classified = false;
    int32_t outcome = 0;
    st = DrawBands(p, first, last, 3, NoMerge, [&](DLDevice* t, int32_t i) -> DLStatus {
      DLPageBand& b = p->bands[i];
      if (t == b.device && IsTransparent(p) && b.state != DL_BAND_TRANSPARENT) {
        if (!classified) {
          classified = true;
          const DLStatus c = PrepareAlpha(p, image, &outcome);
          if (c) return c;
        }
        if (outcome == 1) return DL_OK;
        if (outcome == 2) b.state = DL_BAND_TRANSPARENT;
      }
      // Also stops the tag renderer, and bands already in the transparent state, once the image is
      // known to draw nothing.
      if (classified && outcome == 1) return DL_OK;
      if (t == b.device) {
        StatsUnknown(b);
        // Without this flag bit an image may bring in pixels whose components differ, so the band
        // loses its mark.
        if (!(image->flags & 0x10)) b.sameComponents = 0;
      }
      CoreRefAddRef(image);
      return t->operations.DLFillRaster(t, image);
    });
  }
  CoreRefRelease(image);
  return st;
}

DLStatus PageFillPage(DLDevice* d) {
  DLPage* p = AsPage(d);
  // The erase covers every band of the page, whatever the clip or the open group.
  p->elementStats[p->colourKind][DL_STAT_ERASE]++;
  for (int32_t i = 0; i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    if (b.device->operations.DLQueryStats(b.device, 7) > 2047) {
      // The erase covers whatever the band held: start a fresh list, and let
      // go of an early render's raster with it.
      DLDevice* fresh = DLBuildCreate(Owner(p), d->colorFormat, d->memory, p->budget, BandTop(p, i), p->bandHeight);
      if (!fresh) return DL_NO_MEMORY;
      // The old device is released only once its replacement exists, so a failed allocation leaves
      // the band as it was.
      CoreRefRelease(b.device);
      b.device = fresh;
      if (b.raster) {
        for (int k = 0; k < b.raster->planeCount; ++k)
          if (b.raster->planes[k].data) CoreFree(b.raster->planes[k].data);
        CoreFree(b.raster);
        b.raster = nullptr;
      }
      // The new device has no colour space yet, so the band's is marked for delivery again.
      // Operation, paint mode and parameters need no mark, because Prepare compares them with the
      // device.
      if (b.colorSpace) b.pending |= DL_PEND_COLOR_SPACE;
    }
  }
  return DrawBands(p, 0, p->bandCount - 1, 0, NoMerge, [](DLDevice* t, int32_t) { return t->operations.DLFillPage(t); });
}

// ---- clips ----

void BandsOfClip(const DLPage* p, const DLClip* c, uint16_t* first, uint16_t* last) {
  // No clip means the whole page. With 128-row bands and a page of 1000 rows, a clip at y = -20 of
  // height 200 covers rows 0..179 and so bands 0..1.
  if (!c) {
    *first = 0;
    *last = (uint16_t)(p->bandCount - 1);
    return;
  }
  const int64_t y0 = std::max(c->raster.y, 0);
  const int64_t y1 = std::min<int64_t>((int64_t)c->raster.y + c->raster.height - 1, p->height - 1);
  *first = (uint16_t)std::min<int64_t>(y0 / p->bandHeight, p->bandCount - 1);
  *last = (uint16_t)std::clamp<int64_t>(y1 / p->bandHeight, 0, p->bandCount - 1);
}

// The clip a band receives: the clip itself while it is a plain rectangle
// over the band's own top, else the band's rectangle cut by it.
DLClip* BandClip(DLPage* p, int32_t i, DLClip* clip, DLDevice* bd) {
  // The clip can be shared between bands because it has no planes to cut and already hangs below
  // the band's own top; the band then just gets another reference.
  if (clip->raster.planeCount == 0 && clip->parent == bd->clipTop) {
    CoreRefAddRef(clip);
    return clip;
  }
  DLClip* c = static_cast<DLClip*>(PMAlloc(p->device.memory, sizeof(DLClip), PM_CLASS_DISPLAY, PM_HERE));
  if (!c) return nullptr;
  std::memset(static_cast<void*>(c), 0, sizeof(*c));
  c->base.refCount = 1;
  c->base.destroy = DLClipFree;
  c->raster.x = 0;
  c->raster.y = BandTop(p, i);
  c->raster.width = p->width;
  c->raster.height = BandRows(p, i);
  DLClipIntersect(p->device.memory, c, clip);
  // The parent becomes the band device's top, which the push expects.
  CoreRefRelease(c->parent);
  c->parent = bd->clipTop;
  if (c->parent) CoreRefAddRef(c->parent);
  return c;
}

DLStatus PagePushClip(DLDevice* d, DLClip* clip) {
  DLPage* p = AsPage(d);
  if (!clip) return DL_BAD_ARGUMENT;
  // A clip that comes without a parent is first cut by the page's current clip, so the bounds
  // tested below are those of the combined area.
  if (!clip->parent) DLClipIntersect(d->memory, clip, d->clipTop);
  const DLRaster& r = clip->raster;
  if (r.width < 1 || r.height < 1 || (int64_t)r.y >= p->height || (int64_t)r.y + r.height <= 0 ||
      (int64_t)r.x >= p->width || (int64_t)r.x + r.width <= 0) {
    // Nothing has been pushed at this point, so a caller that gets DL_EMPTY must not pop; the pop
    // would remove the clip before this one.
    CoreRefRelease(clip);
    return DL_EMPTY;
  }
  uint16_t first, last;
  BandsOfClip(p, clip, &first, &last);
  for (int32_t i = first; i <= last; ++i) {
    if (IsTransparent(p)) {
      // State set before the clip, an opened group included, has to reach the band ahead of it.
      const DLStatus st = DLPageNMflush(p, i, 1);
      if (st && st != DL_OVER_BUDGET) return st;
    }
    DLDevice* bd = p->bands[i].device;
    DLClip* bc = BandClip(p, i, clip, bd);
    DLStatus st = bc ? bd->operations.DLPushClip(bd, bc) : DL_NO_MEMORY;
    st = Budget(p, i, st);
    // A band rendered early keeps its tag renderer, which clips the same way.
    DLDevice* td = p->bands[i].tagRenderer;
    if (st == DL_OK && td) {
      if (DLClip* tc = BandClip(p, i, clip, td)) td->operations.DLPushClip(td, tc);
    }
    if (st != DL_OK) {
      // The bands before i have the clip already; taking it back keeps their stacks level with the
      // page's, which has not been pushed yet.
      for (int32_t k = first; k < i; ++k) {
        DLDevice* kd = p->bands[k].device;
        if (kd->clipTop) kd->operations.DLPopClip(kd);
        DLDevice* kt = p->bands[k].tagRenderer;
        if (kt && kt->clipTop) kt->operations.DLPopClip(kt);
      }
      CoreRefRelease(clip);
      return st;
    }
  }
  // The page's own stack and band range change last, after all the bands have accepted the clip,
  // so a failure above leaves both as they were.
  DLDevicePushClip(d, clip);
  p->firstBand = first;
  p->lastBand = last;
  return DL_OK;
}

DLStatus PagePopClip(DLDevice* d) {
  DLPage* p = AsPage(d);
  if (!d->clipTop) return DL_EMPTY;
  // Read before the pop, because only these bands were given the clip now leaving. The page's
  // range is then worked out again from the clip that becomes the top.
  const uint16_t first = p->firstBand, last = p->lastBand;
  DLDevicePopClip(d);
  BandsOfClip(p, d->clipTop, &p->firstBand, &p->lastBand);
  for (int32_t i = first; i <= last; ++i) {
    DLDevice* bd = p->bands[i].device;
    if (bd->clipTop) Budget(p, i, bd->operations.DLPopClip(bd));
    DLDevice* td = p->bands[i].tagRenderer;
    if (td && td->clipTop) td->operations.DLPopClip(td);
  }
  return DL_OK;
}

// ---- groups ----

// A mask drawn over the whole clip for the group that just ended is cut to
// what the group drew: the group's compositing reads it nowhere else, and the
// page keeps every mask until it is rendered.
void CropGroupMask(DLPage* p, const int64_t (&drawn)[4]) {
  // Reads the slot of the group just ended, so the level must already have been lowered. The slot
  // is emptied on every path. Cropping needs a list of exactly one mask carrying the group-bound
  // flag.
  DLOpacityMask** list = p->groupMasks[p->level];
  p->groupMasks[p->level] = nullptr;
  if (!list || p->groupMaskCounts[p->level] != 1 || !list[0] || !(list[0]->flags & DL_MASK_GROUP_BOUND)) return;
  DLOpacityMask* m = list[0];
  auto clamp = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
  if (DLCropOpacityMask(m, clamp(drawn[0]), clamp(drawn[1]), clamp(drawn[2]), clamp(drawn[3]), p->device.memory) ==
      DL_OK)
    m->flags &= ~DL_MASK_GROUP_BOUND;  // its one group is done
}

DLDevice* PageBeginGroup(DLDevice* d, const DLGroupParams* params) {
  DLPage* p = AsPage(d);
  if (p->level > DL_PAGE_GROUPS_MAX || !params) return nullptr;
  // The same band arithmetic as FillRange, cut by the clip and by the enclosing group, so an inner
  // range never reaches outside the outer one.
  int64_t y0 = std::min(params->y0, params->y1), y1 = std::max(params->y0, params->y1);
  int64_t f = std::max<int64_t>(y0, 0) / p->bandHeight, l = std::max<int64_t>(y1, 0) / p->bandHeight;
  f = std::max<int64_t>(f, p->firstBand);
  l = std::min<int64_t>(l, p->lastBand);
  if (p->level > 1) {
    f = std::max<int64_t>(f, p->groupFirstBand[p->level - 1]);
    l = std::min<int64_t>(l, p->groupLastBand[p->level - 1]);
  }
  p->groupFirstBand[p->level] = (uint16_t)std::max<int64_t>(f, 0);
  // An empty range is stored with its last band one below its first: f = 5 and l = 3 become 5 and
  // 4, and loops over it do nothing. The level still rises, so each successful begin needs its
  // end.
  p->groupLastBand[p->level] = (uint16_t)std::max<int64_t>(l, -1 + f);
  const int32_t first = (int32_t)f, last = (int32_t)l;
  // Remembers the mask list in force when the group starts; DLPageEndGroup may crop it to what the
  // group drew.
  p->groupMasks[p->level] = first <= last ? p->bands[first].masks : nullptr;
  p->groupMaskCounts[p->level] = first <= last ? p->bands[first].maskCount : 0;
  p->level++;
  for (int32_t i = first; i <= last; ++i) {
    DLPageBand& b = p->bands[i];
    // Earlier state is delivered before the group is marked, so it lands outside the group. This
    // also opens an enclosing group that is still waiting, so the band's single group record never
    // has to hold two.
    const DLStatus st = DLPageNMflush(p, i, 1);
    if (st != DL_OK && st != DL_OVER_BUDGET) {
      KeshDiagPrintf("FATAL: DLPageNMflush failed!\n");
      return nullptr;
    }
    b.group = *params;
    if (b.group.colorSpace) CoreRefAddRef(b.group.colorSpace);
    // The group is opened in a band only when a drawing, a clip or an inner group forces delivery,
    // so untouched bands never see it.
    b.pending |= DL_PEND_GROUP;
  }
  return d;
}

}  // namespace

// Closes the innermost group band by band. Each band is in one of two cases: the group is still
// pending and is dropped, or it was opened in the device and is ended there. An end without a
// begin is logged and changes nothing.
DLDevice* DLPageEndGroup(DLDevice* d) {
  DLPage* p = AsPage(d);
  if (p->level <= 1) {
    KeshDiagPrintf("DLPageEndGroup with no matching begin group %s line %d\n", __FILE__, __LINE__);
    return d;
  }
  p->level--;
  const int32_t first = p->groupFirstBand[p->level], last = p->groupLastBand[p->level];
  // What the group drew, from its bands' records, for a mask made for it.
  int64_t drawn[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t i = first; i <= last && i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    // Nothing has forced the group into this band, so it is cancelled together with the colour
    // space reference taken for it, and the device receives no end.
    if (b.pending & DL_PEND_GROUP) {
      CoreRefReleaseIf(b.group.colorSpace);
      b.group.colorSpace = nullptr;
      b.pending &= 0x1001;
    } else if (b.groupsBegun > 0) {
      int32_t box[4];
      // The box is read while the group is still open, before DLEndGroup closes it. If no band
      // reports one, drawn keeps its inverted start values.
      if (IsRecorder(b.device) && DLBuildOpenGroupBox(b.device, box)) {
        drawn[0] = std::min<int64_t>(drawn[0], box[0]);
        drawn[1] = std::min<int64_t>(drawn[1], box[1]);
        drawn[2] = std::max<int64_t>(drawn[2], box[2]);
        drawn[3] = std::max<int64_t>(drawn[3], box[3]);
      }
      if (!b.device->operations.DLEndGroup(b.device)) return nullptr;
      b.groupsBegun--;
    } else {
      KeshDiagPrintf("DLPageEndGroup with no matching begin group %s line %d\n", __FILE__, __LINE__);
    }
  }
  CropGroupMask(p, drawn);
  return d;
}

namespace {

// ---- queries, reclaim ----

DLStatus PageQuery(DLDevice* d, int32_t kind, void* record, void*) {
  // Answers go through record, which most kinds require. Format questions are answered as contone
  // on a transparency page and from the page's colour format otherwise.
  DLPage* p = AsPage(d);
  switch (kind) {
    case 1:
    case 3:
      // Kinds 1 and 3 answer a fixed 1 whatever the page holds.
      if (!record) return DL_BAD_ARGUMENT;
      *static_cast<int32_t*>(record) = 1;
      return DL_OK;
    case 7:
    case 8:
    case 9:
    case 10:
      return IsTransparent(p) ? DLQueryFormatContone(d, kind, record) : DLQueryFormat(d->colorFormat, kind, record);
    case 12:
      if (!record) return DL_BAD_ARGUMENT;
      *static_cast<RMData**>(record) = p->halftone;
      return DL_OK;
    case 13:
      // The size of one component of one band, without row padding: 8 bits, 128 rows and a width
      // of 1000 give 128000 bytes.
      if (!record) return DL_BAD_ARGUMENT;
      *static_cast<int64_t*>(record) =
          (int64_t)DLFormatBitsPerComponent(d->colorFormat) * p->bandHeight * p->width / 8;
      return DL_OK;
    case 17: {
      if (!record) return DL_BAD_ARGUMENT;
      // One band without the mark is enough to make the answer 0 for the page.
      int32_t all = 1;
      for (int32_t i = 0; i < p->bandCount; ++i) all &= p->bands[i].sameComponents ? 1 : 0;
      *static_cast<int32_t*>(record) = all;
      return DL_OK;
    }
    case 18: {
      if (!record) return DL_BAD_ARGUMENT;
      const int32_t n = p->bandCount - 1;
      // The answer is 1 only when the C, M and Y planes all test as zero over every band; the
      // first plane that does not ends the test.
      const bool none = DLPageBandPlaneTest(p, DL_PLANE_C, 0, n) == DL_ALPHA_ZERO &&
                        DLPageBandPlaneTest(p, DL_PLANE_M, 0, n) == DL_ALPHA_ZERO &&
                        DLPageBandPlaneTest(p, DL_PLANE_Y, 0, n) == DL_ALPHA_ZERO;
      *static_cast<int32_t*>(record) = none ? 1 : 0;
      return DL_OK;
    }
    default:
      return DL_BAD_ARGUMENT;
  }
}

int32_t PageQueryStats(DLDevice* d, int32_t kind) {
  DLPage* p = AsPage(d);
  if (kind == 16) return 0;
  // Rounds the band height up to a multiple of 32: 100 becomes 128. The remaining kinds are sums
  // over all bands, held at the largest 32-bit value.
  if (kind == 32) return (p->bandHeight + 31) & ~31;
  if (kind == 64) return d->colorFormat;
  int64_t sum = 0;
  for (int32_t i = 0; i < p->bandCount; ++i) sum += p->bands[i].device->operations.DLQueryStats(p->bands[i].device, kind);
  return (int32_t)std::min<int64_t>(sum, INT32_MAX);
}

DLStatus PageReclaim(DLDevice* d, int32_t) {
  DLPage* p = AsPage(d);
  // This call frees nothing itself. It tries to get back a reserve the page no longer has, 98304
  // bytes for 8-bit components, and reports that nothing was reclaimed whether or not that worked.
  if (!p->reserve && !p->ignoreBudget) {
    const int64_t bytes = (int64_t)DLFormatBitsPerComponent(d->colorFormat) * 12288;
    p->reserve = PMAlloc(d->memory, (size_t)bytes, PM_CLASS_DISPLAY | PM_NO_RECLAIM, PM_HERE);
  }
  return DL_NOTHING_RECLAIMED;
}

uint32_t PageChecksumSlot(DLDevice* d) { return DLPageChecksum(d); }

void FreeRaster(DLRaster* r) {
  if (!r) return;
  for (int i = 0; i < r->planeCount; ++i)
    if (r->planes[i].data) CoreFree(r->planes[i].data);
  CoreFree(r);
}

// Also clears up a page that DLPageCreate could not finish. The page and its bands are zeroed when
// allocated, so whatever was never set is null and gets skipped.
void PageDestroy(void* object, void* = nullptr, void* = nullptr, void* = nullptr) {
  DLPage* p = static_cast<DLPage*>(object);
  DLDevice* d = &p->device;
  for (int32_t i = p->screenCount - 1; i >= 0; --i) CoreRefReleaseIf(p->screens[i]);
  if (p->screens) CoreFree(p->screens);
  // Screens still alive elsewhere must not point at this page's list.
  for (DLScreen* s = p->screenList; s;) {
    DLScreen* next = s->next;
    s->listHead = nullptr;
    s->next = nullptr;
    s = next;
  }
  ReleasePattern(p);
  for (int32_t i = 0; p->bands && i < p->bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    CoreRefReleaseIf(b.colorSpace);
    CoreRefReleaseIf(b.group.colorSpace);
    CoreRefReleaseIf(b.halftone);
    // The tag renderer is released before its raster, and the band device before the band's
    // raster, so neither raster disappears ahead of the device beside it.
    if (b.tagRenderer) CoreRefRelease(b.tagRenderer);
    FreeRaster(b.tagRaster);
    if (b.device) CoreRefRelease(b.device);
    FreeRaster(b.raster);
  }
  if (p->bands) CoreFree(p->bands);
  FreeRaster(p->planeCache);
  if (p->reserve) CoreFree(p->reserve);
  // The page owns every registered list: each mask is released and then the array that held it.
  // The bands' mask pointers are only borrowed and are not touched.
  for (int32_t i = 0; i < p->maskListCount; ++i) {
    for (int32_t k = 0; k < p->maskCounts[i]; ++k) CoreRefReleaseIf(p->maskLists[i][k]);
    CoreFree(p->maskLists[i]);
  }
  if (p->maskLists) CoreFree(p->maskLists);
  if (p->maskCounts) CoreFree(p->maskCounts);
  CoreRefReleaseIf(p->pageColorSpace);
  CoreRefReleaseIf(p->blendColorSpace);
  CoreRefReleaseIf(p->halftone);
  CoreRefReleaseIf(p->bestHalftone);
  for (RMData* h : p->halftoneByType) CoreRefReleaseIf(h);
  // Must come last, since the device lies inside the page and everything above still reads from
  // it.
  DLDeviceFree(d);
}

// The entries are matched by position, so their order has to be that of DLDeviceSlots. Several
// share a signature, PageSetColor and PageSetColorKeepPattern for instance, and swapping those
// would still compile.
const DLDeviceSlots kPageSlots = {
    PageEndPage,
    PageSetColor,
    PageSetColorRamp,
    PageSetPattern,
    PageSetPatternOrigin,
    PageSetColorKeepPattern,
    PageSetScreens,
    PagePushClip,
    PagePopClip,
    PageSetValue,
    PageSetMode,
    PageFillMask,
    PageFillRect,
    PageFillTrapezoids,
    PageFillSpan,
    PageFillRaster,
    PageSetObjectType,
    PageReclaim,
    PageFillPage,
    DLPageGetRows,
    PageChecksumSlot,
    PageQuery,
    PageQueryStats,
    PageSetColorSpace,
    PageSetHalftone,
    PageSetAlpha,
    PageSetOpacityMask,
    PageSetKnockout,
    PageSetBlendMode,
    PageBeginGroup,
    DLPageEndGroup,
    PageReserved,
    PageSetParams,
};

}  // namespace

// ---------------------------------------------------------------------------

DLDevice* DLPageCreate(PDIState* owner, DLColorFormat colorFormat, PMContext* memory, DLColorSpace* pageColorSpace,
                       DLColorSpace* fillColorSpace, DLColorSpace* blendColorSpace, int32_t width, int32_t height,
                       int32_t bandHeight, int32_t ignoreBudget) {
  // The caller's references to the three colour spaces are taken over on success and on failure
  // alike. This handles the early exits; once the page holds the spaces, PageDestroy does it.
  auto dropSpaces = [&]() {
    CoreRefReleaseIf(pageColorSpace);
    CoreRefReleaseIf(fillColorSpace);
    CoreRefReleaseIf(blendColorSpace);
  };
  // Rounded up, so the last band may be partly used: 1000 rows in bands of 128 give 8 bands.
  // Non-positive dimensions give 0 and are refused below.
  const int64_t bandCount = (width > 0 && height > 0 && bandHeight > 0)
                                ? ((int64_t)height + bandHeight - 1) / bandHeight
                                : 0;
  // Band rasters and budgets are sized in 64 bits and refused above what the
  // core heap can hand out.
  const bool planar = !DLFormatIsInterleaved(colorFormat);
  // A planar format has a row per component, so the size takes one component's bits here and is
  // multiplied by the number of components below.
  const int64_t bits = planar ? DLFormatBitsPerComponent(colorFormat) : DLFormatBitsPerPixel(colorFormat);
  const int64_t rowBytes = DLRowBytesWords(bits, width);
  const int64_t budget64 = DLCheckedSize(DLCheckedSize(rowBytes, bandHeight), planar ? DLFormatComponents(colorFormat) : 1);
  // Band numbers are kept in 16 bits, which sets the 0xFFFF limit. A negative size is one that
  // DLCheckedSize refused.
  if (bandCount < 1 || bandCount > 0xFFFF || budget64 < 0 || budget64 > (int64_t)CoreHeapMaxAlloc() ||
      DLCheckedSize(DLRowBytesWords(2, width + 16), bandHeight) < 0) {
    dropSpaces();
    return nullptr;
  }
  DLPage* p = static_cast<DLPage*>(PMAlloc(memory, sizeof(DLPage), PM_CLASS_DISPLAY, PM_HERE));
  if (!p) {
    dropSpaces();
    return nullptr;
  }
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  DLDevice* d = &p->device;
  // The null device supplies the defaults; the type, destructor and slots must be written after it
  // or they would be overwritten.
  DLNullDeviceInit(owner, d, colorFormat, memory);
  d->type = DL_DEVICE_PAGE;
  d->base.destroy = PageDestroy;
  d->operations = kPageSlots;
  d->colorSpace = fillColorSpace ? &fillColorSpace->header : nullptr;
  if (fillColorSpace) CoreRefAddRef(fillColorSpace);  // the page's own; the one it was given goes to the bands
  p->width = width;
  p->height = height;
  p->bandHeight = bandHeight;
  p->ignoreBudget = ignoreBudget;
  p->pageColorSpace = pageColorSpace;
  p->blendColorSpace = blendColorSpace;
  p->level = 1;
  p->bandCount = (uint16_t)bandCount;
  p->planeCacheBand = -1;
  p->firstBand = 0;
  p->lastBand = (uint16_t)(bandCount - 1);
  p->bytesPerColour = ColourBytes(p);
  // A kind 6 context with a blend space records without a limit, marked by a budget of -1, and
  // gets its mask tables now. Other pages start with a capacity of 0 and get tables at the first
  // registration.
  const bool noBudget = owner && owner->contextKind == 6 && blendColorSpace;
  p->budget = noBudget ? -1 : (int32_t)budget64;

  bool ok = true;
  if (noBudget) {
    p->maskCapacity = 256;
    p->maskLists = static_cast<DLOpacityMask***>(PMAlloc(memory, sizeof(void*) * 256, PM_CLASS_DISPLAY, PM_HERE));
    p->maskCounts = static_cast<int32_t*>(PMAlloc(memory, sizeof(int32_t) * 256, PM_CLASS_DISPLAY, PM_HERE));
    ok = p->maskLists && p->maskCounts;
  }
  if (ok && !ignoreBudget) {
    // The amount PageReclaim later tries to restore; pages that ignore budgets do without it.
    p->reserve = PMAlloc(memory, (size_t)DLFormatBitsPerComponent(colorFormat) * 12288, PM_CLASS_DISPLAY, PM_HERE);
    ok = p->reserve != nullptr;
  }
  if (ok) {
    p->bands = static_cast<DLPageBand*>(PMAlloc(memory, sizeof(DLPageBand) * (size_t)bandCount, PM_CLASS_DISPLAY, PM_HERE));
    ok = p->bands != nullptr;
    if (ok) std::memset(static_cast<void*>(p->bands), 0, sizeof(DLPageBand) * (size_t)bandCount);
  }
  // A failure leaves the remaining bands zeroed, which PageDestroy copes with.
  for (int32_t i = 0; ok && i < bandCount; ++i) {
    DLPageBand& b = p->bands[i];
    b.device = DLBuildCreate(owner, colorFormat, memory, p->budget, i * bandHeight, bandHeight);
    if (!b.device) {
      ok = false;
      break;
    }
    // Bands start with unknown colours, until an erase colour gives NoteColour a known starting
    // point.
    b.colourAll = 0;
    b.colourAny = -1;
    b.sameComponents = 1;
    b.alpha = 255;
    // -1 is a value PageSetObjectType never stores, so the first type set on a transparency page
    // always counts as a change.
    b.objectType = -1;
    b.colorSpace = fillColorSpace;
    if (fillColorSpace) CoreRefAddRef(fillColorSpace);
    b.pending = fillColorSpace ? 7 : 2;
    b.state = blendColorSpace ? DL_BAND_CONVERTED : DL_BAND_DIRECT;
  }
  CoreRefReleaseIf(fillColorSpace);  // every band and the page hold their own
  if (!ok) {
    PageDestroy(p, nullptr, nullptr, nullptr);
    return nullptr;
  }
  return d;
}

DLStatus DLPageRegisterResource(DLPage* p, DLOpacityMask** list, int32_t count) {
  // A list already known is not added again. Without this, using one list twice would make
  // PageDestroy free it twice.
  for (int32_t i = 0; i < p->maskListCount; ++i)
    if (p->maskLists[i] == list) return DL_OK;
  if (p->maskListCount >= p->maskCapacity) {
    const int32_t cap = p->maskCapacity + 256;
    auto* lists = static_cast<DLOpacityMask***>(
        PMRealloc(p->device.memory, p->maskLists, sizeof(void*) * (size_t)cap, PM_CLASS_DISPLAY, PM_HERE));
    if (!lists) return DL_NO_MEMORY;
    // Stored at once, because the old block may have moved. The capacity is raised only after both
    // arrays have grown; if the second fails, the old capacity still fits both.
    p->maskLists = lists;
    auto* counts = static_cast<int32_t*>(
        PMRealloc(p->device.memory, p->maskCounts, sizeof(int32_t) * (size_t)cap, PM_CLASS_DISPLAY, PM_HERE));
    if (!counts) return DL_NO_MEMORY;
    p->maskCounts = counts;
    p->maskCapacity = cap;
  }
  p->maskLists[p->maskListCount] = list;
  p->maskCounts[p->maskListCount] = count;
  p->maskListCount++;
  return DL_OK;
}

// ---------------------------------------------------------------------------
// Device-level reclaim handlers

namespace {
// Calls the page device's DLReclaim with each code; true when one answered 0.
bool ReclaimCodes(PDIState* s, std::initializer_list<int32_t> codes) {
  DLDevice* page = s->pageDevice;
  if (!page) return false;
  // Holds the device alive in case a reclaim call causes the owner to let go of it.
  CoreRefAddRef(page);
  bool freed = false;
  // The call stands on the left of the || so that it runs for every code, even after an earlier
  // one has freed something.
  for (int32_t c : codes) freed = (page->operations.DLReclaim(page, c) == DL_OK) || freed;
  CoreRefRelease(page);
  return freed;
}
}  // namespace

int PDIReclaimLevel1(void* arg) {
  PDIState* s = static_cast<PDIState*>(arg);
  if (!s) return 0;
  // A nonzero value means a round is still open, since only PDIReclaimLevel3 sets the level back
  // to 0. The second set of codes is used in that case, or when the first set freed nothing.
  const int32_t was = s->reclaimLevel;
  s->reclaimLevel = 1;
  bool freed = ReclaimCodes(s, {2, 1, 32});
  if (!freed || was) freed = ReclaimCodes(s, {0x10008, 4}) || freed;
  return freed ? 1 : 0;
}

int PDIReclaimLevel2(void* arg) {
  PDIState* s = static_cast<PDIState*>(arg);
  if (!s) return 0;
  // The level stays at 2 afterwards, so a following PDIReclaimLevel1 uses both of its sets of
  // codes.
  s->reclaimLevel = 2;
  return ReclaimCodes(s, {0x20008, 128, 32}) ? 1 : 0;
}

int PDIReclaimLevel3(void* arg) {
  PDIState* s = static_cast<PDIState*>(arg);
  if (!s) return 0;
  s->reclaimLevel = 3;
  const bool freed = ReclaimCodes(s, {16});
  // Ends the round whatever the outcome, so the next PDIReclaimLevel1 begins with its first codes
  // alone.
  s->reclaimLevel = 0;
  return freed ? 1 : 0;
}
