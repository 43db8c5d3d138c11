// The abbreviated geometry syntax: scanners, the list commands, arcs and the
// builder of figure chains; see xps_geometry.h.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/state/pdimatrix.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/xps_job.h"

namespace {

const char* SkipWhite(const char* p) {
  while (XPSIsGeometryWhitespace(*p)) ++p;
  return p;
}

// Skips the command letter (when given and present) and the blanks after it.
const char* SkipCommand(char command, const char* p) {
  p = SkipWhite(p);
  // The letter has to match in case too, so a scan for 'L' stops at an 'l'. One letter at most is
  // taken, and with command 0 just the blanks go.
  if (command && *p == command) p = SkipWhite(p + 1);
  return p;
}

float ReadFloat(const char* p, const char** end) { return XPSToFloat(XPSStrToDouble(p, end)); }

bool IsRelative(char command) { return command >= 'a' && command <= 'z'; }

// The argument array of one list command, from the state's memory.
template <typename T>
struct Scratch {
  // Stays null when the byte size would leave the int32_t range as well as when the allocation
  // fails; the callers answer null with XPS_E_MEMORY.
  T* points = nullptr;
  explicit Scratch(PDIState* state, int64_t count) {
    if (count > 0 && count < INT32_MAX / int64_t(sizeof(T)))
      points = static_cast<T*>(CoreAlloc(state->memory, sizeof(T) * size_t(count), PM_HERE));
  }
  ~Scratch() {
    if (points) CoreFree(points);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Unstroked segments carry the path flag 0x10 while they are appended.
struct UnstrokedScope {
  PDIState* state;
  // The destructor puts these flags back, so an early return after a failed append restores them
  // too.
  uint8_t saved;
  bool active;
  UnstrokedScope(PDIState* s, int32_t stroked) : state(s), saved(PDIGetPathFlags(s)), active(!stroked) {
    if (active) PDISetPathFlags(state, uint8_t(saved | PDI_FLAG_NOT_STROKED));
  }
  ~UnstrokedScope() {
    if (active) PDISetPathFlags(state, saved);
  }
};

// Reads `count` points of a list whose entries are `group` points each;
// relative entries are offset by the current point at the start of the
// entry, which then moves to the entry's last point.
const char* ReadGroups(char command, const char* text, PDIPathPoint* points, int32_t count, int32_t group,
                       PDIPathPoint* current) {
  const char* p = XPSScanPoints(command, text, points, count);
  // Without a current point the entries stay as read, relative ones included.
  if (!current) return p;
  if (IsRelative(command)) {
    // From 10,10 the list "c 1,0 2,0 3,0 4,0 5,0 6,0" becomes 11,10 12,10 13,10 and then, counted
    // from 13,10, 17,10 18,10 19,10. The count must be a multiple of the group, or the inner loop
    // would run past the array.
    for (int32_t i = 0; i < count; i += group) {
      for (int32_t k = 0; k < group; ++k) {
        points[i + k].x += current->x;
        points[i + k].y += current->y;
      }
      *current = points[i + group - 1];
    }
  } else if (count > 0) {
    *current = points[count - 1];
  }
  return p;
}

}  // namespace

// ---------------------------------------------------------------- scanners

bool XPSIsGeometryWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tests single characters, not the form of a number. 'e' and 'E' belong here as exponent marks,
// which is why XPSIsCommandLetter leaves them out.
bool XPSIsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Letters that are no command pass as well, so an unknown letter still ends a list of arguments;
// IsCommand decides what is carried out.
bool XPSIsCommandLetter(char c) {
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e' && c != 'E';
}

// Returns `text` itself when no point is there, which is how callers notice the end of a list. The
// command letter is skipped on each call, so "L 1,2 L 3,4" scanned with 'L' yields two points.
const char* XPSScanPoint(char command, const char* text, PDIPathPoint* out) {
  const char* p = SkipCommand(command, text);
  if (!XPSIsNumberChar(*p)) return text;
  if (out) {
    const char* end;
    float x = ReadFloat(p, &end);
    p = SkipWhite(end);
    if (*p != ',') return text;
    p = SkipWhite(p + 1);
    if (!XPSIsNumberChar(*p)) return text;
    float y = ReadFloat(p, &end);
    // Written after both numbers have been read, so a failed scan leaves the output unchanged.
    out->x = x;
    out->y = y;
    p = end;
  } else {
    // Counting converts no numbers: it takes the next comma ahead as the separator and checks the
    // character after it. Reading is stricter and wants the comma right after the first number.
    const char* comma = strchr(p, ',');
    if (!comma) return text;
    p = SkipWhite(comma + 1);
    if (!XPSIsNumberChar(*p)) return text;
  }
  while (*p && !XPSIsGeometryWhitespace(*p) && !(command && XPSIsCommandLetter(*p))) ++p;
  return SkipWhite(p);
}

namespace {

// Counting and reading share one scanner: counting calls it without an output.
template <typename T, const char* (*Scan)(char, const char*, T*)>
int32_t CountWith(char command, const char* text) {
  int32_t n = 0;
  for (const char* p = text;; ++n) {
    const char* q = Scan(command, p, nullptr);
    // A scanner that returns its own start has found nothing more; the same test ends the reading
    // loop in ScanWith.
    if (q == p) return n;
    p = q;
  }
}

template <typename T, const char* (*Scan)(char, const char*, T*)>
const char* ScanWith(char command, const char* text, T* out, int32_t count) {
  const char* p = text;
  for (int32_t i = 0; i < count; ++i) {
    const char* q = Scan(command, p, &out[i]);
    // The slots from the first unreadable entry on are left unwritten, and the position of that
    // entry is returned.
    if (q == p) break;
    p = q;
  }
  return p;
}

}  // namespace

int32_t XPSCountPoints(char command, const char* text) { return CountWith<PDIPathPoint, XPSScanPoint>(command, text); }

const char* XPSScanPoints(char command, const char* text, PDIPathPoint* out, int32_t count) {
  return ScanWith<PDIPathPoint, XPSScanPoint>(command, text, out, count);
}

// A command letter ends the number even when `command` is 0, unlike in XPSScanPoint.
const char* XPSScanNumber(char command, const char* text, float* out) {
  const char* p = SkipCommand(command, text);
  if (!XPSIsNumberChar(*p)) return text;
  if (out) *out = ReadFloat(p, &p);
  while (*p && !XPSIsGeometryWhitespace(*p) && !XPSIsCommandLetter(*p)) ++p;
  return SkipWhite(p);
}

int32_t XPSCountNumbers(char command, const char* text) { return CountWith<float, XPSScanNumber>(command, text); }

const char* XPSScanNumbers(char command, const char* text, float* out, int32_t count) {
  return ScanWith<float, XPSScanNumber>(command, text, out, count);
}

// A blank or the end of the text closes the token here, a letter does not. When no number is there
// *out keeps its value, so callers set it to 0 first.
const char* XPSScanInteger(const char* text, int32_t* out) {
  const char* p = SkipWhite(text);
  if (!XPSIsNumberChar(*p)) return text;
  // Saturating: a long digit string must not overflow.
  *out = XPSStrToInt32(p);
  while (*p && !XPSIsGeometryWhitespace(*p)) ++p;
  return SkipWhite(p);
}

// Checks the form up to the end or the next command letter: pairs joined by a comma and parted by
// blanks. "1,2 3,4" passes, "1 2" lacks a comma, and "1,2,3,4" fails at its second comma, where a
// blank is due. An empty list passes, so the caller has to test the count as well.
int32_t XPSCheckPointList(const char* text) {
  const char* p = SkipWhite(text);
  for (;;) {
    if (!*p || XPSIsCommandLetter(*p)) return 1;
    if (!XPSIsNumberChar(*p)) return 0;
    while (XPSIsNumberChar(*p)) ++p;
    p = SkipWhite(p);
    if (*p != ',') return 0;
    p = SkipWhite(p + 1);
    if (!XPSIsNumberChar(*p)) return 0;
    while (XPSIsNumberChar(*p)) ++p;
    if (!*p || XPSIsCommandLetter(*p)) return 1;
    if (!XPSIsGeometryWhitespace(*p)) return 0;
    p = SkipWhite(p);
  }
}

const char* XPSSkipToCommand(const char* text) {
  const char* p = text;
  while (*p && !XPSIsCommandLetter(*p)) ++p;
  return p;
}

namespace {

// One number of a Viewbox or Viewport: the position after its separator, or
// `text` when no number is there.
const char* XPSScanRectNumber(const char* text, double* out) {
  const char* p = SkipWhite(text);
  if (!XPSIsNumberChar(*p)) return text;
  const char* end;
  *out = XPSStrToDouble(p, &end);
  // The nearest comma ahead is the separator; without one the number ends at the next blank. In
  // "0,0,100,50" the last number finds no comma and runs to the end of the text.
  if (const char* comma = strchr(end, ',')) return comma + 1;
  while (*end && !XPSIsGeometryWhitespace(*end)) ++end;
  return end;
}

}  // namespace

// The field is written once all four numbers are there, so "0,0,100" fails and leaves it as it
// was. Text after the fourth number is not looked at.
int32_t XPSParseRect(XPSParser*, const char* value, void* field) {
  double v[4];
  const char* p = value;
  for (double& d : v) {
    const char* q = XPSScanRectNumber(p, &d);
    if (q == p) return XPS_E_ATTRIBUTE;
    p = q;
  }
  *static_cast<XPSRectValue*>(field) = XPSRectValue{v[0], v[1], v[2], v[3]};
  return 0;
}

int32_t XPSPathHasSegments(PDIState* state) {
  PDIPathView view;
  PDIGetPath(state, &view);
  for (const PDIPathPoint* p = view.first; p < view.end; ++p) {
    // The low four bits give the kind of point; the mask keeps other bits of the tag from hiding a
    // line or curve.
    const int kind = view.firstTag[p - view.first] & 0x0F;
    if (kind == PDI_TAG_LINE || kind == PDI_TAG_CURVE) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- lists

const char* XPSAbbrGeomPolyLineTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                  int32_t stroked, int32_t* result) {
  const char* list = SkipCommand(command, text);
  // The form is checked before counting, because counting searches loosely for commas. A malformed
  // list gets count 0 and fails before anything is appended.
  const int32_t count = XPSCheckPointList(list) ? XPSCountPoints(command, text) : 0;
  if (count <= 0) {
    *result = XPS_E_DATA_VALUE;
    return nullptr;
  }
  Scratch<PDIPathPoint> args(state, count);
  if (!args.points) {
    *result = XPS_E_MEMORY;
    return nullptr;
  }
  const char* p = ReadGroups(command, text, args.points, count, 1, current);
  UnstrokedScope unstroked(state, stroked);
  for (int32_t i = 0; i < count; ++i) {
    if (PDIRlinetods(state, args.points[i].x, args.points[i].y) != 0) {
      *result = XPS_E_PDI;
      return nullptr;
    }
  }
  *result = 0;
  return p;
}

namespace {

// Cubic (group 3) and quadratic (group 2) lists.
const char* CurveList(PDIState* state, char command, const char* text, PDIPathPoint* current, int32_t stroked,
                      int32_t group, int32_t* result) {
  int32_t count = XPSCountPoints(command, text);
  // Points that do not fill a group are dropped: seven points of a cubic list leave 7 - 7 % 3 = 6,
  // so two curves. The returned position is then at the seventh point, which XPSAbbrGeomParse
  // passes over character by character.
  count -= count % group;
  if (count <= 0) {
    *result = XPS_E_DATA_VALUE;
    return nullptr;
  }
  Scratch<PDIPathPoint> args(state, count);
  if (!args.points) {
    *result = XPS_E_MEMORY;
    return nullptr;
  }
  const char* p = ReadGroups(command, text, args.points, count, group, current);
  UnstrokedScope unstroked(state, stroked);
  for (int32_t i = 0; i < count; i += group) {
    const PDIPathPoint* q = args.points + i;
    PDIStatus rc = group == 3 ? PDIRcurvetods(state, q[0].x, q[0].y, q[1].x, q[1].y, q[2].x, q[2].y)
                              : PDIRquadcurvetods(state, q[0].x, q[0].y, q[1].x, q[1].y);
    if (rc != 0) {
      *result = XPS_E_PDI;
      return nullptr;
    }
  }
  *result = 0;
  return p;
}

}  // namespace

const char* XPSAbbrGeomPolyCurveTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                   int32_t stroked, int32_t* result) {
  return CurveList(state, command, text, current, stroked, 3, result);
}

const char* XPSAbbrGeomPolyQuadTo(PDIState* state, char command, const char* text, PDIPathPoint* current,
                                  int32_t stroked, int32_t* result) {
  return CurveList(state, command, text, current, stroked, 2, result);
}

int32_t XPSAbbrGeomSmoothCurves(const PDIPathPoint* points, int32_t count, PDIPathPoint* current,
                                int32_t previousWasCurve, PDIState* state) {
  // Without a curve before it, the first curve has its first control point on the current point.
  PDIPathPoint control = *current;
  if (previousWasCurve) {
    PDIPathView view;
    PDIGetPath(state, &view);
    const int64_t n = view.end - view.first;
    if (n >= 3 && (view.firstTag[n - 1] & 0x0F) == PDI_TAG_CURVE) {
      // A curve ends the path with its two control points and its end point, so n - 2 is the
      // second control point. It is mirrored about the current point to keep the join smooth: 8,4
      // about 10,0 gives 12,-4.
      const PDIPathPoint second = view.first[n - 2];
      control = PDIPathPoint{2 * current->x - second.x, 2 * current->y - second.y};
    }
  }
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const PDIPathPoint c2 = points[i], end = points[i + 1];
    if (PDIRcurvetods(state, control.x, control.y, c2.x, c2.y, end.x, end.y) != 0) return XPS_E_PDI;
    // Later curves of the list mirror the control point just used, with no need to fetch the path
    // again.
    control = PDIPathPoint{2 * end.x - c2.x, 2 * end.y - c2.y};
    *current = end;
  }
  PDIRcurrentpointds(state, &current->x, &current->y);
  return 0;
}

// ---------------------------------------------------------------- arcs

int32_t XPSArcToBezier(PDIState* state, float startX, float startY, float cx, float cy, float rx, float ry,
                       double theta1, double theta2, double phi, int32_t counterclockwise) {
  PDIPathView before;
  PDIGetPath(state, &before);
  // Kept as an index, since the view is fetched again after the arc has added points and old
  // pointers may not hold by then.
  const int64_t first = before.end - before.first;
  const XPSSavedCtm saved(state);
  PDIRsetmatrix(state, PDIRidentmatrix(state, nullptr), nullptr);
  PDIRrotate(state, float(phi * 57.295776), nullptr);
  // The ellipse is drawn as a circle of radius ry under a matrix that stretches x by rx / ry. With
  // rx 20 and ry 10 the factor is 2, so a centre x of 50 goes in as 25 and the scaling brings it
  // back to 50. ry must not be 0, which XPSArcFromEndpoints sees to.
  const float squeeze = rx / ry;
  PDIRscale(state, squeeze, 1.0f, nullptr);
  const float a1 = float(theta1 * 57.295776), a2 = float(theta2 * 57.295776);
  PDIStatus rc = counterclockwise ? PDIRarcn(state, cx / squeeze, cy, ry, a1, a2)
                                  : PDIRarc(state, cx / squeeze, cy, ry, a1, a2);
  // Comes before the status test, so a failed arc leaves the caller's matrix in place too.
  saved.Restore(state);
  if (rc != 0) return XPS_E_PDI;
  // The arc takes its place from the current point and its shape from the
  // computation: shift it so that it starts exactly there.
  PDIPathView after;
  PDIGetPath(state, &after);
  const int64_t n = after.end - after.first;
  if (n > first) {
    // The rotation above also turns the centre about the origin. One offset for all new points
    // moves the arc without changing its shape and so takes out that displacement.
    const float dx = startX - after.first[first].x, dy = startY - after.first[first].y;
    for (int64_t i = first; i < n; ++i) {
      after.first[i].x += dx;
      after.first[i].y += dy;
    }
  }
  return 0;
}

int32_t XPSArcFromEndpoints(PDIState* state, PDIPathPoint end, float* rxInOut, float* ryInOut, float rotation,
                            int32_t counterclockwise, int32_t largeArc) {
  float x1f, y1f;
  PDIRcurrentpointds(state, &x1f, &y1f);
  // Equal end points or a zero radius give a straight line, which also keeps the divisions by the
  // radii below defined.
  if ((x1f == end.x && y1f == end.y) || *rxInOut == 0 || *ryInOut == 0)
    return PDIRlinetods(state, end.x, end.y) == 0 ? 0 : XPS_E_PDI;
  float rx = std::fabs(*rxInOut), ry = std::fabs(*ryInOut);
  const float phi = std::fmod(rotation, 360.0f) * 0.017453292f;
  const double x1 = x1f, y1 = y1f, x2 = end.x, y2 = end.y;
  const double cosPhi = std::cos(double(phi)), sinPhi = std::sin(double(phi));
  // xp and yp are half the vector from the end to the start, turned into the axes of the ellipse.
  const double xp = cosPhi * (x1 - x2) / 2 + sinPhi * (y1 - y2) / 2;
  const double yp = cosPhi * (y1 - y2) / 2 - sinPhi * (x1 - x2) / 2;
  const float lambda = XPSToFloat(xp * xp / (double(rx) * rx) + yp * yp / (double(ry) * ry));
  // Above 1 the radii are too small to reach both points. From 0,0 to 20,0 with radii 5 and no
  // rotation, xp is -10 and lambda 100 / 25 = 4, so both radii double to 10 and the centre falls
  // on 10,0. The caller gets the enlarged radii back.
  if (lambda > 1) {
    const float grow = std::sqrt(lambda);
    rx *= grow;
    ry *= grow;
    *rxInOut = rx;
    *ryInOut = ry;
  }
  const double rx2 = double(rx) * rx, ry2 = double(ry) * ry;
  const double denominator = ry2 * xp * xp + rx2 * yp * yp;
  // For enlarged radii the term under the root is zero but for rounding, which may turn it
  // slightly negative; fabs keeps the root defined.
  const double c = denominator > 0 ? std::sqrt(std::fabs(rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp) / denominator) : 0;
  double cxp = c * rx * yp / ry, cyp = -c * ry * xp / rx;
  // Two centres fit, one on either side of the chord: equal flags keep the one computed above,
  // differing flags take its mirror image.
  if ((counterclockwise != 0) != (largeArc != 0)) {
    cxp = -cxp;
    cyp = -cyp;
  }
  const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2;
  const double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry;
  const double vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
  // Rounding can push a cosine a little past 1 or -1, where acos would give NaN.
  auto clamp = [](double v) { return v < -1 ? -1.0 : v > 1 ? 1.0 : v; };
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  double theta1 = lu > 0 ? std::acos(clamp(ux / lu)) : 0;
  // acos answers from 0 to pi, so the sign has to come from uy here and from the cross product of
  // the two vectors for dtheta.
  if (uy < 0) theta1 = -theta1;
  double dtheta = lu > 0 && lv > 0 ? std::acos(clamp((ux * vx + uy * vy) / (lu * lv))) : 0;
  if (ux * vy - uy * vx < 0) dtheta = -dtheta;
  dtheta = std::fmod(dtheta * 57.29577951308232, 360.0);
  if (!counterclockwise && dtheta > 0) dtheta -= 360;
  if (counterclockwise && dtheta < 0) dtheta += 360;
  if (dtheta == 0) return 0;
  return XPSArcToBezier(state, x1f, y1f, XPSToFloat(cx), XPSToFloat(cy), rx, ry, theta1,
                        theta1 + dtheta / 57.29577951308232, phi, counterclockwise);
}

int32_t XPSArcSegmentEmit(PDIState* state, const char* point, const char* size, float rotation, int32_t largeArc,
                          int32_t sweepDirection, int32_t stroked) {
  if (XPSCountPoints(0, point) != 1 || XPSCountPoints(0, size) != 1) return XPS_E_DATA_VALUE;
  PDIPathPoint end{}, radii{};
  // The count alone is not enough: "5 6,7" counts as one point, since counting searches ahead for
  // the comma, but reading finds the 6 where the comma is due and returns its start.
  if (XPSScanPoint(0, point, &end) == point || XPSScanPoint(0, size, &radii) == size) return XPS_E_DATA_VALUE;
  UnstrokedScope unstroked(state, stroked);
  // Here the value 1 means counterclockwise, while Arcs takes a flag of 0 that way.
  return XPSArcFromEndpoints(state, end, &radii.x, &radii.y, rotation, sweepDirection == 1, largeArc);
}

// ---------------------------------------------------------------- commands

namespace {

bool IsCommand(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': case 'C': case 'c':
    case 'Q': case 'q': case 'S': case 's': case 'A': case 'a': case 'Z': case 'z': case 'F': case 'f':
      return true;
    default:
      return false;
  }
}

const char* Fail(int32_t* result, int32_t code) {
  *result = code;
  return nullptr;
}

const char* Move(PDIState* state, char c, const char* text, XPSPathFigure* figure, PDIPathPoint* current,
                 int32_t* result) {
  const int32_t count = XPSCountPoints(c, text);
  if (count <= 0) return Fail(result, XPS_E_DATA_VALUE);
  Scratch<PDIPathPoint> args(state, count);
  if (!args.points) return Fail(result, XPS_E_MEMORY);
  const char* p = XPSScanPoints(c, text, args.points, count);
  PDIPathPoint at = *current;
  // Several points make a single moveto at the last one. Relative points add up, so from 0,0 "m
  // 1,1 2,2" ends at 3,3.
  for (int32_t i = 0; i < count; ++i)
    at = IsRelative(c) ? PDIPathPoint{at.x + args.points[i].x, at.y + args.points[i].y} : args.points[i];
  *current = at;
  figure->startX = at.x;
  figure->startY = at.y;
  if (PDIRmovetods(state, at.x, at.y) != 0) return Fail(result, XPS_E_PDI);
  return p;
}

const char* Smooth(PDIState* state, char c, const char* text, char previous, PDIPathPoint* current,
                   int32_t* result) {
  int32_t count = XPSCountPoints(c, text);
  count -= count % 2;
  if (count <= 0) return Fail(result, XPS_E_DATA_VALUE);
  Scratch<PDIPathPoint> args(state, count);
  if (!args.points) return Fail(result, XPS_E_MEMORY);
  // ReadGroups leaves *current at the end of the list, but the first control point depends on
  // where the list starts, hence the copy.
  PDIPathPoint start = *current;
  const char* p = ReadGroups(c, text, args.points, count, 2, current);
  // A preceding Q or q does not count, so the curve after it starts with its control point on the
  // current point.
  const bool afterCurve = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
  if (XPSAbbrGeomSmoothCurves(args.points, count, &start, afterCurve, state) != 0) return Fail(result, XPS_E_PDI);
  *current = start;
  return p;
}

const char* HorizontalVertical(PDIState* state, char c, const char* text, PDIPathPoint* current, int32_t* result) {
  const int32_t count = XPSCountNumbers(c, text);
  if (count <= 0) return Fail(result, XPS_E_DATA_VALUE);
  Scratch<float> numbers(state, count);
  if (!numbers.points) return Fail(result, XPS_E_MEMORY);
  const char* p = XPSScanNumbers(c, text, numbers.points, count);
  if (p == text) return Fail(result, XPS_E_DATA_VALUE);
  const bool horizontal = c == 'H' || c == 'h';
  // A number makes one line and leaves the other coordinate alone: from 5,5 "h 10 10" draws to
  // 15,5 and then to 25,5.
  for (int32_t i = 0; i < count; ++i) {
    const float n = numbers.points[i];
    if (horizontal)
      current->x = IsRelative(c) ? current->x + n : n;
    else
      current->y = IsRelative(c) ? current->y + n : n;
    if (PDIRlinetods(state, current->x, current->y) != 0) return Fail(result, XPS_E_PDI);
  }
  return p;
}

const char* Arcs(PDIState* state, char c, const char* text, PDIPathPoint* current, int32_t* result) {
  const char* p = text;
  // One round reads a full set of arguments, p and q taking turns as start and result, so an
  // unmoved position shows a missing argument. What follows the end point must be a command
  // letter, the end of the text or another full set.
  for (;;) {
    PDIPathPoint radii{}, end{};
    float rotation = 0;
    int32_t largeArc = 0, sweep = 0;
    // Every argument must be there; all but the end point must leave text behind.
    const char* q = XPSScanPoint(c, p, &radii);
    if (q == p || !*q) return Fail(result, XPS_E_DATA_VALUE);
    p = XPSScanNumber(c, q, &rotation);
    if (p == q || !*p) return Fail(result, XPS_E_DATA_VALUE);
    q = XPSScanInteger(p, &largeArc);
    if (q == p || !*q) return Fail(result, XPS_E_DATA_VALUE);
    p = XPSScanInteger(q, &sweep);
    if (p == q || !*p) return Fail(result, XPS_E_DATA_VALUE);
    q = XPSScanPoint(c, p, &end);
    if (q == p) return Fail(result, XPS_E_DATA_VALUE);
    p = SkipWhite(q);
    // Just the end point is relative; radii, rotation and flags are used as read.
    if (IsRelative(c)) end = PDIPathPoint{current->x + end.x, current->y + end.y};
    if (int32_t r = XPSArcFromEndpoints(state, end, &radii.x, &radii.y, rotation, sweep == 0, largeArc))
      return Fail(result, r);
    *current = end;
    if (!*p || XPSIsCommandLetter(*p)) return p;
  }
}

}  // namespace

// Carries out one command and returns the position after it, or null with the code in *result.
// `text` must not stand at the terminating NUL, because the step over unknown characters would go
// past it.
const char* XPSAbbrGeomParse(PDIState* state, const char* text, char previous, XPSPathFigure* figure,
                             PDIPathPoint* current, int32_t* result) {
  *result = 0;
  const char c = *text;
  if (!IsCommand(c)) return text + 1;  // anything else is passed over
  // Z takes no arguments and may therefore be the last character.
  if (c != 'Z' && c != 'z' && !*SkipWhite(text + 1)) return Fail(result, XPS_E_PARAM);
  switch (c) {
    case 'M': case 'm':
      return Move(state, c, text, figure, current, result);
    case 'L': case 'l':
      return XPSAbbrGeomPolyLineTo(state, c, text, current, 1, result);
    case 'C': case 'c':
      return XPSAbbrGeomPolyCurveTo(state, c, text, current, 1, result);
    case 'Q': case 'q':
      return XPSAbbrGeomPolyQuadTo(state, c, text, current, 1, result);
    case 'S': case 's':
      return Smooth(state, c, text, previous, current, result);
    case 'H': case 'h': case 'V': case 'v':
      return HorizontalVertical(state, c, text, current, result);
    case 'A': case 'a':
      return Arcs(state, c, text, current, result);
    case 'Z': case 'z':
      // A path with nothing but a moveto is not closed. After a close the current point returns to
      // the first point of the path, where a command without a new M goes on.
      if (XPSPathHasSegments(state)) {
        figure->isClosed = 1;
        if (PDIRclosepath(state) != 0) return Fail(result, XPS_E_PDI);
        PDIPathView view;
        PDIGetPath(state, &view);
        *current = view.first[0];
      }
      return SkipWhite(text + 1);
    default: {  // F, f
      // Stays 0 when no number follows the letter, which selects even-odd.
      int32_t rule = 0;
      const char* p = XPSScanInteger(text + 1, &rule);
      figure->fillRule = rule != 0 ? XPS_FILL_NON_ZERO : XPS_FILL_EVEN_ODD;
      return XPSSkipToCommand(p);
    }
  }
}

int32_t XPSAbbrGeomToGeometry(const char* text, XPSParser* parser, XPSPathFigure** out) {
  *out = nullptr;
  const char* p = SkipWhite(text);
  if (*p != 'F' && *p != 'M' && *p != 'm') return XPS_E_XML_TAG;
  PDIState* state = parser->job->pdiState;
  PMContext* memory = parser->job->memoryContext;
  if (!state) return XPS_E_PDI;
  // The state's current path is the workspace for the figure being built, so a path it held before
  // is lost.
  PDIRnewpath(state);
  XPSPathFigure *first = nullptr, *figure = nullptr;
  PDIPathPoint current{0, 0};
  char previous = 0;
  int32_t result = 0;
  for (;;) {
    const char c = *p;
    if (IsCommand(c)) {
      const bool afterClose = previous == 'Z' || previous == 'z';
      bool begins = c == 'F' || c == 'f' || afterClose;
      if (c == 'M' || c == 'm') {
        const char next = *XPSSkipToCommand(p + 1);
        // An M right after F belongs to the figure that F opened, and an M followed directly by
        // another M opens none unless one is due anyway. In "M0,0 L1,1 M2,2 L3,3" the second M
        // stands between two L commands, so the first figure is stored and a second begun.
        begins = begins || !figure || (previous != 'F' && previous != 'f' && next != 'M' && next != 'm');
      }
      if (begins || !figure) {
        if (figure && XPSPathFigureStorePath(state, memory, figure) != 0) {
          result = XPS_E_PDI;
          break;
        }
        XPSPathFigure* created = XPSPathGeometryCreate(memory, nullptr, figure);
        if (!created) {
          result = XPS_E_MEMORY;
          break;
        }
        // A fill rule thus holds for the following figures until another F changes it.
        if (figure) created->fillRule = figure->fillRule;
        if (!first) first = created;
        figure = created;
        PDIRnewpath(state);
        // The new path has no current point yet. In "M0,0 L10,0 L10,10 Z L5,5" the last L opens a
        // second figure, which has to start at 0,0, where Z left the current point.
        if (afterClose && c != 'M' && c != 'm') {
          figure->startX = current.x;
          figure->startY = current.y;
          if (PDIRmovetods(state, current.x, current.y) != 0) {
            result = XPS_E_PDI;
            break;
          }
        }
      }
    }
    const char* q = XPSAbbrGeomParse(state, p, previous, figure, &current, &result);
    if (!q) break;
    // Characters passed over do not count, so Smooth still sees the last real command.
    if (IsCommand(c)) previous = c;
    if (q == p || !*q) break;
    p = q;
  }
  // Earlier figures are stored when the next one begins; the last has no successor and is stored
  // here.
  if (result == 0 && figure && XPSPathFigureStorePath(state, memory, figure) != 0) result = XPS_E_MEMORY;
  PDIRnewpath(state);
  if (result != 0) {
    // On failure the chain is dropped from its head and *out stays null, so the caller gets no
    // partial geometry.
    XPSRelease(first);
    return result;
  }
  *out = first;
  return 0;
}

int32_t XPSST_RscRefAbbrGeomFParse(XPSParser* parser, const char* value, void* field) {
  void** slot = static_cast<void**>(field);
  XPSResource* found = nullptr;
  // A failed look-up of whatever cause sends the text on to be read as path syntax. A hit is a new
  // reference, which the slot then owns.
  if (XPSFindResourceOfKind(parser, value, XPS_RESOURCE_GEOMETRY, &found) == 0) {
    *slot = found;
    return 0;
  }
  XPSPathFigure* geometry = nullptr;
  int32_t r = XPSAbbrGeomToGeometry(value, parser, &geometry);
  *slot = geometry;
  if (r != 0)
    XPSErrorReport(XPSParserLog(parser), r, "xps_path", __LINE__, "XPS error in XPSST_RscRefAbbrGeomFParse()\n");
  return r;
}
