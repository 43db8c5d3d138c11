// The option value table: every option keyword of the core driver's features
// that the settings layer knows, with its 16-bit option value id and the string
// of its display name, in lookup order (duplicates included: the first row wins).
#include <cstring>

#include "driver/dal_hlsb.h"
#include "driver/psc_keywords.h"

namespace {

// Maps between option keywords, 16-bit value ids and display strings by scanning one constant
// array from its start. A row joins a feature id, a value id, a keyword, and a source name with a
// string number. Lookup by name needs the feature id as well, since keywords such as "OFF" recur
// with different values; lookup by value goes without it and gives the first row holding that
// value. Both hand out pointers into the array, or null when nothing matches. Row order is
// therefore part of the behaviour, and nothing changes at run time.
constexpr char kXps[] = "XPS_DUMMY";
// Rows with this source name use string numbers from 2439 to 2478, and several features share one
// string: every "OFF" row points to 2439 and every "ON" row to 2440, although their value ids
// differ from feature to feature. Changing what one of these strings says therefore changes the
// display text of all the features that point to it.
constexpr char kSelf[] = "SELF";
// Used only by rows of feature 240, for paper sizes whose names are taken from the resource
// library of the Windows universal printer driver. The numbers beside it, such as 10008 for "A4",
// belong to that library's own numbering and can't be chosen freely. Paper sizes without such a
// number, "A0" or "12X18" for instance, use one of the other two source names.
constexpr char kUnires[] = "UNIRES.DLL";

// Builds one row of feature 236 from a value and a string number; the keyword comes from
// PSC_FINISHER_MODEL for the same pair. The comma belongs to the macro, which is why
// PSC_FINISHER_MODELS stands in the table with none after it, and adding one there would break the
// initializer. The generated rows follow the "NotInstalled" and "Installed" rows of the feature,
// so those two are met first in a scan.
#define FINISHER_ROW(value, string) {236, value, PSC_FINISHER_MODEL(value, string), kXps, string},
// Does the same for feature 242, with keywords from PSC_ENGINE_MEDIA. Its rows come after the
// media types that are written out, so if a generated row repeated the keyword or the value of one
// of those, the written row would win and the generated one would not be found that way. Both row
// macros are undefined right after the table, so they can't be used further down.
#define ENGINE_MEDIA_ROW(value, string) {242, value, PSC_ENGINE_MEDIA(value, string), kXps, string},

// Moving a row can change results even when its contents stay the same. Value 805 stands on two
// rows, and the lookup by value gives "DBL_JAPANESE_POSTCARD_ROTATED" because it is listed first;
// swapping the two would change the keyword that gets set. The second "ENV_C6" row equals the
// first, so it affects no lookup, but it does count towards the table's length. The rows of
// features 307 and 250 have a null source name and string number 0, so code that loads display
// strings must test for that.
constexpr DalOptionEntry kOptions[] = {
    // 206 "InputTray2"
    {206, 24, "NotInstalled", kXps, 111},
    {206, 25, "Installed", kXps, 110},
    // 207 "InputTray3"
    {207, 24, "NotInstalled", kXps, 111},
    {207, 25, "Installed", kXps, 110},
    // 208 "InputTray4"
    {208, 24, "NotInstalled", kXps, 111},
    {208, 25, "Installed", kXps, 110},
    // 209 "InputTray5"
    {209, 24, "NotInstalled", kXps, 111},
    {209, 25, "Installed", kXps, 110},
    // 210 "InputTray6"
    {210, 24, "NotInstalled", kXps, 111},
    {210, 25, "Installed", kXps, 110},
    // 176 "InputTray7"
    {176, 24, "NotInstalled", kXps, 111},
    {176, 25, "Installed", kXps, 110},
    // 230 "InputBypassTray"
    {230, 24, "NotInstalled", kXps, 111},
    {230, 25, "Installed", kXps, 110},
    // 231 "LargeCapacityTray"
    {231, 24, "NotInstalled", kXps, 111},
    {231, 25, "Installed", kXps, 110},
    // 326 "LCTDetail"
    {326, 24, "NotInstalled", kXps, 111},
    {326, 608, "LCTA4", kXps, 1201},
    {326, 781, "LCT", kXps, 1203},
    {326, 782, "WideLCT", kXps, 1202},
    {326, 25, "Installed", kXps, 110},
    // 327 "Inserter"
    {327, 24, "NotInstalled", kXps, 111},
    {327, 25, "Installed", kXps, 110},
    {327, 25, "Inserter", kXps, 110},
    // 330 "SmallSizePaperTray2"
    {330, 24, "NotInstalled", kXps, 111},
    {330, 25, "Installed", kXps, 110},
    // 331 "SmallSizePaperTray3"
    {331, 24, "NotInstalled", kXps, 111},
    {331, 25, "Installed", kXps, 110},
    // 332 "SmallSizePaperTray4"
    {332, 24, "NotInstalled", kXps, 111},
    {332, 25, "Installed", kXps, 110},
    // 333 "SmallSizePaperTray5"
    {333, 24, "NotInstalled", kXps, 111},
    {333, 25, "Installed", kXps, 110},
    // 343 "Tray3LCT"
    {343, 24, "NotInstalled", kXps, 111},
    {343, 25, "Installed", kXps, 110},
    // 211 "UpperTray"
    {211, 24, "NotInstalled", kXps, 111},
    {211, 25, "Installed", kXps, 110},
    // 354 "CopyTray"
    {354, 24, "NotInstalled", kXps, 111},
    {354, 25, "Installed", kXps, 110},
    // 234 "ExternalTray"
    {234, 24, "NotInstalled", kXps, 111},
    {234, 25, "Installed", kXps, 110},
    // 233 "LeftTray1and2"
    {233, 24, "NotInstalled", kXps, 111},
    {233, 25, "Installed", kXps, 110},
    // 232 "InternalTray2"
    {232, 24, "NotInstalled", kXps, 111},
    {232, 25, "Installed", kXps, 110},
    // 347 "RightTray"
    {347, 24, "NotInstalled", kXps, 111},
    {347, 25, "Installed", kXps, 110},
    // 236 "Finisher"
    {236, 24, "NotInstalled", kXps, 111},
    {236, 25, "Installed", kXps, 110},
    PSC_FINISHER_MODELS(FINISHER_ROW)
    // 235 "ShiftTray"
    {235, 24, "NotInstalled", kXps, 111},
    {235, 25, "Installed", kXps, 110},
    // 328 "InternalShiftTray"
    {328, 24, "NotInstalled", kXps, 111},
    {328, 25, "Installed", kXps, 110},
    // 212 "PrintPost"
    {212, 24, "NotInstalled", kXps, 111},
    {212, 25, "Installed", kXps, 110},
    // 180 "BookletProcessor"
    {180, 24, "NotInstalled", kXps, 329},
    {180, 25, "Installed", kXps, 330},
    // 182 "PunchUnit"
    {182, 24, "NotInstalled", kXps, 111},
    {182, 25, "Installed", kXps, 110},
    {182, 600, "1hole", kXps, 403},
    {182, 260, "2holes", kXps, 411},
    {182, 262, "2holesUS", kXps, 412},
    {182, 263, "3holes", kXps, 413},
    {182, 264, "3holesUS", kXps, 414},
    {182, 265, "4holes", kXps, 415},
    {182, 266, "4holesEU", kXps, 416},
    {182, 267, "4holesNE", kXps, 410},
    {182, 268, "2and3holes", kXps, 408},
    {182, 269, "2and4holes", kXps, 409},
    {182, 1215, "2and3holesJP", kXps, 417},
    // 337 "MultiHolePunchUnit"
    {337, 24, "NotInstalled", kXps, 111},
    {337, 25, "Installed", kXps, 110},
    // 183 "ZfoldingUnit"
    {183, 24, "NotInstalled", kXps, 111},
    {183, 25, "Installed", kXps, 110},
    // 355 "FoldingUnit"
    {355, 24, "NotInstalled", kXps, 111},
    {355, 25, "Installed", kXps, 110},
    // 356 "Stacker"
    {356, 24, "NotInstalled", kXps, 111},
    {356, 25, "Installed", kXps, 110},
    // 357 "SecondStacker"
    {357, 24, "NotInstalled", kXps, 111},
    {357, 25, "Installed", kXps, 110},
    // 238 "HardDisk"
    {238, 24, "NotInstalled", kXps, 111},
    {238, 25, "Installed", kXps, 110},
    // 213 "Memory_HardDisk"
    {213, 272, "32MB_NotInstalled", kXps, 452},
    {213, 273, "32MB_Installed", kXps, 453},
    {213, 276, "64MB_NotInstalled", kXps, 454},
    {213, 277, "64MB_Installed", kXps, 455},
    {213, 280, "96MB_NotInstalled", kXps, 456},
    {213, 281, "96MB_Installed", kXps, 457},
    {213, 601, "96MBorMore_NotInstalled", kXps, 474},
    {213, 602, "96MBorMore_Installed", kXps, 475},
    {213, 282, "128MB_NotInstalled", kXps, 458},
    {213, 283, "128MB_Installed", kXps, 459},
    {213, 284, "128MBorMore_NotInstalled", kXps, 460},
    {213, 285, "128MBorMore_Installed", kXps, 461},
    {213, 286, "160MB_NotInstalled", kXps, 462},
    {213, 287, "160MB_Installed", kXps, 463},
    {213, 630, "160MBorMore_NotInstalled", kXps, 478},
    {213, 631, "160MBorMore_Installed", kXps, 479},
    {213, 288, "192MB_NotInstalled", kXps, 464},
    {213, 289, "192MB_Installed", kXps, 465},
    {213, 392, "192MBorMore_NotInstalled", kXps, 468},
    {213, 393, "192MBorMore_Installed", kXps, 469},
    {213, 290, "256MB_NotInstalled", kXps, 470},
    {213, 291, "256MB_Installed", kXps, 471},
    {213, 292, "256MBorMore_NotInstalled", kXps, 466},
    {213, 293, "256MBorMore_Installed", kXps, 467},
    {213, 294, "320MBorMore_NotInstalled", kXps, 472},
    {213, 295, "320MBorMore_Installed", kXps, 473},
    {213, 632, "384MBorMore_NotInstalled", kXps, 476},
    {213, 633, "384MBorMore_Installed", kXps, 477},
    // 214 "Copy Unit"
    {214, 24, "NotInstalled", kXps, 111},
    {214, 25, "Installed", kXps, 110},
    // 215 "DuplexUnit"
    {215, 24, "NotInstalled", kXps, 111},
    {215, 25, "Installed", kXps, 110},
    // 240 "PaperSize"
    {240, 475, "A0", kXps, 600},
    {240, 476, "A1", kXps, 601},
    {240, 477, "A2", kUnires, 10065},
    {240, 26, "A3", kUnires, 10007},
    {240, 27, "A4", kUnires, 10008},
    {240, 28, "A5", kUnires, 10010},
    {240, 29, "A6", kUnires, 10069},
    {240, 478, "B1", kXps, 602},
    {240, 479, "B2", kXps, 603},
    {240, 480, "B3", kXps, 604},
    {240, 30, "B4", kUnires, 10011},
    {240, 31, "B5", kUnires, 10012},
    {240, 420, "B6_JIS", kUnires, 10087},
    {240, 35, "11X17", kUnires, 10016},
    {240, 32, "LEGAL", kUnires, 10004},
    {240, 33, "LETTER", kUnires, 10000},
    {240, 296, "STATEMENT", kUnires, 10005},
    {240, 421, "JAPANESE_POSTCARD", kUnires, 10042},
    {240, 805, "DBL_JAPANESE_POSTCARD_ROTATED", kXps, 610},
    {240, 805, "DBL_JAPANESE_POSTCARD", kXps, 610},
    {240, 36, "12X18", kXps, 611},
    {240, 806, "EXECUTIVE", kUnires, 10006},
    {240, 41, "ENV_10", kUnires, 10019},
    {240, 45, "ENV_DL", kUnires, 10026},
    {240, 42, "ENV_MONARCH", kUnires, 10036},
    {240, 43, "ENV_C5", kUnires, 10027},
    {240, 44, "ENV_C6", kXps, 614},
    {240, 298, "8X13", kXps, 607},
    {240, 297, "8_25X13", kXps, 608},
    {240, 799, "FOLIO", kXps, 609},
    {240, 1188, "JENV_CHOU3", kXps, 612},
    {240, 1189, "JENV_CHOU4", kXps, 613},
    {240, 44, "ENV_C6", kXps, 614},
    {240, 1191, "JENV_YOU4", kXps, 615},
    {240, 1192, "JENV_KAKU2", kXps, 616},
    {240, 1193, "JisEnvForeignLong3", kXps, 617},
    {240, 46, "8kai", kXps, 605},
    {240, 47, "16kai", kXps, 606},
    {240, 48, "CUSTOMSIZE", kSelf, 2441},
    // 242 "MediaType"
    {242, 299, "Auto", kSelf, 2442},
    {242, 49, "STANDARD", kSelf, 2443},
    {242, 694, "PlainPaper1", kXps, 294},
    {242, 695, "PlainPaper2", kXps, 295},
    {242, 50, "Recycled", kXps, 251},
    {242, 51, "Special", kXps, 252},
    {242, 800, "Special1", kXps, 296},
    {242, 481, "Special2", kXps, 268},
    {242, 482, "Special3", kXps, 269},
    {242, 1194, "Special4", kXps, 1112},
    {242, 1195, "Special5", kXps, 1113},
    {242, 1196, "Special6", kXps, 1114},
    {242, 60, "Thick", kXps, 253},
    {242, 549, "Thick1", kXps, 298},
    {242, 483, "Thick2", kXps, 264},
    {242, 484, "Thick3", kXps, 271},
    {242, 61, "Thin", kXps, 265},
    {242, 52, "Color", kXps, 254},
    {242, 53, "Letterhead", kXps, 255},
    {242, 300, "TRANSPARENCY", kSelf, 2444},
    {242, 56, "Labels", kXps, 258},
    {242, 64, "GLOSSY", kSelf, 2445},
    {242, 62, "Plain_Duplex_Backside", kXps, 256},
    {242, 63, "Thick_Duplex_Backside", kXps, 257},
    {242, 696, "Thick_Duplex_Backside1", kXps, 299},
    {242, 485, "Thick_Duplex_Backside2", kXps, 270},
    {242, 634, "Thick_Duplex_Backside3", kXps, 293},
    {242, 303, "Tabstock", kXps, 259},
    {242, 304, "Color1", kXps, 260},
    {242, 305, "Color2", kXps, 261},
    {242, 302, "Translucent", kXps, 262},
    {242, 486, "Standard_Recycled", kXps, 263},
    {242, 54, "Preprinted", kXps, 272},
    {242, 55, "Prepunched", kXps, 273},
    {242, 57, "Bond", kXps, 274},
    {242, 58, "Cardstock", kXps, 275},
    {242, 487, "Film", kXps, 276},
    {242, 488, "Used", kXps, 277},
    {242, 489, "Yellow", kXps, 278},
    {242, 490, "Green", kXps, 279},
    {242, 491, "Jpost", kXps, 266},
    {242, 492, "Jpost_Duplex_Backside", kXps, 267},
    {242, 493, "Blue", kXps, 280},
    {242, 494, "Purple", kXps, 281},
    {242, 495, "Ivory", kXps, 282},
    {242, 496, "Orange", kXps, 283},
    {242, 497, "Pink", kXps, 284},
    {242, 498, "Red", kXps, 285},
    {242, 499, "Gray", kXps, 286},
    {242, 500, "HGPlain", kXps, 287},
    {242, 501, "MiddleThick", kXps, 288},
    {242, 502, "Envelope", kXps, 289},
    {242, 503, "Coated", kXps, 290},
    {242, 1197, "CoatedGloss", kXps, 1104},
    {242, 504, "GlossyFilm", kXps, 291},
    {242, 546, "InkjetJpost", kXps, 292},
    PSC_ENGINE_MEDIA_TYPES(ENGINE_MEDIA_ROW)
    // 243 "InputBin"
    {243, 591, "FORMSOURCE", kSelf, 2478},
    {243, 308, "AUTO", kXps, 200},
    {243, 309, "BypassTray", kXps, 212},
    {243, 68, "Tray1", kXps, 201},
    {243, 69, "Tray2", kXps, 202},
    {243, 70, "Tray3", kXps, 203},
    {243, 71, "Tray4", kXps, 204},
    {243, 72, "Tray5", kXps, 205},
    {243, 310, "Tray6", kXps, 206},
    {243, 311, "Tray7", kXps, 207},
    {243, 548, "OneSheetBypassTray", kXps, 214},
    {243, 312, "LARGECAPACITY", kXps, 211},
    // 217 "SlipSheet"
    {217, 313, "OFF", kSelf, 2439},
    {217, 314, "ON", kSelf, 2440},
    // 218 "SlipSheetInputBin"
    {218, 309, "BypassTray", kXps, 212},
    {218, 68, "Tray1", kXps, 201},
    {218, 69, "Tray2", kXps, 202},
    {218, 70, "Tray3", kXps, 203},
    {218, 71, "Tray4", kXps, 204},
    {218, 72, "Tray5", kXps, 205},
    {218, 310, "Tray6", kXps, 206},
    {218, 311, "Tray7", kXps, 207},
    {218, 312, "LARGECAPACITY", kXps, 211},
    {218, 603, "InserterTray", kXps, 215},
    {218, 619, "InserterTray1", kXps, 216},
    {218, 620, "InserterTray2", kXps, 217},
    // 244 "OutputBin"
    {244, 73, "SystemDefault", kXps, 300},
    {244, 422, "UnitTray", kXps, 301},
    {244, 594, "InternalTray1", kXps, 339},
    {244, 79, "StandardTray", kXps, 345},
    {244, 604, "CopyTray", kXps, 381},
    {244, 81, "ExternalTray", kXps, 384},
    {244, 423, "UpperLeftTray", kXps, 331},
    {244, 85, "UpperTray", kXps, 332},
    {244, 595, "InternalTray2", kXps, 340},
    {244, 505, "GenInnerTray", kXps, 1221},
    {244, 506, "GenLowerTray", kXps, 1223},
    {244, 507, "GenUpperTray", kXps, 1222},
    {244, 84, "ShiftTray", kXps, 333},
    {244, 626, "InternalShiftTray", kXps, 334},
    {244, 547, "OneSheetOutputTray", kXps, 335},
    {244, 93, "OutputBin1", kXps, 321},
    {244, 94, "OutputBin2", kXps, 322},
    {244, 95, "OutputBin3", kXps, 323},
    {244, 96, "OutputBin4", kXps, 324},
    {244, 97, "OutputBin5", kXps, 325},
    {244, 98, "OutputBin6", kXps, 326},
    {244, 99, "OutputBin7", kXps, 327},
    {244, 100, "OutputBin8", kXps, 328},
    {244, 101, "OutputBin9", kXps, 329},
    {244, 317, "LeftTray1", kXps, 303},
    {244, 318, "LeftTray2", kXps, 304},
    {244, 1198, "RightTray", kXps, 387},
    {244, 508, "LowerTray2", kXps, 1224},
    {244, 509, "LowerTray3", kXps, 1225},
    {244, 319, "FinisherTray", kXps, 305},
    {244, 320, "FinisherTray1", kXps, 306},
    {244, 321, "FinisherTray2", kXps, 307},
    {244, 89, "FinisherUpperTray", kXps, 310},
    {244, 597, "FinisherUpperTrayV2", kXps, 336},
    {244, 605, "FinisherShiftTray1", kXps, 342},
    {244, 606, "FinisherShiftTray2", kXps, 343},
    {244, 596, "FinisherShiftTrayV2", kXps, 337},
    {244, 627, "FinisherShiftTrayV3", kXps, 346},
    {244, 91, "FinisherBookletTray", kXps, 347},
    {244, 598, "FinisherBookletTrayV2", kXps, 338},
    {244, 599, "FinisherBookletTrayV3", kXps, 341},
    {244, 628, "FinisherBookletTrayV4", kXps, 344},
    {244, 629, "FinisherBookletTrayV5", kXps, 347},
    {244, 510, "FinisherMiddleTray", kXps, 1226},
    {244, 511, "FinisherTopTray", kXps, 1227},
    {244, 512, "FinisherBottomTray", kXps, 1228},
    {244, 1219, "StackerUpperTray", kXps, 1231},
    {244, 1220, "StackerTray", kXps, 1232},
    {244, 1221, "SecondStackerTray", kXps, 1233},
    {244, 1222, "FoldingUnitTray", kXps, 1234},
    // 266 "Stapling"
    {266, 148, "OFF", kSelf, 2439},
    {266, 155, "Top2", kXps, 427},
    {266, 153, "Left2", kXps, 428},
    {266, 154, "Right2", kXps, 429},
    {266, 149, "TopLeft", kXps, 423},
    {266, 150, "TopRight", kXps, 424},
    {266, 327, "TopLeftSlant", kXps, 425},
    {266, 328, "TopRightSlant", kXps, 426},
    {266, 331, "Booklet", kXps, 436},
    // 268 "Punching"
    {268, 158, "OFF", kSelf, 2439},
    {268, 161, "Top", kXps, 437},
    {268, 159, "Left", kXps, 438},
    {268, 160, "Right", kXps, 439},
    {268, 169, "Top2", kXps, 427},
    {268, 163, "Left2", kXps, 428},
    {268, 166, "Right2", kXps, 429},
    {268, 170, "Top3", kXps, 430},
    {268, 164, "Left3", kXps, 431},
    {268, 167, "Right3", kXps, 432},
    {268, 607, "TopLeft", kXps, 423},
    {268, 171, "Top4", kXps, 433},
    {268, 165, "Left4", kXps, 434},
    {268, 168, "Right4", kXps, 435},
    {268, 622, "LeftMultiple", kXps, 440},
    {268, 623, "RightMultiple", kXps, 441},
    {268, 1432, "TopGeneric", kXps, 442},
    {268, 1433, "LeftGeneric", kXps, 443},
    {268, 1434, "RightGeneric", kXps, 444},
    // 184 "Zfold"
    {184, 332, "OFF", kSelf, 2439},
    {184, 333, "RightFold", kXps, 993},
    {184, 334, "LeftFold", kXps, 994},
    {184, 335, "BottomFold", kXps, 995},
    // 219 "WhitePaperSuppress"
    {219, 424, "ON", kSelf, 2440},
    {219, 425, "OFF", kSelf, 2439},
    {219, 426, "PrintBlankPagesWithSpaceEntry", kXps, 941},
    // 301 "Orientation"
    {301, 231, "PORTRAIT", kSelf, 2475},
    {301, 427, "LANDSCAPE_CC270", kSelf, 2476},
    // 249 "Duplex"
    {249, 111, "NONE", kSelf, 2447},
    {249, 337, "VERTICAL", kSelf, 2448},
    {249, 338, "HORIZONTAL", kSelf, 2449},
    // 221 "ImageDirection"
    {221, 428, "NORMAL", kSelf, 2439},
    {221, 429, "REVERSE", kSelf, 2440},
    // 222 "MixedDirectionRotation"
    {222, 430, "PrinterDefaults", kXps, 963},
    {222, 431, "LEFT", kXps, 961},
    {222, 432, "RIGHT", kXps, 962},
    // 245 "Resolution"
    {245, 341, "300dpi", kXps, 100},
    {245, 102, "600dpi", kXps, 102},
    {245, 103, "1200dpi", kXps, 103},
    // 223 "PrintDensity"
    {223, 343, "ON", kSelf, 2440},
    {223, 342, "OFF", kSelf, 2439},
    // 224 "GrayReproduction"
    {224, 433, "Black", kXps, 971},
    {224, 434, "BlackForTextOnly", kXps, 972},
    {224, 435, "CMYK", kXps, 973},
    // 253 "ColorMode"
    {253, 363, "MONO", kSelf, 2455},
    {253, 364, "RGB24BPP", kSelf, 2456},
    // 298 "XPSPageOrder"
    {298, 220, "FrontToBack", kXps, 1081},
    {298, 221, "BackToFront", kXps, 1082},
    // 299 "XPSPagePerSheet"
    {299, 222, "1", kSelf, 2457},
    {299, 223, "2", kSelf, 2458},
    {299, 224, "4", kSelf, 2459},
    {299, 225, "6", kSelf, 2460},
    {299, 226, "9", kSelf, 2461},
    {299, 227, "16", kSelf, 2462},
    {299, 228, "Booklet", kSelf, 2463},
    // 338 "XPSPrintMode"
    {338, 742, "Standard", kXps, 1071},
    {338, 743, "Quality", kXps, 1072},
    {338, 744, "HighQuality", kXps, 1073},
    // 340 "XPSColorMatching"
    {340, 801, "Auto", kXps, 1091},
    {340, 802, "Graphics", kXps, 1092},
    {340, 803, "Pictures", kXps, 1093},
    {340, 804, "Proof", kXps, 1094},
    // 341 "XPSEmulationMode"
    {341, 394, "NONE", kXps, 990},
    {341, 395, "LastUsed", kXps, 951},
    {341, 402, "PS3", kXps, 958},
    {341, 404, "Program1", kXps, 1001},
    {341, 405, "Program2", kXps, 1002},
    {341, 406, "Program3", kXps, 1003},
    {341, 407, "Program4", kXps, 1004},
    {341, 408, "Program5", kXps, 1005},
    {341, 409, "Program6", kXps, 1006},
    {341, 410, "Program7", kXps, 1007},
    {341, 411, "Program8", kXps, 1008},
    {341, 412, "Program9", kXps, 1009},
    {341, 413, "Program10", kXps, 1010},
    {341, 414, "Program11", kXps, 1011},
    {341, 415, "Program12", kXps, 1012},
    {341, 416, "Program13", kXps, 1013},
    {341, 417, "Program14", kXps, 1014},
    {341, 418, "Program15", kXps, 1015},
    {341, 419, "Program16", kXps, 1016},
    {341, 396, PSC_EMULATION_396, kXps, 952},
    {341, 397, PSC_EMULATION_397, kXps, 953},
    {341, 398, PSC_EMULATION_398, kXps, 954},
    {341, 399, PSC_EMULATION_399, kXps, 955},
    {341, 400, PSC_EMULATION_400, kXps, 956},
    {341, 401, PSC_EMULATION_401, kXps, 957},
    {341, 403, PSC_EMULATION_403, kXps, 959},
    // 307 "%CustomPageSize"
    {307, 248, "x", nullptr, 0},
    {307, 249, "y", nullptr, 0},
    {307, 250, "WidthOffset", nullptr, 0},
    {307, 251, "HeightOffset", nullptr, 0},
    {307, 252, "FeedDirection", nullptr, 0},
    // 250 "Collate"
    {250, 114, "False", nullptr, 0},
    {250, 115, "True", nullptr, 0},
};

#undef FINISHER_ROW
#undef ENGINE_MEDIA_ROW

// Ties the table to the constant that other code can use as its length, because dalOptionTable
// returns a bare pointer that carries none. Adding or removing a row, including one produced by
// the finisher or media lists, stops the build until DAL_OPTION_COUNT is changed to match.
// Duplicate rows count like any other. The check covers the number of rows only, so a changed
// order or a wrong value passes it.
static_assert(sizeof kOptions / sizeof kOptions[0] == DAL_OPTION_COUNT);

}  // namespace

// Gives the first row; the others follow in the order the two lookups use. There is no closing row
// to stop at, so a loop has to run from 0 to DAL_OPTION_COUNT - 1. The array is constant and lives
// as long as the module is loaded, so callers may keep the pointer and must not free it.
const DalOptionEntry* dalOptionTable() { return kOptions; }

// The feature id is needed because keywords repeat: "OFF" is value 148 for feature 266 but 158 for
// feature 268. The display string can differ too, as "Installed" has string 110 for most of the
// device options and 330 for feature 180. To get the right string for a feature, look the row up
// here and not by value. A null keyword is answered with null before the scan, since strcmp must
// not be given one.
const DalOptionEntry* dalFindOptionByName(DWORD id, const char* keyword) {
  if (!keyword) return nullptr;
  // Rows are taken by reference so that the returned address points into the table; with a copy it
  // would point to a local that is gone after the return. The id is compared first, so strcmp runs
  // only on the rows of the wanted feature. The scan doesn't rely on a feature's rows being next
  // to each other, only on the first match being the right one.
  for (const DalOptionEntry& row : kOptions)
    if (row.id == id && std::strcmp(row.keyword, keyword) == 0) return &row;
  // Reached for an unknown feature as well as for a keyword that the feature doesn't have. The
  // comparison is exact, including upper and lower case: feature 243 lists "AUTO", so asking it
  // for "Auto" ends here, although features 242 and 340 do have a keyword spelled that way.
  return nullptr;
}

// Many features share a value, so the row found may belong to another feature than the caller has
// in mind: 24 gives the "NotInstalled" row of feature 206, whichever feature was meant. Its
// keyword is what can be relied on, and dalOptionOfRecord uses nothing else; the id and the string
// number are those of the first row. Going from name to value and back need not return the same
// keyword either: "Inserter" of feature 327 has value 25, and 25 leads to "Installed".
const DalOptionEntry* dalFindOptionByValue(DWORD value) {
  // The first row with the value ends the scan, so later rows with the same value can be reached
  // only by name. For 309 that is "BypassTray" under feature 243, not the row with the same
  // keyword under feature 218, which comes later. The parameter is compared in full, so a number
  // above 16 bits isn't cut down to a smaller id here; a caller with a wider number has to check
  // it before passing it in.
  for (const DalOptionEntry& row : kOptions)
    if (row.value == value) return &row;
  // Callers must test for null before using the row. dalOptionOfRecord does so by leaving its
  // option buffer empty, which it then reports as a missing option string. No default row stands
  // in for an unknown value, so it can't be mistaken for a real option.
  return nullptr;
}
