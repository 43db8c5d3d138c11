// Display names of settings items and their options, and the user-defined
// paper forms of the "PaperSize" feature.
//
// A name comes from the string library its table row names ("SELF" keshpanel's
// own strings, "XPS_DUMMY" keshstrings found among the driver's dependent
// files, any other name a library in the driver folder's "3"), then from the
// core driver, and last from the keyword. Each lookup loads and frees the
// library it needs. Sizes and `needed` are in bytes, the terminator included.
#pragma once

#include "driver/dal_ui.h"
#include "platform/gdi.h"

struct IPrintCoreHelper;

// ---- display names ----

// The item's own name: class 10 the feature's name, class 11 the DEVMODE
// item's; other classes E_FAIL, an unknown id E_NOTIMPL. The context must be valid.
HRESULT dalEnumItemDisplayNamesW(DalContext* context, DWORD id, WCHAR* buffer, DWORD size, DWORD* needed);
// The name of one option of the item, as above (class 12 and others E_FAIL).
HRESULT dalGetOptionDisplayNameW(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                                 DWORD* needed);
// The item's own name, whatever its class: a feature's as above, any other
// item's the string its table row names. E_NOTIMPL for an unknown id.
HRESULT dalGetItemDisplayNameW(DalContext* context, DWORD id, WCHAR* buffer, DWORD size, DWORD* needed);
HRESULT dalGetItemDisplayNameImplW(DalContext* context, const DalItemEntry* item, WCHAR* buffer, DWORD size,
                                   DWORD* needed);
// An option's name from the item's row: features, DEVMODE items, and private
// DEVMODE items (the string their option rows name); E_FAIL for other classes.
HRESULT dalGetOptionDisplayNameImplW(DalContext* context, const DalItemEntry* item, const char* option,
                                     WCHAR* buffer, DWORD size, DWORD* needed);
// The string-library lookup of an item (option null) or of one of its option
// rows: E_FAIL without a row, library or string id, or without the module;
// otherwise needed = (characters + 1) x 2, or 0 when the library has no such
// string, and S_OK when the buffer holds it, else E_OUTOFMEMORY.
HRESULT dalLoadItemDisplayName(DalContext* context, DWORD id, const char* option, WCHAR* buffer, DWORD size,
                               DWORD* needed);
// Class 10: the string library, then the core driver's helper (kind 4: the
// attribute "DisplayName"; kinds 8, 9: the keyword). E_POINTER without helper or
// session record, E_NOTIMPL for kind 3 and other kinds, S_FALSE for a short
// buffer (with needed).
HRESULT dalGetFeatureDisplayName(DalContext* context, const DalItemEntry* item, const char* option, WCHAR* buffer,
                                 DWORD size, DWORD* needed);
// The two helper ways of dalGetFeatureDisplayName: kind 4 the core driver's
// attribute "DisplayName" (S_FALSE for a missing or short buffer), else the
// keyword; kinds 8 and 9 the keyword (OEM code page, at most 80 characters),
// needed = (length + 4) x 2.
HRESULT dalUiGetDisplayName(DalContext* context, const DalItemEntry* item, const char* option, WCHAR* buffer,
                            DWORD size, DWORD* needed);
HRESULT dalHelperGetDisplayName(const DalItemEntry* item, const char* option, WCHAR* buffer, DWORD size,
                                DWORD* needed);
// keshstrings among the printer driver's dependent files, loaded; null when the
// printer, its driver data or such a file is missing.
HMODULE dalFindStringLibrary(DalContext* context);
// The name test of the string library: the path holds "kesh" and "r.dll" (any case).
bool dalIsStringLibraryName(const WCHAR* path);

// ---- paper forms ----

// Item 27's form name into the record's own buffer when it names a
// user-defined form (S_OK); E_FAIL otherwise, or unless keyword is "PaperSize".
HRESULT dalGetUserFormPaperSize(DalContext* context, const char* keyword, DalValue* value);
// The PaperSize options of the helper except "CUSTOMSIZE", then (while session
// item 129 is off) the printer's user-defined forms that have a paper id, as a
// multi-sz. S_FALSE with needed for a missing or short buffer.
HRESULT dalHelperEnumPaperSizes(DalContext* context, IPrintCoreHelper* helper, const char* keyword, char* buffer,
                                DWORD size, DWORD* needed);
// 1 when the printer has a user-defined form of exactly this name, else 0.
int dalIsUserForm(DalContext* context, const char* name);
// The printer's paper id (dmPaperSize) of a paper name; -1 when none.
int dalGetPaperIdByName(DalContext* context, const char* name);
// Size, imageable rectangle and resolution of a paper in device pixels, from a
// printer device context, or computed from the DEVMODE when none can be made
// (resolution then not written). Each out argument may be null.
HRESULT dalGetPaperSizeInfo(DalContext* context, int paperId, SIZEL* size, RECTL* imageable, SIZEL* resolution);
