// The print-ticket provider's conversions between a DEVMODE and a print ticket
// (the workers of IOemPT's slots 7 and 8, declared in ui/workers.h) and the
// watermark font's keyword.
#pragma once

#include "ui/workers.h"

// Removes every space (U+0020) from the wide string in place and returns it.
WCHAR* ptcMakeFontKeyword(WCHAR* face);
