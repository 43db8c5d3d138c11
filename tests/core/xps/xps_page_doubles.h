// Stand-ins for what the Path and Canvas drawing tests do not exercise (value
// converters, geometry emission, colour spaces, a page that draws its
// children); see xps_page_doubles.cpp.
#pragma once

#include <cstdint>
#include <vector>

struct XPSPageDoubles {
  bool noColorContext = false;
  int32_t blendResult = 0;
  int32_t blendRequests = 0;
  int32_t paints = 0;            // paints of brushes made from attributes
  std::vector<int32_t> pageDraws;  // what each draw on the page answered
};
XPSPageDoubles& XPSTestPageDoubles();
