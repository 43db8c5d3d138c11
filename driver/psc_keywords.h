// Option keywords the printer description names and the print-schema tables
// leave open: the printer's emulations (item 341), the margins of its older
// command language (item 220), the finisher models (item 236) and the media
// types of particular print engines (item 242). The ticket provider, the option
// value table and the printer-description fixtures use these same texts.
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

// Finisher models and engine media types: one neutral keyword per option row,
// built from the row's option value id and display-name string id (two finisher
// rows share a value id), e.g. "Finisher253_351" and "Media777_1100".
#define PSC_FINISHER_MODEL(value, string) "Finisher" #value "_" #string
#define PSC_ENGINE_MEDIA(value, string) "Media" #value "_" #string
// The rows in table order, as X(value id, string id).
#define PSC_FINISHER_MODELS(X) \
  X(253, 351) X(75, 354) X(254, 360) X(255, 368) X(255, 355) X(257, 356) X(258, 357) X(77, 358) X(74, 363) \
  X(474, 370) X(635, 377) X(544, 364) X(664, 379) X(545, 365) X(592, 366) X(593, 367) X(636, 372) X(637, 373) \
  X(1211, 1303) X(1212, 1304) X(638, 374) X(639, 375) X(1213, 1305) X(474, 1300) X(1115, 1301) X(1214, 1302)
#define PSC_ENGINE_MEDIA_TYPES(X) \
  X(777, 1100) X(1204, 1105) X(1379, 1126) X(1380, 1115) X(1381, 1121) X(1382, 1124) X(1428, 1129) \
  X(1383, 1122) X(1384, 1125) X(778, 1101) X(779, 1102) X(1205, 1106) X(1206, 1107) X(1207, 1108) \
  X(1385, 1127) X(1386, 1128) X(1387, 1116) X(1388, 1117) X(1389, 1118) X(1429, 1130) X(1430, 1131) \
  X(1431, 1132) X(780, 1103) X(1208, 1109) X(1390, 1119) X(1209, 1110) X(1391, 1120) X(1392, 1123) \
  X(1210, 1111)
