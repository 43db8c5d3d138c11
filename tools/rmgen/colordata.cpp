// rmgen_colordata: writes keshcolordata's six CMYK output profiles (ids
// 110-115) and a manifest of their MD5 digests from one printer
// characterisation made by colprof (see resources/keshcolordata/generate.sh).
//
//   rmgen_colordata OUTDIR CHARACTERISATION.icc
//
// The characterisation is read through LittleCMS only as the device's forward
// model (CMYK to relative XYZ). The profiles hold it in their fixed form:
// version 2.0, printer class, CMYK data, XYZ connection space, 8-bit lookup
// tables (a 5-point forward table shared by the three intents, 17-point
// reverse tables). Each reverse table is the inverse of the forward table as
// written, as LittleCMS reads it, so that a colour converted to the device
// and back comes back as the same colour:
//
//  * A colour outside the device gamut becomes the nearest point of the
//    gamut's boundary in its hue, lightness counting a quarter: hue is kept,
//    lightness gives before chroma.
//  * Total ink is at most kInkLimit at every grid node; since the tables are
//    interpolated linearly within a cell, everywhere.
//  * Black: for every colour the range of black that reaches it is found;
//    the "Black" variants (odd ids) take the most (neutral greys are black
//    alone), the others start black at a mid grey (L* 45 to 58, by profile)
//    and take more of the range towards the darkest colour.
//  * A neutral grey lies on the reverse grid's diagonal (the table's matrix
//    scales by the paper white and the three input curves are the same), so
//    that the greys interpolate the diagonal's nodes only.
//
// Everything is deterministic: fixed texts and dates, no random numbers.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ccm/md5.h"
#include "tools/rmgen/iccbytes.h"

namespace {

using namespace rmgen;
using Lab = std::array<double, 3>;
using Cmyk = std::array<double, 4>;

constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};
constexpr double kXyzStep8 = 257.0 / 32768.0;  // XYZ of one 8-bit code (0xFF is 1.99997)
constexpr int kA2BGrid = 5;
constexpr int kB2AGrid = 17;
constexpr int kThreads = 8;
constexpr double kInkLimit = 2.8;  // total of C, M, Y and K, 1 each at full
constexpr int kInkLimitCodes = 714;  // 280 % of 255
constexpr double kDensityMax = 2.4;  // forward table code 255

void PutS15(Bytes& b, double v) { Put32(b, uint32_t(int32_t(std::floor(v * 65536.0 + 0.5)))); }
uint8_t U8(double v) { return uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// ---- tag bodies ------------------------------------------------------------

Bytes XyzTag(const double* xyz) {
  Bytes b;
  PutSig(b, "XYZ ");
  Put32(b, 0);
  for (int i = 0; i < 3; ++i) PutS15(b, xyz[i]);
  return b;
}

Bytes TextTag(const std::string& s) {
  Bytes b;
  PutSig(b, "text");
  Put32(b, 0);
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes DescTag(const std::string& s) {
  Bytes b;
  PutSig(b, "desc");
  Put32(b, 0);
  Put32(b, uint32_t(s.size() + 1));
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  Put32(b, 0);  // Unicode language and count
  Put32(b, 0);
  Put16(b, 0);  // ScriptCode code and count
  b.push_back(0);
  b.insert(b.end(), 67, 0);
  return b;
}

using Curve = std::array<uint8_t, 256>;

Bytes Mft1(int in, int out, int grid, const double* diag, const std::vector<Curve>& inCurves,
           const std::vector<uint8_t>& clut, const std::vector<Curve>& outCurves) {
  size_t points = 1;
  for (int i = 0; i < in; ++i) points *= size_t(grid);
  if (inCurves.size() != size_t(in) || outCurves.size() != size_t(out) || clut.size() != points * size_t(out))
    Fail("mft1: bad table sizes");
  Bytes b;
  PutSig(b, "mft1");
  Put32(b, 0);
  b.push_back(uint8_t(in));
  b.push_back(uint8_t(out));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) PutS15(b, r == c ? diag[r] : 0.0);
  for (const Curve& c : inCurves) b.insert(b.end(), c.begin(), c.end());
  b.insert(b.end(), clut.begin(), clut.end());
  for (const Curve& c : outCurves) b.insert(b.end(), c.begin(), c.end());
  return b;
}

Curve Identity() {
  Curve c;
  for (int i = 0; i < 256; ++i) c[size_t(i)] = uint8_t(i);
  return c;
}

// The input x at which a non-decreasing curve first reaches y.
double InvertCurve(const Curve& c, double y) {
  const double t = y * 255.0;
  if (t <= c[0]) return 0.0;
  for (int i = 0; i < 255; ++i) {
    const double lo = c[size_t(i)], hi = c[size_t(i + 1)];
    if (t <= hi && hi > lo) return (i + (t - lo) / (hi - lo)) / 255.0;
  }
  return 1.0;
}

// ---- profile assembly --------------------------------------------------------

const char* const kTagOrder[12] = {"desc", "dmnd", "dmdd", "cprt", "wtpt", "gamt",
                                   "B2A0", "B2A1", "B2A2", "A2B0", "A2B1", "A2B2"};

// The tables first, then the texts; the three A2B entries share one table; the
// copyright text ends the profile, NULs after its terminator fill it to
// `size` (0 means: no fill, any size).
Bytes Assemble(const std::map<std::string, Bytes>& blobs, uint32_t intent, size_t size) {
  const size_t headerLen = 128 + 4 + 12 * 12;
  Bytes data;
  std::map<std::string, std::pair<uint32_t, uint32_t>> placed;
  for (const char* key : {"B2A0", "B2A1", "B2A2", "A2B0", "gamt", "wtpt", "desc", "dmnd", "dmdd", "cprt"}) {
    auto it = blobs.find(key);
    if (it == blobs.end()) continue;
    Bytes blob = it->second;
    if (size && std::string(key) == "cprt") {
      const long fill = long(size) - long(headerLen + data.size()) - long(blob.size());
      if (fill < 0 || fill >= 20) Fail("profile texts do not fit the profile size (fill " + std::to_string(fill) + ")");
      blob.insert(blob.end(), size_t(fill), 0);
    }
    placed[key] = {uint32_t(headerLen + data.size()), uint32_t(blob.size())};
    data.insert(data.end(), blob.begin(), blob.end());
    data.insert(data.end(), (4 - data.size() % 4) % 4, 0);
  }
  std::vector<std::pair<std::string, std::pair<uint32_t, uint32_t>>> entries;
  for (const char* sig : kTagOrder) {
    const std::string s = sig;
    const std::string from = s.rfind("A2B", 0) == 0 ? "A2B0" : s;
    if (placed.count(from)) entries.push_back({s, placed[from]});
  }
  Bytes out;
  Put32(out, 0);  // size, below
  Put32(out, 0);
  Put32(out, 0x02000000);
  PutSig(out, "prtr");
  PutSig(out, "CMYK");
  PutSig(out, "XYZ ");
  for (uint32_t v : {2026u, 1u, 1u, 0u, 0u, 0u}) Put16(out, v);
  PutSig(out, "acsp");
  out.insert(out.end(), 4 + 4 + 8 + 8, 0);
  Put32(out, intent);
  for (double v : kWhite) PutS15(out, v);
  out.resize(128, 0);
  Put32(out, uint32_t(entries.size()));
  // Offsets were laid out for the full directory; a shorter one (the scratch
  // profiles) leaves the gap in place.
  for (const auto& e : entries) {
    PutSig(out, e.first.c_str());
    Put32(out, e.second.first);
    Put32(out, e.second.second);
  }
  out.resize(headerLen, 0);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t n = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(n >> (24 - 8 * i));
  if (size && out.size() != size) Fail("profile size");
  return out;
}

// ---- the device ----------------------------------------------------------------

// Relative XYZ (paper white D50) of device values through a profile's
// relative colorimetric forward table.
struct Forward {
  cmsHPROFILE xyz = nullptr;
  cmsHTRANSFORM t = nullptr;
  explicit Forward(cmsHPROFILE p) {
    xyz = cmsCreateXYZProfile();
    cmsSetProfileVersion(xyz, 2.1);
    t = cmsCreateTransform(p, TYPE_CMYK_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!t) Fail("LittleCMS cannot build the forward transform");
  }
  ~Forward() {
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
  }
  cmsCIEXYZ Xyz(const Cmyk& d) const {
    const double in[4] = {d[0] * 100, d[1] * 100, d[2] * 100, d[3] * 100};
    cmsCIEXYZ out;
    cmsDoTransform(t, in, &out, 1);
    return out;
  }
  Lab L(const Cmyk& d) const {
    const cmsCIEXYZ x = Xyz(d);
    cmsCIELab l;
    cmsXYZ2Lab(cmsD50_XYZ(), &l, &x);
    return {l.L, l.a, l.b};
  }
};

double Dist2(const Lab& a, const Lab& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Clamps to 0..1 and keeps the total of the free colorants within `room`.
void Project(double* v, int n, double room) {
  for (int i = 0; i < n; ++i) v[i] = std::clamp(v[i], 0.0, 1.0);
  for (int pass = 0; pass < 8; ++pass) {
    double sum = 0;
    int live = 0;
    for (int i = 0; i < n; ++i) {
      sum += v[i];
      if (v[i] > 0) ++live;
    }
    if (sum <= room + 1e-12 || live == 0) return;
    const double cut = (sum - room) / live;
    for (int i = 0; i < n; ++i)
      if (v[i] > 0) v[i] = std::max(0.0, v[i] - cut);
  }
}

// Damped Gauss-Newton over the free colorants (C, M, Y, and K when
// `freeK`), the others fixed; returns the squared Lab distance reached.
double Solve(const Forward& f, const Lab& target, Cmyk& d, bool freeK, int iterations = 40) {
  const int n = freeK ? 4 : 3;
  auto room = [&]() { return freeK ? kInkLimit : kInkLimit - d[3]; };
  Project(d.data(), n, room());
  Lab cur = f.L(d);
  double err = Dist2(cur, target);
  double lambda = 1e-3;
  for (int it = 0; it < iterations && err > 1e-6; ++it) {
    double J[3][4];
    // Wide differences: the 8-bit XYZ of the table makes the colour a
    // staircase of small steps in the device values.
    for (int j = 0; j < n; ++j) {
      Cmyk lo = d, hi = d;
      lo[size_t(j)] = std::max(0.0, d[size_t(j)] - 0.015);
      hi[size_t(j)] = std::min(1.0, d[size_t(j)] + 0.015);
      const Lab a = f.L(lo), b = f.L(hi);
      for (int r = 0; r < 3; ++r) J[r][j] = (b[size_t(r)] - a[size_t(r)]) / (hi[size_t(j)] - lo[size_t(j)]);
    }
    double A[4][4] = {}, g[4] = {};
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b)
        for (int r = 0; r < 3; ++r) A[a][b] += J[r][a] * J[r][b];
      for (int r = 0; r < 3; ++r) g[a] += J[r][a] * (target[size_t(r)] - cur[size_t(r)]);
    }
    bool improved = false;
    for (int tries = 0; tries < 8 && !improved; ++tries) {
      double M[4][5];
      for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) M[a][b] = A[a][b] + (a == b ? lambda * (A[a][a] + 1.0) : 0.0);
        M[a][n] = g[a];
      }
      for (int c = 0; c < n; ++c) {  // Gauss-Jordan, the damped matrix is positive definite
        int p = c;
        for (int r = c + 1; r < n; ++r)
          if (std::fabs(M[r][c]) > std::fabs(M[p][c])) p = r;
        for (int k = 0; k <= n; ++k) std::swap(M[c][k], M[p][k]);
        for (int r = 0; r < n; ++r) {
          if (r == c || M[c][c] == 0) continue;
          const double q = M[r][c] / M[c][c];
          for (int k = c; k <= n; ++k) M[r][k] -= q * M[c][k];
        }
      }
      Cmyk next = d;
      for (int a = 0; a < n; ++a) next[size_t(a)] += M[a][n] / M[a][a];
      Project(next.data(), n, room());
      const Lab ln = f.L(next);
      const double en = Dist2(ln, target);
      if (en < err) {
        d = next;
        cur = ln;
        err = en;
        lambda = std::max(1e-6, lambda * 0.3);
        improved = true;
      } else {
        lambda *= 10;
      }
    }
    if (!improved) break;
  }
  return err;
}

// ---- the forward table -------------------------------------------------------

// Device value to grid coordinate: the nodes crowd towards the paper, where
// the colour changes fastest with coverage.
Curve ForwardInputCurve() {
  Curve c;
  for (int i = 0; i < 256; ++i) c[size_t(i)] = U8(255.0 * std::pow(i / 255.0, 0.6));
  return c;
}

// The table holds densities (code 255 is kDensityMax), which interpolate
// between nodes much as colorant layers add; its output curves turn them
// into XYZ codes.
Curve ForwardOutputCurve(double white) {
  Curve c;
  for (int e = 0; e < 256; ++e) c[size_t(e)] = U8(white * std::pow(10.0, -kDensityMax * e / 255.0) / kXyzStep8);
  return c;
}

Bytes ForwardTable(const Forward& device) {
  const Curve in = ForwardInputCurve();
  double node[kA2BGrid];
  for (int j = 0; j < kA2BGrid; ++j) node[j] = InvertCurve(in, j / double(kA2BGrid - 1));
  std::vector<uint8_t> clut;
  for (int c = 0; c < kA2BGrid; ++c)
    for (int m = 0; m < kA2BGrid; ++m)
      for (int y = 0; y < kA2BGrid; ++y)
        for (int k = 0; k < kA2BGrid; ++k) {
          const cmsCIEXYZ x = device.Xyz({node[c], node[m], node[y], node[k]});
          const double v[3] = {x.X, x.Y, x.Z};
          for (int r = 0; r < 3; ++r) {
            const double share = std::max(v[r] / kWhite[r], 1e-9);
            clut.push_back(U8(255.0 * std::clamp(-std::log10(share) / kDensityMax, 0.0, 1.0)));
          }
        }
  const double one[3] = {1, 1, 1};
  return Mft1(4, 3, kA2BGrid, one, {in, in, in, in}, clut,
              {ForwardOutputCurve(kWhite[0]), ForwardOutputCurve(kWhite[1]), ForwardOutputCurve(kWhite[2])});
}

// ---- the reverse tables ------------------------------------------------------

double Lightness(double y) { return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0; }

// The reverse tables' matrix scales X, Y and Z by the paper white; their
// input curves (one for all three) turn the scaled value into L* / 100 on
// the first 15 of the grid's 16 cells, so the grid is as fine in dark
// colours as in light ones and the paper white is a node; the last cell takes
// values up to kAboveWhite times the white (bright sRGB cyan has Z 1.27 times
// the paper's).
constexpr double kAboveWhite = 1.5;

double ReverseCoordinate(double s) {
  const double white = (kB2AGrid - 2) / double(kB2AGrid - 1);
  if (s <= 1.0) return white * Lightness(s) / 100.0;
  return std::min(1.0, white + (1.0 - white) * (s - 1.0) / (kAboveWhite - 1.0));
}

Curve ReverseInputCurve() {
  Curve c;
  for (int i = 0; i < 256; ++i) c[size_t(i)] = U8(255.0 * ReverseCoordinate(i / 255.0 * 1.999969482421875));
  return c;
}

// The s15.16 numbers the matrix holds.
double Quantised(double v) { return std::floor(v * 65536.0 + 0.5) / 65536.0; }

struct Node {
  Lab target{};   // the colour the node stands for
  Lab reached{};  // in the gamut: the same; else where it met the gamut
  Cmyk start{};   // device values that reach it
  double kMin = 0, kMax = 0;
  bool diagonal = false;
};

constexpr double kReachTol2 = 1.0;  // squared Lab distance that counts as reached

Lab ToLab(const cmsCIEXYZ& x) {
  cmsCIELab l;
  cmsXYZ2Lab(cmsD50_XYZ(), &l, &x);
  return {l.L, l.a, l.b};
}

// The device sampled on a lattice: for each of kSlices black levels, a
// 17-point lattice of cyan, magenta and yellow. It gives the solver its
// starting points.
constexpr int kSlices = 11;
constexpr int kSteps = 17;

struct Lattice {
  std::vector<Lab> lab[kSlices];
  std::vector<Cmyk> dev[kSlices];
  // Each slice's points by lightness, so the nearest point is searched only
  // among those within the best distance so far in L* alone.
  std::vector<uint32_t> byL[kSlices];
  explicit Lattice(const Forward& f) {
    for (int s = 0; s < kSlices; ++s) {
      const double k = s / double(kSlices - 1);
      for (int c = 0; c < kSteps; ++c)
        for (int m = 0; m < kSteps; ++m)
          for (int y = 0; y < kSteps; ++y) {
            const Cmyk d = {c / double(kSteps - 1), m / double(kSteps - 1), y / double(kSteps - 1), k};
            if (d[0] + d[1] + d[2] + d[3] > kInkLimit + 1e-9) continue;
            dev[s].push_back(d);
            lab[s].push_back(f.L(d));
          }
      byL[s].resize(lab[s].size());
      for (uint32_t i = 0; i < byL[s].size(); ++i) byL[s][i] = i;
      std::sort(byL[s].begin(), byL[s].end(), [&](uint32_t a, uint32_t b) {
        return lab[s][a][0] < lab[s][b][0] || (lab[s][a][0] == lab[s][b][0] && a < b);
      });
    }
  }
  // The lattice point of black level k nearest to t (k between the slices:
  // the nearer slice's point with black k); of equally near points the first.
  Cmyk Nearest(const Lab& t, double k, double* dist2 = nullptr) const {
    const int s = std::clamp(int(std::lround(k * (kSlices - 1))), 0, kSlices - 1);
    const std::vector<Lab>& pts = lab[s];
    const std::vector<uint32_t>& order = byL[s];
    size_t best = 0;
    double bd = 1e300;
    // A point's distance is at least its distance in L* alone (a sum of
    // squares only grows), so each side stops at the first point whose L*
    // alone is farther than the best; equally far ones are still looked at.
    auto visit = [&](uint32_t i) {
      const double dl = (pts[i][0] - t[0]) * (pts[i][0] - t[0]);
      if (dl > bd) return false;
      const double d = Dist2(pts[i], t);
      if (d < bd || (d == bd && i < best)) {
        bd = d;
        best = i;
      }
      return true;
    };
    const size_t mid = size_t(std::lower_bound(order.begin(), order.end(), t[0],
                                               [&](uint32_t i, double L) { return pts[i][0] < L; }) -
                              order.begin());
    for (size_t j = mid; j < order.size() && visit(order[j]); ++j) {
    }
    for (size_t j = mid; j-- > 0 && visit(order[j]);) {
    }
    if (dist2) *dist2 = bd;
    Cmyk d = dev[s][best];
    d[3] = k;
    return d;
  }
};

// Cyan, magenta and yellow that reach t with black k, from the lattice's
// nearest point and from `warm`; false when neither gets within kReachTol2.
bool ReachAt(const Forward& f, const Lattice& lat, const Lab& t, double k, Cmyk& d, const Cmyk* warm,
             double tol = kReachTol2) {
  Cmyk a = lat.Nearest(t, k);
  double ea = Solve(f, t, a, false);
  if (warm && ea > tol) {
    Cmyk b = *warm;
    b[3] = k;
    const double eb = Solve(f, t, b, false);
    if (eb < ea) {
      ea = eb;
      a = b;
    }
  }
  if (ea <= tol) d = a;
  return ea <= tol;
}

// Reachable with some black: tried at the black of the slices whose
// nearest points come closest.
bool Reach(const Forward& f, const Lattice& lat, const Lab& t, Cmyk& d, const Cmyk* warm) {
  if (warm) {
    Cmyk w = *warm;
    if (Solve(f, t, w, false) <= kReachTol2) {
      d = w;
      return true;
    }
  }
  std::vector<std::pair<double, int>> order;
  for (int s = 0; s < kSlices; ++s) {
    double d2;
    lat.Nearest(t, s / double(kSlices - 1), &d2);
    order.push_back({d2, s});
  }
  std::sort(order.begin(), order.end());
  for (int i = 0; i < 3; ++i) {
    if (order[size_t(i)].first > 100.0) break;  // ΔE 10 from every lattice point: far outside
    if (ReachAt(f, lat, t, order[size_t(i)].second / double(kSlices - 1), d, nullptr)) return true;
  }
  return false;
}

// The gamut mapping and the range of black for one node.
void MapNode(const Forward& f, const Lattice& lat, Node& n, const Cmyk* warm) {
  Cmyk d = {0.4, 0.4, 0.4, 0.2};
  if (Reach(f, lat, n.target, d, warm)) {
    n.reached = n.target;
  } else {
    // The nearest point of the gamut's boundary in the colour's hue, with
    // lightness counting a quarter: a colour keeps its hue and as much of its
    // chroma as it can, and gives lightness (sRGB blue prints as the
    // device's blue, sRGB cyan as its cyan).
    const double chroma = std::hypot(n.target[1], n.target[2]);
    const double ca = chroma > 0 ? n.target[1] / chroma : 1.0, cb = chroma > 0 ? n.target[2] / chroma : 0.0;
    double bestScore = 1e300;
    Cmyk warmL = d;
    bool haveWarm = false;
    for (double L = 98; L >= 14; L -= 3) {
      Cmyk dl = warmL;
      if (!Reach(f, lat, {L, 0, 0}, dl, haveWarm ? &warmL : nullptr)) continue;
      warmL = dl;
      haveWarm = true;
      double lo = 0, hi = chroma;
      Cmyk e = dl;
      if (Reach(f, lat, {L, chroma * ca, chroma * cb}, e, &dl)) {
        lo = chroma;
        dl = e;
      } else {
        for (int it = 0; it < 10; ++it) {
          const double c = (lo + hi) / 2;
          e = dl;
          if (Reach(f, lat, {L, c * ca, c * cb}, e, &dl)) {
            lo = c;
            dl = e;
          } else {
            hi = c;
          }
        }
      }
      const double dL = 0.25 * (L - n.target[0]), dC = chroma - lo;
      const double score = dL * dL + dC * dC;
      if (score < bestScore) {
        bestScore = score;
        n.reached = {L, lo * ca, lo * cb};
        n.start = dl;
      }
    }
    if (bestScore == 1e300) Fail("the device cannot print a grey");
    d = n.start;
  }
  n.start = d;
  // The range of black: the slices that reach the colour, then each end
  // refined between its slice and the next one that does not.
  std::vector<int> ok;
  std::vector<Cmyk> at(kSlices);
  for (int s = 0; s < kSlices; ++s)
    if (ReachAt(f, lat, n.reached, s / double(kSlices - 1), at[size_t(s)], &d)) ok.push_back(s);
  if (ok.empty()) {
    n.kMin = n.kMax = d[3];
    return;
  }
  auto refine = [&](int inside, int outside) {
    double lo = inside / double(kSlices - 1), hi = outside / double(kSlices - 1);
    Cmyk w = at[size_t(inside)];
    for (int it = 0; it < 6; ++it) {
      const double k = (lo + hi) / 2;
      Cmyk t = w;
      if (ReachAt(f, lat, n.reached, k, t, &w)) {
        lo = k;
        w = t;
      } else {
        hi = k;
      }
    }
    return lo;
  };
  const int first = ok.front(), last = ok.back();
  n.kMin = first == 0 ? 0.0 : refine(first, first - 1);
  n.kMax = last == kSlices - 1 ? 1.0 : refine(last, last + 1);
  n.kMin = std::min(n.kMin, d[3]);
  n.kMax = std::max(n.kMax, d[3]);
}

// Device codes with a total of at most kInkLimitCodes: the values rounded,
// then the ones rounded up the most given back first.
std::array<uint8_t, 4> Codes(const Cmyk& d) {
  std::array<uint8_t, 4> c;
  std::array<double, 4> up;
  int sum = 0;
  for (size_t i = 0; i < 4; ++i) {
    c[i] = U8(d[i] * 255.0);
    up[i] = c[i] - d[i] * 255.0;
    sum += c[i];
  }
  while (sum > kInkLimitCodes) {
    size_t j = 0;
    for (size_t i = 1; i < 4; ++i)
      if (c[i] > 0 && (c[j] == 0 || up[i] > up[j])) j = i;
    --c[j];
    up[j] -= 1.0;
    --sum;
  }
  return c;
}

struct Grid {
  Curve in;
  double diag[3];
  std::vector<Node> nodes;  // first input slowest
};

Grid MapGrid(const Forward& f, const Lattice& lat) {
  Grid g;
  g.in = ReverseInputCurve();
  for (int r = 0; r < 3; ++r) g.diag[r] = Quantised(1.0 / kWhite[r]);
  double level[kB2AGrid];
  for (int j = 0; j < kB2AGrid; ++j) level[j] = InvertCurve(g.in, j / double(kB2AGrid - 1)) * 1.999969482421875;
  const int n = kB2AGrid;
  g.nodes.resize(size_t(n * n * n));
  // One thread per group of planes; each plane is worked in a fixed order, so
  // the result does not depend on the threads.
  auto plane = [&](int i) {
    for (int j = 0; j < n; ++j) {
      const Node* prev = nullptr;
      for (int k = 0; k < n; ++k) {
        Node& node = g.nodes[size_t((i * n + j) * n + k)];
        const cmsCIEXYZ x = {level[i] / g.diag[0], level[j] / g.diag[1], level[k] / g.diag[2]};
        node.target = ToLab(x);
        node.diagonal = i == j && j == k;
        MapNode(f, lat, node, prev ? &prev->start : nullptr);
        prev = &node;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = t; i < n; i += kThreads) plane(i);
    });
  for (auto& w : workers) w.join();
  return g;
}

// Black of a node: `gcrStart` < 0 means the most black ("Black" variants);
// else black starts at a grey of that L* and takes more of its range towards
// the darkest colour.
Bytes ReverseTable(const Forward& f, const Lattice& lat, const Grid& g, double gcrStart, double darkest) {
  std::vector<uint8_t> clut;
  for (const Node& n : g.nodes) {
    Cmyk d = n.start;
    if (gcrStart < 0 && n.diagonal) {
      // Black alone: the black whose grey has the node's lightness; greys
      // darker than black alone can print (black itself) take full black.
      double lo = 0, hi = 1;
      for (int it = 0; it < 30; ++it) {
        const double k = (lo + hi) / 2;
        (f.L({0, 0, 0, k})[0] > n.target[0] ? lo : hi) = k;
      }
      d = {0, 0, 0, n.target[0] >= f.L({0, 0, 0, 0})[0] ? 0.0 : hi};
    } else {
      double k = n.kMax;
      if (gcrStart >= 0) {
        const double w = std::clamp((gcrStart - n.reached[0]) / (gcrStart - darkest), 0.0, 1.0);
        k = n.kMin + w * (n.kMax - n.kMin);
      }
      Cmyk e = d;
      if (!ReachAt(f, lat, n.reached, k, e, &d, 1e300)) Fail("no solution");
      d = e;
    }
    const auto c = Codes(d);
    clut.insert(clut.end(), c.begin(), c.end());
  }
  return Mft1(3, 4, kB2AGrid, g.diag, {g.in, g.in, g.in}, clut, {Identity(), Identity(), Identity(), Identity()});
}

// 255 where the colour lies outside the gamut by more than ΔE 2.
Bytes GamutTable(const Grid& g) {
  std::vector<uint8_t> clut;
  for (const Node& n : g.nodes) clut.push_back(Dist2(n.target, n.reached) > 4.0 ? 255 : 0);
  return Mft1(3, 1, kB2AGrid, g.diag, {g.in, g.in, g.in}, clut, {Identity()});
}

// ---- output ------------------------------------------------------------------

struct Pair {
  int id;
  uint32_t intent;  // header rendering intent
  const char* name;
  double gcrStart;  // L* at which black starts in the non-"Black" profile
};

// Business graphics start black earliest, photographs latest.
constexpr Pair kPairs[3] = {
    {110, 2, "business graphics", 58.0},
    {112, 1, "relative colorimetric", 50.0},
    {114, 0, "photographs", 45.0},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rmgen_colordata OUTDIR CHARACTERISATION.icc\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    cmsHPROFILE ch = cmsOpenProfileFromFile(argv[2], "r");
    if (!ch || cmsGetColorSpace(ch) != cmsSigCmykData) Fail(std::string(argv[2]) + " is not a CMYK profile");
    Bytes a2b;
    {
      Forward device(ch);
      a2b = ForwardTable(device);
    }
    cmsCloseProfile(ch);

    // The forward table as written is the device from here on.
    const double white[3] = {kWhite[0], kWhite[1], kWhite[2]};
    Bytes scratch = Assemble({{"A2B0", a2b}, {"wtpt", XyzTag(white)}}, 0, 0);
    cmsHPROFILE sp = cmsOpenProfileFromMem(scratch.data(), cmsUInt32Number(scratch.size()));
    if (!sp) Fail("LittleCMS cannot read the forward table");
    std::string manifest;
    {
      Forward f(sp);
      const Lattice lat(f);
      const Grid g = MapGrid(f, lat);
      const double darkest = g.nodes[0].reached[0];
      const Bytes gamt = GamutTable(g);
      const Bytes most = ReverseTable(f, lat, g, -1, darkest);

      for (const Pair& p : kPairs) {
        const Bytes ramp = ReverseTable(f, lat, g, p.gcrStart, darkest);
        for (int black = 0; black < 2; ++black) {
          const int id = p.id + black;
          const Bytes& b2a = black ? most : ramp;
          std::map<std::string, Bytes> blobs = {
              {"desc", DescTag(std::string("kesh CMYK ") + p.name + (black ? ", Black" : ""))},
              {"dmnd", DescTag("kesh")},
              {"dmdd", DescTag("kesh colour laser")},
              {"cprt", TextTag("From FOGRA39L data")},
              {"wtpt", XyzTag(white)},
              {"gamt", gamt},
              {"B2A0", b2a},
              {"B2A1", b2a},
              {"B2A2", b2a},
              {"A2B0", a2b},
          };
          const Bytes out = Assemble(blobs, p.intent, black ? 74840 : 74836);
          const std::string name = "profile-" + std::to_string(id) + ".icc";
          WriteFile(dir + "/" + name, out);
          uint8_t digest[16];
          MD5_CTX ctx;
          MD5Init(&ctx);
          MD5Update(&ctx, out.data(), out.size());
          MD5Final(digest, &ctx);
          manifest += Hex(digest, 16) + "  " + name + "\n";
        }
      }
    }
    cmsCloseProfile(sp);
    WriteFile(dir + "/MANIFEST.md5", Bytes(manifest.begin(), manifest.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rmgen_colordata: %s\n", e.what());
    return 1;
  }
  return 0;
}
