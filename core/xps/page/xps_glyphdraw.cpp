// Drawing a Glyphs run: the font part loaded and handed to the font service
// once, the run's matrices and size entry, each glyph taken from the cache
// or rendered and added to it, placed in device space and painted; under
// transparency the glyphs are gathered as one shape and painted once. Every
// way out puts back what the run changed (device, clip, alpha, masks, CTM)
// and clears the run's marks in the cache.
#include <cstring>

#include "core/pdi/pdibrush.h"
#include "core/pdi/pdidevice.h"
#include "core/pdi/pdiglyph.h"
#include "core/pdi/pdiops.h"
#include "core/pdi/pdipath.h"
#include "core/state/pdimatrix.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_font.h"
#include "core/xps/page/xps_glyphs.h"
#include "core/xps/page/xps_glyphstring.h"
#include "core/xps/xps_job.h"

#define SOURCE "xps\\xps_glyphs"
#define REPORT(job, code, ...) XPSErrorReport((job)->errorLog, (code), SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Font-service and graphics statuses as results: out of memory, or failure.
int32_t Failure(int32_t status) { return status == 14 ? XPS_E_MEMORY : XPS_E_PDI; }

// The whole-pixel position of a coordinate (the integer part of value + 0.5);
// false when that lies outside the int range.
bool WholePixel(double v, int32_t* out) {
  const double t = v + 0.5;
  if (!(t > -2147483649.0 && t < 2147483648.0)) return false;
  *out = int32_t(t);
  return true;
}

struct GlyphRun {
  PDIState* s;
  XPSJob* job;
  XPSGlyphsDrawable* d;
  RMInfo* cc = nullptr;  // the text colour context
  XPSFontEntry* font = nullptr;
  XPSFontSize* size = nullptr;
  XPSCharRecord* chars = nullptr;
  PDIMatrix savedCtm{}, savedInverse{};
  bool clipPushed = false;
  float alphaBefore = 1.0f;
  bool alphaSaved = false;
  DLOpacityMask** savedMasks = nullptr;
  int32_t savedMaskCount = 0;
  bool masksSaved = false;
  bool bitMaskPushed = false;
  DLDevice* shape = nullptr;  // one reference, ours
  PDIDeviceState savedDevice{};

  void* FontId() const { return font ? static_cast<void*>(font->handle) : nullptr; }
  int32_t Font();
  int32_t Glyphs();
  int32_t IndicesInFont();
  int32_t PaintShape(int32_t rc);
  int32_t Finish(int32_t rc);
};

// An index past the font's glyphs names no glyph: the run is refused, as
// one whose indices outnumber its characters is, not drawn as blanks.
int32_t GlyphRun::IndicesInFont() {
  const int32_t count = font->data ? XPSFontGlyphCount(font->data->bytes, font->data->size) : -1;
  if (count < 0) return 0;
  for (XPSCharRecord* c = chars; c; c = c->next)
    if (c->glyphIndex >= count) {
      REPORT(job, XPS_E_DATA_VALUE, "Glyphs index %d is past the %d glyphs of font \"%s\"", int(c->glyphIndex),
             int(count), XPSText(font->fontUri));
      return XPS_E_DATA_VALUE;
    }
  return 0;
}

// The font part in memory, offered to the font service, with a handle.
int32_t GlyphRun::Font() {
  if (font->fontUri && !font->data) {
    XPSFontData* data = nullptr;
    if (int32_t r = XPSLoadFontPart(job, font->fontUri, &data)) return r;
    font->data = data;
    XPSFindCmap(data->bytes, data->size, &font->cmapPlatform, &font->cmapEncoding);
  }
  if (!font->data) return 0;  // nothing the font service could render
  int32_t st = FRSsetdlfont(s, font->data, font->fontUri, FT2XPS_FONT_KIND);
  if (st != 0) {
    REPORT(job, Failure(st), "Glyph FRSsetdlfont error %d", st);
    return Failure(st);
  }
  if (!font->handle && (st = FRSpclfindfont(s, nullptr, &font->handle, font->data, nullptr)) != 0) {
    REPORT(job, Failure(st), "Glyph FRSpclfindfont error %d, fontID %p", st, FontId());
    return Failure(st);
  }
  return 0;
}

int32_t GlyphRun::Glyphs() {
  // Matrices: em units (y up) to device pixels, and the glyph matrices.
  const float em = XPSToFloat(d->emSize);
  const PDIMatrix emMatrix{em, 0, 0, -em, 0, 0, 0};
  PDIMatrix ctm{}, emToDevice{};
  PDIRcurrentmatrix(s, &ctm);
  PDIRconcatmatrix(s, &ctm, &emMatrix, &emToDevice);
  PDIMatrix glyphMatrix = emToDevice, second{};
  PDIRidentmatrix(s, &second);
  const int32_t italic = (d->styleSimulations & XPS_GLYPHS_ITALIC) ? 1 : 0;
  const int32_t bold = (d->styleSimulations & XPS_GLYPHS_BOLD) ? 1 : 0;
  const int32_t sideways = d->isSideways ? 1 : 0;
  if (italic) {
    const PDIMatrix shear{1, 0, XPS_GLYPHS_ITALIC_SHEAR, 1, 0, 0, 0};
    PDIRconcatmatrix(s, &emToDevice, &shear, &glyphMatrix);
  }
  if (sideways) {
    const PDIMatrix rotation{0, 1, -1, 0, 0, 0, 0};
    PDIRconcatmatrix(s, &glyphMatrix, &rotation, &second);
  }
  size = XPSFontCacheFindSize(job, font, &glyphMatrix, &second, sideways, bold, italic);
  if (!size) return XPSFontCacheError(job, d);
  float ox = XPSToFloat(d->originX), oy = XPSToFloat(d->originY);
  PDIRtransform(s, &ox, &oy, nullptr);
  double penX = ox, penY = oy;

  alphaBefore = PDIRgetCA(s);
  alphaSaved = true;
  if (PDIStatus a = PDIRsetCA(s, alphaBefore * float(d->opacity))) {
    REPORT(job, XPS_E_PDI, "Glyph PDIRsetCA error %d, fontID %p", a, FontId());
    return XPS_E_PDI;
  }
  if (d->opacityMask) {
    savedMasks = PDIOpacityMaskGet(s, &savedMaskCount);
    masksSaved = true;
    const PDIStatus m = PDIBrushSetOpacityMask(s, d->opacityMask->pdiBrush, 1, cc, 2);
    if (m == 16) {
      bitMaskPushed = true;
    } else if (m != 0) {
      REPORT(job, XPS_E_PDI, "Glyph PDIBrushSetOpacityMask error %d, fontID %p", m, FontId());
      return XPS_E_PDI;
    }
  }
  // Under transparency the glyphs form one shape, painted once, so that
  // overlapping glyphs do not add up their alpha.
  if (PDIGetTransparency(s) != 0 && chars) {
    shape = PDIShapeDeviceCreate(s, &d->fill->brushKind);
    if (!shape) {
      REPORT(job, XPS_E_PDI, "Glyph PDIShapeDeviceCreate error, fontID %p", FontId());
      return XPS_E_PDI;
    }
      savedDevice = *PDISaveDeviceState(s);
    CoreRefAddRef(shape);
    PDISetDevice(s, shape, 0);
  }

  const bool rightToLeft = (d->bidiLevel & 1) != 0;
  bool selected = false;
  uint32_t selection = 0;
  int32_t rc = 0;
  for (XPSCharRecord* c = chars; c; c = c->next) {
    const int32_t key = c->glyphIndex >= 0 ? -c->glyphIndex : c->codePoint;
    XPSGlyphRecord* g = XPSFontCacheLookupGlyph(size, key);
    if (!g) {
      // The font is selected once per run, and again only when another run
      // selected one in between.
      if (!selected || selection != job->fontSelectionCounter) {
        const int32_t st = FRSsetDirBoldOblFont(s, font->handle, &glyphMatrix, &second, sideways, bold, italic);
        if (st != 0) {
          // The engine's status alone names neither the run's font nor its size.
          REPORT(job, Failure(st),
                 "Glyphs of font \"%s\" at FontRenderingEmSize %g cannot be drawn: the font engine refused that size "
                 "and transform (error %d)",
                 XPSText(d->fontUri), d->emSize, st);
          REPORT(job, Failure(st), "Font cache glyph FRSsetDirBoldOblFont error %d, fontID %p", st, FontId());
          rc = Failure(st);
          break;
        }
        selection = ++job->fontSelectionCounter;
        selected = true;
      }
      const int32_t code = key > 0 ? XPSWansungLookup(font->cmapPlatform, font->cmapEncoding, key) : key;
      PDIGlyph* rendered = nullptr;
      float advance[2] = {0, 0};
      int32_t bytes = 0;
      const int32_t st = sideways ? FRSgetglyphEx(s, code, &rendered, advance, &bytes, 0)
                                  : FRSgetglyph(s, code, &rendered, advance, &bytes);
      if (st != 0) {
        REPORT(job, Failure(st), "FC glyph ripchar error %d, fontID %p", st, FontId());
        rc = Failure(st);
        break;
      }
      const int32_t a = XPSFontCacheAddGlyph(job, font, size, rendered, bytes, advance, uint32_t(c->codePoint),
                                             c->glyphIndex, key, c->advanceGiven, c->advance, c->uOffset,
                                             c->vOffset, &g);
      if (a != 0) {
        rc = a;
        break;
      }
    }
    // Offsets in hundredths of the em, u against the reading direction when
    // the run goes right to left.
    float u = rightToLeft ? -c->uOffset : c->uOffset, v = c->vOffset;
    PDIRdtransform(s, &u, &v, &emToDevice);
    c->uOffset = u / 100.0f;
    c->vOffset = v / 100.0f;
    double x = penX + c->uOffset, y = penY + c->vOffset;
    if (rightToLeft) {
      x -= g->advanceX;
      y -= g->advanceY;
    }
    int32_t ix = 0, iy = 0;
    if (WholePixel(x, &ix) && WholePixel(y, &iy)) {
      PDIGlyph* glyph = XPSGlyphRecordGlyph(g);
      const PDIStatus f = shape ? PDIGlyphFill(s, ix, iy, glyph, 1)
                                : PDIBrushGlyphFill(s, d->fill->pdiBrush, ix, iy, glyph, 1, cc);
      if (f == 13) {
        rc = 1;
      } else if (f != 0) {
        REPORT(job, Failure(f), "Glyph PDIBrushGlyphFill error %d, fontID %p", f, FontId());
        rc = Failure(f);
        break;
      }
    }
    double ax = g->advanceX, ay = g->advanceY;
    if (c->advanceGiven) {
      float gx = c->advance, gy = 0;
      PDIRdtransform(s, &gx, &gy, &emToDevice);
      ax = gx / 100.0;
      ay = gy / 100.0;
    }
    if (rightToLeft) {
      penX -= ax;
      penY -= ay;
    } else {
      penX += ax;
      penY += ay;
    }
  }
  return rc;
}

// The gathered shape painted with the Fill brush, or dropped; the run's own
// device is put back either way.
int32_t GlyphRun::PaintShape(int32_t rc) {
  DLClip* mask = nullptr;
  DLColorSpace* blend = nullptr;
  if (rc == 0 && shape->operations.DLQuery(shape, 15, &mask, nullptr) == DL_OK && mask) {
    DLColorSpace* slots[3] = {nullptr, nullptr, nullptr};
    if (XPSGetDLColorSpaces(XPS_OBJECT_TEXT, cc, slots, XPS_SPACE_BLEND, 0, 1, job) == 0) {
      blend = slots[1];
      slots[1] = nullptr;
    }
    for (DLColorSpace* cs : slots) CoreRefReleaseIf(cs);
  }
  PDIRestoreDeviceState(s, &savedDevice);
  if (mask && blend) {
    const PDIStatus m = PDIGlyphMaskFill(s, d->fill->pdiBrush, cc, blend, mask, d->opacityMask ? 1 : 0);
    if (m != 0) {
      REPORT(job, XPS_E_PDI, "Glyph PDIGlyphMaskFill error %d, fontID %p", m, FontId());
      rc = XPS_E_PDI;
    }
  } else {
    CoreRefReleaseIf(mask);
    CoreRefReleaseIf(blend);
  }
  CoreRefRelease(shape);
  shape = nullptr;
  return rc;
}

int32_t GlyphRun::Finish(int32_t rc) {
  if (shape) rc = PaintShape(rc);
  XPSCharListFree(chars);
  chars = nullptr;
  if (clipPushed) PDIRcliprestore(s, nullptr);
  if (alphaSaved) PDIRsetCA(s, alphaBefore);
  if (bitMaskPushed) {
    DLDevice* device = s->device.device;
    if (!device || device->operations.DLPopClip(device) != DL_OK) {
      REPORT(job, XPS_E_DL, "XPSGlyphDraw unable to clear opacity bit mask");
      if (rc == 0 || rc == 1) rc = XPS_E_DL;
    }
  }
  if (masksSaved) PDIOpacityMaskRestore(s, savedMasks, savedMaskCount);
  PDIRsetmatrix(s, &savedCtm, &savedInverse);
  XPSFontCacheRunEnd(font, size);
  return rc;
}

}  // namespace

int32_t XPSGlyphDraw(XPSDrawable* drawable, XPSJob* job, PDIState* s) {
  auto* d = reinterpret_cast<XPSGlyphsDrawable*>(drawable);
  int32_t rc = 0;
  if (d->fill) {
    GlyphRun run{s, job, d};
    run.cc = XPSGetDefaultColorSpace(XPS_OBJECT_TEXT, static_cast<XPSColMgr*>(job->colorManager));
    // The entry is found again by name: one kept from the end tag may have
    // been given back to a memory reclaim since.
    if (!run.cc) {
      rc = XPS_E_RMINFO;
    } else if (!(run.font = d->font = XPSFontCacheFindFont(job, d))) {
      rc = XPSFontCacheError(job, d);
    } else if ((rc = run.Font()) == 0 && run.font->handle) {
      rc = XPSParseUnicodeString(job->memoryContext, d->indices, d->unicodeString, &run.chars);
      if (rc == 0) rc = run.IndicesInFont();
      if (rc != 0) {
        REPORT(job, rc, "Glyph XPSResolveCharacterStrings, fontID %p", run.FontId());
        XPSCharListFree(run.chars);
        run.chars = nullptr;
        XPSFontCacheRunEnd(run.font, nullptr);
      } else {
        PDIRcurrentmatrix(s, &run.savedCtm);
        PDIGetInverseCTM(s, &run.savedInverse);
        if (d->renderTransform) PDIRconcat(s, &d->renderTransform->matrix);
        if (d->clip) {
          if (const PDIStatus c = PDIRclipsave(s)) {
            REPORT(job, XPS_E_PDI, "Glyph PDIRclipsave error %d, fontID %p", c, run.FontId());
            rc = XPS_E_PDI;
          } else {
            run.clipPushed = true;
            rc = XPSPathGeometryClip(s, job, d->clip);
            PDIRnewpath(s);
            if (rc != 0) REPORT(job, rc, "XPS error processing clip path\n");
          }
        }
        if (rc == 0 && PDIGetCTMStatus(s) == 0 && d->emSize != 0) rc = run.Glyphs();
        rc = run.Finish(rc);
      }
    } else {
      XPSFontCacheRunEnd(run.font, nullptr);
    }
  }
  XPSRelease(drawable);
  return rc;
}
