// Bold simulation on FreeType's public API: a lighter strength than
// FreeType's own, points pushed away from the origin as well, and the
// contour-orientation fix that some CJK families need first because their
// contours do not follow the TrueType direction rule.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRIGONOMETRY_H

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/fonts/ft2xpsfonts.h"

namespace {

constexpr FT_Error kFtInvalidArgument = 6;

// first and last are inclusive, and they and the extremes index the whole outline's point array,
// not the contour. depth 0 is outermost, and each level of nesting adds one.
struct ContourInfo {
  FT_Pos xMin, yMin, xMax, yMax;
  int left, right, bottom, top;  // point indices of the extremes
  int onCount;
  bool extremesOn;
  int depth;
  int first, last;
};

// FreeType keeps the on-curve flag in bit 0 of a point's tag; a clear bit means a control point.
bool On(const FT_Outline* o, int i) { return (o->tags[i] & 1) != 0; }

// A better extreme replaces the current one; on ties an on-curve point
// replaces an off-curve one.
bool Better(const FT_Outline* o, int cand, int cur, FT_Pos candV, FT_Pos curV, bool greater) {
  if (greater ? candV > curV : candV < curV) return true;
  return candV == curV && On(o, cand) && !On(o, cur);
}

// Seeds everything from the first point, so the contour must hold at least one point.
void Measure(const FT_Outline* o, ContourInfo* c) {
  const FT_Vector* p = o->points;
  c->left = c->right = c->bottom = c->top = c->first;
  c->xMin = c->xMax = p[c->first].x;
  c->yMin = c->yMax = p[c->first].y;
  c->onCount = 0;
  for (int i = c->first; i <= c->last; ++i) {
    if (On(o, i)) ++c->onCount;
    if (Better(o, i, c->left, p[i].x, p[c->left].x, false)) c->left = i;
    if (Better(o, i, c->right, p[i].x, p[c->right].x, true)) c->right = i;
    if (Better(o, i, c->bottom, p[i].y, p[c->bottom].y, false)) c->bottom = i;
    if (Better(o, i, c->top, p[i].y, p[c->top].y, true)) c->top = i;
    c->xMin = std::min(c->xMin, p[i].x);
    c->xMax = std::max(c->xMax, p[i].x);
    c->yMin = std::min(c->yMin, p[i].y);
    c->yMax = std::max(c->yMax, p[i].y);
  }
  c->extremesOn = On(o, c->left) && On(o, c->right) && On(o, c->bottom) && On(o, c->top);
  c->depth = 0;
}

// Clockwise with y up.
bool Clockwise(const FT_Outline* o, const ContourInfo& c) {
  const int n = c.last - c.first + 1;
  // Steps forward from the leftmost point to point i, wrapping round the contour; adding n keeps
  // the remainder from going negative.
  auto dist = [&](int i) { return (i - c.left + n) % n; };
  const int dB = dist(c.bottom), dR = dist(c.right), dT = dist(c.top);
  // Usable only when the four extremes are different points. With left, top, right, bottom in
  // index order, dT=1, dR=2, dB=3: the top comes first and before the right, so the result is
  // clockwise.
  if (dB != 0 && dR != 0 && dT != 0 && dB != dR && dB != dT && dR != dT) {
    const bool lowFirst = dB < dT;
    const bool beforeRight = lowFirst ? dB < dR : dT < dR;
    return lowFirst != beforeRight;  // low first, before the right: counter-clockwise
  }
  // The extremes cannot tell: the sign of the area.
  const FT_Vector* p = o->points;
  // Sums twice the signed area, positive for clockwise. The square (0,0), (0,10), (10,10), (10,0)
  // gives 10 * 20 = 200. A zero area counts as clockwise.
  double sum = 0;
  for (int i = c.first; i <= c.last; ++i) {
    const FT_Vector& a = p[i];
    const FT_Vector& b = p[i == c.last ? c.first : i + 1];
    sum += double(b.x - a.x) * double(a.y + b.y);
  }
  return sum >= 0;
}

// Odd crossings of a ray towards +x from (x, y) with the contour's edges.
bool Inside(const FT_Outline* o, const ContourInfo& c, FT_Pos x, FT_Pos y) {
  const FT_Vector* p = o->points;
  int crossings = 0;
  for (int i = c.first; i <= c.last; ++i) {
    const FT_Vector& a = p[i];
    const FT_Vector& b = p[i == c.last ? c.first : i + 1];
    const FT_Pos lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
    // The half-open range counts a vertex shared by two rising edges once. It also skips
    // horizontal edges, where lo equals hi, so the division below never has a zero divisor.
    if (y < lo || y >= hi) continue;
    const double cx = double(a.x) + double(y - a.y) * double(b.x - a.x) / double(b.y - a.y);
    if (cx > double(x)) ++crossings;
  }
  return crossings & 1;
}

// Compares bounding boxes only, as a cheap test before Nested. Boxes that share a side fail, so
// two contours can never each contain the other.
bool StrictlyInside(const ContourInfo& outer, const ContourInfo& inner) {
  return inner.xMin > outer.xMin && inner.xMax < outer.xMax && inner.yMin > outer.yMin && inner.yMax < outer.yMax;
}

// More of the inner contour's test points inside the outer contour than outside.
bool Nested(const FT_Outline* o, const ContourInfo& outer, const ContourInfo& inner) {
  int in = 0, out = 0;
  auto test = [&](int i) { (Inside(o, outer, o->points[i].x, o->points[i].y) ? in : out)++; };
  // With too few on-curve points to judge by, control points are tested too.
  if (inner.onCount < 3) {
    for (int i = inner.first; i <= inner.last; ++i) test(i);
  } else if (inner.extremesOn) {
    for (int i : {inner.left, inner.right, inner.bottom, inner.top}) test(i);
  } else {
    for (int i = inner.first; i <= inner.last; ++i)
      if (On(o, i)) test(i);
  }
  // A tie counts as not nested: three of four extremes inside is enough, two of four is not.
  return in > out;
}

// Swaps tags along with points, so each point keeps its on-curve or control role while the contour
// keeps its index range.
void Reverse(FT_Outline* o, const ContourInfo& c) {
  for (int i = c.first, j = c.last; i < j; ++i, --j) {
    std::swap(o->points[i], o->points[j]);
    std::swap(o->tags[i], o->tags[j]);
  }
}

}  // namespace

bool ft_face_needs_orientation_fix(FT_Face face) {
  FT_SfntName name;
  if (!face || FT_Get_Sfnt_Name(face, 1, &name)) return false;
  for (const char* prefix : {"Batang", "SimSun", "Dotum"}) {
    const size_t n = std::strlen(prefix);
    // Compares raw bytes, with the length checked first. A name stored as UTF-16 has zero bytes
    // between these letters and does not match.
    if (name.string && name.string_len >= n && std::memcmp(name.string, prefix, n) == 0) return true;
  }
  return false;
}

void ft_outline_fix_orientation(FT_Outline* o, FT_Face face) {
  if (!o || o->n_contours <= 0 || !face) return;
  const int count = o->n_contours;
  FT_Memory memory = face->memory;
  auto* info = static_cast<ContourInfo*>(memory->alloc(memory, long(sizeof(ContourInfo)) * count));
  if (!info) return;
  int first = 0;
  for (int i = 0; i < count; ++i) {
    info[i].first = first;
    info[i].last = o->contours[i];
    first = o->contours[i] + 1;
    // A bad contour range ends the work before any contour is reversed, leaving the outline as it
    // was.
    if (info[i].last < info[i].first || info[i].last >= o->n_points) {
      memory->free(memory, info);
      return;
    }
    Measure(o, &info[i]);
  }
  // Pass d pushes contours lying inside another of depth d down to d + 1. For three concentric
  // rings, pass 0 moves the inner two to depth 1, pass 1 moves the innermost to 2, and pass 2
  // moves nothing and stops.
  for (int d = 0; d < count; ++d) {
    bool moved = false;
    for (int i = 0; i < count; ++i) {
      if (info[i].depth != d) continue;
      for (int j = 0; j < count; ++j) {
        if (j == i || info[j].depth != d || !StrictlyInside(info[i], info[j])) continue;
        if (Nested(o, info[i], info[j])) {
          info[j].depth = d + 1;
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
  for (int i = 0; i < count; ++i) {
    const bool wantClockwise = (info[i].depth & 1) == 0;
    if (Clockwise(o, info[i]) != wantClockwise) Reverse(o, info[i]);
  }
  memory->free(memory, info);
}

int XPSOutlineEmbolden(FT_Outline* outline, FT_Pos strength, FT_Face face) {
  if (!outline) return kFtInvalidArgument;
  // Each point gets this half twice, once along the bisector and once away from zero. A strength
  // of 1 halves to 0 and changes nothing.
  strength /= 2;
  if (strength == 0) return 0;
  const FT_Orientation orientation = FT_Outline_Get_Orientation(outline);
  if (orientation == FT_ORIENTATION_NONE) return outline->n_contours ? kFtInvalidArgument : 0;
  FT_Angle rotate;
  if (ft_face_needs_orientation_fix(face)) {
    ft_outline_fix_orientation(outline, face);
    // The orientation read above may no longer hold once contours are reversed; outer contours are
    // now clockwise, so the TrueType rotation applies.
    rotate = -FT_ANGLE_PI2;
  } else {
    rotate = orientation == FT_ORIENTATION_TRUETYPE ? -FT_ANGLE_PI2 : FT_ANGLE_PI2;
  }
  FT_Vector* points = outline->points;
  int first = 0;
  for (int c = 0; c < outline->n_contours; ++c) {
    const int last = outline->contours[c];
    if (last < first || last >= outline->n_points) break;
    const FT_Vector vFirst = points[first];
    // points is overwritten during the walk, so the original neighbours are carried in these
    // copies, and vFirst closes the contour.
    FT_Vector vPrev = points[last], vCur = vFirst, vNext;
    for (int n = first; n <= last; ++n) {
      vNext = n < last ? points[n + 1] : vFirst;
      FT_Vector in{vCur.x - vPrev.x, vCur.y - vPrev.y};
      const FT_Vector out{vNext.x - vCur.x, vNext.y - vCur.y};
      const FT_Angle angleIn = FT_Atan2(in.x, in.y);
      const FT_Angle angleOut = FT_Atan2(out.x, out.y);
      const FT_Angle diff = FT_Angle_Diff(angleIn, angleOut);
      const FT_Fixed scale = FT_Cos(diff / 2);
      // 0x4000 is 0.25 in 16.16, which caps the bisector offset at four times the halved strength.
      // Sharper turns get only the shift away from zero.
      if (scale < 0x4000L && scale > -0x4000L) {
        in.x = in.y = 0;
      } else {
        // Dividing by the cosine of half the turn keeps the edges offset evenly: at a right angle,
        // 20 / 0.707 is about 28, or 20 along each axis.
        FT_Vector_From_Polar(&in, FT_DivFix(strength, scale), angleIn + diff / 2 - rotate);
      }
      // Away from zero, so that the glyph grows on every side of its origin.
      points[n].x = vCur.x + in.x + (vCur.x >= 0 ? strength : -strength);
      // For a clockwise square from (0,0) to (100,100) and a halved strength of 20, the two shifts
      // cancel at (0,0) and add up to (140,140) at the far corner.
      points[n].y = vCur.y + in.y + (vCur.y >= 0 ? strength : -strength);
      vPrev = vCur;
      vCur = vNext;
    }
    first = last + 1;
  }
  return 0;
}

// Changes the slot in place, so a second call on the same loaded glyph thickens it again.
void XPSGlyphSlotEmbolden(FT_Face face) {
  if (!face || !face->glyph || !face->size) return;
  FT_GlyphSlot slot = face->glyph;
  // Embedded bitmaps are never loaded, so only outlines reach here.
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
  // At 16 pixels per em the product is 16 * 64 = 1024, and the strength is 1024 / 50 = 20.
  FT_Pos xstr = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 50;
  XPSOutlineEmbolden(&slot->outline, xstr, face);
  // Edges on both sides of zero can each move out by the full strength, so the metrics grow by
  // twice that, 40 for a strength of 20.
  xstr *= 2;
  const FT_Pos ystr = xstr;
  // A zero advance stays zero, so a glyph that does not move the pen still does not.
  if (slot->advance.x) slot->advance.x += xstr;
  if (slot->advance.y) slot->advance.y += ystr;
  slot->metrics.width += xstr;
  slot->metrics.height += ystr;
  slot->metrics.horiBearingY += ystr;
  slot->metrics.horiAdvance += xstr;
  // Half the added width goes to the left, keeping the glyph centred on its vertical origin.
  slot->metrics.vertBearingX -= xstr / 2;
  slot->metrics.vertBearingY += ystr;
  slot->metrics.vertAdvance += ystr;
}
