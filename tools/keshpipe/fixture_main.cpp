// keshpipe-fixture: writes a generated XPS package (pages with shared images and
// tickets) for benchmarks and manual runs.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/keshpipe/xpsfixture.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: keshpipe-fixture out.xps [pages [images [image-size]]]\n");
    return 2;
  }
  XpsFixtureOptions o;
  if (argc > 2) o.pagesPerDocument = std::atoi(argv[2]);
  if (argc > 3) o.images = std::atoi(argv[3]);
  if (argc > 4) o.imageSize = std::atoi(argv[4]);
  if (o.pagesPerDocument < 1 || o.images < 0 || o.imageSize < 1) {
    std::fprintf(stderr, "keshpipe-fixture: pages >= 1, images >= 0, image size >= 1\n");
    return 2;
  }
  std::string error;
  if (!WriteXpsFixture(argv[1], o, &error)) {
    std::fprintf(stderr, "keshpipe-fixture: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
