// GDI images read back through PNG files with libpng, and a memory context
// to draw into, for the GDI tests.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdiimage.h"

namespace kesh_test {

// An image read back from a PNG: 0x00RRGGBB per pixel, top-down.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

inline Image ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << "libpng cannot read " << path;
    return image;
  }
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng cannot decode " << path;
    return image;
  }
  image.width = int(png.width);
  image.height = int(png.height);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3)
    image.pixels.push_back((uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2]);
  return image;
}

// Per process: CTest runs the cases of one program side by side.
inline std::string TempPng(const std::string& name) {
  return testing::TempDir() + "gdi_" + name + "_" + std::to_string(getpid()) + ".png";
}

inline Image Snapshot(HBITMAP bitmap, const std::string& name = "snapshot") {
  const std::string path = TempPng(name);
  EXPECT_TRUE(KeshGdiWriteBitmapPng(bitmap, path.c_str()));
  Image image = ReadPng(path);
  std::remove(path.c_str());
  return image;
}

// A memory context on a white bitmap of the given size.
struct Canvas {
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
  Canvas(int width, int height, COLORREF background = RGB(255, 255, 255)) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, width, height);
    old = SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(background);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, b);
    DeleteObject(b);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  Image Read() { return Snapshot(bitmap); }
};

inline uint32_t Px(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

}  // namespace kesh_test
