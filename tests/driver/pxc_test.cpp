// The model-dependency XML over fixture printer folders, with a UI settings context.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "driver/pxc.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"

namespace {

using kesh_test::ModelBlock;

constexpr const char* kModel = "Kesh Colour 5200";

// A printer whose dependent files end in the model-dependency XML `xml`, and a
// UI context holding its handle.
struct UiPrinter {
  // The context below keeps the handle and name it gets from this folder, so the folder has to
  // live as long as the context is used.
  kesh_test::PrinterFolder folder{u"Kesh Fixture", kModel};
  DalContext context{};
  // All three names are registered as dependent files, but only `file` receives contents. The
  // default name carries both markers, "derdep" and ".xml", so it is found whatever the DriverPDL
  // value is.
  explicit UiPrinter(const std::string& xml, const std::string& file = "derdep_c5200.xml") {
    folder.DependentFiles({"keshoutput.dll", file, "other.xml"}).File(file, xml);
    context.tag = DAL_UI_TAG;
    context.printer = folder.Open();
    context.printer_name = folder.Name().c_str();
  }
};

// A null string becomes an empty one, so a missing path shows up as a failed comparison and not as
// a crash.
std::string Narrow(const WCHAR* text) { return text ? KeshUtf8FromWide(text) : std::string(); }

// For kinds 0 and 40 a name must contain both "derdep" and ".xml"; for kind 20 ".xml" alone is
// enough, which is why other.xml turns from 0 to 1. The markers are searched for anywhere in the
// name, so derdep.xmlx counts too.
TEST(ModelDependencyFile, NamesByMarkersAndPdlKind) {
  struct Case {
    std::u16string name;
    DWORD pdl;
    int answer;
    // The name after the call. Only letters of the markers in force are lowered: under 20 that is
    // x, m and l, so DERDEP_X.XML becomes DERDEP_x.xml, while under 0 the letters d, e, r and p
    // fold as well.
    std::u16string folded;
  } cases[] = {
      {u"A.DLL", 0, 0, u"A.dll"},  // D of the marker, L of ".xml"
      {u"A.DLL", 20, 0, u"A.Dll"},
      {u"DERDEP_X.XML", 0, 1, u"derdep_x.xml"},
      {u"DERDEP_X.XML", 20, 1, u"DERDEP_x.xml"},
      {u"other.xml", 0, 0, u"other.xml"},
      {u"other.xml", 20, 1, u"other.xml"},
      {u"DerDep.Xml", 40, 1, u"derdep.xml"},
      {u"DERDEP.DLL", 0, 0, u"derdep.dll"},
      {u"CAB.INF", 0, 0, u"CAB.INF"},  // only the marker letters fold
      {u"derdep.xmlx", 0, 1, u"derdep.xmlx"},
      {u"derde.xml", 0, 0, u"derde.xml"},
      {u"QUANTA.XML", 0, 0, u"QUANTA.xml"},
      {u"", 20, 0, u""},
  };
  for (Case& c : cases) {
    // The function folds the letters in the caller's buffer, so it gets a writable copy and c.name
    // stays as it was for the failure messages.
    std::u16string name = c.name;
    EXPECT_EQ(pxcIsDependencyXmlName(name.data(), c.pdl), c.answer) << Narrow(c.name.c_str()) << " " << c.pdl;
    EXPECT_EQ(name, c.folded) << Narrow(c.name.c_str());
  }
  EXPECT_EQ(pxcIsDependencyXmlName(nullptr, 0), 0);
}

TEST(ModelDependencyFile, TheFirstMatchingDependentFile) {
  kesh_test::PrinterFolder printer(u"Kesh Fixture", kModel);
  // Under 20 both DERDEP_X.XML and other.xml qualify, so the order of this list decides and the
  // earlier entry has to win.
  printer.DependentFiles({"A.DLL", "DERDEP_X.XML", "other.xml"});
  HANDLE h = printer.Open();
  ASSERT_NE(h, nullptr);
  for (DWORD pdl : {0u, 40u, 20u}) {
    WCHAR model[32];
    BSTR path = nullptr;
    ASSERT_EQ(pxcFindDependencyXml(h, model, &path, pdl), S_OK);
    EXPECT_EQ(Narrow(model), kModel);
    // The path is the driver folder plus the folded name, not the name as it was registered. Its
    // spelling therefore shows which marker rule was applied.
    EXPECT_EQ(Narrow(path), printer.DriverFolder() + (pdl == 20 ? "/DERDEP_x.xml" : "/derdep_x.xml")) << pdl;
    // The caller owns the returned string and frees it in each round.
    SysFreeString(path);
  }
  // Nothing matches: S_OK with no path.
  printer.DependentFiles({"A.DLL", "other.xml"});
  WCHAR model[32];
  BSTR path = nullptr;
  // Under 0 other.xml lacks "derdep". Success alone does not mean that a file was found, so a
  // caller must also test the path for null.
  EXPECT_EQ(pxcFindDependencyXml(h, model, &path, 0), S_OK);
  EXPECT_EQ(path, nullptr);
  // A long driver name is cut to 31 characters.
  printer.Model(std::string(40, 'M'));
  EXPECT_EQ(pxcFindDependencyXml(h, model, &path, 0), S_OK);
  // 31 characters and the terminator fill the 32-element array exactly. The function takes no size
  // for this buffer, so a caller has to provide at least 32 elements.
  EXPECT_EQ(Narrow(model), std::string(31, 'M'));
  EXPECT_EQ(pxcFindDependencyXml(nullptr, model, &path, 0), E_FAIL);
}

TEST(ModelDependencyFile, OpensTheChosenFileInEitherPdlRule) {
  // In the last group the first two strings are the pair that is asked for later and the third is
  // its value.
  std::string xml = kesh_test::DependencyXml({{{kModel}, {"InputBin"}, {{"helpinfo", "htmlhelp", "x.chm"}}}});
  for (DWORD pdl : {0u, 20u}) {
    kesh_test::PrinterFolder printer(u"Kesh Fixture", kModel);
    // The file is given in capitals, while the search yields derdep_x.xml under 0 and DERDEP_x.xml
    // under 20. The value has to be reached through both spellings.
    printer.DependentFiles({"A.DLL", "DERDEP_X.XML", "other.xml"}).File("DERDEP_X.XML", xml);
    // The round for 0 writes nothing, so it also covers a printer that has no DriverPDL value.
    if (pdl) printer.Dword("DriverPDL", pdl);
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.printer = printer.Open();
    char value[64] = {};
    EXPECT_EQ(pxcGetAttributeValue(&context, "helpinfo", "htmlhelp", value, sizeof value), 1) << pdl;
    EXPECT_STREQ(value, "x.chm");
  }
}

TEST(ModelDependencyFile, NoMatchingFileFallsBackToTheSettingsLayer) {
  kesh_test::PrinterFolder printer(u"Kesh Fixture", kModel);
  printer.DependentFiles({"A.DLL", "other.xml"});
  DalFixture settings;
  // Orientation is the one DEVMODE field marked as present, which is what makes dmOrientation
  // supported and dmPaperSize not supported further down.
  settings.Devmode()->dmFields = DM_ORIENTATION;
  DalContext& context = settings.context;
  context.printer = printer.Open();
  DiagCapture capture;
  // A non-null start value shows that a failing pxcCreate clears the caller's pointer and does not
  // merely leave it alone.
  PxcHandle* handle = reinterpret_cast<PxcHandle*>(1);
  EXPECT_EQ(pxcCreate(&context, &handle), E_FAIL);
  EXPECT_EQ(handle, nullptr);
  // The search itself succeeds with a null path, so the failure is first reported by the parse
  // step.
  EXPECT_TRUE(capture.Contains("failed to xscParseURIW().")) << capture.Text();
  // The settings layer's answers: the DEVMODE fields, a feature item without
  // the core driver's helper, a keyword the item table does not know.
  EXPECT_EQ(pxcIsItemSupported(&context, "dmOrientation"), S_OK);
  // Comparing with the direct call by id shows that the answer is passed on unchanged. The next
  // check makes sure that this shared answer is a refusal.
  EXPECT_EQ(pxcIsItemSupported(&context, "dmPaperSize"), dalIsItemSupported(&context, 14));
  EXPECT_NE(pxcIsItemSupported(&context, "dmPaperSize"), S_OK);
  EXPECT_EQ(pxcIsItemSupported(&context, "AutoConfig"), dalIsItemSupported(&context, 148));
  EXPECT_EQ(pxcIsItemSupported(&context, "NoSuchKeyword"), E_NOTIMPL);
  EXPECT_EQ(pxcIsItemSupported(&context, nullptr), E_NOTIMPL);
  char value[64] = {};
  // Attribute values have no substitute in the settings layer: without the XML the answer is
  // simply 0.
  EXPECT_EQ(pxcGetAttributeValue(&context, "helpinfo", "htmlhelp", value, sizeof value), 0);
}

TEST(ModelDependencyFile, PrinterByNameWhenTheContextHasNoHandle) {
  UiPrinter p(kesh_test::DependencyXml({{{kModel}, {"InputBin"}, {}}}));
  // With the handle gone, the printer can be reached only by opening it under printer_name.
  p.context.printer = nullptr;
  EXPECT_EQ(pxcIsItemSupported(&p.context, "InputBin"), S_OK);
  // Neither a handle nor a name: the read fails before any open.
  p.context.printer_name = nullptr;
  DiagCapture capture;
  PxcHandle* handle = nullptr;
  EXPECT_EQ(pxcCreate(&p.context, &handle), E_FAIL);
  EXPECT_TRUE(capture.Contains("Failed to get printer name from DAL.")) << capture.Text();
  // A name the spooler does not know.
  capture.Clear();
  p.context.printer_name = u"No Such Printer";
  // The name is now present but cannot be opened, so the failure comes one step later than before
  // and has its own message.
  EXPECT_EQ(pxcCreate(&p.context, &handle), E_FAIL);
  EXPECT_TRUE(capture.Contains("Failed to OpenPrinter.")) << capture.Text();
  EXPECT_EQ(pxcCreate(nullptr, &handle), E_FAIL);
  EXPECT_EQ(pxcCreate(&p.context, nullptr), E_FAIL);
}

TEST(ModelDependencyItems, ModelAndItemInOneBlock) {
  // Block 1 lists our model with InputBin; block 2 another model with MediaType.
  UiPrinter p(kesh_test::DependencyXml({{{"Kesh Mono 3100", kModel}, {"AutoConfig", "InputBin"}, {}},
                                        {{"Kesh Colour 7000"}, {"MediaType", "AutoConfig"}, {}}}));
  PxcHandle* handle = nullptr;
  ASSERT_EQ(pxcCreate(&p.context, &handle), S_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->tag, PXC_TAG);
  EXPECT_EQ(handle->mode, 1u);
  // The handle stores the address of the context and not a copy, so the context must outlive the
  // handle.
  EXPECT_EQ(handle->context, &p.context);
  EXPECT_STREQ(handle->modelName, kModel);
  EXPECT_EQ(handle->root->IsItemForModel(kModel, "InputBin"), 1);
  EXPECT_EQ(handle->root->IsItemForModel(kModel, "AutoConfig"), 1);
  // A model and an item match only when one block lists both. MediaType is in the file, but beside
  // Kesh Colour 7000.
  EXPECT_EQ(handle->root->IsItemForModel(kModel, "MediaType"), 0);  // only another model's block
  // The model is an argument of the query, so the tree can be asked about a model other than the
  // printer's own.
  EXPECT_EQ(handle->root->IsItemForModel("Kesh Colour 7000", "MediaType"), 1);
  EXPECT_EQ(handle->root->IsItemForModel("kesh colour 5200", "InputBin"), 0);  // letter case counts
  EXPECT_EQ(handle->root->IsItemForModel(kModel, "inputbin"), 0);
  // By id: 243 is InputBin; 244 MediaType.
  EXPECT_EQ(pxcIsItemSupportedByID(handle, 243), S_OK);
  // The id is known and the XML was read, so a missing entry is a plain E_FAIL here. The query by
  // context, in contrast, goes on to the settings layer when an item is not listed.
  EXPECT_EQ(pxcIsItemSupportedByID(handle, 244), E_FAIL);
  // An id without a table row gets the settings layer's answer.
  EXPECT_EQ(pxcIsItemSupportedByID(handle, 999), E_NOTIMPL);
  EXPECT_EQ(pxcDestroy(handle), S_OK);

  // This form takes the context and needs no handle from the caller. The handle made above is
  // already destroyed and plays no part.
  EXPECT_EQ(pxcIsItemSupported(&p.context, "InputBin"), S_OK);
  EXPECT_EQ(pxcIsItemSupported(&p.context, "AutoConfig"), S_OK);
  // Not listed: the settings layer answers (feature items need the core driver's helper).
  EXPECT_NE(pxcIsItemSupported(&p.context, "MediaType"), S_OK);
}

// Every document here is well formed, so pxcCreate succeeds each time and only the item query
// tells the cases apart. An attribute on the block or on its models element hides the block, and
// so does text before the first child. An element whose name merely contains "modeldependency"
// counts as a block, at a deeper level and with depflags ahead of models.
TEST(ModelDependencyItems, BlocksThatNeverMatch) {
  struct Case {
    const char* what;
    std::string xml;
    int supported;
  } cases[] = {
      {"plain block", "<a><modeldependency><models><modelitem name=\"M\"/></models>"
                      "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>", 1},
      {"block with an attribute", "<a><modeldependency kind=\"x\"><models><modelitem name=\"M\"/></models>"
                                  "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>", 0},
      {"name containing the word", "<a><b><mymodeldependencyblock><depflags><depflagitem name=\"InputBin\"/>"
                                   "</depflags><models><modelitem name=\"M\"/></models>"
                                   "</mymodeldependencyblock></b></a>", 1},
      {"model in letter case", "<a><modeldependency><models><modelitem name=\"m\"/></models>"
                               "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>", 0},
      {"models carrying an attribute", "<a><modeldependency><models x=\"1\"><modelitem name=\"M\"/></models>"
                                       "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>",
       0},
      {"text ahead of the children", "<a><modeldependency>text<models><modelitem name=\"M\"/></models>"
                                     "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>",
       0},
      {"model and item in two blocks", "<a><modeldependency><models><modelitem name=\"M\"/></models></modeldependency>"
                                       "<modeldependency><depflags><depflagitem name=\"InputBin\"/></depflags>"
                                       "</modeldependency></a>", 0},
      {"other attribute name", "<a><modeldependency><models><modelitem id=\"M\"/></models>"
                               "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency></a>", 0},
      {"second block matches", "<a><modeldependency><models><modelitem name=\"N\"/></models>"
                               "<depflags><depflagitem name=\"InputBin\"/></depflags></modeldependency>"
                               "<modeldependency><models><modelitem name=\"N\"/><modelitem name=\"M\"/></models>"
                               "<depflags><depflagitem name=\"Other\"/><depflagitem name=\"InputBin\"/></depflags>"
                               "</modeldependency></a>", 1},
  };
  for (const Case& c : cases) {
    // The driver's model name is "M", the name the blocks must list in exactly this letter case.
    kesh_test::PrinterFolder printer(u"Kesh Fixture", "M");
    printer.DependentFiles({"derdep.xml"}).File("derdep.xml", c.xml);
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.printer = printer.Open();
    PxcHandle* handle = nullptr;
    ASSERT_EQ(pxcCreate(&context, &handle), S_OK) << c.what;
    // Id 243 has a table row, so a block that does not match gives E_FAIL and not an answer from
    // the settings layer.
    EXPECT_EQ(pxcIsItemSupportedByID(handle, 243), c.supported ? S_OK : E_FAIL) << c.what;
    pxcDestroy(handle);
  }
}

TEST(ModelDependencyValues, HelpFileAndOtherValues) {
  // The other model's block comes first and has the same attribute pair. The search must go on
  // past it and end with x.chm from our own block.
  UiPrinter p(kesh_test::DependencyXml(
      {{{"Kesh Colour 7000"}, {}, {{"helpinfo", "htmlhelp", "other.chm"}}},
       {{kModel}, {"InputBin"}, {{"helpinfo", "htmlhelp", "x.chm"}, {"filteritems", "imgdll", "keshcolordata.dll"}}}}));
  char value[64];
  // The buffer is filled with a non-zero character, so the string comparison passes only if the
  // call writes the terminator itself.
  std::memset(value, '#', sizeof value);
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "helpinfo", "htmlhelp", value, sizeof value), 1);
  EXPECT_STREQ(value, "x.chm");
  char path[260] = {};
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "filteritems", "imgdll", path, sizeof path), 1);
  EXPECT_STREQ(path, "keshcolordata.dll");
  // A short buffer gets the start of the value, terminated; an empty one nothing.
  char small[4];
  // Truncation still counts as found: four bytes hold "kes" and the terminator, and the answer is
  // 1. A caller cannot tell from the answer that the value was cut.
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "filteritems", "imgdll", small, sizeof small), 1);
  EXPECT_STREQ(small, "kes");
  // This mark shows that a call with size 0 does not write even a terminator.
  small[0] = '#';
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "filteritems", "imgdll", small, 0), 0);
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "filteritems", "imgdll", nullptr, 64), 0);
  EXPECT_EQ(small[0], '#');
  // Names are compared exactly; an unknown pair finds nothing.
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "HelpInfo", "htmlhelp", value, sizeof value), 0);
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "helpinfo", "version", value, sizeof value), 0);
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "versioninfos", "version", value, sizeof value), 0);
}

TEST(ModelDependencyValues, AnotherModelsValueMayBeWrittenWithoutAnAnswer) {
  // Our model's block has no help file; the other model's block comes first.
  UiPrinter p(kesh_test::DependencyXml(
      {{{"Kesh Colour 7000"}, {}, {{"helpinfo", "htmlhelp", "other.chm"}}}, {{kModel}, {"InputBin"}, {}}}));
  char value[64] = {};
  // The answer is 0, yet the buffer holds the other model's value. Callers must go by the answer
  // and may not expect the buffer to be unchanged after 0.
  EXPECT_EQ(pxcGetAttributeValue(&p.context, "helpinfo", "htmlhelp", value, sizeof value), 0);
  EXPECT_STREQ(value, "other.chm");
}

TEST(ModelDependencyHandles, BadTagsAreRefused) {
  DiagCapture capture;
  PxcHandle fake{};
  fake.tag = 0x12345678;
  // The tag is checked before anything else is done with the handle. That matters here because
  // `fake` is a local variable that must not be released.
  EXPECT_EQ(pxcDestroy(&fake), E_FAIL);
  EXPECT_EQ(pxcIsItemSupportedByID(&fake, 243), E_FAIL);
  EXPECT_EQ(pxcDestroy(nullptr), E_FAIL);
  EXPECT_TRUE(capture.Contains("Invalid pointer for handle.")) << capture.Text();
  // A tagged handle without model or tree.
  capture.Clear();
  fake.tag = PXC_TAG;
  // The tag now passes, so the next check, for the null model name and tree, is the one that
  // refuses. The different message proves which check it was.
  EXPECT_EQ(pxcIsItemSupportedByID(&fake, 243), E_FAIL);
  EXPECT_TRUE(capture.Contains("Invalid input parameter.")) << capture.Text();
}

TEST(ModelDependencyFile, BrokenXmlFailsTheParse) {
  // Both elements are left open, so the file is found and read but is not well-formed XML.
  UiPrinter p("<modeldependencies><modeldependency>");
  DiagCapture capture;
  PxcHandle* handle = nullptr;
  EXPECT_EQ(pxcCreate(&p.context, &handle), E_FAIL);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(capture.Contains("failed to xscParseURIW().")) << capture.Text();
  // After a failed parse the settings layer answers, and it does not support InputBin in this
  // context.
  EXPECT_NE(pxcIsItemSupported(&p.context, "InputBin"), S_OK);
}

}  // namespace
