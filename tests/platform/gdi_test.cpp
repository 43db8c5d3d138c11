// GDI over cairo: every check reads the drawn image back from a PNG with
// libpng and compares it with pixels computed here.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdiimage.h"
#include "tests/platform/gdi_testing.h"
#include "tests/printer_folder.h"

namespace {

using namespace kesh_test;

// Selects a pen and a brush for the scope and deletes them afterwards.
struct Tools {
  HDC dc;
  HPEN pen;
  HBRUSH brush;
  HGDIOBJ oldPen, oldBrush;
  // The previous pen and brush are kept because the destructor has to put them back. A Tools must
  // therefore end before the context it was given, which is why the tests declare it after the
  // Canvas, often in an inner block.
  Tools(HDC d, int style, int width, COLORREF penColor, COLORREF brushColor) : dc(d) {
    pen = CreatePen(style, width, penColor);
    brush = CreateSolidBrush(brushColor);
    oldPen = SelectObject(dc, pen);
    oldBrush = SelectObject(dc, brush);
  }
  ~Tools() {
    // The old objects go back first: DeleteObject refuses a pen or brush that is still selected,
    // and the two expectations below would then fail.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(brush));
  }
};

// These are COLORREFs, with red in the low byte, while an Image holds 0x00RRGGBB. Expected colours
// go through Px before they are compared with a pixel read back.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kPen = RGB(200, 10, 20);
constexpr COLORREF kBrush = RGB(30, 140, 250);

struct PixelRuleCase {
  const char* name;
  int penStyle, penWidth;
  std::function<void(HDC)> draw;
  // The expected colour of (x, y).
  std::function<COLORREF(int x, int y)> expected;
};

// Both ends are included, unlike the right and bottom of a GDI rectangle. Rectangle(2, 2, 6, 5) is
// therefore checked with In(x, 2, 5) and In(y, 2, 4).
bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

TEST(GdiPixelRules, ShapesAndLinesCoverExactlyGdisPixels) {
  const std::vector<PixelRuleCase> cases = {
      {"Rectangle(2,2,6,5) with a one-pixel pen", PS_SOLID, 1, [](HDC dc) { Rectangle(dc, 2, 2, 6, 5); },
       [](int x, int y) {
         // The shape is 4 x 3 pixels, so the pen's outline leaves just (3, 3) and (4, 3) for the
         // brush.
         if (!In(x, 2, 5) || !In(y, 2, 4)) return kWhite;
         return (x == 2 || x == 5 || y == 2 || y == 4) ? kPen : kBrush;
       }},
      {"Rectangle with its corners swapped", PS_SOLID, 1, [](HDC dc) { Rectangle(dc, 6, 5, 2, 2); },
       [](int x, int y) {
         // The expected picture is that of the case before: the corners are put in order before
         // the right and bottom edges are left out.
         if (!In(x, 2, 5) || !In(y, 2, 4)) return kWhite;
         return (x == 2 || x == 5 || y == 2 || y == 4) ? kPen : kBrush;
       }},
      {"Rectangle with a 3-pixel pen is centred on the one-pixel outline", PS_SOLID, 3,
       [](HDC dc) { Rectangle(dc, 4, 4, 12, 10); },
       [](int x, int y) {
         // The outline pixels 4..11 x 4..9 widened by one on each side (the
         // round joins reach the corner pixels too).
         if (!In(x, 3, 12) || !In(y, 3, 10)) return kWhite;
         // The pen covers columns 3..5 and 10..12 and rows 3..5 and 8..10, which leaves 6..9 x
         // 6..7 to the brush.
         return (In(x, 6, 9) && In(y, 6, 7)) ? kBrush : kPen;
       }},
      {"LineTo (0,0)->(4,0) leaves out its end", PS_SOLID, 1,
       [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 4, 0);
       },
       [](int x, int y) { return y == 0 && In(x, 0, 3) ? kPen : kWhite; }},
      {"LineTo upwards and diagonally", PS_SOLID, 1,
       [](HDC dc) {
         MoveToEx(dc, 3, 6, nullptr);
         LineTo(dc, 3, 1);
         MoveToEx(dc, 5, 5, nullptr);
         LineTo(dc, 9, 1);
       },
       [](int x, int y) {
         // The start pixel (3, 6) is drawn and the end (3, 1) is not, so the rows are 2..6. In the
         // same way the diagonal stops at (8, 2), one short of (9, 1).
         if (x == 3 && In(y, 2, 6)) return kPen;
         if (In(x, 5, 8) && y == 10 - x) return kPen;
         return kWhite;
       }},
      {"A shallow line steps once per column", PS_SOLID, 1,
       [](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         // For x = 0..7 the expected rows are 0, 0, 1, 1, 1, 1, 2, 2. At x = 2 the exact height is
         // one half, and (8 + 8) / 16 rounds it up to 1; at x = 6 it is one and a half, and (24 +
         // 8) / 16 gives 2.
         LineTo(dc, 8, 2);
       },
       [](int x, int y) {
         // y = round(x / 4), halves away from the start.
         if (In(x, 0, 7) && y == (2 * x * 2 + 8) / 16) return kPen;
         return kWhite;
       }},
      {"Polyline leaves out only its last point", PS_SOLID, 1,
       [](HDC dc) {
         // The corners (5, 1) and (5, 4) are painted as the start of the next segment. The final
         // point (1, 4) starts nothing and stays white, hence x from 2 on row 4.
         const POINT p[] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}};
         Polyline(dc, p, 4);
       },
       [](int x, int y) {
         if (y == 1 && In(x, 1, 4)) return kPen;
         if (x == 5 && In(y, 1, 3)) return kPen;
         if (y == 4 && In(x, 2, 5)) return kPen;
         return kWhite;
       }},
      {"A dotted pen: 3 on, 3 off in the background colour", PS_DOT, 1,
       [](HDC dc) {
         // In the default opaque mode the gaps of the pen are painted too. Columns 0..2 get the
         // pen, 3..5 this colour, and the pattern repeats every six pixels up to column 13.
         SetBkColor(dc, RGB(1, 2, 3));
         MoveToEx(dc, 0, 1, nullptr);
         LineTo(dc, 14, 1);
       },
       [](int x, int y) {
         if (y != 1 || x > 13) return kWhite;
         return x % 6 < 3 ? kPen : RGB(1, 2, 3);
       }},
      {"A dotted pen over a transparent background", PS_DOT, 1,
       [](HDC dc) {
         // With a transparent background the gaps leave the canvas as it was, so the same line
         // shows white between its dots.
         SetBkMode(dc, TRANSPARENT);
         MoveToEx(dc, 0, 1, nullptr);
         LineTo(dc, 14, 1);
       },
       [](int x, int y) { return y == 1 && x <= 13 && x % 6 < 3 ? kPen : kWhite; }},
      {"FillRect leaves out the right and bottom edge", PS_SOLID, 1,
       [](HDC dc) {
         RECT r = {1, 2, 4, 6};
         HBRUSH b = CreateSolidBrush(kBrush);
         FillRect(dc, &r, b);
         DeleteObject(b);
       },
       [](int x, int y) { return In(x, 1, 3) && In(y, 2, 5) ? kBrush : kWhite; }},
      {"FillRect with a system colour", PS_SOLID, 1,
       [](HDC dc) {
         RECT r = {0, 0, 2, 2};
         // A system colour can stand in for a brush handle as its index plus one; the added one
         // keeps index 0 apart from a null handle.
         FillRect(dc, &r, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
       },
       [](int x, int y) { return x < 2 && y < 2 ? GetSysColor(COLOR_HIGHLIGHT) : kWhite; }},
      {"A null pen: the rectangle is all brush", PS_NULL, 1, [](HDC dc) { Rectangle(dc, 2, 2, 6, 5); },
       [](int x, int y) { return In(x, 2, 5) && In(y, 2, 4) ? kBrush : kWhite; }},
  };
  for (const PixelRuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new canvas, since some cases change the background colour or mode of the
    // context and that would carry over to the next.
    Canvas canvas(16, 12);
    {
      Tools tools(canvas.dc, c.penStyle, c.penWidth, kPen, kBrush);
      c.draw(canvas.dc);
    }
    const Image image = canvas.Read();
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 12);
    // Counts mismatches so that at most five pixels are reported for a case; a shape that is off
    // by one would otherwise give dozens of failures.
    int wrong = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x)
        if (image.at(x, y) != Px(c.expected(x, y)) && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << image.at(x, y) << " not "
                        << Px(c.expected(x, y));
  }
}

TEST(GdiPixelRules, EllipsesAreSymmetricInTheirBox) {
  // The boxes mix odd and even sides and include one a single row high, because the centre of an
  // even side falls between two pixels and rounding there easily breaks the symmetry.
  for (int width : {1, 2, 3, 4, 5})
    for (const RECT box : {RECT{3, 2, 20, 13}, RECT{3, 2, 21, 14}, RECT{5, 5, 9, 6}, RECT{4, 3, 12, 22}}) {
      SCOPED_TRACE("pen " + std::to_string(width) + " box " + std::to_string(box.right - box.left) + "x" +
                   std::to_string(box.bottom - box.top));
      Canvas canvas(26, 26);
      {
        Tools tools(canvas.dc, PS_SOLID, width, kPen, kBrush);
        Ellipse(canvas.dc, box.left, box.top, box.right, box.bottom);
      }
      const Image image = canvas.Read();
      int ink = 0;
      for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 26; ++x) {
          const uint32_t v = image.at(x, y);
          // White pixels need no check of their own: if every inked pixel has its mirror image
          // inked alike, an inked pixel cannot face a white one.
          if (v == Px(kWhite)) continue;
          ++ink;
          // The mirror of a column about the box. For a box from 3 to 20 the columns are 3..19,
          // and x = 3 gives 3 + 20 - 1 - 3 = 19. The same sum serves the rows.
          const int mx = box.left + box.right - 1 - x, my = box.top + box.bottom - 1 - y;
          // The mirrored position must lie on the canvas before it is used to read a pixel. A wide
          // pen reaches outside the box, but by less than the margin left around it.
          ASSERT_TRUE(mx >= 0 && mx < 26 && my >= 0 && my < 26);
          EXPECT_EQ(image.at(mx, y), v) << x << "," << y;
          EXPECT_EQ(image.at(x, my), v) << x << "," << y;
          if (width == 1) {
            // The one-pixel outline stays in the box and touches its four sides.
            EXPECT_TRUE(In(x, box.left, box.right - 1) && In(y, box.top, box.bottom - 1)) << x << "," << y;
          }
        }
      EXPECT_GT(ink, 0);
      if (width == 1) {
        // The middle row and column of the box, where the outline has to touch the sides. For rows
        // 2..12 this is (2 + 13 - 1) / 2 = 7; with an even number of pixels it is the first of the
        // two middle ones.
        const int cy = (box.top + box.bottom - 1) / 2, cx = (box.left + box.right - 1) / 2;
        EXPECT_EQ(image.at(box.left, cy), Px(kPen));
        EXPECT_EQ(image.at(box.right - 1, cy), Px(kPen));
        EXPECT_EQ(image.at(cx, box.top), Px(kPen));
        EXPECT_EQ(image.at(cx, box.bottom - 1), Px(kPen));
      }
    }
}

// Pixel centres inside the ellipse of the box.
bool InBoxEllipse(int x, int y, const RECT& b) {
  // A pixel counts by its centre, at + 0.5, scaled to a unit circle. For the box (3, 4, 27, 19)
  // the centre is (15, 11.5) and the radii are 12 and 7.5: pixel (15, 4) gives about 0.87 and is
  // inside, pixel (3, 4) gives about 1.79 and is outside. The box must not be empty, as the radii
  // divide.
  const double cx = (b.left + b.right) / 2.0, cy = (b.top + b.bottom) / 2.0;
  const double rx = (b.right - b.left) / 2.0, ry = (b.bottom - b.top) / 2.0;
  const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

TEST(GdiRegions, AnEllipticClipKeepsInkInsideTheEllipse) {
  const RECT box = {3, 4, 27, 19};
  Canvas canvas(30, 24);
  HRGN clip = CreateEllipticRgn(box.left, box.top, box.right, box.bottom);
  // The return value tells the shape of the clip: an ellipse is no plain rectangle, so it is
  // COMPLEXREGION, and clearing the clip later reports SIMPLEREGION.
  EXPECT_EQ(SelectClipRgn(canvas.dc, clip), COMPLEXREGION);
  DeleteObject(clip);  // the context keeps its own copy
  {
    Tools tools(canvas.dc, PS_SOLID, 5, kPen, kBrush);
    // The rectangle and the diagonal both cover far more than the ellipse, so that ink outside it
    // would show wherever the clip failed.
    Rectangle(canvas.dc, 0, 0, 30, 24);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 30, 24);
  }
  const Image image = canvas.Read();
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x)
      if (!InBoxEllipse(x, y, box)) {
        EXPECT_EQ(image.at(x, y), Px(kWhite)) << x << "," << y;
      }
  // Inside, the brush and the line are there.
  EXPECT_EQ(image.at(15, 8), Px(kBrush));
  // The line runs from (0, 0) to (30, 24) and passes through (15, 12). Pixel (15, 8) lies about
  // three pixels from it, beyond half the width of the pen, and so still shows the brush.
  EXPECT_EQ(image.at(15, 12), Px(kPen));
  // The ellipse's pixels are the same as Ellipse's with a one-pixel pen.
  EXPECT_EQ(SelectClipRgn(canvas.dc, nullptr), SIMPLEREGION);
  Canvas reference(30, 24);
  {
    // Pen and brush share one colour here, so the whole ellipse, outline and inside, can be
    // compared with InBoxEllipse by a single test.
    Tools tools(reference.dc, PS_SOLID, 1, kPen, kPen);
    Ellipse(reference.dc, box.left, box.top, box.right, box.bottom);
  }
  const Image ellipse = reference.Read();
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x) EXPECT_EQ(ellipse.at(x, y) == Px(kPen), InBoxEllipse(x, y, box)) << x << "," << y;
}

TEST(GdiRegions, CombinedRegionsFillAndClip) {
  struct Case {
    int mode;
    int type;
    std::function<bool(int, int)> inside;
  };
  // a = 2..9 x 2..7, b = 6..13 x 4..9
  auto inA = [](int x, int y) { return In(x, 2, 9) && In(y, 2, 7); };
  // The overlap is 6..9 x 4..7, itself a rectangle, so RGN_AND reports SIMPLEREGION. The union,
  // the exclusive or and the difference are not rectangles and report COMPLEXREGION.
  auto inB = [](int x, int y) { return In(x, 6, 13) && In(y, 4, 9); };
  const std::vector<Case> cases = {
      {RGN_AND, SIMPLEREGION, [&](int x, int y) { return inA(x, y) && inB(x, y); }},
      {RGN_OR, COMPLEXREGION, [&](int x, int y) { return inA(x, y) || inB(x, y); }},
      {RGN_XOR, COMPLEXREGION, [&](int x, int y) { return inA(x, y) != inB(x, y); }},
      {RGN_DIFF, COMPLEXREGION, [&](int x, int y) { return inA(x, y) && !inB(x, y); }},
      {RGN_COPY, SIMPLEREGION, inA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // CombineRgn writes into an existing region, so r has to be created first; its empty rectangle
    // is replaced by the result.
    HRGN a = CreateRectRgn(2, 2, 10, 8), b = CreateRectRgn(6, 4, 14, 10), r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.type);
    // The same region is tried in two ways, filled directly and used as a clip for a full-canvas
    // fill, and both must give the same pixels.
    Canvas filled(16, 12), clipped(16, 12);
    HBRUSH brush = CreateSolidBrush(kBrush);
    EXPECT_TRUE(FillRgn(filled.dc, r, brush));
    SelectClipRgn(clipped.dc, r);
    RECT all = {0, 0, 16, 12};
    FillRect(clipped.dc, &all, brush);
    DeleteObject(brush);
    const Image one = filled.Read(), two = clipped.Read();
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint32_t want = Px(c.inside(x, y) ? kBrush : kWhite);
        EXPECT_EQ(one.at(x, y), want) << x << "," << y;
        EXPECT_EQ(two.at(x, y), want) << x << "," << y;
      }
    // Deleting r succeeds even though it was chosen as a clip, because the context works with its
    // own copy.
    for (HRGN h : {a, b, r}) EXPECT_TRUE(DeleteObject(h));
  }
}

// A top-down 32-bit DIB of random pixels.
struct RandomDib {
  BITMAPINFO info{};
  std::vector<uint32_t> bits;
  // The negative height makes the DIB top-down, so bits[0] is the top left pixel and at() needs no
  // flip. The seed fixes the sequence, which gives a test the same pixels in each run.
  RandomDib(int w, int h, unsigned seed) {
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::mt19937 random(seed);
    // The top byte is cleared because an Image has zero there. The values can then be compared
    // with a picture read back, without conversion.
    for (int i = 0; i < w * h; ++i) bits.push_back(random() & 0xFFFFFF);
  }
  uint32_t at(int x, int y) const { return bits[size_t(y) * info.bmiHeader.biWidth + x]; }
};

TEST(GdiRasterOperations, BitBltEqualsTheBitwiseResult) {
  const int w = 23, h = 17;
  const RandomDib src(w, h, 1), dst(w, h, 2);
  struct Rop {
    DWORD code;
    // Works out one pixel from the source s and the destination d, in the same 0x00RRGGBB form in
    // which both are stored.
    uint32_t (*apply)(uint32_t s, uint32_t d);
  };
  const Rop rops[] = {
      {SRCCOPY, [](uint32_t s, uint32_t) { return s; }},
      {SRCAND, [](uint32_t s, uint32_t d) { return s & d; }},
      {SRCPAINT, [](uint32_t s, uint32_t d) { return s | d; }},
      {SRCINVERT, [](uint32_t s, uint32_t d) { return s ^ d; }},
  };
  for (const Rop& rop : rops) {
    SCOPED_TRACE(rop.code);
    // Canvas a holds the source and b the destination. Both are refilled for each operation,
    // because BitBlt overwrites b.
    Canvas a(w, h), b(w, h);
    ASSERT_EQ(StretchDIBits(a.dc, 0, 0, w, h, 0, 0, w, h, src.bits.data(), &src.info, DIB_RGB_COLORS, SRCCOPY), h);
    ASSERT_EQ(StretchDIBits(b.dc, 0, 0, w, h, 0, 0, w, h, dst.bits.data(), &dst.info, DIB_RGB_COLORS, SRCCOPY), h);
    ASSERT_TRUE(BitBlt(b.dc, 0, 0, w, h, a.dc, 0, 0, rop.code));
    const Image image = b.Read();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(image.at(x, y), rop.apply(src.at(x, y), dst.at(x, y))) << x << "," << y;
  }
}

TEST(GdiRasterOperations, StretchDIBitsAppliesTheOperationsToo) {
  // The mask-then-image pair of a transparent picture: SRCAND then SRCPAINT.
  const int w = 9, h = 7;
  const RandomDib image(w, h, 3);
  std::vector<uint32_t> mask(w * h), picture(w * h);
  for (int i = 0; i < w * h; ++i) {
    // This makes pixels 0, 3, 6 and so on transparent and the rest opaque: i = 1 gives 7 % 3 = 1,
    // i = 3 gives 21 % 3 = 0.
    const bool opaque = (i * 7) % 3 != 0;
    mask[i] = opaque ? 0 : 0xFFFFFF;
    // The picture has to be black where the mask is white. SRCPAINT would otherwise mix its colour
    // into the background that SRCAND has kept.
    picture[i] = opaque ? image.bits[i] : 0;
  }
  Canvas canvas(w, h, RGB(12, 200, 99));
  BITMAPINFO info = image.info;
  StretchDIBits(canvas.dc, 0, 0, w, h, 0, 0, w, h, mask.data(), &info, DIB_RGB_COLORS, SRCAND);
  StretchDIBits(canvas.dc, 0, 0, w, h, 0, 0, w, h, picture.data(), &info, DIB_RGB_COLORS, SRCPAINT);
  const Image out = canvas.Read();
  for (int i = 0; i < w * h; ++i)
    EXPECT_EQ(out.pixels[i], mask[i] ? Px(RGB(12, 200, 99)) : image.bits[i]) << i;
}

TEST(GdiRasterOperations, StretchBltMirrorsAndTakesTheNearestPixel) {
  const int w = 11, h = 8;
  const RandomDib src(w, h, 4);
  Canvas from(w, h);
  StretchDIBits(from.dc, 0, 0, w, h, 0, 0, w, h, src.bits.data(), &src.info, DIB_RGB_COLORS, SRCCOPY);
  {
    // Negative extents: (x, y) lands at (w - 1 - x, h - 1 - y).
    Canvas to(w, h);
    // The destination starts at the far corner (w, h) and runs back by w and h, so that the
    // mirrored picture fills exactly columns 0..w - 1 and rows 0..h - 1.
    ASSERT_TRUE(StretchBlt(to.dc, w, h, -w, -h, from.dc, 0, 0, w, h, SRCCOPY));
    const Image image = to.Read();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(image.at(w - 1 - x, h - 1 - y), src.at(x, y));
  }
  {
    // Twice the size: each source pixel becomes a 2 x 2 block.
    Canvas to(2 * w, 2 * h);
    ASSERT_TRUE(StretchBlt(to.dc, 0, 0, 2 * w, 2 * h, from.dc, 0, 0, w, h, SRCCOPY));
    const Image image = to.Read();
    // Integer division maps columns 0 and 1 to source column 0, 2 and 3 to column 1, and so on; no
    // colours are blended.
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) EXPECT_EQ(image.at(x, y), src.at(x / 2, y / 2));
  }
  {
    // A third of the width: the middle pixel of each group of three.
    Canvas to(3, h);
    // Nine source columns go into three. The centre of target column 0 falls at 0.5 * 3 = 1.5,
    // which is source column 1; the next two take columns 4 and 7.
    ASSERT_TRUE(StretchBlt(to.dc, 0, 0, 3, h, from.dc, 0, 0, 9, h, SRCCOPY));
    const Image image = to.Read();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(image.at(x, y), src.at(3 * x + 1, y));
  }
}

TEST(GdiBitmaps, BottomUpAndPalettedDibs) {
  // 2 x 2, 24 bits, bottom-up: the first row in memory is the bottom row.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const BYTE bits24[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0,   // bottom row, padded to 8
                         0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0, 0};  // top row
  Canvas canvas(2, 2);
  ASSERT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits24, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  Image image = canvas.Read();
  // The bytes of a pixel are blue, green, red, so 01 02 03 reads as 0x030201. It belongs to the
  // first stored row, which is y = 1 because the height is positive.
  EXPECT_EQ(image.at(0, 1), 0x030201u);
  EXPECT_EQ(image.at(1, 1), 0x060504u);
  EXPECT_EQ(image.at(0, 0), 0x090807u);
  EXPECT_EQ(image.at(1, 0), 0x0C0B0Au);
  // 1 bit per pixel with a two-colour table.
  struct {
    // The colour table has to follow the header directly, as it does in a BITMAPINFO, which itself
    // has room for one colour. That is why the struct can be passed by a cast.
    BITMAPINFOHEADER header;
    RGBQUAD colors[2];
  } mono = {{sizeof(BITMAPINFOHEADER), 3, -1, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 255, 0}, {255, 0, 0, 0}}};
  // The leftmost pixel is the highest bit: 0xA0 starts 1, 0, 1. Colour 1 is stored as {255, 0, 0},
  // blue first, and reads as 0x0000FF; colour 0 is red.
  const BYTE bits1[] = {0xA0, 0, 0, 0};  // 1 0 1
  Canvas small(3, 1);
  ASSERT_EQ(StretchDIBits(small.dc, 0, 0, 3, 1, 0, 0, 3, 1, bits1, reinterpret_cast<BITMAPINFO*>(&mono),
                          DIB_RGB_COLORS, SRCCOPY),
            1);
  image = small.Read();
  EXPECT_EQ(image.at(0, 0), 0x0000FFu);
  EXPECT_EQ(image.at(1, 0), 0xFF0000u);
  EXPECT_EQ(image.at(2, 0), 0x0000FFu);
  // Formats it does not read are refused.
  info.bmiHeader.biBitCount = 16;
  EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits24, &info, DIB_RGB_COLORS, SRCCOPY), 0);
  // The depth goes back to 24 so that the compression is the one reason left for the second
  // refusal.
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = 1;
  EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits24, &info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST(GdiBitmaps, AMemoryContextReadsBackPixelForPixel) {
  const int w = 37, h = 29;
  const RandomDib src(w, h, 5);
  Canvas canvas(w, h);
  StretchDIBits(canvas.dc, 0, 0, w, h, 0, 0, w, h, src.bits.data(), &src.info, DIB_RGB_COLORS, SRCCOPY);
  {
    Tools tools(canvas.dc, PS_SOLID, 2, kPen, kBrush);
    Ellipse(canvas.dc, 5, 5, 30, 20);
  }
  const Image first = canvas.Read();
  ASSERT_EQ(first.width, w);
  ASSERT_EQ(first.height, h);
  // The ellipse fills columns 5..29 and rows 5..19, and its pen may reach a little beyond. Pixels
  // outside 4..31 x 4..21 must still be the random source, bit for bit.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y < 4 || x < 4 || y > 21 || x > 31) {
        EXPECT_EQ(first.at(x, y), src.at(x, y));
      }
  // The PNG, drawn back into a second context, gives the same PNG again.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  Canvas second(w, h);
  // An Image keeps its rows top-down as 32-bit values without padding, which is just what the
  // header above describes, so its pixels serve directly as DIB bits.
  StretchDIBits(second.dc, 0, 0, w, h, 0, 0, w, h, first.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(second.Read().pixels, first.pixels);
}

TEST(GdiObjects, SelectionStockObjectsAndDeletion) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 3);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 3);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ASSERT_NE(old, nullptr);
  // A bitmap is in one memory context at a time; a selected object stays alive.
  HDC other = CreateCompatibleDC(nullptr);
  // The bitmap is still in dc, so the second context refuses it and the deletion below fails as
  // well. It can be deleted further down, once dc has its default bitmap back.
  EXPECT_EQ(SelectObject(other, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  HPEN pen = CreatePen(PS_SOLID, 1, kPen);
  // SelectObject returns what it replaces, here the black pen a new context starts with. That
  // return value is how a caller gets the old object to restore.
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  EXPECT_FALSE(DeleteObject(pen));
  // Selecting another pen frees the first one: its deletion now succeeds, and a second deletion of
  // the same handle reports failure.
  EXPECT_EQ(SelectObject(dc, GetStockObject(NULL_PEN)), pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));
  // Deleting a stock object reports success but takes nothing away, as the next line shows.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
  EXPECT_EQ(CreatePen(7, 1, 0), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(dc, 0, 5), nullptr);
  // A memory context is as wide as the bitmap selected into it, so the answer is 4 here and 1
  // after the default bitmap is back.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4);
  SelectObject(dc, old);  // the default 1 x 1 bitmap
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1);
  EXPECT_TRUE(DeleteObject(bitmap));
  // Deleting the context releases what it held.
  HBRUSH brush = CreateSolidBrush(kBrush);
  // The brush is left selected on purpose. Deleting the context lets go of it, and only then can
  // the brush be deleted.
  SelectObject(other, brush);
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(dc));
  // Once deleted, the handle is dead: a second deletion, setting a colour and drawing each return
  // their own failure value.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
  EXPECT_FALSE(Rectangle(dc, 0, 0, 1, 1));
}

TEST(GdiObjects, FarAwayCoordinatesAndHugeSizesCostNothing) {
  // Each call here would take minutes or all memory if it walked its whole
  // extent; only the pixels on the bitmap are visited.
  const int big = 0x7FFFFFF0;
  Canvas canvas(20, 10);
  {
    Tools tools(canvas.dc, PS_DOT, 1, kPen, kBrush);
    MoveToEx(canvas.dc, -big, 5, nullptr);
    EXPECT_TRUE(LineTo(canvas.dc, big, 5));
    EXPECT_TRUE(Rectangle(canvas.dc, -big, -big, big, big));
    EXPECT_TRUE(Ellipse(canvas.dc, -big, -big, big, big));
    RECT huge = {-big, -big, big, big};
    EXPECT_TRUE(DrawFocusRect(canvas.dc, &huge));
  }
  {
    Tools tools(canvas.dc, PS_SOLID, 5, kPen, kBrush);
    // The bottom edge would be drawn around row 19 and the sides near plus and minus big, all off
    // the 20 x 10 bitmap.
    EXPECT_TRUE(Rectangle(canvas.dc, -big, 1, big, 20));
  }
  Image image = canvas.Read();
  // The wide outline's top edge (rows 0..3, the pen centred on row 1) crosses
  // the whole bitmap, the brush below it; the other edges are off the bitmap.
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_EQ(image.at(x, y), Px(y <= 3 ? kPen : kBrush)) << x << "," << y;
  RECT huge = {-big, -big, big, big};
  FillRect(canvas.dc, &huge, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  // The wide outline and brush drawn before must be gone entirely, so a fill clipped to the wrong
  // part of the bitmap would show here.
  for (uint32_t p : canvas.Read().pixels) EXPECT_EQ(p, 0u);
  // Stretches with extreme extents, from the bitmap onto itself.
  EXPECT_TRUE(StretchBlt(canvas.dc, -big, -big, big, big, canvas.dc, 0, 0, 20, 10, SRCCOPY));
  EXPECT_TRUE(StretchBlt(canvas.dc, 0, 0, 20, 10, canvas.dc, -big, -big, big, big, SRCCOPY));
  EXPECT_TRUE(StretchBlt(canvas.dc, big, big, -big, -big, canvas.dc, 0, 0, 20, 10, SRCINVERT));
  HRGN region = CreateEllipticRgn(-big, -big, big, big);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(SelectClipRgn(canvas.dc, region), SIMPLEREGION);  // the part within reach is all of it
  DeleteObject(region);
  SelectClipRgn(canvas.dc, nullptr);
  {
    Tools tools(canvas.dc, PS_SOLID, 3, kPen, kBrush);
    EXPECT_TRUE(Arc(canvas.dc, -big, -big, big, big, big, 0, 0, -big));
    const POINT far[] = {{-big, -big}, {big, big}, {-big, big}};
    EXPECT_TRUE(Polyline(canvas.dc, far, 3));
    EXPECT_TRUE(TextOutW(canvas.dc, big, big, u"far", 3));
    // A path is used up by the call that takes it, so it is built anew for each round: first to be
    // stroked and filled, then to become the clip.
    for (bool clip : {false, true}) {
      BeginPath(canvas.dc);
      Rectangle(canvas.dc, -big, -big, big, big);
      Ellipse(canvas.dc, -big, -big, big, big);
      EndPath(canvas.dc);
      EXPECT_TRUE(clip ? SelectClipPath(canvas.dc, RGN_COPY) : StrokeAndFillPath(canvas.dc));
    }
  }
  // This size would need more than a thousand million pixels. The next one is just 40000 pixels in
  // all, so it is refused for the length of its side and not for its memory.
  EXPECT_EQ(CreateCompatibleBitmap(canvas.dc, 32767, 32767), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(canvas.dc, 40000, 1), nullptr);
}

TEST(GdiFocus, DrawFocusRectInvertsEveryOtherEdgePixelAndUndoesItself) {
  Canvas canvas(12, 10, RGB(10, 20, 30));
  RECT r = {2, 1, 9, 8};
  ASSERT_TRUE(DrawFocusRect(canvas.dc, &r));
  const Image once = canvas.Read();
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      // The right and bottom of the rectangle are left out as usual, which puts the edge on
      // columns 2 and 8 and rows 1 and 7.
      const bool edge = In(x, 2, 8) && In(y, 1, 7) && (x == 2 || x == 8 || y == 1 || y == 7);
      // The pattern follows the coordinates: (2, 1) has an odd sum and stays, (3, 1) has an even
      // one and is inverted, from 0x0A141E to 0xF5EBE1.
      const uint32_t want = edge && (x + y) % 2 == 0 ? (0x0A141E ^ 0xFFFFFF) : 0x0A141E;
      EXPECT_EQ(once.at(x, y), want) << x << "," << y;
    }
  // Inverting the same pixels again gives the old colours back, so the same rectangle has to be
  // passed for the focus mark to vanish.
  DrawFocusRect(canvas.dc, &r);
  for (uint32_t p : canvas.Read().pixels) EXPECT_EQ(p, 0x0A141Eu);
}

TEST(GdiNumbers, MulDivRoundsAndRefusesAZeroDivisor) {
  // Halves round away from zero: 7 * 3 / 2 is 10.5 and gives 11, and -10.5 gives -11. A zero
  // divisor and a result too large for an int both give -1. The last case has a product far beyond
  // 32 bits but a result that fits, so the product must be kept in a wider type.
  struct Case {
    int a, b, c, want;
  } cases[] = {
      {7, 3, 0, -1}, {7, 3, 2, 11},  {-7, 3, 2, -11}, {7, -3, 2, -11}, {-7, -3, -2, -11}, {1, 1, 3, 0},
      {2, 1, 3, 1},  {5, 1, 10, 1},  {4, 1, 10, 0},   {100, 600, 254, 236},
      {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiNumbers, SystemColoursAreAFixedTable) {
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), RGB(255, 255, 255));
  // An index outside the table gives 0. That is also the value of black, as for COLOR_WINDOWTEXT,
  // so a caller cannot tell the two apart by the result.
  EXPECT_EQ(GetSysColor(-1), 0u);
  EXPECT_EQ(GetSysColor(99), 0u);
}

TEST(GdiPrinter, ExtEscapeIsRecordedWithItsBytes) {
  kesh_test::FixturePrinter printer("kesh-xps");
  HDC dc = CreateDCW(u"WINSPOOL", u"kesh-xps", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  // The zero in the middle shows that the input is taken by its length and not as a string that
  // ends at the first zero.
  const char first[] = {1, 2, 3, 0, 5};
  EXPECT_GT(ExtEscape(dc, 0x20011, sizeof first, first, 0, nullptr), 0);
  EXPECT_GT(ExtEscape(dc, 0x20014, 0, nullptr, 0, nullptr), 0);
  // The escapes come back in the order in which they were sent, and one sent without input is kept
  // with an empty vector.
  const std::vector<KeshGdiEscape> escapes = KeshGdiEscapes(dc);
  ASSERT_EQ(escapes.size(), 2u);
  EXPECT_EQ(escapes[0].escape, 0x20011);
  EXPECT_EQ(escapes[0].input, (std::vector<BYTE>{1, 2, 3, 0, 5}));
  EXPECT_EQ(escapes[1].escape, 0x20014);
  EXPECT_TRUE(escapes[1].input.empty());
  // The metrics are still the printer's, and drawing on it changes nothing.
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 600);
  EXPECT_TRUE(Rectangle(dc, 0, 0, 10, 10));
  // A negative length is refused with 0 even though the pointer is good.
  EXPECT_EQ(ExtEscape(dc, 0x20012, -1, first, 0, nullptr), 0);
  DeleteDC(dc);
  // A memory context takes no escapes.
  HDC memory = CreateCompatibleDC(nullptr);
  EXPECT_EQ(ExtEscape(memory, 0x20011, sizeof first, first, 0, nullptr), 0);
  EXPECT_TRUE(KeshGdiEscapes(memory).empty());
  DeleteDC(memory);
}


// ---- paths and arcs ----

TEST(GdiPaths, FillModesAndArcDirections) {
  // Two nested squares drawn the same way round: the alternate rule leaves
  // the inner one empty, the winding rule fills it.
  for (int mode : {ALTERNATE, WINDING}) {
    SCOPED_TRACE(mode);
    Canvas canvas(20, 20);
    // The pen is a null pen, as the filling alone is under test here.
    Tools tools(canvas.dc, PS_NULL, 1, kPen, kBrush);
    SetPolyFillMode(canvas.dc, mode);
    ASSERT_TRUE(BeginPath(canvas.dc));
    for (const RECT r : {RECT{2, 2, 18, 18}, RECT{6, 6, 14, 14}}) {
      MoveToEx(canvas.dc, r.left, r.top, nullptr);
      LineTo(canvas.dc, r.right, r.top);
      LineTo(canvas.dc, r.right, r.bottom);
      LineTo(canvas.dc, r.left, r.bottom);
      // Closing the square ends the figure, so that the next MoveToEx begins a separate one and no
      // line joins the two squares.
      CloseFigure(canvas.dc);
    }
    ASSERT_TRUE(EndPath(canvas.dc));
    ASSERT_TRUE(FillPath(canvas.dc));
    EXPECT_FALSE(FillPath(canvas.dc));  // the path is used up
    const Image image = canvas.Read();
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        // The path runs along pixel borders, so the square from 2 to 18 fills pixels 2..17 and the
        // one from 6 to 14 fills 6..13.
        const bool outer = In(x, 2, 17) && In(y, 2, 17), inner = In(x, 6, 13) && In(y, 6, 13);
        const bool filled = outer && (mode == WINDING || !inner);
        EXPECT_EQ(image.at(x, y), Px(filled ? kBrush : kWhite)) << x << "," << y;
      }
  }
  // An arc from the right of a circle to its top: counter-clockwise it is the
  // short quarter up and right, clockwise the long way round.
  for (int direction : {AD_COUNTERCLOCKWISE, AD_CLOCKWISE}) {
    SCOPED_TRACE(direction);
    Canvas canvas(40, 40);
    Tools tools(canvas.dc, PS_SOLID, 1, kPen, kBrush);
    SetArcDirection(canvas.dc, direction);
    // The last four numbers are two points that fix where the arc starts and ends: (35, 20) at the
    // right of the circle and (20, 5) at its top. The direction set above decides which way it
    // runs between them.
    ASSERT_TRUE(Arc(canvas.dc, 5, 5, 35, 35, 35, 20, 20, 5));
    const Image image = canvas.Read();
    int quadrant[4] = {0, 0, 0, 0};  // up-right, up-left, down-left, down-right
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        if (image.at(x, y) == Px(kWhite)) continue;
        EXPECT_EQ(image.at(x, y), Px(kPen));
        // Pixels near the axes are not counted, because the ends of the arc lie there and a pixel
        // of rounding could put ink in the neighbouring quarter.
        if (std::abs(x - 20) < 3 || std::abs(y - 20) < 3) continue;  // near the axes
        // Rows grow downwards, so y < 20 is the upper half. The index runs counter-clockwise from
        // up-right: 0, then up-left 1, down-left 2, down-right 3.
        ++quadrant[x >= 20 ? (y < 20 ? 0 : 3) : (y < 20 ? 1 : 2)];
      }
    if (direction == AD_COUNTERCLOCKWISE) {
      EXPECT_GT(quadrant[0], 10);
      EXPECT_EQ(quadrant[1] + quadrant[2] + quadrant[3], 0);
    } else {
      EXPECT_EQ(quadrant[0], 0);
      EXPECT_GT(quadrant[1], 10);
      EXPECT_GT(quadrant[2], 10);
      EXPECT_GT(quadrant[3], 10);
    }
  }
}

TEST(GdiPaths, APathAsTheClip) {
  Canvas canvas(20, 20);
  BeginPath(canvas.dc);
  // No pixel centre lies on the slanted side.
  const POINT triangle[] = {{2, 2}, {20, 2}, {2, 15}, {2, 2}};
  // While a path is open the call adds to it and draws nothing, and EndPath must close it before
  // SelectClipPath can use it.
  Polyline(canvas.dc, triangle, 4);
  EndPath(canvas.dc);
  ASSERT_TRUE(SelectClipPath(canvas.dc, RGN_COPY));
  RECT all = {0, 0, 20, 20};
  HBRUSH brush = CreateSolidBrush(kBrush);
  FillRect(canvas.dc, &all, brush);
  DeleteObject(brush);
  const Image image = canvas.Read();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      // The slanted side runs from (20, 2) to (2, 15). Pixel (10, 8) gives 8.5 / 18 + 6.5 / 13,
      // about 0.97, and is inside; its neighbour (11, 8) gives about 1.03 and is outside.
      const bool inside = cx > 2 && cy > 2 && (cx - 2) / 18 + (cy - 2) / 13 < 1;
      EXPECT_EQ(image.at(x, y), Px(inside ? kBrush : kWhite)) << x << "," << y;
    }
}

// ---- text ----

struct FontScope {
  HDC dc;
  HFONT font;
  HGDIOBJ old;
  // A negative height is the size of the em, a positive one that of the whole cell. The escapement
  // is in tenths of a degree, so 900 is a quarter turn counter-clockwise.
  FontScope(HDC d, const char16_t* face, LONG height, LONG weight = FW_NORMAL, LONG escapement = 0) : dc(d) {
    LOGFONTW log{};
    log.lfHeight = height;
    log.lfWeight = weight;
    log.lfEscapement = log.lfOrientation = escapement;
    std::u16string name(face);
    // The copy leaves out the terminator; the zeroed LOGFONTW supplies it. The name must therefore
    // be shorter than the lfFaceName array.
    std::copy(name.begin(), name.end(), log.lfFaceName);
    font = CreateFontIndirectW(&log);
    old = SelectObject(dc, font);
  }
  ~FontScope() {
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(font));
  }
};

struct InkBox {
  // The start values are turned inside out, so the first ink pixel sets all four sides through min
  // and max. Without ink, count stays 0 and the sides mean nothing.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;  // inclusive
};

// The box of every pixel that is not the background; each must be `ink`.
InkBox Ink(const Image& image, uint32_t background, uint32_t ink) {
  InkBox box;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint32_t v = image.at(x, y);
      if (v == background) continue;
      // Demanding the exact colour also rules out smoothed edges, whose blended pixels would be
      // neither ink nor background.
      EXPECT_EQ(v, ink) << x << "," << y;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      ++box.count;
    }
  return box;
}

TEST(GdiText, EveryInkPixelHasTheTextColour) {
  // The last name is in no font table, so the test also needs an unknown face to be replaced by
  // one that draws.
  for (const char16_t* face : {u"Tahoma", u"Times New Roman", u"No Such Face"})
    for (LONG weight : {FW_NORMAL, FW_BOLD}) {
      Canvas canvas(160, 40);
      FontScope font(canvas.dc, face, -18, weight);
      // Otherwise TextOutW would fill the cell with the background colour; transparent mode keeps
      // the canvas itself around the letters.
      SetBkMode(canvas.dc, TRANSPARENT);
      SetTextColor(canvas.dc, RGB(10, 120, 230));
      ASSERT_TRUE(TextOutW(canvas.dc, 4, 4, u"Paper Size: A4 @&%", 18));
      const InkBox box = Ink(canvas.Read(), Px(kWhite), Px(RGB(10, 120, 230)));
      EXPECT_GT(box.count, 100);
    }
}

TEST(GdiText, AlignmentPlacesTheInkAroundTheReferencePoint) {
  const int x = 80, y = 30;
  Canvas canvas(160, 60);
  FontScope font(canvas.dc, u"Tahoma", -20);
  SetBkMode(canvas.dc, TRANSPARENT);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(canvas.dc, &tm));
  struct Case {
    UINT align;
    // Gets the box of the ink that the alignment produced and compares it with the reference point
    // and the metrics.
    std::function<void(const InkBox&)> check;
  };
  const std::vector<Case> cases = {
      {TA_CENTER | TA_TOP,
       [&](const InkBox& b) {
         // Centred on x within a pixel; the ink starts below the top.
         EXPECT_LE(std::abs((b.left + b.right + 1) - 2 * x), 2) << b.left << ".." << b.right;
         EXPECT_GE(b.top, y);
         EXPECT_LT(b.bottom, y + tm.tmHeight);
       }},
      {TA_LEFT | TA_BASELINE,
       [&](const InkBox& b) {
         // The first letter may start a little to the right of the reference point, because a
         // glyph has some space of its own on its left side; it must not start before it.
         EXPECT_GE(b.left, x);
         EXPECT_LE(b.left, x + 3);
         EXPECT_EQ(b.bottom, y - 1);  // "HOH" sits on the baseline
       }},
      {TA_RIGHT | TA_BOTTOM,
       [&](const InkBox& b) {
         // The text ends at x, so its last ink lies left of it. The bottom of the cell is at y,
         // which puts the baseline higher by the descent, and "HOH" has nothing below that.
         EXPECT_LT(b.right, x);
         EXPECT_GE(b.right, x - 4);
         EXPECT_LT(b.bottom, y - tm.tmDescent + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.align);
    RECT all = {0, 0, 160, 60};
    // The cases share one canvas, so the text of the case before has to be painted over; its ink
    // would widen the box.
    FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextAlign(canvas.dc, c.align);
    ASSERT_TRUE(TextOutW(canvas.dc, x, y, u"HOH", 3));
    c.check(Ink(canvas.Read(), Px(kWhite), 0));
  }
}

TEST(GdiText, AnOpaqueBackgroundFillsTheCellOfTheExtent) {
  Canvas canvas(120, 40);
  FontScope font(canvas.dc, u"Times New Roman", 24);
  SetBkColor(canvas.dc, RGB(250, 240, 0));
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc, u"Watermark", 9, &extent));
  EXPECT_EQ(extent.cy, 24);  // a positive height is the cell
  ASSERT_TRUE(TextOutW(canvas.dc, 5, 6, u"Watermark", 9));
  const Image image = canvas.Read();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      // The extent and the painted cell must agree to the pixel: the cell starts at the point
      // given to TextOutW and is extent.cx wide and extent.cy high.
      const bool cell = In(x, 5, 5 + extent.cx - 1) && In(y, 6, 6 + extent.cy - 1);
      if (cell) {
        EXPECT_TRUE(image.at(x, y) == 0 || image.at(x, y) == Px(RGB(250, 240, 0))) << x << "," << y;
      } else {
        EXPECT_EQ(image.at(x, y), Px(kWhite)) << x << "," << y;
      }
    }
}

TEST(GdiText, EscapementTurnsTheInk) {
  InkBox flat, turned;
  {
    Canvas canvas(120, 120);
    FontScope font(canvas.dc, u"Tahoma", -16);
    SetBkMode(canvas.dc, TRANSPARENT);
    TextOutW(canvas.dc, 20, 60, u"Confidential", 12);
    flat = Ink(canvas.Read(), Px(kWhite), 0);
  }
  {
    Canvas canvas(120, 120);
    // The reference point differs from the flat drawing so that the text, which now runs upwards,
    // still has room on the canvas.
    FontScope font(canvas.dc, u"Tahoma", -16, FW_NORMAL, 900);
    SetBkMode(canvas.dc, TRANSPARENT);
    TextOutW(canvas.dc, 60, 100, u"Confidential", 12);
    turned = Ink(canvas.Read(), Px(kWhite), 0);
  }
  // Turned a quarter counter-clockwise about (60, 100): the text runs upwards
  // from the reference point and its top faces left.
  EXPECT_NEAR(turned.right - turned.left, flat.bottom - flat.top, 1);
  // After a quarter turn the length of the text is its height on the canvas. The tolerance of one
  // pixel allows for glyphs rounded differently in the two directions.
  EXPECT_NEAR(turned.bottom - turned.top, flat.right - flat.left, 1);
  EXPECT_LE(turned.bottom, 100);
  EXPECT_GE(turned.left, 60);
  // A pixel 3 to the right of and 5 below the flat reference point lands 5 to the right of and 3
  // above the turned one. So the gap at the top becomes the gap on the left, and the gap on the
  // left becomes the gap at the bottom.
  EXPECT_NEAR(turned.left - 60, flat.top - 60, 1);
  EXPECT_NEAR(100 - turned.bottom, flat.left - 20, 1);
}

struct FaceMetrics {
  double upem, ascent, descent;
};

FaceMetrics ReadFace(const char* path) {
  FT_Library library;
  FT_Face face;
  // On failure this is returned as zeros, and the caller's check that upem is above 0 reports a
  // missing font before anything is divided by it.
  FaceMetrics m{};
  if (FT_Init_FreeType(&library)) return m;
  if (!FT_New_Face(library, path, 0, &face)) {
    // The table belongs to the face, so its values are copied out before FT_Done_Face. They are in
    // font units, of which units_per_EM make one em.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    m = {double(face->units_per_EM), double(os2->usWinAscent), double(os2->usWinDescent)};
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return m;
}

TEST(GdiText, MetricsAreTheMappedFacesAscentAndDescent) {
  struct Case {
    const char16_t* face;
    LONG weight;
    const char* file;
  } cases[] = {
      {u"Tahoma", FW_NORMAL, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      {u"GOTHIC", FW_BOLD, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
      {u"Times New Roman", FW_NORMAL, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
      {u"Times New Roman", 600, "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
      {u"Arial", FW_NORMAL, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
  };
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Case& c : cases)
    for (LONG height : {-11, -20, -90, 13, 33}) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(height));
      const FaceMetrics m = ReadFace(c.file);
      ASSERT_GT(m.upem, 0);
      // A positive height is turned back into an em size. With 2000 units to the em and ascent
      // plus descent of 2500, a height of 25 gives an em of 20; a height of -20 gives the same em
      // directly.
      const double em = height < 0 ? -height : height * m.upem / (m.ascent + m.descent);
      FontScope font(dc, c.face, height, c.weight);
      TEXTMETRICW tm;
      ASSERT_TRUE(GetTextMetricsW(dc, &tm));
      EXPECT_EQ(tm.tmAscent, std::lround(m.ascent * em / m.upem));
      EXPECT_EQ(tm.tmDescent, std::lround(m.descent * em / m.upem));
      EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
      if (height > 0) {
        // Ascent and descent are rounded one by one, so their sum can miss the requested height by
        // a pixel.
        EXPECT_NEAR(tm.tmHeight, height, 1);
      }
      // The metrics report the weight that was asked for: 600 stays 600, although the font is
      // drawn from the bold file.
      EXPECT_EQ(tm.tmWeight, c.weight);
    }
  DeleteDC(dc);
}

int CollectFamily(const LOGFONTW* log, const TEXTMETRICW* tm, DWORD type, LPARAM data) {
  // The vector travels through the callback's LPARAM, so it has to outlive the enumeration.
  // Returning 0 ends the listing, which stops a runaway one at 100 names.
  auto* names = reinterpret_cast<std::vector<std::u16string>*>(data);
  names->push_back(log->lfFaceName);
  EXPECT_EQ(type, TRUETYPE_FONTTYPE);
  EXPECT_GT(tm->tmHeight, 0);
  return names->size() < 100 ? 1 : 0;
}

TEST(GdiText, EnumFontFamiliesListsTheFaceTable) {
  HDC dc = CreateCompatibleDC(nullptr);
  std::vector<std::u16string> names;
  EXPECT_EQ(EnumFontFamiliesW(dc, nullptr, CollectFamily, LPARAM(&names)), 1);
  std::vector<std::u16string> table;
  for (const KeshGdiFace& f : KeshGdiFaces()) table.push_back(f.name);
  // The order has to match as well as the names, since whole vectors are compared.
  EXPECT_EQ(names, table);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Times New Roman"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Tahoma"), names.end());
  // One family by name; an unknown one is not listed.
  names.clear();
  // The family is found although it is written in lower case here, and it is reported in the
  // spelling of the table.
  EnumFontFamiliesW(dc, u"times new roman", CollectFamily, LPARAM(&names));
  EXPECT_EQ(names, std::vector<std::u16string>{u"Times New Roman"});
  names.clear();
  // The result is 1 even when no face matches, because no callback returned 0. An empty list is
  // the sign that a family is unknown.
  EXPECT_EQ(EnumFontFamiliesW(dc, u"Wingdings", CollectFamily, LPARAM(&names)), 1);
  EXPECT_TRUE(names.empty());
  // A face a test adds is listed and drawn from its file.
  KeshGdiAddFace({u"Kesh Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                  "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"});
  names.clear();
  EnumFontFamiliesW(dc, nullptr, CollectFamily, LPARAM(&names));
  EXPECT_EQ(names.back(), u"Kesh Mono");
  {
    FontScope font(dc, u"Kesh Mono", -20);
    SIZE i, m;
    GetTextExtentPoint32W(dc, u"iiii", 4, &i);
    GetTextExtentPoint32W(dc, u"MMMM", 4, &m);
    // Equal widths for "iiii" and "MMMM" show that the added file is really used; a proportional
    // font put in its place would make them differ.
    EXPECT_EQ(i.cx, m.cx);  // monospaced
  }
  DeleteDC(dc);
}

// ---- window contexts and the journal ----

}  // namespace

// The window manager's side of window images, for these tests: one fake
// top-level window of 40 x 30.
bool KeshWindowImageSize(HWND top, int* width, int* height) {
  // Just one made-up handle is known. For another one the sizes stay unset and false is returned,
  // which is what makes the calls with 0x6000 below fail.
  if (top != reinterpret_cast<HWND>(0x5000)) return false;
  *width = 40;
  *height = 30;
  return true;
}

namespace {

TEST(GdiWindows, AWindowContextDrawsAtItsPlaceClippedToIt) {
  const HWND top = reinterpret_cast<HWND>(0x5000);
  EXPECT_EQ(KeshGdiCreateWindowDC(reinterpret_cast<HWND>(0x6000), RECT{0, 0, 5, 5}), nullptr);
  // The rectangle is the place of the control in its top-level window. Drawing in this context
  // counts from (10, 5), and its width is 20 - 10 = 10.
  HDC dc = KeshGdiCreateWindowDC(top, RECT{10, 5, 20, 15});
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 10);
  {
    Tools tools(dc, PS_SOLID, 1, kPen, kBrush);
    Rectangle(dc, -5, -5, 50, 50);  // everything the control has
    Rectangle(dc, 2, 2, 5, 4);
  }
  KeshGdiReleaseWindowDC(dc);
  const std::string path = TempPng("window");
  ASSERT_TRUE(KeshGdiWriteWindowPng(top, path.c_str()));
  const Image image = ReadPng(path);
  std::remove(path.c_str());
  ASSERT_EQ(image.width, 40);
  ASSERT_EQ(image.height, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      COLORREF want = GetSysColor(COLOR_BTNFACE);
      // The outline of the first rectangle lies off the control on all sides, so the control's 10
      // x 10 pixels show nothing but the brush.
      if (In(x, 10, 19) && In(y, 5, 14)) want = kBrush;
      // Rectangle(2, 2, 5, 4) is 3 x 2 pixels, all of them outline, so there is no brush inside
      // it. Moved by (10, 5) it covers 12..14 x 7..8.
      if (In(x, 12, 14) && In(y, 7, 8)) want = kPen;  // (2,2,5,4) at the control's place
      EXPECT_EQ(image.at(x, y), Px(want)) << x << "," << y;
    }
  KeshGdiDropWindowImage(top);
  EXPECT_FALSE(KeshGdiWriteWindowPng(reinterpret_cast<HWND>(0x6000), path.c_str()));
}

TEST(GdiJournal, EachDrawingCallIsRecordedWithTheColours) {
  Canvas canvas(10, 10);
  KeshGdiJournalEnable(true);
  // Taking the journal empties it, so lines left from earlier drawing cannot be counted here.
  KeshGdiJournalTake();
  {
    Tools tools(canvas.dc, PS_DOT, 1, RGB(1, 2, 3), RGB(0xAA, 0xBB, 0xCC));
    SetTextColor(canvas.dc, RGB(0x10, 0x20, 0x30));
    Rectangle(canvas.dc, 2, 2, 6, 5);
    MoveToEx(canvas.dc, 0, 0, nullptr);
    LineTo(canvas.dc, 4, 0);
    TextOutW(canvas.dc, 1, 2, u"Hi", 2);
    const POINT p[] = {{1, 1}, {5, 1}, {5, 4}};
    Polyline(canvas.dc, p, 3);
  }
  // Lines already recorded stay until they are taken; the rectangle drawn after this must not be
  // among them.
  KeshGdiJournalEnable(false);
  Rectangle(canvas.dc, 0, 0, 1, 1);
  const std::vector<std::string> lines = KeshGdiJournalTake();
  // Four drawing calls give four lines. MoveToEx and the colour and object calls add none of their
  // own; the start point shows up in the LineTo line and the colours in all of them.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Rectangle(2,2,6,5) pen=dot,1,#010203 brush=#aabbcc text=#102030 bk=#ffffff");
  EXPECT_EQ(lines[1], "LineTo(0,0,4,0) pen=dot,1,#010203 brush=#aabbcc text=#102030 bk=#ffffff");
  EXPECT_EQ(lines[2], "TextOutW(1,2,\"Hi\") align=0 pen=dot,1,#010203 brush=#aabbcc text=#102030 bk=#ffffff");
  EXPECT_EQ(lines[3], "Polyline(1,1,5,1,5,4) pen=dot,1,#010203 brush=#aabbcc text=#102030 bk=#ffffff");
}

// A DIB is named by the FNV-1a digest of its rows as stored, padding included
// (the known answer computed apart); one this stand-in cannot read has none.
TEST(GdiJournal, DibsAreNamedByTheirBits) {
  Canvas canvas(2, 2);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Each row is six bytes of pixels and two of padding. The digest runs over all 16 bytes, so
  // changing a padding byte would change the name.
  const BYTE bits[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0, 0};
  KeshGdiJournalEnable(true);
  KeshGdiJournalTake();
  StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  info.bmiHeader.biCompression = 1;  // run-length coded
  // The call is still recorded when the DIB cannot be read, but without a bits= field.
  StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, &info, DIB_RGB_COLORS, SRCCOPY);
  KeshGdiJournalEnable(false);
  const std::vector<std::string> lines = KeshGdiJournalTake();
  ASSERT_EQ(lines.size(), 2u);
  const std::string call = "StretchDIBits(0,0,2,2,0,0,2,2," + std::to_string(SRCCOPY) + ")";
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix and leaves the rest of the line open.
  EXPECT_EQ(lines[0].rfind(call + " bits=#9606f42d pen=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(call + " pen=", 0), 0u) << lines[1];
}
}  // namespace
