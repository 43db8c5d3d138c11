// The completion of the print capabilities: after the core driver has written
// what its printer description knows, the driver adds its private features,
// the public page scaling and the parameter definitions the private scored
// properties refer to. Each group is a block guarded by one settings item;
// every keyword comes from the vocabulary (ui/ticket/ptvocab.h), the display names
// and the per-feature rules from the table below.
//
// Status rules: within a block each step runs only while the ones before it
// succeeded, and the first failure ends the block and becomes the status.
// Steps whose result "does not count" are marked in the table. Blocks 2, 4, 9,
// 10 and 11 run only while the status is a success; the others always run and
// their outcome replaces the status. What was added before a failure stays.
#include <string_view>

#include "driver/pxc.h"
#include "platform/atl.h"
#include "platform/memory.h"
#include "ui/ticket/ptcaps.h"

// Never defined: reaching it at compile time stops the build.
void keywordMissingFromVocabulary();

namespace {

using Element = CComPtr<IXMLDOMElement>;
using enum PtvNs;

// Options a feature gets from a printer list instead of the vocabulary.
enum class List : BYTE { None, Sizes, Types, Bins };

// What the capabilities add to a vocabulary row.
struct CapsRow {
  PtvKind kind;
  PtvNs ns;
  const WCHAR* name;
  const WCHAR* display;  // null: no display name
  // Features: the selection type and the display name do not count (the
  // display name is written only when the selection type was).
  bool looseNaming = false;
  // Options: the option's result does not count.
  bool quiet = false;
  List list = List::None;
  DWORD gate = 0;  // job-type options: the item that admits them
};

constexpr CapsRow F(PtvNs ns, const WCHAR* name, const WCHAR* display, bool loose = false, List list = List::None) {
  return {PtvKind::Feature, ns, name, display, loose, false, list};
}
constexpr CapsRow O(PtvNs ns, const WCHAR* name, const WCHAR* display, DWORD gate = 0) {
  CapsRow r{PtvKind::Option, ns, name, display};
  r.gate = gate;
  return r;
}

constexpr CapsRow kCaps[] = {
    // resizing and print-document-on
    F(Private, u"JobDerResizing", u"Resizing"),
    O(Private, u"DerActualSize", u"Actual Size"),
    O(Private, u"DerScallingPercent", u"Percent Of Normal Size"),
    F(Private, u"DerPrintDocumentOn", u"Print Document On (PDO)"),
    F(Private, u"JobDerPDOPageSize", u"Paper Size", true, List::Sizes),
    F(Private, u"JobDerPDOScaleToFit", u"Scale To Fit"),
    O(Psk, u"Off", u"Disabled"),
    O(Psk, u"On", u"Enabled"),
    // page scaling
    F(Psk, u"PageScaling", u"Resizing", true),
    {PtvKind::Option, Psk, u"None", nullptr, false, true},
    O(Psk, u"CustomSquare", nullptr),
    // different media
    F(Private, u"JobUseDifferentMedia", u"Use Different Media"),
    F(Private, u"PageUseDifferentMediaFirstPage", u"First Page"),
    F(Private, u"PageUseDifferentMediaOtherPages", u"Other Pages"),
    F(Private, u"PageUseDifferentMediaLastPage", u"Last Page"),
    F(Private, u"PageUseDifferentFirstPageMediaPaperSource", u"First Page Paper Source", false, List::Bins),
    F(Private, u"PageUseDifferentFirstPageMediaMediaType", u"First Page Media Type", false, List::Types),
    F(Private, u"PageUseDifferentOtherPagesMediaPaperSource", u"Other Pages Paper Source", false, List::Bins),
    F(Private, u"PageUseDifferentOtherPagesMediaMediaType", u"Other Pages Media Type", false, List::Types),
    F(Private, u"PageUseDifferentLastPageMediaPaperSource", u"Last Pages Paper Source", false, List::Bins),
    F(Private, u"PageUseDifferentLastPageMediaMediaType", u"Last Page Media Type", false, List::Types),
    // N-up order, booklet, IPP, rotation, frame border
    F(Private, u"JobDerPageOrder", u"Nup Page Order"),
    O(Private, u"DerRightThenDown", u"Right, then Down"),
    O(Private, u"DerDownThenRight", u"Down, then Right"),
    O(Private, u"DerLeftThenDown", u"Left, then Down"),
    O(Private, u"DerDownThenLeft", u"Down, then Left"),
    F(Private, u"JobDerBookletLayout", u"Booklet Layout"),
    O(Private, u"DerLeftEdgeBinding", u"Left Edge Binding"),
    O(Private, u"DerRightEdgeBinding", u"Right Edge Binding"),
    F(Private, u"JobDerIPP", u"Intelligent Page Processing (IPP)"),
    F(Private, u"JobDerRotate180", u"Rotate By 180 Degrees"),
    F(Private, u"PageDerBorderless", u"Draw Frame Border"),
    // watermark
    F(Private, u"PageWatermark", u"Watermarks"),
    O(Private, u"WaterMarkTextNone", u"None"),
    O(Private, u"WaterMarkTextCustom", u"Custom"),
    O(Private, u"WaterMarkTextConfidential", u"Confidential"),
    O(Private, u"WaterMarkTextCopy", u"Copy"),
    O(Private, u"WaterMarkTextCopyright", u"Copyright"),
    O(Private, u"WaterMarkTextFinal", u"Final"),
    O(Private, u"WaterMarkTextProof", u"Proof"),
    O(Private, u"WaterMarkTextTopSecret", u"TopSecret"),
    F(Private, u"WatermarkPosition", u"Position"),
    O(Private, u"WatermarkPositionCenter", u"Center"),
    O(Private, u"WatermarkPositionTopLeft", u"Top Left"),
    O(Private, u"WatermarkPositionTopRight", u"Top Right"),
    O(Private, u"WatermarkPositionBottomLeft", u"Bottom Left"),
    O(Private, u"WatermarkPositionBottomRight", u"Bottom Right"),
    F(Private, u"WatermarkAngle", u"Angle"),
    O(Private, u"WatermarkAngleDiagonal", u"Diagonal"),
    O(Private, u"WatermarkAngleHorizontal", u"Horizontal"),
    O(Private, u"WatermarkAngleVertical", u"Vertical"),
    // No font options: the capabilities list none.
    F(Private, u"WatermarkFontType", u"Font Type"),
    F(Private, u"WatermarkStyleItalic", u"Italic"),
    F(Private, u"WatermarkStyleBold", u"Bold"),
    F(Private, u"WatermarkTextColor", u"Color"),
    O(Private, u"WatermarkTextColorBlack", u"Black"),
    O(Private, u"WatermarkTextColorGray", u"Gray"),
    O(Private, u"WatermarkTextColorRed", u"Red"),
    O(Private, u"WatermarkTextColorYellow", u"Yellow"),
    O(Private, u"WatermarkTextColorGreen", u"Green"),
    O(Private, u"WatermarkTextColorCyan", u"Cyan"),
    O(Private, u"WatermarkTextColorBlue", u"Blue"),
    O(Private, u"WatermarkTextColorMagenta", u"Magenta"),
    O(Private, u"WatermarkTextColorLightBlue", u"Light blue"),
    O(Private, u"WatermarkTextColorPurple", u"Purple"),
    F(Private, u"WatermarkTextDensity", u"Density"),
    O(Private, u"WatermarkTextDensity10", u"10%"),
    O(Private, u"WatermarkTextDensity20", u"20%"),
    O(Private, u"WatermarkTextDensity35", u"35%"),
    O(Private, u"WatermarkTextDensity50", u"50%"),
    O(Private, u"WatermarkTextDensity70", u"70%"),
    O(Private, u"WatermarkTextDensity90", u"90%"),
    O(Private, u"WatermarkTextDensity100", u"100%"),
    F(Private, u"WatermarkFirstPage", u"First Page Only"),
    // job type and job log
    F(Private, u"JobDerPrintJob", u"Print Job", true),
    O(Private, u"DerPrintNormal", u"Normal Print"),
    O(Private, u"DerPrintSample", u"Sample Print", 149),
    O(Private, u"DerPrintLocked", u"Locked Print", 150),
    O(Private, u"DerPrintHold", u"Hold Print", 151),
    O(Private, u"DerPrintStored", u"Stored Print", 152),
    O(Private, u"DerPrintStoreAndPrint", u"Store And Print", 153),
    O(Private, u"DerDocumentServer", u"Send to Document Server", 154),
    F(Private, u"JobDerLogJob", u"Log Job"),
    O(Private, u"LogDisabled", u"Disabled"),
    O(Private, u"LogEnabled", u"Enabled"),
};

// The user fields a job option lists, in the order the capabilities list them.
constexpr BYTE kCapsFieldOrder[] = {PTV_USER_ID, PTV_USER_NAME, PTV_JOB_ID, PTV_PASSWORD, PTV_USER_CODE};

constexpr bool sameName(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return a == b;
  return std::u16string_view(a) == std::u16string_view(b);
}

// The vocabulary row of a keyword; a keyword the vocabulary lacks stops the
// build (keywordMissingFromVocabulary cannot run at compile time).
consteval const PtvEntry* vocab(PtvKind kind, PtvNs ns, const WCHAR* name) {
  for (const PtvEntry& e : kPtVocabulary)
    if (e.kind == kind && e.ns == ns && sameName(e.name, name)) return &e;
  keywordMissingFromVocabulary();
  return nullptr;
}

constexpr bool captionsInVocabulary() {
  for (const CapsRow& r : kCaps) {
    bool found = false;
    for (const PtvEntry& e : kPtVocabulary)
      found = found || (e.kind == r.kind && e.ns == r.ns && sameName(e.name, r.name) && (e.uses & PTV_CAPS));
    if (!found) return false;
  }
  return true;
}
static_assert(captionsInVocabulary(), "a capabilities row names no capabilities keyword of the vocabulary");

// The parameter definitions, P1 to P10.
constexpr const PtvEntry* kParameters[] = {
    vocab(PtvKind::Parameter, Psk, u"PageScalingOffsetWidth"),
    vocab(PtvKind::Parameter, Psk, u"PageScalingOffsetHeight"),
    vocab(PtvKind::Parameter, Psk, u"PageScalingScale"),
    vocab(PtvKind::Parameter, Psk, u"PageWatermarkTextText"),
    vocab(PtvKind::Parameter, Psk, u"PageWatermarkTextFontSize"),
    vocab(PtvKind::Parameter, Private, u"JobDerUserIDDef"),
    vocab(PtvKind::Parameter, Private, u"JobDerPasswordDef"),
    vocab(PtvKind::Parameter, Private, u"JobDerUserNameDef"),
    vocab(PtvKind::Parameter, Private, u"JobDerFileNameDef"),
    vocab(PtvKind::Parameter, Private, u"JobDerUserCodeDef"),
};
static_assert(kPtDataTypeInteger == PTV_TYPE_INTEGER && kPtDataTypeString == PTV_TYPE_STRING);

// Features by name, for the blocks.
consteval const PtvEntry* feature(PtvNs ns, const WCHAR* name) { return vocab(PtvKind::Feature, ns, name); }
constexpr const PtvEntry* kResizing = feature(Private, u"JobDerResizing");
constexpr const PtvEntry* kDocumentOn = feature(Private, u"DerPrintDocumentOn");
constexpr const PtvEntry* kActualSize = vocab(PtvKind::Option, Private, u"DerActualSize");
constexpr const PtvEntry* kPercent = vocab(PtvKind::Option, Private, u"DerScallingPercent");

const CapsRow* capsRow(const PtvEntry& e) {
  for (const CapsRow& r : kCaps)
    if (r.kind == e.kind && r.ns == e.ns && sameName(r.name, e.name)) return &r;
  return nullptr;
}

bool childOf(const PtvEntry& e, const PtvEntry& parent) {
  return (e.uses & PTV_CAPS) && e.parentNs == parent.ns && sameName(e.parent, parent.name);
}

class CapsWriter {
 public:
  CapsWriter(CPtDomHelper& dom, DalContext* context) : dom_(dom), c_(context) {}

  HRESULT Run() {
    HRESULT s = S_OK;
    if (SUCCEEDED(s) && gate(17)) s = Resizing();
    if (SUCCEEDED(s) && gate(48)) {
      s = Tree(nullptr, *feature(Psk, u"PageScaling"));
      for (int p = 0; p < 3 && SUCCEEDED(s); ++p) s = Parameter(p);
    }
    if (gate(77)) s = Tree(nullptr, *feature(Private, u"JobUseDifferentMedia"));
    if (SUCCEEDED(s) && gate(71)) s = Tree(nullptr, *feature(Private, u"JobDerPageOrder"));
    if (gate(90)) s = Tree(nullptr, *feature(Private, u"JobDerBookletLayout"));
    if (gate(94)) s = Tree(nullptr, *feature(Private, u"JobDerIPP"));
    if (gate(70)) s = Tree(nullptr, *feature(Private, u"JobDerRotate180"));
    if (gate(97) || gate(93)) s = Tree(nullptr, *feature(Private, u"PageDerBorderless"));
    if (SUCCEEDED(s) && gate(50)) {
      // Without the watermark's parameters the call ends here.
      for (int p = 3; p < 5; ++p)
        if (FAILED(s = Parameter(p))) return E_FAIL;
      s = Tree(nullptr, *feature(Private, u"PageWatermark"));
    }
    if (SUCCEEDED(s) && gate(38)) {
      for (int p = 5; p < 9 && SUCCEEDED(s); ++p) s = Parameter(p);
      if (SUCCEEDED(s)) s = Tree(nullptr, *feature(Private, u"JobDerPrintJob"));
      if (SUCCEEDED(s) && gate(39)) {
        Parameter(9);  // does not count
        s = Tree(nullptr, *feature(Private, u"JobDerLogJob"));
      }
    }
    return s;
  }

 private:
  bool gate(DWORD item) { return dalIsItemSupported(c_, item) == S_OK; }

  // A job-type option: listed for the model by the model-dependency XML, or
  // else supported by the settings layer.
  bool jobGate(DWORD item) {
    PxcHandle* handle = nullptr;
    HRESULT listed = E_FAIL;
    if (pxcCreate(c_, &handle) == S_OK) {
      listed = pxcIsItemSupportedByID(handle, item);
      pxcDestroy(handle);
    }
    return listed == S_OK || gate(item);
  }

  HRESULT Display(IXMLDOMElement* element, const WCHAR* text) {
    return dom_.AddProperty(element, kPtKeywordsUri, u"DisplayName", u"string", text, FALSE);
  }

  HRESULT Parameter(int index) {
    const PtvEntry& p = *kParameters[index];
    return dom_.AddParameterDef(ptvUri(p.ns), p.name, p.dataType, p.maximum, p.minimum, p.value,
                                p.dataType == PTV_TYPE_STRING ? kPtBoundLength : kPtBoundValue);
  }

  // The feature with its selection type and display name.
  HRESULT NewFeature(IXMLDOMElement* parent, const PtvEntry& f, IXMLDOMElement** out) {
    const CapsRow* row = capsRow(f);
    HRESULT hr = dom_.AddFeature(parent, ptvUri(f.ns), f.name, out);
    if (SUCCEEDED(hr) && !*out) hr = E_FAIL;
    if (FAILED(hr)) return hr;
    HRESULT named = dom_.AddQNameProperty(*out, u"SelectionType", kPtKeywordsUri, u"PickOne");
    if (SUCCEEDED(named) && row && row->display) named = Display(*out, row->display);
    return row && row->looseNaming ? hr : named;
  }

  // One option with its display name and its scored properties by reference.
  HRESULT NewOption(IXMLDOMElement* parent, const PtvEntry& o) {
    const CapsRow* row = capsRow(o);
    Element option;
    HRESULT hr = dom_.AddOption(parent, ptvUri(o.ns), o.name, &option);
    if (SUCCEEDED(hr) && !option) hr = E_FAIL;
    if (SUCCEEDED(hr) && row && row->display) hr = Display(option, row->display);
    if (o.capsFields) {
      for (BYTE bit : kCapsFieldOrder) {
        const PtvEntry* field = (o.capsFields & bit) ? ptvUserField(bit) : nullptr;
        if (field && SUCCEEDED(hr))
          hr = dom_.AddScoredPropertyRef(option, ptvUri(field->ns), field->name, ptvUri(field->refNs), field->ref);
      }
    } else {
      for (const PtvEntry& e : kPtVocabulary)
        if (e.kind == PtvKind::ScoredProperty && e.ref && childOf(e, o) && SUCCEEDED(hr))
          hr = dom_.AddScoredPropertyRef(option, ptvUri(e.ns), e.name, ptvUri(e.refNs), e.ref);
    }
    return hr;
  }

  HRESULT ListOptions(List list, IXMLDOMElement* parent) {
    switch (list) {
      case List::Sizes: return ptcAddMediaSizeOptions(c_, dom_, parent);
      case List::Types: return ptcAddMediaTypeOptions(c_, dom_, parent);
      case List::Bins: return ptcAddInputBinOptions(c_, dom_, parent);
      case List::None: break;
    }
    return S_OK;
  }

  // The options of a feature, then each of its sub-features whole, each part
  // only after the previous one succeeded; the status of the last counted step.
  HRESULT Content(IXMLDOMElement* element, const PtvEntry& f) {
    const CapsRow* row = capsRow(f);
    HRESULT hr = S_OK;
    if (row && row->list != List::None) {
      HRESULT listed = ListOptions(row->list, element);
      // The paper sizes of print-document-on do not count.
      if (row->list != List::Sizes) hr = listed;
    }
    for (const PtvEntry& e : kPtVocabulary) {
      if (FAILED(hr)) break;
      if (e.kind != PtvKind::Option || !childOf(e, f)) continue;
      const CapsRow* option = capsRow(e);
      if (option && option->gate && !jobGate(option->gate)) continue;
      HRESULT added = NewOption(element, e);
      if (!option || !option->quiet) hr = added;
    }
    for (const PtvEntry& e : kPtVocabulary) {
      if (FAILED(hr)) break;
      if (e.kind == PtvKind::Feature && childOf(e, f)) hr = Tree(element, e);
    }
    return hr;
  }

  // A feature under `parent` (null: the root) with everything in it.
  HRESULT Tree(IXMLDOMElement* parent, const PtvEntry& f) {
    Element element;
    HRESULT hr = NewFeature(parent, f, &element);
    return FAILED(hr) ? hr : Content(element, f);
  }

  // Block 1: resizing, with the print-document-on group between its options.
  HRESULT Resizing() {
    Element resizing;
    HRESULT hr = NewFeature(nullptr, *kResizing, &resizing);
    if (SUCCEEDED(hr)) hr = NewOption(resizing, *kActualSize);
    if (SUCCEEDED(hr) && gate(87)) {
      // Neither its creation nor its display name counts; when it cannot be
      // made, its sub-features go to the root.
      Element documentOn;
      if (SUCCEEDED(dom_.AddFeature(resizing, ptvUri(kDocumentOn->ns), kDocumentOn->name, &documentOn)) &&
          documentOn)
        Display(documentOn, capsRow(*kDocumentOn)->display);
      else
        documentOn.Release();
      for (const PtvEntry& e : kPtVocabulary)
        if (e.kind == PtvKind::Feature && childOf(e, *kDocumentOn) && SUCCEEDED(hr)) hr = Tree(documentOn, e);
    }
    if (SUCCEEDED(hr)) hr = NewOption(resizing, *kPercent);
    return hr;
  }

  CPtDomHelper& dom_;
  DalContext* c_;
};

}  // namespace

HRESULT ptcCompletePrintCapabilities(IXMLDOMDocument2* /*ticket*/, IXMLDOMDocument2* capabilities,
                                     IPrintCoreHelperUni* helper, HANDLE printer) {
  if (!capabilities) return E_INVALIDARG;
  if (!printer) return E_FAIL;
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!context) return E_FAIL;
  context->tag = DAL_UI_TAG;
  context->printer = printer;
  CPtDomHelper dom;
  // A document without a root element attaches but cannot take anything.
  HRESULT hr = dom.Attach(capabilities, helper);
  if (SUCCEEDED(hr) && !dom.Root()) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = CapsWriter(dom, context).Run();
  dalDestroyHandle(context);
  dom.Clear();
  return SUCCEEDED(hr) ? S_OK : E_FAIL;
}
