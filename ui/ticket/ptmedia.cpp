// The paper-size, media-type and input-bin options of the print capabilities,
// from the names the printer reports through the spooler.
#include <algorithm>
#include <string_view>

#include "platform/atl.h"
#include "platform/memory.h"
#include "platform/spooler.h"
#include "ui/ticket/ptcaps.h"

namespace {

using enum PtvNs;

constexpr PtcListRow kMediaSizes[] = {
    {u"Letter", Psk, u"NorthAmericaLetter", 215900, 279400},
    {u"Legal", Psk, u"NorthAmericaLegal", 215900, 355600},
    {u"Statement", Psk, u"NorthAmericaStatement", 139700, 215900},
    {u"Executive", Psk, u"NorthAmericaExecutive", 184100, 266700},
    {u"A4", Psk, u"ISOA4", 210000, 297000},
    {u"A3", Psk, u"ISOA3", 297000, 420000},
    {u"A5", Psk, u"ISOA5", 148000, 210000},
    {u"B4 (JIS)", Psk, u"JISB4", 257000, 364000},
    {u"B5 (JIS)", Psk, u"JISB5", 182000, 257000},
    {u"Folio", Psk, u"OtherMetricFolio", 215900, 330200},
    {u"11x17", Psk, u"NorthAmerica11x17", 279400, 431800},
    {u"Envelope #10", Psk, u"NorthAmericaNumber10Envelope", 104700, 241300},
    {u"Envelope DL", Psk, u"ISODLEnvelope", 110000, 220000},
    {u"Envelope C5", Psk, u"ISOC5Envelope", 162000, 229000},
    {u"Envelope C6", Psk, u"ISOC6Envelope", 114000, 162000},
    {u"Envelope Monarch", Psk, u"NorthAmericaMonarchEnvelope", 98400, 190500},
    {u"A6", Psk, u"ISOA6", 105000, 148000},
    {u"12x18", Private, u"_12x18", 304800, 457200},
    {u"5.5x8.5", Private, u"STATEMENT", 139700, 215900},
    {u"8.5x13", Private, u"FOLIO", 215900, 330200},
    {u"8.25x13", Private, u"_8_25x13", 209500, 330200},
    {u"8x13", Private, u"_8x13", 203200, 330200},
    {u"8K", Private, u"_8kai", 266900, 389900},
    {u"16K", Private, u"_16kai", 194900, 266900},
};

constexpr PtcListRow kMediaTypes[] = {
    {u"Auto Select", Psk, u"AutoSelect"},
    {u"Plain Paper", Psk, u"Plain"},
    {u"Plain", Psk, u"Plain"},
    {u"Labels", Psk, u"Label"},
    {u"Bond", Psk, u"Bond"},
    {u"Cardstock", Psk, u"CardStock"},
    {u"Tabstock", Psk, u"TabStockFull"},
    {u"Transparency", Psk, u"Transparency"},
    {u"Thin", Private, u"Thin"},
    {u"Translucent", Private, u"Translucent"},
    {u"Thick Paper", Private, u"ThickPaper"},
    {u"Thick", Private, u"Thick"},
    {u"Thick 1", Private, u"Thick1"},
    {u"Thick 2", Private, u"Thick2"},
    {u"Recycled", Private, u"Recycled"},
    {u"Special", Private, u"Special"},
    {u"Letterhead", Private, u"Letterhead"},
    {u"Preprinted", Private, u"Preprinted"},
    {u"Prepunched", Private, u"Prepunched"},
    {u"Color", Private, u"Color"},
    {u"Color 1", Private, u"Color1"},
    {u"Color 2", Private, u"Color2"},
    {u"Usercolor1", Private, u"Usercolor1"},
    {u"Usercolor2", Private, u"Usercolor2"},
    {u"Plain (Duplex Backside)", Private, u"Plain_Duplex_Backside"},
    {u"Thick (Duplex Backside)", Private, u"Thick_Duplex_Backside"},
    {u"Glossy Paper", Private, u"GLOSSY"},
};

// "1-Sheet Bypass" is the seventh tray: a printer reporting both gets two
// options with that keyword.
constexpr PtcListRow kInputBins[] = {
    {u"Auto Select by Printer", Psk, u"Autoselect"},
    {u"Bypass Tray", Psk, u"Manual"},
    {u"Automatically Select", Private, u"FORMSOURCE"},
    {u"Tray 1", Private, u"Tray1"},
    {u"Tray 2", Private, u"Tray2"},
    {u"Tray 3", Private, u"Tray3"},
    {u"Tray 4", Private, u"Tray4"},
    {u"Tray 5", Private, u"Tray5"},
    {u"Tray 6", Private, u"Tray6"},
    {u"Tray 7", Private, u"Tray7"},
    {u"1-Sheet Bypass", Private, u"Tray7"},
    {u"Large Capacity Tray", Private, u"LARGECAPACITY"},
};

static_assert(std::size(kMediaSizes) == 24 && std::size(kMediaTypes) == 27 && std::size(kInputBins) == 12);

// What one builder asks the spooler and what its options receive.
struct ListKind {
  WORD namesQuery;   // the names, `nameChars` characters each
  int nameChars;
  WORD countQuery;   // the second capability: its count bounds the walk
  size_t countSize;  // bytes of one of its entries
  std::span<const PtcListRow> rows;
  bool sizes;        // paper sizes: width and height as scored properties
};

constexpr ListKind kSizeList{DC_PAPERNAMES, KESH_PAPERNAME_CHARS, DC_PAPERS, sizeof(WORD), kMediaSizes, true};
constexpr ListKind kTypeList{DC_MEDIATYPENAMES, KESH_PAPERNAME_CHARS, DC_MEDIATYPES, sizeof(DWORD), kMediaTypes, false};
constexpr ListKind kBinList{DC_BINNAMES, KESH_BINNAME_CHARS, DC_BINS, sizeof(WORD), kInputBins, false};

// A zero-filled global block freed when it goes out of scope.
struct GlobalBlock {
  explicit GlobalBlock(size_t bytes) : p(bytes ? GlobalAlloc(GPTR, bytes) : nullptr) {}
  ~GlobalBlock() {
    if (p) GlobalFree(p);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  void* p;
};

const PtcListRow* lookUp(std::span<const PtcListRow> rows, std::u16string_view name) {
  for (const PtcListRow& row : rows)
    if (name == row.name) return &row;
  return nullptr;
}

// The option of one known name; the result of its last step.
HRESULT addOne(const ListKind& kind, const PtcListRow& row, CPtDomHelper& dom, IXMLDOMElement* feature) {
  CComPtr<IXMLDOMElement> option;
  HRESULT hr = dom.AddOption(feature, ptvUri(row.ns), row.keyword, &option);
  if (FAILED(hr)) return hr;
  hr = dom.AddProperty(option, kPtKeywordsUri, u"DisplayName", u"string", row.name, FALSE);
  if (SUCCEEDED(hr) && kind.sizes) hr = dom.AddIntegerProperty(option, kPtKeywordsUri, u"MediaSizeWidth", row.width, TRUE);
  if (SUCCEEDED(hr) && kind.sizes)
    hr = dom.AddIntegerProperty(option, kPtKeywordsUri, u"MediaSizeHeight", row.height, TRUE);
  return hr;
}

HRESULT addListOptions(const ListKind& kind, DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature) {
  // The printer of the context: with several printers bound in one process,
  // each completion asks its own.
  HANDLE printer = context ? context->printer : nullptr;
  if (!printer) return S_OK;
  DWORD needed = 0;
  if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || !needed)
    return S_OK;
  GlobalBlock info(needed);
  if (!info.p || !GetPrinterW(printer, 2, static_cast<BYTE*>(info.p), needed, &needed)) return S_OK;
  const auto* printerInfo = static_cast<const PRINTER_INFO_2W*>(info.p);
  const WCHAR* device = printerInfo->pPrinterName;
  const WCHAR* port = printerInfo->pPortName;

  const int nameCount = DeviceCapabilitiesW(device, port, kind.namesQuery, nullptr, nullptr);
  if (nameCount <= 0) return S_OK;
  const size_t width = size_t(kind.nameChars);
  GlobalBlock names(size_t(nameCount) * width * sizeof(WCHAR));
  if (!names.p) return S_OK;
  auto* nameSlots = static_cast<WCHAR*>(names.p);
  const int namesRead = DeviceCapabilitiesW(device, port, kind.namesQuery, nameSlots, nullptr);
  // The second capability's entries are read as the printer lists them, but
  // never more names are walked than were read: a printer whose two counts
  // disagree, or a capability that fails (-1), must not make the walk read
  // past the name buffer.
  const int count = DeviceCapabilitiesW(device, port, kind.countQuery, nullptr, nullptr);
  if (count <= 0) return S_OK;
  GlobalBlock entries(size_t(count) * kind.countSize);
  if (entries.p) DeviceCapabilitiesW(device, port, kind.countQuery, static_cast<WCHAR*>(entries.p), nullptr);
  const int walked = std::min({nameCount, namesRead, count});

  HRESULT hr = S_OK;
  WCHAR name[KESH_PAPERNAME_CHARS + 1];
  for (int i = 0; i < walked; ++i) {
    // A name that fills its slot has no terminator of its own.
    std::copy_n(nameSlots + size_t(i) * width, width, name);
    name[width] = 0;
    const PtcListRow* row = lookUp(kind.rows, name);
    if (!row) break;
    hr = addOne(kind, *row, dom, feature);
  }
  return hr;
}

}  // namespace

const std::span<const PtcListRow> kPtcMediaSizes{kMediaSizes};
const std::span<const PtcListRow> kPtcMediaTypes{kMediaTypes};
const std::span<const PtcListRow> kPtcInputBins{kInputBins};

HRESULT ptcAddMediaSizeOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature) {
  return addListOptions(kSizeList, context, dom, feature);
}

HRESULT ptcAddMediaTypeOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature) {
  return addListOptions(kTypeList, context, dom, feature);
}

HRESULT ptcAddInputBinOptions(DalContext* context, CPtDomHelper& dom, IXMLDOMElement* feature) {
  return addListOptions(kBinList, context, dom, feature);
}
