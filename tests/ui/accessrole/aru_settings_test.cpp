// The access-role settings, the job-code block and the escapes of a new
// device context, over the job-code and codec stand-ins in the printer's "3"
// folder and a printer device context that records its escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdiimage.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/ui/accessrole/aru_fixture.h"
#include "ui/accessrole/aru.h"

namespace {

using aru_test::AccessRolePrinter;
using aru_test::Bytes;
using aru_test::Hex;

// Held as a vector so that it can serve directly as the keystream parameter of jc_codec::Run when
// a test works out what the codec must have produced with the built-in block.
const std::vector<uint8_t> kDefaultBlock(kAruDefaultCodecBlock, kAruDefaultCodecBlock + JC_CODEC_BLOCK_SIZE);

// Owns a device context on the fixture printer and reads back what was sent to it. Declare it
// after the AccessRolePrinter it is built from: locals are destroyed in reverse order, so the
// context is deleted while the printer still exists.
struct Escapes {
  HDC dc;
  explicit Escapes(AccessRolePrinter& p) { dc = CreateDCW(u"WINSPOOL", p.printer.Name().c_str(), nullptr, nullptr); }
  ~Escapes() { DeleteDC(dc); }
  std::vector<KeshGdiEscape> Sent() const { return KeshGdiEscapes(dc); }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const KeshGdiEscape& e : Sent()) codes.push_back(e.escape);
    return codes;
  }
  // Gives the data of the first escape with this code. An escape that was never sent and one sent
  // without data both give an empty vector, so the tests compare Codes() as well.
  std::vector<BYTE> Input(int code) const {
    for (const KeshGdiEscape& e : Sent())
      if (e.escape == code) return e.input;
    return {};
  }
};

// Lowest byte first, as a DWORD lies in memory on a little-endian machine: 7 becomes 07 00 00 00.
// The casts to BYTE drop the higher bits.
std::vector<BYTE> DwordBytes(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// The escapes of authentication off, and of authentication on without the job-code library.
TEST(AccessRoleEscapes, SwitchesOnlyWhenNoLoginIsSent) {
  struct Case {
    const char* name;
    int authentication, encryption;  // -1: no printer data
    bool libraries;
    std::vector<int> codes;
  } cases[] = {
      {"no values", -1, -1, true, {}},
      {"authentication off only", 0, -1, true, {ESCAPE_AR_AUTHENTICATION}},
      {"encryption only", -1, 1, true, {ESCAPE_AR_ENCRYPTION}},
      {"both off", 0, 0, true, {ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION}},
      {"off, encryption 7", 0, 7, true, {ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION}},
      {"on without libraries", 1, 1, false, {ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION}},
  };
  for (const Case& c : cases) {
    // A new printer for each case keeps the printer data and the library log of one case out of
    // the next.
    AccessRolePrinter p(c.libraries);
    // A negative number leaves the value out altogether, which differs from storing 0: a stored 0
    // is still sent as an escape, a missing value is not.
    if (c.authentication >= 0) p.printer.Dword("DerAuthentication", DWORD(c.authentication));
    if (c.encryption >= 0) p.printer.Dword("DerEncryption", DWORD(c.encryption));
    Escapes e(p);
    EXPECT_EQ(aruSendJobEscapes(p.Context(), e.dc), S_OK) << c.name;
    EXPECT_EQ(e.Codes(), c.codes) << c.name;
    if (c.authentication >= 0) {
      // The stored number must arrive unchanged. Encryption 7, for instance, goes out as 7 and is
      // not reduced to 1.
      EXPECT_EQ(e.Input(ESCAPE_AR_AUTHENTICATION), DwordBytes(c.authentication)) << c.name;
    }
    if (c.encryption >= 0) {
      EXPECT_EQ(e.Input(ESCAPE_AR_ENCRYPTION), DwordBytes(c.encryption)) << c.name;
    }
    if (c.libraries && c.authentication <= 0) {
      EXPECT_EQ(p.Log(), "") << c.name;  // no library was loaded
    }
  }
  AccessRolePrinter p;
  EXPECT_EQ(aruSendJobEscapes(p.Context(), nullptr), E_FAIL);
  // The device context is a dummy that is merely not null, so the missing settings context alone
  // must cause the failure, before the handle is put to use.
  EXPECT_EQ(aruSendJobEscapes(nullptr, reinterpret_cast<HDC>(1)), E_FAIL);
}

// The job-code block: mode 4 without a parameter, or mode 2 with the login
// name and the key; the second pass (mode 1) and one zero byte.
TEST(AccessRoleEscapes, JobCodeBlockByEncryption) {
  // Both rounds store the same name, password and key, so the difference in mode and parameter can
  // come only from the encryption switch.
  for (DWORD encryption : {0u, 1u}) {
    AccessRolePrinter p;
    p.printer.Dword("DerAuthentication", 1).Dword("DerEncryption", encryption);
    p.SetItem(JC_ITEM_LOGIN_NAME, u"alice");
    // The accented letter makes the conversion visible: six characters become seven bytes, so a
    // length counted in characters would cut the password short.
    p.SetItem(JC_ITEM_LOGIN_PASSWORD, u"s3cr\u00e9t");
    p.SetItem(JC_ITEM_ENCRYPTION_KEY, u"Key0123");
    Escapes e(p);
    ASSERT_EQ(aruSendJobEscapes(p.Context(), e.dc), S_OK);
    EXPECT_EQ(e.Codes(), (std::vector<int>{ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION, ESCAPE_AR_LOGIN_NAME,
                                           ESCAPE_AR_JOB_CODE}));
    std::vector<uint8_t> password = Bytes("s3cr\xc3\xa9t");  // OEM code page: UTF-8
    std::vector<uint8_t> first =
        encryption ? *jc_codec::Run(2, jc_codec::NameKeyBytes(u"alice", u"Key0123"), password)
                   : *jc_codec::Run(4, {}, password);
    // The second pass takes the whole first output, mode byte included. 04 D6 becomes 01 38 EA,
    // and the seven password bytes grow to eight, then nine, then ten with the closing zero.
    std::vector<uint8_t> block = *jc_codec::Run(1, {}, first);
    block.push_back(0);
    std::vector<BYTE> sent = e.Input(ESCAPE_AR_JOB_CODE);
    EXPECT_EQ(Hex(std::vector<uint8_t>(sent.begin(), sent.end())), Hex(block)) << encryption;
    const std::string mode = encryption ? "2" : "4";
    EXPECT_TRUE(p.Logged("DERJC64 Create " + mode)) << p.Log();
    EXPECT_TRUE(p.Logged("DERJC64 Create 1")) << p.Log();
    if (encryption) {
      EXPECT_TRUE(p.Logged("DERJC64 SetParameter 2 256 16 name 5 key 7")) << p.Log();
      EXPECT_TRUE(p.Logged("DERJC64 GetItem 9 1 cap 128"));
      EXPECT_TRUE(p.Logged("DERJC64 GetItem 11 1 cap 32"));
    } else {
      EXPECT_EQ(p.Log().find("SetParameter"), std::string::npos) << p.Log();
    }
    EXPECT_TRUE(p.Logged("DERJC64 GetItem 10 1 cap 256"));
    // Everything opened was released: one Open/Close, the interfaces disposed.
    EXPECT_TRUE(p.Logged("DERJC64 Prepare 3 0"));
    EXPECT_TRUE(p.Logged("DERJC64 Close"));
    EXPECT_TRUE(p.Logged("DERJC64 JCDisposeInterface 517"));
    EXPECT_TRUE(p.Logged("DERJC64 JCDisposeInterface 642"));
  }
}

// An empty first output, a failed step or a library that reports more output
// than its buffer holds: no 0x20014, and nothing copied.
TEST(AccessRoleEscapes, NoJobCodeWithoutAGoodBlock) {
  // Each order breaks one step. The result belongs to aruGetJobCodeBlock: a pass that needs no
  // output is a success without a block, while the other orders make it fail.
  struct Case {
    const char* control;
    HRESULT blockResult;
  } cases[] = {
      {"empty 4\n", S_OK},          {"overlong 4\n", E_FAIL},  {"overlong 1\n", E_FAIL},
      {"fail Create 4\n", E_FAIL},  {"fail Create 1\n", E_FAIL}, {"fail GetItem 10\n", E_FAIL},
      {"fail JCGetInterface 642\n", E_FAIL}, {"empty 1\n", S_OK},
  };
  for (const Case& c : cases) {
    AccessRolePrinter p;
    // Encryption 0 makes mode 4 the first pass and mode 1 the second, which are the modes the
    // orders name.
    p.printer.Dword("DerAuthentication", 1).Dword("DerEncryption", 0);
    p.SetItem(JC_ITEM_LOGIN_PASSWORD, u"pw");
    p.Control(c.control);
    Escapes e(p);
    // Losing the block does not fail the whole call: the two switches and the login name still go
    // out, and only the job-code escape is left out.
    ASSERT_EQ(aruSendJobEscapes(p.Context(), e.dc), S_OK) << c.control;
    EXPECT_EQ(e.Codes(), (std::vector<int>{ESCAPE_AR_AUTHENTICATION, ESCAPE_AR_ENCRYPTION, ESCAPE_AR_LOGIN_NAME}))
        << c.control;
    // The caller allocates the handle zeroed with GlobalAlloc, and aruOpenJobCode fills it in. The
    // test does not free it after aruCloseJobCode.
    JobCodeHandle* h = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
    // Opening succeeds even under "fail JCGetInterface 642", since that order concerns the codec
    // interface and not the job-code interface 517.
    ASSERT_EQ(aruOpenJobCode(p.Context(), &h), S_OK);
    // Both outputs start with values that are not empty, so the checks below show that the call
    // clears them itself, also when it returns S_OK without a block.
    BYTE* block = reinterpret_cast<BYTE*>(1);
    DWORD length = 99;
    EXPECT_EQ(aruGetJobCodeBlock(h, JC_MODE_PLAIN, &block, &length), c.blockResult) << c.control;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(aruCloseJobCode(h), S_OK);
  }
}

// 0x20013: exactly 257 bytes ending in a zero, the name cut to the library's
// 128 characters and then at a character boundary to at most 256 bytes.
TEST(AccessRoleEscapes, LoginNameIsAlways257Bytes) {
  struct Case {
    std::u16string name;
    std::string expected;
  } cases[] = {
      {u"bob", "bob"},
      {std::u16string(200, u'n'), std::string(128, 'n')},
      {std::u16string(100, u'\u3042'), [] {
         std::string s;
         // Each of these characters takes three bytes. 85 of them make 255 bytes, and an 86th
         // would make 258, past the limit of 256, so it is dropped whole instead of being split.
         for (int i = 0; i < 85; ++i) s += "\xe3\x81\x82";
         return s;
       }()},
      {u"", ""},
  };
  for (const Case& c : cases) {
    AccessRolePrinter p;
    p.printer.Dword("DerAuthentication", 1);
    p.SetItem(JC_ITEM_LOGIN_NAME, c.name);
    Escapes e(p);
    ASSERT_EQ(aruSendJobEscapes(p.Context(), e.dc), S_OK);
    std::vector<BYTE> sent = e.Input(ESCAPE_AR_LOGIN_NAME);
    ASSERT_EQ(sent.size(), 257u);
    EXPECT_EQ(sent.back(), 0);
    std::string expected = c.expected;
    // Padding the expected text with zeros extends the comparison to the rest of the buffer, so
    // leftover bytes behind a short name would be noticed.
    expected.resize(257, '\0');
    EXPECT_EQ(std::string(sent.begin(), sent.end()), expected) << c.expected.size();
  }
}

// "DriverPDL" 20 keeps the key in printer data in codec form; other kinds in
// the job-code library's item 11.
TEST(AccessRoleSettings, KeyStoreByDriverKind) {
  // Runs the same save and load for both kinds, so only the place where the key is kept may
  // differ.
  for (DWORD pdl : {20u, 40u}) {
    AccessRolePrinter p;
    p.printer.Dword("DriverPDL", pdl);
    AccessRoleSettings stored{}, edited{};
    edited.authentication = 1;
    edited.encryption = 1;
    // The key dialog writes a confirmed key into both records.
    std::memcpy(edited.key, u"Abc123XYZ", 10 * sizeof(WCHAR));
    // With the key equal in both records, a save that wrote only differing keys would lose it. The
    // switches do differ, and the save must bring them into the stored record.
    std::memcpy(stored.key, edited.key, sizeof stored.key);
    ASSERT_TRUE(aruSaveSettings(p.Context(), &stored, &edited)) << pdl;
    EXPECT_EQ(stored.authentication, 1u);
    EXPECT_EQ(stored.encryption, 1u);
    EXPECT_EQ(p.DataValue("DerAuthentication"), "0x00000001");
    EXPECT_EQ(p.DataValue("DerEncryption"), "0x00000001");
    if (pdl == 20) {
      std::string value = p.DataValue("DerEncryptionKey");
      EXPECT_EQ(value, Hex(*jc_codec::Run(3, kDefaultBlock, Bytes("Abc123XYZ"))));
      // The key's plain bytes must not occur anywhere in the stored value, not even behind the
      // leading mode byte.
      EXPECT_EQ(value.find(Hex(Bytes("Abc123XYZ"))), std::string::npos);
      EXPECT_EQ(p.Store().count(JC_ITEM_ENCRYPTION_KEY), 0u);
    } else {
      EXPECT_FALSE(p.HasData("DerEncryptionKey"));
      EXPECT_EQ(p.Store()[JC_ITEM_ENCRYPTION_KEY], u"Abc123XYZ");
    }
    AccessRoleSettings read{};
    // Loading into a fresh record proves the round trip: what is found there can only come from
    // the printer data or the job-code store.
    ASSERT_TRUE(aruLoadSettings(p.Context(), &read)) << pdl;
    EXPECT_EQ(read.authentication, 1u);
    EXPECT_EQ(read.encryption, 1u);
    EXPECT_EQ(std::u16string(read.key), u"Abc123XYZ") << pdl;
    // The copy is a GlobalAlloc block that the caller must release with GlobalFree.
    AccessRoleSettings* copy = aruCopySettings(&read);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, &read, sizeof read), 0);
    GlobalFree(copy);
  }
}

// Loading goes through authentication, encryption and key in that order and returns FALSE at the
// first one it cannot read. Fields read before that keep their new values, and later ones stay as
// the caller set them.
TEST(AccessRoleSettings, LoadStopsAtWhatCannotBeRead) {
  {  // a stored key longer than 41 bytes: both switches read, no key
    AccessRolePrinter p;
    p.printer.Dword("DriverPDL", 20).Dword("DerAuthentication", 1).Dword("DerEncryption", 1);
    p.printer.Binary("DerEncryptionKey", Hex(std::vector<uint8_t>(50, 0x41)));
    AccessRoleSettings s{};
    EXPECT_FALSE(aruLoadSettings(p.Context(), &s));
    EXPECT_EQ(s.authentication, 1u);
    EXPECT_EQ(s.encryption, 1u);
    EXPECT_EQ(s.key[0], 0);
  }
  {  // no encryption value: authentication read, the rest as the caller set it
    AccessRolePrinter p;
    p.printer.Dword("DerAuthentication", 1);
    AccessRoleSettings s{};
    // A value that is not in the printer data, so finding it afterwards shows that the field was
    // left alone.
    s.encryption = 5;
    EXPECT_FALSE(aruLoadSettings(p.Context(), &s));
    EXPECT_EQ(s.authentication, 1u);
    EXPECT_EQ(s.encryption, 5u);
    EXPECT_FALSE(aruLoadSettings(p.Context(), nullptr));
  }
  {  // other kinds without the job-code library
    AccessRolePrinter p(false);
    // Both switches can be read, which leaves the key, kept in the missing library for this driver
    // kind, as the reason for the failure.
    p.printer.Dword("DerAuthentication", 0).Dword("DerEncryption", 0);
    AccessRoleSettings s{};
    EXPECT_FALSE(aruLoadSettings(p.Context(), &s));
    EXPECT_FALSE(aruSaveSettings(p.Context(), &s, &s));
  }
}

// The codec block the codec library gets: printer data "DerCodecBlock" of
// exactly 15 bytes, else the built-in block.
TEST(AccessRoleSettings, CodecBlockFromPrinterData) {
  const std::vector<uint8_t> own = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  struct Case {
    const char* name;
    std::string hex;  // empty: no value
    std::vector<uint8_t> expected;
  } cases[] = {
      {"set", Hex(own), own},
      {"missing", "", kDefaultBlock},
      {"14 bytes", Hex(std::vector<uint8_t>(own.begin(), own.end() - 1)), kDefaultBlock},
  };
  for (const Case& c : cases) {
    AccessRolePrinter p;
    p.printer.Dword("DriverPDL", 20);
    if (!c.hex.empty()) p.printer.Binary("DerCodecBlock", c.hex);
    AccessRoleSettings stored{}, edited{};
    std::memcpy(edited.key, u"k1", 3 * sizeof(WCHAR));
    ASSERT_TRUE(aruSaveSettings(p.Context(), &stored, &edited));
    // The stored value shows which block was used. With the printer's own block, "k1" (6B 31)
    // becomes 03 6A 33: the mode byte, then 6B xor 01 and 31 xor 02.
    EXPECT_EQ(p.DataValue("DerEncryptionKey"), Hex(*jc_codec::Run(3, c.expected, Bytes("k1")))) << c.name;
    // The length is 15 in all three cases, so a block of 14 bytes is replaced as a whole and not
    // passed on short.
    EXPECT_TRUE(p.Logged("DPSJC64 SetParameter 3 257 15")) << p.Log();
  }
}

// A codec that reports more output than its buffer holds, or more than the
// caller's capacity: FALSE and nothing copied.
TEST(AccessRoleSettings, CodecRunTrustsNoLengthBeyondItsBuffers) {
  AccessRolePrinter p;
  const std::vector<uint8_t> input = Bytes("abcdef");
  BYTE out[17];
  DWORD length = 0;
  // Despite its name, aruLoadCodecLibrary performs a complete run of the codec. Six bytes of input
  // give seven of output because of the mode byte.
  ASSERT_TRUE(aruLoadCodecLibrary(p.Context(), JC_MODE_ENCODE, input.data(), 6, out, sizeof out, &length));
  EXPECT_EQ(length, 7u);
  p.Control("overlong 3\n");
  // The fill byte and the length of 99 are markers: if either has changed after the failed run,
  // something was copied out too early.
  std::memset(out, 0xEE, sizeof out);
  length = 99;
  EXPECT_FALSE(aruLoadCodecLibrary(p.Context(), JC_MODE_ENCODE, input.data(), 6, out, sizeof out, &length));
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(out[0], 0xEE);
  p.Control("");
  // The codec behaves normally again here. The result needs seven bytes and the caller offers six,
  // so nothing may be written, not even the part that would fit.
  EXPECT_FALSE(aruLoadCodecLibrary(p.Context(), JC_MODE_ENCODE, input.data(), 6, out, 6, &length));  // capacity
  EXPECT_EQ(out[0], 0xEE);
  p.Control("fail SetParameter\n");
  EXPECT_FALSE(aruLoadCodecLibrary(p.Context(), JC_MODE_ENCODE, input.data(), 6, out, sizeof out, &length));
  EXPECT_TRUE(p.Logged("DPSJC64 JCDisposeInterface 642"));
}

TEST(AccessRoleJobCode, HandleChecksAndItems) {
  DiagCapture diag;
  EXPECT_EQ(aruCloseJobCode(nullptr), E_FAIL);
  EXPECT_EQ(aruSetJobCode(nullptr, 9, u"x"), E_FAIL);
  WCHAR buffer[8];
  EXPECT_EQ(aruGetJobCode(nullptr, 9, buffer, 7, nullptr), E_FAIL);
  DWORD flags = 0;
  EXPECT_EQ(aruInquireJobCodeInfo(nullptr, 9, &flags), E_FAIL);
  EXPECT_TRUE(diag.Contains("UI: aruCloseJobCode failed at AccessRole\r\n"));
  EXPECT_TRUE(diag.Contains("UI: aruSetJobCode failed at AccessRole\r\n"));
  EXPECT_TRUE(diag.Contains("UI: aruGetJobCode failed at aruGetJobCode\r\n"));
  EXPECT_TRUE(diag.Contains("UI: aruInquireJobCodeInfo failed at aruInquireJobCodeInfo\r\n"));

  AccessRolePrinter p;
  p.Control("inquire 256\n");
  JobCodeHandle* h = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  ASSERT_EQ(aruOpenJobCode(p.Context(), &h), S_OK);
  EXPECT_EQ(h->signature, ARU_JOBCODE_TAG);
  EXPECT_EQ(aruSetJobCode(h, JC_ITEM_LOGIN_NAME, u"carol"), S_OK);
  // The size is in bytes and includes the terminator: (5 + 1) * 2 = 12 for "carol". The length
  // read back below is 5, in characters and without it.
  EXPECT_TRUE(p.Logged("DERJC64 SetItem 9 1 size 12"));
  DWORD length = 0;
  EXPECT_EQ(aruGetJobCode(h, JC_ITEM_LOGIN_NAME, buffer, 7, &length), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"carol");
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(aruInquireJobCodeInfo(h, JC_ITEM_LOGIN_NAME, &flags), S_OK);
  EXPECT_EQ(flags, 0x100u);
  EXPECT_TRUE(p.Logged("DERJC64 Inquire 9 1 4 4"));
  EXPECT_EQ(aruCloseJobCode(h), S_OK);

  // An Open that fails frees the handle and the library.
  p.Control("fail Open\n");
  // The previous handle was closed, so a new one is allocated. After the failed open the pointer
  // must be null, which keeps the caller from using or freeing it again.
  h = static_cast<JobCodeHandle*>(GlobalAlloc(GPTR, sizeof(JobCodeHandle)));
  EXPECT_EQ(aruOpenJobCode(p.Context(), &h), E_FAIL);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(p.Logged("DERJC64 JCDisposeInterface 517"));
}

// No password, key or codec block in a trace or in the stand-ins' log.
TEST(AccessRoleSecrets, NothingSecretTraced) {
  // Capturing starts before the printer is set up, so traces written during the setup are searched
  // too.
  DiagCapture diag;
  AccessRolePrinter p;
  const std::vector<uint8_t> block = Bytes("QWERTYUIOPASDFG");
  p.printer.Dword("DriverPDL", 20).Dword("DerAuthentication", 1).Dword("DerEncryption", 1);
  p.printer.Binary("DerCodecBlock", Hex(block));
  p.SetItem(JC_ITEM_LOGIN_NAME, u"dave");
  p.SetItem(JC_ITEM_LOGIN_PASSWORD, u"Pw9Secret");
  p.SetItem(JC_ITEM_ENCRYPTION_KEY, u"KeySecret77");
  AccessRoleSettings stored{}, edited{};
  std::memcpy(edited.key, u"KeySecret77", 12 * sizeof(WCHAR));
  edited.authentication = edited.encryption = 1;
  ASSERT_TRUE(aruSaveSettings(p.Context(), &stored, &edited));
  AccessRoleSettings read{};
  ASSERT_TRUE(aruLoadSettings(p.Context(), &read));
  // Makes the second pass report too much output, so that the traces of a failing job are covered
  // as well as those of the successful save and load.
  p.Control("overlong 1\n");
  Escapes e(p);
  aruSendJobEscapes(p.Context(), e.dc);
  const std::string traces = diag.Text() + p.Log();
  for (const char* secret : {"Pw9Secret", "KeySecret77", "QWERTYUIOPASDFG", "51574552545955494f50415344464"})
    EXPECT_EQ(traces.find(secret), std::string::npos) << secret;
}

}  // namespace
