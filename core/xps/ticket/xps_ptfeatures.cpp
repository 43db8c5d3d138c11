// The feature and property processors: each top-level Feature or Property of a
// ticket is checked against the Print Schema shapes and written into the block
// of the settings record that the current scope level puts in scope.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <span>

#include "core/xps/ticket/xps_printticket.h"
#include "core/xps/xps_job.h"

// Reporting is a macro so that __LINE__ gives the line of the failed check; inside a function it
// would give the same line for each report. A report stops nothing by itself: the processors pass
// errors up as return values, either the raw code or the action that Action looks up, and
// XPSPTProcessFeature decides at its end whether the result goes back to the caller or the Feature
// is just passed over.
#define PTREPORT(parser, code, ...) XPSErrorReport(XPSParserLog(parser), code, XPS_PT_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// Asks the job's error handling what to do about a code. Success skips the lookup, so 0 still
// means success to the callers that return this result directly.
int32_t Action(XPSParser* parser, int32_t code) { return code == 0 ? 0 : XPSPTErrorAction(parser->job, code); }

bool OneOf(int32_t id, std::initializer_list<int32_t> ids) {
  for (int32_t i : ids)
    if (i == id) return true;
  return false;
}

// Returns a pointer into the text and not a copy, so the result lives only as long as that text.
// The cast to unsigned char is needed because isspace is undefined for negative char values, which
// bytes above 127 can be.
const char* SkipSpace(const char* text) {
  text = XPSText(text);
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// The single-Option check, then the Option's id against the accepted list.
// 0 with *id set; the checks' code as is; the error action of an unknown name.
int32_t SingleOption(XPSParser* parser, XPSPTNode* feature, std::initializer_list<int32_t> accepted,
                     int32_t* id) {
  int32_t r = XPSPTExpectSingleOption(parser, feature);
  if (r != 0) return r;
  XPSPTNode* option = feature->firstChild;
  // An empty list accepts whatever Option the Feature holds, which is how JobInputBin and
  // PageOutputColor use it. The Option can be read without a null test because the single-Option
  // check has passed.
  if (accepted.size() != 0 && !OneOf(option->id, accepted))
    return Action(parser, XPSPTReportInvalidName(parser, option));
  *id = option->id;
  return 0;
}

// ---------------------------------------------------------------- N-up

int32_t NUpProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTNUp* R) {
  // Walks the Feature's children once: a sub-Feature may set the direction, and an Option carries
  // the ScoredProperties. R is the block of the job or the document, whichever Feature was met,
  // while s gets the running N-up state shared by the whole record.
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  // The defaults go in before the children are read, so a Feature without a PresentationDirection
  // ends up with PTO_RightBottom.
  R->enabled = 1;
  R->direction = PTO_RightBottom;
  // Holds a structure error while the remaining children are still checked. It is returned after
  // the loop unless one of them returns first.
  int32_t remembered = 0;
  for (XPSPTNode* child = feature->firstChild; child; child = child->next) {
    if (child->kind == XPS_PT_FEATURE) {
      if (child->id != PTF_PresentationDirection) {
        PTREPORT(parser, XPS_E_XML_STRUCTURE, "NUp supports only PresentationdDirection as a sub-Feature");
        return XPS_E_XML_STRUCTURE;
      }
      XPSPTNode* option = child->firstChild;
      // The sub-Feature must hold one Option and nothing else, so a sibling of any kind after it
      // is refused too.
      if (!option || option->kind != XPS_PT_OPTION || option->next) {
        PTREPORT(parser, XPS_E_XML_STRUCTURE, "PresentationDirection requires exactly one Option value");
        return XPS_E_XML_STRUCTURE;
      }
      if (!OneOf(option->id, {PTO_BottomLeft, PTO_BottomRight, PTO_LeftBottom, PTO_LeftTop, PTO_RightBottom,
                              PTO_RightTop, PTO_TopLeft, PTO_TopRight}))
        return XPSPTReportInvalidName(parser, option);
      R->direction = uint32_t(option->id);
    } else if (child->kind == XPS_PT_OPTION) {
      if (!child->firstChild) {
        PTREPORT(parser, XPS_E_XML_STRUCTURE, "A NUp Feature Option must contain a PagesPerSheet ScoredProperty");
        return XPS_E_XML_STRUCTURE;
      }
      for (XPSPTNode* sp = child->firstChild; sp; sp = sp->next) {
        if (sp->kind != XPS_PT_SCOREDPROPERTY) {
          PTREPORT(parser, XPS_E_XML_STRUCTURE, "NUp Feature Option allows only ScoredProperty values");
          remembered = XPS_E_XML_STRUCTURE;
          // Leaves only the loop over this Option's properties; the loop over the Feature's
          // children goes on.
          break;
        }
        // This returns at once: later siblings are not read, and the running N-up state in s at
        // the end of the function is not touched.
        if (sp->id == PTR_PagesPerSheet) {
          // Asked for this way, N-up gives one page per sheet.
          int32_t r = XPSPTExpectSingleValue(parser, sp, PTT_integer);
          R->pagesPerSheet = 1;
          R->enabled = 0;
          return r;
        }
        // The template's Values are checked for shape and type, but their numbers are not used.
        // The report has code 0, so a well-formed template does not fail the Feature and the next
        // property is read.
        if (sp->id == PTR_PresentationTemplate) {
          for (XPSPTNode* v = sp->firstChild; v; v = v->next) {
            if (v->kind != XPS_PT_VALUE) {
              PTREPORT(parser, XPS_E_XML_STRUCTURE, "Expected %s Value not found below %s %s", "integer",
                       XPSText(sp->nameLocal), sp->elementName);
              return XPS_E_XML_STRUCTURE;
            }
            if (v->id != PTT_integer) {
              PTREPORT(parser, XPS_E_DATA_TYPE, "%s Value found where %s was expected below %s %s",
                       XPSText(v->nameLocal), "integer", XPSText(sp->nameLocal), sp->elementName);
              return XPS_E_DATA_TYPE;
            }
          }
          PTREPORT(parser, 0, "NUp PresentationTemplate not supported");
          continue;
        }
        return XPSPTReportInvalidName(parser, child);
      }
    }
  }
  if (remembered != 0) return remembered;
  // Only reached when no PagesPerSheet property was met, since that path returns earlier. The
  // count copied here is therefore the one the block held before this call. The settings pointer
  // is tested here because nothing above needs it.
  if (R->enabled == 1 && s) {
    s->nUpActive = 1;
    // Starts the count of used cells afresh, so that cells counted under an earlier setting do not
    // carry over.
    s->nUpCellsUsed = 0;
    s->nUpPagesPerSheet = int32_t(R->pagesPerSheet);
  }
  return 0;
}

// ---------------------------------------------------------------- media size

// The number a ScoredProperty's Value gives, and the text shown for it in
// reports (the stored number when it came through a ParameterRef).
struct CheckedValue {
  // Wide enough for any 64-bit number: at most 20 characters with the sign, plus the terminator.
  char text[32];
  // Points either at the ticket's own text or into the text array of this same object. A copy of
  // the struct would still point into the original's array, so pass it by pointer.
  const char* shown;
};

void ShowStored(CheckedValue* v, int64_t number) {
  snprintf(v->text, sizeof v->text, "%lld", static_cast<long long>(number));
  v->shown = v->text;
}

// Works in two steps: the loop collects the numbers given as Values, then each dimension is merged
// with what the record already holds, where 0xFFFFFFFF marks a dimension nobody has set. Sizes are
// in microns, so 210 mm is 210000.
int32_t SizeScoredProperties(XPSParser* parser, XPSPTNode* option, XPSPTPageBlock* page) {
  // Here -1 stands for no Value seen. The tests after the loop rely on it to tell a literal number
  // from a ParameterRef or a missing property.
  int64_t W = -1, H = -1;
  int32_t result = 0;
  for (XPSPTNode* child = option->firstChild; child; child = child->next) {
    bool sized = (child->kind == XPS_PT_SCOREDPROPERTY || child->kind == XPS_PT_PROPERTY) &&
                 (child->id == PTR_MediaSizeWidth || child->id == PTR_MediaSizeHeight);
    if (!sized) {
      result = XPSPTReportInvalidName(parser, child);
      continue;
    }
    bool width = child->id == PTR_MediaSizeWidth;
    XPSPTNode* c = child->firstChild;
    int32_t r = XPSPTResolveParameterRef(
        parser, c, width ? PTP_PageMediaSizeMediaSizeWidth : PTP_PageMediaSizeMediaSizeHeight);
    if (r != 0) {
      // An error in one dimension does not stop the other from being read and stored. The last
      // error met is returned at the end.
      result = r;
      continue;
    }
    // Only a literal Value sets W or H. A ParameterRef that resolved leaves them at -1, and the
    // number already in the record stands.
    if (c->kind == XPS_PT_VALUE) (width ? W : H) = XPSPTTextToInt(c->text);
  }
  XPSPTMediaSize& m = page->media;
  bool custom = m.id == PTO_CustomMediaSize || m.id == PTO_PSCustomMediaSize;
  if (W != -1) {
    // A width other than the marker was stored before this Option was read. The Value wins over
    // it, and the report is only a notice.
    if (m.width != 0xFFFFFFFFu)
      PTREPORT(parser, XPS_E_UNDEFINED, "MediaSizeWidth is defined by both Value and ParameterInit; Value will be used");
    m.width = uint32_t(W);
  } else if (m.width == 0xFFFFFFFFu) {
    // A named size may leave its width out and then gets 0. A custom size has nothing else to
    // define it, so the missing width is reported.
    if (custom)
      PTREPORT(parser, XPS_E_UNDEFINED, "Custom MediaSizeWidth not defined by Value nor by ParameterInit");
    else
      m.width = 0;
  }
  // The cast lets a missing width through: -1 becomes 4294967295, which is not below the limit. A
  // Value of 9999 is dropped to 0, while 10000, one centimeter, is kept.
  if (uint32_t(W) < 10000) {
    PTREPORT(parser, XPS_E_DATA_VALUE, "Ignoring MediaSizeWidth less than one centimeter (%u microns)", uint32_t(W));
    m.width = 0;
  }
  if (H != -1) {
    if (m.height != 0xFFFFFFFFu)
      PTREPORT(parser, XPS_E_UNDEFINED,
               "MediaSizeHeight is defined by both Value and ParameterInit; Value will be used");
    m.height = uint32_t(H);
  } else if (m.height == 0xFFFFFFFFu) {
    if (custom)
      PTREPORT(parser, XPS_E_UNDEFINED, "Custom MediaSizeHeight is not defined by Value or ParameterInit");
    else
      m.height = 0;
  }
  if (uint32_t(H) < 10000) {
    PTREPORT(parser, XPS_E_DATA_VALUE, "Ignoring MediaSizeHeight less than one centimeter (%u microns)",
             uint32_t(H));
    m.height = 0;
  }
  // A custom size is nothing without both dimensions, so its id is cleared as well. For example, a
  // width of 5000 was set to 0 above, and the id then becomes 0 even if the height is fine.
  if ((m.width == 0 || m.height == 0) && custom) m.id = 0;
  return result;
}

// Each property is read in two switches: the first finds the parameter that a reference may name,
// the second stores the number. The imageable area is worked out only after the loop, because it
// needs the size and the offsets, which may come in any order.
int32_t PSCustomSize(XPSParser* parser, XPSPTNode* option, XPSPTPageBlock* page) {
  XPSPTMediaSize& m = page->media;
  int32_t result = 0;
  CheckedValue widthText{}, heightText{};
  // Start with the stored numbers, so that the reports below have something to show for a
  // dimension the ticket does not mention.
  ShowStored(&widthText, m.width);
  ShowStored(&heightText, m.height);
  for (XPSPTNode* child = option->firstChild; child; child = child->next) {
    int32_t parameter;
    switch (child->id) {
      case PTR_PSHeight: parameter = PTP_PageMediaSizePSHeight; break;
      case PTR_PSHeightOffset: parameter = PTP_PageMediaSizePSHeightOffset; break;
      case PTR_PSOrientation: parameter = PTP_PageMediaSizePSOrientation; break;
      case PTR_PSWidth: parameter = PTP_PageMediaSizePSWidth; break;
      case PTR_PSWidthOffset: parameter = PTP_PageMediaSizePSWidthOffset; break;
      // The continue belongs to the for loop: an unknown property is remembered as an error and
      // the rest are still read.
      default: result = XPSPTReportInvalidName(parser, child); continue;
    }
    XPSPTNode* c = child->firstChild;
    int32_t r = XPSPTResolveParameterRef(parser, c, parameter);
    if (r != 0) {
      result = r;
      continue;
    }
    // For a ParameterRef n stays 0 and must not be stored. That is why each case below writes its
    // field only when value is true and otherwise keeps the number in the record.
    bool value = c->kind == XPS_PT_VALUE;
    int32_t n = value ? XPSPTTextToInt(c->text) : 0;
    switch (child->id) {
      case PTR_PSHeight:
        if (value) m.height = uint32_t(n);
        if (value) heightText.shown = XPSText(c->text); else ShowStored(&heightText, m.height);
        break;
      case PTR_PSHeightOffset:
        if (value) m.imageableY = uint32_t(n);
        break;
      case PTR_PSOrientation:
        // Orientations 1 and 3 count as rotated; any other number clears the flag.
        if (value) m.rotated = (n == 1 || n == 3) ? 1 : 0;
        break;
      case PTR_PSWidth:
        if (value) m.width = uint32_t(n);
        if (value) widthText.shown = XPSText(c->text); else ShowStored(&widthText, m.width);
        break;
      // Only PSWidthOffset can arrive here, as the first switch has already sent unknown ids to
      // the next child. A new property needs a case in both switches.
      default:
        if (value) m.imageableX = uint32_t(n);
        break;
    }
  }
  // The sizes are in microns, so the limit of 1000 is one millimeter.
  if (m.width < 1000) PTREPORT(parser, result, "PSCustom PSWidth %s is less than 1 millimeter", widthText.shown);
  if (m.width < m.imageableX) PTREPORT(parser, result, "PSCustom PSWidthOffset %s larger than PSWidth", widthText.shown);
  if (m.height < 1000) PTREPORT(parser, result, "PSCustom PSHeight %s is less than 1 millimeter", heightText.shown);
  if (m.height < m.imageableY)
    PTREPORT(parser, result, "PSCustom PSHeightOffset %s larger than PSHeight", heightText.shown);
  if (result != 0) return result;
  // The offset is taken off both sides: a width of 210000 with an offset of 5000 gives an
  // imageable width of 200000, centered on the sheet. The height works the same way.
  m.imageableWidth = int32_t(m.width - 2 * m.imageableX);
  m.imageableHeight = int32_t(m.height - 2 * m.imageableY);
  return 0;
}

int32_t MediaSizeProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTPageBlock* page) {
  int32_t r = XPSPTExpectSingleOption(parser, feature);
  if (r != 0) return Action(parser, r);
  XPSPTNode* option = feature->firstChild;
  // The accepted sizes are found by their range of ids and not by a list, so this test depends on
  // the numbering of the PTO constants. Renumbering them, or adding a size outside the range,
  // means changing it.
  if (option->id >= 2 && option->id <= 27) {
    page->media.id = option->id;
    r = SizeScoredProperties(parser, option, page);
  } else if (option->id == PTO_PSCustomMediaSize) {
    page->media.id = PTO_PSCustomMediaSize;
    r = PSCustomSize(parser, option, page);
  } else {
    // The returned code is dropped: an unknown name is reported and then handled as a custom size,
    // so the width and height given with it can still be used.
    XPSPTReportInvalidName(parser, option);
    page->media.id = PTO_CustomMediaSize;
    r = SizeScoredProperties(parser, option, page);
  }
  return Action(parser, r);
}

// ---------------------------------------------------------------- media type

int32_t MediaTypeProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTPageBlock* page) {
  // The Option gives the type itself, and its ScoredProperties refine it one field at a time. A
  // refused property leaves its field as it was and does not keep the following ones from being
  // read.
  int32_t id = 0;
  int32_t r = SingleOption(parser, feature,
                           {PTO_Archival, PTO_AutoSelect, PTO_BackPrintFilm, PTO_Bond, PTO_CardStock, PTO_Continuous,
                            PTO_EnvelopePlain, PTO_EnvelopeWindow, PTO_Fabric, PTO_HighResolution, PTO_Label,
                            PTO_MultiLayerForm, PTO_MultiPartForm, PTO_None, PTO_Photographic, PTO_PhotographicFilm,
                            PTO_PhotographicGlossy, PTO_PhotographicHighGloss, PTO_PhotographicMatte,
                            PTO_PhotographicSatin, PTO_PhotographicSemiGloss, PTO_Plain, PTO_Screen,
                            PTO_ScreenPaged, PTO_Stationery, PTO_TabStockFull, PTO_TabStockPreCut, PTO_Transparency,
                            PTO_TShirtTransfer},
                           &id);
  // An unknown name has already been through the error action in SingleOption, so the result is
  // passed on as it is.
  if (r != 0) return r;
  XPSPTMediaType& t = page->mediaType;
  t.id = uint32_t(id);
  int32_t result = 0;
  for (XPSPTNode* sp = feature->firstChild->firstChild; sp; sp = sp->next) {
    // Children of other kinds are skipped without a report, unlike in the colour and resolution
    // processors, which refuse them.
    if (sp->kind != XPS_PT_SCOREDPROPERTY) continue;
    if (sp->id == PTR_Weight) {
      result = XPSPTExpectSingleValue(parser, sp, PTT_integer);
      if (result == 0) t.weight = XPSToFloat(XPSStrToDouble(XPSText(sp->firstChild->text), nullptr));
      continue;
    }
    static constexpr int32_t kCoatings[] = {PTV_Glossy, PTV_HighGloss, PTV_Matte, PTV_None, PTV_Satin, PTV_SemiGloss};
    static constexpr int32_t kMaterials[] = {PTV_Aluminum, PTV_Display,      PTV_DryFilm, PTV_Paper,
                                             PTV_Polyester, PTV_Transparency, PTV_WetFilm};
    static constexpr int32_t kPrePrinted[] = {PTV_Letterhead, PTV_None, PTV_PrePrinted};
    static constexpr int32_t kPrePunched[] = {PTV_None, PTV_PrePunched};
    static constexpr int32_t kRecycled[] = {PTV_None, PTV_Standard};
    // The switch picks a target field and the list of keywords allowed for it, so that one block
    // below can check and store all the QName properties. A new property needs only a list and a
    // case.
    uint32_t* field;
    std::span<const int32_t> accepted;
    switch (sp->id) {
      // Front and back coating share one field, so if both are given, the later one in the ticket
      // is kept.
      case PTR_BackCoating:
      case PTR_FrontCoating: field = &t.coating; accepted = kCoatings; break;
      case PTR_Material: field = &t.material; accepted = kMaterials; break;
      case PTR_PrePrinted: field = &t.prePrinted; accepted = kPrePrinted; break;
      case PTR_PrePunched: field = &t.prePunched; accepted = kPrePunched; break;
      case PTR_Recycled: field = &t.recycled; accepted = kRecycled; break;
      default:
        result = XPSPTReportInvalidName(parser, sp);
        continue;
    }
    result = XPSPTExpectSingleValue(parser, sp, PTT_QName);
    if (result != 0) continue;
    const char* text = sp->firstChild->text;
    int32_t keyword = XPSPTMatchValueKeyword(parser, text);
    // The keyword has to belong to this property's own list. PTV_Glossy is a valid coating, for
    // example, but is refused as a value of Recycled.
    if (std::find(accepted.begin(), accepted.end(), keyword) == accepted.end()) {
      const char* from = SkipSpace(text);
      // Trailing white space is cut by length alone, as the node's text is not to be changed: a
      // text of two blanks, Foo and one blank is shown as Foo, with n going from 4 to 3.
      size_t n = strlen(from);
      while (n > 0 && isspace(static_cast<unsigned char>(from[n - 1]))) --n;
      PTREPORT(parser, XPS_E_UNKNOWN_NAME, "Unknown Value for %s: \"%.*s\"", XPSText(sp->nameLocal), int(n), from);
      result = XPS_E_UNKNOWN_NAME;
      continue;
    }
    *field = uint32_t(keyword);
  }
  return Action(parser, result);
}

// ---------------------------------------------------------------- output colour, resolution

int32_t OutputColorProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTPageBlock* page) {
  int32_t id = 0;
  // The empty list means that any Option name is taken as the output colour and stored by id. Only
  // the shape of the Feature is checked here.
  int32_t r = SingleOption(parser, feature, {}, &id);
  if (r != 0) return r;
  page->outputColor = uint32_t(id);
  XPSPTNode* option = feature->firstChild;
  int32_t result = 0;
  for (XPSPTNode* sp = option->firstChild; sp; sp = sp->next) {
    if (sp->kind != XPS_PT_SCOREDPROPERTY) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "PageOutputColor Options allow only ScoredProperty values");
      return Action(parser, XPS_E_XML_STRUCTURE);
    }
    if (sp->id == PTR_DeviceBitsPerPixel || sp->id == PTR_DriverBitsPerPixel) {
      result = XPSPTExpectSingleValue(parser, sp, PTT_integer);
      if (result != 0) continue;
      int32_t n = XPSPTTextToInt(sp->firstChild->text);
      // Zero and negative depths are refused, and the field keeps its earlier value.
      if (n <= 0) {
        PTREPORT(parser, XPS_E_DATA_VALUE, "Invalid PageOutputColor %s value: \"%d\"", XPSText(sp->nameLocal), n);
        result = XPS_E_DATA_VALUE;
        continue;
      }
      (sp->id == PTR_DeviceBitsPerPixel ? page->deviceBitsPerPixel : page->driverBitsPerPixel) = n;
      continue;
    }
    result = XPSPTReportInvalidName(parser, option);
    PTREPORT(parser, result, "Invalid element within PageOutputColor");
  }
  return Action(parser, result);
}

// The Option's own name is not stored. What counts is its properties: explicit X and Y numbers, or
// a quality keyword that XPSOEMDefaultResolution turns into numbers once all of them have been
// read.
int32_t ResolutionProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTPageBlock* page) {
  int32_t r = XPSPTExpectSingleOption(parser, feature);
  if (r != 0) return r;
  int32_t result = 0;
  for (XPSPTNode* sp = feature->firstChild->firstChild; sp; sp = sp->next) {
    if (sp->kind != XPS_PT_SCOREDPROPERTY) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "PageResolution Feature Option allows only ScoredProperty values");
      return Action(parser, XPS_E_XML_STRUCTURE);
    }
    if (sp->id == PTR_ResolutionX || sp->id == PTR_ResolutionY) {
      result = XPSPTExpectSingleValue(parser, sp, PTT_integer);
      if (result != 0) continue;
      int32_t n = XPSPTTextToInt(sp->firstChild->text);
      // The field holds 16 bits: larger resolutions are refused like non-positive ones.
      if (n < 1 || n > INT16_MAX) {
        PTREPORT(parser, XPS_E_DATA_VALUE, "Invalid PageResolution value: %d", n);
        result = XPS_E_DATA_VALUE;
        continue;
      }
      (sp->id == PTR_ResolutionX ? page->resolutionX : page->resolutionY) = int16_t(n);
    } else if (sp->id == PTR_QualitativeResolution) {
      result = XPSPTExpectSingleValue(parser, sp, PTT_QName);
      if (result != 0) continue;
      const char* text = sp->firstChild->text;
      int32_t keyword = XPSPTMatchValueKeyword(parser, text);
      // A keyword may be known to the matcher and still not be a resolution quality, so it is
      // checked against the five that are.
      if (!OneOf(keyword, {PTV_Default, PTV_Draft, PTV_High, PTV_Normal, PTV_Other})) {
        PTREPORT(parser, XPS_E_UNKNOWN_NAME, "Unknown Value for %s: \"%s\"", XPSText(sp->nameLocal), SkipSpace(text));
        result = XPS_E_UNKNOWN_NAME;
        continue;
      }
      page->qualitativeResolution = uint32_t(keyword);
    } else {
      result = XPSPTReportInvalidName(parser, sp);
      PTREPORT(parser, result, "Invalid element within PageResolution");
    }
  }
  // The defaults are filled in only when reading ended without an error, and only after the loop,
  // since the numbers may come after the quality keyword. The result of that call is not passed
  // on, so having no usable resolution is reported but does not fail the Feature.
  if (result != 0) return Action(parser, result);
  XPSOEMDefaultResolution(parser, page);
  return 0;
}

// ---------------------------------------------------------------- scaling

int32_t ScalingProcessor(XPSParser* parser, XPSPTNode* feature, XPSPTPageBlock* page) {
  // An empty Feature is only noted: code 0 goes to the log and the scaling settings stay as they
  // are.
  XPSPTNode* first = feature->firstChild;
  if (!first) {
    PTREPORT(parser, 0, "Ignoring empty PageScaling Feature");
    return 0;
  }
  // The Option and the alignment sub-Feature may come in either order, and the first child's kind
  // tells which one it is. The other may be missing, so both pointers can be used only after a
  // test.
  XPSPTNode *option, *sub;
  if (first->kind == XPS_PT_OPTION) {
    option = first;
    sub = first->next;
  } else if (first->kind == XPS_PT_FEATURE) {
    sub = first;
    option = first->next;
  } else {
    PTREPORT(parser, XPS_E_XML_STRUCTURE, "PageScaling Feature contains invalid element");
    return XPS_E_XML_STRUCTURE;
  }
  // When the sub-Feature stands alone, option is null here, so it must not be read before this
  // check has passed.
  int32_t r = XPSPTExpectNode(parser, option, XPS_PT_OPTION, "Option");
  if (r != 0) return r;
  // Stored before the details are checked, so the scaling choice stays in the record even if a
  // later test returns an error.
  page->scaling = uint32_t(option->id);
  if (option->id == PTO_Custom || option->id == PTO_CustomSquare) {
    const char* optionName = XPSText(option->nameLocal);
    int32_t result = 0;
    for (XPSPTNode* child = option->firstChild; child; child = child->next) {
      int32_t parameter;
      switch (child->id) {
        case PTR_OffsetWidth: parameter = PTP_PageScalingOffsetWidth; break;
        case PTR_OffsetHeight: parameter = PTP_PageScalingOffsetHeight; break;
        case PTR_Scale: parameter = PTP_PageScalingScale; break;
        case PTR_ScaleWidth: parameter = PTP_PageScalingScaleWidth; break;
        case PTR_ScaleHeight: parameter = PTP_PageScalingScaleHeight; break;
        default: result = XPSPTReportInvalidName(parser, child); continue;
      }
      XPSPTNode* c = child->firstChild;
      int32_t rr = XPSPTResolveParameterRef(parser, c, parameter);
      if (rr != 0) {
        result = rr;
        continue;
      }
      bool value = c->kind == XPS_PT_VALUE;
      // As with the PostScript sizes, a reference gives no number here. The cases below then test
      // the value already stored in the page block.
      int32_t n = value ? XPSPTTextToInt(c->text) : 0;
      float percent = 0;
      const char* what = nullptr;
      switch (child->id) {
        case PTR_OffsetWidth:
          if (value) page->offsetWidth = n;
          // Offsets skip the lower limit below: the continue goes straight to the next child, as
          // an offset may well be zero.
          continue;
        case PTR_OffsetHeight:
          if (value) page->offsetHeight = n;
          continue;
        case PTR_Scale:
          // Scale sets both axes at once. With a Value of 50, width and height both become 50 and
          // no separate ScaleWidth or ScaleHeight is needed.
          if (value) page->scaleWidth = page->scaleHeight = float(n);
          percent = page->scaleWidth;
          what = "Scale";
          break;
        case PTR_ScaleWidth:
          if (value) page->scaleWidth = float(n);
          percent = page->scaleWidth;
          what = "ScaleWidth";
          break;
        default:
          if (value) page->scaleHeight = float(n);
          percent = page->scaleHeight;
          what = "ScaleHeight";
          break;
      }
      // Written as a negated comparison so that a NaN held in the record is refused too; percent <
      // 1.0f would be false for it and let it pass.
      if (!(percent >= 1.0f)) {
        CheckedValue shown{};
        if (value)
          shown.shown = SkipSpace(c->text);
        else
          ShowStored(&shown, std::isfinite(percent) ? int64_t(percent) : 0);
        PTREPORT(parser, XPS_E_DATA_VALUE, "%s %s value %s is less than 1.0", optionName, what, shown.shown);
        result = XPS_E_DATA_VALUE;
      }
    }
    if (result != 0) return result;
    // Catches an axis that nobody set. For example, a ScaleWidth of 80 without a ScaleHeight
    // passes the loop, but leaves scaleHeight at 0 if it was 0 before.
    if (page->scaleWidth == 0 || page->scaleHeight == 0) {
      PTREPORT(parser, XPS_E_DATA_VALUE, "%s Scale/ScaleWidth/ScaleHeight value(s) missing", optionName);
      return XPS_E_DATA_VALUE;
    }
    return 0;
  }
  // The range test needs the ids of the fit options to be consecutive. Without a sub-Feature the
  // stored alignment is left alone, and for the custom options, which have returned by now, a
  // sub-Feature is never looked at.
  if (option->id >= PTO_FitApplicationBleedSizeToPageImageableSize &&
      option->id <= PTO_FitApplicationMediaSizeToPageMediaSize && sub) {
    r = XPSPTExpectNode(parser, sub, XPS_PT_FEATURE, "Feature");
    if (r != 0) return r;
    if (sub->id != PTF_ScaleOffsetAlignment) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "Feature %s found where only ScaleOffsetAlignment is allowed",
               XPSText(sub->nameLocal));
      return XPS_E_XML_STRUCTURE;
    }
    if (!sub->firstChild) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "Missing Option below ScaleOffsetAlignment Feature");
      return XPS_E_XML_STRUCTURE;
    }
    r = XPSPTExpectSingleOption(parser, sub);
    if (r != 0) return r;
    XPSPTNode* alignment = sub->firstChild;
    if (!OneOf(alignment->id, {PTO_BottomCenter, PTO_BottomLeft, PTO_BottomRight, PTO_Center, PTO_LeftCenter,
                               PTO_RightCenter, PTO_TopCenter, PTO_TopLeft, PTO_TopRight}))
      return XPSPTReportInvalidName(parser, alignment);
    page->scaleOffsetAlignment = uint32_t(alignment->id);
  }
  return 0;
}

// ---------------------------------------------------------------- the profile property

int32_t ProfileProcessor(XPSParser* parser, XPSPTNode* property, XPSPTJobBlock* job) {
  // Each child is a nested Property that holds one string Value, either the profile or its path.
  // The job block takes over the copied strings and is the owner that has to free them.
  int32_t result = 0;
  for (XPSPTNode* child = property->firstChild; child; child = child->next) {
    if (child->kind != XPS_PT_PROPERTY) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "JobOptimalDestinationProfile contains invalid %s sub-element: %s",
               child->elementName, XPSText(child->nameLocal));
      result = XPS_E_XML_STRUCTURE;
      continue;
    }
    XPSPTNode* value = child->firstChild;
    if (!value || value->kind != XPS_PT_VALUE) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE,
               "JobOptimalDestinationProfile contains invalid %s sub-element below %s Property",
               value ? value->elementName : "", XPSText(child->nameLocal));
      return XPS_E_XML_STRUCTURE;
    }
    // Looks through all the later siblings, not just the next one, so a second Value is found even
    // behind a node of another kind.
    for (XPSPTNode* n = value->next; n; n = n->next) {
      if (n->kind == XPS_PT_VALUE) {
        PTREPORT(parser, XPS_E_XML_STRUCTURE, "%s %s node found with an invalid sibling", XPSText(value->nameLocal),
                 "Value");
        return XPS_E_XML_STRUCTURE;
      }
    }
    if (child->id != PTR_Profile && child->id != PTR_Path) {
      PTREPORT(parser, XPS_E_XML_STRUCTURE, "JobOptimalDestinationProfile contains invalid %s sub-element: %s",
               child->elementName, XPSText(child->nameLocal));
      result = XPS_E_XML_STRUCTURE;
      continue;
    }
    if (value->id != PTT_string) {
      PTREPORT(parser, XPS_E_DATA_TYPE, "%s Value found where %s was expected below %s %s",
               XPSText(value->nameLocal), "string", XPSText(child->nameLocal), child->elementName);
      return XPS_E_DATA_TYPE;
    }
    const char* text = XPSText(value->text);
    // The count includes the terminator, so the memcpy below copies it along with the text.
    size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(CoreHeapAlloc(parser->job->memoryContext, n, PM_CLASS_GRAPHICS, PM_HERE));
    // The new copy is made before the old one is freed, so a failed allocation leaves the earlier
    // profile or path in place.
    if (!copy) {
      PTREPORT(parser, XPS_E_MEMORY, "Error processing JobOptimalDestinationProfile %s sub-element: %s",
               child->elementName, XPSText(child->nameLocal));
      result = XPS_E_MEMORY;
      continue;
    }
    memcpy(copy, text, n);
    char** slot = child->id == PTR_Profile ? &job->optimalProfile : &job->optimalProfilePath;
    // A second ticket at the job level replaces the text; the first one goes.
    if (*slot) CoreHeapFree(*slot);
    *slot = copy;
    result = 0;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------- entry points

int32_t XPSPTProcessFeature(XPSParser* parser, XPSPTNode* feature) {
  // Finds the blocks that the scope level opens, sends the Feature to its processor or handles it
  // right here, then settles all errors in one place at the end. The cases therefore set r and
  // break instead of returning.
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  if (!s || !feature) return XPS_E_PARAM;
  XPSPTJobBlock* job = nullptr;
  XPSPTDocumentBlock* doc = nullptr;
  XPSPTPageBlock* page = nullptr;
  // The level is 0 for a job ticket, 1 for a document and 2 for a page. Blocks above the ticket's
  // own level stay null, and the cases use that as their context test. The page block is set at
  // each valid level, so page Features need no such test.
  switch (s->level) {
    case 0:
      // A job ticket may hold document and page Features too. They go into the blocks nested in
      // the job block, apart from those of the document and page levels.
      job = &s->job;
      doc = &s->job.document;
      page = &s->job.document.page;
      break;
    case 1:
      doc = &s->document;
      page = &s->document.page;
      break;
    case 2:
      page = &s->page;
      break;
    default:
      return XPS_E_INTERNAL;
  }
  int32_t r = 0, v = 0;
  switch (feature->id) {
    case PTF_JobCollateAllDocuments:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_Collated, PTO_Uncollated}, &v);
      if (r == 0) job->collate = uint32_t(v);
      break;
    case PTF_JobDuplexAllDocumentsContiguously:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_None, PTO_OneSided, PTO_TwoSidedLongEdge, PTO_TwoSidedShortEdge}, &v);
      if (r == 0) {
        // None is stored as OneSided, so later tests have to deal with just one value for
        // single-sided printing.
        if (v == PTO_None) v = PTO_OneSided;
        job->duplex = uint32_t(v);
        // A two-sided job clears the document setting nested in it. With a job-wide
        // TwoSidedLongEdge, document.duplex goes to 0, and DocumentDuplex can then only set it to
        // OneSided.
        if (v != PTO_OneSided) job->document.duplex = 0;
      }
      break;
    case PTF_JobInputBin:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {}, &v);
      break;
    case PTF_JobNUpAllDocumentsContiguously:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = NUpProcessor(parser, feature, &job->nUp);
      // The job-wide setting takes over from the document's: once it has been read without error,
      // N-up in the nested document block is switched off.
      if (r == 0) job->document.nUp.enabled = 0;
      break;
    case PTF_JobPageOrder:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_Standard, PTO_Reverse}, &v);
      if (r == 0) {
        // Reverse is in the accepted list so that it does not count as an invalid name, but the
        // stored order is Standard in both cases.
        job->pageOrder = PTO_Standard;
        if (v == PTO_Reverse)
          PTREPORT(parser, XPS_E_DATA_VALUE, "The JobPageOrder:Reverse option is not supported; using Standard");
      }
      break;
    case PTF_JobAssumeStreamOrder:
      if (!job) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_WellOrdered, PTO_NotWellOrdered}, &v);
      if (r == 0) job->streamOrder = uint32_t(v);
      break;
    case PTF_DocumentCollate:
      if (!doc) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_Collated, PTO_Uncollated}, &v);
      if (r == 0) doc->collate = uint32_t(v);
      break;
    case PTF_DocumentDuplex:
      if (!doc) { r = XPS_E_PT_CONTEXT; break; }
      r = SingleOption(parser, feature, {PTO_None, PTO_OneSided, PTO_TwoSidedLongEdge, PTO_TwoSidedShortEdge}, &v);
      if (r == 0) {
        if (v == PTO_None) v = PTO_OneSided;
        // A two-sided job keeps its documents two-sided; only OneSided is taken then.
        if (s->job.duplex == 0 || s->job.duplex == PTO_OneSided || v == PTO_OneSided) doc->duplex = uint32_t(v);
      }
      break;
    case PTF_DocumentNUp:
      if (!doc) { r = XPS_E_PT_CONTEXT; break; }
      // While job-wide N-up is on, the document's Feature is passed over unread, so even a
      // malformed one raises no error.
      if (s->job.nUp.enabled == 0) r = NUpProcessor(parser, feature, &doc->nUp);
      break;
    case PTF_PageBorderless:
      r = SingleOption(parser, feature, {PTO_Borderless, PTO_None}, &v);
      if (r == 0) page->borderless = v == PTO_Borderless ? 1 : 0;
      break;
    case PTF_PageMediaSize: r = MediaSizeProcessor(parser, feature, page); break;
    case PTF_PageMediaType: r = MediaTypeProcessor(parser, feature, page); break;
    case PTF_PageOrientation:
      r = SingleOption(parser, feature, {PTO_Landscape, PTO_Portrait, PTO_ReverseLandscape, PTO_ReversePortrait}, &v);
      if (r == 0) page->orientation = uint32_t(v);
      break;
    case PTF_PageOutputColor: r = OutputColorProcessor(parser, feature, page); break;
    case PTF_PagePhotoPrintingIntent:
      r = SingleOption(parser, feature, {PTO_None, PTO_PhotoBest, PTO_PhotoDraft, PTO_PhotoStandard}, &v);
      if (r == 0) page->intent = uint32_t(v);
      break;
    case PTF_PageResolution: r = ResolutionProcessor(parser, feature, page); break;
    case PTF_PageScaling: r = ScalingProcessor(parser, feature, page); break;
    // These two are valid only inside another Feature, where NUpProcessor and ScalingProcessor
    // read them. Met at the top level, they are treated as an internal error.
    case PTF_PresentationDirection:
    case PTF_ScaleOffsetAlignment:
      PTREPORT(parser, XPS_E_INTERNAL, "Missing case for a known Feature: %s", XPSText(feature->nameLocal));
      r = XPS_ABORT;
      break;
    // Recognized, but nothing is stored for it.
    case PTF_PageTrueTypeFontMode: break;
    case PTF_PageColorManagement:
      r = SingleOption(parser, feature, {PTO_Device, PTO_Driver, PTO_None, PTO_System}, &v);
      if (r == 0) page->colorManagement = uint32_t(v);
      break;
    case PTF_PageDeviceColorSpaceUsage:
      r = SingleOption(parser, feature, {PTO_MatchToDefault, PTO_OverrideDeviceDefault}, &v);
      if (r == 0) page->deviceColorSpaceUsage = uint32_t(v);
      break;
    case PTF_PageBlendColorSpace:
      r = SingleOption(parser, feature, {PTO_ICCProfile, PTO_scRGB, PTO_sRGB}, &v);
      if (r == 0) page->blendColorSpace = uint32_t(v);
      break;
    case PTF_PageICMRenderingIntent:
      r = SingleOption(parser, feature,
                       {PTO_AbsoluteColorimetric, PTO_BusinessGraphics, PTO_Photographs, PTO_RelativeColorimetric}, &v);
      if (r == 0) page->intent = uint32_t(v);
      break;
    case PTF_PageSourceColorProfile:
      r = SingleOption(parser, feature, {PTO_CMYK, PTO_None, PTO_RGB}, &v);
      if (r == 0) page->sourceColorProfile = uint32_t(v);
      break;
    // Unknown names, with id 0, pass through here without an error and are reported by
    // XPSOEMUnknownFeature below.
    default: break;
  }
  // A Feature from a higher scope gets its own message: a job Feature in a page ticket has neither
  // job nor doc set and is reported as being in a Page ticket.
  if (r == XPS_E_PT_CONTEXT) {
    PTREPORT(parser, r, "Ignoring invalid Feature \"%s\" in a %s PrintTicket", XPSText(feature->nameLocal),
             doc ? "Document" : "Page");
  } else if (r != 0) {
    PTREPORT(parser, r, "Error passed up to process_Feature");
  }
  if (r != 0) {
    int32_t action = XPSPTErrorAction(parser->job, r);
    // Only actions above 5 go back to the caller. For the smaller ones the Feature is given up,
    // but the function goes on and returns what the call below gives.
    if (action > 5) return action;
  }
  return XPSOEMUnknownFeature(parser, feature, feature->id != 0, job);
}

// Only the destination profile is acted on, and only at the job level. Unlike XPSPTProcessFeature,
// it returns the processor's error as it is, without looking up an action.
int32_t XPSPTProcessProperty(XPSParser* parser, XPSPTNode* property) {
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  if (!s || !property) return XPS_E_PARAM;
  const char* name = XPSText(property->nameLocal);
  if (property->id == PTR_JobOptimalDestinationProfile) {
    if (s->level == 0) {
      int32_t r = ProfileProcessor(parser, property, &s->job);
      if (r != 0) PTREPORT(parser, r, "Error in a %s PrintTicket Property", name);
      return r;
    }
    // At the wrong level the Property is logged with code 0 and skipped, so the ticket goes on.
    PTREPORT(parser, 0, "Ignoring invalid Property \"%s\" in a %s PrintTicket", name,
             s->level == 1 ? "Document" : "Page");
    return 0;
  }
  if (property->id == 0) {
    PTREPORT(parser, 0, "Ignoring unknown Property: %s", name);
    return 0;
  }
  // An id that is known but has no branch above ends in XPS_ABORT, so support for a new Property
  // has to be added before this point.
  PTREPORT(parser, XPS_E_INTERNAL, "Missing case for a known Property: %s", name);
  return XPS_ABORT;
}

// Reports only names that have no id and do have a namespace, and returns 0 in any case, so an
// unknown Feature never fails a ticket. The job block is not used.
int32_t XPSOEMUnknownFeature(XPSParser* parser, XPSPTNode* feature, int32_t known, XPSPTJobBlock*) {
  if (!known && feature && feature->nameNamespace)
    XPSErrorReport(XPSParserLog(parser), 0, XPS_OEM_PT_SOURCE, __LINE__, "Ignoring unknown Feature: \"%s\"",
                   XPSText(feature->nameLocal));
  return 0;
}

int32_t XPSOEMDefaultResolution(XPSParser* parser, XPSPTPageBlock* page) {
  XPSPrintTicketSettings* s = XPSPTSettingsOf(parser);
  // Explicit numbers win: if either axis is set, neither is changed, so a ticket that gives only X
  // keeps Y at 0.
  if (!page || page->resolutionX != 0 || page->resolutionY != 0) return 0;
  int32_t x, y;
  switch (page->qualitativeResolution) {
    case PTV_Default:
    case PTV_Other:
      // Default and Other take what the device offers, which becomes 0 when there is no settings
      // record to ask.
      x = s ? s->deviceResolutionX : 0;
      y = s ? s->deviceResolutionY : 0;
      break;
    case PTV_Draft: x = y = 300; break;
    case PTV_Normal: x = y = 600; break;
    case PTV_High: x = y = 1200; break;
    default:
      XPSErrorReport(XPSParserLog(parser), XPS_E_DATA_VALUE, XPS_OEM_PT_SOURCE, __LINE__,
                     "No valid PageResolution values found");
      page->resolutionX = page->resolutionY = 0;
      return XPS_E_DATA_VALUE;
  }
  // The device's resolution fits the 16-bit fields only up to 32767.
  page->resolutionX = int16_t(x > INT16_MAX ? 0 : x);
  // Too large a number is stored as 0 instead of being cut to 16 bits: 40000 gives 0, where a
  // plain cast would give -25536.
  page->resolutionY = int16_t(y > INT16_MAX ? 0 : y);
  return 0;
}
