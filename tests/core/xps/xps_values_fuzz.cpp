// libFuzzer target over the value parsers of the page elements: the first
// byte picks the parser (abbreviated geometry, Matrix, Transform, colour,
// Viewbox, dash array, UnicodeString with Indices, segment points and arcs,
// ImageSource),
// the rest is the attribute text. Nothing may crash, hang or leak.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/pdi/pdigstate.h"
#include "core/pdi/pdipath.h"
#include "core/xps/markup/xps_markup.h"
#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_color.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_glyphstring.h"
#include "core/xps/page/xps_imagebrush.h"
#include "core/xps/page/xps_matrix.h"
#include "core/xps/xps_job.h"
#include "platform/heap.h"
#include "tests/core/xps/stubs/xps_stubs.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* t = text.c_str();  // stops at the first NUL, as an attribute value does

  // One job and graphics state for every input; what an input leaves
  // allocated is a leak.
  struct Env {
    PMContext ctx;
    XPSJob job;
    XPSColMgr cm;
    PDIState* state;
    XPSParser parser;
    alignas(16) uint8_t logBytes[1024];
    Env() {
      memset(&ctx, 0, sizeof ctx);
      ctx.heap = HeapCreate(0, 0, 0);
      PMContextInit(&ctx);
      PMContextSetup(&ctx);
      auto* log = reinterpret_cast<XPSErrorLog*>(logBytes);
      XPSErrorLogInit(log, sizeof logBytes);
      XPSErrorLogSetNameFunc(log, XPSErrorCodeName);
      memset(&job, 0, sizeof job);
      job.memoryContext = &ctx;
      job.schemaHandlers = XPSStubSchemaHandlers();
      job.errorLog = log;
      memset(static_cast<void*>(&cm), 0, sizeof cm);
      job.colorManager = &cm;
      XPSURIPoolReset(&job);
      state = PDICreateState(&ctx);
      Check(state != nullptr);
      state->contextKind = 6;
      PDIGStateInit(state);
      Check(PDIRprolog(state, 100, 0, nullptr) == 0);
      job.pdiState = state;
      memset(static_cast<void*>(&parser), 0, sizeof parser);
      parser.job = &job;
      parser.partName = "/Documents/1/Pages/1.fpage";
    }
  };
  static Env env;
  PMContext& ctx = env.ctx;
  XPSJob& job = env.job;
  PDIState* state = env.state;
  XPSParser& parser = env.parser;
  PDIRnewpath(state);
  const SIZE_T blocks = KeshHeapBlocksInUse(ctx.heap);

  switch (data[0] % 9) {
    case 0: {
      XPSPathFigure* g = nullptr;
      if (XPSAbbrGeomToGeometry(t, &parser, &g) == 0) {
        Check(g != nullptr);
        PDIRnewpath(state);
        XPSPathFigureDraw(state, g, &job, 1);
        PDIRnewpath(state);
      } else {
        Check(g == nullptr);
      }
      XPSRelease(g);
      break;
    }
    case 1: {
      XPSMatrixValue v{};
      XPSParseMatrixString(&parser, t, &v);
      break;
    }
    case 2: {
      void* slot = nullptr;
      XPSParseTransformAttribute(&parser, t, &slot);
      XPSReleaseAttributeObject(&parser, &slot);
      break;
    }
    case 3: {
      RMColorSpec spec{};
      XPSParseColor(&parser, t, &spec);
      break;
    }
    case 4: {
      XPSRectValue r{};
      XPSParseRect(&parser, t, &r);
      break;
    }
    case 5: {  // a dash array: numbers read with the geometry scanners
      const int32_t n = XPSCountNumbers(0, t);
      if (n > 0) {
        std::string buffer(size_t(n) * sizeof(float), '\0');
        XPSScanNumbers(0, t, reinterpret_cast<float*>(buffer.data()), n);
      }
      break;
    }
    case 6: {  // Indices, a 0x01 byte, UnicodeString (either may be left out)
      const size_t cut = text.find('\x01');
      const std::string indices = text.substr(0, cut);
      const std::string unicode = cut == std::string::npos ? std::string() : text.substr(cut + 1);
      XPSCharRecord* list = nullptr;
      if (XPSParseUnicodeString(&ctx, indices.empty() ? nullptr : indices.c_str(),
                                cut == std::string::npos ? nullptr : unicode.c_str(), &list) == 0)
        XPSCharListFree(list);
      else
        Check(list == nullptr);
      break;
    }
    case 8: {
      XPSImageSourceValue slot{};
      auto* v = reinterpret_cast<XPSImageSource*>(&slot);
      if (XPSParseImageSource(&parser, t, &slot) == 0) Check(v->image != nullptr);
      else Check(v->image == nullptr && v->profile == nullptr);
      XPSFreeImageSource(&parser, &slot);
      break;
    }
    default: {  // segment elements: Points lists, and an arc's Point and Size
      PDIRnewpath(state);
      Check(PDIRmovetods(state, 1, 1) == 0);
      int32_t result = 0;
      XPSAbbrGeomPolyLineTo(state, 0, t, nullptr, 1, &result);
      XPSAbbrGeomPolyCurveTo(state, 0, t, nullptr, 0, &result);
      XPSAbbrGeomPolyQuadTo(state, 0, t, nullptr, 1, &result);
      const size_t cut = text.find(';');
      if (cut != std::string::npos) {
        const std::string point = text.substr(0, cut), sizeText = text.substr(cut + 1);
        XPSArcSegmentEmit(state, point.c_str(), sizeText.c_str(), 30.0f, data[0] & 8, data[0] & 16, 1);
      }
      PDIRnewpath(state);
      break;
    }
  }

  XPSURIPoolFree(&job);
  PDIRnewpath(state);
  Check(KeshHeapBlocksInUse(ctx.heap) == blocks);
  return 0;
}
