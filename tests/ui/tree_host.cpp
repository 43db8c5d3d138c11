/*
 * Plays the printer dialog's part for a panel under test: it hands CommonUIProp a parameter block
 * with driver items, a heap and a private devmode, and keeps the option items that come back.
 * Driver items are added first; Fill then asks for the count, makes room and calls again for the
 * contents. Send passes events on those items to the panel's callback, and the dumps turn both
 * lists into text for comparison. All calls share one parameter block, so what the panel leaves
 * there carries over.
 */
#include "tests/ui/tree_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/heap.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace {

std::string Hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", unsigned(v));
  return text;
}

std::string Text(LPCWSTR s) { return s ? KeshUtf8FromWide(s) : std::string("(null)"); }

OPTITEM DriverItem() {
  OPTITEM item{};
  item.cbSize = sizeof item;
  item.Level = 1;
  return item;
}

}  // namespace

TreeHost::TreeHost(IPrintOemUI2* ui, HMODULE module, HANDLE printer, const std::u16string& printerName, DWORD mode)
    : ui_(ui), mode_(mode), name_(printerName), heap_(HeapCreate(0, 0, 0)), private_(OEM_PRIVATE_DEVMODE_SIZE, 0) {
  // The buffer starts as zeros, so private settings not set here begin at 0.
  Private()->size = OEM_PRIVATE_DEVMODE_SIZE;
  Private()->signature = 0x44585053;
  Private()->version = 0x10000;
  Private()->marker = OEM_PRIVATE_MARKER;
  Private()->scale = 100;
  param_.cbSize = sizeof param_;
  param_.hPrinter = printer;
  // The block points into this object's own string, which must stay unchanged while the panel uses
  // it.
  param_.pPrinterName = name_.data();
  param_.hModule = module;
  param_.hOEMHeap = heap_;
  param_.pOEMDM = private_.data();
}

// Destroying the heap frees all blocks allocated from it at once, so no pointer into it may
// outlive the host.
TreeHost::~TreeHost() { HeapDestroy(heap_); }

void TreeHost::AddDuplexItem(LONG sel) {
  OPTITEM item = DriverItem();
  item.DMPubID = 7;
  item.Sel = sel;
  drv_.push_back(item);
}

void TreeHost::AddFeatureItem(const std::string& keyword, LONG sel) {
  keywords_.push_back(keyword);
  USERDATA data{};
  data.dwSize = sizeof data;
  // The item keeps raw pointers to the stored keyword and USERDATA, so both containers must hold
  // their elements in place as they grow.
  data.pKeyWordName = keywords_.back().data();
  userData_.push_back(data);
  OPTITEM item = DriverItem();
  item.UserData = reinterpret_cast<ULONG_PTR>(&userData_.back());
  item.Sel = sel;
  drv_.push_back(item);
}

// Adding an item can move the array, so pointer and count are taken afresh before a call.
void TreeHost::Bind() {
  param_.pDrvOptItems = drv_.empty() ? nullptr : drv_.data();
  param_.cDrvOptItems = DWORD(drv_.size());
}

DWORD TreeHost::Count() {
  Bind();
  // A null item array asks for the number only, which comes back in cOEMOptItems.
  param_.pOEMOptItems = nullptr;
  param_.cOEMOptItems = 0;
  EXPECT_EQ(ui_->CommonUIProp(mode_, &param_), S_OK);
  return param_.cOEMOptItems;
}

HRESULT TreeHost::Fill() {
  DWORD count = Count();
  // Starts from zeroed items on each Fill, so nothing from an earlier one remains; pointers to old
  // items become invalid.
  oem_.assign(count, OPTITEM{});
  for (OPTITEM& item : oem_) item.cbSize = sizeof item;
  Bind();
  param_.pOEMOptItems = oem_.empty() ? nullptr : oem_.data();
  param_.cOEMOptItems = count;
  return ui_->CommonUIProp(mode_, &param_);
}

LONG TreeHost::Send(WORD reason, OPTITEM* current) {
  if (!param_.OEMCUIPCallback) {
    ADD_FAILURE() << "no callback installed";
    return -1;
  }
  CPSUICBPARAM callback{};
  callback.cbSize = sizeof callback;
  callback.Reason = reason;
  callback.pOptItem = oem_.empty() ? nullptr : oem_.data();
  callback.cOptItem = WORD(oem_.size());
  callback.pCurItem = current;
  return param_.OEMCUIPCallback(&callback, &param_);
}

std::string TreeHost::Dump() const {
  std::string out;
  for (size_t i = 0; i < oem_.size(); ++i) {
    const OPTITEM& item = oem_[i];
    out += std::to_string(i) + " L" + std::to_string(item.Level) + " \"" + Text(item.pName) + "\" sel=" +
           std::to_string(item.Sel) + " flags=" + Hex(item.Flags) + " pub=" + std::to_string(item.DMPubID) +
           " uid=" + std::to_string(item.UserItemID) + " help=" + Hex(item.HelpIndex);
    if (const OPTTYPE* type = item.pOptType) {
      out += " type=" + std::to_string(type->Type) + "[";
      for (WORD k = 0; k < type->Count; ++k) {
        const OPTPARAM& p = type->pOptParam[k];
        out += (k ? "|" : "") + Text(p.pData) + "@" + std::to_string(LONG_PTR(p.IconID));
        // The second parameter of an up-down item holds the range, low end in IconID and high end
        // in lParam: 1 to 99 ends in "@1,99".
        if (type->Type == TVOT_UDARROW && k == 1) out += "," + std::to_string(p.lParam);
      }
      out += "]";
    }
    out += "\n";
  }
  return out;
}

std::string TreeHost::DumpDriver() const {
  std::string out;
  for (size_t i = 0; i < drv_.size(); ++i)
    out += std::to_string(i) + " sel=" + std::to_string(drv_[i].Sel) + " flags=" + Hex(drv_[i].Flags) + "\n";
  return out;
}

OPTITEM* TreeHost::ItemByUserId(BYTE id) {
  // The first match wins, and id 0 also finds an item whose id was never set.
  for (OPTITEM& item : oem_)
    if (item.UserItemID == id) return &item;
  return nullptr;
}

OPTITEM* TreeHost::ItemByPubId(BYTE dmPubId) {
  for (OPTITEM& item : oem_)
    if (item.DMPubID == dmPubId) return &item;
  return nullptr;
}

std::string PrinterValue(HANDLE printer, const std::u16string& name) {
  std::u16string n = name;
  BYTE data[64] = {};
  DWORD type = 0, needed = 0;
  // Any failure reads as "missing", including a value longer than the 64-byte buffer.
  if (GetPrinterDataW(printer, n.data(), &type, data, sizeof data, &needed) != ERROR_SUCCESS) return "missing";
  if (type == REG_DWORD && needed == 4) {
    DWORD v;
    std::memcpy(&v, data, 4);
    char text[32];
    std::snprintf(text, sizeof text, "REG_DWORD 0x%08x", unsigned(v));
    return text;
  }
  std::string out = type == REG_BINARY ? "REG_BINARY" : "type " + std::to_string(type);
  for (DWORD i = 0; i < needed && i < sizeof data; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", data[i]);
    out += hex;
  }
  return out;
}
