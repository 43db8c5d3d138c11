// The job attributes the driver takes care of itself, for the print
// processor: N-up direction and border, booklet binding edge and the page
// order of reverse duplex, read from the job's settings.
#include "driver/dal.h"
#include "driver/utl.h"
#include "platform/printproc.h"
#include "ui/workers.h"

#define UTL_MODULE "pcu"

namespace {

constexpr DWORD kPdlItem = 72;
constexpr DWORD kNupDirectionItem = 71;
constexpr DWORD kNupBorderItem = 93;
constexpr DWORD kBookletRightItem = 90;
constexpr DWORD kReverseDuplexItem = 62;

bool answersFor(DWORD pdl) { return pdl == 10 || pdl == 11 || pdl == 30 || pdl == 31; }

bool supported(DalContext* context, DWORD item) { return dalIsItemSupported(context, item) == S_OK; }

}  // namespace

HRESULT pcuQueryJobAttributes(DalContext* context, HANDLE, DWORD level, LPBYTE attributeInfo) {
  if (!attributeInfo) {
    UTL_ERR("invalid pointer for ATTRIBUTE_INFO_X\r\n");
    return E_FAIL;
  }
  LONG pdl = 0;
  if (dalGetLongItem(context, kPdlItem, &pdl) != S_OK) pdl = 0;
  if (!answersFor(DWORD(pdl))) return E_NOTIMPL;
  // The fields below exist only from level 4 on.
  if (level < 4) return S_OK;
  auto* info = reinterpret_cast<ATTRIBUTE_INFO_4*>(attributeInfo);

  WORD direction = 0;
  if (supported(context, kNupDirectionItem) && dalGetShortItem(context, kNupDirectionItem, &direction) == S_OK) {
    static constexpr DWORD kDirections[] = {RIGHT_THEN_DOWN, DOWN_THEN_RIGHT, LEFT_THEN_DOWN, DOWN_THEN_LEFT};
    if (direction < 4) info->dwNupDirection = kDirections[direction];
  }
  DWORD on = 0;
  if (supported(context, kNupBorderItem) && dalGetOnOffItem(context, kNupBorderItem, &on) == S_OK)
    info->dwNupBorderFlags = on ? BORDER_PRINT : BORDER_NOPRINT;
  if (supported(context, kBookletRightItem) && dalGetOnOffItem(context, kBookletRightItem, &on) == S_OK)
    info->dwBookletFlags = on ? BOOKLET_EDGE_RIGHT : BOOKLET_EDGE_LEFT;
  LONG reverse = 0;
  if (supported(context, kReverseDuplexItem) && dalGetLongItem(context, kReverseDuplexItem, &reverse) == S_OK &&
      reverse == 1)
    info->dwDuplexFlags = REVERSE_PAGES_FOR_REVERSE_DUPLEX;
  return S_OK;
}
