// What a test needs from outside the tree: the sample corpus and the reference
// tools (Ghostscript, mutool, fonts, profile packages, clang...). A test whose
// need is missing is reported by CTest as skipped, naming what is missing, and
// fails instead when KESH_REQUIRE_CORPUS=1 or KESH_REQUIRE_TOOLS=1 is set (CI
// sets both, so CI skips nothing). Tests run from the project root.
//
//   TEST(Suite, Case) {
//     KESH_NEED_CORPUS("xps/mb06.xps");              // a file or folder of the corpus
//     KESH_NEED_TOOL(kesh_test::OnPath("gs"), "gs");  // any condition, and its name
//     std::string path = kesh_test::CorpusPath("xps/mb06.xps");
//     ...
//   }
//
// Both macros return from the function they are in, so use them in the test
// body or in SetUp, never in a helper the test goes on after. Script, command
// and other program tests run through tests/needs.sh (kesh_add_script_test in
// cmake/Kesh.cmake).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kesh_test {

// The corpus folder: $KESH_CORPUS, else ../shared/corpus beside the checkout.
inline std::string CorpusDir() {
  const char* dir = std::getenv("KESH_CORPUS");
  return dir && *dir ? std::string(dir) : std::string("../shared/corpus");
}

// A file or folder of the corpus, e.g. CorpusPath("xps/mb06.xps").
inline std::string CorpusPath(std::string_view rel) { return CorpusDir() + "/" + std::string(rel); }

inline bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// True when the environment variable is set to 1.
inline bool Required(const char* var) {
  const char* v = std::getenv(var);
  return v && std::string_view(v) == "1";
}

// A program found on PATH (a name with a '/' is checked as it is).
inline bool OnPath(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return ::access(std::string(program).c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string full = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    if (::access(full.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

inline std::string MissingCorpusText(const std::string& path) {
  return "corpus not found: " + path +
         " (put it at ../shared/corpus beside the checkout or set KESH_CORPUS=DIR)";
}

inline std::string MissingToolText(std::string_view what) {
  return "reference tool not found: " + std::string(what) + " (scripts/install-deps.sh installs it)";
}

}  // namespace kesh_test

// Skips the test when the corpus file or folder REL is missing (fails it under
// KESH_REQUIRE_CORPUS=1).
#define KESH_NEED_CORPUS(rel)                                                                  \
  do {                                                                                         \
    const std::string kesh_need_path_ = ::kesh_test::CorpusPath(rel);                          \
    if (!::kesh_test::PathExists(kesh_need_path_)) {                                           \
      if (::kesh_test::Required("KESH_REQUIRE_CORPUS"))                                        \
        GTEST_FAIL() << ::kesh_test::MissingCorpusText(kesh_need_path_)                        \
                     << ", and KESH_REQUIRE_CORPUS=1";                                         \
      GTEST_SKIP() << ::kesh_test::MissingCorpusText(kesh_need_path_);                         \
    }                                                                                          \
  } while (0)

// Skips the test when PRESENT is false; WHAT names the missing tool, font or
// package (fails it under KESH_REQUIRE_TOOLS=1).
#define KESH_NEED_TOOL(present, what)                                                          \
  do {                                                                                         \
    if (!(present)) {                                                                          \
      if (::kesh_test::Required("KESH_REQUIRE_TOOLS"))                                         \
        GTEST_FAIL() << ::kesh_test::MissingToolText(what) << ", and KESH_REQUIRE_TOOLS=1";    \
      GTEST_SKIP() << ::kesh_test::MissingToolText(what);                                      \
    }                                                                                          \
  } while (0)
