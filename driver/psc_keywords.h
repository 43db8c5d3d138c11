// Option keywords the printer description names and the print-schema tables
// leave open: the printer's emulations (item 341) and the margins of its older
// command language (item 220). The ticket provider and the printer-description
// fixtures use these same texts.
#pragma once

#define PSC_EMULATION_396 "Emulation396"
#define PSC_EMULATION_397 "Emulation397"
#define PSC_EMULATION_398 "Emulation398"
#define PSC_EMULATION_399 "Emulation399"
#define PSC_EMULATION_400 "Emulation400"
#define PSC_EMULATION_401 "Emulation401"
#define PSC_EMULATION_402 "PS3"
#define PSC_EMULATION_403 "Emulation403"
#define PSC_OPTION_COMPATIBLE_MARGINS "CompatibleMargins"
