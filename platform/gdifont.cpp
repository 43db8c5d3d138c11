// Fonts and text of the GDI stand-in: faces come from a fixed table of font
// files opened with FreeType (never through a system font lookup), cairo draws
// the glyphs without anti-aliasing, and the layout (advances, alignment, cell
// box, escapement) is GDI's.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdidc.h"
#include "platform/gdiimage.h"
#include "platform/text.h"

using namespace kesh_gdi;

namespace {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
constexpr const char* kSerifBold = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf";
// IPA Gothic (Debian fonts-ipafont-gothic, half-width Latin letters) stands in for the
// Japanese UI font that Japanese dialog templates name.
constexpr const char* kJapaneseUi = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Allocated once and never freed, so it stays usable while other statics are destroyed. The order
// matters: enumeration follows it, and the first entry is the last-resort font.
std::vector<KeshGdiFace>& Table() {
  static auto* table = new std::vector<KeshGdiFace>{
      {u"Tahoma", kSans, kSansBold},
      {u"Gothic", kSans, kSansBold},
      {u"Times New Roman", kSerif, kSerifBold},
      {u"MS UI Gothic", kJapaneseUi, kJapaneseUi},
  };
  return *table;
}

// The result points into the table's vector, so it must not be kept across KeshGdiAddFace or
// KeshGdiRemoveFace, which may move the entries.
const KeshGdiFace* FindFace(const WCHAR* name) {
  for (const KeshGdiFace& f : Table())
    if (lstrcmpiW(f.name.c_str(), name) == 0) return &f;
  return nullptr;
}

// One FreeType face and its cairo face per file, kept for the process.
struct LoadedFile {
  FT_Face face = nullptr;
  cairo_font_face_t* cairoFace = nullptr;
};

// Opens a font file once and returns the cached entry afterwards. Map nodes do not move, so
// returned pointers stay valid as more files are loaded.
LoadedFile* Load(const std::string& path) {
  static FT_Library library = nullptr;
  static auto* files = new std::map<std::string, LoadedFile>;
  auto it = files->find(path);
  // A path that failed earlier has an entry with a null face, so the failure is remembered and the
  // file is not tried again.
  if (it != files->end()) return it->second.face ? &it->second : nullptr;
  LoadedFile& file = (*files)[path];
  if (!library && FT_Init_FreeType(&library) != 0) return nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &file.face) != 0) {
    file.face = nullptr;
    return nullptr;
  }
  // The cairo face refers to the FT_Face without owning it, so the FT_Face has to outlive it;
  // neither is released here.
  file.cairoFace = cairo_ft_font_face_create_for_ft_face(file.face, 0);
  return &file;
}

// A font made ready: the scaled font for unturned text and GDI's metrics.
struct Realized {
  cairo_scaled_font_t* scaled = nullptr;
  cairo_matrix_t fontMatrix;
  cairo_font_options_t* options = nullptr;
  // Borrowed from the Load cache, unlike `scaled` and `options`, which the destructor releases.
  FT_Face face = nullptr;
  double em = 0;
  LONG ascent = 0, descent = 0, internalLeading = 0, aveWidth = 0, maxWidth = 0, weight = FW_NORMAL;
  LONG escapement = 0;
  bool italic = false;
  Realized() = default;
  // A copy would make two destructors release the same cairo objects.
  Realized(const Realized&) = delete;
  Realized& operator=(const Realized&) = delete;
  ~Realized() {
    if (scaled) cairo_scaled_font_destroy(scaled);
    if (options) cairo_font_options_destroy(options);
  }
  bool ok() const { return scaled != nullptr; }
};

// Turns a LOGFONTW into a scaled cairo font and pixel metrics. False means that no face was found,
// no file opened or cairo refused the font; `r` may then be partly filled.
bool Realize(const LOGFONTW& log, Realized* r) {
  const KeshGdiFace* face = FindFace(log.lfFaceName);
  // Unknown faces draw in the default face, whatever tests put first.
  if (!face) face = FindFace(u"Tahoma");
  // Reached only when Tahoma itself has been taken out of the table.
  if (!face && !Table().empty()) face = &Table().front();
  if (!face) return false;
  // Weight 700 picks the bold file and 500 the regular one. If the bold file is unnamed or fails
  // to load, the regular file is used, while `weight` still reports the requested value.
  const bool bold = log.lfWeight >= 600;
  LoadedFile* file = Load(bold && !face->bold.empty() ? face->bold : face->regular);
  if (!file) file = Load(face->regular);
  if (!file) return false;
  FT_Face ft = file->face;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  const double upem = ft->units_per_EM;
  const double winAscent = os2 ? os2->usWinAscent : ft->ascender;
  // FreeType's descender is negative below the baseline, whereas usWinDescent is positive, hence
  // the sign change.
  const double winDescent = os2 ? os2->usWinDescent : -ft->descender;
  // A positive height is the whole cell, a negative one the em alone. With 2048 units per em,
  // ascent 1900 and descent 500, height 24 gives em 24 * 2048 / 2400 = 20.48, ascent 19, descent 5
  // and internal leading 24 - 20 = 4. Height -24 gives em 24, ascent 22, descent 6 and leading 4.
  if (log.lfHeight > 0)
    r->em = log.lfHeight * upem / (winAscent + winDescent);
  else if (log.lfHeight < 0)
    r->em = -double(log.lfHeight);
  else
    r->em = 12;
  r->face = ft;
  r->ascent = LONG(std::lround(winAscent * r->em / upem));
  r->descent = LONG(std::lround(winDescent * r->em / upem));
  r->internalLeading = r->ascent + r->descent - LONG(std::lround(r->em));
  r->aveWidth = LONG(std::lround((os2 ? os2->xAvgCharWidth : upem / 2) * r->em / upem));
  r->maxWidth = LONG(std::lround((ft->bbox.xMax - ft->bbox.xMin) * r->em / upem));
  r->weight = log.lfWeight ? log.lfWeight : FW_NORMAL;
  r->escapement = log.lfEscapement;
  r->italic = log.lfItalic != 0;
  // Italic is slanted: DejaVu's core files have no italic face.
  cairo_matrix_init(&r->fontMatrix, r->em, 0, r->italic ? -0.2 * r->em : 0, r->em, 0, 0);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  r->options = cairo_font_options_create();
  cairo_font_options_set_antialias(r->options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_metrics(r->options, CAIRO_HINT_METRICS_ON);
  // The identity matrix keeps measurements in unturned pixels; DrawText applies the escapement
  // separately.
  r->scaled = cairo_scaled_font_create(file->cairoFace, &r->fontMatrix, &identity, r->options);
  if (cairo_scaled_font_status(r->scaled) != CAIRO_STATUS_SUCCESS) {
    // On failure cairo returns an error object, not null. The pointer is cleared so that ok() is
    // false and the destructor does not release it again.
    cairo_scaled_font_destroy(r->scaled);
    r->scaled = nullptr;
    return false;
  }
  return true;
}

bool RealizeDc(Dc* dc, Realized* r) {
  Font* font = SelectedFont(dc);
  return font && Realize(font->log, r);
}

// The glyphs of the text with their pen positions along the unturned
// baseline (x from 0); the total advance.
struct Run {
  std::vector<cairo_glyph_t> glyphs;
  long width = 0;
};

// Both drawing and measuring go through here, so GetTextExtentPoint32W agrees with what DrawText
// paints. Each advance is a whole number of pixels, so rounding errors do not build up along the
// line.
void Layout(const Realized& r, const WCHAR* text, int count, const INT* dx, Run* run) {
  long x = 0;
  for (int i = 0; i < count; ++i) {
    char32_t code = text[i];
    const bool pair = code >= 0xD800 && code < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 &&
                      text[i + 1] < 0xE000;
    // For example, D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is
    // looked up as it stands.
    if (pair) code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    cairo_glyph_t g = {FT_Get_Char_Index(r.face, code), double(x), 0};
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(r.scaled, &g, 1, &e);
    run->glyphs.push_back(g);
    x += dx ? dx[i] : long(std::lround(e.x_advance));
    if (pair) {
      ++i;
      // `dx` has one entry per UTF-16 unit, so a pair, drawn as one glyph, advances by both of its
      // entries.
      if (dx) x += dx[i];
    }
  }
  run->width = x;
}

// Keeps journal lines ASCII: each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair
// gives two.
std::string Narrow(const WCHAR* text, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += text[i] < 0x80 ? char(text[i]) : '?';
  return s;
}

BOOL DrawText(HDC handle, int x, int y, UINT options, const RECT* rect, const WCHAR* text, int count,
              const INT* dx, const char* call) {
  Dc* dc = GetDc(handle);
  if (!dc || count < 0 || (count > 0 && !text)) return FALSE;
  // With TA_UPDATECP the caller's coordinates are ignored and the DC's current position is used.
  if (dc->textAlign & TA_UPDATECP) x = dc->position.x, y = dc->position.y;
  // Journalled before the font is realized, so the call is recorded even if it fails after this
  // point.
  if (JournalOn())
    Journal(dc, std::string(call) + "(" + std::to_string(x) + "," + std::to_string(y) + ",\"" + Narrow(text, count) +
                    "\") align=" + std::to_string(dc->textAlign));
  Realized r;
  if (!RealizeDc(dc, &r)) return FALSE;
  Run run;
  Layout(r, text, count, dx, &run);
  // TA_RIGHT's bit is also set in TA_CENTER, and TA_BOTTOM's in TA_BASELINE, so the masked values
  // must be compared for equality, not tested bit by bit.
  const UINT horizontal = dc->textAlign & TA_CENTER;
  const UINT vertical = dc->textAlign & TA_BASELINE;
  // Offsets from the reference point: a 50 pixel run starts at -25 when centred and -50 when
  // right-aligned. With ascent 19 and descent 5, the baseline lies at 19 for top and -5 for bottom
  // alignment.
  const long start = horizontal == TA_CENTER ? -run.width / 2 : horizontal == TA_RIGHT ? -run.width : 0;
  const long baseline = vertical == TA_BASELINE ? 0 : vertical == TA_BOTTOM ? -r.descent : r.ascent;
  // Done before the target is fetched, so the position advances even when nothing can be painted.
  // Centred text leaves it where it was.
  if (dc->textAlign & TA_UPDATECP) {
    if (horizontal == TA_LEFT) dc->position.x += run.width;
    if (horizontal == TA_RIGHT) dc->position.x -= run.width;
  }
  Target t;
  // A printer context without a target still reports success; other kinds fail.
  if (!GetTarget(dc, &t)) return dc->kind == Dc::Kind::Printer;
  Canvas c(t);
  cairo_t* cr = c.cr;
  // Both uses of the rectangle come before the translation and rotation below, because it is in
  // the DC's coordinates and must not turn with the text.
  if (rect && (options & ETO_OPAQUE) && rect->right > rect->left && rect->bottom > rect->top) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    SetSource(cr, dc->bkColor);
    cairo_fill(cr);
  }
  if (rect && (options & ETO_CLIPPED)) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
  }
  cairo_translate(cr, x, y);
  // Escapement is in tenths of a degree counterclockwise, while a positive cairo angle turns
  // clockwise with y pointing down. So 900 becomes -pi/2 and the text runs upwards.
  if (r.escapement) cairo_rotate(cr, -r.escapement * M_PI / 1800.0);
  // Filled after the rotation, so the background cell turns with its text.
  if (dc->bkMode == OPAQUE && run.width > 0) {
    cairo_rectangle(cr, start, baseline - r.ascent, run.width, r.ascent + r.descent);
    SetSource(cr, dc->bkColor);
    cairo_fill(cr);
  }
  for (cairo_glyph_t& g : run.glyphs) g.x += start, g.y = baseline;
  // Face, matrix and options are set separately because r.scaled was built for an unrotated
  // context; cairo derives a matching font for the current rotation.
  cairo_set_font_face(cr, cairo_scaled_font_get_font_face(r.scaled));
  cairo_set_font_matrix(cr, &r.fontMatrix);
  cairo_set_font_options(cr, r.options);
  SetSource(cr, dc->textColor);
  cairo_show_glyphs(cr, run.glyphs.data(), int(run.glyphs.size()));
  return TRUE;
}

void FillMetrics(const Realized& r, TEXTMETRICW* m) {
  *m = TEXTMETRICW{};
  m->tmAscent = r.ascent;
  m->tmDescent = r.descent;
  m->tmHeight = r.ascent + r.descent;
  m->tmInternalLeading = r.internalLeading;
  m->tmAveCharWidth = r.aveWidth;
  m->tmMaxCharWidth = r.maxWidth;
  m->tmWeight = r.weight;
  m->tmDigitizedAspectX = m->tmDigitizedAspectY = 96;
  m->tmFirstChar = 0x20;
  m->tmLastChar = 0xFFFC;
  m->tmDefaultChar = 0x20;
  m->tmBreakChar = 0x20;
  m->tmItalic = r.italic;
  m->tmPitchAndFamily = 0x06;  // variable pitch, TrueType
  m->tmCharSet = DEFAULT_CHARSET;
}

}  // namespace

const std::vector<KeshGdiFace>& KeshGdiFaces() { return Table(); }

void KeshGdiAddFace(const KeshGdiFace& face, bool first) {
  for (KeshGdiFace& f : Table())
    if (lstrcmpiW(f.name.c_str(), face.name.c_str()) == 0) {
      f = face;
      return;
    }
  // Insertion may move the entries, which invalidates pointers and iterators into the table.
  Table().insert(first ? Table().begin() : Table().end(), face);
}

bool KeshGdiRemoveFace(const std::u16string& name) {
  std::vector<KeshGdiFace>& table = Table();
  for (auto it = table.begin(); it != table.end(); ++it)
    if (lstrcmpiW(it->name.c_str(), name.c_str()) == 0) {
      table.erase(it);
      return true;
    }
  return false;
}

HFONT CreateFontIndirectW(const LOGFONTW* log) {
  if (!log) return nullptr;
  auto* f = new Font;
  f->log = *log;
  // Ensures termination, since FindFace reads the name as a C string.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(KeshHandleAdd(f));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW log{};
  log.lfHeight = height;
  log.lfWidth = width;
  log.lfEscapement = escapement;
  log.lfOrientation = orientation;
  log.lfWeight = weight;
  log.lfItalic = BYTE(italic);
  log.lfUnderline = BYTE(underline);
  log.lfStrikeOut = BYTE(strikeOut);
  log.lfCharSet = BYTE(charSet);
  log.lfOutPrecision = BYTE(outPrecision);
  log.lfClipPrecision = BYTE(clipPrecision);
  log.lfQuality = BYTE(quality);
  log.lfPitchAndFamily = BYTE(pitchAndFamily);
  // Copies at most LF_FACESIZE - 1 units; the zeroed structure supplies the terminator. A null
  // face leaves the name zeroed.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) log.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&log);
}

BOOL GetTextMetricsW(HDC handle, TEXTMETRICW* metrics) {
  Dc* dc = GetDc(handle);
  Realized r;
  if (!dc || !metrics || !RealizeDc(dc, &r)) return FALSE;
  FillMetrics(r, metrics);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, SIZE* size) {
  Dc* dc = GetDc(handle);
  Realized r;
  // The DC is checked before RealizeDc, which uses it.
  if (!dc || !size || count < 0 || (count > 0 && !text) || !RealizeDc(dc, &r)) return FALSE;
  Run run;
  Layout(r, text, count, nullptr, &run);
  size->cx = LONG(run.width);
  // The cell height does not depend on the text, so an empty string measures 0 wide but full
  // height.
  size->cy = r.ascent + r.descent;
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  return DrawText(dc, x, y, 0, nullptr, text, count, nullptr, "TextOutW");
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  // A count too large for int turns negative and is refused by DrawText.
  return DrawText(dc, x, y, options, rect, text, int(count), dx, "ExtTextOutW");
}

int EnumFontFamiliesW(HDC, LPCWSTR family, FONTENUMPROCW proc, LPARAM data) {
  if (!proc) return 0;
  int result = 1;
  // Iterates over a copy, so the callback may add or remove faces.
  const std::vector<KeshGdiFace> faces = Table();
  for (const KeshGdiFace& face : faces) {
    if (family && lstrcmpiW(family, face.name.c_str()) != 0) continue;
    LOGFONTW log{};
    log.lfHeight = 16;
    log.lfWeight = FW_NORMAL;
    log.lfCharSet = DEFAULT_CHARSET;
    for (size_t i = 0; i < face.name.size() && i < LF_FACESIZE - 1; ++i) log.lfFaceName[i] = face.name[i];
    Realized r;
    TEXTMETRICW metrics{};
    // If the font cannot be realized, the callback still runs, with zeroed metrics.
    if (Realize(log, &r)) FillMetrics(r, &metrics);
    result = proc(&log, &metrics, face.type, data);
    // A zero from the callback stops the enumeration and is returned; with no matching family the
    // result is 1.
    if (result == 0) break;
  }
  return result;
}
