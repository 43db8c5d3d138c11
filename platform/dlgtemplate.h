// The layout of a dialog template resource (type RT_DIALOG), our own: keshrc
// writes it from a DIALOGEX statement, the window manager reads it, tests may
// build one in memory. Little-endian, no padding:
//   DWORD 'KDLG' (0x474C444B), DWORD style, DWORD extended style,
//   WORD control count, SHORT x, y, width, height (dialog units),
//   WORD font point size, WORD font weight, WORD italic,
//   caption, font face (UTF-16 code units, each string NUL-terminated);
//   then per control in template order: DWORD style, DWORD extended style,
//   DWORD id (signed), SHORT x, y, width, height, class name, text.
// Header-only so that the resource compiler shares it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

constexpr uint32_t KESH_DIALOG_SIGNATURE = 0x474C444Bu;

struct KeshDialogItem {
  uint32_t style = 0, exStyle = 0;
  int32_t id = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::u16string className, text;
};

struct KeshDialogTemplate {
  uint32_t style = 0, exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint16_t pointSize = 0, weight = 0, italic = 0;
  std::u16string caption, face;
  std::vector<KeshDialogItem> items;

  std::vector<uint8_t> Serialize() const {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    auto str = [&](const std::u16string& s) {
      for (char16_t c : s) put(c, 2);
      put(0, 2);
    };
    put(KESH_DIALOG_SIGNATURE, 4);
    put(style, 4);
    put(exStyle, 4);
    put(uint32_t(items.size()), 2);
    for (int16_t v : {x, y, cx, cy}) put(uint16_t(v), 2);
    for (uint16_t v : {pointSize, weight, italic}) put(v, 2);
    str(caption);
    str(face);
    for (const KeshDialogItem& i : items) {
      put(i.style, 4);
      put(i.exStyle, 4);
      put(uint32_t(i.id), 4);
      for (int16_t v : {i.x, i.y, i.cx, i.cy}) put(uint16_t(v), 2);
      str(i.className);
      str(i.text);
    }
    return out;
  }

  // False for bytes that are not a whole template of this layout.
  bool Parse(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t at = 0;
    bool ok = true;
    auto get = [&](int bytes) -> uint32_t {
      if (!ok || at + size_t(bytes) > size) {
        ok = false;
        return 0;
      }
      uint32_t v = 0;
      for (int k = 0; k < bytes; ++k) v |= uint32_t(p[at + size_t(k)]) << (8 * k);
      at += size_t(bytes);
      return v;
    };
    auto str = [&]() {
      std::u16string s;
      for (;;) {
        uint32_t c = get(2);
        if (!ok || c == 0) return s;
        s += char16_t(c);
      }
    };
    if (!data || get(4) != KESH_DIALOG_SIGNATURE) return false;
    style = get(4);
    exStyle = get(4);
    uint32_t count = get(2);
    x = int16_t(get(2)), y = int16_t(get(2)), cx = int16_t(get(2)), cy = int16_t(get(2));
    pointSize = uint16_t(get(2)), weight = uint16_t(get(2)), italic = uint16_t(get(2));
    caption = str();
    face = str();
    items.clear();
    for (uint32_t n = 0; ok && n < count; ++n) {
      KeshDialogItem i;
      i.style = get(4);
      i.exStyle = get(4);
      i.id = int32_t(get(4));
      i.x = int16_t(get(2)), i.y = int16_t(get(2)), i.cx = int16_t(get(2)), i.cy = int16_t(get(2));
      i.className = str();
      i.text = str();
      items.push_back(std::move(i));
    }
    return ok;
  }
};
