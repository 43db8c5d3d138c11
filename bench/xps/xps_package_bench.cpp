// Reads a generated 200-page package through the part directory, every part's
// stream to its end, with 0x8000-byte host chunks: stored and deflated.
// Throughput is package bytes per second; "max_output_blocks" is the most
// output blocks one consuming deflate reader kept alive.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/core/xps/xps_test_support.h"

namespace {

// Low byte first, the byte order of ZIP fields; Put32 builds on it, so 0x04034B50 comes out as 50
// 4B 03 04.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Negative window bits give a raw deflate stream without the zlib header and trailer, which is the
// form a ZIP entry holds. The output is sized by deflateBound, so a single Z_FINISH call can
// complete, and is then cut to the bytes written.
std::string Deflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package of 200 fixed pages (markup text), their relationships, and a few
// image-like resources, as a producer would write it.
std::vector<uint8_t> MakePackage(bool deflated) {
  std::vector<std::pair<std::string, std::string>> parts;
  // The fixed seed gives the stored and the deflated package the same part contents, so the two
  // runs differ only in how the bodies are packed.
  std::mt19937 rng(42);
  auto markup = [&](int page) {
    std::string s = "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
    for (int i = 0; i < 300; ++i) {
      // The colour number runs from 100000 to 899999, so it always has six digits and, after FF,
      // makes a full eight-digit ARGB value.
      s += "<Path Data=\"M " + std::to_string(rng() % 800) + "," + std::to_string(rng() % 1000) + " L " +
           std::to_string(page) + ",10 Z\" Fill=\"#FF" + std::to_string(100000 + rng() % 800000) + "\"/>";
    }
    return s + "</FixedPage>";
  };
  parts.emplace_back("[Content_Types].xml", std::string(400, 'c'));
  parts.emplace_back("_rels/.rels", std::string(300, 'r'));
  for (int r = 0; r < 8; ++r) {
    std::string image(200000, '\0');
    // Random bytes hardly shrink under deflate, much like image data that is already compressed,
    // whereas the repetitive page markup shrinks well.
    for (char& c : image) c = static_cast<char>(rng() >> 24);
    parts.emplace_back("Resources/image" + std::to_string(r) + ".png", image);
  }
  for (int p = 1; p <= 200; ++p) {
    parts.emplace_back("Documents/1/Pages/" + std::to_string(p) + ".fpage", markup(p));
    parts.emplace_back("Documents/1/Pages/_rels/" + std::to_string(p) + ".fpage.rels", std::string(250, 'x'));
  }
  std::vector<uint8_t> zip;
  for (auto& [name, data] : parts) {
    const std::string body = deflated ? Deflate(data) : data;
    // ZIP takes the checksum over the uncompressed data, so it is computed from data and not from
    // body, whichever method is used.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    // Zero flags mean that the checksum and sizes stand in this header rather than in a descriptor
    // after the body, so both must be known before the header is written.
    Put16(zip, 0);
    Put16(zip, deflated ? 8 : 0);
    Put32(zip, 0);
    Put32(zip, static_cast<uint32_t>(crc));
    Put32(zip, static_cast<uint32_t>(body.size()));
    Put32(zip, static_cast<uint32_t>(data.size()));
    Put16(zip, static_cast<uint32_t>(name.size()));
    Put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), body.begin(), body.end());
  }
  // Central directory: only its signature is read, then the end record.
  Put32(zip, 0x02014B50);
  // With the four signature bytes this makes 46, the fixed length of a central directory header
  // and the size the end record gives below.
  zip.resize(zip.size() + 42, 0);
  Put32(zip, 0x06054B50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, 46);
  Put32(zip, 0);
  Put16(zip, 0);
  return zip;
}

void BM_ReadPackage(benchmark::State& state) {
  const bool deflated = state.range(0) != 0;
  const std::vector<uint8_t> zip = MakePackage(deflated);
  uint32_t maxBlocks = 0;
  uint64_t contents = 0;
  for (auto _ : state) {
    // A new package is opened in each iteration, so the time includes opening it, and parts
    // removed in one pass are there again in the next.
    XPSTestPackage package;
    XPSHostStreamOptions options;
    options.chunkSize = 0x8000;
    if (package.OpenMemory(zip.data(), zip.size(), options) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    // Reset for each pass, so the counter reports the contents of one package and not a sum over
    // the iterations.
    contents = 0;
    for (;;) {
      XPSPart* part = nullptr;
      // Any nonzero result ends the pass. A zero result without a part only means asking again.
      if (XPSInputDirectoryRequest(package.dir, nullptr, &part) != 0) break;
      if (!part) continue;
      XPSInputStream* s = nullptr;
      if (XPSPartOpenStream(part, &s) == 0) {
        for (;;) {
          const uint8_t* d;
          uint32_t n;
          // Stopping on an empty chunk also keeps the d[n - 1] below within the data.
          if (XPSInputStreamRequest(s, &d, &n) != 0 || n == 0) break;
          benchmark::DoNotOptimize(d[n - 1]);
          contents += n;
          XPSInputStreamConsume(s, static_cast<int32_t>(n));
        }
        // Every part is deflated in this run, which is what makes the cast valid; stored parts
        // must not reach it. The peak is read before the release, since the stream may not outlive
        // it.
        if (deflated) maxBlocks = std::max(maxBlocks, reinterpret_cast<XPSZipInflateStream*>(s)->peakBlocks);
        XPSRelease(s);
      }
      // A reader that is done with a part discards it.
      XPSPartDirectoryRemove(package.dir, XPSPartName(part));
      // Released last, because the removal above still takes the name from the part.
      XPSRelease(part);
    }
  }
  // Counts the bytes of the package as packed, so the deflated rate is per compressed byte.
  // Compare package_MB with contents_MB to relate the two runs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(zip.size()));
  state.counters["package_MB"] = static_cast<double>(zip.size()) / 1e6;
  state.counters["contents_MB"] = static_cast<double>(contents) / 1e6;
  if (deflated) state.counters["max_output_blocks"] = maxBlocks;
}
BENCHMARK(BM_ReadPackage)->Arg(0)->Arg(1)->ArgNames({"deflated"})->Unit(benchmark::kMillisecond);

}  // namespace
