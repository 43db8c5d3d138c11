#include "core/xps/package/xps_zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "tests/core/xps/xps_test_support.h"
#include "tests/needs.h"

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  std::vector<uint8_t> bytes = XPSTestLoadFile(std::string(XPS_FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(!bytes.empty() || name == "empty.zip") << name;
  return bytes;
}

std::vector<uint8_t> Corpus(const std::string& name) { return XPSTestLoadFile(kesh_test::CorpusPath(name)); }

XPSHostStreamOptions Chunks(uint32_t size, uint32_t first = 0) {
  XPSHostStreamOptions o;
  o.chunkSize = size;
  o.firstChunkSize = first;
  return o;
}

std::vector<std::string> Names(const XPSTestListing& l) {
  std::vector<std::string> names;
  for (const XPSTestEntry& e : l.entries) names.push_back(e.name);
  return names;
}

bool HasMessage(const XPSTestListing& l, const std::string& text) {
  for (const std::string& m : l.messages) {
    if (m == text) return true;
  }
  return false;
}

// Every fixture reads the same whatever the host stream's chunk size.
TEST(XPSZipReader, ChunkSizeDoesNotChangeTheListing) {
  const char* fixtures[] = {"stored.zip",       "deflated_dd.zip", "dd_fake_sig.zip",    "zip64_dd.zip",
                            "zipfz.zip",        "dupes.zip",       "method12.zip",       "dd_nosig.zip",
                            "dd64_highhalf.zip", "trailing.zip",   "interleaved_ct.zip", "trunc_deflate.zip"};
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Fixture(name);
    XPSTestListing whole = XPSTestListPackage(data);
    const bool small = data.size() < 5000;
    for (uint32_t chunk : {1u, 3u, 7u, 0x1000u}) {
      if (chunk < 7 && !small) continue;
      SCOPED_TRACE(chunk);
      XPSTestListing split = XPSTestListPackage(data, Chunks(chunk));
      EXPECT_EQ(split.entries, whole.entries);
      EXPECT_EQ(split.result, whole.result);
      EXPECT_EQ(split.messages, whole.messages);
    }
  }
}

// One split at every offset: headers, names, extra fields, both descriptor
// forms and the end record read the same as when they arrive whole.
TEST(XPSZipReader, EverySplitOffsetReadsLikeTheWhole) {
  for (const char* name : {"dd_fake_sig.zip", "zipfz.zip", "trailing.zip", "interleaved_ct.zip", "dupes.zip"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Fixture(name);
    XPSTestListing whole = XPSTestListPackage(data);
    for (uint32_t at = 1; at < data.size(); ++at) {
      XPSTestListing split = XPSTestListPackage(data, Chunks(XPS_HOST_CHUNK_MAX, at));
      ASSERT_EQ(split.entries, whole.entries) << "split at " << at;
      ASSERT_EQ(split.result, whole.result) << "split at " << at;
      if (whole.result == 33) {
        ASSERT_EQ(split.hostMark, whole.hostMark) << "split at " << at;
      }
    }
  }
  // The 24-byte descriptor form, split around each of its bytes.
  std::vector<uint8_t> data = Fixture("zip64_dd.zip");
  XPSTestListing whole = XPSTestListPackage(data);
  ASSERT_EQ(whole.entries.size(), 3u);
  const uint8_t sig[4] = {0x50, 0x4B, 0x07, 0x08};
  for (size_t d = 0; d + 4 <= data.size(); ++d) {
    if (std::memcmp(&data[d], sig, 4) != 0) continue;
    for (uint32_t at = static_cast<uint32_t>(d) - 2; at < d + 26; ++at) {
      XPSTestListing split = XPSTestListPackage(data, Chunks(XPS_HOST_CHUNK_MAX, at));
      ASSERT_EQ(split.entries, whole.entries) << "split at " << at;
    }
  }
}

struct EdgeCase {
  const char* fixture;
  std::vector<std::string> names;  // entries listed, in order
  int32_t result;                  // final answer of the directory
  const char* message;             // a message that must be logged, or null
};

TEST(XPSZipReader, EdgeCases) {
  const EdgeCase cases[] = {
      // An archive holding only an end record is refused at once.
      {"end_only.zip", {}, 12, nullptr},
      // Input ending after a header: no part, a warning; inside a header: 33.
      {"trunc_after_header.zip", {}, 33, "(0:Warning): Error requesting input data"},
      {"trunc_in_header.zip", {}, 33, nullptr},
      {"empty.zip", {}, 33, nullptr},
      // A descriptor without signature is never found: the entry is dropped.
      {"dd_nosig.zip", {}, 33, "(0:Warning): Error requesting input data"},
      // A nonzero high half is no descriptor: the entry runs to the end.
      {"dd64_highhalf.zip", {}, 33, "(0:Warning): Error requesting input data"},
      // Method 12 is listed; opening it fails.
      {"method12.zip", {"b.txt", "c.txt"}, 33, "(21:Invalid data value): Unsupported compression method 12"},
      {"dd_fake_sig.zip", {"fake.bin", "after.txt"}, 33, nullptr},
      {"dupes.zip", {"Doc.xml", "doc.xml", "Doc.xml"}, 33, nullptr},
      {"zipfz.zip", {"one.txt", "two.bin"}, 33, nullptr},
      {"zip64_dd.zip", {"a.xml", "b.bin", "c.txt"}, 33, nullptr},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    XPSTestListing l = XPSTestListPackage(Fixture(c.fixture));
    EXPECT_EQ(Names(l), c.names);
    EXPECT_EQ(l.result, c.result);
    if (c.message) {
      EXPECT_TRUE(HasMessage(l, c.message)) << testing::PrintToString(l.messages);
    }
  }
}

TEST(XPSZipReader, TruncatedHeaderCallsOneByOne) {
  std::vector<uint8_t> data = Fixture("trunc_after_header.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 0);
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 33);
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 33);
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0], "(0:Warning): Error requesting input data");
}

TEST(XPSZipReader, ContentsAndSizes) {
  XPSTestListing l = XPSTestListPackage(Fixture("dd_fake_sig.zip"));
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries[0].size, 80u);
  EXPECT_EQ(l.entries[0].bytes.substr(0, 8), std::string("headPK\x07\x08", 8));
  EXPECT_EQ(l.entries[1].bytes, "after");
  l = XPSTestListPackage(Fixture("dupes.zip"));
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0].bytes, "first");
  EXPECT_EQ(l.entries[2].bytes, "third");
  // A method-12 part keeps its name and size.
  l = XPSTestListPackage(Fixture("method12.zip"));
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries[0].result, 21);
  EXPECT_EQ(l.entries[0].size, 500u);
  EXPECT_EQ(l.entries[1].bytes, "plain");
}

TEST(XPSZipReader, Zip64ExtraFieldWithoutSizesRefusesTheContainer) {
  std::vector<uint8_t> data = Fixture("zipfz.zip");
  // The first local header's extra field starts at 30 + name length.
  const uint16_t nameLength = static_cast<uint16_t>(data[26] | (data[27] << 8));
  ASSERT_EQ(data[30 + nameLength], 0x01);
  data[30 + nameLength] = 0x99;  // no longer the ZIP64 extended information
  XPSTestListing l = XPSTestListPackage(data);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(l.result, 12);
}

TEST(XPSZipReader, BytesAfterTheEndRecordCommentStayUnread) {
  std::vector<uint8_t> data = Fixture("trailing.zip");
  for (uint32_t chunk : {1u, 7u, 0x8000u}) {
    XPSTestListing l = XPSTestListPackage(data, Chunks(chunk));
    EXPECT_EQ(l.result, 33);
    EXPECT_EQ(l.hostMark, data.size() - 100) << chunk;
    EXPECT_EQ(l.hostRead, l.hostMark) << chunk;
  }
}

// The raw deflate stream of `text`, made with `strategy`.
std::vector<uint8_t> RawDeflate(const std::string& text, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::vector<uint8_t> raw(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  raw.resize(z.total_out);
  deflateEnd(&z);
  return raw;
}

size_t DeflatedSize(const std::string& text, int strategy) { return RawDeflate(text, strategy).size(); }

// A package of one deflated entry, cut inside the entry's data: the header
// claims the first `keep` bytes of the raw deflate stream of `text` (made with
// `strategy`) that are there, and nothing follows them (npos: the whole stream).
std::vector<uint8_t> CutDeflatedZip(const std::string& text, int strategy, size_t keep) {
  const std::vector<uint8_t> raw = RawDeflate(text, strategy);
  keep = std::min(keep, raw.size());
  const std::string name = "d.txt";
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  std::vector<uint8_t> zip;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) zip.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0x04034b50, 4);
  put(20, 2);  // version needed
  put(0, 2);   // flags: sizes in the header
  put(8, 2);   // deflated
  put(0, 4);   // time and date
  put(crc, 4);
  put(static_cast<uint32_t>(keep), 4);
  put(static_cast<uint32_t>(text.size()), 4);
  put(static_cast<uint32_t>(name.size()), 2);
  put(0, 2);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(keep));
  return zip;
}

// A deflated part whose data ends before its final block is a failure with a
// message, whatever the cut bytes would decode to if read on: a short part
// handed on as whole would lose data without a word. The fixed-code cases end
// where the zero bytes read on would decode to an end of block.
TEST(XPSZipReader, TruncatedDeflateIsAFailureWithAMessage) {
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the part\n";
  const std::string kMessage =
      "(32:Unexpected internal error): Deflated data of ZIP item ends before its final block";
  struct Case {
    const char* name;
    std::vector<uint8_t> zip;
  };
  std::vector<Case> cases = {{"fixture: dynamic codes cut in half", Fixture("trunc_deflate.zip")}};
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
    const size_t size = DeflatedSize(text, strategy);
    for (size_t keep : {size_t(1), size_t(2), size_t(10), size_t(100), size / 2, size - 2, size - 1})
      cases.push_back({strategy == Z_FIXED ? "fixed codes" : "dynamic codes", CutDeflatedZip(text, strategy, keep)});
  }
  for (const Case& c : cases) {
    for (uint32_t chunk : {1u, 0x8000u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.zip.size()) + " bytes, chunk " + std::to_string(chunk));
      XPSTestListing l = XPSTestListPackage(c.zip, Chunks(chunk));
      ASSERT_EQ(l.entries.size(), 1u);
      EXPECT_EQ(l.entries[0].result, 32);
      EXPECT_LT(l.entries[0].bytes.size(), text.size());
      EXPECT_TRUE(HasMessage(l, kMessage)) << (l.messages.empty() ? "" : l.messages.back());
    }
  }
  // Whole, the same stream reads as it was written.
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
    SCOPED_TRACE(strategy);
    XPSTestListing l = XPSTestListPackage(CutDeflatedZip(text, strategy, std::string::npos));
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].result, 0);
    EXPECT_EQ(l.entries[0].bytes, text);
  }
}

// A package of one entry holding `raw` (method 8 deflated, 0 stored) whose
// header declares `declared` bytes.
std::vector<uint8_t> OneEntryZip(const std::vector<uint8_t>& raw, uint16_t method, uint32_t declared) {
  const std::string name = "Documents/1/Pages/1.fpage";
  std::vector<uint8_t> zip;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) zip.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0x04034b50, 4);
  put(20, 2);
  put(0, 2);
  put(method, 2);
  put(0, 4);
  put(0, 4);  // the CRC is not what these cases are about
  put(static_cast<uint32_t>(raw.size()), 4);
  put(declared, 4);
  put(static_cast<uint32_t>(name.size()), 2);
  put(0, 2);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), raw.begin(), raw.end());
  return zip;
}

// The raw deflate stream of `size` zero bytes, deflated a block at a time
// (the fastest level: a few MB a GB).
std::vector<uint8_t> DeflatedZeros(uint64_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> zeros(1 << 20), out;
  std::vector<uint8_t> buffer(1 << 16);
  for (uint64_t left = size;;) {
    const uInt n = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    z.next_in = zeros.data();
    z.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int zr;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      zr = deflate(&z, flush);
      out.insert(out.end(), buffer.begin(), buffer.end() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && zr != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// A part inflates to no more than it declares, and declares no more than its
// limit: a deflate bomb is refused with the part's name, before it has
// inflated more than the smaller of the two (here held to two output blocks),
// and a part whose data disagrees with its declared size is refused too.
TEST(XPSZipReader, InflationIsBoundedByTheDeclaredSizeAndTheLimit) {
  const std::string kPart = "Documents/1/Pages/1.fpage";
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "<Path Data=\"M " + std::to_string(i) + ",0 L 1,1\"/>\n";
  const std::vector<uint8_t> raw = RawDeflate(text, Z_DEFAULT_STRATEGY);
  const std::vector<uint8_t> stored(text.begin(), text.end());
  const uint32_t size = static_cast<uint32_t>(text.size());
  const uint32_t kBomb = 1200u << 20;  // 1200 MiB of zeros: about 6 MB deflated
  const std::vector<uint8_t> bomb = DeflatedZeros(kBomb);
  struct Case {
    const char* name;
    std::vector<uint8_t> zip;
    uint32_t limit;  // 0: the default
    int32_t result;
    std::string message;
  };
  const Case cases[] = {
      {"deflated, as declared", OneEntryZip(raw, 8, size), XPS_PART_LIMIT_MARKUP, 0, ""},
      {"stored, as declared", OneEntryZip(stored, 0, size), XPS_PART_LIMIT_FONT, 0, ""},
      {"deflated, exactly at the limit", OneEntryZip(raw, 8, size), size, 0, ""},
      {"deflated, declared over the limit", OneEntryZip(raw, 8, size), size - 1, 25,
       "(25:Internal limit exceeded): Part \"" + kPart + "\" declares " + std::to_string(size) + " bytes, over its limit of " +
           std::to_string(size - 1) + " bytes"},
      {"bomb, declared honestly", OneEntryZip(bomb, 8, kBomb), XPS_PART_LIMIT_MARKUP, 25,
       "(25:Internal limit exceeded): Part \"" + kPart + "\" declares 1258291200 bytes, over its limit of 256 MiB"},
      {"bomb, declared honestly, default limit", OneEntryZip(bomb, 8, kBomb), 0, 25,
       "(25:Internal limit exceeded): Part \"" + kPart + "\" declares 1258291200 bytes, over its limit of 512 MiB"},
      {"bomb, declared as 1000 bytes", OneEntryZip(bomb, 8, 1000), 0, 12,
       "(12:The XPS container is not correct): Part \"" + kPart + "\" inflates to more than the 1000 bytes its ZIP entry declares"},
      {"deflated, declared one byte short", OneEntryZip(raw, 8, size - 1), 0, 12,
       "(12:The XPS container is not correct): Part \"" + kPart + "\" inflates to more than the " + std::to_string(size - 1) +
           " bytes its ZIP entry declares"},
      {"deflated, declared one byte long", OneEntryZip(raw, 8, size + 1), 0, 12,
       "(12:The XPS container is not correct): Part \"" + kPart + "\" inflates to " + std::to_string(size) + " bytes, not the " +
           std::to_string(size + 1) + " bytes its ZIP entry declares"},
      {"stored, declared long", OneEntryZip(stored, 0, size + 5), 0, 12,
       "(12:The XPS container is not correct): Part \"" + kPart + "\" is stored as " + std::to_string(size) + " bytes, not the " +
           std::to_string(size + 5) + " bytes its ZIP entry declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(c.zip.data(), c.zip.size()), 0);
    XPSPart* part = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(p.dir, kPart.c_str(), &part), 0);
    XPSPartSetLimit(part, c.limit);
    XPSInputStream* s = nullptr;
    int32_t rc = XPSPartOpenStream(part, &s);
    std::string all;
    if (rc == 0) rc = XPSTestReadStream(s, &all);
    EXPECT_EQ(rc, c.result);
    if (c.result == 0) {
      EXPECT_EQ(all, text);
    } else {
      EXPECT_TRUE(p.Logged(c.message)) << p.AllMessages();
      EXPECT_LE(all.size(), uint64_t(2) * XPS_ZIP_BLOCK_SIZE);
    }
    if (s && c.zip[8] == 8) {
      EXPECT_LE(reinterpret_cast<XPSZipInflateStream*>(s)->peakBlocks, 2u);
    }
    if (s) XPSRelease(s);
    XPSRelease(part);
  }
}

// consume(-1) hands the same bytes out again, on stored and deflated streams.
TEST(XPSZipReader, RewindHandsOutTheSameBytes) {
  for (const char* name : {"stored.zip", "deflated_dd.zip"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Fixture(name);
    XPSTestPackage p;
    ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
    XPSPart* part = nullptr;
    ASSERT_EQ(XPSInputDirectoryRequest(p.dir, name[0] == 's' ? "big.bin" : "Documents/1/Pages/1.fpage", &part), 0);
    std::string whole;
    ASSERT_EQ(XPSTestReadPart(part, &whole), 0);
    ASSERT_GT(whole.size(), 0x20000u);
    XPSInputStream* s = nullptr;
    ASSERT_EQ(XPSPartOpenStream(part, &s), 0);
    const uint8_t* d;
    uint32_t n;
    ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
    ASSERT_EQ(n, XPS_ZIP_BLOCK_SIZE);
    ASSERT_EQ(XPSInputStreamConsume(s, 1000), 0);
    ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);  // the second block
    ASSERT_EQ(XPSInputStreamConsume(s, XPS_CONSUME_REWIND), 0);
    std::string again;
    ASSERT_EQ(XPSTestReadStream(s, &again), 0);
    EXPECT_EQ(again, whole.substr(1000));
    // Asked again after its end, a stream answers no bytes.
    ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
    EXPECT_EQ(n, 0u);
    XPSRelease(s);
    XPSRelease(part);
  }
}

TEST(XPSZipReader, StoredConsumeChecks) {
  std::vector<uint8_t> data = Fixture("dupes.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "doc.xml", &part), 0);
  XPSInputStream* s = nullptr;
  ASSERT_EQ(XPSPartOpenStream(part, &s), 0);
  EXPECT_EQ(XPSInputStreamConsume(s, -2), 21);
  const uint8_t* d;
  uint32_t n;
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
  EXPECT_EQ(XPSInputStreamConsume(s, 6), 21);
  EXPECT_EQ(p.messages.back(), "(21:Invalid data value): Error trying to consume more data than was requested");
  EXPECT_EQ(p.messages[p.messages.size() - 2], "(21:Invalid data value): Error consume bytes negative");
  XPSRelease(s);
  XPSRelease(part);
}

// A consuming reader of a deflated part keeps at most two output blocks.
TEST(XPSZipReader, InflateKeepsAtMostTwoBlocks) {
  std::vector<uint8_t> data = Fixture("deflated_dd.zip");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  ASSERT_EQ(XPSInputDirectoryRequest(p.dir, "Documents/1/Pages/1.fpage", &part), 0);
  XPSInputStream* s = nullptr;
  ASSERT_EQ(XPSPartOpenStream(part, &s), 0);
  std::string all;
  ASSERT_EQ(XPSTestReadStream(s, &all), 0);
  EXPECT_EQ(all.size(), 200000u);
  EXPECT_LE(reinterpret_cast<XPSZipInflateStream*>(s)->peakBlocks, 2u);
  XPSRelease(s);
  XPSRelease(part);
}

struct CorpusAnswer {
  const char* file;
  std::vector<std::string> names;
  int32_t result;
};

TEST(XPSZipReader, CorpusKnownAnswers) {
  KESH_NEED_CORPUS("violations");
  const CorpusAnswer answers[] = {
      {"violations/XPS-M1.2a.xps", {}, 12},
      {"violations/XPS-M2.25a.xps", {}, 33},
      {"violations/OpenPackagingConventions-M6.2a.xps", {"[Co"}, 12},
  };
  for (const CorpusAnswer& a : answers) {
    SCOPED_TRACE(a.file);
    XPSTestListing l = XPSTestListPackage(Corpus(a.file));
    EXPECT_EQ(Names(l), a.names);
    EXPECT_EQ(l.result, a.result);
  }
  XPSTestListing l = XPSTestListPackage(Corpus("violations/OpenPackagingConventions-M6.2a.xps"));
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].size, 1013u);
  EXPECT_EQ(l.entries[0].bytes, "");
  EXPECT_EQ(l.entries[0].result, 32);
  EXPECT_TRUE(HasMessage(l, "(32:Unexpected internal error): Unknown error -3 \"data error\" from ZIP inflate"));
  // The first call on a package that is no ZIP answers 12.
  std::vector<uint8_t> data = Corpus("violations/XPS-M1.2a.xps");
  XPSTestPackage p;
  ASSERT_EQ(p.OpenMemory(data.data(), data.size()), 0);
  XPSPart* part = nullptr;
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 12);
  EXPECT_EQ(XPSInputDirectoryRequest(p.dir, nullptr, &part), 33);
}

TEST(XPSZipReader, HostStreamFailuresAreReported) {
  std::vector<uint8_t> data = Fixture("deflated_dd.zip");
  struct Row {
    int32_t readAt, readResult, allocAt;
  } rows[] = {{0, 24, -1}, {1, 24, -1}, {2, 24, -1}, {-1, 0, 0}, {-1, 0, 2}};
  for (const Row& r : rows) {
    XPSHostStreamOptions o;
    o.failReadAt = r.readAt;
    o.failReadResult = r.readResult;
    o.failAllocAt = r.allocAt;
    XPSTestListing l = XPSTestListPackage(data, o);
    const int32_t code = r.readAt >= 0 ? 24 : 22;
    EXPECT_EQ(l.result, code);
    const std::string prefix = "(" + std::to_string(code) + ":" + XPSErrorCodeName(code) + "): ";
    const bool first = (r.readAt == 0 || r.allocAt == 0);
    EXPECT_TRUE(HasMessage(l, prefix + (first ? "Error detecting ZIP local file header" : "Error requesting input data")))
        << testing::PrintToString(l.messages);
  }
}

// Failing each allocation in turn gives a clean result and frees everything;
// a run that reports no failure has read everything.
TEST(XPSZipReader, EveryAllocationFailureIsClean) {
  const std::vector<std::string> known22 = {
      "(22:Out of memory): Error allocating input stream handle - flushing stream",
      "(22:Out of memory): Error allocating stored input stream",
      "(22:Out of memory): Error allocating deflated input stream",
      "(22:Out of memory): Error allocating deflated input stream data buffer",
      "(22:Out of memory): Error initializing deflated input stream inflater",
      "(22:Out of memory): Memory error from ZIP inflate",
      "(22:Out of memory): Error detecting ZIP local file header",  // the host's chunk
      "(22:Out of memory): Error requesting input data",
  };
  for (const char* name : {"interleaved_012.zip", "deflated_dd.zip"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Fixture(name);
    auto run = [&](long failAfter, std::vector<std::pair<int32_t, std::string>>* results,
                   std::vector<std::string>* messages) {
      XPSTestPackage p;
      const SIZE_T before = KeshHeapBlocksInUse(p.heap);
      KeshHeapFailAfter(p.heap, failAfter);
      int32_t rc = p.OpenMemory(data.data(), data.size());
      while (rc == 0) {
        XPSPart* part = nullptr;
        rc = XPSInputDirectoryRequest(p.dir, nullptr, &part);
        if (part) {
          std::string bytes;
          int32_t r = XPSTestReadPart(part, &bytes);
          results->emplace_back(r, bytes);
          XPSRelease(part);
        }
      }
      p.Close();
      KeshHeapFailAfter(p.heap, -1);
      EXPECT_EQ(KeshHeapBlocksInUse(p.heap), before) << "allocation " << failAfter;
      *messages = p.messages;
      return rc;
    };
    std::vector<std::pair<int32_t, std::string>> baseline;
    std::vector<std::string> ignored;
    ASSERT_EQ(run(-1, &baseline, &ignored), 33);
    for (long n = 0; n < 150; ++n) {
      std::vector<std::pair<int32_t, std::string>> results;
      std::vector<std::string> messages;
      const int32_t rc = run(n, &results, &messages);
      ASSERT_TRUE(rc == 22 || rc == 33) << "allocation " << n << ": " << rc;
      bool failed = rc == 22;
      for (const auto& r : results) {
        ASSERT_TRUE(r.first == 0 || r.first == 22) << r.first;
        failed |= r.first == 22;
      }
      for (const std::string& m : messages) {
        if (m.rfind("(22:", 0) != 0) continue;
        const std::string buffer = "(22:Out of memory): Out of memory allocating data buffer for ";
        const std::string flushing = " - flushing stream";
        const bool named = m.rfind(buffer, 0) == 0 && m.size() > buffer.size() + flushing.size() &&
                           m.compare(m.size() - flushing.size(), flushing.size(), flushing) == 0;
        EXPECT_TRUE(named || std::find(known22.begin(), known22.end(), m) != known22.end()) << m;
      }
      if (!failed) {
        EXPECT_EQ(results, baseline) << "allocation " << n;
      }
    }
  }
}

TEST(XPSZipReader, MatchersReportFailedChecksAtOnce) {
  uint8_t rec[24];
  const uint8_t desc[16] = {0x50, 0x4B, 7, 8, 1, 2, 3, 4, 10, 0, 0, 0, 20, 0, 0, 0};
  EXPECT_EQ(XPSZipMatchDescriptor(rec, 0, desc, 16, 10), 16);
  EXPECT_EQ(XPSZipMatchDescriptor(rec, 0, desc, 16, 11), -1);
  EXPECT_EQ(XPSZipMatchDescriptor(rec, 0, desc, 11, 11), 11);  // size not complete yet
  // Continued across calls.
  EXPECT_EQ(XPSZipMatchDescriptor(rec, 0, desc, 5, 10), 5);
  EXPECT_EQ(XPSZipMatchDescriptor(rec, 5, desc + 5, 11, 10), 11);
  const uint8_t end[22] = {0x50, 0x4B, 5, 6, 0, 0, 0, 0, 2, 0, 3, 0};
  EXPECT_EQ(XPSZipMatchEndRecord(rec, 0, end, 11), 11);
  EXPECT_EQ(XPSZipMatchEndRecord(rec, 0, end, 12), -1);  // total differs from this disk's
  const uint8_t disk[6] = {0x50, 0x4B, 5, 6, 1, 0};
  EXPECT_EQ(XPSZipMatchEndRecord(rec, 0, disk, 6), -1);
}

}  // namespace

namespace {

// The stand-in keeps the host stream's rules: chunks of at most the chunk
// size, chunks wholly behind the mark freed, consume(-1) back to the mark.
TEST(XPSHostStreamStandIn, FollowsTheHostRules) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  XPSTestPackage p;
  XPSHostStreamOptions o;
  o.chunkSize = 30;
  XPSInputStream* s = nullptr;
  ASSERT_EQ(XPSHostStreamCreateFromMemory(&p.ctx, data.data(), data.size(), o, &s), 0);
  const uint8_t* d;
  uint32_t n;
  EXPECT_EQ(XPSHostStreamRequest(s, nullptr, &n), 45);
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
  EXPECT_EQ(n, 30u);
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
  EXPECT_EQ(n, 30u);
  EXPECT_EQ(d[0], 30);
  EXPECT_EQ(AsHostStream(s)->liveChunks, 2u);
  ASSERT_EQ(XPSInputStreamConsume(s, 29), 0);
  EXPECT_EQ(AsHostStream(s)->liveChunks, 2u);
  ASSERT_EQ(XPSInputStreamConsume(s, 1), 0);
  EXPECT_EQ(AsHostStream(s)->liveChunks, 1u);  // the first chunk lies wholly behind the mark
  ASSERT_EQ(XPSInputStreamConsume(s, 5), 0);
  ASSERT_EQ(XPSInputStreamConsume(s, XPS_CONSUME_REWIND), 0);
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
  EXPECT_EQ(n, 25u);
  EXPECT_EQ(d[0], 35);
  std::string rest;
  ASSERT_EQ(XPSTestReadStream(s, &rest), 0);
  EXPECT_EQ(rest.size(), 40u);
  ASSERT_EQ(XPSInputStreamRequest(s, &d, &n), 0);
  EXPECT_EQ(n, 0u);
  XPSRelease(s);
}

}  // namespace
