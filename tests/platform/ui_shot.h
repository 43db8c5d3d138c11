// A dialog's painted image read back from the snapshot helper's PNG with
// libpng, the places of its controls in it, and what a password edit shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/uihost.h"
#include "platform/window.h"
#include "tests/platform/gdi_testing.h"

namespace kesh_test {

// The host's target painted, through KeshWriteSnapshot and libpng (the files removed).
inline Image Shot(KeshUiHost& host, const std::string& name) {
  const std::string png = TempPng(name), dump = png + ".txt";
  EXPECT_TRUE(KeshWriteSnapshot(host, png, dump));
  Image image = ReadPng(png);
  std::remove(png.c_str());
  std::remove(dump.c_str());
  return image;
}

// A control's rectangle in the pixels of the image it is drawn into.
inline RECT ImagePlace(HWND control) {
  RECT r{}, origin{};
  GetWindowRect(control, &r);
  GetWindowRect(KeshImageRoot(control), &origin);
  return {r.left - origin.left, r.top - origin.top, r.right - origin.left, r.bottom - origin.top};
}

// The pixels of a rectangle of the image, row by row.
inline std::vector<uint32_t> Pixels(const Image& image, const RECT& r) {
  std::vector<uint32_t> pixels;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) pixels.push_back(image.at(int(x), int(y)));
  return pixels;
}

// A password edit as a PNG shows it, against the same edit unmasked holding
// one '*' per character and unmasked holding its own text. The edit's text
// and mask are put back.
struct PasswordPixels {
  bool likeStars = false;
  bool likeText = false;
};
inline PasswordPixels ComparePasswordEdit(const Image& shown, KeshUiHost& host, int id) {
  PasswordPixels result;
  HWND edit = host.Control(id);
  if (!edit) return result;
  const RECT place = ImagePlace(edit);
  const std::vector<uint32_t> masked = Pixels(shown, place);
  const WPARAM mask = WPARAM(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0));
  EXPECT_NE(mask, 0u) << id << " is not a password edit";
  WCHAR text[256] = {};
  GetWindowTextW(edit, text, 256);
  const std::u16string clear(text);
  SendMessageW(edit, EM_SETPASSWORDCHAR, 0, 0);
  result.likeText = Pixels(Shot(host, "clear"), place) == masked;
  SetWindowTextW(edit, std::u16string(clear.size(), u'*').c_str());
  result.likeStars = Pixels(Shot(host, "stars"), place) == masked;
  SetWindowTextW(edit, clear.c_str());
  SendMessageW(edit, EM_SETPASSWORDCHAR, mask, 0);
  return result;
}

}  // namespace kesh_test
