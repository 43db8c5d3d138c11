// The stroke operator against Ghostscript: the same PostScript stroke (centre
// rule: fill adjust 0, no stroke adjustment) on a one-bit page. Where the two
// differ, each differing pixel must lie on the outline (it touches a pixel
// both inked and one both left blank), and there may be at most about one per
// pixel of outline. Ghostscript's own pinholes (at most two a stroke) are
// let pass, so do a few lone pixels of slivers, and dash ends on curves may
// lie a pixel further (see below).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/core/pdi/pbm_read.h"
#include "tests/core/pdi/stroke_support.h"
#include "tests/needs.h"

namespace {

// Both flatten finely, so that dash lengths measured along flattened curves
// agree.
constexpr float kFlatness = 0.2f;

struct Seg {
  char op;  // 'm', 'l', 'c', 'z'
  float p[6];
};
using Path = std::vector<Seg>;

struct NamedPath {
  const char* name;
  Path path;
};

// Paths in a 0..100 box.
std::vector<NamedPath> Paths() {
  return {
      {"polyline", {{'m', {3, 7}}, {'l', {95, 18}}, {'l', {20, 55}}, {'l', {97, 93}}, {'l', {60, 96.5f}}}},
      {"curve", {{'m', {4, 95}}, {'c', {20, -30, 85, -30, 96, 95}}}},
      {"closed", {{'m', {10, 10}}, {'l', {90, 20}}, {'l', {70, 90}}, {'l', {15, 70}}, {'z', {}}}},
      {"self-crossing", {{'m', {50, 2}}, {'l', {79.4f, 90.5f}}, {'l', {2.5f, 35.5f}}, {'l', {97.5f, 35.5f}},
                         {'l', {20.6f, 90.5f}}, {'z', {}}}},
      {"line and curves", {{'m', {5, 50}}, {'l', {35, 12}}, {'c', {60, 0, 100, 30, 70, 60}},
                           {'c', {50, 80, 90, 95, 96, 97}}}},
      {"reversal", {{'m', {10, 30}}, {'l', {90.7f, 30}}, {'l', {20, 30.5f}}, {'l', {60, 80}}}},
      {"exact reversal", {{'m', {10.2f, 50.37f}}, {'l', {85.7f, 70.1f}}, {'l', {30.132f, 55.579f}}, {'l', {30.13f, 90.4f}}}},
      // Within two half widths of its start: drawn one segment at a time.
      {"small figure", {{'m', {40.3f, 40.2f}}, {'l', {55.6f, 42.1f}}, {'l', {47.2f, 55.3f}}, {'l', {58.1f, 58.4f}}}},
      {"closed curve", {{'m', {50, 5}}, {'c', {110, 5, 110, 95, 50, 95}}, {'c', {-10, 95, -10, 5, 50, 5}}, {'z', {}}}},
  };
}

struct Ctm {
  const char* name;
  PDIMatrix m;
};

std::vector<Ctm> Ctms() {
  const double a = 30 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  // Each places the 0..100 box in the middle of the 256-pixel page.
  // Offsets off the half pixel keep edges off pixel centres, where each tool's
  // own tie rule decides.
  const float rtx = float(128.3 - (50 * c - 50 * s)), rty = float(128.2 - (50 * s + 50 * c));
  return {{"identity", {1, 0, 0, 1, 78.3f, 78.2f, 0}},
          {"rotation", {float(c), float(s), float(-s), float(c), rtx, rty, 0}},
          {"x-scale 2", {2, 0, 0, 1, 28.3f, 78.2f, 0}}};
}

struct Case {
  std::string name;
  size_t path;
  size_t ctm;
  int32_t cap, join;
  float miterLimit, width;
  std::vector<float> dash;
  float phase;
};

std::vector<Case> Cases() {
  const std::vector<NamedPath> paths = Paths();
  const float widths[] = {2, 5, 9.5f, 16, 24, 40};
  // Miter limits away from the ratios of the paths' corners: near them the
  // tools' rounding decides between miter and bevel.
  const float limits[] = {10, 2, 1.3f, 4};
  const std::vector<std::vector<float>> dashes = {{}, {12, 6}, {20, 7, 3, 7}, {5}, {}, {30, 10}};
  const float phases[] = {0, 4, 11, 0, 0, 25};
  std::vector<Case> cases;
  int k = 0;
  // Two rounds, so that every path meets each width, pattern and CTM.
  for (int round = 0; round < 2; ++round, k += 7)
  for (size_t p = 0; p < paths.size(); ++p) {
    for (int32_t cap = 0; cap < 3; ++cap) {
      for (int32_t join = 0; join < 3; ++join, ++k) {
        Case c;
        c.path = p;
        c.ctm = size_t(k % 3);
        c.cap = cap;
        c.join = join;
        c.miterLimit = limits[k % 4];
        c.width = widths[(k * 5 + int(p)) % 6];
        if (c.ctm == 2 && c.width > 24) c.width = 20;  // keep the page margin under x-scale 2
        c.dash = dashes[(k / 2) % 6];
        c.phase = phases[(k / 2) % 6];
        c.name = std::string(paths[p].name) + ", cap " + std::to_string(cap) + ", join " + std::to_string(join) +
                 ", limit " + std::to_string(c.miterLimit) + ", width " + std::to_string(c.width) + ", " +
                 Ctms()[c.ctm].name + (c.dash.empty() ? "" : ", dashed phase " + std::to_string(c.phase));
        cases.push_back(c);
      }
    }
  }
  return cases;
}

// One PostScript page per case; the pages' pixels in order, or empty.
std::vector<std::vector<uint8_t>> Ghostscript(const std::vector<Case>& cases, int32_t w, int32_t h) {
  char dir[] = "/tmp/kesh-stroke-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string ps = std::string(dir) + "/strokes.ps";
  const std::vector<NamedPath> paths = Paths();
  const std::vector<Ctm> ctms = Ctms();
  {
    std::ofstream o(ps);
    o.precision(9);
    for (const Case& c : cases) {
      const PDIMatrix& m = ctms[c.ctm].m;
      o << "0 0 .setfilladjust2 false setstrokeadjust " << kFlatness << " setflat\n";
      o << "[1 0 0 -1 0 " << h << "] concat\n";
      o << "[" << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.tx << " " << m.ty << "] concat\n";
      o << c.width << " setlinewidth " << c.cap << " setlinecap " << c.join << " setlinejoin " << c.miterLimit
        << " setmiterlimit\n[";
      for (float d : c.dash) o << d << " ";
      o << "] " << c.phase << " setdash\nnewpath\n";
      for (const Seg& s : paths[c.path].path) {
        switch (s.op) {
          case 'm': o << s.p[0] << " " << s.p[1] << " moveto\n"; break;
          case 'l': o << s.p[0] << " " << s.p[1] << " lineto\n"; break;
          case 'c':
            o << s.p[0] << " " << s.p[1] << " " << s.p[2] << " " << s.p[3] << " " << s.p[4] << " " << s.p[5]
              << " curveto\n";
            break;
          default: o << "closepath\n";
        }
      }
      o << "stroke showpage\n";
    }
  }
  const std::string out = std::string(dir) + "/page%03d.pbm";
  const std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=pbmraw -r72 -g" + std::to_string(w) + "x" +
                          std::to_string(h) + " -sOutputFile=" + out + " " + ps + " >/dev/null 2>&1";
  std::vector<std::vector<uint8_t>> pages;
  const bool ran = std::system(cmd.c_str()) == 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/page%03zu.pbm", i + 1);
    const std::string pbm = std::string(dir) + name;
    std::vector<uint8_t> px;
    if (ran) px = ReadPbm(pbm, w, h);
    pages.push_back(std::move(px));
    std::remove(pbm.c_str());
  }
  std::remove(ps.c_str());
  rmdir(dir);
  return pages;
}

// The window x0..x1, y0..y1 of both rasters: '#' both, 'o' ours only, 'g'
// Ghostscript only.
std::string Picture(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& gs, int32_t w, int32_t x0,
                    int32_t y0, int32_t x1, int32_t y1) {
  std::string s = "x " + std::to_string(x0) + ".." + std::to_string(x1) + ", y " + std::to_string(y0) + ".." +
                  std::to_string(y1) + "\n";
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const bool in = x >= 0 && y >= 0 && x < w && size_t(y) * w + x < ours.size();
      const uint8_t a = in ? ours[size_t(y) * w + x] : 0, b = in ? gs[size_t(y) * w + x] : 0;
      s += a && b ? '#' : a ? 'o' : b ? 'g' : '.';
    }
    s += '\n';
  }
  return s;
}

class StrokeGhostscriptTest : public StrokeTest {
 protected:
  std::vector<uint8_t> Ours(const Case& c, int32_t segmentMode) {
    const std::vector<NamedPath> paths = Paths();
    RecordingClear(rec_);
    rec_->logFills = false;
    PDIRsetmatrix(state_, &Ctms()[c.ctm].m, nullptr);
    Line(c.width, c.cap, c.join, c.miterLimit);
    state_->line.flatness = kFlatness;
    Dash(c.phase, c.dash);
    PDIRnewpath(state_);
    for (const Seg& s : paths[c.path].path) {
      switch (s.op) {
        case 'm': EXPECT_EQ(PDIRmoveto(state_, s.p[0], s.p[1]), 0); break;
        case 'l': EXPECT_EQ(PDIRlineto(state_, s.p[0], s.p[1]), 0); break;
        case 'c': EXPECT_EQ(PDIRcurveto(state_, s.p[0], s.p[1], s.p[2], s.p[3], s.p[4], s.p[5]), 0); break;
        default: EXPECT_EQ(PDIRclosepath(state_), 0);
      }
    }
    // The operator's polygon fill, without its rectangle fast path: that one
    // keeps inclusive edges (checked by the known answers).
    PDIPathView v{};
    PDIGetPath(state_, &v);
    EXPECT_EQ(PDIStroke(state_, [](PDIState* s, const PDIPathPoint* p, int32_t n) { return PDIRstrokeFillCallback(s, p, n); },
                        &v, segmentMode),
              0);
    PDIRnewpath(state_);
    return RecordingCoverage(rec_);
  }
};

class StrokeGhostscriptModes : public StrokeGhostscriptTest, public ::testing::WithParamInterface<int32_t> {};

// Whole outlines, and every segment a polygon of its own (segment mode).
TEST_P(StrokeGhostscriptModes, StrokesMatchGhostscript) {
  KESH_NEED_TOOL(kesh_test::OnPath("gs"), "gs (ghostscript)");
  const std::vector<Case> cases = Cases();
  const std::vector<std::vector<uint8_t>> pages = Ghostscript(cases, kWidth, kHeight);
  ASSERT_EQ(pages.size(), cases.size());
  const int32_t w = kWidth, h = kHeight;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t>& gs = pages[i];
    ASSERT_EQ(gs.size(), size_t(w) * h);
    const std::vector<uint8_t> ours = Ours(c, GetParam());
    EXPECT_EQ(rec_->outside, 0);
    auto at = [&](const std::vector<uint8_t>& v, int32_t x, int32_t y) {
      return x >= 0 && y >= 0 && x < w && y < h ? v[size_t(y) * w + x] : uint8_t(0);
    };
    int64_t outline = 0, differ = 0, stray = 0, inked = 0, pinholes = 0, specks = 0;
    // Ghostscript measures dashes along its own flattening of curves, so a
    // dash end on a curve may sit up to two pixels from ours.
    bool curved = false;
    const std::vector<NamedPath> paths = Paths();
    for (const Seg& sg : paths[c.path].path) curved = curved || sg.op == 'c';
    const int32_t reach = (curved && !c.dash.empty()) ? 2 : 1;
    std::string strays, window;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t g = at(gs, x, y), o = at(ours, x, y);
        inked += g;
        if (g && (!at(gs, x - 1, y) || !at(gs, x + 1, y) || !at(gs, x, y - 1) || !at(gs, x, y + 1))) ++outline;
        if (g == o) continue;
        ++differ;
        bool bothIn = false, bothOut = false;
        for (int32_t dy = -reach; dy <= reach; ++dy)
          for (int32_t dx = -reach; dx <= reach; ++dx) {
            const uint8_t gg = at(gs, x + dx, y + dy), oo = at(ours, x + dx, y + dy);
            bothIn = bothIn || (gg && oo);
            bothOut = bothOut || (!gg && !oo);
          }
        // Ghostscript leaves the odd pinhole where its stroke pieces meet:
        // a pixel of ours inside ink on every side.
        if (o && bothIn && !bothOut && pinholes < 2) {
          ++pinholes;
          continue;
        }
        // A lone pixel, no ink of both around it: both tools draw slivers
        // (a dash a thousandth long with flat caps) as scattered pixels,
        // each after its own rounding.
        bool lone = true;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx)
            if (at(gs, x + dx, y + dy) && at(ours, x + dx, y + dy)) lone = false;
        if (lone && specks < 6) {
          ++specks;
          continue;
        }
        if (!bothIn || !bothOut) {
          if (stray < 8) strays += " (" + std::to_string(x) + ", " + std::to_string(y) + (o ? " ours" : " gs") + ")";
          if (stray == 0) window = Picture(ours, gs, w, x - 12, y - 8, x + 12, y + 8);
          ++stray;
        }
      }
    }
    EXPECT_GT(inked, 20);
    EXPECT_EQ(stray, 0) << strays << "\n" << window;
    EXPECT_LE(differ, outline + 4);
    RecordProperty("differ", int(differ));
  }
}

INSTANTIATE_TEST_SUITE_P(Stroke, StrokeGhostscriptModes, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return i.param ? "segments" : "whole"; });

}  // namespace
