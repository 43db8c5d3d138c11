// Fuzz target of the font loader. The first byte chooses the font part's
// content type (bits 0-1: OpenType, obfuscated, none of them), its name (bit
// 2: a GUID name, which the test obfuscates with) and its face fragment (bits
// 3-4); the rest is the font. An input that starts with "PK" is a package as
// it stands, and every font part in it goes through the path (so the corpus
// serves as seeds unchanged).
#include "tests/core/xps/xps_font_fuzz.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/xps/page/xps_font.h"
#include "core/xps/parts/xps_contenttypes.h"
#include "core/xps/run/xps_traverse.h"
#include "tests/core/xps/xps_markup_support.h"

// Takes fonts from a package through part loading, cmap choice, engine set-up and the glyph cache,
// at two sizes with each mix of bold and sideways. The fuzzer entry passes on a package as given
// or builds one around the input; Run opens it, gathers the font names and sends them through
// XPSTestFontPath. Those fonts share one job and state, so font start-up precedes them and
// shut-down follows, before the package closes. A size or glyph the engine refuses is skipped,
// while a failed cache allocation ends that font's path.
int32_t XPSTestFontPath(XPSJob* job, PDIState* state, const char* fontUri, int* engineCalls) {
  XPSFontEntry* f = XPSTestFindFont(job, fontUri, nullptr);
  if (!f) return XPS_E_MEMORY;
  int32_t r = 0;
  // An entry that already holds its data skips both the load and the cmap search.
  if (!f->data) {
    r = XPSLoadFontPart(job, fontUri, &f->data);
    if (r == 0) XPSFindCmap(f->data->bytes, f->data->size, &f->cmapPlatform, &f->cmapEncoding);
  }
  if (r == 0) r = FRSsetdlfont(state, f->data, fontUri, FT2XPS_FONT_KIND);
  if (r == 0 && !f->handle) r = FRSpclfindfont(state, nullptr, &f->handle, f->data, nullptr);
  const PDIMatrix identity{1, 0, 0, 1, 0, 0, 0};
  for (float em : {12.0f, 150.0f}) {
    for (int32_t flags = 0; r == 0 && flags < 4; ++flags) {
      const int32_t bold = flags & 1, sideways = flags >> 1;
      // The bold flag also slants the glyph: at em 12 the third entry is 0.342 * 12 = 4.104, and 0
      // without it.
      const PDIMatrix glyph{em, 0, 0.342f * em * bold, -em, 0, 0, 0};
      const PDIMatrix side{0, -em, -em, 0, 0, 0, 0};
      const PDIMatrix& second = sideways ? side : identity;
      XPSFontSize* size = XPSFontCacheFindSize(job, f, &glyph, &second, sideways, bold, 0);
      if (!size) {
        r = XPS_E_MEMORY;
        break;
      }
      if (FRSsetDirBoldOblFont(state, f->handle, &glyph, &second, sideways, bold, 0) != 0) {
        // Each size found is handed back exactly once, here or after the glyph loop, which a break
        // also reaches.
        XPSFontCacheRunEnd(nullptr, size);
        continue;  // a font the engine refuses draws nothing
      }
      // Positive values are characters, the rest negated glyph indices: -3 asks for glyph 3, and
      // -70000 lies beyond the 16-bit glyph range.
      for (int32_t code : {0x41, 0x67, 0xAC00, 0xF041, 0x1F600, 0, -1, -3, -70000}) {
        const int32_t key = code;
        // A cached glyph bypasses the engine, so engineCalls counts misses only.
        if (XPSFontCacheLookupGlyph(size, key)) continue;
        const int32_t ask = key > 0 ? XPSWansungLookup(f->cmapPlatform, f->cmapEncoding, key) : key;
        PDIGlyph* g = nullptr;
        float advance[2] = {};
        int32_t bytes = 0;
        if (engineCalls) ++*engineCalls;
        const int32_t s = sideways ? FRSgetglyphEx(state, ask, &g, advance, &bytes, 0)
                                   : FRSgetglyph(state, ask, &g, advance, &bytes);
        if (s != 0) continue;
        // Key 0x41 is stored as character 0x41 with glyph -1, key -3 as character 0 with glyph 3.
        if (XPSFontCacheAddGlyph(job, f, size, g, bytes, advance, uint32_t(key > 0 ? key : 0),
                                 key <= 0 ? -key : -1, key, 0, 0, 0, 0, nullptr) != 0) {
          r = XPS_E_MEMORY;
          break;
        }
      }
      XPSFontCacheRunEnd(nullptr, size);
    }
  }
  // Errors above only set r, so the entry's run is ended after a failed load too.
  XPSFontCacheRunEnd(f, nullptr);
  return r;
}

namespace {

constexpr char kGuidName[] = "Resources/6F3C2A10-44D2-4E8B-9A7C-11B2C3D4E5F6.odttf";
constexpr const char* kTypes[] = {"application/vnd.ms-opentype", "application/vnd.ms-package.obfuscated-opentype",
                                  "application/octet-stream"};

struct Arrivals {
  XPSJob* job;
  std::vector<std::string> names;
};

int32_t Arrive(void* argument, XPSPart** link) {
  auto* a = static_cast<Arrivals*>(argument);
  // The name is noted before registration, which receives the link itself.
  if (*link) a->names.push_back(XPSPartName(*link));
  return XPSRegisterPart(a->job, link);
}

void Run(const std::vector<uint8_t>& package, const std::vector<std::string>* fonts) {
  XPSTestJob t;
  if (t.OpenMemory(package.data(), package.size()) != 0) return;
  Arrivals arrivals{&t.job, {}};
  XPSPartDirectorySetArrivalCallback(t.job.partDirectory, Arrive, &arrivals);
  std::vector<std::string> names;
  if (fonts) {
    names = *fonts;
  } else {
    // Every part of the package: the font parts by their content type.
    for (int i = 0; i < 100000; ++i) {
      XPSPart* part = nullptr;
      if (XPSInputDirectoryRequest(t.job.partDirectory, nullptr, &part) != 0 || !part) break;
      XPSRelease(part);
    }
    for (const std::string& n : arrivals.names) {
      XPSContentTypeEntry* type = nullptr;
      if (XPSContentTypeLookup(&t.job, n.c_str(), &type) == 0 && type &&
          std::strstr(type->contentType, "opentype"))
        names.push_back(n);
    }
  }
  alignas(16) PDIState state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);
  state.memory = &t.package.ctx;
  state.host = &t.job;
  state.device.resolutionX = state.device.resolutionY = 300;
  t.job.pdiState = &state;
  XPSStartUpFonts(&state);
  for (const std::string& n : names) {
    // Each name runs as it stands and with "#1" added, so "Resources/font.ttf#x" is also tried as
    // "Resources/font.ttf#x#1".
    XPSTestFontPath(&t.job, &state, n.c_str());
    XPSTestFontPath(&t.job, &state, (n + "#1").c_str());
  }
  XPSShutDownFonts(&t.job);
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
    Run(std::vector<uint8_t>(data, data + size), nullptr);
    return 0;
  }
  // One byte is enough: it selects the options and leaves an empty font.
  if (size < 1) return 0;
  const uint8_t b = data[0];
  const std::string name = (b & 4) ? kGuidName : "Resources/font.ttf";
  std::string font(reinterpret_cast<const char*>(data + 1), size - 1);
  if (b & 4) {
    // Obfuscated with the name's key, as a producer would.
    const uint8_t key[16] = {0x6F, 0x3C, 0x2A, 0x10, 0x44, 0xD2, 0x4E, 0x8B,
                             0x9A, 0x7C, 0x11, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    // Only the first 32 bytes change, with the key read backwards: bytes 0 and 16 both use
    // key[15], 0xF6. The name bit alone decides this, so a font declared as plain OpenType can
    // arrive scrambled too.
    for (size_t i = 0; i < font.size() && i < 32; ++i) font[i] = char(uint8_t(font[i]) ^ key[15 - i % 16]);
  }
  // The remainder maps a type value of 3 back to 0, plain OpenType.
  const std::string types = std::string("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">") +
                            "<Override PartName=\"/" + name + "\" ContentType=\"" + kTypes[(b & 3) % 3] + "\"/></Types>";
  const std::vector<uint8_t> package = XPSTestStoredZip({{"[Content_Types].xml", types}, {name, font}});
  const std::string fragment[] = {"", "#1", "#x", "#99999999999"};
  const std::vector<std::string> fonts = {name + fragment[(b >> 3) & 3]};
  Run(package, &fonts);
  return 0;
}
