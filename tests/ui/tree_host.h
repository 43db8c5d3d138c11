// The core driver's side of an option tree for keshpanel's tree slot
// (IPrintOemUI::CommonUIProp, slot 6): the host builds the OEMCUIPPARAM with
// the core driver's own items (a duplex item, items whose user data name
// features of the description), asks for the count, reserves and fills, sends
// the callbacks of the common property-sheet UI and dumps the items as text.
//
//   TreeHost tree(ui.get(), host.Module(), host.Printer(name), name, OEMCUIP_PRNPROP);
//   tree.AddFeatureItem("HardDisk", 0);
//   DWORD reserved = tree.Count();
//   tree.Fill();
//   tree.Send(CPSUICB_REASON_APPLYNOW);
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "driver/oemrecords.h"
#include "platform/compstui.h"
#include "platform/printoem.h"

class TreeHost {
 public:
  TreeHost(IPrintOemUI2* ui, HMODULE module, HANDLE printer, const std::u16string& printerName, DWORD mode);
  ~TreeHost();
  TreeHost(const TreeHost&) = delete;
  TreeHost& operator=(const TreeHost&) = delete;

  // The core driver's own items (index 0 onwards, in the order added).
  void AddDuplexItem(LONG sel);
  void AddFeatureItem(const std::string& keyword, LONG sel);

  // The count call: the number of items the plug-in reserves.
  DWORD Count();
  // Count, reserve that many zeroed items and fill them; the slot's result.
  HRESULT Fill();
  // One callback of the tree as the common UI sends it; `current` defaults
  // to no item.
  LONG Send(WORD reason, OPTITEM* current = nullptr);

  // One line per OEM item: index, level, name, selection, flags, DMPubID,
  // UserItemID, HelpIndex and the option texts.
  std::string Dump() const;
  // One line per driver item: index, selection, flags.
  std::string DumpDriver() const;

  // The OEM item with this UserItemID (null when none).
  OPTITEM* ItemByUserId(BYTE id);
  // The OEM item with this DMPubID and UserItemID (null when none).
  OPTITEM* ItemByPubId(BYTE dmPubId);
  OPTITEM& Oem(size_t i) { return oem_[i]; }
  OPTITEM& Driver(size_t i) { return drv_[i]; }
  size_t OemCount() const { return oem_.size(); }
  OemPrivateDevmode* Private() { return reinterpret_cast<OemPrivateDevmode*>(private_.data()); }
  std::vector<BYTE>& PrivateBytes() { return private_; }
  OEMCUIPPARAM& Param() { return param_; }

 private:
  void Bind();

  IPrintOemUI2* ui_;
  DWORD mode_;
  std::u16string name_;
  HANDLE heap_;
  std::vector<BYTE> private_;
  std::vector<OPTITEM> drv_, oem_;
  std::deque<USERDATA> userData_;
  std::deque<std::string> keywords_;
  OEMCUIPPARAM param_{};
};

// A printer's data value as text ("REG_DWORD 0x00000401", "REG_BINARY 01",
// "missing").
std::string PrinterValue(HANDLE printer, const std::u16string& name);
