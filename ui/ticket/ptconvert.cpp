// The print-ticket provider's DEVMODE <-> print ticket conversions.
//
// DEVMODE to ticket only adds: the driver's own features (page scale, N-up,
// booklet, IPP, rotation, borderless, watermark, job type, job log) are
// appended to the ticket the core driver built, each unless the ticket already
// holds it. Ticket to DEVMODE reads them back into the private part and the
// core driver's N-up feature. Keywords, items and values come from the one
// vocabulary table (ui/ticket/ptvocab.h); values go through the settings layer.
//
// The user fields (user ID, password, user name, job ID, user code) never
// reach a trace.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/atl.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "ui/ticket/ptconvert.h"
#include "ui/ticket/ptdomhelper.h"
#include "ui/ticket/ptvocab.h"

namespace {

using Element = CComPtr<IXMLDOMElement>;

constexpr const WCHAR* kPsk = kPtKeywordsUri;
constexpr const WCHAR* kPrivate = kPtvPrivateUri;
constexpr WCHAR kTypeString[] = u"string";

// ---- the DEVMODE ----

// Finds the private part inside the DEVMODE: public part (dmSize bytes), the
// core driver's part (its size at byte 8 when dmDriverExtra exceeds 10), then
// exactly the 3072-byte private part. Every read stays inside devmodeSize.
HRESULT locatePrivate(ULONG devmodeSize, DEVMODEW* devmode, ULONG privateSize, PVOID privatePart,
                      OemPrivateDevmode** part) {
  *part = nullptr;
  if (!devmodeSize || !devmode || !privateSize || !privatePart) return E_INVALIDARG;
  if (privateSize != OEM_PRIVATE_DEVMODE_SIZE) return E_INVALIDARG;
  constexpr ULONG kHeader = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);
  if (devmodeSize < kHeader) return E_INVALIDARG;
  const ULONG publicSize = devmode->dmSize;
  const ULONG extra = devmode->dmDriverExtra;
  ULONG core = 0;
  if (extra > 10) {
    if (ULONGLONG(publicSize) + 10 > devmodeSize) return E_INVALIDARG;
    WORD claimed;
    std::memcpy(&claimed, reinterpret_cast<const BYTE*>(devmode) + publicSize + 8, sizeof claimed);
    core = claimed;
  }
  if (ULONGLONG(devmodeSize) != ULONGLONG(publicSize) + core + OEM_PRIVATE_DEVMODE_SIZE) return E_INVALIDARG;
  if (ULONGLONG(extra) != ULONGLONG(core) + OEM_PRIVATE_DEVMODE_SIZE) return E_INVALIDARG;
  // The settings layer reads the part's fields in place.
  if ((publicSize + core) % alignof(OemPrivateDevmode) != 0) return E_INVALIDARG;
  *part = reinterpret_cast<OemPrivateDevmode*>(reinterpret_cast<BYTE*>(devmode) + publicSize + core);
  return S_OK;
}

// A settings context for one call over the DEVMODE, or an HRESULT: E_FAIL
// when there is no memory or the private part lacks its marker.
HRESULT openContext(DEVMODEW* devmode, OemPrivateDevmode* part, DWORD helperKind, IPrintCoreHelperUni* helper,
                    DalContext** out) {
  *out = nullptr;
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!context) return E_FAIL;
  context->tag = DAL_UI_TAG;
  context->public_devmode = devmode;
  context->private_devmode = part;
  context->source_kind = helperKind;
  context->helper = helper;
  DWORD marker;
  std::memcpy(&marker, reinterpret_cast<const BYTE*>(part) + offsetof(OemPrivateDevmode, marker), sizeof marker);
  if (marker != OEM_PRIVATE_MARKER) {
    dalDestroyHandle(context);
    return E_FAIL;
  }
  *out = context;
  return S_OK;
}

// The checks both conversions begin with: the arguments (E_INVALIDARG), then
// a settings context over the DEVMODE's private part (E_FAIL).
HRESULT openCall(IXMLDOMDocument2* ticket, ULONG devmodeSize, DEVMODEW* devmode, ULONG privateSize,
                 PVOID privatePart, DWORD helperKind, IPrintCoreHelperUni* helper, DalContext** context) {
  *context = nullptr;
  if (!ticket) return E_INVALIDARG;
  OemPrivateDevmode* part = nullptr;
  HRESULT hr = locatePrivate(devmodeSize, devmode, privateSize, privatePart, &part);
  return FAILED(hr) ? hr : openContext(devmode, part, helperKind, helper, context);
}

// The ticket attached to the DOM helper. A document without a root element
// attaches (with no root) but can be neither read nor written: it counts as
// not attached.
bool attach(CPtDomHelper& dom, IXMLDOMDocument2* ticket, IPrintCoreHelperUni* helper) {
  return SUCCEEDED(dom.Attach(ticket, helper)) && dom.Root();
}

// ---- settings reads (0 or empty when an item cannot be read) ----

// One typed read; 0 when the item cannot be read.
template <class T>
T read(HRESULT (*reader)(DALHANDLE, DWORD, T*), DalContext* c, DWORD id) {
  T v = 0;
  reader(c, id, &v);
  return v;
}
LONG readLong(DalContext* c, DWORD id) { return read(dalGetLongItem, c, id); }
WORD readShort(DalContext* c, DWORD id) { return read(dalGetShortItem, c, id); }
WORD readOption(DalContext* c, DWORD id) { return read(dalGetOptionItem, c, id); }
DWORD readOnOff(DalContext* c, DWORD id) { return read(dalGetOnOffItem, c, id); }
// A wide text item into a 128-byte buffer that starts empty; always terminated.
void readWide(DalContext* c, DWORD id, WCHAR (&text)[64]) {
  std::memset(text, 0, sizeof text);
  DWORD needed = 0;
  dalGetStringItem(c, id, text, sizeof text, &needed);
  text[63] = 0;
}

// A user field (the OEM code page, at most `size` bytes with its terminator)
// as wide text. A field that fills its whole size without a terminator is
// taken as those bytes and no further. The read's result comes back.
HRESULT readUserField(DalContext* c, const PtvEntry& field, std::u16string* text) {
  // Exactly the field's size: a field without a terminator ends at its size.
  const DWORD size = DWORD(field.value);
  std::vector<char> bytes(size, 0);
  DWORD needed = 0;
  HRESULT hr = dalGetStringItem(c, field.item, bytes.data(), size, &needed);
  if (hr != S_OK) std::fill(bytes.begin(), bytes.end(), 0);
  const int length = int(strnlen(bytes.data(), size));
  std::vector<WCHAR> wide(size, 0);
  int chars = length ? MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, wide.data(), int(size)) : 0;
  text->assign(wide.data(), chars > 0 ? size_t(chars) : 0);
  return hr;
}

// ---- DEVMODE to ticket ----

class TicketWriter {
 public:
  TicketWriter(CPtDomHelper& dom, DalContext* context, ULONG devmodeSize, DEVMODEW* devmode)
      : dom_(dom), c_(context), devmodeSize_(devmodeSize), devmode_(devmode) {}

  void PageScale() {
    if (present(PtvNs::Psk, u"PageScaling")) return;
    const WORD scale = readShort(c_, 48);
    Element feature;
    if (!addFeature(nullptr, kPsk, u"PageScaling", &feature)) return;
    if (scale == 100) {
      addOption(feature, kPsk, u"None", nullptr);
      return;
    }
    Element option;
    if (!addOption(feature, kPsk, u"CustomSquare", &option)) return;
    // The scored properties of psk:CustomSquare by reference, then their
    // parameters' initial values at the root.
    for (const PtvEntry& e : kPtVocabulary) {
      if (e.kind != PtvKind::ScoredProperty || e.parentNs != PtvNs::Psk || !same(e.parent, u"CustomSquare")) continue;
      if (FAILED(dom_.AddScoredPropertyRef(option, ptvUri(e.ns), e.name, ptvUri(e.refNs), e.ref))) return;
    }
    for (const PtvEntry& e : kPtVocabulary) {
      if (e.kind != PtvKind::ScoredProperty || e.parentNs != PtvNs::Psk || !same(e.parent, u"CustomSquare")) continue;
      if (FAILED(dom_.AddIntegerParameterInit(e.ref, e.item == 48 ? LONG(scale) : 0))) return;
    }
  }

  void Nup() {
    if (present(PtvNs::Psk, u"JobNUpAllDocumentsContiguously")) return;
    Element feature, option;
    if (!addFeature(nullptr, kPsk, u"JobNUpAllDocumentsContiguously", &feature)) return;
    if (FAILED(dom_.AppendElement(feature, u"Option", &option)) || !option) return;
    if (FAILED(dom_.AddIntegerProperty(option, kPsk, u"PagesPerSheet", pagesPerSheet(nupValue()), TRUE))) return;
    Element direction;
    if (!addFeature(feature, kPsk, u"PresentationDirection", &direction)) return;
    const PtvEntry* chosen = ptvOptionByValue(PtvNs::Psk, u"PresentationDirection", readShort(c_, 71));
    if (!chosen) chosen = ptvOptionByValue(PtvNs::Psk, u"PresentationDirection", 0);
    addOption(direction, kPsk, chosen->name, nullptr);
  }

  void Booklet() {
    if (present(PtvNs::Private, u"JobDerBookletLayout")) return;
    const PtvEntry* chosen = ptvFind(PtvKind::Option, PtvNs::Private, u"None", PtvNs::Private, u"JobDerBookletLayout");
    if (nupValue() == kPtvNupBooklet)
      chosen = ptvOptionByValue(PtvNs::Private, u"JobDerBookletLayout", readOnOff(c_, 90) ? 1 : 0);
    Element feature;
    if (!addFeature(nullptr, kPrivate, u"JobDerBookletLayout", &feature)) return;
    addOption(feature, kPrivate, chosen->name, nullptr);
  }

  // IPP, rotation and borderless: psk:On when the item is exactly 1.
  void OnOff(const WCHAR* name, DWORD item, bool needsSupport) {
    if (needsSupport && dalIsItemSupported(c_, item) != S_OK) return;
    if (present(PtvNs::Private, name)) return;
    const bool on = readOnOff(c_, item) == 1;
    Element feature;
    if (!addFeature(nullptr, kPrivate, name, &feature)) return;
    addOption(feature, kPsk, on ? u"On" : u"Off", nullptr);
  }

  void Watermark() {
    if (dalIsItemSupported(c_, 50) != S_OK && dalIsItemSupported(c_, 285) != S_OK) return;
    if (present(PtvNs::Private, u"PageWatermark")) return;
    const WORD selection = readOption(c_, 51);
    if (selection == 0) return;
    // A selection without an option of its own adds nothing.
    const PtvEntry* text = ptvOptionByValue(PtvNs::Private, u"PageWatermark", selection);
    if (!text) return;
    Element feature, option;
    if (!addFeature(nullptr, kPrivate, u"PageWatermark", &feature)) return;
    if (!addOption(feature, kPrivate, text->name, &option)) return;
    if (selection == 1) {
      WCHAR custom[64];
      readWide(c_, 53, custom);
      if (FAILED(dom_.AddProperty(option, kPsk, u"Text", kTypeString, custom, TRUE))) return;
    }
    // Each sub-feature only while everything before it succeeded; a value
    // without an option of its own ends the watermark there.
    const PtvEntry* position = nullptr;
    if (readLong(c_, 65) == 0) {
      position = ptvOptionByValue(PtvNs::Private, u"WatermarkPosition", 0);
    } else {
      const LONG x = readLong(c_, 66), y = readLong(c_, 67);
      for (const PtvEntry& e : kPtVocabulary)
        if (e.kind == PtvKind::Option && same(e.parent, u"WatermarkPosition") && e.value == 1 && e.aux1 == x &&
            e.aux2 == y)
          position = &e;
    }
    if (!subFeature(feature, u"WatermarkPosition", position)) return;
    if (!subFeature(feature, u"WatermarkAngle", ptvOptionByValue(PtvNs::Private, u"WatermarkAngle", readLong(c_, 59))))
      return;
    if (!Font(feature)) return;
    if (!subFeature(feature, u"WatermarkStyleItalic", onOffOption(u"WatermarkStyleItalic", 57))) return;
    if (!subFeature(feature, u"WatermarkStyleBold", onOffOption(u"WatermarkStyleBold", 56))) return;
    if (!subFeature(feature, u"WatermarkTextColor",
                    ptvOptionByValue(PtvNs::Private, u"WatermarkTextColor", readLong(c_, 58))))
      return;
    if (!subFeature(feature, u"WatermarkTextDensity",
                    ptvOptionByValue(PtvNs::Private, u"WatermarkTextDensity", readLong(c_, 68))))
      return;
    subFeature(feature, u"WatermarkFirstPage", onOffOption(u"WatermarkFirstPage", 69));
  }

  void JobType() {
    if (present(PtvNs::Private, u"JobDerPrintJob")) return;
    const PtvEntry* type = ptvOptionByValue(PtvNs::Private, u"JobDerPrintJob", readOption(c_, 38));
    if (!type) type = ptvOptionByValue(PtvNs::Private, u"JobDerPrintJob", 11);
    Element feature, option;
    if (!addFeature(nullptr, kPrivate, u"JobDerPrintJob", &feature)) return;
    if (!addOption(feature, kPrivate, type->name, &option)) return;
    userFields(option, type->ticketFields);
  }

  // The result of the whole conversion: that of this step's last call.
  HRESULT JobLog() {
    Element found;
    HRESULT hr = dom_.FindFeature(nullptr, kPrivate, u"JobDerLogJob", &found);
    if (hr == S_OK && found) return S_OK;
    const PtvEntry* log = ptvOptionByValue(PtvNs::Private, u"JobDerLogJob", readOption(c_, 39) == 20 ? 20 : 19);
    Element feature, option;
    hr = dom_.AddFeature(nullptr, kPrivate, u"JobDerLogJob", &feature);
    if (FAILED(hr) || !feature) return FAILED(hr) ? hr : E_FAIL;
    hr = dom_.AddOption(feature, kPrivate, log->name, &option);
    if (FAILED(hr) || !option) return FAILED(hr) ? hr : E_FAIL;
    return log->ticketFields ? userFields(option, log->ticketFields) : hr;
  }

 private:
  static bool same(const WCHAR* a, std::u16string_view b) { return a && std::u16string_view(a) == b; }

  bool present(PtvNs ns, const WCHAR* name) {
    Element found;
    return dom_.FindFeature(nullptr, ptvUri(ns), name, &found) == S_OK && found;
  }
  bool addFeature(IXMLDOMElement* parent, const WCHAR* ns, const WCHAR* name, IXMLDOMElement** out) {
    return SUCCEEDED(dom_.AddFeature(parent, ns, name, out)) && *out;
  }
  bool addOption(IXMLDOMElement* feature, const WCHAR* ns, const WCHAR* name, IXMLDOMElement** out) {
    Element local;
    IXMLDOMElement** target = out ? out : &local;
    return SUCCEEDED(dom_.AddOption(feature, ns, name, target)) && *target;
  }
  WORD nupValue() {
    WORD id = 0;
    dalGetHelperItem(c_, devmode_, devmodeSize_, &id);
    return id;
  }
  static LONG pagesPerSheet(WORD valueId) {
    for (const PtvPagesPerSheet& p : kPtvPagesPerSheet)
      if (p.valueId == valueId) return p.pages;
    return 1;
  }
  const PtvEntry* onOffOption(const WCHAR* feature, DWORD item) {
    return ptvOptionByValue(PtvNs::Private, feature, readOnOff(c_, item) ? 1 : 0);
  }
  // One watermark sub-feature with its option; false when the step ends.
  bool subFeature(IXMLDOMElement* watermark, const WCHAR* name, const PtvEntry* chosen) {
    if (!chosen) return false;
    Element feature;
    if (!addFeature(watermark, kPrivate, name, &feature)) return false;
    return addOption(feature, ptvUri(chosen->ns), chosen->name, nullptr);
  }
  bool Font(IXMLDOMElement* watermark) {
    WCHAR face[64];
    readWide(c_, 54, face);
    ptcMakeFontKeyword(face);
    const LONG size = readLong(c_, 55);
    if (!face[0]) return false;  // no face has no option
    Element feature, option;
    if (!addFeature(watermark, kPrivate, u"WatermarkFontType", &feature)) return false;
    if (!addOption(feature, kPrivate, face, &option)) return false;
    return SUCCEEDED(dom_.AddIntegerProperty(option, kPsk, u"FontSize", size, TRUE));
  }
  // The user fields of `fields` as string scored properties, in their order,
  // each while the previous one succeeded: the user ID always, the others only
  // when not empty. The last call's result comes back.
  HRESULT userFields(IXMLDOMElement* option, BYTE fields) {
    HRESULT hr = S_OK;
    for (BYTE bit : kPtvUserFieldOrder) {
      if (!(fields & bit)) continue;
      const PtvEntry* field = ptvUserField(bit);
      std::u16string text;
      hr = readUserField(c_, *field, &text);
      if (bit != PTV_USER_ID && text.empty()) continue;
      hr = dom_.AddProperty(option, kPrivate, field->name, kTypeString, text.c_str(), TRUE);
      if (FAILED(hr)) break;
    }
    return hr;
  }

  CPtDomHelper& dom_;
  DalContext* c_;
  ULONG devmodeSize_;
  DEVMODEW* devmode_;
};

// ---- ticket to DEVMODE ----

class TicketReader {
 public:
  TicketReader(CPtDomHelper& dom, DalContext* context) : dom_(dom), c_(context) {}

  void PageScale() {
    Element feature;
    if (!find(nullptr, PtvNs::Psk, u"PageScaling", &feature)) return;
    LONG scale = 100;
    Element init;
    if (dom_.FindNamedChild(dom_.Root(), u"ParameterInit", kPsk, u"PageScalingScale", &init) == S_OK && init) {
      LONG value = -1;
      // A missing or non-numeric Value keeps the preset.
      if (SUCCEEDED(dom_.GetIntegerValue(init, &value, nullptr))) scale = value;
    }
    dalSetShortItem(c_, 48, WORD(scale));
  }

  void Nup() {
    Element feature, option;
    if (!find(nullptr, PtvNs::Psk, u"JobNUpAllDocumentsContiguously", &feature)) return;
    if (dom_.FindChildElement(feature, u"Option", &option) != S_OK || !option) return;
    Element pages;
    LONG count = 0;
    if (dom_.FindNamedChild(option, u"ScoredProperty", kPsk, u"PagesPerSheet", &pages) == S_OK && pages &&
        SUCCEEDED(dom_.GetIntegerValue(pages, &count, nullptr))) {
      WORD id = kPtvNupOne;
      for (const PtvPagesPerSheet& p : kPtvPagesPerSheet)
        if (p.pages == count) id = p.valueId;
      dalSetOptionItem(c_, 299, id);
    }
    Element direction;
    if (!find(feature, PtvNs::Psk, u"PresentationDirection", &direction)) return;
    // The highest value whose option is there; 0 when none is.
    WORD value = 0;
    for (LONG v = 3; v >= 1 && !value; --v) {
      const PtvEntry* e = ptvOptionByValue(PtvNs::Psk, u"PresentationDirection", v);
      if (findOption(direction, *e)) value = WORD(v);
    }
    dalSetShortItem(c_, 71, value);
  }

  void Booklet() {
    Element feature;
    if (!find(nullptr, PtvNs::Private, u"JobDerBookletLayout", &feature)) return;
    setOnOff(90, findOption(feature, *ptvOptionByValue(PtvNs::Private, u"JobDerBookletLayout", 1)));
  }

  void OnOff(const WCHAR* name, DWORD item) {
    Element feature;
    if (!find(nullptr, PtvNs::Private, name, &feature)) return;
    setOnOff(item, findOption(feature, *ptvOptionByValue(PtvNs::Private, name, 1)));
  }

  void JobType() {
    Element feature;
    if (!find(nullptr, PtvNs::Private, u"JobDerPrintJob", &feature)) return;
    for (BYTE order = 1; order <= 7; ++order) {
      for (const PtvEntry& e : kPtVocabulary) {
        if (e.kind != PtvKind::Option || e.item != 38 || e.readOrder != order) continue;
        Element option;
        if (!findOption(feature, e, &option)) continue;
        dalSetOptionItem(c_, 38, WORD(e.value));
        userFields(option, e.readFields);
        return;
      }
    }
  }

  void JobLog() {
    Element feature, option;
    if (!find(nullptr, PtvNs::Private, u"JobDerLogJob", &feature)) return;
    const PtvEntry* enabled = ptvOptionByValue(PtvNs::Private, u"JobDerLogJob", 20);
    if (findOption(feature, *enabled, &option)) {
      dalSetOptionItem(c_, 39, 20);
      userFields(option, enabled->readFields);
    } else if (findOption(feature, *ptvOptionByValue(PtvNs::Private, u"JobDerLogJob", 19))) {
      dalSetOptionItem(c_, 39, 19);
    }
  }

 private:
  bool find(IXMLDOMElement* parent, PtvNs ns, const WCHAR* name, IXMLDOMElement** out) {
    return dom_.FindFeature(parent, ptvUri(ns), name, out) == S_OK && *out;
  }
  bool findOption(IXMLDOMElement* feature, const PtvEntry& option, IXMLDOMElement** out = nullptr) {
    Element local;
    IXMLDOMElement** target = out ? out : &local;
    return dom_.FindOption(feature, ptvUri(option.ns), option.name, target) == S_OK && *target;
  }
  void setOnOff(DWORD item, bool on) {
    if (on)
      dalSetItemOn(c_, item);
    else
      dalSetItemOff(c_, item);
  }
  // The text of a user field under the option: its Property, or else its
  // ScoredProperty (the form the DEVMODE conversion writes). False when
  // neither has a Value.
  bool fieldText(IXMLDOMElement* option, const PtvEntry& field, BSTR* text) {
    for (const WCHAR* element : {u"Property", u"ScoredProperty"}) {
      Element property;
      if (dom_.FindNamedChild(option, element, kPrivate, field.name, &property) != S_OK || !property) continue;
      // A property without a Value: the item keeps its value.
      return dom_.FindValue(property, text, nullptr) == S_OK;
    }
    return false;
  }
  // Each field of `fields` found under the option goes into its item in the
  // OEM code page; a text longer than its field is refused (the item keeps its
  // value), as a cut password or user ID would be silently wrong.
  void userFields(IXMLDOMElement* option, BYTE fields) {
    for (BYTE bit : kPtvUserFieldOrder) {
      if (!(fields & bit)) continue;
      const PtvEntry* field = ptvUserField(bit);
      CComBSTR text;
      if (!fieldText(option, *field, &text)) continue;  // an empty Value may give a null text
      char bytes[32] = {};
      const int size = int(field->value);
      const int length = int(SysStringLen(text.m_str));
      int needed = length ? WideCharToMultiByte(CP_OEMCP, 0, text.m_str, length, nullptr, 0, nullptr, nullptr) : 0;
      if (needed >= 0 && needed < size &&
          (length == 0 || WideCharToMultiByte(CP_OEMCP, 0, text.m_str, length, bytes, size - 1, nullptr, nullptr) > 0))
        dalSetStringItem(c_, field->item, bytes, DWORD(size));
    }
  }

  CPtDomHelper& dom_;
  DalContext* c_;
};

}  // namespace

HRESULT ptcConvertDevModeToPrintTicket(ULONG devmodeSize, DEVMODEW* devmode, ULONG privateSize, PVOID privatePart,
                                       IXMLDOMDocument2* ticket, DWORD helperKind, IPrintCoreHelperUni* helper) {
  DalContext* context = nullptr;
  HRESULT hr = openCall(ticket, devmodeSize, devmode, privateSize, privatePart, helperKind, helper, &context);
  if (FAILED(hr)) return hr;
  CPtDomHelper dom;
  if (!attach(dom, ticket, helper)) {
    dalDestroyHandle(context);
    return E_FAIL;
  }
  TicketWriter writer(dom, context, devmodeSize, devmode);
  writer.PageScale();
  writer.Nup();
  writer.Booklet();
  writer.OnOff(u"JobDerIPP", 94, true);
  writer.OnOff(u"JobDerRotate180", 70, true);
  writer.OnOff(u"PageDerBorderless", 93, false);
  writer.Watermark();
  writer.JobType();
  hr = writer.JobLog();
  dalDestroyHandle(context);
  dom.Clear();
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT ptcConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG devmodeSize, DEVMODEW* devmode,
                                       ULONG privateSize, PVOID privatePart, DWORD helperKind,
                                       IPrintCoreHelperUni* helper) {
  DalContext* context = nullptr;
  HRESULT hr = openCall(ticket, devmodeSize, devmode, privateSize, privatePart, helperKind, helper, &context);
  if (FAILED(hr)) return hr;
  CPtDomHelper dom;
  const bool attached = attach(dom, ticket, helper);
  TicketReader reader(dom, context);
  if (attached) {
    reader.PageScale();
    reader.Nup();
    reader.Booklet();
  }
  // The driver's page-description language decides whether IPP applies.
  const LONG pdl = readLong(context, 72);
  if (attached) {
    if (pdl != 20) reader.OnOff(u"JobDerIPP", 94);
    reader.OnOff(u"JobDerRotate180", 70);
    reader.OnOff(u"PageDerBorderless", 93);
    reader.JobType();
    reader.JobLog();
  }
  dalDestroyHandle(context);
  dom.Clear();
  return attached ? S_OK : E_FAIL;
}
