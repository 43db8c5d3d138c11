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
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(pbm, std::ios::binary);
    std::string magic, line;
    std::getline(in, magic);
    int32_t pw = 0, ph = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream(line) >> pw >> ph;
      break;
    }
    if (magic == "P4" && pw == w && ph == h) {
      const int32_t rb = (w + 7) / 8;
      std::vector<char> bits(size_t(rb) * h);
      in.read(bits.data(), std::streamsize(bits.size()));
      if (in) {
        out.resize(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) out[size_t(y) * w + x] = (uint8_t(bits[size_t(y) * rb + x / 8]) >> (7 - x % 8)) & 1;
      }
    }
  }
  std::remove(ps.c_str());
  std::remove(pbm.c_str());
  rmdir(dir);
  return out;
}

