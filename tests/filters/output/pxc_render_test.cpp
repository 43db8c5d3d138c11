// The model-dependency XML through the output filter's settings access: the
// printer comes by name from the print-ticket store, and the PDL kind is unknown.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/dal_ui.h"
#include "driver/pxc.h"
#include "filters/output/dal_render.h"
#include "tests/driver/diag_capture.h"
#include "tests/filters/output/fake_store.h"
#include "tests/printer_folder.h"

namespace {

using kmwstest::FakeStore;

constexpr const char* kModel = "Kesh Colour 5200";

struct RenderPrinter {
  kesh_test::PrinterFolder folder{u"Kesh Render Fixture", kModel};
  FakeStore store;
  DALHANDLE handle = nullptr;
  RenderPrinter() {
    store.Text(168, "Kesh Render Fixture");
    EXPECT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &handle), S_OK);
  }
  ~RenderPrinter() { dalDestroyRenderHandle(handle); }
};

std::string ColourBlocks() {
  return kesh_test::DependencyXml({{{kModel}, {"InputBin"}, {{"filteritems", "imgdll", "keshcolordata.dll"}}}});
}

TEST(ModelDependencyRender, ColourDataLibraryName) {
  RenderPrinter p;
  p.folder.DependentFiles({"keshoutput.dll", "derdep_c5200.xml"}).File("derdep_c5200.xml", ColourBlocks());
  char name[260];
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(pxcGetAttributeValue(p.handle, "filteritems", "imgdll", name, sizeof name), 1);
  EXPECT_STREQ(name, "keshcolordata.dll");
  EXPECT_EQ(pxcIsItemSupported(p.handle, "InputBin"), S_OK);
  PxcHandle* h = nullptr;
  ASSERT_EQ(pxcCreate(p.handle, &h), S_OK);
  EXPECT_EQ(h->context, p.handle);
  EXPECT_STREQ(h->modelName, kModel);
  EXPECT_EQ(pxcIsItemSupportedByID(h, 243), S_OK);
  EXPECT_EQ(pxcDestroy(h), S_OK);
}

TEST(ModelDependencyRender, NoFileMeansNotSupported) {
  RenderPrinter p;
  p.folder.DependentFiles({"A.DLL", "model.xml"});
  DiagCapture capture;
  PxcHandle* h = nullptr;
  EXPECT_EQ(pxcCreate(p.handle, &h), E_FAIL);
  EXPECT_TRUE(capture.Contains("failed to xscParseURIW().")) << capture.Text();
  // No settings-layer answer on this side.
  EXPECT_EQ(pxcIsItemSupported(p.handle, "DEVMODE"), E_FAIL);
  EXPECT_EQ(pxcIsItemSupported(p.handle, "InputBin"), E_FAIL);
  char name[64] = {};
  EXPECT_EQ(pxcGetAttributeValue(p.handle, "filteritems", "imgdll", name, sizeof name), 0);
}

TEST(ModelDependencyRender, ThePdlKindIsUnknownSoTheMarkerRuleHolds) {
  // With DriverPDL 20 a UI context takes the first ".xml"; the render side cannot
  // read the printer data and takes the first "derdep" file.
  kesh_test::PrinterFolder folder(u"Kesh Render Fixture", kModel);
  folder.DependentFiles({"A.DLL", "other.xml", "DERDEP_C5200.XML"})
      .File("other.xml", kesh_test::DependencyXml({{{kModel}, {}, {{"filteritems", "imgdll", "other.dll"}}}}))
      .File("DERDEP_C5200.XML", ColourBlocks())
      .Dword("DriverPDL", 20);
  DalContext ui{};
  ui.tag = DAL_UI_TAG;
  ui.printer = folder.Open();
  char name[260] = {};
  EXPECT_EQ(pxcGetAttributeValue(&ui, "filteritems", "imgdll", name, sizeof name), 1);
  EXPECT_STREQ(name, "other.dll");

  FakeStore store;
  store.Text(168, "Kesh Render Fixture");
  DALHANDLE render = nullptr;
  ASSERT_EQ(dalCreateRenderHandle(DAL_RENDER_SOURCE_STORE, &store, &render), S_OK);
  DiagCapture capture;
  EXPECT_EQ(pxcGetAttributeValue(render, "filteritems", "imgdll", name, sizeof name), 1);
  EXPECT_STREQ(name, "keshcolordata.dll");
  EXPECT_TRUE(capture.Contains("ERROR RENDER: dalGetRegistry(..) couldn't get hPrinter")) << capture.Text();
  dalDestroyRenderHandle(render);
}

TEST(ModelDependencyRender, PrinterNameMissingOrUnknown) {
  RenderPrinter p;
  p.folder.DependentFiles({"derdep.xml"}).File("derdep.xml", ColourBlocks());
  DiagCapture capture;
  PxcHandle* h = nullptr;
  // A name the spooler does not know.
  p.store.Text(168, "Nobody");
  EXPECT_EQ(pxcCreate(p.handle, &h), E_FAIL);
  EXPECT_TRUE(capture.Contains("Failed to OpenPrinter.")) << capture.Text();
  // No name in the store: the read answers "missing" and the open fails.
  capture.Clear();
  p.store.Remove(168);
  EXPECT_EQ(pxcCreate(p.handle, &h), E_FAIL);
  EXPECT_TRUE(capture.Contains("Failed to OpenPrinter.")) << capture.Text();
  // The printer name back: found again.
  p.store.Text(168, "Kesh Render Fixture");
  EXPECT_EQ(pxcCreate(p.handle, &h), S_OK);
  EXPECT_EQ(pxcDestroy(h), S_OK);
}

}  // namespace
