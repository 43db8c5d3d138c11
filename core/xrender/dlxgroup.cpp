// Transparency groups and page flattening of the transparency renderers.
// Stand-ins answering 13 until the module is written.
#include "core/xrender/dlxrender.h"

#define DLX_GROUP_STUBS(M)                                                                   \
  DLDevice* DLXRender##M##BeginGroup(DLDevice*, const DLGroupParams*) { return nullptr; }    \
  DLDevice* DLXRender##M##EndGroup(DLDevice* device) { return device; }                      \
  DLStatus DLXRender##M##FillPage(DLDevice*) { return DL_BAD_ARGUMENT; }                     \
  DLStatus DLXRender##M##EndPage(DLDevice*) { return DL_BAD_ARGUMENT; }

DLX_GROUP_STUBS(1c8)
DLX_GROUP_STUBS(3c8)
DLX_GROUP_STUBS(4c8)
