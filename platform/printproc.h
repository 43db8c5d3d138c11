// The print processor's job-attribute records, which IPrintOemUI's
// QueryJobAttributes fills (platform/printoem.h): the attributes the driver
// itself takes care of. Level 4 is level 3 with the duplex, N-up direction,
// booklet and scaling fields.
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

struct ATTRIBUTE_INFO_3 {
  DWORD dwJobNumberOfPagesPerSide;
  DWORD dwDrvNumberOfPagesPerSide;
  DWORD dwNupBorderFlags;
  DWORD dwJobPageOrderFlags;
  DWORD dwDrvPageOrderFlags;
  DWORD dwJobNumberOfCopies;
  DWORD dwDrvNumberOfCopies;
  DWORD dwColorOptimization;
  short dmPrintQuality;
  short dmYResolution;
};

struct ATTRIBUTE_INFO_4 {
  DWORD dwJobNumberOfPagesPerSide;
  DWORD dwDrvNumberOfPagesPerSide;
  DWORD dwNupBorderFlags;
  DWORD dwJobPageOrderFlags;
  DWORD dwDrvPageOrderFlags;
  DWORD dwJobNumberOfCopies;
  DWORD dwDrvNumberOfCopies;
  DWORD dwColorOptimization;
  short dmPrintQuality;
  short dmYResolution;
  DWORD dwDuplexFlags;
  DWORD dwNupDirection;
  DWORD dwBookletFlags;
  DWORD dwScalingPercentX;
  DWORD dwScalingPercentY;
};
static_assert(sizeof(ATTRIBUTE_INFO_3) == 36 && sizeof(ATTRIBUTE_INFO_4) == 56);
static_assert(offsetof(ATTRIBUTE_INFO_4, dmYResolution) == 34 && offsetof(ATTRIBUTE_INFO_4, dwDuplexFlags) == 36);

// dwNupBorderFlags.
constexpr DWORD BORDER_PRINT = 0;
constexpr DWORD BORDER_NOPRINT = 1;
// dwNupDirection: the order of the pages on a sheet.
constexpr DWORD RIGHT_THEN_DOWN = 1;
constexpr DWORD DOWN_THEN_RIGHT = 2;
constexpr DWORD LEFT_THEN_DOWN = 4;
constexpr DWORD DOWN_THEN_LEFT = 8;
// dwBookletFlags: the binding edge.
constexpr DWORD BOOKLET_EDGE_LEFT = 0;
constexpr DWORD BOOKLET_EDGE_RIGHT = 1;
// dwDuplexFlags.
constexpr DWORD REVERSE_PAGES_FOR_REVERSE_DUPLEX = 1;
