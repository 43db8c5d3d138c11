// The Job/Log page's encoded job password (PDL kind 20, model item 156) over
// the settings double, which holds items 104 and 105 that the shipped item
// table leaves out, and the codec stand-in in the fixture printer's "3"
// folder: Apply stores the codec's form and its length, the next opening
// decodes it back, and a failing codec leaves nothing behind and traces no
// secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/accessrole/jc_codec.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/accessrole/aru.h"
#include "ui/docprop/jlp.h"

// The settings layer's item copy, over the double's map.
HRESULT dalCopyItem(DALHANDLE handle, DWORD fromId, DWORD toId) {
  auto* context = static_cast<DalContext*>(handle);
  if (!context || context->tag != DAL_UI_TAG || !context->private_devmode) return E_FAIL;
  auto& items = pt_double::Items(context->private_devmode);
  items[toId] = items[fromId];
  return S_OK;
}

namespace {

// A context over the double with the codec stand-in reachable; "DriverPDL" 20.
struct CodecSession {
  kesh_test::FixturePrinter printer{"kesh-xps", u"Kesh Job Codec"};
  std::string dir;
  OemPrivateDevmode part{};
  DalContext context{};

  CodecSession() {
    pt_double::Reset();
    dir = printer.Folder() + "/jobcode";
    std::filesystem::create_directories(dir);
    setenv("KESH_JOBCODE_DIR", dir.c_str(), 1);
    printer.Link("DERJC64.DLL", KESH_JOBCODE_STUB).Link("DPSJC64.dll", KESH_CODEC_STUB);
    context.tag = DAL_UI_TAG;
    context.private_devmode = &part;
    pt_double::SetNumber(&part, 72, 20);
  }
  ~CodecSession() {
    unsetenv("KESH_JOBCODE_DIR");
    pt_double::Reset();
  }
  void Control(const std::string& text) { std::ofstream(dir + "/control.txt", std::ios::trunc) << text; }
  std::string Log() const {
    std::ifstream in(dir + "/log.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // What the page's edit leaves in session item 120, then Apply after a
  // passed check.
  void Apply(const std::u16string& password) {
    jlpSetText(&context, 120, password);
    pt_double::SetNumber(&part, 112, 1);
    jlpCopyToDevmode(&context);
  }
  std::string Encoded() { return pt_double::Text(&part, 104); }
  LONG EncodedLength() { return pt_double::Number(&part, 105); }
};

// Both bytes of each UTF-16 unit are non-zero, so the double keeps the
// session text whole; its OEM (UTF-8) form is 6 bytes, none equal to the
// built-in block's bytes, so the encoded form has no zero byte either.
const std::u16string kPassword = u"\u3132\u3334";

TEST(JobLogCodec, ApplyStoresTheCodecFormAndOpeningDecodesIt) {
  DiagCapture diag;
  CodecSession s;
  pt_double::SetText(&s.part, 44, "keep");
  s.Apply(kPassword);

  const std::string clear = KeshUtf8FromWide(kPassword);
  ASSERT_EQ(clear.size(), 6u);
  auto expected = jc_codec::Run(3, std::vector<uint8_t>(kAruDefaultCodecBlock, kAruDefaultCodecBlock + 15),
                                std::vector<uint8_t>(clear.begin(), clear.end()));
  ASSERT_TRUE(expected);
  EXPECT_EQ(s.Encoded(), std::string(expected->begin(), expected->end()));
  EXPECT_EQ(s.EncodedLength(), LONG(expected->size()));
  EXPECT_EQ(s.Encoded().find(clear), std::string::npos);
  EXPECT_EQ(pt_double::Text(&s.part, 44), "keep");  // the clear item is not touched

  // The next opening: the session password comes back from the codec.
  jlpSetText(&s.context, 120, u"");
  jlpCopyFromDevmode(&s.context);
  EXPECT_EQ(jlpGetText(&s.context, 120), kPassword);

  const std::string log = s.Log();
  EXPECT_NE(log.find("Process 3 in 6"), std::string::npos) << log;
  EXPECT_NE(log.find("Process 259 in 7"), std::string::npos) << log;
  for (const std::string& trace : {log, diag.Text()}) EXPECT_EQ(trace.find(clear), std::string::npos) << trace;
}

// A codec failing at any step: Apply leaves item 104 zeroed and 105 at 0; the
// opening leaves an empty password; no trace holds the password.
TEST(JobLogCodec, FailingCodecLeavesNothing) {
  const std::string clear = KeshUtf8FromWide(kPassword);
  for (const char* order : {"fail JCGetInterface 642", "fail Create 3", "fail SetParameter 3", "fail Process 3",
                            "overlong 3"}) {
    DiagCapture diag;
    CodecSession s;
    pt_double::SetText(&s.part, 104, "stale");
    pt_double::SetNumber(&s.part, 105, 5);
    s.Control(order);
    s.Apply(kPassword);
    EXPECT_EQ(s.Encoded(), "") << order;
    EXPECT_EQ(s.EncodedLength(), 0) << order;
    for (const std::string& trace : {s.Log(), diag.Text()})
      EXPECT_EQ(trace.find(clear), std::string::npos) << order << trace;
  }
  for (const char* order : {"fail JCGetInterface 642", "fail Create 259", "fail SetParameter 259",
                            "fail Process 259", "overlong 259"}) {
    DiagCapture diag;
    CodecSession s;
    s.Apply(kPassword);
    ASSERT_EQ(s.EncodedLength(), 7) << order;
    s.Control(order);
    jlpSetText(&s.context, 120, u"stale");
    jlpCopyFromDevmode(&s.context);
    EXPECT_EQ(jlpGetText(&s.context, 120), u"") << order;
    for (const std::string& trace : {s.Log(), diag.Text()})
      EXPECT_EQ(trace.find(clear), std::string::npos) << order << trace;
  }
}

}  // namespace
