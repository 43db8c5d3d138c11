// Replays the fuzz target's seeds: every file of the folders (or files) given,
// as it stands and behind each of a few chunk-size bytes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/core/xps/xps_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Adds a plain file as it is and descends into directories. A path that cannot be examined or
// opened is skipped without a message.
void Collect(const std::string& path, std::vector<std::string>* files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // Following these two entries would recurse without end.
    if (name == "." || name == "..") continue;
    Collect(path + "/" + name, files);
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) Collect(argv[i], &files);
  // readdir promises no order; sorting makes the replay order repeatable.
  std::sort(files.begin(), files.end());
  // An empty collection fails the run, so a wrong path cannot pass as a successful replay.
  if (files.empty()) {
    std::fprintf(stderr, "no seeds found\n");
    return 1;
  }
  for (const std::string& f : files) {
    std::vector<uint8_t> bytes = XPSTestLoadFile(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    for (uint8_t chunk : {0, 2, 6, 200, 255}) {
      // Inputs above 300000 bytes skip the small prefixes 0, 2 and 6 and run only with 200 and
      // 255.
      if (bytes.size() > 300000 && chunk < 200) continue;
      std::vector<uint8_t> prefixed;
      prefixed.reserve(bytes.size() + 1);
      prefixed.push_back(chunk);
      prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
      LLVMFuzzerTestOneInput(prefixed.data(), prefixed.size());
    }
  }
  std::printf("replayed %zu seeds\n", files.size());
  return 0;
}
