// The colour-data library: where it is, which of its resources answers a
// request.
#include "filters/output/xps_color.h"

#include <array>
#include <cstring>

#include "driver/pxc.h"
#include "driver/utl.h"
#include "platform/spooler.h"
#include "platform/text.h"

// Turns a request for colour data into a resource number, and a resource number into bytes. Object
// type, grey setting and colour matching pick a row and a column of small profile tables, and the
// profile found there also fixes the rendering intent. Two functions map request codes to
// resources and share that choice for the profile codes. The loading half takes a library name
// from the model data and loads it from the driver folder for the caller.
#define UTL_MODULE "xps_color"

namespace keshoutput {

using namespace kesh::render;

namespace {

// Profiles by colour matching (802, 803, 804, then 801 and any other value).
struct ProfileRow {
  WORD byMatching[4];
};
// Text and graphics rows differ only in the last column: with 801, black text takes 111 but black
// graphics take 113.
constexpr ProfileRow kTextBlack{{113, 115, 111, 111}};
constexpr ProfileRow kTextOther{{112, 114, 110, 110}};
constexpr ProfileRow kGraphicsBlack{{113, 115, 111, 113}};
constexpr ProfileRow kGraphicsOther{{112, 114, 110, 112}};
constexpr ProfileRow kImages{{112, 114, 110, 114}};

DWORD IntentOfProfile(WORD id) {
  switch (id) {
    case 110:
    case 111: return kXpsIntentBusinessGraphics;
    case 112:
    case 113: return kXpsIntentRelative;
    default: return kXpsIntentPhotographs;
  }
}

}  // namespace

// Grey value 434 counts as black for text only. Graphics with grey 434 and matching 802 use
// kGraphicsOther, column 0: profile 112 with the relative intent.
ProfileChoice ChooseProfile(DWORD objectType, DWORD grey, DWORD matching) {
  const ProfileRow* row = &kImages;
  if (objectType == kObjectText)
    row = grey == kGreyBlack || grey == kGreyBlackForTextOnly ? &kTextBlack : &kTextOther;
  else if (objectType == kObjectGraphics)
    row = grey == kGreyBlack ? &kGraphicsBlack : &kGraphicsOther;
  const int column = matching == kMatchRelative ? 0 : matching == kMatchPhotographs ? 1 : matching == kMatchBusiness ? 2 : 3;
  const WORD id = row->byMatching[column];
  return {id, IntentOfProfile(id)};
}

// Only codes 4 and 23 write *intent; for the others the caller's value stays as it was.
WORD ColorDataResourceId(DWORD code, DWORD objectType, DWORD grey, DWORD matching, DWORD* intent) {
  switch (code) {
    case 1:
    case 2:
    case 21: return 101;
    case 5:
    case 24:
    case 25: return 103;
    case 4:
    case 23: {
      const ProfileChoice c = ChooseProfile(objectType, grey, matching);
      if (intent) *intent = c.intent;
      return c.id;
    }
    default: return 0;
  }
}

WORD ColorResourceId(DWORD kind, DWORD code, DWORD objectType, DWORD grey, DWORD matching) {
  if (kind >= 1 && kind <= 3) {
    // Kinds 1 to 3 bypass the profile choice: grey and matching have no effect on them.
    if (code == 4) return objectType == kObjectText ? 105 : 104;
    if (code == 5) return 103;
    return 0;
  }
  if (kind != 4) return 0;
  switch (code) {
    case 21: return 101;
    case 22: return 102;
    case 23: return ChooseProfile(objectType, grey, matching).id;
    case 24:
    case 25: return 103;
    default: return 0;
  }
}

// The bytes belong to the module, so they can be used only while it stays loaded.
bool FindResourceBytes(HMODULE module, WORD id, const BYTE** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  if (!module) return false;
  HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (!r) return false;
  HGLOBAL g = LoadResource(module, r);
  const BYTE* bytes = g ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
  const DWORD n = SizeofResource(module, r);
  if (!bytes || n == 0) return false;
  *data = bytes;
  *size = n;
  return true;
}

HMODULE LoadFromDriverFolder(const char* name, UINT codePage, int maxChars) {
  if (!name || !name[0]) return nullptr;
  WCHAR dir[261] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed))
    return nullptr;
  std::u16string path(dir);
  path += u"\\3\\";
  // One element more than maxChars leaves room for the terminator, which the length of -1 makes
  // part of the conversion.
  std::u16string wide(size_t(maxChars) + 1, u'\0');
  // A name longer than the buffer fails the conversion rather than being cut.
  if (MultiByteToWideChar(codePage, 0, name, -1, wide.data(), maxChars + 1) == 0) return nullptr;
  path += wide.c_str();
  return LoadLibraryW(path.c_str());
}

HMODULE xpsLoadImageDll(DALHANDLE settings) {
  // pxcCreate traces a bad settings handle ("Invalid pointer for handle.").
  PxcHandle* model = nullptr;
  if (FAILED(pxcCreate(settings, &model)) || !model) return nullptr;
  HMODULE module = nullptr;
  if (!model->modelName || !model->root) {
    UTL_ERR("Invalid input parameter.");
  } else {
    char name[520] = {};
    if (model->root->GetItemValue(model->modelName, "filteritems", "imgdll", name, sizeof name) == 1)
      module = LoadFromDriverFolder(name, CP_OEMCP, 519);
  }
  pxcDestroy(model);
  return module;
}

}  // namespace keshoutput
