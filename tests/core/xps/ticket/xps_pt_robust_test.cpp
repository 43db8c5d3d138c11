// Damaged tickets and failing allocations: every truncation of real and
// generated tickets, and a failure at every allocation of a parse, ends with a
// result, never a crash, and leaves nothing behind once the job level ends.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/heap.h"
#include "tests/core/xps/xps_pt_support.h"
#include "tests/needs.h"

namespace {

// Collects what `unzip -p` writes to its standard output. The exit status from pclose is not
// looked at, so a failed start and a part that yields no bytes both come back as an empty string,
// and the caller has to test for that.
std::string Unzip(const char* package, const char* part) {
  std::string out;
  if (FILE* f = popen((std::string("unzip -p ") + package + " " + part).c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The two tickets of a real package.
std::vector<std::string> CorpusTickets() {
  const std::string mb06 = kesh_test::CorpusPath("xps/mb06.xps");
  std::vector<std::string> t = {Unzip(mb06.c_str(), "Resources/Job_PT.xml"),
                                Unzip(mb06.c_str(), "Resources/Document1_PT.xml")};
  // An empty ticket would let the truncation loop run once, at cut 0, and pass without having
  // tested anything.
  for (const std::string& s : t) EXPECT_FALSE(s.empty());
  return t;
}

// A generated ticket with every kind of content the parse keeps.
std::vector<std::string> GeneratedTickets() {
  return {
      XPSTestTicket(
          XPSTestParam("DocumentPageRanges", "1-3,5", "xsd:string") +
          XPSTestParam("PageDeviceColorSpaceProfileURI", "a.icc", "xsd:string") +
          XPSTestFeature("PageMediaSize", "PSCustomMediaSize",
                         XPSTestScored("PSWidth", "100000") + XPSTestScored("PSHeight", "100000")) +
          XPSTestFeature("PageMediaType", "Plain", XPSTestScored("Material", "psk:Paper", "xsd:QName")) +
          XPSTestFeature("PageScaling", "Custom", XPSTestScored("Scale", "50")) +
          "<psf:Property name='psk:JobOptimalDestinationProfile'><psf:Property name='psk:Profile'>"
          "<psf:Value>p</psf:Value></psf:Property></psf:Property>"),
  };
}

// Each cut gets a fresh environment, so a block left behind is charged to the cut that lost it.
// The bound is inclusive: cut 0 parses an empty text and the last cut parses the whole ticket.
void EveryTruncationEndsCleanly(const std::vector<std::string>& tickets) {
  for (const std::string& ticket : tickets) {
    for (size_t cut = 0; cut <= ticket.size(); ++cut) {
      XPSTicketEnv env;
      env.Begin(0);
      env.Parse(ticket.substr(0, cut));
      // Checked before Finish, because the parse itself must drop its tree, however early the text
      // broke off.
      EXPECT_EQ(env.settings->parseTree, nullptr) << cut;
      env.Finish(0);
      // The one block still in use is the settings record itself; anything above that was left by
      // the parse or by the job level.
      ASSERT_EQ(env.BlocksInUse(), 1u) << "cut at " << cut << "\n" << env.Messages();
    }
  }
}

// Moves the failure point one allocation further each round, n = 0, 1, 2 and so on, until a parse
// gets through untouched. The number of allocations therefore need not be known beforehand.
void EveryAllocationFailureEndsCleanly(const std::vector<std::string>& tickets) {
  for (const std::string& ticket : tickets) {
    for (long n = 0;; ++n) {
      XPSTicketEnv env;
      env.Begin(0);
      // Set after Begin and reset to -1 before Finish, so that the limit covers the parse alone.
      KeshHeapFailAfter(static_cast<HANDLE>(env.heap), n);
      int32_t r = env.Parse(ticket);
      KeshHeapFailAfter(static_cast<HANDLE>(env.heap), -1);
      env.Finish(0);
      ASSERT_EQ(env.BlocksInUse(), 1u) << "fail after " << n << "\n" << env.Messages();
      // A result of 0 is not enough to stop: a parse can return 0 and still have logged a message
      // with code 22, and then later failure points remain to be tried.
      if (r == 0 && !env.Logged("(22:")) break;
      // Keeps the loop from running forever if no round ever comes out clean.
      ASSERT_LT(n, 5000);
    }
  }
}

TEST(XPSTicketRobustness, EveryTruncationEndsCleanly) { EveryTruncationEndsCleanly(GeneratedTickets()); }

TEST(XPSTicketRobustness, EveryTruncationOfARealTicketEndsCleanly) {
  KESH_NEED_CORPUS("xps/mb06.xps");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  EveryTruncationEndsCleanly(CorpusTickets());
}

TEST(XPSTicketRobustness, EveryAllocationFailureEndsCleanly) {
  EveryAllocationFailureEndsCleanly(GeneratedTickets());
}

TEST(XPSTicketRobustness, EveryAllocationFailureOfARealTicketEndsCleanly) {
  KESH_NEED_CORPUS("xps/mb06.xps");
  KESH_NEED_TOOL(kesh_test::OnPath("unzip"), "unzip");
  EveryAllocationFailureEndsCleanly(CorpusTickets());
}

}  // namespace
