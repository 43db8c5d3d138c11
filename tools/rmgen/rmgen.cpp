// rmgen: writes the rendering core's built-in colour data (seven ICC profiles
// and twelve halftone threshold arrays) and a manifest of their MD5 digests.
//
//   rmgen OUTDIR CMYK3.icc CMYK6.icc CMYK7.icc
//
// The three CMYK profiles are characterisations made by colprof (see
// generate.sh); every profile written here is sampled through LittleCMS into
// tables of our own grid sizes, so the output does not depend on how the
// characterisation stored its tables. Everything is deterministic: fixed
// header dates, no random numbers, sorted orders with explicit tie-breaks.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ccm/md5.h"
#include "tools/rmgen/iccbytes.h"

namespace {

using namespace rmgen;


uint16_t Clamp16(double v) { return uint16_t(std::lround(std::clamp(v, 0.0, 65535.0))); }
uint8_t Clamp8(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); }

// ---- tag bodies ---------------------------------------------------------

// A 256-entry curv tag.
Bytes CurveTag(const std::function<double(double)>& f) {
  Bytes b;
  PutSig(b, "curv");
  Put32(b, 0);
  Put32(b, 256);
  for (int i = 0; i < 256; ++i) Put16(b, Clamp16(f(i / 255.0) * 65535.0));
  return b;
}

// Samples a grid of `grid`^in points (first channel slowest, as the lut types
// store them); `fn` maps inputs in 0..1 to outputs in 0..1.
using Sampler = std::function<void(const double* in, double* out)>;

std::vector<double> SampleGrid(int in, int out, int grid, const Sampler& fn) {
  size_t points = 1;
  for (int i = 0; i < in; ++i) points *= size_t(grid);
  std::vector<double> v(points * size_t(out));
  std::vector<int> digit(size_t(in), 0);
  double x[8], y[8];
  for (size_t p = 0; p < points; ++p) {
    size_t rest = p;
    for (int c = in - 1; c >= 0; --c) {
      digit[size_t(c)] = int(rest % size_t(grid));
      rest /= size_t(grid);
    }
    for (int c = 0; c < in; ++c) x[c] = digit[size_t(c)] / double(grid - 1);
    fn(x, y);
    for (int c = 0; c < out; ++c) v[p * size_t(out) + size_t(c)] = y[c];
  }
  return v;
}

// mft2 (16-bit) or mft1 (8-bit) lookup table with identity matrix and
// identity 256-entry input and output curves.
Bytes LutTag(bool wide, int in, int out, int grid, const Sampler& fn) {
  Bytes b;
  PutSig(b, wide ? "mft2" : "mft1");
  Put32(b, 0);
  b.push_back(uint8_t(in));
  b.push_back(uint8_t(out));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Put32(b, r == c ? 0x10000 : 0);
  if (wide) {
    Put16(b, 256);
    Put16(b, 256);
  }
  auto identity = [&](int channels) {
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 256; ++i) {
        if (wide)
          Put16(b, uint32_t(i * 65535 / 255));
        else
          b.push_back(uint8_t(i));
      }
  };
  identity(in);
  for (double v : SampleGrid(in, out, grid, fn)) {
    if (wide)
      Put16(b, Clamp16(v * 65535.0));
    else
      b.push_back(Clamp8(v * 255.0));
  }
  identity(out);
  return b;
}

// ---- Lab encodings of version 2 lookup tables ---------------------------

// Table value (0..1 of 0..65535) to Lab, as v2 16-bit Lab: L* 0..100 is
// 0..0xFF00, a* and b* -128..127.996 are 0..0xFFFF.
void LabFromTable(const double* t, cmsCIELab* lab) {
  lab->L = t[0] * 65535.0 * 100.0 / 65280.0;
  lab->a = t[1] * 65535.0 / 256.0 - 128.0;
  lab->b = t[2] * 65535.0 / 256.0 - 128.0;
}
void TableFromLab(const cmsCIELab& lab, double* t) {
  t[0] = std::clamp(lab.L * 65280.0 / 100.0, 0.0, 65535.0) / 65535.0;
  t[1] = std::clamp((lab.a + 128.0) * 256.0, 0.0, 65535.0) / 65535.0;
  t[2] = std::clamp((lab.b + 128.0) * 256.0, 0.0, 65535.0) / 65535.0;
}

// ---- transforms through LittleCMS ---------------------------------------

struct Device {
  cmsHPROFILE profile;
  int channels;          // 3 or 4
  bool invert;           // CMY written over an RGB profile
  cmsUInt32Number type;  // double format of the device side
  double scale;          // device value of 1.0 in that format
};

struct Transforms {
  cmsHTRANSFORM toLab[3]{};
  cmsHTRANSFORM fromLab[3]{};
  ~Transforms() {
    for (auto* t : toLab)
      if (t) cmsDeleteTransform(t);
    for (auto* t : fromLab)
      if (t) cmsDeleteTransform(t);
  }
};

void MakeTransforms(const Device& d, Transforms& t) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
  for (int intent = 0; intent < 3; ++intent) {
    t.toLab[intent] = cmsCreateTransform(d.profile, d.type, lab, TYPE_Lab_DBL, cmsUInt32Number(intent), flags);
    t.fromLab[intent] = cmsCreateTransform(lab, TYPE_Lab_DBL, d.profile, d.type, cmsUInt32Number(intent), flags);
    if (!t.toLab[intent] || !t.fromLab[intent]) Fail("LittleCMS cannot build a transform");
  }
  cmsCloseProfile(lab);
}

void DeviceToLab(const Device& d, cmsHTRANSFORM t, const double* in, cmsCIELab* lab) {
  double dev[4];
  for (int c = 0; c < d.channels; ++c) dev[c] = (d.invert ? 1.0 - in[c] : in[c]) * d.scale;
  cmsDoTransform(t, dev, lab, 1);
}
void LabToDevice(const Device& d, cmsHTRANSFORM t, const cmsCIELab& lab, double* out) {
  double dev[4];
  cmsDoTransform(t, &lab, dev, 1);
  for (int c = 0; c < d.channels; ++c) {
    double v = std::clamp(dev[c] / d.scale, 0.0, 1.0);
    out[c] = d.invert ? 1.0 - v : v;
  }
}

struct Grids {
  int a2b;       // grid of A2B0-2
  int b2a;       // grid of B2A0-2
  int gamut;     // grid of gamt
  bool wideGamut;  // gamt as mft2 (else mft1)
};

// ---- profile assembly ----------------------------------------------------

struct Tag {
  cmsTagSignature sig;
  Bytes raw;          // raw body, or empty for the text and XYZ tags below
  const char* text;   // desc or cprt
  cmsCIEXYZ xyz;      // wtpt or bkpt
};

constexpr uint8_t kSignature[4] = {'H', 'V', 'L', 'K'};

void SetText(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  if (!cmsWriteTag(h, sig, mlu)) Fail("cannot write a text tag");
  cmsMLUfree(mlu);
}

// Saves the profile, writes our preferred-CMM and creator signatures and a
// fixed date over what LittleCMS put there, and computes the profile ID over
// the patched bytes (flags, intent and ID zeroed, as the ID is defined).
Bytes Finish(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(h, nullptr, &size)) Fail("cannot size the profile");
  Bytes b(static_cast<size_t>(size));
  if (!cmsSaveProfileToMem(h, b.data(), &size)) Fail("cannot save the profile");
  cmsCloseProfile(h);
  std::memcpy(&b[4], kSignature, 4);
  std::memcpy(&b[80], kSignature, 4);
  const uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    b[size_t(24 + 2 * i)] = uint8_t(date[i] >> 8);
    b[size_t(25 + 2 * i)] = uint8_t(date[i]);
  }
  Bytes scratch = b;
  std::memset(&scratch[44], 0, 4);
  std::memset(&scratch[64], 0, 4);
  std::memset(&scratch[84], 0, 16);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, scratch.data(), scratch.size());
  MD5Final(&b[84], &ctx);
  return b;
}

cmsHPROFILE NewProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature space, cmsColorSpaceSignature pcs,
                       double version, uint32_t intent) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  if (!h) Fail("no memory");
  cmsSetProfileVersion(h, version);
  cmsSetDeviceClass(h, cls);
  cmsSetColorSpace(h, space);
  cmsSetPCS(h, pcs);
  cmsSetHeaderRenderingIntent(h, intent);
  return h;
}

void WriteRaw(cmsHPROFILE h, const char* sig, const Bytes& raw) {
  const auto s = cmsTagSignature(uint32_t(uint8_t(sig[0])) << 24 | uint32_t(uint8_t(sig[1])) << 16 |
                                 uint32_t(uint8_t(sig[2])) << 8 | uint8_t(sig[3]));
  if (!cmsWriteRawTag(h, s, raw.data(), cmsUInt32Number(raw.size()))) Fail(std::string("cannot write ") + sig);
}

void WriteXYZ(cmsHPROFILE h, cmsTagSignature sig, const cmsCIEXYZ& xyz) {
  if (!cmsWriteTag(h, sig, &xyz)) Fail("cannot write an XYZ tag");
}

const char* kCopyright = "No copyright, use freely.";

// Grey profile: wtpt, cprt, desc, kTRC.
Bytes GrayProfile(cmsProfileClassSignature cls, cmsColorSpaceSignature pcs, const char* desc,
                  const std::function<double(double)>& curve) {
  cmsHPROFILE h = NewProfile(cls, cmsSigGrayData, pcs, 2.4, 0);
  WriteXYZ(h, cmsSigMediaWhitePointTag, *cmsD50_XYZ());
  SetText(h, cmsSigCopyrightTag, kCopyright);
  SetText(h, cmsSigProfileDescriptionTag, desc);
  WriteRaw(h, "kTRC", CurveTag(curve));
  return Finish(h);
}

// Lookup-table output profile: desc, cprt, wtpt, bkpt, A2B0-2, B2A0-2, gamt,
// all sampled from `d` through LittleCMS.
Bytes LutProfile(const Device& d, cmsColorSpaceSignature space, const char* desc, const char* copyright,
                 uint32_t intent, const Grids& g) {
  Transforms t;
  MakeTransforms(d, t);
  cmsHPROFILE h = NewProfile(cmsSigOutputClass, space, cmsSigLabData, 2.1, intent);
  SetText(h, cmsSigProfileDescriptionTag, desc);
  SetText(h, cmsSigCopyrightTag, copyright);
  WriteXYZ(h, cmsSigMediaWhitePointTag, *cmsD50_XYZ());

  // Black point: device black (all colorants full) through the relative
  // colorimetric table, as XYZ.
  double black[4];
  for (int c = 0; c < d.channels; ++c) black[c] = 1.0;
  cmsCIELab blackLab;
  DeviceToLab(d, t.toLab[1], black, &blackLab);
  cmsCIEXYZ blackXYZ;
  cmsLab2XYZ(cmsD50_XYZ(), &blackXYZ, &blackLab);
  WriteXYZ(h, cmsSigMediaBlackPointTag, blackXYZ);

  const char* a2b[3] = {"A2B0", "A2B1", "A2B2"};
  const char* b2a[3] = {"B2A0", "B2A1", "B2A2"};
  for (int i = 0; i < 3; ++i)
    WriteRaw(h, a2b[i], LutTag(true, d.channels, 3, g.a2b, [&](const double* in, double* out) {
               cmsCIELab lab;
               DeviceToLab(d, t.toLab[i], in, &lab);
               TableFromLab(lab, out);
             }));
  for (int i = 0; i < 3; ++i)
    WriteRaw(h, b2a[i], LutTag(true, 3, d.channels, g.b2a, [&](const double* in, double* out) {
               cmsCIELab lab;
               LabFromTable(in, &lab);
               LabToDevice(d, t.fromLab[i], lab, out);
             }));
  // Gamut tag: 0 inside, 1 (full scale) when the colour does not survive a
  // round trip through the device within 3 delta E.
  WriteRaw(h, "gamt", LutTag(g.wideGamut, 3, 1, g.gamut, [&](const double* in, double* out) {
             cmsCIELab lab, back;
             double dev[4];
             LabFromTable(in, &lab);
             LabToDevice(d, t.fromLab[1], lab, dev);
             DeviceToLab(d, t.toLab[1], dev, &back);
             out[0] = cmsDeltaE(&lab, &back) > 3.0 ? 1.0 : 0.0;
           }));
  return Finish(h);
}

// ---- threshold arrays ---------------------------------------------------

// Ranks the cells of a w x h array by `order` (ties by position) and maps
// rank r of n to 1 + floor(255 r / n), so every level 1..255 is used as
// evenly as the cell count allows and 0 never occurs.
Bytes Thresholds(int w, int h, const std::function<double(int, int)>& order) {
  struct Cell {
    int64_t key;
    int index;
  };
  std::vector<Cell> cells;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) cells.push_back({int64_t(std::llround(order(x, y) * 1e9)), y * w + x});
  std::sort(cells.begin(), cells.end(),
            [](const Cell& a, const Cell& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });
  const int n = w * h;
  Bytes out(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) out[size_t(cells[size_t(r)].index)] = uint8_t(1 + (int64_t(r) * 255) / n);
  return out;
}

// Clustered round dots on the lattice spanned by (a, b) and (-b, a): a tile
// of size n holds whole dots when n is a multiple of (a^2 + b^2) / gcd. The
// order is the distance from the dot centre, so dots grow from their middle;
// a small term along the lattice staggers equal distances between dots.
Bytes ClusteredDot(int n, int a, int b) {
  const double d2 = double(a * a + b * b);
  return Thresholds(n, n, [&](int x, int y) {
    const double px = x + 0.5, py = y + 0.5;
    const double u = (px * a + py * b) / d2;   // along (a, b)
    const double v = (-px * b + py * a) / d2;  // along (-b, a)
    const double fu = u - std::floor(u) - 0.5, fv = v - std::floor(v) - 0.5;
    const double dot = std::floor(u) * 0.618034 + std::floor(v) * 0.381966;
    return (fu * fu + fv * fv) + 1e-4 * (dot - std::floor(dot));
  });
}

// Dispersed ordered dither (Bayer) of size n (a power of two), shifted by
// (dx, dy) and optionally transposed, so the four colorants do not coincide.
Bytes Ordered(int n, int dx, int dy, bool transpose) {
  return Thresholds(n, n, [&](int x, int y) {
    int xx = (x + dx) % n, yy = (y + dy) % n;
    if (transpose) std::swap(xx, yy);
    // The lowest bit level is the most significant digit of the rank.
    int v = 0;
    for (int bit = 1; bit < n; bit *= 2) {
      const int bx = (xx & bit) ? 1 : 0, by = (yy & bit) ? 1 : 0;
      v = v * 4 + 2 * (bx ^ by) + by;
    }
    return double(v);
  });
}

// ---- output --------------------------------------------------------------

struct Output {
  std::string name;
  Bytes bytes;
};

cmsHPROFILE OpenOrFail(const char* path) {
  cmsHPROFILE h = cmsOpenProfileFromFile(path, "r");
  if (!h) Fail(std::string("cannot open ") + path);
  if (cmsGetColorSpace(h) != cmsSigCmykData) Fail(std::string(path) + " is not a CMYK profile");
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: rmgen OUTDIR CMYK3.icc CMYK6.icc CMYK7.icc\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    std::vector<Output> files;

    auto srgbCurve = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    files.push_back({"profile1-gray.icc",
                     GrayProfile(cmsSigInputClass, cmsSigXYZData, "Built-in grey (sRGB tone curve)", srgbCurve)});

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const Grids rgbGrids{17, 17, 17, true};
    files.push_back({"profile2-rgb.icc", LutProfile({srgb, 3, false, TYPE_RGB_DBL, 1.0}, cmsSigRgbData,
                                                    "Built-in RGB (sRGB)", kCopyright, 1, rgbGrids)});

    const char* swopCopyright =
        "Characterised from CGATS TR 005 (ANSI/CGATS/SWOP TR 005-2007) data; no further copyright.";
    cmsHPROFILE p3 = OpenOrFail(argv[2]);
    files.push_back({"profile3-cmyk.icc", LutProfile({p3, 4, false, TYPE_CMYK_DBL, 100.0}, cmsSigCmykData,
                                                     "Built-in CMYK input (SWOP, CGATS TR 005)", swopCopyright, 0,
                                                     {9, 17, 17, false})});
    cmsCloseProfile(p3);

    files.push_back({"profile4-black.icc", GrayProfile(cmsSigOutputClass, cmsSigLabData,
                                                       "Built-in black (inverted L*)",
                                                       [](double v) { return 1.0 - v; })});

    files.push_back({"profile5-cmy.icc", LutProfile({srgb, 3, true, TYPE_RGB_DBL, 1.0}, cmsSigCmyData,
                                                    "Built-in CMY (inverted sRGB)", kCopyright, 1, rgbGrids)});
    cmsCloseProfile(srgb);

    const Grids big{9, 25, 33, false};
    cmsHPROFILE p6 = OpenOrFail(argv[3]);
    files.push_back({"profile6-cmyk-pure-black.icc",
                     LutProfile({p6, 4, false, TYPE_CMYK_DBL, 100.0}, cmsSigCmykData,
                                "Built-in CMYK device, pure black (SWOP, CGATS TR 005)", swopCopyright, 0, big)});
    cmsCloseProfile(p6);
    cmsHPROFILE p7 = OpenOrFail(argv[4]);
    files.push_back({"profile7-cmyk-process-black.icc",
                     LutProfile({p7, 4, false, TYPE_CMYK_DBL, 100.0}, cmsSigCmykData,
                                "Built-in CMYK device, process black (SWOP, CGATS TR 005)", swopCopyright, 0, big)});
    cmsCloseProfile(p7);

    // Threshold arrays, per object group and colorant (C, M, Y, K order).
    files.push_back({"screen-a0-51x51.thr", ClusteredDot(51, 4, 1)});   // 14 degrees
    files.push_back({"screen-a1-51x51.thr", ClusteredDot(51, 1, 4)});   // 76 degrees
    files.push_back({"screen-a2-12x12.thr", ClusteredDot(12, 4, 0)});   // 0 degrees
    files.push_back({"screen-a3-16x16.thr", ClusteredDot(16, 4, 4)});   // 45 degrees
    files.push_back({"screen-b0-80x80.thr", ClusteredDot(80, 8, 4)});   // 27 degrees
    files.push_back({"screen-b1-80x80.thr", ClusteredDot(80, 4, 8)});   // 63 degrees
    files.push_back({"screen-b2-64x64.thr", ClusteredDot(64, 8, 0)});   // 0 degrees
    files.push_back({"screen-b3-96x96.thr", ClusteredDot(96, 6, 6)});   // 45 degrees
    files.push_back({"screen-c0-32x32.thr", Ordered(32, 0, 0, false)});
    files.push_back({"screen-c1-32x32.thr", Ordered(32, 16, 0, true)});
    files.push_back({"screen-c2-32x32.thr", Ordered(32, 0, 16, false)});
    files.push_back({"screen-c3-32x32.thr", Ordered(32, 16, 16, true)});

    std::string manifest;
    for (const Output& o : files) {
      WriteFile(dir + "/" + o.name, o.bytes);
      uint8_t digest[16];
      MD5_CTX ctx;
      MD5Init(&ctx);
      MD5Update(&ctx, o.bytes.data(), o.bytes.size());
      MD5Final(digest, &ctx);
      manifest += Hex(digest, 16) + "  " + o.name + "\n";
    }
    WriteFile(dir + "/MANIFEST.md5", Bytes(manifest.begin(), manifest.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rmgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
