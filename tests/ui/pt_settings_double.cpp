// The settings double (see pt_settings_double.h).
#include "tests/ui/pt_settings_double.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/text.h"

namespace pt_double {
namespace {
// Stands in for the settings layer: the entry points check the context, then read or write items
// in maps keyed by the address of its private part. Tests fill those maps directly through
// SetNumber and SetText, and code under test reaches the same values through the dal calls. The
// unsupported set affects only the support and availability queries, so reads and writes of a
// listed item still work. Because state is global and keyed by address, Reset has to run between
// tests, or a part at a reused address would inherit old items.
std::map<const OemPrivateDevmode*, std::map<DWORD, Item>> gParts;
std::set<DWORD> gUnsupported;
std::multiset<DWORD> gWrites;

// Items whose text is wide (UTF-16) at the entry points; the map keeps UTF-8.
bool Wide(DWORD id) { return id == 52 || id == 53 || id == 54 || id == 96 || id == 126 || id == 168; }

const OemPrivateDevmode* Part(DALHANDLE handle) {
  auto* context = static_cast<DalContext*>(handle);
  return context && context->tag == DAL_UI_TAG ? context->private_devmode : nullptr;
}
// The write is recorded only once the handle has proved to have a private part, so a refused call
// leaves no trace in Writes().
HRESULT SetNumberOf(DALHANDLE handle, DWORD id, LONG value) {
  if (!Part(handle)) return E_FAIL;
  gWrites.insert(id);
  SetNumber(Part(handle), id, value);
  return S_OK;
}
template <class T>
HRESULT GetNumberOf(DALHANDLE handle, DWORD id, T* value) {
  // The output is zeroed before the handle check, so a caller that ignores E_FAIL still reads 0.
  // The cast to T keeps the low bits: a stored 65537 read as a WORD gives 1.
  if (!value) return E_POINTER;
  *value = 0;
  if (!Part(handle)) return E_FAIL;
  *value = T(Number(Part(handle), id));
  return S_OK;
}
}  // namespace

// Asking for a part that is not there creates an empty entry. The reference is valid until Reset.
std::map<DWORD, Item>& Items(const OemPrivateDevmode* part) { return gParts[part]; }
void SetNumber(const OemPrivateDevmode* part, DWORD id, LONG value) {
  Item& item = Items(part)[id];
  item.number = value;
  item.isText = false;
}
void SetText(const OemPrivateDevmode* part, DWORD id, const std::string& text) {
  Item& item = Items(part)[id];
  item.text = text;
  item.isText = true;
}
LONG Number(const OemPrivateDevmode* part, DWORD id) {
  auto& items = Items(part);
  auto it = items.find(id);
  return it == items.end() ? 0 : it->second.number;
}
std::string Text(const OemPrivateDevmode* part, DWORD id) {
  auto& items = Items(part);
  auto it = items.find(id);
  return it == items.end() ? std::string() : it->second.text;
}
void Reset() {
  gParts.clear();
  gUnsupported.clear();
  gWrites.clear();
  ResetPages();
}
std::set<DWORD>& Unsupported() { return gUnsupported; }
std::multiset<DWORD>& Writes() { return gWrites; }

}  // namespace pt_double

using namespace pt_double;

HRESULT dalIsItemSupported(DALHANDLE context, DWORD id) {
  // Also for contexts without a DEVMODE (the capabilities' printer-only one).
  auto* c = static_cast<DalContext*>(context);
  if (!c || c->tag != DAL_UI_TAG) return E_FAIL;
  return gUnsupported.count(id) ? E_NOTIMPL : S_OK;
}
// Follows dalIsItemSupported for the row's id; a bad context wins over a null row, giving E_FAIL
// rather than E_NOTIMPL.
HRESULT dalIsItemAvailable(DALHANDLE context, const DalItemEntry* item) {
  auto* c = static_cast<DalContext*>(context);
  if (!c || c->tag != DAL_UI_TAG) return E_FAIL;
  return item ? dalIsItemSupported(context, item->id) : E_NOTIMPL;
}
HRESULT dalGetShortItem(DALHANDLE context, DWORD id, WORD* value) { return GetNumberOf(context, id, value); }
HRESULT dalGetLongItem(DALHANDLE context, DWORD id, LONG* value) { return GetNumberOf(context, id, value); }
HRESULT dalGetOptionFromMap(DALHANDLE context, DWORD id, WORD* value);  // pt_settings_pages.cpp
HRESULT dalGetOptionItem(DALHANDLE context, DWORD id, WORD* value) { return dalGetOptionFromMap(context, id, value); }
HRESULT dalGetOnOffItem(DALHANDLE context, DWORD id, DWORD* value) { return GetNumberOf(context, id, value); }
HRESULT dalGetHelperItem(DALHANDLE context, const void*, DWORD, WORD* value) {
  return GetNumberOf(context, 299, value);
}
HRESULT dalGetStringItem(DALHANDLE context, DWORD id, void* buffer, DWORD size, DWORD* needed) {
  if (!Part(context)) return E_FAIL;
  std::string text = Text(Part(context), id);
  if (Wide(id)) {
    std::u16string wide = KeshWideFromUtf8(text);
    // Sizes are in bytes with the terminator: "ab" in a wide item needs (2 + 1) * 2 = 6. The size
    // is reported before the buffer is tested, so a null buffer serves as a size query that
    // answers 1.
    DWORD need = DWORD((wide.size() + 1) * sizeof(WCHAR));
    if (needed) *needed = need;
    if (!buffer || size < need) return 1;
    std::memcpy(buffer, wide.c_str(), need);
    return S_OK;
  }
  // The length comes from size(), not from a search for a zero, so binary data such as item 12 is
  // copied whole, plus one closing zero byte.
  DWORD need = DWORD(text.size() + 1);
  if (needed) *needed = need;
  if (!buffer || size < need) return 1;
  std::memcpy(buffer, text.c_str(), need);
  return S_OK;
}
HRESULT dalSetShortItem(DALHANDLE context, DWORD id, WORD value) { return SetNumberOf(context, id, value); }
HRESULT dalSetItemOn(DALHANDLE context, DWORD id) { return SetNumberOf(context, id, 1); }
HRESULT dalSetItemOff(DALHANDLE context, DWORD id) { return SetNumberOf(context, id, 0); }
HRESULT dalSetStringItem(DALHANDLE context, DWORD id, const void* buffer, DWORD size) {
  if (!Part(context) || !buffer) return E_FAIL;
  gWrites.insert(id);
  if (Wide(id)) {
    // The byte size is halved to count units, so 5 bytes allow at most 2, and the bound is tested
    // before each unit is read. The text need not be terminated.
    const auto* wide = static_cast<const WCHAR*>(buffer);
    size_t length = 0;
    while (length < size / sizeof(WCHAR) && wide[length]) ++length;
    SetText(Part(context), id, KeshUtf8FromWide(std::u16string_view(wide, length)));
    return S_OK;
  }
  const char* bytes = static_cast<const char*>(buffer);
  SetText(Part(context), id, std::string(bytes, strnlen(bytes, size)));
  return S_OK;
}
// Frees only the context; items stay in the map, since they belong to the private part's address.
HRESULT dalDestroyHandle(DalContext* context) {
  if (context) GlobalFree(context);
  return S_OK;
}
