// The print-ticket manager's part in the conversion tests: the fixture
// printer "kesh-xps" with its core driver, the provider, DEVMODEs built as the
// core driver builds them, items set and read through the settings layer, and
// the provider's slots 7 (ticket to DEVMODE) and 8 (DEVMODE to ticket).
//
// With KESH_PT_DOUBLE the conversions are called directly and the settings
// layer is the double of tests/ui/pt_settings_double.h (items in a map);
// otherwise keshpanel.dll is loaded through the test host and called through
// its provider object, over the shipped settings layer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/dal_ui.h"
#include "platform/coredriver.h"
#include "platform/memory.h"
#include "tests/printer_folder.h"

#ifdef KESH_PT_DOUBLE
#include "tests/ui/pt_settings_double.h"
#include "ui/workers.h"
#else
#include "tests/ui/panel_host.h"
#endif

struct PtItems {
  std::vector<std::pair<DWORD, LONG>> numbers;
  std::vector<std::pair<DWORD, std::string>> texts;
  std::string nup;  // an option of "XPSPagePerSheet"; empty: unchanged
};

[[noreturn]] inline void pt_manager_fail(const char* why) {
  std::fprintf(stderr, "ptconv: %s\n", why);
  std::exit(2);
}

// The provider's two slots over one DEVMODE.
class PtManager {
  // First: the printer exists before anything opens it.
  kesh_test::FixturePrinter printer_{"kesh-xps"};

 public:
  PtManager() {
    if (FAILED(KeshCoreDriverOpen(u"kesh-xps", &driver_))) pt_manager_fail("the fixture printer's core driver does not open");
    KeshCoreDriverGetHelper(driver_, KESH_CORE_KIND_HELPERUNI, reinterpret_cast<void**>(&helper_));
#ifndef KESH_PT_DOUBLE
    ui_ = host_.NewUi();
    provider_ = host_.NewProvider();
    if (!ui_ || !provider_) pt_manager_fail("keshpanel.dll does not give its objects");
    if (FAILED(provider_->PublishPrintTicketHelper(helper_))) pt_manager_fail("the provider refuses the core helper");
#endif
  }
  ~PtManager() {
    KeshRelease(helper_);
#ifndef KESH_PT_DOUBLE
    provider_.reset();
    ui_.reset();
#endif
    KeshCoreDriverClose(driver_);
  }

  std::vector<BYTE> DefaultDevmode() {
#ifdef KESH_PT_DOUBLE
    std::vector<BYTE> dm = KeshCoreDriverDefaultDevmode(driver_);
    auto* part = Private(dm);
    part->size = OEM_PRIVATE_DEVMODE_SIZE;
    part->marker = OEM_PRIVATE_MARKER;
    return dm;
#else
    return host_.Devmode(ui_.get(), u"kesh-xps");
#endif
  }

  static OemPrivateDevmode* Private(std::vector<BYTE>& dm) {
    auto* pub = reinterpret_cast<DEVMODEW*>(dm.data());
    return reinterpret_cast<OemPrivateDevmode*>(dm.data() + pub->dmSize + pub->dmDriverExtra -
                                                OEM_PRIVATE_DEVMODE_SIZE);
  }

  // Items into the DEVMODE, through the settings layer (or its double).
  void Apply(std::vector<BYTE>& dm, const PtItems& o) {
    KeshCoreDriverSetCurrentDevmode(driver_, reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()));
#ifdef KESH_PT_DOUBLE
    for (auto& [id, v] : o.numbers) pt_double::SetNumber(Private(dm), id, v);
    for (auto& [id, t] : o.texts) pt_double::SetText(Private(dm), id, t);
    if (!o.nup.empty()) {
      const std::map<std::string, LONG> ids = {{"1", 222}, {"2", 223}, {"4", 224}, {"6", 225},
                                               {"9", 226}, {"16", 227}, {"Booklet", 228}};
      auto it = ids.find(o.nup);
      pt_double::SetNumber(Private(dm), 299, it == ids.end() ? 0 : it->second);
    }
#else
    DalContext* c = Context(dm);
    for (auto& [id, v] : o.numbers) {
      HRESULT hr = id == 38 || id == 39 ? dalSetOptionItem(c, id, WORD(v))
                   : id == 48          ? dalSetShortItem(c, id, WORD(v))
                                       : dalSetLongItem(c, id, v);
      if (FAILED(hr)) std::fprintf(stderr, "item %u not set (0x%08x)\n", unsigned(id), unsigned(hr));
    }
    for (auto& [id, t] : o.texts) {
      char field[32] = {};
      std::memcpy(field, t.data(), t.size() < sizeof field ? t.size() : sizeof field);
      DWORD size = id == 42 || id == 43 ? 17 : 9;
      if (FAILED(dalSetStringItem(c, id, field, size))) std::fprintf(stderr, "item %u not set\n", unsigned(id));
    }
    GlobalFree(c);
    if (!o.nup.empty()) {
      PRINT_FEATURE_OPTION pair{"XPSPagePerSheet", o.nup.c_str()};
      DWORD written = 0, result = 0;
      if (FAILED(helper_->SetOptions(nullptr, 0, FALSE, &pair, 1, &written, &result)))
        pt_manager_fail("the core driver refuses the N-up option");
    }
#endif
  }

  void PrintItems(std::vector<BYTE>& dm, const std::vector<DWORD>& items) {
    for (DWORD id : items) {
#ifdef KESH_PT_DOUBLE
      auto& map = pt_double::Items(Private(dm));
      auto it = map.find(id);
      if (it == map.end())
        std::printf("%u=\n", unsigned(id));
      else if (it->second.isText)
        std::printf("%u=%s\n", unsigned(id), it->second.text.c_str());
      else
        std::printf("%u=%ld\n", unsigned(id), long(it->second.number));
#else
      if (id == 299) {
        std::printf("299=%s\n", Nup(dm).c_str());
        continue;
      }
      DalContext* c = Context(dm);
      if (id >= 40 && id <= 44) {
        char field[32] = {};
        DWORD needed = 0;
        dalGetStringItem(c, id, field, sizeof field, &needed);
        field[sizeof field - 1] = 0;
        std::printf("%u=%s\n", unsigned(id), field);
      } else {
        LONG v = 0;
        WORD w = 0;
        HRESULT hr = id == 38 || id == 39 ? dalGetOptionItem(c, id, &w)
                     : id == 48          ? dalGetShortItem(c, id, &w)
                                         : dalGetLongItem(c, id, &v);
        if (id == 38 || id == 39 || id == 48) v = w;
        if (SUCCEEDED(hr))
          std::printf("%u=%ld\n", unsigned(id), long(v));
        else
          std::printf("%u=\n", unsigned(id));
      }
      GlobalFree(c);
#endif
    }
  }

  // The slots with the sizes and pointers given as they are.
  HRESULT ToTicketRaw(ULONG size, DEVMODEW* dm, ULONG privateSize, PVOID privatePart, IXMLDOMDocument2* ticket) {
#ifdef KESH_PT_DOUBLE
    return ptcConvertDevModeToPrintTicket(size, dm, privateSize, privatePart, ticket, KESH_CORE_KIND_HELPERUNI, helper_);
#else
    return provider_->ConvertDevModeToPrintTicket(size, dm, privateSize, privatePart, ticket);
#endif
  }
  HRESULT ToDevmodeRaw(IXMLDOMDocument2* ticket, ULONG size, DEVMODEW* dm, ULONG privateSize, PVOID privatePart) {
#ifdef KESH_PT_DOUBLE
    return ptcConvertPrintTicketToDevMode(ticket, size, dm, privateSize, privatePart, KESH_CORE_KIND_HELPERUNI, helper_);
#else
    return provider_->ConvertPrintTicketToDevMode(ticket, size, dm, privateSize, privatePart);
#endif
  }
  // The DEVMODE becomes the core driver's current one first (the N-up item is
  // written to the current DEVMODE).
  HRESULT ToTicket(std::vector<BYTE>& dm, IXMLDOMDocument2* ticket) {
    KeshCoreDriverSetCurrentDevmode(driver_, reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()));
    return ToTicketRaw(ULONG(dm.size()), reinterpret_cast<DEVMODEW*>(dm.data()), OEM_PRIVATE_DEVMODE_SIZE,
                       Private(dm), ticket);
  }
  HRESULT ToDevmode(IXMLDOMDocument2* ticket, std::vector<BYTE>& dm) {
    KeshCoreDriverSetCurrentDevmode(driver_, reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()));
    return ToDevmodeRaw(ticket, ULONG(dm.size()), reinterpret_cast<DEVMODEW*>(dm.data()), OEM_PRIVATE_DEVMODE_SIZE,
                        Private(dm));
  }

  // The fixture printer's folder (its capabilities file, its dependent files).
  kesh_test::FixturePrinter& Printer() { return printer_; }

  // Slot 9 over the capabilities document with the fixture printer bound to
  // the provider first (with the double: the worker with that printer).
  HRESULT Complete(IXMLDOMDocument2* capabilities) {
    if (!bound_) bound_ = printer_.Open();
    if (!bound_) pt_manager_fail("the fixture printer does not open");
#ifdef KESH_PT_DOUBLE
    return ptcCompletePrintCapabilities(nullptr, capabilities, helper_, bound_);
#else
    OEMPTOPTS options{};
    INT count = 0;
    BSTR* names = nullptr;
    if (FAILED(provider_->BindPrinter(bound_, 1, &options, &count, &names))) pt_manager_fail("BindPrinter failed");
    for (INT i = 0; i < count; ++i) SysFreeString(names[i]);
    CoTaskMemFree(names);
    return provider_->CompletePrintCapabilities(nullptr, capabilities);
#endif
  }

  KeshCoreDriver* Driver() const { return driver_; }
  IPrintCoreHelperUni* Helper() const { return helper_; }
  // The core driver's N-up option of the DEVMODE.
  std::string Nup(std::vector<BYTE>& dm) {
    return KeshCoreDriverSelection(driver_, reinterpret_cast<DEVMODEW*>(dm.data()), DWORD(dm.size()),
                                   "XPSPagePerSheet");
  }

#ifndef KESH_PT_DOUBLE
  // A settings context over the DEVMODE (freed with GlobalFree).
  DalContext* Context(std::vector<BYTE>& dm) {
    auto* c = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
    c->tag = DAL_UI_TAG;
    c->public_devmode = reinterpret_cast<DEVMODEW*>(dm.data());
    c->private_devmode = Private(dm);
    c->source_kind = DAL_SOURCE_HELPERUNI;
    c->helper = helper_;
    return c;
  }

 private:
  PanelHost host_;
  ComPtr<IPrintOemUI2> ui_;
  ComPtr<IPrintOemPrintTicketProvider> provider_;
#endif
  KeshCoreDriver* driver_ = nullptr;
  IPrintCoreHelperUni* helper_ = nullptr;
  HANDLE bound_ = nullptr;
};

