// Ghostscript's fill of one shape (1-bit PBM at 72 dpi, one device pixel a
// point): fill adjust 0 paints by pixel centres, 0.5 any part of a pixel.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/pdi/fill_support.h"
#include "tests/core/pdi/pbm_read.h"

// Runs Ghostscript on a page of one fill; the PBM's pixels, or empty.
inline std::vector<uint8_t> Ghostscript(const Shape& shape, int32_t rule, float adjust, int32_t w, int32_t h) {
  char dir[] = "/tmp/kesh-fill-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string ps = std::string(dir) + "/page.ps", pbm = std::string(dir) + "/page.pbm";
  {
    std::ofstream o(ps);
    o.precision(9);
    o << adjust << " " << adjust << " .setfilladjust2\nnewpath\n";
    for (const Contour& c : shape) {
      for (size_t i = 0; i < c.size(); ++i)
        o << c[i].x << " " << (h - double(c[i].y)) << (i ? " lineto\n" : " moveto\n");
      o << "closepath\n";
    }
    o << (rule ? "eofill" : "fill") << "\nshowpage\n";
  }
  const std::string cmd = "gs -dSAFER -dBATCH -dNOPAUSE -q -sDEVICE=pbmraw -r72 -g" + std::to_string(w) + "x" +
                          std::to_string(h) + " -sOutputFile=" + pbm + " " + ps + " >/dev/null 2>&1";
  std::vector<uint8_t> out;
  if (std::system(cmd.c_str()) == 0) out = ReadPbm(pbm, w, h);
  std::remove(ps.c_str());
  std::remove(pbm.c_str());
  rmdir(dir);
  return out;
}

