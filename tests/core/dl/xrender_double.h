// Stand-in of the transparency renderers' factory: records every creation;
// hands colour spaces to the real renderers, and stands in for the alpha-only
// member (no space), which records the calls it receives and at DLEndPage
// writes the alphas the test chooses into its raster.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/dl/dl.h"

extern std::vector<std::string> g_xrenderLog;
// Paints the alpha-only stand-in's raster at DLEndPage.
extern std::function<void(DLRaster*)> g_xrenderPaint;
