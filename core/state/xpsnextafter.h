// The page elements' numeric helper that the image front end shares.
#pragma once

#include <cmath>

// The double next to x in the direction of toward (x itself when equal).
inline double XPSNextAfter(double x, double toward) { return std::nextafter(x, toward); }
