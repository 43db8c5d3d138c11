// The property-sheet and event slots on the loaded keshpanel.dll, as the core
// driver calls them: the printer initialisation fills the caches that
// HideStandardUI answers from, and the sheets and events reach their entries
// (the document sheet's context files the job page).
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/docevent.h"
#include "platform/heap.h"
#include "platform/keystate.h"
#include "platform/spooler.h"
#include "tests/printer_folder.h"
#include "tests/ui/panel_host.h"

namespace {

class PanelEntry : public ::testing::Test {
 protected:
  // A KMWS fixture printer with empty printer data, its model-dependency XML
  // listing `depflags`.
  void MakePrinter(const std::vector<std::string>& depflags) {
    printer_.reset();
    printer_ = std::make_unique<kesh_test::FixturePrinter>("kesh-kmws", u"Kesh Panel Entry");
    std::ofstream(printer_->Folder() + "/printer-data.txt", std::ios::binary | std::ios::trunc);
    std::string model = KeshSpoolerDriverEntry(Name().c_str(), "Name");
    printer_->File("derdep_entry.xml", kesh_test::DependencyXml({{{model}, depflags, {}}}))
        .DependentFiles({"derdep_entry.xml"});
  }
  const std::u16string& Name() { return printer_->Name(); }
  DWORD Value(const char* name) {
    std::u16string wide = KeshWideFromUtf8(name);
    DWORD type = 0, needed = 0, data = 0;
    return GetPrinterDataW(host_.Printer(Name()), wide.data(), &type, (BYTE*)&data, 4, &needed) == 0 ? data : 0xFFFFFFFF;
  }
  HRESULT Initialize(IPrintOemUI2* ui) {
    std::u16string name = Name();
    return ui->PrinterEvent(name.data(), PRINTER_EVENT_INITIALIZE, 0, 0);
  }

  PanelHost host_;
  std::unique_ptr<kesh_test::FixturePrinter> printer_;
};

}  // namespace

// After the initialisation the document value is cached: HideStandardUI no
// longer reads printer data, and Shift still keeps the standard pages.
TEST_F(PanelEntry, InitializeFillsTheHideCache) {
  MakePrinter({"SupportDocUiReplace"});
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
  ASSERT_EQ(Initialize(ui.get()), S_OK);
  EXPECT_EQ(Value("DocUiHideFlags"), 1u);
  EXPECT_EQ(Value("DevUiHideFlags"), 2u);
  EXPECT_EQ(Value("UiHideCapability"), 1u);
  EXPECT_EQ(Value("DriverPDL"), 11u);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), S_OK);
  DWORD two = 2;
  ASSERT_EQ(SetPrinterDataW(host_.Printer(Name()), const_cast<LPWSTR>(u"DocUiHideFlags"), REG_DWORD, (BYTE*)&two, 4), 0u);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), S_OK) << "answered from the cache";
  KeshSetKeyState(VK_SHIFT, true);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_DOCPROP), E_NOTIMPL);
  KeshSetKeyState(VK_SHIFT, false);
  EXPECT_EQ(ui->HideStandardUI(OEMCUIP_PRNPROP), E_NOTIMPL);

  // Neither the XML nor the description names it: the standard pages stay.
  MakePrinter({});
  ComPtr<IPrintOemUI2> other = host_.NewUi();
  ASSERT_EQ(host_.Publish(other.get(), Name()), S_OK);
  ASSERT_EQ(Initialize(other.get()), S_OK);
  EXPECT_EQ(Value("DocUiHideFlags"), 2u);
  EXPECT_EQ(other->HideStandardUI(OEMCUIP_DOCPROP), E_NOTIMPL);
  std::u16string name = Name();
  EXPECT_EQ(other->PrinterEvent(name.data(), PRINTER_EVENT_DELETE, 0, 0), E_NOTIMPL);
}

// The document sheet through slot 7: without the document value the standard
// pages stay, so only the job page is committed; the teardown reports the
// result once.
TEST_F(PanelEntry, DocumentSheetThroughTheSlot) {
  MakePrinter({});
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  ASSERT_EQ(host_.Publish(ui.get(), Name()), S_OK);
  SheetRecorder recorder;
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<BYTE> devmode = host_.Devmode(ui.get(), Name());
  auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
  OEMUIPSPARAM param{};
  param.cbSize = sizeof param;
  param.hPrinter = host_.Printer(Name());
  param.pPrinterName = Name().c_str();
  param.hOEMHeap = heap;
  param.pPublicDM = dm;
  param.pOEMDM = devmode.data() + devmode.size() - 3072;
  param.dwFlags = OEMUIPS_FLAG_SET_RESULT;
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.hComPropSheet = recorder.Sheet();
  info.pfnComPropSheet = SheetRecorder::Callback;
  info.lParamInit = reinterpret_cast<intptr_t>(&param);

  info.Reason = PROPSHEETUI_REASON_BEFORE_INIT;
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), S_OK);  // -1 is not 0
  info.Reason = PROPSHEETUI_REASON_INIT;
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), S_OK);
  EXPECT_EQ(info.Result, 1u);
  EXPECT_NE(info.UserData, 0u);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].function, CPSFUNC_ADD_PROPSHEETPAGEW);
  recorder.calls.clear();
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(ui->DocumentPropertySheets(&info, 0), S_OK);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].function, CPSFUNC_SET_RESULT);
  EXPECT_EQ(recorder.calls[0].lParam1, 0);
  EXPECT_EQ(recorder.calls[0].lParam2, CPSUI_OK);
  EXPECT_EQ(KeshHeapBlocksInUse(heap), 0u);
  HeapDestroy(heap);
}

TEST_F(PanelEntry, DocumentEventThroughTheSlot) {
  MakePrinter({});
  ComPtr<IPrintOemUI2> ui = host_.NewUi();
  DWORD filter[6] = {sizeof filter, 2, 0, 0, 0, 0};
  INT result = 77;
  EXPECT_EQ(ui->DocumentEvent(host_.Printer(Name()), nullptr, DOCUMENTEVENT_QUERYFILTER, 0, nullptr, sizeof filter,
                              filter, &result),
            S_OK);
  EXPECT_EQ(result, DOCUMENTEVENT_SUCCESS);
  EXPECT_EQ(filter[3], 2u);
  EXPECT_EQ(filter[4], 1u);
  EXPECT_EQ(filter[5], 2u);
  result = 77;
  EXPECT_EQ(ui->DocumentEvent(host_.Printer(Name()), nullptr, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr, &result),
            S_OK);
  EXPECT_EQ(result, DOCUMENTEVENT_UNSUPPORTED);
}
