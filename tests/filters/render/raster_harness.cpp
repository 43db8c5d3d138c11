/*
 * Runs the rendering core in process and records what comes back from it. A Harness registers a
 * printer and a spooler job, fills a property bag with the chosen settings and builds a core over
 * package bytes held in memory. Initialize joins the core to the bag and the control and then
 * advises one sink on three connection points, and Start runs the operation. The sink adds a word
 * per event to one shared log and copies structures and bytes during the call, so tests can look
 * at them afterwards. Initialize comes before Start, because the sink is hooked up only there.
 */
#include "tests/filters/render/raster_harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/spooler.h"
#include "platform/text.h"

namespace kesh::render::test {

namespace {
// Gives eight upper-case digits, so S_OK reads 00000000 and E_FAIL reads 80004005 in the log.
std::string Hex(HRESULT r) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", unsigned(r));
  return b;
}
}  // namespace

// ---------------------------------------------------------------- sink

HRESULT Sink::OnJobStart(XpsJobStartInfo* info) {
  // headersOk can only go from true to false, so one check after a run covers the job, document,
  // page and band starts together.
  headersOk = headersOk && info && XpsHeaderIs<XpsJobStartInfo>(info->header);
  log.push_back("JobStart");
  return S_OK;
}

HRESULT Sink::OnDocumentStart(XpsDocumentStartInfo* info) {
  headersOk = headersOk && info && XpsHeaderIs<XpsDocumentStartInfo>(info->header);
  log.push_back("DocumentStart(" + std::to_string(info->documentNumber) + ")");
  documents.push_back(std::to_string(info->documentNumber) + " " +
                      (info->printerName ? KeshUtf8FromWide(info->printerName) : "<none>") + "|" +
                      (info->documentName ? KeshUtf8FromWide(info->documentName) : "<none>"));
  return S_OK;
}

HRESULT Sink::OnPageStart(XpsPageStartInfo* info) {
  // Raster info is required on a page start. A missing profile set is accepted, and only a present
  // one has its header checked.
  headersOk = headersOk && info && XpsHeaderIs<XpsPageStartInfo>(info->header) && info->rasterInfo &&
              XpsHeaderIs<XpsRasterInfo>(info->rasterInfo->header) &&
              (!info->profiles || XpsHeaderIs<XpsColorProfileSet>(info->profiles->header));
  log.push_back("PageStart(" + std::to_string(info->pageNumber) + ")");
  SeenPage page{info->pageNumber, info->padPage, info->profiles != nullptr,
                info->rasterInfo ? *info->rasterInfo : XpsRasterInfo{}, {}};
  if (info->profiles)
    for (int i = 0; i < 4; ++i) {
      const XpsColorProfileEntry& e = info->profiles->entries[i];
      // The explicit size keeps zero bytes inside a profile. An entry without data leaves its
      // string empty.
      if (e.data) page.profiles[i].assign(reinterpret_cast<const char*>(e.data), size_t(e.size));
    }
  pages.push_back(page);
  return S_OK;
}

HRESULT Sink::OnBand(XpsBandInfo* info) {
  headersOk = headersOk && info && XpsHeaderIs<XpsBandInfo>(info->header);
  SeenBand b{info->firstLine, info->lineCount, info->byteCount, info->stride, info->tagByteCount, info->tagStride,
             {}, {}};
  // A missing plane leaves its vector empty, while the recorded counts still show what the event
  // claimed.
  if (info->data) b.data.assign(info->data, info->data + info->byteCount);
  if (info->tagData) b.tag.assign(info->tagData, info->tagData + info->tagByteCount);
  bands.push_back(std::move(b));
  log.push_back("Band");
  // The hook runs after the band and its log word are stored, so a test that shuts the core down
  // from here can take the current log length as final.
  if (onBand) onBand(*info);
  return S_OK;
}

HRESULT Sink::OnPageEnd(HRESULT result) {
  log.push_back("PageEnd(" + Hex(result) + ")");
  return S_OK;
}
HRESULT Sink::OnDocumentEnd(HRESULT result) {
  log.push_back("DocumentEnd(" + Hex(result) + ")");
  return S_OK;
}
HRESULT Sink::OnJobEnd(HRESULT result) {
  log.push_back("JobEnd(" + Hex(result) + ")");
  return S_OK;
}

HRESULT Sink::OnColorResourceRequest(XpsColorProfileSet*, XpsColorResourceRequest* request, XpsColorResource** records,
                                     DWORD* count) {
  // Logged before an answer is chosen, so the trace shows the question even when no handler is
  // set.
  log.push_back("ColorResource");
  return onColorResource ? onColorResource(request, records, count) : E_NOTIMPL;
}
HRESULT Sink::OnScreenResourceRequest(XpsColorProfileSet*, XpsScreenResourceRequest* request,
                                      XpsScreenResource** records, DWORD* count) {
  log.push_back("ScreenResource");
  return onScreenResource ? onScreenResource(request, records, count) : E_NOTIMPL;
}
HRESULT Sink::OnObjectTypesRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList** answer) {
  log.push_back("ObjectTypes");
  std::vector<DWORD> kinds;
  // A list with an unexpected header is not read. An empty entry is pushed for it, so there is
  // still one entry per request.
  if (request && XpsHeaderIs<XpsItemList>(request->header))
    kinds.assign(static_cast<DWORD*>(request->items), static_cast<DWORD*>(request->items) + request->count);
  typeRequests.push_back(kinds);
  return onTypes ? onTypes(request, answer) : E_NOTIMPL;
}
HRESULT Sink::OnColorDataRequest(XpsColorProfileSet*, XpsItemList* request, XpsItemList64** answer) {
  log.push_back("ColorData");
  std::vector<XpsColorDataRequest> items;
  if (request && XpsHeaderIs<XpsItemList>(request->header)) {
    auto* p = static_cast<XpsColorDataRequest*>(request->items);
    items.assign(p, p + request->count);
  }
  dataRequests.push_back(items);
  return onColorData ? onColorData(request, answer) : E_NOTIMPL;
}
// Every call answers that the data changed, so a caller left with 0 did not get that answer from
// this sink.
HRESULT Sink::OnColorDataChanged(XpsColorProfileSet* profiles, DWORD* changed) {
  log.push_back("ColorDataChanged");
  const XpsColorProfileEntry* e = profiles ? &profiles->entries[3] : nullptr;
  changedProfiles.push_back(e && e->data ? std::string(reinterpret_cast<const char*>(e->data), size_t(e->size)) : "");
  *changed = 1;
  return S_OK;
}

std::string Sink::Trace() const {
  std::string s;
  for (const std::string& e : log) {
    if (!s.empty()) s += ' ';
    s += e;
  }
  return s;
}

// ---------------------------------------------------------------- bag

HoldingBag::HoldingBag() { KeshCreatePropertyBag(&inner_); }
HoldingBag::~HoldingBag() { KeshRelease(inner_); }

// Counts the read first, so refused reads are included, and then uses up one hold if any is left.
// With a hold of 2, the first two reads give E_FAIL and the third reaches the inner bag.
HRESULT HoldingBag::GetProperty(LPCWSTR name, VARIANT* value) {
  std::u16string key(name);
  reads[key]++;
  auto it = holdBack.find(key);
  if (it != holdBack.end() && it->second > 0) {
    it->second--;
    return E_FAIL;
  }
  return inner_->GetProperty(name, value);
}

void HoldingBag::SetU4(LPCWSTR name, ULONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  // Clears the eight-byte member first, so no stale upper half travels along with the four-byte
  // value.
  v.ullVal = 0;
  v.ulVal = value;
  inner_->AddProperty(name, &v);
}
void HoldingBag::SetBool(LPCWSTR name, bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.ullVal = 0;
  // VARIANT_TRUE is -1 and not 1, so the bool cannot simply be assigned.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  inner_->AddProperty(name, &v);
}
// Only the address goes into the variant. The harness passes its own members here, which live as
// long as it does.
void HoldingBag::SetRecord(LPCWSTR name, void* record) {
  VARIANT v;
  VariantInit(&v);
  v.vt = kXpsRecordPropertyType;
  v.byref = record;
  inner_->AddProperty(name, &v);
}

// ---------------------------------------------------------------- harness

HANDLE TestPrinter() {
  // The initialiser of a static local runs once, so all harnesses in the process share one handle,
  // and none of them closes it.
  static HANDLE printer = [] {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "kesh-raster-printer";
    std::filesystem::create_directories(folder);
    KeshSpoolerAddPrinter(u"Kesh Test", folder.c_str());
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    // OpenPrinterW takes a pointer to a mutable name, hence the local string.
    std::u16string name = u"Kesh Test";
    OpenPrinterW(name.data(), &h, &defaults);
    return h;
  }();
  return printer;
}

// Stops short of InitializeFilter, so a test can still alter the bag, its holds or the job's
// status script before calling Initialize.
Harness::Harness(const std::string& package, const Published& publish, const std::u16string& document)
    : bytes_(std::make_shared<const std::string>(package)) {
  printer = TestPrinter();
  KeshSpoolerAddJob(u"Kesh Test", kJobId, document.c_str(), u"tester");
  KeshSpoolerSetJobStatus(u"Kesh Test", kJobId, JOB_STATUS_PRINTING);
  CCoCoreFilterXpsRender::CreateInner(&core);
  coreUnknown = core ? core->GetUnknown() : nullptr;
  bag = new HoldingBag();
  control = new Control();
  sink = new Sink();
  {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"Kesh Test");
    bag->AddProperty(u"PrinterName", &v);
    // Frees the string and empties the variant, which is then used again for the handle.
    VariantClear(&v);
    v.vt = VT_UI8;
    v.ullVal = reinterpret_cast<uintptr_t>(printer);
    bag->AddProperty(u"PrinterHandle", &v);
  }
  bag->SetU4(u"PrintJobId", kJobId);
  bag->SetU4(XPSPropBandMode, publish.bandMode);
  // A flag that is off leaves the property out altogether, which is not the same as publishing a
  // zero.
  if (publish.outputFormat) bag->SetU4(XPSPropOutputColorFormat, publish.code);
  if (publish.tagPlane) bag->SetBool(XPSPropObjectTagPlane, publish.code == 1);
  if (publish.useColorResourceEvents) bag->SetBool(XPSPropUseColorResourceEvents, true);
  // paperTable points into pairs, and both are members, so the table stays valid for the life of
  // the harness.
  for (size_t i = 0; i < 26; ++i) pairs[i] = XpsPaperAvailability{kXpsPaperSizes[i].paperId, 0};
  paperTable = XpsPaperSizeTable{XpsHeaderFor<XpsPaperSizeTable>(), 0, kXpsLongEdgeLimit, pairs, 26};
  margins = XpsPrintableMargins{XpsHeaderFor<XpsPrintableMargins>(), kXpsDefaultMargin, kXpsDefaultMargin,
                                kXpsDefaultMargin, kXpsDefaultMargin};
  if (publish.paperSizes) bag->SetRecord(XPSPropPaperSizeTable, &paperTable);
  if (publish.margins) bag->SetRecord(XPSPropPrintableMargins, &margins);
  IPrintReadStream* reader = nullptr;
  KeshCreateMemoryReadStream(bytes_, &reader);
  IPrintWriteStream* writer = nullptr;
  IPrintReadStream* unused = nullptr;
  // The communicator is given a write side as well, but the harness reads no output, so the pipe's
  // read end is simply released below.
  KeshCreateBytePipe(std::make_shared<KeshCancel>(), 1 << 16, &writer, &unused);
  KeshCreateCommunicator(reader, writer, &communicator_);
  KeshRelease(reader);
  KeshRelease(writer);
  KeshRelease(unused);
}

Harness::~Harness() {
  // The bag holds the core when no operation took it out again.
  bag->DeleteProperty(XPSPropRenderCore);
  KeshRelease(communicator_);
  // core stays null when CreateInner yields nothing, a case the constructor allows for too.
  if (core) core->GetUnknown()->Release();
  bag->Release();
  control->Release();
  sink->Release();
}

HRESULT Harness::Initialize() {
  HRESULT hr = core->InitializeFilter(communicator_, bag, control);
  if (FAILED(hr)) return hr;
  // Hook the sink the way the output filter does.
  for (const IID* iid : {&IID_IXpsRenderEvents, &IID_IXpsRMDataEvents, &IID_IXpsRMDataEventsExt}) {
    IConnectionPoint* point = nullptr;
    if (FAILED(core->FindConnectionPoint(*iid, &point))) return E_FAIL;
    DWORD cookie = 0;
    // The sink inherits IUnknown through three interfaces, so the cast picks one of them to make
    // the conversion unambiguous. The cookie is not kept, as nothing here unadvises.
    hr = point->Advise(static_cast<IXpsRenderEvents*>(sink), &cookie);
    // Released before the result is tested, so a failed Advise does not leak the connection point.
    point->Release();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Harness::Start() { return core->StartOperation(); }

std::string Fixture(const std::string& name) { return std::string(KESH_RENDER_FIXTURE_DIR) + "/" + name; }

// Binary mode keeps package bytes unchanged. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kesh::render::test
