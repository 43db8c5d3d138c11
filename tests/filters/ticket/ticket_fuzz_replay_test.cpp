// Replays the fuzz entry over the fixture tickets and damaged variants of them,
// and feeds a ticket nested 100,000 elements deep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/psc.h"
#include "filters/ticket/pt.h"
#include "platform/pipelinehost.h"

// Runs the fuzz entry as an ordinary gtest over whole, cut, byte-flipped and widened fixture
// tickets, which succeeds if no input crashes it. A second test calls the ticket parser directly
// with extreme nesting and expects a failure code. Fixture paths are relative, so the tests must
// start in the directory that holds tests/.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void feed(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(TicketFuzzReplay, SeedsAndTheirDamagedVariants) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator("tests/filters/ticket/fixtures")) {
    std::string seed = slurp(entry.path());
    ++seeds;
    feed(seed);
    // Cut lengths 0, 7, 14 and so on alternate between even and odd, so the entry, which picks its
    // scope from size % 2, parses prefixes under both scopes.
    for (size_t cut = 0; cut < seed.size(); cut += 7) feed(seed.substr(0, cut));
    std::string flipped = seed;
    for (size_t i = 0; i < flipped.size(); i += 13) flipped[i] = char(flipped[i] ^ 0x5A);
    feed(flipped);
    // As UTF-16: judged Unicode by the statistical test, used unconverted.
    std::string wide;
    for (char c : seed) wide += c, wide += '\0';
    feed(wide);
  }
  EXPECT_GE(seeds, 8);
  feed(std::string());
  feed(std::string(1, '<'));
  feed(std::string("\xEF\xBB\xBF<a/>", 7));
}

TEST(TicketFuzzReplay, DeeplyNestedTicketIsRefusedWithoutCrash) {
  std::string text = "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                     "printschemaframework\">";
  for (int i = 0; i < 100000; ++i) text += "<psf:Feature name=\"a\">";
  for (int i = 0; i < 100000; ++i) text += "</psf:Feature>";
  text += "</psf:PrintTicket>";
  CPropertyMan* store = ptCreateStore();
  ASSERT_NE(store, nullptr);
  // The size passed counts the terminating NUL that c_str() guarantees.
  EXPECT_TRUE(FAILED(keshticket::ptEnumPrintTicket(PT_SCOPE_JOB, text.c_str(), text.size() + 1, store)));
  store->RemoveScope(PT_SCOPE_ANYPAGE);
  delete store;
}

}  // namespace
