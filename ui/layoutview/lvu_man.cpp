// The preview's manager and its data holder.
#include "ui/layoutview/lvu_man.h"

#include <cstring>
#include <new>
#include <vector>

#include "driver/dal_names.h"
#include "driver/utl.h"
#include "platform/module.h"
#include "ui/pages/dpu_custom.h"
#include "ui/watermark/wmc.h"

// Reads the settings into one LvuPreviewData record and draws the preview from it. The manager
// owns the data holder and a tree of frames and painters: Init builds both, Update refreshes the
// record, and Draw lays out the tree with a copy of the record and then draws it. Paper geometry
// and name survive from one update to the next and are read again only when the paper or
// orientation changes, a resolution is still zero or custom paper is in use. A new record is all
// zero, so an Update has to come before the first Draw.
#define UTL_MODULE "lvu_man"

namespace {

// Option value ids and items the data holder reads.
enum : WORD {
  kOptionColor = 122,
  kOptionColor2 = 364,
  kOptionBooklet = 228,
  kOptionReverse = 429,
  kResolution600 = 102,
  kCustomPaperId = 0x7FFF,
  kPaper137 = 137,
  kCustomName = 2181,
};

bool Supported(DALHANDLE context, DWORD id) { return dalIsItemSupported(context, id) == S_OK; }

// These kinds keep their scale in item 48 instead of 17, and their half turn in option item 221
// instead of on/off item 70.
bool ScaleOfPrivate(int pdlKind) { return pdlKind == 10 || pdlKind == 11 || pdlKind == 40 || pdlKind == 50; }

}  // namespace

// Finds the column of the page count, then picks the row by duplex value and orientation. Portrait
// with 2 pages gives 2 for duplex 3 and 4 for duplex 2. Counts 2 and 6 hold the opposite of the
// other columns, in step with CLvuSpec::GetSheetRect, which turns the sheet for just those two.
// Any other duplex, orientation or count gives 0.
int lvuTurnEdge(int duplex, int orientation, int pagesPerSheet) {
  static constexpr int kPages[6] = {1, 2, 4, 6, 9, 16};
  // Short edge portrait, short edge landscape; long edge swaps them.
  static constexpr int kShortPortrait[6] = {4, 2, 4, 2, 4, 4};
  static constexpr int kShortLandscape[6] = {2, 4, 2, 4, 2, 2};
  int column = -1;
  for (int i = 0; i < 6; ++i)
    if (kPages[i] == pagesPerSheet) column = i;
  if (column < 0) return 0;
  const bool portrait = orientation == LVU_PORTRAIT;
  if (orientation != LVU_PORTRAIT && orientation != LVU_LANDSCAPE) return 0;
  if (duplex == 3) return portrait ? kShortPortrait[column] : kShortLandscape[column];
  if (duplex == 2) return portrait ? kShortLandscape[column] : kShortPortrait[column];
  return 0;
}

// ---- CLvuDataHolder ----

BOOL CLvuDataHolder::GetData(LvuPreviewData* out) {
  if (!out) return FALSE;
  *out = m_data;
  return TRUE;
}

// Most settings are first set to a default and then overridden if the item can be read, so an
// unsupported item falls back instead of keeping its last value. Items guarded by mode0 stay at
// their defaults in other modes. The order matters: pdlKind decides which items are read later,
// and the turn edge needs the page count and orientation found before it.
BOOL CLvuDataHolder::Update(LayoutViewHandle* handle) {
  DALHANDLE c = handle->context;
  const bool mode0 = handle->mode == 0;
  LvuPreviewData& d = m_data;

  LONG pdl = 0;
  dalGetLongItem(c, 72, &pdl);
  d.pdlKind = pdl;

  d.scale = 100;
  if (mode0) {
    WORD scale = 100;
    if (dalGetShortItem(c, ScaleOfPrivate(d.pdlKind) ? 48 : 17, &scale) == S_OK) d.scale = scale;
  }

  d.colourOutput = 0;
  WORD option = 0;
  if (Supported(c, 253) && dalGetOptionItem(c, 253, &option) == S_OK &&
      (option == kOptionColor || option == kOptionColor2))
    d.colourOutput = 1;

  d.booklet = 0;
  d.pagesPerSheet = 1;
  if (mode0 && dalGetOptionItem(c, 299, &option) == S_OK) {
    // A booklet also counts as 2 pages per sheet; an option not listed here leaves the default of
    // one page.
    switch (option) {
      case kOptionBooklet: d.booklet = 1; d.pagesPerSheet = 2; break;
      case 223: d.pagesPerSheet = 2; break;
      case 224: d.pagesPerSheet = 4; break;
      case 225: d.pagesPerSheet = 6; break;
      case 226: d.pagesPerSheet = 9; break;
      case 227: d.pagesPerSheet = 16; break;
      default: break;
    }
  }

  DWORD state = 0;
  d.bookletLayout = 0;
  if (mode0 && Supported(c, 90) && dalGetOnOffItem(c, 90, &state) == S_OK) d.bookletLayout = state ? 1 : 0;
  d.pageOrder = 0;
  WORD word = 0;
  if (mode0 && Supported(c, 71) && dalGetShortItem(c, 71, &word) == S_OK) d.pageOrder = word;
  d.pageBorder = 0;
  if (mode0 && Supported(c, 93) && dalGetOnOffItem(c, 93, &state) == S_OK) d.pageBorder = state ? 1 : 0;

  // Read in every mode, unlike the layout settings around it. Any nonzero option turns the
  // watermark on.
  d.watermark = 0;
  if (Supported(c, 51) && dalGetOptionItem(c, 51, &option) == S_OK && option) d.watermark = 1;
  if (d.watermark && handle->watermark) wmcLoadFromDal(handle->watermark);

  d.rotate180 = 0;
  if (mode0 && d.pdlKind != 20) {
    if (ScaleOfPrivate(d.pdlKind)) {
      if (Supported(c, 221) && dalGetOptionItem(c, 221, &option) == S_OK && option == kOptionReverse)
        d.rotate180 = 1;
    } else if (Supported(c, 70) && dalGetOnOffItem(c, 70, &state) == S_OK) {
      d.rotate180 = state ? 1 : 0;
    }
  }

  d.staple = LVU_STAPLE_NONE;
  d.punch = LVU_PUNCH_NONE;
  d.zFold = LVU_ZFOLD_NONE;
  if (mode0) {
    // Item 267 is asked only when item 266 is unsupported or cannot be read.
    if (Supported(c, 266) && dalGetOptionItem(c, 266, &option) == S_OK)
      d.staple = option;
    else if (Supported(c, 267) && dalGetOptionItem(c, 267, &option) == S_OK)
      d.staple = option;
    if (Supported(c, 268) && dalGetOptionItem(c, 268, &option) == S_OK) d.punch = option;
    if (Supported(c, 184) && dalGetOptionItem(c, 184, &option) == S_OK) d.zFold = option;
  }

  bool changed = false;
  WORD orientation = 0;
  dalGetShortItem(c, 13, &orientation);
  // Every value but 1 counts as landscape, including the initial 0 if the read stores nothing.
  const uint16_t shown = orientation == 1 ? LVU_PORTRAIT : LVU_LANDSCAPE;
  if (shown != d.orientation) {
    d.orientation = shown;
    changed = true;
  }
  WORD paper = 0;
  dalGetShortItem(c, 14, &paper);
  if (paper != d.paperId) {
    d.paperId = paper;
    changed = true;
    d.customPaper = d.pdlKind == 20 && paper == kCustomPaperId ? 1 : 0;
  }

  d.turnEdge = 0;
  if (mode0) {
    WORD duplex = 0;
    dalGetShortItem(c, 22, &duplex);
    d.turnEdge = uint16_t(lvuTurnEdge(duplex, d.orientation, d.pagesPerSheet));
    // lvuTurnEdge yields only 0, 2 or 4, so these two cases cover every real edge: 4 becomes 3, 2
    // becomes 1, and 0 stays as no turn.
    if (Supported(c, 37) && dalGetOnOffItem(c, 37, &state) == S_OK && state) {
      if (d.turnEdge == 4) d.turnEdge = 3;
      else if (d.turnEdge == 2) d.turnEdge = 1;
    }
  }

  // A zero resolution means the paper was not measured yet, as on the first update. Custom paper
  // is measured every time, because its size sits in a string item that can change while the paper
  // id stays the same.
  if (!d.xResolution || !d.yResolution) changed = true;
  if (changed || d.customPaper) {
    ReadGeometry(handle);
    if (!ReadPaperName(handle)) return FALSE;
  }

  // Checked on every update, even when the geometry was kept, so an unusable paper goes on failing
  // until it is measured again.
  if (!d.paperWidth || !d.paperHeight || d.printableArea.right == d.printableArea.left ||
      d.printableArea.bottom == d.printableArea.top) {
    lvuTraceInvalidPaper(&d);
    return FALSE;
  }
  return TRUE;
}

BOOL CLvuDataHolder::ReadGeometry(LayoutViewHandle* handle) {
  DALHANDLE c = handle->context;
  LvuPreviewData& d = m_data;
  d.paperWidth = d.paperHeight = 0;
  d.printableArea = {};
  WORD savedResolution = 0;
  const bool haveResolution = dalGetOptionItem(c, 245, &savedResolution) == S_OK;
  // Measuring runs with item 245 set to kResolution600, and the saved value goes back at the end
  // if it could be read. An early return added in between would leave the changed setting behind;
  // the return inside measure leaves only the lambda.
  dalSetOptionItem(c, 245, kResolution600);

  // Asks dalGetPaperSizeInfo first. If that fails, width comes from item 16 and height from item
  // 15, as LONG or WORD values, the whole sheet counts as printable and the resolution keeps its
  // old value. A zero side leaves the printable area empty, which Update rejects.
  auto measure = [&](bool longItems) {
    SIZEL size{};
    RECTL area{};
    SIZEL resolution{d.xResolution, d.yResolution};
    if (dalGetPaperSizeInfo(static_cast<DalContext*>(c), d.paperId, &size, &area, &resolution) == S_OK) {
      d.paperWidth = size.cx;
      d.paperHeight = size.cy;
      d.printableArea = {area.left, area.top, area.right, area.bottom};
      d.xResolution = resolution.cx;
      d.yResolution = resolution.cy;
      return;
    }
    if (longItems) {
      LONG width = 0, height = 0;
      dalGetLongItem(c, 16, &width);
      dalGetLongItem(c, 15, &height);
      d.paperWidth = width;
      d.paperHeight = height;
    } else {
      WORD width = 0, height = 0;
      dalGetOptionItem(c, 16, &width);
      dalGetOptionItem(c, 15, &height);
      d.paperWidth = width;
      d.paperHeight = height;
    }
    if (d.paperWidth && d.paperHeight) d.printableArea = {0, 0, d.paperWidth, d.paperHeight};
  };

  if (d.pdlKind != 20) {
    measure(false);
  } else {
    WORD quality = 0;
    dalGetShortItem(c, 20, &quality);
    const int resolution = SHORT(quality);
    d.xResolution = d.yResolution = resolution;
    if (d.customPaper || d.paperId == kPaper137) {
      // The limits are 33.11 and 46.80 times the resolution, so 600 gives 19866 by 28080. Paper
      // 137 is always shown at this maximum.
      const LONG maxWidth = LONG(resolution) * 3311 / 100, maxHeight = LONG(resolution) * 4680 / 100;
      bool over = d.paperId == kPaper137;
      LONG width = 0, height = 0;
      if (d.customPaper) {
        char text[256] = {};
        DWORD needed = 0;
        // Fields 0 and 1 of the string are width and height, with 72 units to one resolution step:
        // 612 at 600 gives 612 / 72 * 600 = 5100. If the string cannot be read both stay 0 and
        // Update reports the paper as unusable.
        if (dalGetStringItem(c, 307, text, sizeof text, &needed) == S_OK) {
          text[sizeof text - 1] = 0;
          const size_t length = utlStrLenA(text, sizeof text);
          // Compared before converting, so that a huge size is shown at the maximum.
          const double w = dpuParseNumberField(text, int(length), 0) / 72.0 * resolution;
          const double h = dpuParseNumberField(text, int(length), 1) / 72.0 * resolution;
          if (w > maxWidth || h > maxHeight) {
            over = true;
          } else {
            width = LONG(w);
            height = LONG(h);
          }
        }
      }
      const bool portrait = d.orientation == LVU_PORTRAIT;
      if (over) {
        width = portrait ? maxWidth : maxHeight;
        height = portrait ? maxHeight : maxWidth;
      } else if (!portrait) {
        const LONG swap = width;
        width = height;
        height = swap;
      }
      d.paperWidth = width;
      d.paperHeight = height;
      // The margin is about a sixth of the resolution on each side: 600 gives 100.002, cut to 100.
      const LONG inset = LONG(resolution * 16.667 / 100);
      d.printableArea = {inset, inset, width - inset, height - inset};
    } else {
      measure(true);
    }
  }
  if (haveResolution) dalSetOptionItem(c, 245, savedResolution);
  return TRUE;
}

// Custom paper takes its name from a string resource of the module in item 167. Other papers look
// up the current option in the list of item 240 and ask for its display name. The buffer is
// cleared first, so an empty name at the end means that some step failed.
BOOL CLvuDataHolder::ReadPaperName(LayoutViewHandle* handle) {
  DALHANDLE c = handle->context;
  LvuPreviewData& d = m_data;
  std::memset(d.paperName, 0, sizeof d.paperName);
  if (d.customPaper) {
    void* module = nullptr;
    dalGetHandleItem(c, 167, &module);
    if (module) LoadStringW(static_cast<HINSTANCE>(module), kCustomName, d.paperName, 256);
  } else {
    DWORD needed = 0;
    // The call without a buffer only asks for the length. The 8 spare zero bytes keep the vector
    // from being empty and give the walk below an empty string to stop at.
    dalEnumItemOptions(c, 240, nullptr, 0, &needed);
    std::vector<char> list;
    try {
      list.assign(size_t(needed) + 8, 0);
    } catch (...) {
      UTL_ERR("failed to allocate memory\r\n");
      return FALSE;
    }
    char current[256] = {};
    if (dalEnumItemOptions(c, 240, list.data(), DWORD(list.size()), &needed) == S_OK &&
        dalGetStringItem(c, 240, current, sizeof current, &needed) == S_OK) {
      current[sizeof current - 1] = 0;
      // The list is a run of strings closed by an empty one: for "A", "B" the walk visits offsets
      // 0 and 2 and stops at 4.
      for (size_t at = 0; at < list.size() && list[at]; at += std::strlen(&list[at]) + 1)
        if (std::strcmp(&list[at], current) == 0) {
          dalGetOptionDisplayNameW(static_cast<DalContext*>(c), 240, &list[at], d.paperName, sizeof d.paperName,
                                   &needed);
          break;
        }
    }
    d.paperName[255] = 0;
  }
  if (!d.paperName[0]) {
    UTL_ERR("failed to get display string\r\n");
    return FALSE;
  }
  return TRUE;
}

// ---- CLvuManager ----

CLvuManager::~CLvuManager() {
  // After Release both pointers are null and these deletes do nothing; they count only for a
  // manager dropped without it.
  delete m_root;
  delete m_holder;
}

// Starts with Release, so calling it again rebuilds everything instead of leaking the old tree.
// m_root is tested as well because CreateInstances is virtual, and an override could return TRUE
// without setting it.
BOOL CLvuManager::Init(LayoutViewHandle* handle) {
  Release(handle);
  m_holder = new (std::nothrow) CLvuDataHolder();
  if (!m_holder || !CreateInstances(handle) || !m_root) {
    Release(handle);
    return FALSE;
  }
  return TRUE;
}

BOOL CLvuManager::Draw(LayoutViewHandle* handle) {
  if (!m_holder || !m_root) {
    Release(handle);
    return FALSE;
  }
  LvuPreviewData data{};
  if (!m_holder->GetData(&data)) {
    UTL_ERR(" failed to get data from DataHolder\r\n");
    return FALSE;
  }
  // Layout and Draw share the same copy, so whatever layout changes in it is seen when drawing.
  if (!m_root->Layout(handle, &data)) return FALSE;
  return m_root->Draw(handle, &data);
}

BOOL CLvuManager::Release(LayoutViewHandle*) {
  if (m_root) {
    m_root->RemoveAllChildren();
    delete m_root;
  }
  delete m_holder;
  // Nulling both makes a second Release do nothing and makes Draw fail until Init has run again.
  m_root = nullptr;
  m_holder = nullptr;
  return TRUE;
}

BOOL CLvuManager::Update(LayoutViewHandle* handle) {
  if (m_holder) m_holder->Update(handle);
  return TRUE;
}

// Every object is allocated before any is linked, so on failure each can be deleted once, with no
// tree holding it; deleting a null pointer is harmless. m_root is set only when the tree is
// complete.
BOOL CLvuManager::CreateInstances(LayoutViewHandle* handle) {
  auto* root = new (std::nothrow) CLvuRootFrame();
  auto* paper = new (std::nothrow) CLvuPaperFrame();
  auto* numbers = new (std::nothrow) CLvuPageNumberFrame();
  auto* area = new (std::nothrow) CLvuPrintableAreaFrame();
  auto* text = new (std::nothrow) CLvuTextPainter();
  CLvuStaplePainter* staple = new (std::nothrow) CLvuStaplePainter();
  CLvuPunchPainter* punch = new (std::nothrow) CLvuPunchPainter();
  CLvuBitmapPainter* bitmap = new (std::nothrow) CLvuBitmapPainter();
  if (!root || !paper || !numbers || !area || !text || !staple || !punch || !bitmap) {
    delete root;
    delete paper;
    delete numbers;
    delete area;
    delete text;
    delete staple;
    delete punch;
    delete bitmap;
    UTL_ERR("failed to create instances \r\n");
    return FALSE;
  }
  if (handle->mode == 1) {
    // The watermark sample shows no finishing marks.
    delete staple;
    delete punch;
    delete bitmap;
    staple = nullptr;
    punch = nullptr;
    bitmap = nullptr;
  }
  paper->AddChild(area);
  // In mode 1 the punch, staple and bitmap painters are null by now, so AddChild has to accept a
  // null child.
  paper->AddChild(punch);
  paper->AddChild(staple);
  root->AddChild(paper);
  root->AddChild(numbers);
  root->AddChild(text);
  root->AddChild(bitmap);
  m_root = root;
  return TRUE;
}
