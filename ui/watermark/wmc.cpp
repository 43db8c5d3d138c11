// The watermark record: loading from and writing to the settings items, the
// snapshot, and the drawing of the text.
#include "ui/watermark/wmc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/dal_names.h"
#include "driver/utl.h"
#include "platform/memory.h"

// Carries a text watermark from the driver's settings items to a device context. _wmcCreate
// allocates a record marked with a signature, fills it through wmcLoadFromDal and then has
// wmcReadFromDal take a snapshot, which relies on the printable area that the load has just
// stored. Drawing works from the record: wmcDrawWatermark derives a font, a lightened colour and
// an anchor point from it. wmcWriteToDal works from the snapshot instead and sends those values
// back to the items. The record owns its snapshot, and wmcDestroy frees both.
#define UTL_MODULE "wmc_main"

namespace {

constexpr DWORD kReadBytes = 128;  // the buffer the texts are read into

// The signature is set right after allocation and zeroed before the memory is freed, so a null or
// unsigned record is turned away.
bool Valid(const WatermarkRecord* record) { return record && record->signature == WMC_SIGNATURE; }

// A wide text item into `dest` (at most chars - 1 characters and a
// terminator); an unreadable item leaves `dest` as it was. A text longer than
// the read buffer is read whole and cut, so that a long custom text shows its
// first characters rather than a stale one.
void ReadWideText(DalContext* context, DWORD id, WCHAR* dest, size_t chars) {
  WCHAR buffer[kReadBytes / sizeof(WCHAR)] = {};
  DWORD needed = 0;
  const WCHAR* text = buffer;
  size_t capacity = std::size(buffer);
  std::vector<WCHAR> whole;
  HRESULT hr = dalGetStringItem(context, id, buffer, kReadBytes, &needed);
  // S_FALSE with a larger needed size means the text did not fit. The second read gets a buffer of
  // that size plus one zeroed character; if it fails too, dest keeps its old text.
  if (hr == S_FALSE && needed > kReadBytes) {
    whole.assign(needed / sizeof(WCHAR) + 1, 0);
    hr = dalGetStringItem(context, id, whole.data(), DWORD(whole.size() * sizeof(WCHAR)), &needed);
    text = whole.data();
    capacity = whole.size();
  }
  if (hr != S_OK) return;
  size_t length = 0;
  while (length < capacity && length + 1 < chars && text[length]) ++length;
  std::memcpy(dest, text, length * sizeof(WCHAR));
  dest[length] = 0;
}

// Gives 0 when the getter stores nothing, so callers cannot tell an unreadable item from a zero.
LONG ReadLong(DalContext* context, DWORD id) {
  LONG value = 0;
  dalGetLongItem(context, id, &value);
  return value;
}

WORD ReadWord(DalContext* context, DWORD id) {
  WORD value = 0;
  dalGetWordItem(context, id, &value);
  return value;
}

// The angle of the diagonal of a w x h rectangle, in whole degrees. An empty
// rectangle has no diagonal (acos would answer NaN): the angle stays.
void DiagonalAngle(LONG w, LONG h, LONG* angle) {
  if (w <= 0 || h <= 0) return;
  // The cosine is width over diagonal: 300 x 400 gives acos(0.6), 53.13, cut to 53. The divisor
  // lies just under pi, which lifts a square's result slightly above 45, so the cut does not drop
  // it to 44.
  const double dw = w, dh = h;
  *angle = LONG(std::acos(dw / std::sqrt(dw * dw + dh * dh)) * 180 / 3.141592);
}

// The angle that an angle mode gives; other modes leave it as it was.
void ResolveAngle(const WatermarkRecord* record, LONG mode, LONG* angle) {
  // The diagonal comes from the record's printable area, so wmcLoadFromDal must have stored that
  // first. The result goes to the caller's angle, which may belong to the record or to the
  // snapshot.
  switch (mode) {
    case WMC_ANGLE_DIAGONAL:
      DiagonalAngle(record->printableRight - record->printableLeft, record->printableBottom - record->printableTop,
                    angle);
      break;
    case WMC_ANGLE_HORIZONTAL: *angle = 0; break;
    case WMC_ANGLE_VERTICAL: *angle = 90; break;
    case WMC_ANGLE_GIVEN: *angle = ReadLong(record->context, WMC_ITEM_ANGLE); break;
    default: break;
  }
}

int DensityPercent(LONG index) {
  static constexpr int kPercent[] = {10, 20, 35, 50, 70, 90, 100};
  // Index 3 gives 50 percent; a negative index or one past the table falls back to 70, the same as
  // index 4.
  return index >= 0 && index < LONG(std::size(kPercent)) ? kPercent[index] : 70;
}

// Stops at chars even without a terminator, so the result can equal chars.
size_t TextLength(const WCHAR* text, size_t chars) {
  size_t length = 0;
  while (length < chars && text[length]) ++length;
  return length;
}

}  // namespace

HRESULT _wmcCreate(DalContext* context, WatermarkRecord** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  // GPTR zeroes the block, so fields that the load skips stay zero and the snapshot pointer starts
  // out null.
  auto* record = static_cast<WatermarkRecord*>(GlobalAlloc(GPTR, sizeof(WatermarkRecord)));
  if (!record) {
    UTL_ERR("_wmcCreate() failed.\r\n");
    return E_FAIL;
  }
  // Signature and context must be in place before the two loaders run: both check the first and
  // read items through the second.
  record->signature = WMC_SIGNATURE;
  record->context = context;
  wmcLoadFromDal(record);
  if (!wmcReadFromDal(record)) {
    record->signature = 0;
    GlobalFree(record);
    return E_FAIL;
  }
  *out = record;
  return S_OK;
}

HRESULT wmcDestroy(WatermarkRecord* record) {
  if (!Valid(record)) return E_FAIL;
  if (record->snapshot) GlobalFree(record->snapshot);
  record->snapshot = nullptr;
  record->signature = 0;
  // GlobalFree returns null on success, hence the inverted test.
  return GlobalFree(record) ? E_FAIL : S_OK;
}

int wmcLoadFromDal(WatermarkRecord* record) {
  if (!Valid(record)) return 0;
  DalContext* context = record->context;
  WORD paperId = 0, resolution = 0;
  dalGetShortItem(context, WMC_ITEM_PAPER, &paperId);
  dalGetShortItem(context, WMC_ITEM_RESOLUTION, &resolution);
  SIZEL size{};
  RECTL printable{};
  dalGetPaperSizeInfo(context, SHORT(paperId), &size, &printable, nullptr);
  // Converts pixels to tenths of a millimetre, 254 to the inch: 4960 pixels at 600 per inch give
  // 2100, or 210 mm. With a resolution of 0 MulDiv answers -1 for each edge, so the printable area
  // has no extent and the diagonal angle stays as it was.
  auto tenths = [&](LONG pixels) { return LONG(MulDiv(pixels, 254, resolution)); };
  record->paperWidth = tenths(size.cx);
  record->paperHeight = tenths(size.cy);
  record->printableLeft = tenths(printable.left);
  record->printableTop = tenths(printable.top);
  record->printableRight = tenths(printable.right);
  record->printableBottom = tenths(printable.bottom);
  dalGetShortItem(context, WMC_ITEM_ORIENTATION, &record->orientation);
  // Paper size and orientation are stored before this test, so they are there even when the
  // watermark is unsupported. That case still counts as success and leaves the remaining fields
  // alone.
  if (dalIsItemSupported(context, WMC_ITEM_SWITCH) != S_OK) return 1;

  dalGetOptionItem(context, WMC_ITEM_SELECTION, &record->selection);
  // Selection 1 is the custom text, other non-zero values take the predefined text, and 0 leaves
  // the text buffer untouched.
  if (record->selection == 1) {
    ReadWideText(context, WMC_ITEM_CUSTOM_TEXT, record->text, WMC_TEXT_CHARS);
  } else if (record->selection != 0) {
    DWORD needed = 0;
    dalGetStringItem(context, WMC_ITEM_PREDEFINED_TEXT, record->text, sizeof record->text, &needed);
    // The predefined text is read straight into the record and the call's result is not looked at,
    // so the last character is forced to a terminator.
    record->text[WMC_TEXT_CHARS - 1] = 0;
  }
  DWORD firstPage = 0;
  dalGetOnOffItem(context, WMC_ITEM_FIRST_PAGE, &firstPage);
  record->firstPageOnly = LONG(firstPage);
  ReadWideText(context, WMC_ITEM_TYPEFACE, record->typeface, WMC_FACE_CHARS);
  record->size = ReadLong(context, WMC_ITEM_SIZE);
  record->bold = ReadWord(context, WMC_ITEM_BOLD);
  record->italic = ReadWord(context, WMC_ITEM_ITALIC);
  record->color = COLORREF(ReadLong(context, WMC_ITEM_COLOR));
  record->density = ReadLong(context, WMC_ITEM_DENSITY);
  record->angleMode = ReadLong(context, WMC_ITEM_ANGLE_MODE);
  ResolveAngle(record, record->angleMode, &record->angle);
  record->positionMode = ReadLong(context, WMC_ITEM_POSITION_MODE);
  record->positionX = ReadLong(context, WMC_ITEM_POSITION_X);
  record->positionY = ReadLong(context, WMC_ITEM_POSITION_Y);
  return 1;
}

int wmcReadFromDal(WatermarkRecord* record) {
  if (!Valid(record)) {
    UTL_ERR(" invalid pWMC \r\n");
    return 0;
  }
  // The old snapshot is released and its pointer cleared before the new allocation; if that fails,
  // the record holds null, which wmcWriteToDal checks for.
  if (record->snapshot) GlobalFree(record->snapshot);
  record->snapshot = nullptr;
  auto* snapshot = static_cast<WatermarkSnapshot*>(GlobalAlloc(GPTR, sizeof(WatermarkSnapshot)));
  if (!snapshot) {
    UTL_ERR(" failed to allocate memory \r\n");
    return 0;
  }
  DalContext* context = record->context;
  // Without watermark support the record still gets a snapshot, with its fields all zero.
  if (dalIsItemSupported(context, WMC_ITEM_SWITCH) == S_OK) {
    ReadWideText(context, WMC_ITEM_TYPEFACE, snapshot->typeface, WMC_FACE_CHARS);
    snapshot->size = DWORD(ReadLong(context, WMC_ITEM_SIZE));
    snapshot->bold = ReadWord(context, WMC_ITEM_BOLD);
    snapshot->italic = ReadWord(context, WMC_ITEM_ITALIC);
    snapshot->angleMode = DWORD(ReadLong(context, WMC_ITEM_ANGLE_MODE));
    // Resolves into the snapshot's own angle and leaves the record's alone. A mode that
    // ResolveAngle does not know leaves the zero from the allocation.
    ResolveAngle(record, LONG(snapshot->angleMode), &snapshot->angle);
    snapshot->color = DWORD(ReadLong(context, WMC_ITEM_COLOR));
    snapshot->positionMode = DWORD(ReadLong(context, WMC_ITEM_POSITION_MODE));
    snapshot->positionX = ReadLong(context, WMC_ITEM_POSITION_X);
    snapshot->positionY = ReadLong(context, WMC_ITEM_POSITION_Y);
    snapshot->density = DWORD(ReadLong(context, WMC_ITEM_DENSITY));
    DWORD firstPage = 0;
    dalGetOnOffItem(context, WMC_ITEM_FIRST_PAGE, &firstPage);
    snapshot->firstPageOnly = firstPage;
  }
  record->snapshot = snapshot;
  return 1;
}

void wmcWriteToDal(WatermarkRecord* record) {
  if (!Valid(record)) {
    UTL_ERR(" invalid pWMC \r\n");
    return;
  }
  // The values come from the snapshot, so changes made to the record's own fields since then are
  // not written.
  const WatermarkSnapshot* s = record->snapshot;
  if (!s) {
    UTL_ERR(" invalid pData \r\n");
    return;
  }
  DalContext* context = record->context;
  if (dalIsItemSupported(context, WMC_ITEM_SWITCH) != S_OK) return;
  dalSetStringItem(context, WMC_ITEM_TYPEFACE, s->typeface, sizeof s->typeface);
  dalSetLongItem(context, WMC_ITEM_SIZE, LONG(s->size));
  dalSetWordItem(context, WMC_ITEM_BOLD, WORD(s->bold));
  dalSetWordItem(context, WMC_ITEM_ITALIC, WORD(s->italic));
  dalSetLongItem(context, WMC_ITEM_ANGLE_MODE, LONG(s->angleMode));
  // This is the resolved angle, not the item's earlier content: vertical mode writes 90, and
  // diagonal mode the degrees computed from the printable area.
  dalSetLongItem(context, WMC_ITEM_ANGLE, s->angle);
  dalSetLongItem(context, WMC_ITEM_COLOR, LONG(s->color));
  dalSetLongItem(context, WMC_ITEM_POSITION_MODE, LONG(s->positionMode));
  dalSetLongItem(context, WMC_ITEM_POSITION_X, s->positionX);
  dalSetLongItem(context, WMC_ITEM_POSITION_Y, s->positionY);
  dalSetLongItem(context, WMC_ITEM_DENSITY, LONG(s->density));
  if (s->firstPageOnly)
    dalSetItemOn(context, WMC_ITEM_FIRST_PAGE);
  else
    dalSetItemOff(context, WMC_ITEM_FIRST_PAGE);
}

HRESULT wmcDrawWatermark(HDC dc, const RECT* target, const RECT* clip, LONG paperWidth, LONG paperHeight,
                         WatermarkRecord* record) {
  if (!Valid(record) || !dc || !target || !clip) return E_FAIL;
  const LONG tw = target->right - target->left, th = target->bottom - target->top;
  // The clip is in the same units as paperWidth and paperHeight and is scaled to the target. With
  // a paper 2100 wide and a target 420 wide starting at 10, a clip edge at 50 lands at 50 * 420 /
  // 2100 + 10 = 20.
  HRGN region = CreateRectRgn(MulDiv(clip->left, tw, paperWidth) + target->left,
                              MulDiv(clip->top, th, paperHeight) + target->top,
                              MulDiv(clip->right, tw, paperWidth) + target->left,
                              MulDiv(clip->bottom, th, paperHeight) + target->top);
  SelectClipRgn(dc, region);
  // SelectClipRgn works with a copy, so the region can be deleted at once.
  DeleteObject(region);

  // The target's proportions replace the printable area's for the diagonal. This overwrites the
  // record's angle and must come before the font and the origin are computed, since both read it.
  if (record->angleMode == WMC_ANGLE_DIAGONAL) DiagonalAngle(tw, th, &record->angle);
  // Pixels per inch of the target, taken along the longer sides. The paper must be in tenths of a
  // millimetre: 2970 becomes 1169 hundredths of an inch, and a target 594 pixels long then gives
  // 59400 / 1169, rounded to 51.
  const int ppi = MulDiv(std::max(tw, th), 100, MulDiv(std::max(paperWidth, paperHeight), 100, 254));
  LOGFONTW logFont{};
  wmcBuildLogFont(record, &logFont, ppi);
  HFONT font = CreateFontIndirectW(&logFont);
  // If no font could be created, the text is drawn in the one already selected.
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;

  // The anchor is the top centre of the text, which is what wmcGetTextOrigin computes.
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
  const COLORREF oldColor = SetTextColor(dc, wmcGetDrawColor(record));
  SetBkMode(dc, TRANSPARENT);
  POINT origin{};
  // Needs the final height from wmcBuildLogFont, including its minimum and its extra pixel.
  wmcGetTextOrigin(record, target, &origin, logFont.lfHeight);
  TextOutW(dc, origin.x, origin.y, record->text, int(TextLength(record->text, WMC_TEXT_CHARS)));

  SetTextColor(dc, oldColor);
  SetTextAlign(dc, oldAlign);
  // The font has to be out of the device context before it can be deleted.
  if (oldFont) SelectObject(dc, oldFont);
  if (font) DeleteObject(font);
  return S_OK;
}

int wmcBuildLogFont(WatermarkRecord* record, LOGFONTW* font, int ppi) {
  if (!Valid(record) || !font) return 0;
  // Points to pixels: size 90 at 51 pixels per inch gives 64. Heights under 3 are raised to 3, and
  // unrotated text then gets one pixel more, here 65. The positive value asks for a cell height
  // rather than a character height.
  LONG height = MulDiv(record->size, ppi, 72);
  if (height < 3) height = 3;
  if (record->angle == 0) ++height;
  font->lfHeight = height;
  font->lfWidth = 0;
  // An angle comes from any DEVMODE: tenths of a degree wrap rather than overflow.
  font->lfEscapement = LONG(int64_t(record->angle) * 10);
  // Equal values turn the glyphs together with the baseline; 45 degrees is 450 in both.
  font->lfOrientation = font->lfEscapement;
  font->lfWeight = record->bold ? FW_BOLD : FW_NORMAL;
  font->lfItalic = record->italic ? 1 : 0;
  font->lfUnderline = 0;
  font->lfStrikeOut = 0;
  font->lfCharSet = DEFAULT_CHARSET;
  font->lfOutPrecision = 0;
  font->lfClipPrecision = 0;
  font->lfQuality = PROOF_QUALITY;
  font->lfPitchAndFamily = FF_ROMAN | DEFAULT_PITCH;
  // The face name is cut to leave room for the terminator in the fixed LF_FACESIZE array.
  const size_t length = TextLength(record->typeface, LF_FACESIZE - 1);
  std::memcpy(font->lfFaceName, record->typeface, length * sizeof(WCHAR));
  font->lfFaceName[length] = 0;
  return 1;
}

int wmcGetTextOrigin(WatermarkRecord* record, const RECT* rect, POINT* origin, int fontHeight) {
  if (!Valid(record) || !rect || !origin) return 0;
  // 64 bits: the position percentages come from any DEVMODE.
  int64_t left = rect->left, right = rect->right, top = rect->top, bottom = rect->bottom;
  if (record->positionMode == WMC_POSITION_OFFSET) {
    // 50 is the centre, and the shift is the distance from it in percent of the width: with a
    // width of 1000, position 20 moves the rectangle by -300 and its centre from 500 to 200. Modes
    // other than the offset one keep the centre.
    const int64_t dx = (std::llabs(right - left) * (int64_t(record->positionX) - 50)) / 100;
    const int64_t dy = (std::llabs(bottom - top) * (int64_t(record->positionY) - 50)) / 100;
    left += dx;
    right += dx;
    top += dy;
    bottom += dy;
  }
  // The anchor is the top of the text, so it is moved back by half the height, along the rotated
  // vertical, to centre the text on the point. At angle 0 and height 64 it goes up by 32; near 90
  // degrees the shift is to the left instead.
  const double theta = record->angle * 3.1415927 / 180;
  origin->x = LONG((left + right) / 2 - int64_t(std::sin(theta) * fontHeight * 0.5));
  origin->y = LONG((top + bottom) / 2 - int64_t(std::cos(theta) * fontHeight * 0.5));
  return 1;
}

COLORREF wmcGetDrawColor(const WatermarkRecord* record) {
  if (!record) return 0;
  const int density = DensityPercent(record->density);
  const int r = GetRValue(record->color), g = GetGValue(record->color), b = GetBValue(record->color);
  const int max = std::max({r, g, b}), min = std::min({r, g, b});
  // Lightness in percent, rounded. Saturation is in percent too, and hue runs round a circle of
  // 100 with red at 0, green at 33 and blue at 66.
  const int l = ((max + min) * 100 + 255) / 510;
  // The hue set here has no effect for greys, because zero saturation takes the grey branch below.
  int s = 0, h = 66;
  if (max != min) {
    const int d = max - min;
    s = l <= 50 ? (d * 100 + (max + min) / 2) / (max + min)
                : (d * 100 + (510 - max - min) / 2) / (510 - max - min);
    const int half = d / 2;
    // How far each channel lies below the largest, scaled to 16, about a sixth of the hue circle.
    // Magenta has red as its maximum, so its hue is 0 - 16, which wraps to 84.
    const int rd = ((max - r) * 16 + half) / d, gd = ((max - g) * 16 + half) / d, bd = ((max - b) * 16 + half) / d;
    if (r == max)
      h = bd - gd;
    else if (g == max)
      h = 33 + rd - bd;
    else
      h = 66 + gd - rd;
    if (h < 0) h += 100;
    if (h > 100) h -= 100;
  }
  // Lower density fades the colour towards white instead of blending with the page. Pure red at 50
  // percent goes from saturation 100 and lightness 50 to 50 and 75, and ends as RGB(222, 161,
  // 161).
  const int s2 = s * density / 100;
  const int l2 = l + (100 - l) * (100 - density) / 100;
  // Also taken when a weak saturation is cut to 0 by the density. Black at 50 percent has
  // lightness 50 and gives grey 127.
  if (s2 == 0) {
    const int grey = l2 * 255 / 100;
    return RGB(BYTE(grey), BYTE(grey), BYTE(grey));
  }
  // m2 is the upper and m1 the lower channel level in percent, with l2 midway between them: 87 and
  // 63 for the red above.
  const int m2 = l2 <= 50 ? (l2 * (100 + s2) + 50) / 100 : l2 + s2 - (l2 * s2 + 50) / 100;
  const int m1 = 2 * l2 - m2;
  // Red and blue are read a third of the circle to either side of the hue, green at the hue
  // itself.
  const int red = (wmcHueValue(m1, m2, h + 33) * 255 + 50) / 100;
  const int green = (wmcHueValue(m1, m2, h) * 255 + 50) / 100;
  const int blue = (wmcHueValue(m1, m2, h - 33) * 255 + 50) / 100;
  return RGB(BYTE(red), BYTE(green), BYTE(blue));
}

int wmcHueValue(int m1, int m2, int hue) {
  // One wrap is enough, as the caller's hue is 0 to 100 with at most 33 added or taken away.
  if (hue < 0) hue += 100;
  if (hue > 100) hue -= 100;
  // The level climbs from m1 to m2 over the first sixth, holds until 50, falls back by 66 and
  // stays at m1. Adding 8 rounds the division: m1 63, m2 87 and hue 8 give 63 + 200 / 16 = 75.
  if (hue < 16) return m1 + ((m2 - m1) * hue + 8) / 16;
  if (hue < 50) return m2;
  if (hue < 66) return m1 + ((m2 - m1) * (66 - hue) + 8) / 16;
  return m1;
}
