/*
 * Multiplies, inverts and applies 2x3 affine matrices in float and double, and keeps the CTM of
 * the graphics state together with its cached inverse. Points are row vectors: x' = a x + c y +
 * tx, y' = b x + d y + ty. Calls that change the CTM go on to refresh the inverse and ctmStatus,
 * and the inverse transforms test that status before using the cache. Status 0 means success; 7
 * reports a matrix that cannot be inverted or fails a check.
 */
#include "core/state/pdimatrix.h"

#include <cmath>
#include <initializer_list>

namespace {

// A product is exactly 0 when either factor is zero, so 0 x inf stays 0.
template <typename T>
inline T Mul(T p, T q) {
  return (p == 0 || q == 0) ? T(0) : p * q;
}
// A sum of two products is the other one when one of them is exactly 0.
template <typename T>
inline T Sum(T p, T q) {
  if (p == 0) return q;
  if (q == 0) return p;
  return p + q;
}

// Computes A x B, so A acts on a point first. The result is built in r, which lets out be A or B
// itself, and out keeps its own serial.
template <typename M>
void Concat(const M& A, const M& B, M& out) {
  M r;
  r.a = Sum(Mul(A.a, B.a), Mul(A.b, B.c));
  r.b = Sum(Mul(A.a, B.b), Mul(A.b, B.d));
  r.c = Sum(Mul(A.c, B.a), Mul(A.d, B.c));
  r.d = Sum(Mul(A.c, B.b), Mul(A.d, B.d));
  r.tx = Sum(Sum(Mul(A.tx, B.a), Mul(A.ty, B.c)), B.tx);
  r.ty = Sum(Sum(Mul(A.tx, B.b), Mul(A.ty, B.d)), B.ty);
  r.serial = out.serial;
  out = r;
}

// Only a determinant of exactly 0 is refused, and out is then untouched. Scale (2, 4) with tx = 10
// has det 8 and inverts to a = 0.5, d = 0.25, tx = -40 / 8 = -5.
template <typename M>
PDIStatus Invert(const M& m, M& out) {
  auto det = m.a * m.d - m.c * m.b;
  if (det == 0) return 7;
  int32_t serial = out.serial;
  M r;
  r.a = m.d / det;
  r.b = -(m.b / det);
  r.c = -(m.c / det);
  r.d = m.a / det;
  r.tx = (m.c * m.ty - m.d * m.tx) / det;
  r.ty = -((m.a * m.ty - m.b * m.tx) / det);
  r.serial = serial;
  out = r;
  return 0;
}

// Arithmetic runs in the type of the coordinates, so double points go through the float CTM in
// double. Both results are formed before x is overwritten, since y' needs the old x.
template <typename T, typename M>
void Apply(const M& m, T& x, T& y) {
  T nx = Sum(Sum(Mul(x, T(m.a)), Mul(y, T(m.c))), T(m.tx));
  T ny = Sum(Sum(Mul(x, T(m.b)), Mul(y, T(m.d))), T(m.ty));
  x = nx;
  y = ny;
}
template <typename T, typename M>
void ApplyDistance(const M& m, T& x, T& y) {
  T nx = Sum(Mul(x, T(m.a)), Mul(y, T(m.c)));
  T ny = Sum(Mul(x, T(m.b)), Mul(y, T(m.d)));
  x = nx;
  y = ny;
}

int32_t NextSerial(PDIState* s) { return --s->matrixSerial; }

// The inverse of the CTM, or status 7 with the previous inverse kept.
void UpdateInverse(PDIState* s) {
  PDIMatrix inv = s->inverseCtm;
  if (Invert(s->ctm, inv) == 0) {
    // The inverse carries the serial of its CTM, so the CTM's serial must be set before this runs.
    inv.serial = s->ctm.serial;
    s->inverseCtm = inv;
    s->ctmStatus = 0;
  } else {
    s->ctmStatus = 7;
  }
}

constexpr PDIMatrix kIdentity{1, 0, 0, 1, 0, 0, 0};

}  // namespace

const PDIMatrix* PDIRidentmatrix(PDIState*, PDIMatrix* out) {
  if (out) *out = kIdentity;
  return &kIdentity;
}

void PDIRcurrentmatrix(PDIState* s, PDIMatrix* out) { *out = s->ctm; }

void PDIRcurrentmatrixD(PDIState* s, PDIMatrixD* out) {
  const PDIMatrix& m = s->ctm;
  *out = PDIMatrixD{m.a, m.b, m.c, m.d, m.tx, m.ty, m.serial};
}

// After a singular CTM this still yields the last good inverse; PDIGetCTMStatus tells the two
// cases apart.
void PDIGetInverseCTM(PDIState* s, PDIMatrix* out) { *out = s->inverseCtm; }

void PDIRconcatmatrix(PDIState* s, const PDIMatrix* b, const PDIMatrix* a, PDIMatrix* out) {
  Concat(*a, *b, *out);
  out->serial = NextSerial(s);
}

void PDIRconcatmatrixD(PDIState* s, const PDIMatrixD* b, const PDIMatrixD* a, PDIMatrixD* out) {
  Concat(*a, *b, *out);
  out->serial = NextSerial(s);
}

void PDIRtransform(PDIState* s, float* x, float* y, const PDIMatrix* m) { Apply(m ? *m : s->ctm, *x, *y); }

void PDIRtransformD(PDIState* s, double* x, double* y, const PDIMatrixD* m) {
  if (m)
    Apply(*m, *x, *y);
  else
    Apply(s->ctm, *x, *y);
}

void PDIRdtransform(PDIState* s, float* dx, float* dy, const PDIMatrix* m) { ApplyDistance(m ? *m : s->ctm, *dx, *dy); }

void PDIRdtransformD(PDIState* s, double* dx, double* dy, const PDIMatrixD* m) {
  if (m)
    ApplyDistance(*m, *dx, *dy);
  else
    ApplyDistance(s->ctm, *dx, *dy);
}

// A given matrix is inverted anew on each call, while NULL uses the cached inverse. On failure x
// and y stay unchanged.
PDIStatus PDIRitransform(PDIState* s, float* x, float* y, const PDIMatrix* m) {
  PDIMatrix inv{};
  if (m) {
    if (Invert(*m, inv) != 0) return 7;
  } else {
    if (s->ctmStatus != 0) return s->ctmStatus;
    inv = s->inverseCtm;
  }
  Apply(inv, *x, *y);
  return 0;
}

PDIStatus PDIRidtransform(PDIState* s, float* dx, float* dy, const PDIMatrix* m) {
  PDIMatrix inv{};
  if (m) {
    if (Invert(*m, inv) != 0) return 7;
  } else {
    if (s->ctmStatus != 0) return s->ctmStatus;
    inv = s->inverseCtm;
  }
  ApplyDistance(inv, *dx, *dy);
  return 0;
}

PDIStatus PDIRinvertmatrix(PDIState*, const PDIMatrix* m, PDIMatrix* out) { return Invert(*m, *out); }

PDIStatus PDIRinvertmatrixD(PDIState*, const PDIMatrixD* m, PDIMatrixD* out) { return Invert(*m, *out); }

PDIStatus PDIMatrixCheckSkew(PDIState*, const PDIMatrix* m) {
  const double eps = float(1e-5);
  auto small = [&](double v) { return std::fabs(float(v)) < eps; };
  double a = m->a, b = m->b, c = m->c, d = m->d;
  if (small(b) && small(c)) {
    if (small(a) || small(d)) return 7;
    // Mirrored axes, with a and d of opposite sign, go on to the tests below.
    if ((a > 0 && d > 0) || (a < 0 && d < 0)) return 0;
  }
  if (small(a * d - c * b)) return 7;
  double n = std::sqrt(b * b + a * a);
  double an = a / n, bn = b / n;
  if (small(bn) || small(an)) return 0;
  // f is the part of (c, d) along the unit vector (an, bn), and g the part perpendicular to it,
  // equal to det / n.
  double f = an * c + bn * d;
  double g = (f * an - c) / bn;
  if (std::fabs(float(g)) < float(0.01)) return 7;
  // The angle measures how far (c, d) leans from the perpendicular. For a = b = 1, c = 10, d =
  // 10.02, f / g is about 1001, or 89.94 degrees, giving 7.
  if (std::fabs(float(std::atan(f / g) * 180.0 / 3.141592653589793)) > float(89.9)) return 7;
  return 0;
}

PDIStatus PDIGetCTMStatus(PDIState* s) { return s->ctmStatus; }

// A supplied inverse is stored as it is, and the CTM keeps the serial of m.
void PDIRsetmatrix(PDIState* s, const PDIMatrix* m, const PDIMatrix* inverse) {
  s->ctm = *m;
  if (inverse) {
    s->inverseCtm = *inverse;
    s->ctmStatus = 0;
  } else {
    UpdateInverse(s);
  }
}

void PDIRconcat(PDIState* s, const PDIMatrix* m) {
  PDIMatrix r{};
  // m comes before the old CTM, so new points pass through m first.
  PDIRconcatmatrix(s, &s->ctm, m, &r);
  r.serial = NextSerial(s);
  s->ctm = r;
  UpdateInverse(s);
}

void PDIRinitmatrix(PDIState* s) {
  s->ctm = s->device.defaultMatrix;
  s->ctm.serial = NextSerial(s);
  UpdateInverse(s);
}

void PDIRtranslate(PDIState* s, float tx, float ty, PDIMatrix* out) {
  PDIMatrix m{1, 0, 0, 1, tx, ty, 0};
  if (out)
    *out = m;
  else
    PDIRconcat(s, &m);
}

void PDIRscale(PDIState* s, float sx, float sy, PDIMatrix* out) {
  PDIMatrix m{sx, 0, 0, sy, 0, 0, 0};
  if (out)
    *out = m;
  else
    PDIRconcat(s, &m);
}

// The angle is in degrees; 90 takes (1, 0) to about (0, 1). With out set, the CTM is left alone.
void PDIRrotate(PDIState* s, float angle, PDIMatrix* out) {
  float r = angle * 0.017453292f;
  float co = std::cos(r), si = std::sin(r);
  PDIMatrix m{co, si, -si, co, 0, 0, 0};
  if (out)
    *out = m;
  else
    PDIRconcat(s, &m);
}

PDIStatus PDICTMNotFinite(PDIState* s) {
  const PDIMatrix& m = s->ctm;
  for (float v : {m.a, m.b, m.c, m.d, m.tx, m.ty})
    if (!std::isfinite(v)) return 7;
  return 0;
}
