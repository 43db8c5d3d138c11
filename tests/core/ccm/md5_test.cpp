/*
 * Checks the MD5 code against fixed texts with known digests, against the md5sum tool on profile
 * files, and for a context left all zero at the end. The digest checks share one path: Init,
 * Update in pieces of a chosen size, then Final on a fresh context, with the 16 bytes turned into
 * lower-case hex.
 */
#include "core/ccm/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/core/ccm/icctest.h"

namespace {

std::string Hex(const uint8_t d[16]) {
  char s[33];
  // Each call writes two digits and a NUL that the next call overwrites, so the last NUL lands in
  // s[32].
  for (int i = 0; i < 16; ++i) snprintf(s + 2 * i, 3, "%02x", d[i]);
  return s;
}

std::string Md5(const uint8_t* data, size_t n, size_t piece = 0) {
  MD5_CTX c;
  MD5Init(&c);
  // A piece of 0 means one Update with the whole input; empty input makes no Update call at all.
  if (piece == 0) piece = n ? n : 1;
  for (size_t off = 0; off < n; off += piece) MD5Update(&c, data + off, std::min(piece, n - off));
  uint8_t d[16];
  MD5Final(d, &c);
  return Hex(d);
}

std::string Md5Sum(const std::string& path) {
  FILE* f = popen(("md5sum '" + path + "'").c_str(), "r");
  char buf[64] = {};
  if (f) {
    if (!fgets(buf, sizeof(buf), f)) buf[0] = 0;
    pclose(f);
  }
  // The digest leads the output line. If nothing was read this is an empty string, which matches
  // no digest.
  return std::string(buf).substr(0, 32);
}

}  // namespace

TEST(MD5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(Md5(p, s.size()), c.digest) << '"' << s << '"';
    // Feeding the message in odd pieces gives the same digest.
    EXPECT_EQ(Md5(p, s.size(), 7), c.digest) << '"' << s << '"';
  }
}

TEST(MD5, FinalClearsContext) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, reinterpret_cast<const uint8_t*>("abc"), 3);
  uint8_t d[16];
  MD5Final(d, &c);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&c);
  for (size_t i = 0; i < sizeof(c); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(MD5, AgreesWithMd5sumOnFiles) {
  auto files = PackageProfiles("icc-profiles-free");
  KESH_NEED_PROFILES(files, "icc-profiles-free");
  int checked = 0;
  for (const std::string& f : files) {
    Bytes b = ReadFile(f);
    // 1000 is not a multiple of MD5's 64-byte block, so partial blocks have to carry over from one
    // Update to the next.
    EXPECT_EQ(Md5(b.data(), b.size(), 1000), Md5Sum(f)) << f;
    if (++checked == 6) break;
  }
}
