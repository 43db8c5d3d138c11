// The document sheet's context over the settings double, in the
// property-sheet host: the pages it makes and the order they reach the sheet,
// the Advanced tree (its items, names, versions, warning marks), the tree's
// callback and what the sheet's end restores, COM on old systems, and a tree
// built from an exhausted OEM heap.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/heap.h"
#include "platform/module.h"
#include "platform/propsheet.h"
#include "platform/text.h"
#include "platform/version.h"
#include "platform/window.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"
#include "tests/printer_folder.h"
#include "tests/ui/pt_settings_double.h"
#include "ui/docprop/dpu_color.h"
#include "ui/docprop/dpu_effects.h"
#include "ui/docprop/dpu_finishing.h"
#include "ui/docprop/dpu_paper.h"
#include "ui/docprop/rpcd.h"

namespace {

using pt_double::Option;

// The advanced items of the item table with the options the double gives them.
struct AdvancedItem {
  DWORD id;
  const char* keyword;
  const char16_t* name;
  std::vector<Option> options;
  // Keyword of the option selected at the start. It has to be one of the options above, as the
  // tree test derives the expected Sel from its position.
  const char* current;
};
// Kept in ascending id order, which is the order the tree is expected to have: the tree test
// compares the two lists position by position, and the page order test relies on item 298 being at
// index 4.
const std::vector<AdvancedItem>& Advanced() {
  static const std::vector<AdvancedItem> items = {
      {217, "SlipSheet", u"Slip Sheet", {{"OFF", 313, u"Off"}, {"ON", 314, u"On"}}, "OFF"},
      {218, "SlipSheetInputBin", u"Slip Sheet Tray", {{"Tray1", 68, u"Tray 1"}, {"Tray2", 69, u"Tray 2"}}, "Tray2"},
      {219, "WhitePaperSuppress", u"Blank Pages", {{"ON", 424, u"On"}, {"OFF", 425, u"Off"}}, "OFF"},
      {222, "MixedDirectionRotation", u"Rotation",
       {{"PrinterDefaults", 430, u"Printer Default"}, {"LEFT", 431, u"Left"}, {"RIGHT", 432, u"Right"}}, "LEFT"},
      {298, "XPSPageOrder", u"Page Order", {{"FrontToBack", 220, u"Front to Back"}, {"BackToFront", 221, u"Back to Front"}},
       "FrontToBack"},
      {338, "XPSPrintMode", u"Printing Mode", {{"Standard", 742, u"Standard"}, {"Quality", 743, u"Quality"}}, "Standard"},
      {341, "XPSEmulationMode", u"Emulation", {{"NONE", 394, u"None"}, {"PS3", 402, u"PS3"}}, "NONE"},
  };
  return items;
}

// Kinds as the sheet received them: pages by their template, the tree as 6.
std::vector<DWORD> ReceivedKinds(const KeshPropertySheet& sheet) {
  std::vector<DWORD> kinds;
  // Counts page events only. PageRecord is indexed by page, so an AddTree event in between must
  // not advance it.
  size_t page = 0;
  for (const auto& e : sheet.Events()) {
    if (e.kind == KeshPropertySheet::Event::kAddTree) kinds.push_back(6);
    if (e.kind != KeshPropertySheet::Event::kAddPage) continue;
    const DWORD id = DWORD(uintptr_t(sheet.PageRecord(page++).pszTemplate));
    // The four document pages are translated from template number to kind, for example 103 to 34.
    // Other pages keep their template number, which AddStandIn sets to the kind.
    kinds.push_back(id == 101 ? 10 : id == 103 ? 34 : id == 105 ? 130 : id == 102 ? 18 : id);
  }
  return kinds;
}

// A null pointer becomes a visible marker, so a missing name shows up as a failed comparison
// instead of a crash.
std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u"<null>"; }

// Holds what the core driver would supply for a document sheet: the OEM heap, the private devmode,
// the PROPSHEETUI_INFO and a property sheet that records each call as an event. Create builds the
// context, rpcdCommitPages passes its pages and tree to the sheet, and rpcdDestroy ends it. A test
// that destroys the context itself must set it to null, or TearDown destroys it a second time.
class DocSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt_double::Reset();
    KeshWindowsReset();
    KeshResetOSVersion();
    part = f.Private();
    panel = LoadLibraryExW(KESHPANEL_PATH_W, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(panel, nullptr);
    pt_double::SetHandle(part, 167, panel);
    pt_double::SetText(part, 168, "Kesh Sheet Printer");
    Set(72, 40);
    for (const AdvancedItem& item : Advanced()) {
      pt_double::SetOptions(part, item.id, item.options, item.current);
      pt_double::SetRow(item.id, item.keyword, item.name);
      pt_double::SetItemFlags(item.id, 6);
    }
    pt_double::SetItemFlags(253, 0x82);  // supported, not advanced
    // Color mode being supported is what brings the Color page, kind 130, into the sheet; the item
    // itself must not appear in the tree.
    pt_double::SetOptions(part, 253, {{"MONO", 363, u"Mono"}, {"RGB24BPP", 364, u"Color"}}, "RGB24BPP");
    sheet = std::make_unique<KeshPropertySheet>();
    // A heap of its own lets a test make the allocations for the tree fail without touching
    // anything else, and lets TearDown release the tree's items in one go.
    heap = HeapCreate(0, 0, 0);
    param.cbSize = sizeof param;
    param.hOEMHeap = heap;
    param.pOEMDM = part;
    info.cbSize = sizeof info;
    info.Version = PROPSHEETUI_INFO_VERSION;
    info.hComPropSheet = sheet->Handle();
    info.pfnComPropSheet = KeshPropertySheet::Callback;
    // The context finds the OEM heap and the devmode through this pointer, so param has to outlive
    // every call made with info.
    info.lParamInit = reinterpret_cast<intptr_t>(&param);
  }
  void TearDown() override {
    // The context goes before the sheet: its destruction restores selections and reports results
    // through the sheet's callback, which needs the sheet alive.
    if (context) rpcdDestroy(context);
    sheet.reset();
    KeshWindowsReset();
    KeshResetOSVersion();
    HeapDestroy(heap);  // the tree's items go with the OEM heap
    pt_double::Reset();
    if (panel) FreeLibrary(panel);
  }
  void Set(DWORD id, LONG value) { pt_double::SetNumber(part, id, value); }
  std::string Current(DWORD id) { return pt_double::Text(part, id); }

  // The document pages and the tree are filed only when both flags are TRUE; either one FALSE
  // leaves just the pages that others file. The context is kept in the fixture so that TearDown
  // can destroy it after a failed test too.
  DocPropSheetContext* Create(BOOL hiding = TRUE, BOOL document = TRUE) {
    EXPECT_EQ(rpcdCreate(&info, &f.context, hiding, document, FALSE, &context), S_OK);
    return context;
  }
  // A stand-in for a page another part of the plug-in files: its template
  // number tells it apart.
  HRESULT AddStandIn(DWORD kind, const char16_t* title) {
    // The record is a local that is gone when this returns, while the commit comes later, so
    // filing has to take a copy of it.
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.pszTemplate = MAKEINTRESOURCEW(kind);
    page.pszTitle = title;
    return rpcdAddPage(kind, &page, context);
  }
  const COMPROPSHEETUI& Tree() { return sheet->Tree(0); }
  // Finds an item by settings id. UserData is an index into the context's itemIds and not the id
  // itself. Items can be missing from the tree, so a fixed position would not do; an unknown id is
  // reported and the first item returned, just to have a valid reference.
  OPTITEM& Item(DWORD id) {
    for (WORD i = 0; i < Tree().cOptItem; ++i)
      if (context->itemIds[Tree().pOptItem[i].UserData] == id) return Tree().pOptItem[i];
    ADD_FAILURE() << "no tree item " << id;
    return Tree().pOptItem[0];
  }
  size_t Index(DWORD id) { return size_t(&Item(id) - Tree().pOptItem); }
  // The icon flag sits on the single option, not on the item. The option index counts from 0 in
  // the order of the option list.
  bool Warned(DWORD id, WORD option) {
    return Item(id).pOptType->pOptParam[option].Flags & OPTPF_OVERLAY_WARNING_ICON;
  }
  // Counts over the sheet's whole life, so callers take the number before a step and compare the
  // difference.
  size_t SetResults() {
    size_t n = 0;
    for (const auto& e : sheet->Events()) n += e.kind == KeshPropertySheet::Event::kSetResult;
    return n;
  }
  // Commits and opens the sheet on its first page, then brings the tree forward.
  void OpenWithTree() {
    ASSERT_EQ(rpcdCommitPages(context), S_OK);
    ASSERT_EQ(sheet->TreeCount(), 1u);
    ASSERT_TRUE(sheet->Open());
    sheet->ActivateTree(0);
  }

  DalFixture f;
  OemPrivateDevmode* part = nullptr;
  HMODULE panel = nullptr;
  HANDLE heap = nullptr;
  OEMUIPSPARAM param{};
  PROPSHEETUI_INFO info{};
  std::unique_ptr<KeshPropertySheet> sheet;
  DocPropSheetContext* context = nullptr;
};

}  // namespace

// ---- filing and commit ----

TEST_F(DocSheetTest, CommitsEveryKindInTheSheetsOrder) {
  Create();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->signature, RPCD_TAG);
  EXPECT_NE(context->settings, &f.context) << "the context works on a copy";
  // Item 127 follows the show flag: 1 here, and 0 in the test where the document pages stay out.
  EXPECT_EQ(pt_double::Number(part, 127), 1);
  // Filed in the opposite order to the one expected below, 4098 before 258, so the result shows
  // that the commit sorts by kind and not by filing order.
  ASSERT_EQ(AddStandIn(4098, u"Access Role"), S_OK);
  ASSERT_EQ(AddStandIn(258, u"Job/Log"), S_OK);
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  EXPECT_EQ(ReceivedKinds(*sheet), (std::vector<DWORD>{10, 34, 130, 18, 258, 4098, 6}));
  EXPECT_EQ(context->pages, nullptr) << "the records go at the commit";
  EXPECT_EQ(rpcdCommitPages(context), E_FAIL) << "nothing left to commit";
  // The document pages: their templates, procedures and titles, the settings copy as lParam.
  const struct {
    WORD id;
    DLGPROC proc;
    const char16_t* title;
  } pages[] = {{101, dpuPaperPageProc, u"Paper/Quality"}, {103, dpuFinishingPageProc, u"Finishing"},
               {105, dpuColorPageProc, u"Color"}, {102, dpuEffectsPageProc, nullptr}};
  for (size_t i = 0; i < 4; ++i) {
    const PROPSHEETPAGEW& p = sheet->PageRecord(i);
    EXPECT_EQ(p.pszTemplate, MAKEINTRESOURCEW(pages[i].id));
    EXPECT_EQ(p.pfnDlgProc, pages[i].proc) << pages[i].id;
    EXPECT_EQ(p.hInstance, panel);
    EXPECT_EQ(p.lParam, reinterpret_cast<LPARAM>(context->settings));
    EXPECT_TRUE(p.dwFlags & PSP_USETITLE);
    if (pages[i].title) {
      EXPECT_EQ(Text(p.pszTitle), pages[i].title);
    }
  }
}

TEST_F(DocSheetTest, ShowFlagClearFilesOnlyTheOthersPages) {
  // Each round has one of Create's two flags set and the other clear, which shows that neither is
  // enough alone.
  for (BOOL hiding : {FALSE, TRUE}) {
    SCOPED_TRACE(hiding);
    KeshPropertySheet other;
    // Each round gets a fresh sheet, so the events belong to that round only. The context must be
    // destroyed before this local sheet goes out of scope.
    info.hComPropSheet = other.Handle();
    Create(hiding, !hiding);
    EXPECT_EQ(context->show, 0u);
    EXPECT_EQ(pt_double::Number(part, 127), 0);
    AddStandIn(4098, u"Access Role");
    AddStandIn(258, u"Job/Log");
    ASSERT_EQ(rpcdCommitPages(context), S_OK);
    EXPECT_EQ(ReceivedKinds(other), (std::vector<DWORD>{258, 4098}));
    EXPECT_EQ(other.TreeCount(), 0u);
    rpcdDestroy(context);
    context = nullptr;
  }
}

TEST_F(DocSheetTest, KindFiledTwiceCommittedOnceAndTitlesCut) {
  Create(FALSE, FALSE);
  AddStandIn(258, u"First Job Page");
  AddStandIn(258, u"Second Job Page");
  const char16_t* forty = u"A Page Title Of Exactly Forty Characters";
  // Guards the test data: with a shorter literal the cut to 31 characters below would prove less.
  ASSERT_EQ(std::u16string(forty).size(), 40u);
  AddStandIn(4098, forty);
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  ASSERT_EQ(sheet->PageCount(), 2u);
  // Of two pages filed under the same kind, the first one is kept and the second dropped.
  EXPECT_EQ(Text(sheet->PageRecord(0).pszTitle), u"First Job Page");
  EXPECT_EQ(Text(sheet->PageRecord(1).pszTitle), std::u16string(forty).substr(0, 31));
}

// Kinds 30 and 31 lose the Effects page, kind 18, as long as color mode is supported. Without item
// 253 the Color page goes instead, so kind 31 then has Effects: compare the first and third cases.
// Kind 20 has both pages.
TEST_F(DocSheetTest, EffectsAndColorByPdlKindAndColorMode) {
  const struct {
    LONG pdl;
    bool colorMode;
    std::vector<DWORD> kinds;
  } cases[] = {
      {31, true, {10, 34, 130, 6}}, {30, true, {10, 34, 130, 6}}, {31, false, {10, 34, 18, 6}},
      {40, false, {10, 34, 18, 6}}, {20, true, {10, 34, 130, 18, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pdl);
    Set(72, c.pdl);
    // Starts from an empty set, so that a round without color mode does not pass that on to the
    // next.
    pt_double::Unsupported().clear();
    if (!c.colorMode) pt_double::Unsupported().insert(253);
    KeshPropertySheet other;
    info.hComPropSheet = other.Handle();
    Create();
    ASSERT_EQ(rpcdCommitPages(context), S_OK);
    EXPECT_EQ(ReceivedKinds(other), c.kinds);
    rpcdDestroy(context);
    context = nullptr;
  }
}

TEST_F(DocSheetTest, ForeignContextsAreRefused) {
  DiagCapture capture;
  DocPropSheetContext* out = reinterpret_cast<DocPropSheetContext*>(0x1);
  // A copy of a valid context in which only the tag differs, so the tag alone must cause the
  // refusal.
  DalContext foreign = f.context;
  foreign.tag = 0x12345678;
  EXPECT_EQ(rpcdCreate(&info, &foreign, TRUE, TRUE, FALSE, &out), E_FAIL);
  EXPECT_EQ(rpcdCreate(&info, &f.context, TRUE, TRUE, FALSE, nullptr), E_FAIL);
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  EXPECT_EQ(rpcdAddPage(258, &page, nullptr), E_FAIL);
  EXPECT_EQ(rpcdCommitPages(nullptr), E_FAIL);
  // Lives on the stack and carries a wrong signature. Destroying it must return without freeing
  // anything, because none of it came from a heap.
  DocPropSheetContext wrong{};
  wrong.signature = 0x50524344;
  EXPECT_EQ(rpcdAddPage(258, &page, &wrong), E_FAIL);
  EXPECT_EQ(rpcdCommitPages(&wrong), E_FAIL);
  rpcdDestroy(&wrong);  // not ours: left alone
  // Nothing may have reached the sheet from any of the refused calls.
  EXPECT_TRUE(sheet->Events().empty());
}

// ---- the Advanced tree ----

TEST_F(DocSheetTest, TreeHoldsTheAdvancedItemsWithTheirOptionNames) {
  Create();
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  ASSERT_EQ(sheet->TreeCount(), 1u);
  const COMPROPSHEETUI& tree = Tree();
  EXPECT_EQ(tree.cbSize, sizeof(COMPROPSHEETUI));
  EXPECT_EQ(tree.Flags, CPSUIF_UPDATE_PERMISSION);
  EXPECT_EQ(tree.hInstCaller, panel);
  // The tree carries the context as its user data, which is how the callback gets back to it.
  EXPECT_EQ(tree.UserData, reinterpret_cast<ULONG_PTR>(context));
  EXPECT_EQ(tree.pfnCallBack, rpcdAdvancedTreeCallback);
  EXPECT_EQ(tree.pDlgPage, CPSUI_PDLGPAGE_ADVDOCPROP);
  EXPECT_EQ(tree.IconID, 64062u);
  EXPECT_EQ(tree.pHelpFile, nullptr);
  EXPECT_EQ(Text(tree.pCallerName), u"Kesh Sheet Printer");
  EXPECT_EQ(Text(tree.pOptItemName), u"Kesh Sheet Printer");
  EXPECT_EQ(tree.OptItemVersion, 0x100);
  EXPECT_EQ(tree.CallerVersion, 0x100) << "no model-dependency XML";
  ASSERT_EQ(tree.cOptItem, Advanced().size());
  for (size_t i = 0; i < Advanced().size(); ++i) {
    const AdvancedItem& a = Advanced()[i];
    const OPTITEM& item = tree.pOptItem[i];
    SCOPED_TRACE(a.id);
    // The link every later step needs: from the item's UserData through itemIds to the settings
    // id.
    EXPECT_EQ(context->itemIds[item.UserData], a.id);
    EXPECT_EQ(item.cbSize, sizeof(OPTITEM));
    EXPECT_EQ(item.Level, 1);
    // The changed flag is masked out because it may or may not be set on a new item; the other
    // flags have to match exactly.
    EXPECT_EQ(item.Flags & ~DWORD(OPTIF_CHANGED), DWORD(OPTIF_COLLAPSE | OPTIF_CALLBACK));
    EXPECT_EQ(item.DMPubID, 0);
    EXPECT_EQ(Text(item.pName), a.name);
    ASSERT_NE(item.pOptType, nullptr);
    EXPECT_EQ(item.pOptType->Type, TVOT_COMBOBOX);
    ASSERT_EQ(item.pOptType->Count, a.options.size());
    for (size_t j = 0; j < a.options.size(); ++j) {
      EXPECT_EQ(Text(item.pOptType->pOptParam[j].pData), a.options[j].name);
      EXPECT_EQ(item.pOptType->pOptParam[j].cbSize, sizeof(OPTPARAM));
      if (a.options[j].keyword == a.current) {
        // The selection is the position of the current keyword in the option list. Item 218 stands
        // at Tray2, for example, and so has Sel 1.
        EXPECT_EQ(item.Sel, LONG(j));
      }
    }
  }
}

TEST_F(DocSheetTest, Kind20NamesTheTreeWithABlank) {
  // Kind 20 affects only the name and version of the option items. The caller name stays that of
  // the printer, as the last check shows.
  Set(72, 20);
  Create();
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  EXPECT_EQ(Text(Tree().pOptItemName), u" ");
  EXPECT_EQ(Tree().OptItemVersion, 0);
  EXPECT_EQ(Text(Tree().pCallerName), u"Kesh Sheet Printer");
}

// The major number goes into the high byte and the minor into the low one, so 2.10 gives 0x20A.
// Characters that are not digits are skipped and a third number is ignored. A part that does not
// fit a byte counts as 1 and is not cut to its low bits: 300.2 gives 0x102 and 1.256 gives 0x101.
TEST(DocSheetVersion, ParsedMajorAndMinor) {
  const struct {
    const char* text;
    WORD version;
  } cases[] = {{"1.5", 0x105}, {"300.2", 0x102}, {"2.3.4", 0x203}, {"2.10", 0x20A}, {"v3.x1", 0x301},
               {"", 0}, {"7", 0x700}, {"1.256", 0x101}, {"99999999999999999999.1", 0x101}};
  for (const auto& c : cases) EXPECT_EQ(rpcdParseVersion(c.text), c.version) << c.text;
  EXPECT_EQ(rpcdParseVersion(nullptr), 0);
}

// ---- the tree's callback ----

TEST_F(DocSheetTest, CallbackWritesAppliesAndReloads) {
  Create();
  OpenWithTree();
  const size_t before = SetResults();
  // A change writes every item and asks for the changed items to be redrawn.
  Item(338).Sel = 1;
  Item(222).Sel = 2;
  pt_double::Writes().clear();
  EXPECT_EQ(sheet->TreeCallback(0, CPSUICB_REASON_SEL_CHANGED, Index(338), 0), CPSUICB_ACTION_OPTIF_CHANGED);
  EXPECT_EQ(Current(338), "Quality");
  EXPECT_EQ(Current(222), "RIGHT");
  for (const AdvancedItem& a : Advanced()) EXPECT_EQ(pt_double::Writes().count(a.id), 1u) << a.id;
  // A changed selection is written to the settings but not yet reported as a result; that waits
  // for Apply.
  EXPECT_EQ(SetResults(), before);
  // Apply reports the result once and reinitialises the items.
  EXPECT_EQ(sheet->TreeCallback(0, CPSUICB_REASON_APPLYNOW), CPSUICB_ACTION_REINIT_ITEMS);
  ASSERT_EQ(SetResults(), before + 1);
  const auto& last = sheet->Events().back();
  EXPECT_EQ(last.kind, KeshPropertySheet::Event::kSetResult);
  EXPECT_EQ(last.lParam1, 0);
  EXPECT_EQ(last.lParam2, CPSUI_OK);
  // A page changed a setting behind the tree: coming back reloads it.
  pt_double::SetText(part, 217, "ON");
  // Cleared first, so that finding the flag set afterwards can only come from the reload.
  Item(217).Flags &= ~DWORD(OPTIF_CHANGED);
  EXPECT_EQ(sheet->ActivateTree(0), CPSUICB_ACTION_REINIT_ITEMS);
  EXPECT_EQ(Item(217).Sel, 1);
  EXPECT_TRUE(Item(217).Flags & OPTIF_CHANGED);
  EXPECT_FALSE(rpcdReloadTreeSelections(context, Tree().pOptItem, Tree().cOptItem)) << "nothing differs now";
  EXPECT_EQ(sheet->TreeCallback(0, CPSUICB_REASON_PUSHBUTTON), CPSUICB_ACTION_NONE);
  // The zeroed parameter carries no context in its UserData. Even with a reason that is otherwise
  // handled, the callback must do nothing.
  CPSUICBPARAM foreign{};
  foreign.Reason = CPSUICB_REASON_APPLYNOW;
  EXPECT_EQ(rpcdAdvancedTreeCallback(&foreign), CPSUICB_ACTION_NONE);
  EXPECT_EQ(rpcdAdvancedTreeCallback(nullptr), CPSUICB_ACTION_NONE);
}

// What was applied stays when the sheet goes; what was only chosen is undone.
TEST_F(DocSheetTest, SheetsEndRestoresTheAppliedSelections) {
  Create();
  OpenWithTree();
  // Applying makes this selection the one to return to. The two picks after it reach the settings
  // at once, as the check for PS3 shows, but they do not move that point.
  ASSERT_TRUE(sheet->PickTreeOption(0, Index(338), 1));
  EXPECT_EQ(Current(338), "Quality");
  ASSERT_TRUE(sheet->Apply());
  ASSERT_TRUE(sheet->PickTreeOption(0, Index(341), 1));
  ASSERT_TRUE(sheet->PickTreeOption(0, Index(338), 0));
  EXPECT_EQ(Current(341), "PS3");
  sheet->Cancel();
  // Taken after Cancel, so the difference below covers only what rpcdDestroy reports.
  const size_t before = SetResults();
  rpcdDestroy(context);
  context = nullptr;
  EXPECT_EQ(Current(338), "Quality") << "applied";
  EXPECT_EQ(Current(341), "NONE") << "chosen, not applied";
  EXPECT_EQ(Current(218), "Tray2") << "untouched";
  EXPECT_EQ(SetResults(), before + Advanced().size()) << "one result per Advanced item";
}

TEST_F(DocSheetTest, ConstrainedOptionsCarryTheWarningIcon) {
  // PS3 is constrained by the print mode Standard, which is the current selection, so the mark is
  // there as soon as the tree opens.
  pt_double::Constrain(part, 341, "PS3", {{"XPSPrintMode", "Standard"}});
  Create();
  OpenWithTree();
  EXPECT_TRUE(Warned(341, 1));
  EXPECT_FALSE(Warned(341, 0));
  EXPECT_FALSE(Warned(338, 1));
  // The constraint moves: the marks follow at the next change.
  pt_double::Unconstrain(part, 341);
  pt_double::Constrain(part, 338, "Quality", {{"XPSEmulationMode", "NONE"}});
  // A change to an unrelated item is enough: the callback works out the marks of the whole tree
  // again, not just those of the item picked.
  sheet->PickTreeOption(0, Index(219), 0);
  EXPECT_FALSE(Warned(341, 1));
  EXPECT_TRUE(Warned(338, 1));
  // The selection of 338 did not change, but its marks did, and without this flag the tree would
  // not be asked to redraw it.
  EXPECT_TRUE(Item(338).Flags & OPTIF_CHANGED);
}

// A watermark on the first page only needs the standard page order: the
// reverse order is marked and written as the standard one, also at the end.
TEST_F(DocSheetTest, FirstPageWatermarkKeepsTheStandardPageOrder) {
  // Item 51 holds a watermark and item 69 limits it to the first page. It takes both to tie down
  // the page order, as the second half shows by clearing 69 alone.
  pt_double::SetOptions(part, 51, {{"0", 0, u"None"}, {"1", 1, u"Confidential"}}, "1");
  Set(69, 1);
  Create();
  OpenWithTree();
  EXPECT_TRUE(Warned(298, 1));
  EXPECT_FALSE(Warned(298, 0));
  // The pick itself is accepted by the tree; it is the value written to the settings that falls
  // back to the standard order.
  ASSERT_TRUE(sheet->PickTreeOption(0, Index(298), 1));
  EXPECT_EQ(Current(298), "FrontToBack");
  ASSERT_TRUE(sheet->Apply());
  WORD valueId = 0;
  ASSERT_EQ(dalGetOptionItem(&f.context, 298, &valueId), S_OK);
  // 220 is the display name id of FrontToBack in the item list above, so the value read through
  // the driver's settings layer agrees with the double.
  EXPECT_EQ(valueId, 220);
  sheet->Cancel();
  rpcdDestroy(context);
  context = nullptr;
  EXPECT_EQ(Current(298), "FrontToBack");

  // Without the first-page switch the reverse order is free.
  Set(69, 0);
  KeshPropertySheet other;
  info.hComPropSheet = other.Handle();
  Create();
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  ASSERT_TRUE(other.Open());
  other.ActivateTree(0);
  // Addressed by position, since Item and Index look only at the fixture's own sheet. Index 4 is
  // item 298 in the order 217, 218, 219, 222, 298.
  EXPECT_FALSE(other.Tree(0).pOptItem[4].pOptType->pOptParam[1].Flags & OPTPF_OVERLAY_WARNING_ICON);
  ASSERT_TRUE(other.PickTreeOption(0, 4, 1));
  EXPECT_EQ(Current(298), "BackToFront");
  other.Cancel();
  // Has to happen inside this test: the context reports to the local sheet, which is gone by the
  // time TearDown runs.
  rpcdDestroy(context);
  context = nullptr;
}

// ---- COM and the OEM heap ----

TEST_F(DocSheetTest, ComOnSystemsBefore60Only) {
  const struct {
    DWORD major, minor;
    bool entered;
  } cases[] = {{5, 1, true}, {6, 2, false}, {6, 0, false}, {5, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    // Set before the context is created, because that is where the system version decides about
    // COM.
    KeshSetOSVersion(c.major, c.minor, 0);
    const int before = KeshCoInitCount();
    Create(FALSE, FALSE);
    EXPECT_EQ(context->comInitialized, c.entered ? 1u : 0u);
    // Compared with the count before the round: one more while the context lives if COM was
    // entered, and back to the old number after its destruction, so the two calls stay in balance.
    EXPECT_EQ(KeshCoInitCount(), before + int(c.entered));
    rpcdDestroy(context);
    context = nullptr;
    EXPECT_EQ(KeshCoInitCount(), before);
  }
}

// An option type the OEM heap cannot give leaves that item out, traced; the
// other items stay and still work.
TEST_F(DocSheetTest, ExhaustedOemHeapLeavesItemsOut) {
  // The items block, then type and parameters of the first two items.
  KeshHeapFailAfter(heap, 5);
  DiagCapture capture;
  Create();
  // The limit covers Create alone, where the tree's items are built. It is lifted before the
  // commit so that nothing later fails for lack of memory.
  KeshHeapFailAfter(heap, -1);
  ASSERT_EQ(rpcdCommitPages(context), S_OK);
  ASSERT_EQ(sheet->TreeCount(), 1u);
  ASSERT_EQ(Tree().cOptItem, 2u);
  EXPECT_EQ(context->itemIds[Tree().pOptItem[0].UserData], 217u);
  // Five allocations are one block for the items plus two each for 217 and 218. The sixth, for
  // item 219, fails.
  EXPECT_EQ(context->itemIds[Tree().pOptItem[1].UserData], 218u);
  EXPECT_TRUE(capture.Contains("UI: rpcdAddAdvancedTree item 219 left out")) << capture.Text();
  ASSERT_TRUE(sheet->Open());
  sheet->ActivateTree(0);
  // Position 1 is item 218. Picking it shows that a shortened tree still maps its items to the
  // right ids, and that item 219, which is not in it, keeps its value.
  ASSERT_TRUE(sheet->PickTreeOption(0, 1, 0));
  EXPECT_EQ(Current(218), "Tray1");
  EXPECT_EQ(Current(219), "OFF");
  sheet->Cancel();
}
