// The settings access layer: one way to read and write a driver setting by
// numeric item id, through a value record and a context handle.
//
// The entry points take the context as an opaque handle and dispatch on its
// first 32-bit word: the UI back end's contexts ('DAUI') are served here; any
// other tag is refused with E_FAIL. The back ends' records live in their own
// headers (driver/dal_ui.h for the UI back end).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

typedef void* DALHANDLE;

// Value types of DalValue::type.
enum : DWORD {
  DAL_TYPE_BYTE = 1,
  DAL_TYPE_SHORT = 2,
  DAL_TYPE_LONG = 4,
  DAL_TYPE_ONOFF = 8,
  DAL_TYPE_WORD = 16,
  DAL_TYPE_OPTION = 32,
  DAL_TYPE_STRING = 64,
  DAL_TYPE_HANDLE = 128,
  DAL_TYPE_SHEET = 256,
  DAL_TYPE_CUSTOMSIZE = 512,
};

// On/off commands in the low 32 bits of DalValue::value.
enum : DWORD { DAL_ONOFF_ON = 1, DAL_ONOFF_OFF = 2, DAL_ONOFF_QUERY = 3 };

// Item classes: the store that holds an item.
enum : DWORD {
  DAL_CLASS_FEATURE = 10,
  DAL_CLASS_DEVMODE = 11,
  DAL_CLASS_PRIVATE = 12,
  DAL_CLASS_SESSION = 13,
  DAL_CLASS_JOB = 14,
  DAL_CLASS_MODULE = 15,
};

// The value record. Callers clear it (all but `type`) before use.
struct DalValue {
  DWORD type;
  uint64_t value;
  uint64_t size;
  uint64_t extra;
  uint64_t needed;
  uint64_t index;
};
static_assert(sizeof(DalValue) == 48);

// One row of the item table.
struct DalItemEntry {
  DWORD id;
  const char* keyword;
  const char* strings;  // "SELF", "XPS_DUMMY" or null
  DWORD string_id;
  DWORD flags;
  DWORD types;
  DWORD cls;
};

inline constexpr DWORD DAL_ITEM_COUNT = 161;
// The table in lookup order.
const DalItemEntry* dalItemTable();
// The first row with this id, or null.
const DalItemEntry* dalFindItem(DWORD id);
// The first row whose keyword equals `keyword` exactly; an empty keyword never matches.
const DalItemEntry* dalFindItemByName(const char* keyword);

// Lowest and highest item ids that the stores of classes 11 to 15 serve.
inline constexpr DWORD DAL_ITEM_MIN = 11;
inline constexpr DWORD DAL_ITEM_MAX = 376;

// Registry ids of dalGetRegistry / dalSaveRegistry.
inline constexpr DWORD DAL_REG_DRIVERPDL = 14;

// ---- generic entry points ----
HRESULT dalIsItemSupported(DALHANDLE context, DWORD id);
// The availability test of a table row (dalIsItemSupported without the
// lookup): E_FAIL for a bad context, E_NOTIMPL for no row.
HRESULT dalIsItemAvailable(DALHANDLE context, const DalItemEntry* item);
HRESULT dalGetValueItemID(DALHANDLE context, DWORD id, DalValue* value);
HRESULT dalSetValueItemID(DALHANDLE context, DWORD id, DalValue* value);
HRESULT dalGetItemFlags(DWORD id, DWORD* flags);
HRESULT dalGetItemName(DWORD id, DWORD reserved, char* buffer, DWORD size, DWORD* needed);
HRESULT dalCopyItem(DALHANDLE context, DWORD fromId, DWORD toId);
// The item's options as a multi-sz of keywords (class 10: the core driver's
// option keywords; class 11: decimal values); S_FALSE with `needed` when the
// buffer is missing or too small.
HRESULT dalEnumItemOptions(DALHANDLE context, DWORD id, char* buffer, DWORD size, DWORD* needed);
// Class 10 only: the feature's options that the core driver's constraints
// forbid now (multi-sz), and the feature/option keyword pairs that forbid one
// option (multi-sz of keywords in turn). E_FAIL for other classes.
HRESULT dalEnumConstrainedOptions(DALHANDLE context, DWORD id, char* buffer, DWORD size, DWORD* needed);
HRESULT dalWhyConstrained(DALHANDLE context, DWORD id, const char* option, char* buffer, DWORD size, DWORD* needed);

// ---- typed entry points ----
HRESULT dalSetStringItem(DALHANDLE context, DWORD id, const void* buffer, DWORD size);
HRESULT dalGetStringItem(DALHANDLE context, DWORD id, void* buffer, DWORD size, DWORD* needed);
HRESULT dalSetLongItem(DALHANDLE context, DWORD id, LONG value);
HRESULT dalGetLongItem(DALHANDLE context, DWORD id, LONG* value);
HRESULT dalSetShortItem(DALHANDLE context, DWORD id, WORD value);
HRESULT dalGetShortItem(DALHANDLE context, DWORD id, WORD* value);
HRESULT dalSetItemOn(DALHANDLE context, DWORD id);
HRESULT dalSetItemOff(DALHANDLE context, DWORD id);
HRESULT dalGetOnOffItem(DALHANDLE context, DWORD id, DWORD* state);
HRESULT dalSetWordItem(DALHANDLE context, DWORD id, WORD index);
HRESULT dalGetWordItem(DALHANDLE context, DWORD id, WORD* index);
HRESULT dalSetOptionItem(DALHANDLE context, DWORD id, WORD valueId);
HRESULT dalGetOptionItem(DALHANDLE context, DWORD id, WORD* valueId);
HRESULT dalGetHandleItem(DALHANDLE context, DWORD id, void** handle);
// The option value id of item 299 for the DEVMODE the caller put in the context.
HRESULT dalGetHelperItem(DALHANDLE context, const void* devmode, DWORD devmodeSize, WORD* valueId);

// ---- printer data ----
HRESULT dalGetRegistry(DALHANDLE context, DWORD id, DWORD* value);
HRESULT dalSaveRegistry(DALHANDLE context, DWORD id, DWORD value);

// ---- a second back end of the entry points ----
// The output filter's settings access serves handles with its own tag through
// the same entry points; it registers itself before its first handle exists.
// Entry points without a function here refuse such handles with E_FAIL.
struct DalBackend {
  HRESULT (*getValueItemID)(DALHANDLE, DWORD, DalValue*);
  HRESULT (*setValueItemID)(DALHANDLE, DWORD, DalValue*);
  HRESULT (*setStringItem)(DALHANDLE, DWORD, const void*, DWORD);
  HRESULT (*getStringItem)(DALHANDLE, DWORD, void*, DWORD, DWORD*);
  HRESULT (*setLongItem)(DALHANDLE, DWORD, LONG);
  HRESULT (*getLongItem)(DALHANDLE, DWORD, LONG*);
  HRESULT (*setShortItem)(DALHANDLE, DWORD, WORD);
  HRESULT (*setItemOn)(DALHANDLE, DWORD);
  HRESULT (*setItemOff)(DALHANDLE, DWORD);
  HRESULT (*getOnOffItem)(DALHANDLE, DWORD, DWORD*);
  HRESULT (*setWordItem)(DALHANDLE, DWORD, WORD);
  HRESULT (*setOptionItem)(DALHANDLE, DWORD, WORD);
  HRESULT (*getOptionItem)(DALHANDLE, DWORD, WORD*);
  HRESULT (*getHandleItem)(DALHANDLE, DWORD, void**);
  HRESULT (*getRegistry)(DALHANDLE, DWORD, DWORD*);
};
// Sends handles tagged `tag` (never the UI tag) to `backend`.
void dalRegisterBackend(DWORD tag, const DalBackend* backend);
