// Generated XPS packages for the host's tests and benchmark: pages with shared
// PNG images, job, document and page tickets, optionally written as interleaved
// pieces.
#pragma once

#include <string>

struct XpsFixtureOptions {
  int documents = 1;
  int pagesPerDocument = 3;
  int images = 2;           // shared among the pages
  int imageSize = 64;       // pixels per side
  bool interleaved = false; // pages as pieces, the pieces of two pages interleaved
};

// Writes the package; answers false with *error on failure.
bool WriteXpsFixture(const std::string& path, const XpsFixtureOptions& options, std::string* error);
