// Keyword lookups over the print-schema tables.
#include <cstring>
#include <string_view>

#include "driver/plat.h"
#include "driver/psc.h"
#include "driver/utl.h"

namespace {

// The text within its size, without the terminator.
size_t boundedLength(const char* text, size_t size) { return strnlen(text, size); }

// The text need not be terminated: its length is capped at size and compared first, so memcmp
// stays inside both strings. A 10-byte buffer holding "Duplex" and a terminator counts as 6
// characters.
bool equalsBounded(const char* tableText, const char* text, size_t size) {
  size_t length = boundedLength(text, size);
  return std::strlen(tableText) == length && std::memcmp(tableText, text, length) == 0;
}

}  // namespace

#define UTL_MODULE "psc_tbl"

// Scans the whole table without stopping at a hit, because several rows may share a keyword, and
// each match adds its own cell. No match gives E_FAIL, and cells added before a later failure stay
// in the list.
HRESULT pscGetFeatureIds(const char* keyword, size_t size, CItemList* ids) {
  if (!keyword || !ids || size == 0) {
    UTL_ERR("invalid input parameter\n");
    return E_FAIL;
  }
  bool found = false;
  for (const PscFeatureKeyword& row : PscFeatureKeywords) {
    if (!equalsBounded(row.keyword, keyword, size)) continue;
    DWORD* cell = static_cast<DWORD*>(GlobalAlloc(GPTR, sizeof(DWORD)));
    if (!cell) {
      UTL_ERR(" failed to create instance\n");
      return E_FAIL;
    }
    *cell = row.id;
    if (!ids->Add(cell)) {
      // The list did not take the cell, so it is still owned here.
      GlobalFree(cell);
      UTL_ERR(" failed to create instance\n");
      return E_FAIL;
    }
    found = true;
  }
  return found ? S_OK : E_FAIL;
}

// Goes by way of text: the item id is turned into its feature keyword, then dalCnvKeywordToDalID
// looks up feature and option together.
HRESULT pscGetOptionValueId(DWORD itemId, const char* keyword, size_t size, DWORD* valueId) {
  if (itemId < 11 || itemId > 376 || !keyword || size == 0 || !*keyword || !valueId) {
    UTL_ERR("invalid input parameter\n");
    return E_FAIL;
  }
  DWORD needed = 0;
  // Size query only; needed stays 0 when no row has the id, and then nothing is allocated and the
  // call fails below.
  dalGetSchemaKeyword(itemId, nullptr, 0, &needed);
  char* feature = needed ? static_cast<char*>(GlobalAlloc(GPTR, (size_t)needed + 8)) : nullptr;
  if (!feature) {
    UTL_ERR("failed memory allocation\n");
    return E_FAIL;
  }
  if (dalGetSchemaKeyword(itemId, feature, needed + 8, &needed) != S_OK) {
    UTL_ERR("failed to get print ticket keyword\n");
    GlobalFree(feature);
    return E_FAIL;
  }
  size_t length = boundedLength(keyword, size);
  // The lookup uses strcmp and strstr, which need a terminator the caller's text may lack; the
  // zero-filled extra byte supplies it.
  char* option = static_cast<char*>(GlobalAlloc(GPTR, length + 1));
  if (!option) {
    UTL_ERR("failed memory allocation\n");
    GlobalFree(feature);
    return E_FAIL;
  }
  std::memcpy(option, keyword, length);
  DWORD item = 0;
  HRESULT hr = dalCnvKeywordToDalID(feature, option, &item, valueId, 0, nullptr);
  GlobalFree(option);
  GlobalFree(feature);
  return hr;
}

#undef UTL_MODULE
#define UTL_MODULE "dal_brdg"

// E_NOTIMPL means the feature is unknown, E_FAIL that the feature exists but the option does not;
// in the latter case *itemId is already set. Passing *rowIndex + 1 as firstRow continues the
// search at the next row with the same keyword.
HRESULT dalCnvKeywordToDalID(const char* feature, const char* option, DWORD* itemId, DWORD* valueId,
                             DWORD firstRow, DWORD* rowIndex) {
  if (!feature || !itemId) {
    UTL_ERR("ERROR RENDER: dalCnvKeywordToDalID Error\n");
    return E_FAIL;
  }
  if (!*feature) return E_NOTIMPL;
  const PscFeatureKeyword* row = nullptr;
  for (DWORD i = firstRow; i < PSC_FEATURE_COUNT; ++i)
    if (std::strcmp(PscFeatureKeywords[i].keyword, feature) == 0) {
      row = &PscFeatureKeywords[i];
      if (rowIndex) *rowIndex = i;
      break;
    }
  if (!row) return E_NOTIMPL;
  *itemId = row->id;
  if (!option || !valueId) return S_OK;
  for (const PscOptionKeyword& o : PscOptionKeywords)
    if (o.id == row->id && std::strcmp(o.keyword, option) == 0) {
      *valueId = o.valueId;
      return S_OK;
    }
  // Tried only after the option table has no match, so a listed keyword takes precedence.
  if (std::strstr(option, "UserForm")) {
    *valueId = 48;  // psk:CustomMediaSize
    return S_OK;
  }
  return E_FAIL;
}

// The first row with the id wins. *needed counts the terminator, so "Duplex" gives 7, and it is
// set before the buffer is checked: a null or short buffer returns S_FALSE with the size to
// allocate. For an unknown id it is left untouched.
HRESULT dalGetSchemaKeyword(DWORD itemId, char* buffer, DWORD size, DWORD* needed) {
  if (!needed) {
    UTL_ERR("invalid input parameters.\n");
    return E_POINTER;
  }
  for (const PscFeatureKeyword& row : PscFeatureKeywords) {
    if (row.id != itemId) continue;
    size_t length = strnlen(row.keyword, 128);
    *needed = (DWORD)length + 1;
    if (!buffer || size < *needed) return S_FALSE;
    std::memcpy(buffer, row.keyword, length);
    buffer[length] = 0;
    return S_OK;
  }
  return E_NOTIMPL;
}

#undef UTL_MODULE
#define UTL_MODULE "propman"

// Copies the part after the first colon, or the whole text without one. *needed is worked out from
// size, not the real length, so it can exceed what is written: "psk:Foo" with size 8 asks for 8 -
// 3 + 1 = 6 bytes and writes 4. Both *needed and *kind are set before the buffer check, so a
// sizing call with a null buffer yields them although it returns E_FAIL.
HRESULT ptSplitKeyword(const char* text, size_t size, char* buffer, size_t bufferSize, size_t* needed, int* kind) {
  if (!text || size == 0 || !needed || !kind) return E_FAIL;
  size_t length = boundedLength(text, size);
  const char* colon = length ? static_cast<const char*>(std::memchr(text, ':', length)) : nullptr;
  const char* from;
  size_t copy;
  if (colon) {
    *kind = std::string_view(text, length).find("psk:") != std::string_view::npos ? 1 : 2;
    *needed = size - (size_t)(colon - text) + 1;
    from = colon + 1;
    copy = length - (size_t)(colon - text) - 1;
  } else {
    *kind = 0;
    *needed = size + 1;
    from = text;
    copy = length;
  }
  if (!buffer || bufferSize < *needed) return E_FAIL;
  if (copy > bufferSize - 1) copy = bufferSize - 1;
  std::memcpy(buffer, from, copy);
  buffer[copy] = 0;
  return S_OK;
}
