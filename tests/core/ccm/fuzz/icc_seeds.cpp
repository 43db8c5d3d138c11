// Writes the generated seed profiles of the ICC fuzz target into a folder:
//   icc_seeds <folder>
#include <cstdio>
#include <string>

#include "tests/core/ccm/icctest.h"

// Generates all seeds in memory, then writes them one by one. The folder must already exist, as
// fopen does not create it. Returns 2 for a wrong argument count and 1 at the first file that
// fails, leaving earlier files in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const double g[3] = {2.2, 2.2, 2.2};
  // Two linear channels and one with gamma 2.2, so that the curves differ between channels.
  const double blue[3] = {1.0, 1.0, 2.2};
  struct Seed {
    const char* name;
    Bytes data;
  } seeds[] = {
      {"monitor-rgb.icc", GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), false, false)},
      {"monitor-blue.icc", GenMatrixTRC(cmsSigDisplayClass, 4.3, blue, *cmsD50_xyY(), false, false)},
      {"monitor-lut.icc", GenMatrixTRC(cmsSigDisplayClass, 2.1, g, *cmsD50_xyY(), true, true)},
      {"printer-cmyk-mft2.icc", GenPrinterCMYK(5, false, false)},
      {"printer-cmyk-mft1.icc", GenPrinterCMYK(5, true, true)},
      {"printer-cmyk-v4.icc", GenPrinterCMYK(5, false, false, 4.3)},
      {"printer-rgb-matrix.icc", GenPrinterV4Matrix()},
      {"printer-gray-lab.icc", GenGray(cmsSigOutputClass, cmsSigLabData, 1.8)},
      {"scanner-gray.icc", GenGray(cmsSigInputClass, cmsSigXYZData, 1.8)},
      {"scanner-rgb-lut.icc", GenLutProfile(cmsSigInputClass, cmsSigRgbData, false)},
      {"scanner-cmyk-lut.icc", GenLutProfile(cmsSigInputClass, cmsSigCmykData, false)},
  };
  for (const Seed& s : seeds) {
    std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed open short-circuits, so fwrite never gets a null stream; a short write counts as
    // failure too.
    if (!f || std::fwrite(s.data.data(), 1, s.data.size(), f) != s.data.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
