// Bitmap resources: keshrc keeps a .bmp file as a DIB, LoadBitmapW reads it,
// and keshpanel's image/mask pairs draw transparently.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdiimage.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/platform/gdi_testing.h"

namespace {

using namespace kesh_test;

// A .bmp file decoded here, independently of the GDI stand-in: 0x00RRGGBB, top-down.
Image DecodeBmpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24); };
  Image image;
  // The fixed offsets are those of a .bmp file: pixel data offset at 10, width at 18, height at
  // 22, bits per pixel at 28, with multi-byte numbers stored low byte first.
  image.width = int(u32(18));
  const int32_t height = int32_t(u32(22));
  image.height = std::abs(height);
  const unsigned bits = u16(28);
  // Rows are padded to four bytes: ten 24-bit pixels take 30 bytes, and (240 + 31) / 32 * 4 gives
  // 32. Leaving out the padding would shear the picture.
  const size_t offset = u32(10), stride = (size_t(image.width) * bits + 31) / 32 * 4;
  for (int y = 0; y < image.height; ++y) {
    // A positive height means the bottom row is stored first, so y = 0 reads the last stored row;
    // a negative one is stored top-down.
    const size_t row = offset + stride * size_t(height > 0 ? image.height - 1 - y : y);
    for (int x = 0; x < image.width; ++x) {
      // A depth other than 24 is read as one palette index per byte. The colour table is taken to
      // start at 54, after the 14-byte file header and a 40-byte info header, with four bytes per
      // entry in blue, green, red order.
      size_t at = bits == 24 ? row + 3 * x : 54 + 4 * size_t(d[row + x]);
      image.pixels.push_back(uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 1]) << 8 | d[at]);
    }
  }
  return image;
}

std::string Art(const char* name) { return std::string("ui/res/") + name; }

struct Library {
  // A failed load leaves this null, so the tests assert on it first and the destructor skips the
  // release.
  HMODULE module = LoadLibraryExW(KeshWideFromUtf8(std::string(KESH_TEST_LIBS) + "/Bitmaps.dll").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

TEST(GdiBitmapResources, LoadBitmapReadsTheDibKeshrcKept) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  struct Case {
    int id;
    const char* file;
  } cases[] = {{1920, "logo.bmp"}, {1921, "logo_mask.bmp"}, {2301, "constrained_mark.bmp"},
               {2302, "constrained_under.bmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HRSRC found = FindResourceW(lib.module, MAKEINTRESOURCEW(c.id), MAKEINTRESOURCEW(2));
    ASSERT_NE(found, nullptr);
    // The resource is the file without its 14-byte file header.
    std::ifstream in(Art(c.file), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is asserted before the bytes are compared, because the next check reads that many
    // bytes from the resource pointer.
    ASSERT_EQ(SizeofResource(lib.module, found), file.size() - 14);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(lib.module, found))), file.size() - 14),
              file.substr(14));
    HBITMAP bitmap = LoadBitmapW(lib.module, MAKEINTRESOURCEW(c.id));
    ASSERT_NE(bitmap, nullptr);
    const Image expected = DecodeBmpFile(Art(c.file));
    BITMAP bm{};
    GetObjectW(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, expected.width);
    EXPECT_EQ(bm.bmHeight, expected.height);
    EXPECT_EQ(Snapshot(bitmap).pixels, expected.pixels);
    DeleteObject(bitmap);
  }
  // An id that is not there and a null module both give null, the latter even for 1920, which the
  // library does have.
  EXPECT_EQ(LoadBitmapW(lib.module, MAKEINTRESOURCEW(4242)), nullptr);
  EXPECT_EQ(LoadBitmapW(nullptr, MAKEINTRESOURCEW(1920)), nullptr);
}

TEST(GdiBitmapResources, TheLogoDrawsTransparentlyWithItsMask) {
  // The mask with SRCAND, then the image with SRCPAINT, straight from the DIBs.
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  auto dib = [&](int id) {
    return static_cast<const BYTE*>(
        LockResource(LoadResource(lib.module, FindResourceW(lib.module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2)))));
  };
  const BYTE* image = dib(1920);
  const BYTE* mask = dib(1921);
  ASSERT_TRUE(image && mask);
  const COLORREF background = RGB(240, 240, 240);
  Canvas canvas(90, 30, background);
  // SRCAND must come first. Where the mask is black, 0xF0 & 0x00 is 0 and the image's colour is
  // then ORed in unchanged; where it is white, 0xF0 stays, provided the image is black there.
  for (auto [bits, rop] : {std::pair{mask, SRCAND}, std::pair{image, SRCPAINT}}) {
    auto* info = reinterpret_cast<const BITMAPINFO*>(bits);
    // The pixels are taken from just past the 40-byte header, which requires DIBs without a colour
    // table. The result is the number of rows, 14.
    ASSERT_EQ(StretchDIBits(canvas.dc, 5, 7, 72, 14, 0, 0, 72, 14, bits + 40, info, DIB_RGB_COLORS, rop), 14);
  }
  const Image out = Snapshot(canvas.bitmap);
  const Image logo = DecodeBmpFile(Art("logo.bmp")), hole = DecodeBmpFile(Art("logo_mask.bmp"));
  int picture = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 90; ++x) {
      // The range tests come first, so hole.at is reached only for coordinates within the 72 x 14
      // logo.
      const bool inside = x >= 5 && x < 77 && y >= 7 && y < 21 && hole.at(x - 5, y - 7) == 0;
      picture += inside;
      EXPECT_EQ(out.at(x, y), inside ? logo.at(x - 5, y - 7) : Px(background)) << x << "," << y;
    }
  // Without this, a mask with no black pixels would let the loop pass on plain background.
  EXPECT_GT(picture, 100);
}

TEST(GdiBitmapResources, TheConstrainedMarkLaidWithOrThenAnd) {
  Library lib;
  ASSERT_NE(lib.module, nullptr);
  const COLORREF background = RGB(0, 120, 215);
  Canvas canvas(14, 14, background);
  HDC memory = CreateCompatibleDC(canvas.dc);
  // SRCPAINT with a white pixel of 2302 makes the canvas white, and SRCAND then gives the mark's
  // own colour. In the other order the white would cover the mark.
  for (auto [id, rop] : {std::pair{2302, SRCPAINT}, std::pair{2301, SRCAND}}) {
    HBITMAP bitmap = LoadBitmapW(lib.module, MAKEINTRESOURCEW(id));
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_TRUE(BitBlt(canvas.dc, 2, 2, 10, 10, memory, 0, 0, rop));
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  const Image out = Snapshot(canvas.bitmap);
  const Image under = DecodeBmpFile(Art("constrained_under.bmp")), mark = DecodeBmpFile(Art("constrained_mark.bmp"));
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x) {
      const bool inside = x >= 2 && x < 12 && y >= 2 && y < 12 && under.at(x - 2, y - 2) != 0;
      EXPECT_EQ(out.at(x, y), inside ? mark.at(x - 2, y - 2) : Px(background)) << x << "," << y;
    }
}

TEST(GdiBitmapResources, KeshrcRefusesABitmapThatIsNotABmpFile) {
  // The process id keeps runs at the same time in separate folders.
  const std::string base = testing::TempDir() + "keshrc_bitmap_" + std::to_string(getpid());
  std::system(("mkdir -p " + base).c_str());
  std::ofstream(base + "/not.bmp") << "plain text, not a bitmap";
  std::ofstream(base + "/bad.rc") << "7 BITMAP \"not.bmp\"\n";
  const std::string command = std::string(KESH_KESHRC) + " " + base + "/bad.rc " + base + "/out.cpp " + base +
                              "/out.d 2>" + base + "/err.txt";
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream err(base + "/err.txt");
  const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(message.find("bad.rc:1: error: "), std::string::npos) << message;
  EXPECT_NE(message.find("is not a .bmp file"), std::string::npos) << message;
  std::system(("rm -rf " + base).c_str());
}

}  // namespace
