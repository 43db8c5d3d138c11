// Replays the fuzz target's seeds and a batch of generated inputs, so the
// ordinary test build exercises the same checks as the fuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/diag.h"

// Linked in from the fuzz target. It reports a broken check by calling abort, so a failure ends
// the whole test program instead of marking one test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Quiet(void*, const char*) {}

TEST(KmwsFuzzReplay, Seeds) {
  KeshDiagSetSink(Quiet, nullptr);
  size_t count = 0;
  // The path is relative, so the test must run from the source root.
  for (const auto& entry : std::filesystem::directory_iterator("tests/filters/output/fuzz_seeds")) {
    std::ifstream f(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  }
  KeshDiagSetSink(nullptr, nullptr);
  // An empty seed folder would otherwise pass without checking anything.
  EXPECT_GT(count, 0u);
}

TEST(KmwsFuzzReplay, GeneratedInputs) {
  KeshDiagSetSink(Quiet, nullptr);
  std::mt19937 rng(2026);
  for (int i = 0; i < 3000; ++i) {
    // The target ignores inputs under 5 bytes.
    std::vector<uint8_t> bytes(5 + rng() % 3000);
    const int style = static_cast<int>(rng() % 3);
    for (auto& b : bytes) b = style == 0 ? static_cast<uint8_t>(rng()) : style == 1 ? (rng() % 4 ? 0 : static_cast<uint8_t>(rng())) : static_cast<uint8_t>(rng() % 3);
    // Overrides the coder choice, giving each of the three coders 1000 inputs.
    bytes[0] = static_cast<uint8_t>(i % 3);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  KeshDiagSetSink(nullptr, nullptr);
}

}  // namespace
