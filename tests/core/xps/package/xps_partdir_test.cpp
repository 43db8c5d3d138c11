/*
 * Checks how package parts are named, filed and found. The name tests cover the pure helpers:
 * splitting off a piece suffix, hashing without regard to ASCII case, choosing a bucket, combining
 * paths and trimming. The directory tests open fixture archives from memory and pull parts in
 * through requests, which read the package only as far as needed, while a find looks only at what
 * is already filed. Parts are reference counted, so each successful find or request must be
 * matched by a release. Result codes are compared as plain numbers; 33 is the answer when a part
 * is not there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/xps/package/xps_part.h"
#include "core/xps/package/xps_zip.h"
#include "platform/heap.h"
#include "tests/core/xps/xps_test_support.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  return XPSTestLoadFile(std::string(XPS_FIXTURE_DIR) + "/" + name);
}

TEST(XPSPartNames, BaseLength) {
  // The length is that of the name without its piece suffix, and the slash before the bracket goes
  // too: "/a/b.fpage/[12].LAST.PIECE" gives 10 and piece 12. Without a valid suffix the length is
  // that of the whole name and the piece is -1.
  struct Row {
    const char* name;
    uint32_t length;
    int32_t piece;
  } rows[] = {
      {"/a/b.fpage/[0].piece", 10, 0},
      {"/a/b.fpage/[12].LAST.PIECE", 10, 12},
      {"/a/[x].piece", 12, -1},
      {"/[0].piece", 10, -1},  // ten characters or fewer never have a suffix
      {"/[10].piece", 0, 10},
      {"ab/[].piece", 11, -1},
      {"ab/[3].PIECE", 2, 3},
      {"ab/[3].Last.piece", 2, 3},
      {"ab/[007].piece", 2, 7},
      {"ab[3].piece", 11, -1},     // no slash before the bracket
      {"ab/[3]x.piece", 13, -1},   // no closing bracket before the dot
      {"ab/[3].pieces", 13, -1},
      {"x/[1048575].piece", 1, 0xFFFFF},      // the highest piece number
      {"x/[1048576].piece", 17, -1},          // above it: no suffix
      {"x/[99999999999].piece", 21, -1},      // would overflow
      {"x/[000000000000001].piece", 1, 1},    // leading zeros are fine
      {"Documents/1/Pages/1.fpage", 25, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 99 occurs in no row, so the -1 for no suffix must really have been written.
    int32_t piece = 99;
    EXPECT_EQ(XPSPartNameBaseLength(r.name, &piece), r.length);
    EXPECT_EQ(piece, r.piece);
    EXPECT_EQ(XPSPartNameBaseLength(r.name, nullptr), r.length);
  }
  bool last = false;
  int32_t piece;
  XPSPartNameSplitPiece("ab/[3].Last.piece", &piece, &last);
  EXPECT_TRUE(last);
  // last is still true from the call before, so this also proves that the flag is cleared and not
  // only set.
  XPSPartNameSplitPiece("ab/[3].piece", &piece, &last);
  EXPECT_FALSE(last);
}

// CRC-32 (the zip polynomial), bit by bit: independent of zlib.
uint32_t ReferenceCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The inner negation gives all ones when the low bit is set and zero otherwise, so the
    // polynomial is mixed in without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Upper-cases ASCII letters only, as Python's bytes.upper does.
std::string UpperBytes(std::string s) {
  for (char& c : s) {
    // Bytes of multi-byte UTF-8 characters lie outside a to z whether char is signed or not, so
    // they pass through unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

TEST(XPSPartNames, HashIsCrcOfUpperCasedBytes) {
  const std::string name33 = "documents/1/pages/page0001.fpage!";
  ASSERT_EQ(name33.size(), 33u);
  EXPECT_EQ(XPSPartNameHash(name33.data(), 33), ReferenceCrc(UpperBytes(name33)));
  // An empty name leaves the start value as it is, and its complement is 0.
  EXPECT_EQ(XPSPartNameHash(name33.data(), 0), 0u);
  // Known answer: zlib.crc32(b"[CONTENT_TYPES].XML").
  EXPECT_EQ(XPSPartNameHash("[Content_Types].xml", 19), ReferenceCrc("[CONTENT_TYPES].XML"));
  // The fixed seed repeats the same names on each run. Up to 90 picks of one to three bytes give
  // lengths from 1 to 270, which covers both short names and long ones with odd tails.
  std::mt19937 rng(7);
  const char* letters[] = {"a", "B", "z", "/", ".", "_", "0", "\xC3\xA9", "\xC3\x89", "\xE2\x82\xAC", "[", "]"};
  for (int i = 0; i < 300; ++i) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 90);
    for (int k = 0; k < n; ++k) name += letters[rng() % 12];
    ASSERT_EQ(XPSPartNameHash(name.data(), static_cast<uint32_t>(name.size())), ReferenceCrc(UpperBytes(name)))
        << name;
  }
  // Non-ASCII letters are not folded: é and É hash apart.
  EXPECT_NE(XPSPartNameHash("\xC3\xA9", 2), XPSPartNameHash("\xC3\x89", 2));
  // Pieces hash like their part.
  EXPECT_EQ(XPSPartNameBaseHash("Doc/[3].piece"), XPSPartNameBaseHash("DOC"));
  // The multiplication adds all four bytes into the top byte, and the shift brings that sum down
  // modulo 256, so a bucket number lies between 0 and 255.
  EXPECT_EQ(XPSPartBucket(0x01020304u), ((0x01020304u * 0x01010101u) >> 24));
  EXPECT_EQ(XPSPartBucket(0x01020304u), 10u);  // 1 + 2 + 3 + 4
}

TEST(XPSPartNames, PathCombine) {
  // The last segment of the base is replaced by the uri, while a uri with a leading slash starts
  // at the root; results carry no leading slash. Climbing above the root is tolerated for a
  // relative uri ("../../../../x" gives "x") but yields null for an absolute one ("/../b"). A base
  // inside _rels resolves against the folder above it. A "." or ".." at the very end stays as
  // text.
  struct Row {
    const char* base;
    const char* uri;
    const char* expected;  // null: no result
  } rows[] = {
      {"Documents/1/Pages/1.fpage", "../Resources/font.odttf", "Documents/1/Resources/font.odttf"},
      {"Documents/1/Pages/1.fpage", "/Resources/font.odttf", "Resources/font.odttf"},
      {"Documents/1/Pages/1.fpage", "a/./b/../c", "Documents/1/Pages/a/c"},
      {"Documents/1/Pages/1.fpage", "../../../../x", "x"},
      {"Documents/1/_rels/FixedDocument.fdoc.rels", "Pages/1.fpage", "Documents/1/Pages/1.fpage"},
      {"a/b/c", "/../b", nullptr},
      {"_rels/.rels", "FixedDocumentSequence.fdseq", "FixedDocumentSequence.fdseq"},
      {"", "/FixedDocumentSequence.fdseq", "FixedDocumentSequence.fdseq"},
      {"a/b/c", "x/y/../../z", "a/b/z"},
      {"a/b/c", "ab./.b/../x", "a/b/ab./x"},
      {"a/b/c", "ab./.b", "a/b/ab./.b"},
      {"a/b/c", "x/.", "a/b/x/."},
      {"a/b/c", "x/..", "a/b/x/.."},
      {"a/b/c", "plain.xml", "a/b/plain.xml"},
      {"c", "d", "d"},
      {"a/b/c", "/x/../../y", nullptr},
      {"a/b/c", "/x/./y", "x/y"},
      {nullptr, "/x", "x"},
  };
  XPSTestPackage p;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.base ? r.base : "(null)") + " + " + r.uri);
    char* out = XPSPathCombine(&p.ctx, r.base, r.uri);
    if (!r.expected) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, r.expected);
    // Allocated at its exact size.
    EXPECT_EQ(reinterpret_cast<PMBlockHeader*>(out)[-1].size, std::strlen(r.expected) + 1);
    CoreHeapFree(out);
  }
}

TEST(XPSPartNames, TrimWhitespace) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"\t 300 \r\n", "300"}, {"", ""}, {" \t\r\n\f", ""}, {"a b", "a b"}, {"x", "x"}};
  for (const Row& r : rows) {
    // Trimming works inside the buffer and may return a pointer into its middle, so each row needs
    // a writable copy that outlives the check.
    std::string buffer = r.in;
    EXPECT_STREQ(XPSTrimWhitespace(buffer.data()), r.out);
  }
}

// Leaves the link alone, so the part stays with the directory.
int32_t TakeNothing(void*, XPSPart**) { return 0; }

TEST(XPSPartDirectory, CaseInsensitiveFindRequestRemove) {
  std::vector<uint8_t> data = Fixture("stored.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size(), {}), 0);
  XPSPart* part = nullptr;
  // Nothing has been read from the package yet, so a find misses the part that the request below
  // brings in.
  EXPECT_EQ(XPSPartDirectoryFind(p.dir, "BIG.BIN", &part), 33);
  EXPECT_EQ(part, nullptr);
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "Big.Bin", &part), 0);
  EXPECT_STREQ(XPSPartName(part), "big.bin");
  // One reference belongs to the directory and one to the caller.
  EXPECT_EQ(part->ref.refCount, 2);
  XPSPart* same = nullptr;
  ASSERT_EQ(XPSPartDirectoryFind(p.dir, "BIG.bin", &same), 0);
  EXPECT_EQ(same, part);
  XPSRelease(same);
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "[CONTENT_TYPES].XML", &same), 0);
  XPSRelease(same);
  EXPECT_EQ(XPSPartDirectoryRemove(p.dir, "bIG.BIN"), 0);
  EXPECT_EQ(part->ref.refCount, 1);  // lives on with its holder
  EXPECT_EQ(XPSPartDirectoryRemove(p.dir, "big.bin"), 33);
  EXPECT_EQ(XPSPartDirectoryFind(p.dir, "big.bin", &same), 33);
  XPSRelease(part);
  // A missing name reads the whole rest of the package, then answers 33.
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, "missing", &part), 33);
  ASSERT_EQ(XPSPartDirectoryFind(p.dir, "TEXT.TXT", &part), 0);
  XPSRelease(part);
  // A null name asks for whichever part arrives next. Once the package is used up the answer stays
  // 33, however often it is asked.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 33);
}

TEST(XPSPartDirectory, ArrivalCallbackOnce) {
  XPSTestPackage p;
  std::vector<uint8_t> data = Fixture("dupes.zip");
  ASSERT_EQ(p.OpenMemory(data.data(), data.size(), {}), 0);
  EXPECT_EQ(XPSPartDirectorySetArrivalCallback(p.dir, TakeNothing, nullptr), 0);
  // A second callback is refused with 25 while one is set. Passing null clears it, after which
  // setting one works again.
  EXPECT_EQ(XPSPartDirectorySetArrivalCallback(p.dir, TakeNothing, nullptr), 25);
  EXPECT_EQ(XPSPartDirectorySetArrivalCallback(p.dir, nullptr, nullptr), 0);
  EXPECT_EQ(XPSPartDirectorySetArrivalCallback(p.dir, TakeNothing, nullptr), 0);
}

// Setting the link to null tells the directory that the part is taken. Its reference moves to the
// vector, and the test must release it.
int32_t TakeEverything(void* argument, XPSPart** link) {
  static_cast<std::vector<XPSPart*>*>(argument)->push_back(*link);
  *link = nullptr;
  return 0;
}

// Drops the part itself before failing. The 19 comes back from the request during which the part
// arrived.
int32_t Refuse(void*, XPSPart** link) {
  XPSRelease(*link);
  *link = nullptr;
  return 19;
}

TEST(XPSPartDirectory, CallbackMayTakeOrFail) {
  std::vector<uint8_t> data = Fixture("dupes.zip");
  {
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size(), {}), 0);
    std::vector<XPSPart*> taken;
    XPSPartDirectorySetArrivalCallback(p.dir, TakeEverything, &taken);
    XPSPart* part = nullptr;
    // Success without a part: one did arrive, but the callback kept it and there is nothing to
    // hand out.
    EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 0);
    EXPECT_EQ(part, nullptr);  // taken by the callback
    // Looking for a name reads to the end of the package. Since every arrival was taken, nothing
    // was filed under it, and the vector holds all three parts.
    EXPECT_EQ(XPSInputDirectoryRequest(p.dir, "doc.xml", &part), 33);
    EXPECT_EQ(taken.size(), 3u);
    for (XPSPart* t : taken) XPSRelease(t);
  }
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size(), {}), 0);
  XPSPartDirectorySetArrivalCallback(p.dir, Refuse, nullptr);
  XPSPart* part = nullptr;
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, "doc.xml", &part), 19);
  EXPECT_EQ(part, nullptr);
}

// Snapshot of every filed part: name and bytes.
std::vector<std::pair<std::string, std::string>> Snapshot(XPSPartDirectory* dir) {
  std::vector<std::pair<std::string, std::string>> out;
  // Walks the bucket chains in order, so comparing two snapshots also notices a part that changed
  // its bucket or its place in the chain.
  for (XPSPart* head : dir->buckets) {
    for (XPSPart* p = head; p; p = p->bucketNext) {
      std::string bytes;
      EXPECT_EQ(XPSTestReadPart(p, &bytes), 0);
      out.emplace_back(XPSPartName(p), bytes);
    }
  }
  return out;
}

TEST(XPSPartDirectory, ReclaimKeepsEveryPartAndMovesNoHeldOne) {
  for (const char* name : {"deflated_dd.zip", "interleaved_20.zip", "stored.zip"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Fixture(name);
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size(), {}), 0);
    XPSPart* held = nullptr;
    // This reference is kept through all reclaims below, which makes it the part that must not
    // move.
    ASSERT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &held), 0);
    ASSERT_NE(held, nullptr);
    std::string heldBytes;
    ASSERT_EQ(XPSTestReadPart(held, &heldBytes), 0);
    for (;;) {
      XPSPart* part = nullptr;
      int32_t rc = XPSInputDirectoryRequest(p.dir, nullptr, &part);
      // Released at once, so that apart from the held part only the directory refers to the parts,
      // leaving the reclaim free to work on them.
      XPSRelease(part);
      if (rc != 0) break;
      // Called directly between reads.
      auto before = Snapshot(p.dir);
      EXPECT_EQ(XPSPartDirectoryReclaim(p.dir), 1);
      EXPECT_EQ(Snapshot(p.dir), before);
    }
    auto before = Snapshot(p.dir);
    // Run by a real failed allocation.
    KeshHeapFailAfter(p.heap, 0);
    EXPECT_EQ(CoreHeapAlloc(&p.ctx, 64, PM_CLASS_XPS, PM_HERE), nullptr);
    // Failures are switched off before the next snapshot, because opening and reading parts may
    // allocate as well.
    KeshHeapFailAfter(p.heap, -1);
    EXPECT_EQ(Snapshot(p.dir), before);
    // The held part stayed where it was, whole.
    std::string again;
    ASSERT_EQ(XPSTestReadPart(held, &again), 0);
    EXPECT_EQ(again, heldBytes);
    XPSPart* found = nullptr;
    // The part must also still be linked under its name, not merely readable through the old
    // pointer.
    ASSERT_EQ(XPSPartDirectoryFind(p.dir, XPSPartName(held), &found), 0);
    XPSRelease(found);
    XPSRelease(held);
  }
}

}  // namespace
