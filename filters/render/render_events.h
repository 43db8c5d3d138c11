// keshraster's public face towards the output filter: the class and interface
// identities, the three outgoing event interfaces, every record that crosses the
// two libraries (byte for byte), the property-bag names both filters use, the
// margins and paper-size records, the 26 paper ids with their printer-data paper
// codes, and the output colour-format codes.
//
// Self-contained: it needs only the platform's COM and pipeline declarations.
// The records are shared between two separately built libraries, so their
// layout is fixed here with 4-byte packing and checked at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/pipeline.h"

namespace kesh::render {

// ---- class and interface identities ----

inline constexpr CLSID CLSID_CCoOemFilterXpsRender = KeshGuid("{93474517-1F6E-470C-B885-7CD163B64763}");
inline constexpr CLSID CLSID_CCoCoreFilterXpsRender = KeshGuid("{2754621F-0394-43C4-8A5C-1267DD548E10}");

// The core object's own filter interface: adds nothing to the pipeline filter.
struct ICoreFilterXpsRender : IPrintPipelineFilter {};
KESH_INTERFACE_IID(ICoreFilterXpsRender, "365DB52D-A62B-4913-86EB-60D6DD4268C5");

// ---- records ----

inline constexpr DWORD kXpsEventVersion = 0x10000;

#pragma pack(push, 4)

struct XpsEventHeader {
  DWORD version;    // kXpsEventVersion
  ULONGLONG size;   // byte size of the whole record
};

struct XpsJobStartInfo {
  XpsEventHeader header;
};

struct XpsDocumentStartInfo {
  XpsEventHeader header;
  BSTR printerName;   // null when the bag has no printer name
  BSTR documentName;  // the spooler's document name, or "(null)"
  DWORD documentNumber;  // from 1
};

struct XpsColorProfileEntry {
  const BYTE* data;  // null: absent
  ULONGLONG size;
};

struct XpsColorProfileSet {
  XpsEventHeader header;
  XpsColorProfileEntry entries[4];
};

struct XpsRasterInfo {
  XpsEventHeader header;
  DWORD colorFormatCode;    // output colour-format code, default 1
  BYTE bitsPerPixel;        // of one plane, as delivered
  BYTE bitsPerComponent;
  BYTE components;
  BYTE planes;              // 1 when interleaved
  DWORD interleaved;
  DWORD bandMode;           // 1 banded, 2 whole page in one band
  BYTE tagBitsPerPixel;     // 2, or 0 without a tag plane
  BYTE reserved1;
  WORD xDpi;
  WORD yDpi;
  WORD reserved2;
  DWORD width;              // raster, pixels
  DWORD height;
  LONG pageWidth;           // media, pixels
  LONG pageHeight;
  DWORD leftMargin;
  DWORD topMargin;
  DWORD rightMargin;
  DWORD bottomMargin;
};

struct XpsPageStartInfo {
  XpsEventHeader header;
  XpsColorProfileSet* profiles;  // null when the page has no profile data
  XpsRasterInfo* rasterInfo;
  DWORD pageNumber;              // within the document, from 1
  DWORD padPage;                 // 1: a blank page the core inserted
};

struct XpsBandInfo {
  XpsEventHeader header;
  DWORD firstLine;        // 0 in whole-page mode
  DWORD lineCount;
  BYTE* data;             // the planes one after the other, lines x stride bytes each
  ULONGLONG byteCount;    // whole-page mode: the page buffer's size
  ULONGLONG stride;       // of one plane
  BYTE* tagData;          // or null
  ULONGLONG tagByteCount;
  ULONGLONG tagStride;
};

// Plain colour-resource records.
struct XpsColorResourceRequest {
  XpsEventHeader header;
  DWORD objectType;     // 1 to 3
  DWORD intent;         // rendering-intent code
  DWORD objectKind;     // 1 to 4
  DWORD resourceCode;
  BYTE reserved[16];
};

struct XpsColorResource {
  XpsEventHeader header;
  DWORD dataKind;       // 2: bytes in memory
  GUID id;
  const void* data;     // size 0: a zero-terminated wide file name
  ULONGLONG size;
};

struct XpsScreenResourceRequest {
  XpsEventHeader header;
  DWORD objectType;
  DWORD resourceCode;
  DWORD bitsPerComponent;
};

struct XpsScreenResource {
  XpsEventHeader header;
  DWORD cellWidth;
  DWORD cellHeight;
  DWORD bitsPerComponent;  // the low byte counts
  GUID id;
  const void* data;        // threshold matrix, or a wide file name when size is 0
  ULONGLONG size;
};

// Extended colour-resource records.
struct XpsItemList {
  XpsEventHeader header;
  void* items;
  DWORD count;
};

// The colour-data answer's list: the count is 64-bit.
struct XpsItemList64 {
  XpsEventHeader header;
  void* items;
  ULONGLONG count;
};

struct XpsObjectTypeItem {
  XpsEventHeader header;
  DWORD kind;   // 1-5
  DWORD flag;
};

struct XpsColorDataRequest {
  XpsEventHeader header;
  DWORD kind;            // 5-8: screen of colorant 1-4
  DWORD objectType;      // 1 to 3
  DWORD resourceCode;
  DWORD intent;          // or 99
  BYTE bitsPerPixel;     // of one plane of the target format
  BYTE bitsPerComponent;
  BYTE components;
  BYTE planes;
  DWORD interleaved;
  const void* sourceData;  // the core request's own data (an embedded profile), or null
  ULONGLONG sourceSize;
};

struct XpsColorDataItem {
  XpsEventHeader header;
  DWORD kind;
  GUID id;
  const void* data;   // or a wide file name when size is 0
  ULONGLONG size;
  const void* detail; // XpsColorIntentInfo (kinds 1-4) or XpsScreenInfo (kinds 5-8)
};

struct XpsColorIntentInfo {
  XpsEventHeader header;
  DWORD intent;
};

struct XpsScreenInfo {
  XpsEventHeader header;
  DWORD cellWidth;
  DWORD cellHeight;
  DWORD bitsPerComponent;  // the low byte counts
};

// Property-bag records published by the output filter.
struct XpsPrintableMargins {
  XpsEventHeader header;
  DWORD top;     // micrometres
  DWORD left;
  DWORD right;
  DWORD bottom;
};

struct XpsPaperAvailability {
  DWORD paperId;
  DWORD longEdgeFeed;  // 1: this paper is fed long edge first
};

struct XpsPaperSizeTable {
  XpsEventHeader header;
  DWORD longEdgeFeedAll;     // 1: the selected tray feeds every size long edge first
  DWORD longEdgeLimit;       // longest length still fed long edge first, micrometres
  XpsPaperAvailability* pairs;
  ULONGLONG pairCount;
};

#pragma pack(pop)

static_assert(sizeof(XpsEventHeader) == 12 && offsetof(XpsEventHeader, size) == 4);
static_assert(sizeof(XpsJobStartInfo) == 12);
static_assert(sizeof(XpsDocumentStartInfo) == 32 && offsetof(XpsDocumentStartInfo, printerName) == 12 &&
              offsetof(XpsDocumentStartInfo, documentName) == 20 &&
              offsetof(XpsDocumentStartInfo, documentNumber) == 28);
static_assert(sizeof(XpsPageStartInfo) == 36 && offsetof(XpsPageStartInfo, profiles) == 12 &&
              offsetof(XpsPageStartInfo, rasterInfo) == 20 && offsetof(XpsPageStartInfo, pageNumber) == 28 &&
              offsetof(XpsPageStartInfo, padPage) == 32);
static_assert(sizeof(XpsColorProfileSet) == 76 && offsetof(XpsColorProfileSet, entries) == 12 &&
              sizeof(XpsColorProfileEntry) == 16);
static_assert(sizeof(XpsRasterInfo) == 68 && offsetof(XpsRasterInfo, colorFormatCode) == 12 &&
              offsetof(XpsRasterInfo, bitsPerPixel) == 16 && offsetof(XpsRasterInfo, planes) == 19 &&
              offsetof(XpsRasterInfo, interleaved) == 20 && offsetof(XpsRasterInfo, bandMode) == 24 &&
              offsetof(XpsRasterInfo, tagBitsPerPixel) == 28 && offsetof(XpsRasterInfo, xDpi) == 30 &&
              offsetof(XpsRasterInfo, yDpi) == 32 && offsetof(XpsRasterInfo, width) == 36 &&
              offsetof(XpsRasterInfo, height) == 40 && offsetof(XpsRasterInfo, pageWidth) == 44 &&
              offsetof(XpsRasterInfo, pageHeight) == 48 && offsetof(XpsRasterInfo, leftMargin) == 52 &&
              offsetof(XpsRasterInfo, topMargin) == 56 && offsetof(XpsRasterInfo, rightMargin) == 60 &&
              offsetof(XpsRasterInfo, bottomMargin) == 64);
static_assert(sizeof(XpsBandInfo) == 68 && offsetof(XpsBandInfo, firstLine) == 12 &&
              offsetof(XpsBandInfo, lineCount) == 16 && offsetof(XpsBandInfo, data) == 20 &&
              offsetof(XpsBandInfo, byteCount) == 28 && offsetof(XpsBandInfo, stride) == 36 &&
              offsetof(XpsBandInfo, tagData) == 44 && offsetof(XpsBandInfo, tagByteCount) == 52 &&
              offsetof(XpsBandInfo, tagStride) == 60);
static_assert(sizeof(XpsColorResourceRequest) == 44 && offsetof(XpsColorResourceRequest, objectType) == 12 &&
              offsetof(XpsColorResourceRequest, intent) == 16 && offsetof(XpsColorResourceRequest, objectKind) == 20 &&
              offsetof(XpsColorResourceRequest, resourceCode) == 24 && offsetof(XpsColorResourceRequest, reserved) == 28);
static_assert(sizeof(XpsColorResource) == 48 && offsetof(XpsColorResource, dataKind) == 12 &&
              offsetof(XpsColorResource, id) == 16 && offsetof(XpsColorResource, data) == 32 &&
              offsetof(XpsColorResource, size) == 40);
static_assert(sizeof(XpsScreenResourceRequest) == 24 && offsetof(XpsScreenResourceRequest, resourceCode) == 16 &&
              offsetof(XpsScreenResourceRequest, bitsPerComponent) == 20);
static_assert(sizeof(XpsScreenResource) == 56 && offsetof(XpsScreenResource, cellWidth) == 12 &&
              offsetof(XpsScreenResource, cellHeight) == 16 && offsetof(XpsScreenResource, bitsPerComponent) == 20 &&
              offsetof(XpsScreenResource, id) == 24 && offsetof(XpsScreenResource, data) == 40 &&
              offsetof(XpsScreenResource, size) == 48);
static_assert(sizeof(XpsItemList) == 24 && offsetof(XpsItemList, items) == 12 && offsetof(XpsItemList, count) == 20);
static_assert(sizeof(XpsItemList64) == 28 && offsetof(XpsItemList64, items) == 12 &&
              offsetof(XpsItemList64, count) == 20);
static_assert(sizeof(XpsObjectTypeItem) == 20 && offsetof(XpsObjectTypeItem, kind) == 12 &&
              offsetof(XpsObjectTypeItem, flag) == 16);
static_assert(sizeof(XpsColorDataRequest) == 52 && offsetof(XpsColorDataRequest, kind) == 12 &&
              offsetof(XpsColorDataRequest, objectType) == 16 && offsetof(XpsColorDataRequest, resourceCode) == 20 &&
              offsetof(XpsColorDataRequest, intent) == 24 && offsetof(XpsColorDataRequest, bitsPerPixel) == 28 &&
              offsetof(XpsColorDataRequest, planes) == 31 && offsetof(XpsColorDataRequest, interleaved) == 32 &&
              offsetof(XpsColorDataRequest, sourceData) == 36 && offsetof(XpsColorDataRequest, sourceSize) == 44);
static_assert(sizeof(XpsColorDataItem) == 56 && offsetof(XpsColorDataItem, kind) == 12 &&
              offsetof(XpsColorDataItem, id) == 16 && offsetof(XpsColorDataItem, data) == 32 &&
              offsetof(XpsColorDataItem, size) == 40 && offsetof(XpsColorDataItem, detail) == 48);
static_assert(sizeof(XpsColorIntentInfo) == 16 && offsetof(XpsColorIntentInfo, intent) == 12);
static_assert(sizeof(XpsScreenInfo) == 24 && offsetof(XpsScreenInfo, cellWidth) == 12 &&
              offsetof(XpsScreenInfo, cellHeight) == 16 && offsetof(XpsScreenInfo, bitsPerComponent) == 20);
static_assert(sizeof(XpsPrintableMargins) == 28 && offsetof(XpsPrintableMargins, top) == 12 &&
              offsetof(XpsPrintableMargins, left) == 16 && offsetof(XpsPrintableMargins, right) == 20 &&
              offsetof(XpsPrintableMargins, bottom) == 24);
static_assert(sizeof(XpsPaperAvailability) == 8);
static_assert(sizeof(XpsPaperSizeTable) == 36 && offsetof(XpsPaperSizeTable, longEdgeFeedAll) == 12 &&
              offsetof(XpsPaperSizeTable, longEdgeLimit) == 16 && offsetof(XpsPaperSizeTable, pairs) == 20 &&
              offsetof(XpsPaperSizeTable, pairCount) == 28);

// A header as the record of type T carries it.
template <class T>
constexpr XpsEventHeader XpsHeaderFor() {
  return XpsEventHeader{kXpsEventVersion, sizeof(T)};
}
// True when `h` is the header of a record of type T (checked before anything else is read).
template <class T>
inline bool XpsHeaderIs(const XpsEventHeader& h) {
  return h.version == kXpsEventVersion && h.size == sizeof(T);
}

// Kind codes of the colour-resource records: 1-4 the core's colour kinds 1-4
// (conversions), 5 the core's kind 9 (screens) for the first colorant, 6-8 the
// screens of the further colorants.
inline constexpr DWORD kXpsKindScreen = 5;
inline constexpr DWORD kXpsKindScreenLast = 8;
enum XpsIntentCode : DWORD {
  kXpsIntentAbsolute = 1,
  kXpsIntentRelative = 2,
  kXpsIntentPhotographs = 3,
  kXpsIntentBusinessGraphics = 4,
  kXpsIntentNone = 99,
};
inline constexpr DWORD kXpsDataKindMemory = 2;

// ---- events ----

struct IXpsRenderEvents : IUnknown {
  virtual HRESULT HookRenderEvents(IUnknown* source) = 0;
  virtual HRESULT UnhookRenderEvents(IUnknown* source) = 0;
  virtual HRESULT OnJobStart(XpsJobStartInfo* info) = 0;
  virtual HRESULT OnDocumentStart(XpsDocumentStartInfo* info) = 0;
  virtual HRESULT OnPageStart(XpsPageStartInfo* info) = 0;
  virtual HRESULT OnBand(XpsBandInfo* info) = 0;
  virtual HRESULT OnPageEnd(HRESULT result) = 0;
  virtual HRESULT OnDocumentEnd(HRESULT result) = 0;
  virtual HRESULT OnJobEnd(HRESULT result) = 0;
};
KESH_INTERFACE_IID(IXpsRenderEvents, "854A347B-99B5-4F01-9080-B1E88D4F32E3");

struct IXpsRMDataEvents : IUnknown {
  virtual HRESULT OnColorResourceRequest(XpsColorProfileSet* profiles, XpsColorResourceRequest* request,
                                         XpsColorResource** records, DWORD* count) = 0;
  virtual HRESULT OnScreenResourceRequest(XpsColorProfileSet* profiles, XpsScreenResourceRequest* request,
                                          XpsScreenResource** records, DWORD* count) = 0;
};
KESH_INTERFACE_IID(IXpsRMDataEvents, "D3C38772-ADB5-4F5A-8880-4A8911C7A78A");

struct IXpsRMDataEventsExt : IUnknown {
  // A list's items lie one after the other. Request items: 32-bit kind codes;
  // answer items: XpsObjectTypeItem records.
  virtual HRESULT OnObjectTypesRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList** answer) = 0;
  // Request items: XpsColorDataRequest records; answer items: XpsColorDataItem records.
  virtual HRESULT OnColorDataRequest(XpsColorProfileSet* profiles, XpsItemList* request, XpsItemList64** answer) = 0;
  virtual HRESULT OnColorDataChanged(XpsColorProfileSet* profiles, DWORD* changed) = 0;
};
KESH_INTERFACE_IID(IXpsRMDataEventsExt, "CFA1C12D-D6E7-4AB0-B1CD-56FE9E285DB1");

// ---- property-bag names (registry form of a GUID, passed as BSTR) ----

inline constexpr WCHAR XPSPropRenderInfo1[] = u"{C9259D3C-EF43-4DF3-BE49-2569BE2059C9}";  // VT_UI1
inline constexpr WCHAR XPSPropRenderInfo2[] = u"{DCACC16A-6369-467D-B2A2-1577880B0907}";  // VT_UI2
inline constexpr WCHAR XPSPropRenderInfo3[] = u"{12BADA26-EE18-4832-A2B5-5335B265CD3D}";  // VT_UI4
inline constexpr WCHAR XPSPropRenderInfo4[] = u"{1AEE2890-D423-4258-9C48-57A86B728748}";  // VT_UI1
inline constexpr WCHAR XPSPropRenderCore[] = u"{C7FA8BD6-5C84-45CB-8C9D-94A89D43BEFB}";   // VT_UNKNOWN
inline constexpr WCHAR XPSPropBandMode[] = u"{8925104C-03D9-45BB-9BA2-F3F619FF7110}";     // VT_UI4
inline constexpr WCHAR XPSPropPrintableMargins[] = u"{DFD9BD55-94D0-4A9A-BD8D-53F314689288}";  // VT_BYREF|VT_UI1
inline constexpr WCHAR XPSPropUserTicketPerPage[] = u"{067BFEFE-5B00-456D-B68A-7306F54A7A2E}";  // VT_BOOL
inline constexpr WCHAR XPSPropOutputColorFormat[] = u"{2C33563D-FB8A-47FF-9681-9B371383BC38}";  // VT_UI4
inline constexpr WCHAR XPSPropPaperSizeTable[] = u"{C06ED566-FD1F-4892-A942-EFC9D3D363F9}";     // VT_BYREF|VT_UI1
inline constexpr WCHAR XPSPropObjectTagPlane[] = u"{D554E550-DB1B-4278-BA95-5F700C800BB7}";     // VT_BOOL
inline constexpr WCHAR XPSPropStreamWellOrdered[] = u"{C345C22A-7CB9-4CBB-8310-C53E14F2ABF9}";  // VT_BOOL
inline constexpr WCHAR XPSPropSkipPadPages[] = u"{122EAEBF-0FD6-4DC5-9F2F-41392EADD576}";       // VT_BOOL
inline constexpr WCHAR XPSPropUseColorResourceEvents[] = u"{17FF9035-513A-4C26-9132-589E94EBB327}";  // VT_BOOL

// The type of the two record properties: a pointer to bytes.
inline constexpr VARTYPE kXpsRecordPropertyType = VARTYPE(VT_BYREF | VT_UI1);

// The fixed render-info values (the output filter reads them and uses none).
inline constexpr BYTE kXpsRenderInfo1 = 1;
inline constexpr WORD kXpsRenderInfo2 = 1;
inline constexpr DWORD kXpsRenderInfo3 = 0x10000;
inline constexpr BYTE kXpsRenderInfo4 = 1;

// Band modes.
inline constexpr DWORD kXpsBandModeBanded = 1;
inline constexpr DWORD kXpsBandModeWholePage = 2;

// Margins published by the output filter and assumed when none are: a sixth of an inch.
inline constexpr DWORD kXpsDefaultMargin = 4233;
// The longest paper that may still be fed long edge first, micrometres.
inline constexpr DWORD kXpsLongEdgeLimit = 432000;

// ---- paper ids ----

struct XpsPaperSize {
  DWORD paperId;
  DWORD width;      // micrometres
  DWORD height;
  int16_t paperCode;  // printer-data paper code that marks this id
};

// The 26 paper ids that carry an availability pair, in the order the output
// filter publishes them; ids 50 and 52 share a size.
inline constexpr std::array<XpsPaperSize, 26> kXpsPaperSizes{{
    {6, 420000, 594000, 14},    {7, 297000, 420000, 15},    {10, 210000, 297000, 16},
    {14, 148000, 210000, 17},   {17, 105000, 148000, 18},   {20, 257000, 364000, 23},
    {22, 182000, 257000, 24},   {25, 128000, 182000, 25},   {66, 215900, 355600, 28},
    {68, 215900, 279400, 29},   {3, 279400, 431800, 27},    {49, 184150, 266700, 32},
    {52, 215900, 330200, 34},   {50, 215900, 330200, 45},   {31, 104775, 241300, 36},
    {46, 98425, 190500, 38},    {40, 162000, 229000, 40},   {41, 114000, 162000, 39},
    {43, 110000, 220000, 41},   {99, 139700, 215900, 31},   {54, 100000, 148000, 46},
    {29, 148000, 200000, 47},   {56, 120000, 235000, 48},   {58, 90000, 205000, 49},
    {64, 105000, 235000, 52},   {60, 240000, 332000, 51},
}};
// Rows of the render filter's paper table: ids 0 to 101.
inline constexpr DWORD kXpsPaperTableRows = 102;

// ---- output colour-format codes ----

struct XpsOutputFormat {
  DWORD code;
  DWORD renderFormat;    // colour-format word the core renders with
  DWORD announcedFormat; // as delivered (differs for the packed 24-bit codes)
  BYTE planeKinds[4];
  BYTE planeCount;
  bool squeeze;          // 32-bit pixels packed to 3 bytes before delivery
  bool swapRB;           // ... with the first and third byte exchanged
};

inline constexpr std::array<XpsOutputFormat, 16> kXpsOutputFormats{{
    {1, 0x267C7, 0x267C7, {9}, 1, false, false},
    {2, 0x267C7, 0x265C7, {9}, 1, true, false},
    {12, 0x267C7, 0x265C7, {9}, 1, true, true},
    {3, 0x221C7, 0x221C7, {2, 3, 4}, 3, false, false},
    {21, 0x301C7, 0x301C7, {5, 6, 7, 1}, 4, false, false},
    {22, 0x300C3, 0x300C3, {5, 6, 7, 1}, 4, false, false},
    {23, 0x30041, 0x30041, {5, 6, 7, 1}, 4, false, false},
    {24, 0x30000, 0x30000, {5, 6, 7, 1}, 4, false, false},
    {41, 0x201C7, 0x201C7, {5, 6, 7}, 3, false, false},
    {42, 0x200C3, 0x200C3, {5, 6, 7}, 3, false, false},
    {43, 0x20041, 0x20041, {5, 6, 7}, 3, false, false},
    {44, 0x20000, 0x20000, {5, 6, 7}, 3, false, false},
    {61, 0x1C7, 0x1C7, {1}, 1, false, false},
    {62, 0xC3, 0xC3, {1}, 1, false, false},
    {63, 0x41, 0x41, {1}, 1, false, false},
    {64, 0x0, 0x0, {1}, 1, false, false},
}};

inline constexpr const XpsOutputFormat* XpsFindOutputFormat(DWORD code) {
  for (const XpsOutputFormat& f : kXpsOutputFormats)
    if (f.code == code) return &f;
  return nullptr;
}

}  // namespace kesh::render
