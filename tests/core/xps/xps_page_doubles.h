// What the drawing tests' stand-ins (value converters, geometry emission, a
// page that draws its children) record.
#pragma once

#include <cstdint>
#include <vector>

struct XPSPageDoubles {
  int32_t paints = 0;            // paints of brushes made from attributes
  bool brushDoubles = false;     // the brushes are the stand-ins' (only they count paints)
  std::vector<int32_t> pageDraws;  // what each draw on the page answered
};
XPSPageDoubles& XPSTestPageDoubles();
