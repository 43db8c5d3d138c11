// The private DEVMODE part: its size, its defaults, and the adjustments after
// the core driver converts or merges a DEVMODE.
#include <cstring>

#include "driver/ctu_utl.h"
#include "driver/dal_ui.h"
#include "driver/utl.h"
#include "platform/memory.h"
#include "ui/oemui.h"

// Answers the core driver's size, default, convert and merge requests for the private DEVMODE
// part. Convert and merge take the same path: the body of a usable input part is copied over the
// output, then the merge step settles the PDL kind and the custom-size limits in both parts.
// Defaults are written in two stages, first straight into the fields and then through a temporary
// settings context laid over the same output DEVMODE.
#define UTL_MODULE "oem_dm"

namespace {

// Item ids of the defaults.
constexpr DWORD kJobType = 38, kJobLog = 39, kWatermark = 50;
constexpr WORD kNormalPrint = 11, kLogOff = 19;
constexpr DWORD kPdlKind = 40;

// A temporary settings context over the parameter block's output DEVMODE.
DalContext* outputContext(const OEMDMPARAM* param) {
  // GPTR zero-fills the block, so members not set below start as zero or null. The context only
  // borrows the caller's DEVMODE buffers; both users of it end with dalDestroyHandle.
  auto* context = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  if (!context) return nullptr;
  context->tag = DAL_UI_TAG;
  context->printer = param->hPrinter;
  context->module = param->hModule;
  context->public_devmode = param->pPublicDMOut;
  context->private_devmode = static_cast<OemPrivateDevmode*>(param->pOEMDMOut);
  return context;
}

void setWatermarkDefaults(DalContext* context) {
  static const WCHAR kFace[16] = u"Times New Roman";
  dalSetItemOff(context, 69);
  // The size is in bytes: 15 letters and spaces plus the terminator fill the 16 elements, which
  // makes 32 bytes.
  dalSetStringItem(context, 54, kFace, sizeof kFace);
  dalSetLongItem(context, 55, 90);
  dalSetItemOff(context, 56);
  dalSetItemOff(context, 57);
  dalSetLongItem(context, 58, 0);
  dalSetLongItem(context, 68, 4);
  dalSetLongItem(context, 59, 0);
  dalSetLongItem(context, 60, 0);
  dalSetLongItem(context, 65, 0);
  dalSetLongItem(context, 66, 50);
  dalSetLongItem(context, 67, 50);
}

}  // namespace

BOOL OEMDevMode(DWORD mode, OEMDMPARAM* param) {
  if (!dalPdmCheckValid(param, mode)) return FALSE;
  // Answered ahead of the buffer check, because the caller asks for the size before it has a
  // buffer of that size.
  if (mode == OEMDM_SIZE) {
    param->cbBufSize = OEM_PRIVATE_DEVMODE_SIZE;
    return TRUE;
  }
  if (param->cbBufSize < OEM_PRIVATE_DEVMODE_SIZE) {
    UTL_ERR("OEMDevMode() ERROR_INSUFFICIENT_BUFFER.\r\n");
    return FALSE;
  }
  switch (mode) {
    case OEMDM_DEFAULT:
      return OEMDevModeDefault(param);
    case OEMDM_CONVERT:
    case OEMDM_MERGE: {
      // The first 12 bytes are left out of the copy, so the output keeps its own header. An
      // unusable input copies nothing, yet the merge below still runs on what the output already
      // holds.
      auto* in = static_cast<const BYTE*>(param->pOEMDMIn);
      auto* out = static_cast<BYTE*>(param->pOEMDMOut);
      if (in && out && dalPrivateUsable(reinterpret_cast<const OemPrivateDevmode*>(in)))
        std::memmove(out + 12, in + 12, OEM_PRIVATE_DEVMODE_SIZE - 12);
      OEMDevModeMerge(param);
      return TRUE;
    }
    default:
      return TRUE;
  }
}

BOOL OEMDevModeDefault(OEMDMPARAM* param) {
  auto* part = static_cast<OemPrivateDevmode*>(param->pOEMDMOut);
  auto* bytes = reinterpret_cast<BYTE*>(part);
  part->size = OEM_PRIVATE_DEVMODE_SIZE;
  part->signature = OEM_SIGNATURE;
  part->version = OEM_VERSION;
  // Clears from behind the header up to OEM_PRIVATE_DEFAULT_END. Defaults inside that range have
  // to be stored after this, or they would be wiped.
  std::memset(bytes + 12, 0, OEM_PRIVATE_DEFAULT_END - 12);
  part->marker = OEM_PRIVATE_MARKER;
  part->horizontalPosition = 0;
  part->verticalPosition = 0;
  part->scale = 100;
  part->scale2 = 100;
  part->bindingMargin = 0;
  part->reserved768 = 0;

  // Without a context only the item defaults are left out; the fields set above stand and the
  // answer is still TRUE.
  if (DalContext* context = outputContext(param)) {
    if (dalSetOptionItem(context, kJobType, kNormalPrint) == S_OK) dalSetOptionItem(context, kJobLog, kLogOff);
    if (dalIsItemSupported(context, kWatermark) == S_OK) setWatermarkDefaults(context);
    dalDestroyHandle(context);
  }
  return TRUE;
}

BOOL OEMDevModeMerge(OEMDMPARAM* param) {
  auto* out = static_cast<OemPrivateDevmode*>(param->pOEMDMOut);
  auto* in = static_cast<OemPrivateDevmode*>(param->pOEMDMIn);
  if (!out) return FALSE;
  // From here an unusable input counts as absent, so it is neither read nor changed.
  if (in && !dalPrivateUsable(in)) in = nullptr;
  DalContext* context = outputContext(param);

  out->pdlKind = kPdlKind;
  if (in) in->pdlKind = kPdlKind;

  // The custom-size limits, each with its printer-data value.
  struct Limit {
    DWORD OemPrivateDevmode::*field;
    DWORD uiValue;
  };
  static constexpr Limit kLimits[] = {
      {&OemPrivateDevmode::customWidMin, CTU_REG_CUSTOMWIDMIN},
      {&OemPrivateDevmode::customLenMin, CTU_REG_CUSTOMLENMIN},
      {&OemPrivateDevmode::customWidMax, CTU_REG_CUSTOMWIDMAX},
      {&OemPrivateDevmode::customLenMax, CTU_REG_CUSTOMLENMAX},
  };
  // A limit of 0 means not set. With output 0 and input 2100 both end at 2100, and the same holds
  // the other way round; with 900 and 1000 both keep their own value.
  for (const Limit& limit : kLimits) {
    DWORD& o = out->*limit.field;
    if (!in) {
      if (o == 0) {
        DWORD value = 0;
        if (context) ctuGetRegistry(context, limit.uiValue, &value);
        o = value;
      }
      continue;
    }
    DWORD& i = in->*limit.field;
    if (o == 0 && i != 0) {
      o = i;
    } else if (o != 0 && i == 0) {
      i = o;
    } else if (o == 0 && i == 0) {
      // One read serves both parts, so they end equal. A failed read or a missing context gives 0,
      // which leaves the limit unset.
      DWORD value = 0;
      if (context && ctuGetRegistry(context, limit.uiValue, &value) != S_OK) value = 0;
      i = value;
      o = value;
    }
  }
  if (context) dalDestroyHandle(context);
  return TRUE;
}
