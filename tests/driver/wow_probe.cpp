// Prints the settings layer's host check (item 170) for this program.
#include <cstdio>

#include "driver/dal_ui.h"

int main() {
  DalContext context{};
  context.tag = DAL_UI_TAG;
  DalValue v{};
  v.type = DAL_TYPE_ONOFF;
  v.value = DAL_ONOFF_QUERY;
  if (dalGetValueItemID(&context, 170, &v) != S_OK) return 1;
  std::printf("%u\n", (unsigned)(v.value >> 32));
  return 0;
}
