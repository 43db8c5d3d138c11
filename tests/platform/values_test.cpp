/*
 * Exercises the platform layer's value types against known results: GUID text, BSTR strings,
 * VARIANT copies and the global and task allocators. The GUID tests parse and format in both
 * directions and use Python's uuid module as an independent reference. The BSTR and VARIANT tests
 * look at raw memory as well as at the calls, because other code may rely on the byte layout. The
 * tests share no mutable state and can run in any order, but the Python comparison needs python3
 * on the path.
 */
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/guid.h"
#include "platform/oleauto.h"
#include "platform/text.h"
#include "tests/platform/test_unknown.h"

namespace {

// The result is a temporary, so W(x).c_str() is valid only until the end of the full expression
// that contains it.
std::u16string W(const char* s) { return KeshWideFromUtf8(s); }

// Property and event identities, as the driver's documents print them.
const char* const kPrinted[] = {
    "{C9259D3C-EF43-4DF3-BE49-2569BE2059C9}", "{DCACC16A-6369-467D-B2A2-1577880B0907}",
    "{12BADA26-EE18-4832-A2B5-5335B265CD3D}", "{1AEE2890-D423-4258-9C48-57A86B728748}",
    "{C7FA8BD6-5C84-45CB-8C9D-94A89D43BEFB}", "{8925104C-03D9-45BB-9BA2-F3F619FF7110}",
    "{DFD9BD55-94D0-4A9A-BD8D-53F314689288}", "{067BFEFE-5B00-456D-B68A-7306F54A7A2E}",
    "{2C33563D-FB8A-47FF-9681-9B371383BC38}", "{C06ED566-FD1F-4892-A942-EFC9D3D363F9}",
    "{D554E550-DB1B-4278-BA95-5F700C800BB7}", "{C345C22A-7CB9-4CBB-8310-C53E14F2ABF9}",
    "{122EAEBF-0FD6-4DC5-9F2F-41392EADD576}", "{17FF9035-513A-4C26-9132-589E94EBB327}",
    "{854A347B-99B5-4F01-9080-B1E88D4F32E3}", "{D3C38772-ADB5-4F5A-8880-4A8911C7A78A}",
    "{CFA1C12D-D6E7-4AB0-B1CD-56FE9E285DB1}",
};

// Parses each text two ways, compares the results, then formats the GUID back. The texts are upper
// case with braces, so the formatter must produce exactly that form.
TEST(Guid, PrintedIdentitiesRoundTrip) {
  for (const char* text : kPrinted) {
    GUID g{};
    ASSERT_EQ(CLSIDFromString(W(text).c_str(), &g), S_OK) << text;
    EXPECT_EQ(g, KeshGuid(text)) << text;
    // 38 characters plus the terminator; StringFromGUID2 counts the terminator in its result,
    // hence 39.
    WCHAR out[39];
    ASSERT_EQ(StringFromGUID2(g, out, 39), 39);
    EXPECT_EQ(KeshUtf8FromWide(out), text);
  }
}

// Formats twenty GUIDs and compares them with what one Python process prints for the same bytes.
// The fixed seed makes a failure repeatable.
TEST(Guid, RandomGuidsFormatLikePythonUuid) {
  std::mt19937 rng(1234);
  std::string hex, expected;
  std::vector<GUID> guids;
  for (int i = 0; i < 20; ++i) {
    unsigned char b[16];
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    GUID g;
    std::memcpy(&g, b, 16);  // bytes_le is the in-memory layout
    guids.push_back(g);
    char h[3];
    for (auto x : b) {
      std::snprintf(h, sizeof h, "%02x", x);
      hex += h;
    }
    // The space makes each GUID a separate argument, so Python prints one line per GUID in the
    // order of the vector.
    hex += ' ';
  }
  // The newline after the import is needed because Python does not accept a for statement after a
  // semicolon.
  std::string cmd = "python3 -c \"import sys,uuid\nfor h in sys.argv[1:]: print('{%s}' % str(uuid.UUID(bytes_le=bytes.fromhex(h))).upper())\" " + hex;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64];
  for (const GUID& g : guids) {
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    // Cuts the newline that fgets keeps: the GUID text fills indexes 0 to 37.
    line[38] = 0;
    WCHAR out[39];
    StringFromGUID2(g, out, 39);
    EXPECT_EQ(KeshUtf8FromWide(out), line);
  }
  EXPECT_EQ(pclose(p), 0);
}

// The bad texts lack braces, are one digit short, have a trailing character, a wrong separator or
// a non-hex digit.
TEST(Guid, MalformedTextsAndSmallBuffersFail) {
  GUID g{};
  for (const char* bad : {"", "C9259D3C-EF43-4DF3-BE49-2569BE2059C9", "{C9259D3C-EF43-4DF3-BE49-2569BE2059C}",
                          "{C9259D3C-EF43-4DF3-BE49-2569BE2059C9}x", "{C9259D3C+EF43-4DF3-BE49-2569BE2059C9}",
                          "{G9259D3C-EF43-4DF3-BE49-2569BE2059C9}"})
    EXPECT_EQ(CLSIDFromString(W(bad).c_str(), &g), CO_E_CLASSSTRING) << bad;
  EXPECT_EQ(CLSIDFromString(W("{c9259d3c-ef43-4df3-be49-2569be2059c9}").c_str(), &g), S_OK);
  // The same kind of bad text gives a different error code here than from CLSIDFromString.
  EXPECT_EQ(IIDFromString(W("{x}").c_str(), &g), E_INVALIDARG);
  WCHAR out[38];
  // One character too few for the terminator, so the call reports 0 instead of cutting the text.
  EXPECT_EQ(StringFromGUID2(g, out, 38), 0);
  GUID a, b;
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the UUID version, and 4 means random.
  EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(Bstr, LengthPrefixTerminatorAndConcatenation) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  // The prefix sits just before the characters and counts bytes without the terminator: 3
  // characters of 2 bytes give 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  BSTR e = SysAllocStringLen(u"x\0y", 3);  // embedded zero is kept
  EXPECT_EQ(SysStringLen(e), 3u);
  BSTR cat = nullptr;
  ASSERT_EQ(VarBstrCat(s, e, &cat), S_OK);
  EXPECT_EQ(SysStringLen(cat), 6u);
  // Both strings are built with an explicit length, since a plain conversion would stop at the
  // embedded zero.
  EXPECT_EQ(std::u16string(cat, 6), std::u16string(u"abcx\0y", 6));
  BSTR cat2 = nullptr;
  // Two null inputs still give an allocated, empty string, which has to be freed like the others.
  ASSERT_EQ(VarBstrCat(nullptr, nullptr, &cat2), S_OK);
  EXPECT_EQ(SysStringLen(cat2), 0u);
  EXPECT_EQ(cat2[0], 0);
  // An odd byte count is kept as it is, while the character length rounds down: 3 / 2 = 1.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  // Replaces the pointer in odd, so only the new string is left to free below.
  EXPECT_TRUE(SysReAllocString(&odd, u"longer text"));
  EXPECT_EQ(SysStringLen(odd), 11u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  for (BSTR b : {s, e, cat, cat2, odd}) SysFreeString(b);
  SysFreeString(nullptr);
}

// One row per VARIANT type the driver passes: how VariantCopy must treat it.
struct VariantRow {
  VARTYPE vt;
  const char* name;
};
const VariantRow kVariantRows[] = {
    {VT_EMPTY, "EMPTY"}, {VT_UI1, "UI1"}, {VT_UI2, "UI2"}, {VT_UI4, "UI4"}, {VT_UI8, "UI8"},
    {VT_BOOL, "BOOL"},   {VT_BSTR, "BSTR"}, {VT_UNKNOWN, "UNKNOWN"}, {VT_BYREF | VT_UI1, "BYREF|UI1"},
};

TEST(Variant, LayoutIsTwentyFourBytesWithTheDataWordAtEight) {
  EXPECT_EQ(sizeof(VARIANT), 24u);
  VARIANT v;
  // A fill pattern shows which bytes VariantInit writes; on zeroed memory an untouched data word
  // would look the same as a cleared one.
  std::memset(&v, 0xCC, sizeof v);
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(v.ullVal, 0xCCCCCCCCCCCCCCCCull);  // Init leaves the data word alone
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  // VARIANT_TRUE is -1 in 16 bits, so both bytes at offset 8 and 9 become 0xFF.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&v)[8], 0xFF);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&v)[9], 0xFF);
  EXPECT_EQ(VARIANT_TRUE, -1);
}

TEST(Variant, CopyTable) {
  static BYTE record[28];
  for (const VariantRow& row : kVariantRows) {
    SCOPED_TRACE(row.name);
    // Starts with the test's own reference. It is made for every row, so the final count check
    // also shows that other types leave it alone.
    auto* unk = new TestUnknown;
    VARIANT src;
    VariantInit(&src);
    src.vt = row.vt;
    switch (row.vt) {
      case VT_BSTR: src.bstrVal = SysAllocString(u"Printer"); break;
      case VT_UNKNOWN: src.punkVal = unk; unk->AddRef(); break;
      case VT_BYREF | VT_UI1: src.pbVal = record; break;
      case VT_BOOL: src.boolVal = VARIANT_TRUE; break;
      // The pattern fills all 64 bits, so even the VT_UI1 row shows that the whole data word is
      // copied and not just its low byte.
      default: src.ullVal = 0x1122334455667788ull; break;  // VT_EMPTY keeps this word too
    }
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, row.vt);
    if (row.vt == VT_BSTR) {
      EXPECT_NE(dst.bstrVal, src.bstrVal);
      src.bstrVal[0] = u'X';  // the copy is independent
      EXPECT_EQ(std::u16string(dst.bstrVal), u"Printer");
    } else if (row.vt == VT_UNKNOWN) {
      EXPECT_EQ(dst.punkVal, unk);
      // One reference each for the test, src and dst.
      EXPECT_EQ(unk->count, 3);
    } else if (row.vt == (VT_BYREF | VT_UI1)) {
      EXPECT_EQ(dst.pbVal, record);
    } else if (row.vt == VT_BOOL) {
      EXPECT_EQ(dst.boolVal, VARIANT_TRUE);
    } else {
      EXPECT_EQ(dst.ullVal, 0x1122334455667788ull);
    }
    // Clearing both must drop exactly the references they held, which brings the count from 3 back
    // to 1 in the VT_UNKNOWN row.
    VariantClear(&dst);
    VariantClear(&src);
    EXPECT_EQ(unk->count, 1);
    unk->Release();
  }
}

TEST(Memory, GlobalAndTaskAllocators) {
  auto* p = static_cast<unsigned char*>(GlobalAlloc(GPTR, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(GlobalSize(p), 100u);
  // GPTR memory is fixed, so its handle is the pointer itself and locking returns it unchanged.
  EXPECT_EQ(GlobalLock(p), p);
  p = static_cast<unsigned char*>(GlobalReAlloc(p, 200, GMEM_ZEROINIT));
  ASSERT_NE(p, nullptr);
  // Index 150 lies in the part added by growing from 100 to 200 bytes, which GMEM_ZEROINIT must
  // clear.
  EXPECT_EQ(p[150], 0);
  EXPECT_EQ(GlobalFree(p), nullptr);
  void* t = CoTaskMemAlloc(10);
  ASSERT_NE(t, nullptr);
  t = CoTaskMemRealloc(t, 1000);
  ASSERT_NE(t, nullptr);
  CoTaskMemFree(t);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

}  // namespace
