// Stand-in of the transparency renderers: records its creation and the calls
// it receives, and at DLEndPage writes the colours and alphas the test
// chooses into its contone buffer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/dl/dl.h"

extern std::vector<std::string> g_xrenderLog;
// Paints the buffer at DLEndPage (colour plane 0, alpha plane 1).
extern std::function<void(DLRaster*)> g_xrenderPaint;
