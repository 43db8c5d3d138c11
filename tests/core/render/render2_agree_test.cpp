// The halftoned members against their neighbours, at 2 and 4 bits (the
// 1-bit members run beside them as a check of the harness). Without screens,
// a random display list replayed into DLRenderK2, DLRenderCMY2 and
// DLRenderCMYK2 (DLRenderK4, DLRenderCMY4, DLRenderCMYK4) gives, pixel for
// pixel, the top two (four) bits of the same list replayed into DLRenderK8,
// DLRenderCMY8 and DLRenderCMYK8 (every raster operation works bit by bit on
// ink, so it commutes with keeping the top bits). With screens: K equals the
// C plane of CMY fed (k, 0, 0), a four-plane CMYK band equals four one-plane
// rasters, and flat colours and ramps through a threshold screen equal the
// screen's per-pixel rule at device coordinates.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "core/dl/dlbuild.h"
#include "tests/core/dl/screen_rules.h"
#include "tests/core/render/render_contone_fixture.h"
#include "tests/core/render/render_fill_fixture.h"

using namespace rt;

namespace {

constexpr DLPlaneKind kCMYK[4] = {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K};

// Writes levels of `bits` as a PGM (0 paper white, the top level black).
void writeLevels(const std::vector<uint32_t>& v, int w, int h, int bits, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  const uint32_t top = (1u << bits) - 1;
  for (uint32_t l : v) std::fputc(int(255 - l * 255 / top), f);
  std::fclose(f);
}

std::string safeName(std::string s) {
  for (char& c : s)
    if (!isalnum((unsigned char)c)) c = '_';
  return s;
}

// got plane p against want (a function of device x, y); on a difference both
// pictures go to /tmp/render2_<name>_p<p>_{got,want}.pgm.
::testing::AssertionResult samePlane(const PlaneBand& b, size_t p, const std::function<uint32_t(int, int)>& want,
                                     const std::string& name) {
  std::vector<uint32_t> got(size_t(b.w) * b.h), exp(size_t(b.w) * b.h);
  int first = -1;
  for (int j = 0; j < b.h; ++j)
    for (int i = 0; i < b.w; ++i) {
      const size_t k = size_t(j) * b.w + i;
      got[k] = uint32_t(b.at(p, b.x + i, b.y + j));
      exp[k] = want(b.x + i, b.y + j);
      if (first < 0 && got[k] != exp[k]) first = int(k);
    }
  if (first < 0) return ::testing::AssertionSuccess();
  const std::string base = "/tmp/render2_" + safeName(name) + "_p" + std::to_string(p);
  writeLevels(got, b.w, b.h, b.bits, base + "_got.pgm");
  writeLevels(exp, b.w, b.h, b.bits, base + "_want.pgm");
  return ::testing::AssertionFailure() << name << ": plane " << p << " first difference at (" << first % b.w + b.x
                                       << ", " << first / b.w + b.y << "): got " << got[size_t(first)] << " want "
                                       << exp[size_t(first)] << "; images " << base << "_{got,want}.pgm";
}

// ---------------------------------------------------------------------------
// Random display lists as steps that can be recorded again and again.

// What a step needs to know about the members it is drawn for.
struct ListShape {
  std::vector<DLPlaneKind> kinds;  // the member's planes
  DLColorFormat imageFormat;       // 8-bit images of the member's own planes
  int comps;                       // colour bytes
  int bx, by, bw, bh;              // the band
};

struct Step {
  std::string what;
  std::function<void(DLDevice*)> apply;
};

// Objects the steps hand out, kept for the test's lifetime; the test holds
// one reference of each counted one.
struct Keep {
  std::vector<std::shared_ptr<FImage>> images;
  std::vector<std::shared_ptr<TestBitmap>> bitmaps;
  std::vector<std::shared_ptr<TileSource>> tiles;
  std::vector<DLBrushTile*> patterns;
  std::vector<DLClip*> clips;
  std::vector<std::vector<uint8_t>> carries;
  ~Keep() { release(); }
  void release() {
    for (DLBrushTile* p : patterns) CoreRefRelease(p);
    for (DLClip* c : clips) CoreRefRelease(c);
    patterns.clear();
    clips.clear();
  }
};

struct Options {
  // Colours of K given to CMY as (k, 0, 0), and only K images: the C plane's
  // comparison with K2 under screens.
  bool kAsCyan = false;
  // Images of the member's own planes only (no K image on a CMYK band).
  bool ownPlanesOnly = false;
  // Excluded where the Parts differ ("solid at the low depth"): a colour byte
  // whose top bits are all 0 or all 1 without being 0 or 255 is a solid colour
  // to the halftoned members (colour state 1 or 2, and without ink when its
  // top bits are 0) but a mixed colour with ink to the contone members, and
  // the colour state decides the page fill and whether paint modes 0 and 1
  // draw at all. With lowBits set, colour bytes are 0, 255 or mixed at both
  // depths (64..191 for 2 bits, 16..239 for 4 bits; 128..254 for 1 bit, where
  // no byte is mixed, so page fills are left out there).
  int lowBits = 0;
  // Page fills. Left out where the compared devices hold different plane sets
  // (K against CMY fed (k, 0, 0), one plane against four): the page fill
  // follows the colour state over the device's own planes (a solid state
  // fills the band whatever the code and clip, a mixed one draws through
  // them, and a repeated solid state draws nothing), so the same colour
  // fills the page differently there by design.
  bool pageFills = true;
};

// A random list of about `count` steps for a band of the given shape.
std::vector<Step> randomSteps(std::mt19937& rng, const ListShape& s, Keep& keep, PMContext* mem, int count,
                              const Options& o) {
  std::vector<Step> steps;
  auto mixed = [&]() -> uint8_t {
    if (o.lowBits >= 2) {
      const uint32_t lo = 256u >> o.lowBits;
      return uint8_t(lo + rng() % (256 - 2 * lo));
    }
    if (o.lowBits == 1) return uint8_t(128 + rng() % 127);
    return uint8_t(rng());
  };
  auto colourBytes = [&](const uint8_t* in, uint8_t* out) {
    std::memset(out, 0, 4);
    if (o.kAsCyan) {
      out[0] = in[0];
      return;
    }
    std::memcpy(out, in, 4);
  };
  bool clipped = false;
  const int bx = s.bx, by = s.by, bw = s.bw, bh = s.bh;
  // Excluded where the Parts differ ("page fill after a fill"): every drawn
  // fill of a contone member records the colour state, and a later page fill
  // in that state does nothing; a halftoned member's fills record nothing, so
  // its page fill draws. A page fill in a solid state is left out once
  // anything was drawn in that state. The colour kind: 0 no ink, 1 full ink,
  // -1 mixed, -2 not known here (ramps and patterns).
  int colourKind = 0;
  bool drewUnder[2] = {false, false};
  for (int n = 0; n < count; ++n) {
    std::ostringstream what;
    const int kind = int(rng() % 14);
    if (kind >= 5 && kind != 8 && kind != 13) {
      if (colourKind == -2) drewUnder[0] = drewUnder[1] = true;
      else if (colourKind >= 0) drewUnder[colourKind] = true;
    }
    switch (kind) {
      case 0: {
        static const uint8_t codes[] = {0xB8, 0xF0, 0x00, 0xFF, 0x66, 0x5A, 0xA5, 0xCC, 0x88,
                                        0x22, 0xEE, 0xBB, 0x96, 0x0F, 0xAA, 0x1D, 0xE2, 0x33};
        const uint8_t code = rng() % 4 ? codes[rng() % sizeof codes] : uint8_t(rng());
        what << "rop 0x" << std::hex << int(code);
        steps.push_back({what.str(), [code](DLDevice* d) { setRop(d, code); }});
        break;
      }
      case 1: {
        const int modes[] = {0, 1, 3, 4};
        const int md = modes[rng() % 4];
        what << "paint mode " << md;
        steps.push_back({what.str(), [md](DLDevice* d) { setPaintMode(d, md); }});
        break;
      }
      case 2:
      case 3: {
        uint8_t in[4], c[4];
        const int k = int(rng() % 4);
        for (uint8_t& v : in) v = k == 0 ? 0 : k == 1 ? 255 : mixed();
        if (k == 3 && s.comps > 1 && rng() % 2) in[rng() % s.comps] = uint8_t(rng() % 2 ? 0 : 255);
        colourBytes(in, c);
        colourKind = k == 0 ? 0 : k == 1 ? 1 : -1;
        what << "colour " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << "," << int(c[3]);
        std::array<uint8_t, 4> cc{c[0], c[1], c[2], c[3]};
        steps.push_back({what.str(), [cc](DLDevice* d) { d->operations.DLSetColor(d, cc.data()); }});
        break;
      }
      case 4: {
        uint8_t in[4], c[4];
        std::array<int32_t, 4> dx{}, dy{};
        for (int i = 0; i < 4; ++i) {
          in[i] = uint8_t(rng());
          dx[i] = rng() % 3 == 0 ? 0 : int32_t(rng() % 0x60000) - 0x30000;
          dy[i] = rng() % 2 == 0 ? 0 : int32_t(rng() % 0x60000) - 0x30000;
          // A flat component is a colour byte: the same exclusion as colours.
          if (o.lowBits && dx[i] == 0 && dy[i] == 0) in[i] = rng() % 3 == 0 ? 0 : rng() % 2 ? 255 : mixed();
        }
        if (o.kAsCyan)
          for (int i = 1; i < 4; ++i) dx[size_t(i)] = dy[size_t(i)] = 0;
        colourBytes(in, c);
        colourKind = -2;
        const int x0 = int(rng() % 100) - 20, y0 = by + int(rng() % 40) - 20;
        what << "ramp at " << x0 << "," << y0 << " base " << int(c[0]) << " dx " << dx[0] << " dy " << dy[0];
        std::array<uint8_t, 4> cc{c[0], c[1], c[2], c[3]};
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLSetColorRamp(d, x0, y0, dx.data(), dy.data(), cc.data()); }});
        break;
      }
      case 5: {
        const int y = by + int(rng() % (bh + 10)) - 5;
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 40) - 5;
        what << "span " << y << ": " << x0 << ".." << x1;
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLFillSpan(d, y, x0, x1); }});
        break;
      }
      case 6: {
        const int y0 = by + int(rng() % (bh + 10)) - 5, y1 = y0 + int(rng() % 12);
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 50);
        what << "rect " << x0 << "," << y0 << " " << x1 << "," << y1;
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLFillRect(d, x0, y0, x1, y1); }});
        break;
      }
      case 7: {
        const int y = by + int(rng() % (bh + 20)) - 15, rows = 1 + int(rng() % 25);
        const int x0 = int(rng() % (bw + 20)) - 10, x1 = x0 + int(rng() % 30) - 5;
        const int dx0 = int(rng() % 5) - 2, dx1 = int(rng() % 5) - 2;
        const uint8_t* c[2] = {nullptr, nullptr};
        for (auto& ci : c) {
          const int nb = DLCarryBytes(y, rows);
          if (nb <= 0 || rng() % 3 == 0) continue;
          std::vector<uint8_t> bytes(size_t(nb), 0);
          for (int r = 0; r + 1 < rows; ++r)
            if (rng() % 3 == 0) bytes[size_t((int64_t(y + r) >> 3) - (y >> 3))] |= uint8_t(1u << ((y + r) & 7));
          keep.carries.push_back(std::move(bytes));
          ci = keep.carries.back().data();
        }
        what << "run " << y << " +" << rows << ": " << x0 << ".." << x1 << " steps " << dx0 << "," << dx1;
        const uint8_t *c0 = c[0], *c1 = c[1];
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLFillTrapezoids(d, y, x0, x1, rows, dx0, dx1, c0, c1); }});
        break;
      }
      case 8:
        if (rng() % 3 || o.lowBits == 1 || !o.pageFills) break;
        if (colourKind == -2 || (colourKind >= 0 && drewUnder[colourKind])) break;
        steps.push_back({"page fill", [](DLDevice* d) { d->operations.DLFillPage(d); }});
        break;
      case 9: {
        const int w = 1 + int(rng() % 45), h = 1 + int(rng() % 12);
        const int x = bx - 10 + int(rng() % uint32_t(bw + 12)), y = by - 4 + int(rng() % uint32_t(bh + 6));
        const uint32_t seed = rng();
        auto bm = std::make_shared<TestBitmap>(w, h, [seed](int i, int j) { return int(((i * 13 + j * 7 + seed) % 5) < 2); });
        keep.bitmaps.push_back(bm);
        what << "bitmap " << w << "x" << h << " at " << x << "," << y;
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLFillMask(d, bm->ref(), x, y); }});
        break;
      }
      case 10:
      case 11: {
        // The image box, its planes at integer scales in one of four orientations.
        const int W = 2 + int(rng() % 40), H = 1 + int(rng() % 14);
        const int x = bx - 12 + int(rng() % uint32_t(bw + 16)), y = by - 6 + int(rng() % uint32_t(bh + 8));
        const uint32_t seed = rng();
        auto byteFn = [seed](int i, int j) { return uint32_t((i * 37 + j * 101 + seed) * 2246822519u) >> 24; };
        auto bitFn = [seed](int i, int j) { return uint32_t(((i * 131 + j * 71 + int(seed % 97)) * 2654435761u) >> 30 & 1); };
        std::vector<FPlane> planes;
        DLColorFormat format = 0;
        uint32_t orientation = 0;
        const bool oneBit = rng() % 3 == 0;
        auto scaled = [&](int box) {
          const int k = 1 + int(rng() % 3);
          return box % k == 0 ? box / k : box;
        };
        if (oneBit) {
          // 1-bit planes come in device orientation, stretched across.
          const DLPlaneKind k = o.kAsCyan || (s.kinds.size() < 4 && rng() % 2) ? DL_PLANE_K : s.kinds[0];
          planes.push_back({k, 1, scaled(W), H, bitFn});
        } else {
          orientation = rng() % 4;
          const int along = scaled(W), down = scaled(H);
          const int pw = orientation & 1 ? down : along, ph = orientation & 1 ? along : down;
          const bool kOnly = o.kAsCyan || s.kinds.size() == 1 || (!o.ownPlanesOnly && rng() % 4 == 0);
          format = kOnly ? 0x1C7 : s.imageFormat;
          if (kOnly) {
            planes.push_back({DL_PLANE_K, 8, pw, ph, byteFn});
          } else {
            for (size_t i = 0; i < s.kinds.size(); ++i) {
              const uint32_t shift = uint32_t(i) * 3;
              planes.push_back({s.kinds[i], 8, pw, ph, [byteFn, shift](int a, int b) { return byteFn(a + int(shift), b) ; }});
            }
          }
        }
        const bool masked = rng() % 2;
        if (masked)
          planes.push_back({DL_PLANE_MASK, 1, scaled(W), H, [seed](int i, int j) { return uint32_t((i * 5 + j * 3 + seed) % 7 < 4); }});
        auto im = std::make_shared<FImage>(x, y, W, H, format, planes, orientation);
        keep.images.push_back(im);
        what << (oneBit ? "1-bit" : "8-bit") << " image " << W << "x" << H << " at " << x << "," << y << " planes "
             << planes.size() << " orientation " << orientation << (masked ? " masked" : "");
        steps.push_back({what.str(), [=](DLDevice* d) { d->operations.DLFillRaster(d, im->ref()); }});
        break;
      }
      case 12: {
        colourKind = -2;
        drewUnder[0] = drewUnder[1] = true;
        const int tw = 1 + int(rng() % 24), th = 1 + int(rng() % 10);
        const uint32_t seed = rng();
        const bool flat = rng() % 4 == 0;
        const uint8_t flatLevel = rng() % 3 ? mixed() : uint8_t(rng() % 2 ? 0 : 255);
        auto tile = std::make_shared<TileSource>();
        tile->w = tw;
        tile->h = th;
        tile->level = [seed, flat, flatLevel](int i, int j) {
          return flat ? flatLevel : uint8_t(((i * 29 + j * 53) ^ seed) * 2654435761u >> 24);
        };
        if (rng() % 2) tile->covered = [seed](int i, int j) { return int((i + j + int(seed % 5)) % 4 != 0); };
        keep.tiles.push_back(tile);
        DLBrushTile* pat = makePattern(mem, tile.get());
        keep.patterns.push_back(pat);
        const int ox = int(rng() % 40) - 20, oy = int(rng() % 40) - 20;
        what << "pattern " << tw << "x" << th << (flat ? " flat" : "") << (tile->covered ? " covered" : "")
             << " origin " << ox << "," << oy;
        steps.push_back({what.str(), [=](DLDevice* d) {
                           d->operations.DLSetPatternOrigin(d, ox, oy);
                           CoreRefAddRef(pat);
                           d->operations.DLSetPattern(d, pat);
                         }});
        break;
      }
      case 13: {
        if (clipped) {
          steps.push_back({"pop clip", [](DLDevice* d) { d->operations.DLPopClip(d); }});
          clipped = false;
          break;
        }
        const int cx = int(rng() % 20) - 5, cy = by + int(rng() % 10) - 5;
        const int cw = 10 + int(rng() % 60), ch = 5 + int(rng() % 30);
        const bool bits = rng() % 2;
        const uint32_t salt = rng();
        auto fn = [salt](int px, int py) {
          return int(((uint32_t(px) * 2654435761u) ^ (uint32_t(py) * 40503u) ^ salt) >> 7 & 3) != 0;
        };
        DLClip* clip = bits ? makeClip(mem, cx, cy, cw, ch, fn) : makeClip(mem, cx, cy, cw, ch);
        keep.clips.push_back(clip);
        what << "clip " << cx << "," << cy << " " << cw << "x" << ch << (bits ? " with bits" : "");
        steps.push_back({what.str(), [clip](DLDevice* d) {
                           CoreRefAddRef(clip);
                           d->operations.DLPushClip(d, clip);
                         }});
        clipped = true;
        break;
      }
    }
  }
  if (clipped) steps.push_back({"pop clip", [](DLDevice* d) { d->operations.DLPopClip(d); }});
  return steps;
}

// Checks a random list: run(n, report) replays the first n steps and answers
// whether the pictures agree. When the whole list fails, the shortest failing
// prefix names the step at which they part; that prefix is run once more
// with report set, so that its pictures are written.
::testing::AssertionResult agreeOverSteps(const std::vector<Step>& steps,
                                          const std::function<bool(size_t, bool)>& run) {
  if (run(steps.size(), false)) return ::testing::AssertionSuccess();
  size_t n = 1;
  while (n < steps.size() && run(n, false)) ++n;
  run(n, true);
  std::string log;
  for (size_t i = 0; i < n; ++i) log += "  " + steps[i].what + "\n";
  return ::testing::AssertionFailure() << "the pictures part at step " << n << " (" << steps[n - 1].what
                                       << "); the steps:\n"
                                       << log;
}

struct Pairing;
struct Family;

class Agree : public RenderTest {
 protected:
  // The steps recorded into a display list of the given format.
  DLDevice* record(DLColorFormat format, int by, int bh, const std::vector<Step>& steps, size_t upTo) {
    DLDevice* list = DLBuildCreate(state(), format, &ctx_, -1, by, bh);
    if (!list) return nullptr;
    for (size_t i = 0; i < upTo && i < steps.size(); ++i) steps[i].apply(list);
    return list;
  }
  static DLStatus replay(DLDevice* list, DLDevice* d) { return DLBuildReplay(list, d, 0, DLReplayStatus); }
  template <size_t N>
  void topBitsOfTheContoneMembers(const Pairing (&pairings)[N]);
  template <size_t N>
  void kEqualsTheCyanPlane(const Family (&families)[N]);
  template <size_t N>
  void fourPlanesAndTwoHalves(const Family (&families)[N]);
  template <size_t N>
  void screenedGreysAndRamps(const Family (&families)[N]);
};

// ---------------------------------------------------------------------------
// Without screens: the top bits of the contone members.

struct Pairing {
  const char* name;
  DLColorFormat low;  // the halftoned member
  int bits;
  const char* contone;
};

const Pairing kPairings[] = {
    {"K2", 0x41, 2, "K8"},   {"CMY2", 0x20041, 2, "CMY8"},   {"CMYK2", 0x30041, 2, "CMYK8"},
    {"K1", 0x0, 1, "K8"},    {"CMY1", 0x20000, 1, "CMY8"},   {"CMYK1", 0x30000, 1, "CMYK8"},
};
const Pairing kPairings4[] = {{"K4", 0xC3, 4, "K8"}, {"CMY4", 0x200C3, 4, "CMY8"}, {"CMYK4", 0x300C3, 4, "CMYK8"}};

const Member& contone(const char* name) {
  for (const Member& m : contoneMembers())
    if (std::string(m.name) == name) return m;
  ADD_FAILURE() << "no member " << name;
  return contoneMembers()[0];
}

template <size_t N>
void Agree::topBitsOfTheContoneMembers(const Pairing (&pairings)[N]) {
  for (const Pairing& pr : pairings) {
    const Member& m = contone(pr.contone);
    for (int seed = 0; seed < 60; ++seed) {
      std::mt19937 rng(7919u * uint32_t(seed) + uint32_t(pr.low) + uint32_t(pr.bits));
      const int bw = 20 + int(rng() % 80), bh = 4 + int(rng() % 20), by = int(rng() % 200) - 50;
      const std::string name = std::string(pr.name) + "_seed" + std::to_string(seed);
      SCOPED_TRACE(name);
      Keep keep;
      ListShape shape{m.kinds, m.format, m.comps, 0, by, bw, bh};
      Options o;
      o.lowBits = pr.bits;
      const std::vector<Step> steps = randomSteps(rng, shape, keep, &ctx_, 30, o);
      std::vector<uint8_t> init(size_t(bw) * bh * m.kinds.size());
      for (auto& v : init) v = uint8_t(rng());
      // The first n steps into fresh bands of both members; the low band's
      // levels against the contone bytes' top bits.
      auto run = [&](size_t n, bool report) -> bool {
        CBand hi(m, 0, by, bw, bh);
        PlaneBand lo(0, by, bw, bh, pr.low, m.kinds, pr.bits);
        for (size_t p = 0; p < m.kinds.size(); ++p)
          for (int j = 0; j < bh; ++j)
            for (int i = 0; i < bw; ++i) {
              const uint8_t v = init[(p * bh + size_t(j)) * bw + size_t(i)];
              hi.set(p, i, by + j, v);
              lo.set(p, i, by + j, uint32_t(v) >> (8 - pr.bits));
            }
        DLDevice* list = record(m.format, by, bh, steps, n);
        DLDevice* dh = DLRenderCreate(state(), hi.ras.get(), 0);
        DLDevice* dl = DLRenderCreate(state(), lo.ras.get(), 0);
        EXPECT_NE(list, nullptr);
        EXPECT_NE(dh, nullptr);
        EXPECT_NE(dl, nullptr) << pr.name << " is not made";
        bool same = list && dh && dl;
        if (same) {
          EXPECT_EQ(replay(list, dh), 0);
          EXPECT_EQ(replay(list, dl), 0);
          for (size_t p = 0; p < m.kinds.size() && same; ++p) {
            auto want = [&](int x, int y) { return hi.at(p, x, y) >> (8 - pr.bits); };
            if (report) {
              const auto r = samePlane(lo, p, want, name);
              EXPECT_TRUE(r);
              same = bool(r);
            } else {
              for (int j = 0; j < bh && same; ++j)
                for (int i = 0; i < bw && same; ++i) same = uint32_t(lo.at(p, i, by + j)) == want(i, by + j);
            }
          }
          EXPECT_TRUE(lo.guardsIntact());
          EXPECT_TRUE(hi.guardsIntact());
        }
        if (dh) CoreRefRelease(dh);
        if (dl) CoreRefRelease(dl);
        if (list) CoreRefRelease(list);
        return same;
      };
      const auto r = agreeOverSteps(steps, run);
      EXPECT_TRUE(r) << name;
      if (!r) return;
    }
  }
}

TEST_F(Agree, WithoutScreensTheTopBitsOfTheContoneMembers) { topBitsOfTheContoneMembers(kPairings); }
TEST_F(Agree, FourBitWithoutScreensTheTopBitsOfTheContoneMembers) { topBitsOfTheContoneMembers(kPairings4); }

// ---------------------------------------------------------------------------
// With screens.

// A threshold screen of random thresholds (phase shift 0, as every screen of
// the system has), held by the test.
struct Threshold {
  screen_rules::ThresholdOracle rule;
  std::vector<uint8_t> bytes;  // the screen's array (zeros become 1 in place)
  DLScreen* screen = nullptr;
  Threshold(PMContext* mem, std::mt19937& rng, int maxW = 12, int maxH = 9) {
    rule.g = {1 + int(rng() % uint32_t(maxW)), 1 + int(rng() % uint32_t(maxH)), 0};
    bytes.resize(size_t(rule.g.w) * rule.g.h);
    for (auto& b : bytes) b = uint8_t(rng());
    screen = DLScreenCreateThreshold(mem, rule.g.w, rule.g.h, 0, bytes.data(), 0);
    rule.t = bytes;
  }
  ~Threshold() {
    if (screen) CoreRefRelease(screen);
  }
  DLScreen* ref() {
    CoreRefAddRef(screen);
    return screen;
  }
};

// A step handing the screens to the device (one reference each).
Step screensStep(std::vector<Threshold*> screens) {
  return {"screens", [screens](DLDevice* d) {
            std::vector<DLScreen*> arg;
            for (Threshold* t : screens) arg.push_back(t->ref());
            d->operations.DLSetScreens(d, int32_t(arg.size()), arg.data());
          }};
}

struct Family {
  const char* name;
  int bits;
  DLColorFormat k, cmy, cmyk;
};
const Family kFamilies[] = {{"2-bit", 2, 0x41, 0x20041, 0x30041}, {"1-bit", 1, 0x0, 0x20000, 0x30000}};
const Family kFamilies4[] = {{"4-bit", 4, 0xC3, 0x200C3, 0x300C3}};

// K equals the C plane of CMY fed (k, 0, 0) and K images, under one screen
// for K and C (M and Y get screens of their own).
template <size_t N>
void Agree::kEqualsTheCyanPlane(const Family (&families)[N]) {
  for (const Family& f : families) {
    for (int seed = 0; seed < 40; ++seed) {
      std::mt19937 rng(31u * uint32_t(seed) + uint32_t(f.bits));
      const std::string name = std::string(f.name) + "_k_cyan_seed" + std::to_string(seed);
      SCOPED_TRACE(name);
      const int bw = 20 + int(rng() % 80), bh = 4 + int(rng() % 20), by = int(rng() % 200) - 50;
      Threshold sk(&ctx_, rng), sm(&ctx_, rng), sy(&ctx_, rng);
      Keep keep;
      Options o;
      o.kAsCyan = true;
      o.pageFills = false;
      ListShape shape{{DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, 0x201C7, 3, 0, by, bw, bh};
      std::vector<Step> steps = randomSteps(rng, shape, keep, &ctx_, 30, o);
      steps.insert(steps.begin(), Step{"screens", nullptr});
      const Step kScreens = screensStep({&sk}), cScreens = screensStep({&sk, &sm, &sy});
      auto run = [&](size_t n, bool report) -> bool {
        PlaneBand k(0, by, bw, bh, f.k, {DL_PLANE_K}, f.bits);
        PlaneBand cmy(0, by, bw, bh, f.cmy, {DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y}, f.bits);
        std::vector<Step> kSteps = steps, cSteps = steps;
        kSteps[0] = kScreens;
        cSteps[0] = cScreens;
        DLDevice* kl = record(0x1C7, by, bh, kSteps, n);
        DLDevice* cl = record(0x201C7, by, bh, cSteps, n);
        DLDevice* kd = DLRenderCreate(state(), k.ras.get(), 0);
        DLDevice* cd = DLRenderCreate(state(), cmy.ras.get(), 0);
        EXPECT_NE(kd, nullptr);
        EXPECT_NE(cd, nullptr);
        bool same = kl && cl && kd && cd;
        if (same) {
          EXPECT_EQ(replay(kl, kd), 0);
          EXPECT_EQ(replay(cl, cd), 0);
          auto want = [&](int x, int y) { return k.at(0, x, y); };
          if (report) {
            const auto r = samePlane(cmy, 0, want, name);
            EXPECT_TRUE(r);
            same = bool(r);
          } else {
            for (int j = 0; j < bh && same; ++j)
              for (int i = 0; i < bw && same; ++i) same = cmy.at(0, i, by + j) == want(i, by + j);
          }
          EXPECT_TRUE(k.guardsIntact() && cmy.guardsIntact());
        }
        for (DLDevice* d : {kd, cd, kl, cl})
          if (d) CoreRefRelease(d);
        return same;
      };
      const auto r = agreeOverSteps(steps, run);
      EXPECT_TRUE(r) << name;
      if (!r) return;
    }
  }
}

TEST_F(Agree, KEqualsTheCyanPlaneOfCMYFedKAlone) { kEqualsTheCyanPlane(kFamilies); }
TEST_F(Agree, FourBitKEqualsTheCyanPlaneOfCMYFedKAlone) { kEqualsTheCyanPlane(kFamilies4); }

// One list into a four-plane CMYK band and into four one-plane rasters, each
// plane under a screen of its own; and into one band against two halves.
template <size_t N>
void Agree::fourPlanesAndTwoHalves(const Family (&families)[N]) {
  for (const Family& f : families) {
    for (int seed = 0; seed < 30; ++seed) {
      std::mt19937 rng(577u * uint32_t(seed) + uint32_t(f.bits));
      const std::string name = std::string(f.name) + "_separations_seed" + std::to_string(seed);
      SCOPED_TRACE(name);
      const int bw = 20 + int(rng() % 80), bh = 4 + 2 * int(rng() % 10), by = int(rng() % 200) - 50;
      Threshold s0(&ctx_, rng), s1(&ctx_, rng), s2(&ctx_, rng), s3(&ctx_, rng);
      Keep keep;
      ListShape shape{{DL_PLANE_C, DL_PLANE_M, DL_PLANE_Y, DL_PLANE_K}, 0x301C7, 4, 0, by, bw, bh};
      Options o;
      // A K image leaves C, M and Y of a one-plane raster untouched, and those
      // of a four-plane band under the mask: the one-plane rule of the CMYK members.
      o.ownPlanesOnly = true;
      o.pageFills = false;
      std::vector<Step> steps = randomSteps(rng, shape, keep, &ctx_, 30, o);
      steps.insert(steps.begin(), screensStep({&s0, &s1, &s2, &s3}));
      const std::vector<DLPlaneKind> four(kCMYK, kCMYK + 4);
      auto run = [&](size_t n, bool report) -> bool {
        DLDevice* list = record(0x301C7, by, bh, steps, n);
        EXPECT_NE(list, nullptr);
        if (!list) return false;
        auto render = [&](PlaneBand& b) {
          DLDevice* d = DLRenderCreate(state(), b.ras.get(), 0);
          EXPECT_NE(d, nullptr);
          if (!d) return false;
          EXPECT_EQ(replay(list, d), 0);
          CoreRefRelease(d);
          EXPECT_TRUE(b.guardsIntact());
          return true;
        };
        auto compare = [&](const PlaneBand& b, size_t p, const std::function<uint32_t(int, int)>& want,
                           const std::string& what) {
          if (report) {
            const auto r = samePlane(b, p, want, name + what);
            EXPECT_TRUE(r);
            return bool(r);
          }
          for (int j = 0; j < b.h; ++j)
            for (int i = 0; i < b.w; ++i)
              if (uint32_t(b.at(p, i, b.y + j)) != want(i, b.y + j)) return false;
          return true;
        };
        PlaneBand whole(0, by, bw, bh, f.cmyk, four, f.bits);
        bool same = render(whole);
        for (size_t p = 0; p < 4 && same; ++p) {
          PlaneBand one(0, by, bw, bh, f.cmyk, {kCMYK[p]}, f.bits);
          same = render(one) && compare(whole, p, [&](int x, int y) { return one.at(0, x, y); }, "_one");
        }
        PlaneBand top(0, by, bw, bh / 2, f.cmyk, four, f.bits);
        PlaneBand bottom(0, by + bh / 2, bw, bh - bh / 2, f.cmyk, four, f.bits);
        same = same && render(top) && render(bottom);
        for (size_t p = 0; p < 4 && same; ++p)
          same = compare(whole, p, [&](int x, int y) { return y < by + bh / 2 ? top.at(p, x, y) : bottom.at(p, x, y); },
                         "_halves");
        CoreRefRelease(list);
        return same;
      };
      const auto r = agreeOverSteps(steps, run);
      EXPECT_TRUE(r) << name;
      if (!r) return;
    }
  }
}

TEST_F(Agree, FourPlanesEqualFourSeparationsAndTwoHalves) { fourPlanesAndTwoHalves(kFamilies); }
TEST_F(Agree, FourBitFourPlanesEqualFourSeparationsAndTwoHalves) { fourPlanesAndTwoHalves(kFamilies4); }

// Flat greys (through the screen's cells) and ramps through a threshold
// screen: every pixel is the screen's rule at its device coordinates, in
// bands at several heights.
template <size_t N>
void Agree::screenedGreysAndRamps(const Family (&families)[N]) {
  for (const Family& f : families) {
    std::mt19937 rng(4242u + uint32_t(f.bits));
    for (int round = 0; round < 60; ++round) {
      const std::string name = std::string(f.name) + "_oracle_" + std::to_string(round);
      SCOPED_TRACE(name);
      Threshold sc(&ctx_, rng, 40, 20);
      const int bw = 16 + int(rng() % 300), bh = 1 + int(rng() % 40), by = int(rng() % 400) - 100;
      PlaneBand b(0, by, bw, bh, f.k, {DL_PLANE_K}, f.bits);
      DLDevice* d = DLRenderCreate(state(), b.ras.get(), 0);
      ASSERT_NE(d, nullptr);
      DLScreen* one = sc.ref();
      ASSERT_EQ(d->operations.DLSetScreens(d, 1, &one), 0);
      const bool ramp = round % 2;
      const uint8_t base = uint8_t(rng());
      const int32_t dx = ramp ? int32_t(rng() % 0x40000) - 0x20000 : 0, dy = ramp ? int32_t(rng() % 0x40000) - 0x20000 : 0;
      const int32_t x0 = int32_t(rng() % 200) - 100, y0 = int32_t(rng() % 400) - 200;
      if (ramp)
        d->operations.DLSetColorRamp(d, x0, y0, &dx, &dy, &base);
      else
        d->operations.DLSetColor(d, &base);
      d->operations.DLFillRect(d, 0, by, bw - 1, by + bh - 1);
      CoreRefRelease(d);
      auto want = [&](int x, int y) {
        const int v = ramp ? screen_rules::RampLevel(int64_t(base) * 65536 + int64_t(dx) * (x - x0) +
                                                     int64_t(dy) * (y - y0))
                           : base;
        return sc.rule(f.bits, true, x, y, v);
      };
      ASSERT_TRUE(samePlane(b, 0, want, name)) << (ramp ? "ramp" : "flat") << " base " << int(base) << " dx " << dx
                                               << " dy " << dy << " origin " << x0 << "," << y0 << " screen "
                                               << sc.rule.g.w << "x" << sc.rule.g.h;
      EXPECT_TRUE(b.guardsIntact());
    }
  }
}

TEST_F(Agree, ScreenedGreysAndRampsFollowTheScreenRule) { screenedGreysAndRamps(kFamilies); }
TEST_F(Agree, FourBitScreenedGreysAndRampsFollowTheScreenRule) { screenedGreysAndRamps(kFamilies4); }

}  // namespace
