// The objects Path and Canvas read from their attributes: brushes (the common
// part of every brush resource), transforms and path geometries, and the
// geometry operations they call. Each has its own header; this one gathers them.
#pragma once

#include "core/xps/page/xps_brush.h"
#include "core/xps/page/xps_geometry.h"
#include "core/xps/page/xps_matrix.h"
