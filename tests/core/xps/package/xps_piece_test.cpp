/*
 * Checks parts that are stored in the package as numbered pieces and handed out as one. Arriving
 * pieces are collected in a single part filed under the base name, and a request returns that part
 * as soon as its first piece is there. Asking for its size or reading its stream then pulls
 * further pieces from the package through the directory. The tests cast to XPSPiecePart and
 * XPSPieceStream to look at the piece table and the bytes still outstanding. They also cover a
 * missing last piece, duplicates, numbers out of range and a directory released before its part.
 */
#include "core/xps/package/xps_piece.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "tests/core/xps/xps_test_support.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  return XPSTestLoadFile(std::string(XPS_FIXTURE_DIR) + "/" + name);
}

std::string FixtureText(const std::string& name) {
  std::vector<uint8_t> b = Fixture(name);
  return std::string(b.begin(), b.end());
}

// Requests a part by name and reads it whole.
int32_t ReadNamed(XPSTestPackage& p, const char* name, std::string* out, XPSPart** keep = nullptr) {
  XPSPart* part = nullptr;
  int32_t rc = XPSInputDirectoryRequest(p.dir, name, &part);
  if (rc != 0) return rc;
  rc = XPSTestReadPart(part, out);
  // The caller gets the reference even when the read failed, and must then release the part
  // itself.
  if (keep) {
    *keep = part;
  } else {
    XPSRelease(part);
  }
  return rc;
}

TEST(XPSPieces, ReassembleInAnyArrivalOrder) {
  struct Row {
    const char* fixture;
    const char* part;
    const char* source;
  } rows[] = {
      {"interleaved_012.zip", "Documents/1/Pages/1.fpage", "pieces_src.bin"},
      {"interleaved_102.zip", "documents/1/pages/1.FPAGE", "pieces_src.bin"},
      {"interleaved_20.zip", "big/part.bin", "pieces_src.bin"},
      {"interleaved_ct.zip", "[Content_Types].xml", "ct_src.xml"},
      {"interleaved_ct.zip", "_rels/.rels", "rels_src.xml"},
  };
  for (const Row& r : rows) {
    // Chunks of 7 bytes split headers, names and data across many reads of the host stream, while
    // 0x8000 hands over large runs at once. Both must give the same bytes.
    for (uint32_t chunk : {7u, 0x8000u}) {
      SCOPED_TRACE(std::string(r.fixture) + " " + r.part + " chunk " + std::to_string(chunk));
      std::vector<uint8_t> data = Fixture(r.fixture);
      XPSTestPackage p;
      XPSHostStreamOptions o;
      o.chunkSize = chunk;
      ASSERT_EQ(p.OpenMemory(data.data(), data.size(), o), 0);
      std::string bytes;
      XPSPart* part = nullptr;
      ASSERT_EQ(ReadNamed(p, r.part, &bytes, &part), 0);
      EXPECT_EQ(bytes, FixtureText(r.source));
      EXPECT_EQ(XPSPartSize(part), bytes.size());
      EXPECT_TRUE(XPSIsPiecePart(part));
      XPSRelease(part);
    }
  }
}

TEST(XPSPieces, TwentyPiecesUseASecondChunk) {
  std::vector<uint8_t> data = Fixture("interleaved_20.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "big/part.bin", &part), 0);
  auto* pp = reinterpret_cast<XPSPiecePart*>(part);
  EXPECT_EQ(pp->pieceCount, 1);  // returned as soon as its first piece arrived
  XPSPart* other = nullptr;
  // A piece is not filed under its own name; only the joined part can be found.
  EXPECT_EQ(XPSPartDirectoryFind(p.dir, "big/part.bin/[0].piece", &other), 33);
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "big/part.bin", &other), 0);
  EXPECT_EQ(other, part);
  XPSRelease(other);
  EXPECT_EQ(XPSPartSize(part), 90000u);  // reads every piece
  EXPECT_EQ(pp->pieceCount, 20);
  // The table built into the part does not hold all 20 pieces, so one further chunk has been
  // added.
  EXPECT_EQ(XPSPieceExtraChunks(pp), 1);
  EXPECT_TRUE(pp->lastFlag);
  XPSRelease(part);
}

TEST(XPSPieces, PieceOfAnOrdinaryPartIsAnIncorrectDataType) {
  std::vector<uint8_t> data = Fixture("piece_after_part.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 0);
  XPSRelease(part);
  // The ordinary part came first, so the piece that belongs to the same name is refused with 20.
  // The part already filed must stay intact, which the read below confirms.
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 20);
  EXPECT_EQ(part, nullptr);
  std::string bytes;
  EXPECT_EQ(ReadNamed(p, "AB", &bytes), 0);
  EXPECT_EQ(bytes, "ordinary");
}

TEST(XPSPieces, SizeWithoutLastPieceIsZero) {
  std::vector<uint8_t> data = Fixture("piece_no_last.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "p", &part), 0);
  // Without a last piece the full length cannot be known, and 0 is answered instead of a partial
  // sum.
  EXPECT_EQ(XPSPartSize(part), 0u);
  XPSRelease(part);
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 33);
  // Its stream hands out the pieces at hand, then fails: the rest cannot come.
  std::string bytes;
  XPSPart* again = nullptr;
  ASSERT_EQ(XPSPartDirectoryFind(p.dir, "p", &again), 0);
  // The error comes only after the bytes at hand, so the text is complete up to the gap.
  EXPECT_EQ(XPSTestReadPart(again, &bytes), 33);
  EXPECT_EQ(bytes, "zeroone");
  // Sealed, the pieces at hand are the whole part.
  int32_t next = 0;
  // The first seal reports the number after the last piece present: 0 and 1 are there, so 2.
  // Sealing again succeeds too, but reports -1 because there is nothing left to close.
  EXPECT_EQ(XPSPieceSeal(again, &next), 0);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(XPSPieceSeal(again, &next), 0);
  EXPECT_EQ(next, -1);
  bytes.clear();
  EXPECT_EQ(XPSTestReadPart(again, &bytes), 0);
  EXPECT_EQ(bytes, "zeroone");
  EXPECT_EQ(XPSPartSize(again), 7u);
  XPSRelease(again);
}

TEST(XPSPieces, SealRefusesOrdinaryParts) {
  std::vector<uint8_t> data = Fixture("dupes.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 0);
  // Preset to 5, so the -1 shows that the output is written on refusal as well.
  int32_t next = 5;
  EXPECT_EQ(XPSPieceSeal(part, &next), 20);
  EXPECT_EQ(next, -1);
  XPSRelease(part);
}

// Requesting from pieces 0 and 1, then consuming part of piece 0's bytes,
// consumes only from piece 0; a rewind hands out again from the mark.
TEST(XPSPieces, ConsumeAcrossPieces) {
  std::vector<uint8_t> data = Fixture("interleaved_012.zip");
  const std::string src = FixtureText("pieces_src.bin");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "Documents/1/Pages/1.fpage", &part), 0);
  XPSInputStream* s = nullptr;
  ASSERT_EQ(XPSPartOpenStream(part, &s), 0);
  auto* ps = reinterpret_cast<XPSPieceStream*>(s);
  const uint8_t* d;
  uint32_t n0, n1;
  // A request hands out bytes without consuming them. Each piece counts its own in outstanding
  // until a consume settles them, oldest piece first.
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n0), 0);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(d), n0), src.substr(0, n0));
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n1), 0);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(d), n1), src.substr(n0, n1));
  EXPECT_EQ(ps->current, 1);
  EXPECT_EQ(ps->entries.entry[0].outstanding, n0);
  EXPECT_EQ(ps->entries.entry[1].outstanding, n1);
  // The 100 bytes come off piece 0 alone. It still has n0 - 100 outstanding, so firstOpen stays at
  // 0 although the stream is already reading piece 1.
  ASSERT_EQ(XPSInputStreamConsume(s, 100), 0);
  EXPECT_EQ(ps->firstOpen, 0);
  EXPECT_EQ(ps->entries.entry[0].outstanding, n0 - 100);
  EXPECT_EQ(ps->entries.entry[1].outstanding, n1);
  // Gives back everything handed out but not consumed, across both pieces, so the next read starts
  // at byte 100 of the joined text.
  ASSERT_EQ(XPSInputStreamConsume(s, XPS_CONSUME_REWIND), 0);
  std::string rest;
  ASSERT_EQ(XPSTestReadStream(s, &rest), 0);
  EXPECT_EQ(rest, src.substr(100));
  // More than was handed out is refused.
  EXPECT_EQ(XPSInputStreamConsume(s, 1), 21);
  XPSRelease(s);
  XPSRelease(part);
}

TEST(XPSPieces, BoundedNumbersAndDuplicates) {
  {
    std::vector<uint8_t> data = Fixture("piece_bignum.zip");
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
    XPSPart* part = nullptr;
    // The missing name makes the directory read the whole package, so that every part is filed
    // before the finds below.
    EXPECT_EQ(XPSInputDirectoryRequest(p.dir, "missing", &part), 33);
    // Filed under their own names.
    for (const char* name : {"x/[99999999999].piece", "z/[1048576].piece"}) {
      // The highest piece number is 0xFFFFF, which is 1048575. Both names lie above it, so their
      // suffix does not count and they become ordinary parts.
      ASSERT_EQ(XPSPartDirectoryFind(p.dir, name, &part), 0) << name;
      EXPECT_FALSE(XPSIsPiecePart(part));
      XPSRelease(part);
    }
    // The highest piece number costs one table chunk.
    ASSERT_EQ(XPSPartDirectoryFind(p.dir, "y", &part), 0);
    ASSERT_TRUE(XPSIsPiecePart(part));
    EXPECT_EQ(XPSPieceExtraChunks(reinterpret_cast<XPSPiecePart*>(part)), 1);
    // pieceCount is the highest number seen plus one, 0xFFFFF + 1, and not the count of pieces
    // that arrived.
    EXPECT_EQ(reinterpret_cast<XPSPiecePart*>(part)->pieceCount, 0x100000);
    EXPECT_EQ(XPSPartSize(part), 0u);  // pieces 0 .. 0xFFFFE never arrive
    XPSRelease(part);
    p.Close();
    // With the package closed no block may remain, which shows that the sparse piece table was
    // released too.
    EXPECT_EQ(KeshHeapBlocksInUse(p.heap), 0u);
  }
  {
    std::vector<uint8_t> data = Fixture("piece_dup.zip");
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
    XPSPart* part = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 0);
    XPSRelease(part);
    // The first request delivered piece 0, and this one meets the same piece again and stops with
    // 12. The package stays usable, and the named read below goes on to the last piece.
    EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 12);
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back(),
              "(12:The XPS container is not correct): Found duplicate part name \"d/[0].piece\" and \"d/[0].piece\"");
    std::string bytes;
    EXPECT_EQ(ReadNamed(p, "d", &bytes), 0);
    EXPECT_EQ(bytes, "first-end");  // the first piece stays
    p.Close();
    EXPECT_EQ(KeshHeapBlocksInUse(p.heap), 0u);
  }
  {
    std::vector<uint8_t> data = Fixture("piece_case.zip");
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
    std::string bytes;
    EXPECT_EQ(ReadNamed(p, "M", &bytes), 0);
    EXPECT_EQ(bytes, "upper-last");
  }
}

// Interleaved parts that outlive the directory read what they hold.
TEST(XPSPieces, PartOutlivesItsDirectory) {
  std::vector<uint8_t> data = Fixture("piece_no_last.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  // The request stops at the first piece, so the part holds only "zero" when its directory goes
  // away.
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "p", &part), 0);
  XPSRelease(p.dir);
  // Cleared because the reference is already given up and the package helper must not release it
  // again.
  p.dir = nullptr;
  std::string bytes;
  // Without the directory no further piece can be fetched. The read hands out what is held and
  // then fails with 33, although the package does contain a second piece.
  EXPECT_EQ(XPSTestReadPart(part, &bytes), 33);
  EXPECT_EQ(bytes, "zero");
  XPSRelease(part);
}

}  // namespace
