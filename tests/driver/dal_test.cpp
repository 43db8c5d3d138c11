// The settings layer: the item table, the class dispatch, the typed entry
// points and the stores of classes 11 to 15.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal.h"
#include "driver/dal_ui.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "tests/driver/dal_fixture.h"
#include "tests/driver/diag_capture.h"

// Drives the settings layer through its public calls and checks both the HRESULT and what landed
// in memory. A typical test builds a DalFixture, packs a request into a DalValue with MakeValue,
// passes it with the fixture's context to dalSetValueItemID or dalGetValueItemID, then looks at
// the returned fields or at the raw bytes behind the context. The type in a DalValue selects the
// form of the data, so a value is made afresh when the type or the direction changes. Fixtures are
// local to a test or a loop pass, so no state carries over.
TEST(DalTable, RowsAndLookups) {
  const DalItemEntry* table = dalItemTable();
  std::set<DWORD> exactlySix;
  // Compares for equality instead of masking, so rows with 0xa or 0x102, which share bit 0x2 with
  // 0x6, stay out of the set.
  for (DWORD i = 0; i < DAL_ITEM_COUNT; ++i)
    if (table[i].flags == 0x6) exactlySix.insert(table[i].id);
  EXPECT_EQ(exactlySix, (std::set<DWORD>{217, 218, 219, 222, 298, 338, 341}));
  EXPECT_EQ(table[0].id, 12u);
  EXPECT_EQ(table[DAL_ITEM_COUNT - 1].id, 250u);
  ASSERT_NE(dalFindItemByName("InputBin"), nullptr);
  EXPECT_EQ(dalFindItemByName("InputBin")->id, 243u);
  // Several rows, 34 among them, have an empty keyword, so an empty name has to be refused before
  // the search or it would match one of them.
  EXPECT_EQ(dalFindItemByName(""), nullptr);
  // The lookup is case-sensitive.
  EXPECT_EQ(dalFindItemByName("inputbin"), nullptr);

  // One expected row. A null strings member means the table must hold a null pointer there, which
  // differs from the empty keyword that unnamed rows carry.
  struct Row {
    DWORD id;
    const char* keyword;
    const char* strings;
    DWORD stringId, flags, types, cls;
  } rows[] = {
      {12, "DEVMODE", nullptr, 0, 0x0, 0x40, 11},
      {31, "dmMediaType", nullptr, 0, 0xa, 0x77, 11},
      {34, "", nullptr, 0, 0x102, 0x4, 12},
      {61, "", nullptr, 0, 0x102, 0x8, 12},
      {113, "", nullptr, 0, 0x102, 0x100, 13},
      {143, "", nullptr, 0, 0x0, 0x40, 14},
      {170, "", nullptr, 0, 0x0, 0x8, 15},
      {306, "", nullptr, 0, 0xa, 0x200, 10},
      {214, "Copy Unit", "XPS_DUMMY", 402, 0x1, 0x70, 10},
      {240, "PaperSize", "SELF", 2484, 0xa, 0x70, 10},
      {307, "%CustomPageSize", "XPS_DUMMY", 0, 0xa, 0x40, 10},
      {250, "Collate", "XPS_DUMMY", 106, 0xa, 0x70, 10},
  };
  for (const Row& r : rows) {
    // ASSERT_NE leaves the test when the id has no row, because the checks after it dereference
    // the pointer.
    const DalItemEntry* e = dalFindItem(r.id);
    ASSERT_NE(e, nullptr) << r.id;
    EXPECT_STREQ(e->keyword, r.keyword);
    if (r.strings) EXPECT_STREQ(e->strings, r.strings);
    else EXPECT_EQ(e->strings, nullptr);
    EXPECT_EQ(e->string_id, r.stringId) << r.id;
    EXPECT_EQ(e->flags, r.flags) << r.id;
    EXPECT_EQ(e->types, r.types) << r.id;
    EXPECT_EQ(e->cls, r.cls) << r.id;
  }
  // The order of the rows is the lookup order: 306 sits between 170 and 206.
  std::vector<DWORD> order;
  for (DWORD i = 0; i < DAL_ITEM_COUNT; ++i) order.push_back(table[i].id);
  // Gives the position of an id in the table. An absent id gives the row count, and since the last
  // row is known to be 250, a missing 306 could not pass as the successor of 170.
  auto at = [&](DWORD id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_EQ(at(306), at(170) + 1);
  EXPECT_EQ(at(61), at(45) + 1);
  EXPECT_EQ(at(48), at(61) + 1);
}

TEST(DalEntryPoints, EdgeCases) {
  DalFixture f;
  DiagCapture capture;
  DalValue v = MakeValue(DAL_TYPE_LONG);
  // An id the layer does not serve is E_NOTIMPL, not E_FAIL; the flags query for 23 at the end of
  // this test agrees.
  EXPECT_EQ(dalGetValueItemID(&f.context, 23, &v), E_NOTIMPL);
  // The same DalValue cannot be reused with another type, so it is rebuilt as a short before item
  // 14 reads dmPaperSize back.
  v = MakeValue(DAL_TYPE_SHORT);
  f.Devmode()->dmPaperSize = 9;
  EXPECT_EQ(dalGetValueItemID(&f.context, 14, &v), S_OK);
  EXPECT_EQ(v.value, 9u);

  // A class-12 item is supported without a private part; its get then fails.
  DalContext bare{};
  // Only the tag is filled in. Without it the calls would stop at the context check with E_FAIL,
  // and the E_POINTER of the absent private part would not be reached.
  bare.tag = DAL_UI_TAG;
  EXPECT_EQ(dalIsItemSupported(&bare, 34), S_OK);
  v = MakeValue(DAL_TYPE_LONG);
  EXPECT_EQ(dalGetValueItemID(&bare, 34, &v), E_POINTER);

  // Item names.
  DWORD needed = 0;
  // A null buffer is a size query: S_FALSE, with needed set to the 8 characters of InputBin plus
  // the terminator.
  EXPECT_EQ(dalGetItemName(243, 0, nullptr, 0, &needed), S_FALSE);
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(dalGetItemName(34, 0, nullptr, 0, &needed), S_FALSE);
  // Item 34 has an empty keyword, so only the terminator is counted.
  EXPECT_EQ(needed, 1u);
  char name[16];
  EXPECT_EQ(dalGetItemName(243, 0, name, sizeof name, &needed), S_OK);
  EXPECT_STREQ(name, "InputBin");
  EXPECT_EQ(dalGetItemName(999, 0, name, sizeof name, &needed), E_NOTIMPL);
  // The needed pointer is mandatory even when the buffer is large enough.
  EXPECT_EQ(dalGetItemName(243, 0, name, sizeof name, nullptr), E_POINTER);
  EXPECT_TRUE(capture.Contains("invalid input parameters.\r\n"));

  // A failing typed getter writes 0 and traces the id.
  capture.Clear();
  // A start value other than 0 shows that the getter really writes on failure.
  LONG out = 1234;
  EXPECT_EQ(dalGetLongItem(&bare, 34, &out), E_POINTER);
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalGetValueItemID Error(34)\r\n"));

  // Copies.
  EXPECT_EQ(dalCopyItem(&f.context, 34, 999), S_OK);
  EXPECT_EQ(dalCopyItem(&f.context, 999, 108), E_NOTIMPL);
  EXPECT_EQ(dalCopyItem(&f.context, 240, 108), E_NOTIMPL);
  EXPECT_EQ(dalCopyItem(&f.context, 34, 109), E_NOTIMPL);

  // Flags.
  DWORD flags = 0;
  EXPECT_EQ(dalGetItemFlags(341, &flags), S_OK);
  EXPECT_EQ(flags, 0x6u);
  EXPECT_EQ(dalGetItemFlags(23, &flags), E_NOTIMPL);
}

TEST(DalEntryPoints, ContextChecksAndDispatch) {
  DalFixture f;
  DalValue v = MakeValue(DAL_TYPE_LONG);
  EXPECT_EQ(dalGetValueItemID(nullptr, 34, &v), E_FAIL);
  // Only the first DWORD is set, so the refusal rests on the tag. The item asked for is 34, which
  // would otherwise be served.
  DWORD otherTag[24] = {0x44415042};  // another back end's handle is not served here
  EXPECT_EQ(dalGetValueItemID(otherTag, 34, &v), E_FAIL);
  EXPECT_EQ(dalIsItemSupported(otherTag, 34), E_FAIL);
  EXPECT_EQ(dalGetValueItemID(&f.context, 34, nullptr), E_FAIL);
  // A request whose type has no bit set is refused as an argument error, before the item is
  // considered.
  DalValue none = MakeValue(0);
  EXPECT_EQ(dalGetValueItemID(&f.context, 34, &none), E_FAIL);
  // Job data is not held here; module data is read-only.
  EXPECT_EQ(dalGetValueItemID(&f.context, 133, &v), E_NOTIMPL);
  EXPECT_EQ(dalSetValueItemID(&f.context, 133, &v), E_NOTIMPL);
  DalValue handle = MakeValue(DAL_TYPE_HANDLE);
  // Writing the handle item is E_FAIL, whereas item 133 above answers E_NOTIMPL; callers that tell
  // the two codes apart depend on this.
  EXPECT_EQ(dalSetValueItemID(&f.context, 169, &handle), E_FAIL);
  // A class-10 item without a helper.
  DalValue option = MakeValue(DAL_TYPE_OPTION);
  EXPECT_EQ(dalGetValueItemID(&f.context, 240, &option), E_POINTER);
  // Availability of class-11 items follows dmFields.
  f.Devmode()->dmFields = DM_ORIENTATION;
  EXPECT_EQ(dalIsItemSupported(&f.context, 13), S_OK);
  EXPECT_EQ(dalIsItemSupported(&f.context, 14), E_NOTIMPL);
  EXPECT_EQ(dalIsItemSupported(&f.context, 12), S_OK);
  DalContext bare{};
  bare.tag = DAL_UI_TAG;
  // Without a public DEVMODE there is no dmFields to consult, so the answer is E_FAIL. A class-12
  // item such as 34 reports S_OK even without its store.
  EXPECT_EQ(dalIsItemSupported(&bare, 13), E_FAIL);
}

TEST(DalEntryPoints, CreateAndDestroyHandle) {
  DalFixture f;
  // Any distinct address will do here, as it is only compared with what the context holds
  // afterwards.
  void* uiObject = &f;
  OEMUIPSPARAM param{};
  param.pPrinterName = u"P";
  param.hPrinter = (HANDLE)0x10;
  param.hModule = (HANDLE)0x20;
  param.pPublicDM = f.Devmode();
  param.pOEMDM = f.Private();
  param.poemuiobj = uiObject;
  PROPSHEETUI_INFO info{};
  // The parameters arrive by two routes: the OEMUIPSPARAM through lParamInit, and the session
  // record through UserData.
  info.lParamInit = (intptr_t)&param;
  info.UserData = (uintptr_t)&f.session;
  DalContext* context = nullptr;
  int helper = 0;
  // Stops the test on failure, since the lines after it read through the new context.
  ASSERT_EQ(dalCreateHandle(&info, DAL_SOURCE_HELPERUNI, &helper, &context), S_OK);
  EXPECT_EQ(context->tag, DAL_UI_TAG);
  EXPECT_EQ(context->printer, (HANDLE)0x10);
  EXPECT_EQ(context->module, (HANDLE)0x20);
  EXPECT_EQ(context->private_devmode, f.Private());
  EXPECT_EQ(context->session, &f.session);
  EXPECT_EQ(context->ui_object, uiObject);
  EXPECT_EQ(context->source_kind, DAL_SOURCE_HELPERUNI);
  EXPECT_EQ(context->helper, &helper);
  // A byte copy is a context of its own over the same stores.
  DalContext* copy = static_cast<DalContext*>(GlobalAlloc(GPTR, sizeof(DalContext)));
  std::memcpy(copy, context, sizeof(DalContext));
  EXPECT_EQ(dalDestroyHandle(copy), S_OK);
  EXPECT_EQ(dalDestroyHandle(context), S_OK);
  EXPECT_EQ(dalDestroyHandle(nullptr), E_FAIL);
  // Has no valid tag and lives on the stack, so it must be refused before anything is freed.
  DalContext wrong{};
  EXPECT_EQ(dalDestroyHandle(&wrong), E_FAIL);
}

TEST(DalTyped, RoundTripsByItemId) {
  DalFixture f;
  // Item 34 is the whole flag word and item 36 is one bit of it, so the value written here decides
  // what the on/off query below returns.
  EXPECT_EQ(dalSetLongItem(&f.context, 34, 0x12345678), S_OK);
  LONG l = 0;
  EXPECT_EQ(dalGetLongItem(&f.context, 34, &l), S_OK);
  EXPECT_EQ(l, 0x12345678);
  DWORD state = 0;
  EXPECT_EQ(dalGetOnOffItem(&f.context, 36, &state), S_OK);
  // The last hex digit, 8, is binary 1000, so masking with 2 gives 0.
  EXPECT_EQ(state, 0x12345678u & 2);
  EXPECT_EQ(dalSetItemOff(&f.context, 36), S_OK);
  EXPECT_EQ(dalGetOnOffItem(&f.context, 36, &state), S_OK);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(dalSetOptionItem(&f.context, 38, 14), S_OK);
  WORD w = 0;
  EXPECT_EQ(dalGetOptionItem(&f.context, 38, &w), S_OK);
  EXPECT_EQ(w, 14);
  EXPECT_EQ(dalSetShortItem(&f.context, 48, 150), S_OK);
  EXPECT_EQ(dalGetShortItem(&f.context, 48, &w), S_OK);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(dalSetWordItem(&f.context, 101, 0), S_OK);
  EXPECT_EQ(dalGetWordItem(&f.context, 101, &w), S_OK);
  EXPECT_EQ(w, 0);
  // Item 42 takes its full 17 bytes: 8 characters, 8 written zeros and the literal's own
  // terminator.
  EXPECT_EQ(dalSetStringItem(&f.context, 42, "Jane Doe\0\0\0\0\0\0\0\0", 17), S_OK);
  char text[17] = {};
  DWORD needed = 0;
  EXPECT_EQ(dalGetStringItem(&f.context, 42, text, sizeof text, &needed), S_OK);
  EXPECT_STREQ(text, "Jane Doe");
  // The size reported is the width of the field, not the 9 bytes that the text and its terminator
  // occupy.
  EXPECT_EQ(needed, 17u);
  EXPECT_EQ(dalGetStringItem(&f.context, 42, nullptr, 0, &needed), S_FALSE);
  void* handle = nullptr;
  // Item 169 is answered from the context itself, not from a store.
  f.context.printer = (HANDLE)0x99;
  EXPECT_EQ(dalGetHandleItem(&f.context, 169, &handle), S_OK);
  EXPECT_EQ(handle, (void*)0x99);
  WCHAR printer[32];
  EXPECT_EQ(dalGetStringItem(&f.context, 168, printer, sizeof printer, &needed), S_OK);
  // Sizes are in bytes for wide text as well: 15 characters and a terminator make 16 units, or 32
  // bytes.
  EXPECT_EQ(needed, 32u);
  EXPECT_EQ(std::u16string(printer), u"Fixture Printer");
  // Decimal texts through the field-table rule.
  EXPECT_EQ(dalSetStringItem(&f.context, 72, "40", 3), S_OK);
  EXPECT_EQ(f.Private()->pdlKind, 40u);
  EXPECT_EQ(dalGetStringItem(&f.context, 73, text, sizeof text, &needed), S_OK);
  // A number read as a string counts its digits and the terminator, so 2 means a single digit.
  EXPECT_EQ(needed, 2u);
}

// ---- class 11 and 12 edge cases ----

TEST(DalStores, EdgeCases) {
  DalFixture f;
  DEVMODEW* dm = f.Devmode();

  // dmOrientation without DM_ORIENTATION.
  dm->dmFields = DM_PAPERSIZE;
  dm->dmOrientation = 1;
  DalValue v = MakeValue(DAL_TYPE_SHORT, 2);
  EXPECT_EQ(dalSetValueItemID(&f.context, 13, &v), E_FAIL);
  EXPECT_EQ(dm->dmOrientation, 1);

  // Item 12 with a null buffer.
  v = MakeValue(DAL_TYPE_STRING);
  EXPECT_EQ(dalGetValueItemID(&f.context, 12, &v), S_FALSE);
  // The block is returned as one piece, the public structure followed by the driver's extra bytes.
  EXPECT_EQ(v.needed, sizeof(DEVMODEW) + DalFixture::kDriverExtra);

  // Item 29 as an index.
  dm->dmICMMethod = 3;
  v = MakeValue(DAL_TYPE_WORD);
  EXPECT_EQ(dalGetValueItemID(&f.context, 29, &v), S_OK);
  EXPECT_EQ(v.value, 2u);
  dm->dmICMMethod = 7;
  EXPECT_EQ(dalGetValueItemID(&f.context, 29, &v), E_NOTIMPL);

  // Item 61: off is refused, the query gives the whole word.
  v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_OFF);
  EXPECT_EQ(dalSetValueItemID(&f.context, 61, &v), E_NOTIMPL);
  v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_ON);
  EXPECT_EQ(dalSetValueItemID(&f.context, 61, &v), S_OK);
  v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_QUERY);
  EXPECT_EQ(dalGetValueItemID(&f.context, 61, &v), S_OK);
  // The answer to an on/off query comes back in the upper 32 bits of value, hence the shift here
  // and in the checks below.
  EXPECT_EQ(v.value >> 32, 1u);

  // Items 100-103 are stored inverted.
  for (DWORD id = 100; id <= 103; ++id) {
    v = MakeValue(DAL_TYPE_WORD, 1);
    EXPECT_EQ(dalSetValueItemID(&f.context, id, &v), S_OK);
    // The index is the id less 100, so item 102 uses inverted[2]. Writing 1 clears the low bit,
    // and reading it back turns it into 1 again.
    EXPECT_EQ(f.Private()->inverted[id - 100] & 1, 0u);
    v = MakeValue(DAL_TYPE_WORD);
    EXPECT_EQ(dalGetValueItemID(&f.context, id, &v), S_OK);
    EXPECT_EQ(v.value, 1u);
    v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_OFF);
    EXPECT_EQ(dalSetValueItemID(&f.context, id, &v), S_OK);
    EXPECT_EQ(f.Private()->inverted[id - 100] & 1, 1u);
    v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_QUERY);
    EXPECT_EQ(dalGetValueItemID(&f.context, id, &v), S_OK);
    EXPECT_EQ(v.value >> 32, 0u);
  }

  // Item 40 with 5 and 9 bytes.
  std::memset(f.Private()->userId, '-', 9);
  v = MakeValue(DAL_TYPE_STRING, Ptr("ABCDEFGH"), 5);
  EXPECT_EQ(dalSetValueItemID(&f.context, 40, &v), S_FALSE);
  EXPECT_EQ(v.needed, 9u);
  EXPECT_EQ(f.Private()->userId[0], '-');
  v = MakeValue(DAL_TYPE_STRING, Ptr("ABCDEFGH"), 9);
  EXPECT_EQ(dalSetValueItemID(&f.context, 40, &v), S_OK);
  EXPECT_EQ(std::memcmp(f.Private()->userId, "ABCDEFGH", 9), 0);
  // The field at offset 216 is 9 bytes wide, so one byte too many would spill into its neighbour
  // at 225.
  EXPECT_EQ(f.Private()->userName[0], 0);

  // Item 45 is read-only.
  v = MakeValue(DAL_TYPE_STRING, Ptr("x"), 192);
  EXPECT_EQ(dalSetValueItemID(&f.context, 45, &v), E_NOTIMPL);

  // A 3000-byte block and a wrong marker.
  for (int round = 0; round < 2; ++round) {
    DalFixture g;
    // Each round spoils one property of the block, so the size check and the marker check are
    // proved separately.
    if (round == 0) g.Private()->size = 3000;
    else g.Private()->marker = 0x4D445044;
    const DalItemEntry* table = dalItemTable();
    for (DWORD i = 0; i < DAL_ITEM_COUNT; ++i) {
      if (table[i].cls != DAL_CLASS_PRIVATE) continue;
      // Keeps the lowest set bit of the type mask, since a request carries a single type: 0x70
      // becomes 0x10.
      DalValue q = MakeValue(table[i].types & -table[i].types, DAL_ONOFF_QUERY);
      EXPECT_EQ(dalGetValueItemID(&g.context, table[i].id, &q), E_POINTER) << table[i].id;
      // Even the set must answer E_POINTER, so the block is validated before the rules of the
      // single item are applied.
      EXPECT_EQ(dalSetValueItemID(&g.context, table[i].id, &q), E_POINTER) << table[i].id;
    }
  }
}

TEST(DalStores, FormNameIsConvertedAndBounded) {
  DalFixture f;
  std::string longName(40, 'F');
  longName.replace(0, 2, "\xc3\xa9");  // one wide character
  // The length is in bytes with the terminator, 41 here: one 2-byte character, 38 letters and the
  // zero.
  DalValue v = MakeValue(DAL_TYPE_STRING, Ptr(longName.c_str()), longName.size() + 1);
  ASSERT_EQ(dalSetValueItemID(&f.context, 27, &v), S_OK);
  EXPECT_EQ(f.Devmode()->dmFormName[0], u'\u00e9');
  // The field has 32 wide units, so 31 characters survive: the accented one at index 0 and 30
  // letters at 1 to 30. The rest is cut without an error, and unit 31 stays the terminator.
  EXPECT_EQ(f.Devmode()->dmFormName[30], u'F');
  EXPECT_EQ(f.Devmode()->dmFormName[31], 0);
  v = MakeValue(DAL_TYPE_STRING);
  EXPECT_EQ(dalGetValueItemID(&f.context, 27, &v), S_FALSE);
  EXPECT_EQ(v.needed, 32u + 1 + 2);  // 30 ASCII characters and a 2-byte one, the terminator, 2 more
  char text[40];
  v = MakeValue(DAL_TYPE_STRING, Ptr(text), sizeof text);
  EXPECT_EQ(dalGetValueItemID(&f.context, 27, &v), S_OK);
  EXPECT_EQ(std::string(text), "\xc3\xa9" + std::string(30, 'F'));
}

TEST(DalStores, EnumOptionsOfItem29) {
  DalFixture f;
  char buffer[16];
  // A nonzero filler shows that the closing zero is really written.
  std::memset(buffer, 0x7F, sizeof buffer);
  DWORD needed = 0;
  EXPECT_EQ(dalDevmodeEnumOptions(&f.context, 29, nullptr, 0, &needed), S_FALSE);
  // Four one-character strings with their terminators take 8 bytes, and one more zero ends the
  // list. A buffer of 8 is therefore one byte short.
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(dalDevmodeEnumOptions(&f.context, 29, buffer, 8, &needed), S_FALSE);
  EXPECT_EQ(dalDevmodeEnumOptions(&f.context, 29, buffer, sizeof buffer, &needed), S_OK);
  // The list contains zeros, so a string comparison would stop after the first entry.
  EXPECT_EQ(std::memcmp(buffer, "\x31\x00\x32\x00\x33\x00\x34\x00\x00", 9), 0);
  EXPECT_EQ(dalDevmodeEnumOptions(&f.context, 13, buffer, sizeof buffer, &needed), E_NOTIMPL);
}

// Every set changes only the bytes of its field.
TEST(DalStores, SetsChangeOnlyTheirFields) {
  struct Case {
    DWORD id;
    DalValue value;
    size_t offset, width;  // within the store
    bool isPrivate;
  };
  // The cases keep only addresses of these texts, so the arrays must outlive the loop. The sizes
  // passed, 9 and 17, include the terminators.
  static const char text9[] = "12345678";
  static const char text17[] = "0123456789abcdef";
  static const char number[] = "33";
  // Offsets and widths describe the stored field, not the type passed in: item 62 takes a short
  // but owns 4 bytes. Items 34 to 36 name the same word at 16, and 100 to 103 lie 4 bytes apart
  // from 1076. A new settable item needs a row here with its own offset.
  std::vector<Case> cases = {
      {34, MakeValue(DAL_TYPE_LONG, 0x01020304), 16, 4, true},
      {35, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_OFF), 16, 4, true},
      {36, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_ON), 16, 4, true},
      {38, MakeValue(DAL_TYPE_OPTION, 11), 212, 2, true},
      {39, MakeValue(DAL_TYPE_OPTION, 20), 214, 2, true},
      {40, MakeValue(DAL_TYPE_STRING, Ptr(text9), 9), 216, 9, true},
      {41, MakeValue(DAL_TYPE_STRING, Ptr(text9), 9), 268, 9, true},
      {42, MakeValue(DAL_TYPE_STRING, Ptr(text17), 17), 225, 17, true},
      {43, MakeValue(DAL_TYPE_STRING, Ptr(text17), 17), 242, 17, true},
      {44, MakeValue(DAL_TYPE_STRING, Ptr(text9), 9), 259, 9, true},
      {48, MakeValue(DAL_TYPE_SHORT, 77), 460, 2, true},
      {48, MakeValue(DAL_TYPE_STRING, Ptr(number), 3), 460, 2, true},
      {61, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_ON), 752, 4, true},
      {62, MakeValue(DAL_TYPE_SHORT, 5), 756, 4, true},
      {63, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_OFF), 760, 4, true},
      {64, MakeValue(DAL_TYPE_BYTE, 1), 764, 1, true},
      {72, MakeValue(DAL_TYPE_LONG, 40), 928, 4, true},
      {73, MakeValue(DAL_TYPE_BYTE, 1), 932, 4, true},
      {74, MakeValue(DAL_TYPE_LONG, 2), 936, 4, true},
      {75, MakeValue(DAL_TYPE_SHORT, 3), 940, 4, true},
      {76, MakeValue(DAL_TYPE_LONG, 4), 944, 4, true},
      {88, MakeValue(DAL_TYPE_LONG, 4), 996, 4, true},
      {89, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_OFF), 1004, 4, true},
      {91, MakeValue(DAL_TYPE_OPTION, 9), 1016, 2, true},
      {92, MakeValue(DAL_TYPE_OPTION, 9), 1018, 2, true},
      {100, MakeValue(DAL_TYPE_WORD, 1), 1076, 4, true},
      {101, MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_ON), 1080, 4, true},
      {102, MakeValue(DAL_TYPE_WORD, 1), 1084, 4, true},
      {103, MakeValue(DAL_TYPE_WORD, 1), 1088, 4, true},
      {13, MakeValue(DAL_TYPE_SHORT, 2), 76, 2, false},
      {14, MakeValue(DAL_TYPE_LONG, 9), 78, 2, false},
      {18, MakeValue(DAL_TYPE_BYTE, 3), 86, 2, false},
      {24, MakeValue(DAL_TYPE_STRING, Ptr(number), 3), 96, 2, false},
      {25, MakeValue(DAL_TYPE_WORD, 1), 98, 2, false},
      {27, MakeValue(DAL_TYPE_STRING, Ptr("Letter"), 7), 102, 64, false},
      {28, MakeValue(DAL_TYPE_SHORT, 2), 180, 4, false},
      {29, MakeValue(DAL_TYPE_WORD, 3), 188, 4, false},
      {30, MakeValue(DAL_TYPE_LONG, 2), 192, 4, false},
      {31, MakeValue(DAL_TYPE_LONG, 258), 196, 4, false},
  };
  for (Case& c : cases) {
    // A fresh block for each case, filled with 0xA5, binary 10100101. The pattern has both set and
    // clear bits, so switching on item 36, bit 2, changes the word, and so does clearing the low
    // bit for item 100.
    DalFixture f(0xA5);
    std::vector<BYTE> before = f.block;
    ASSERT_EQ(dalSetValueItemID(&f.context, c.id, &c.value), S_OK) << c.id;
    // The private part follows the public DEVMODEW directly in the block, so its offsets are
    // shifted by that size. Item 38 thus owns the two bytes from sizeof(DEVMODEW) + 212.
    size_t base = c.isPrivate ? sizeof(DEVMODEW) : 0;
    bool changed = false;
    for (size_t i = 0; i < f.block.size(); ++i) {
      bool inField = i >= base + c.offset && i < base + c.offset + c.width;
      if (!inField) {
        ASSERT_EQ(f.block[i], before[i]) << "item " << c.id << " byte " << i - base;
      }
      changed |= f.block[i] != before[i];
    }
    // Without this a set that returns S_OK and writes nothing would pass.
    EXPECT_TRUE(changed) << c.id;
  }
}

// ---- the session record and the copies ----

TEST(DalSession, ItemsAndCopiesBothWays) {
  DalFixture f;
  DalValue v = MakeValue(DAL_TYPE_SHEET);
  f.session.sheetHandle = (HANDLE)0x11;
  f.session.pageHandle = (HANDLE)0x22;
  f.session.sheetCallback = reinterpret_cast<PFNCOMPROPSHEET>(0x33);
  EXPECT_EQ(dalGetValueItemID(&f.context, 113, &v), S_OK);
  // A sheet request returns three things in one DalValue: the sheet handle in value, the page
  // handle in size and the callback in extra.
  EXPECT_EQ(v.value, 0x11u);
  EXPECT_EQ(v.size, 0x22u);
  EXPECT_EQ(v.extra, 0x33u);
  EXPECT_EQ(dalSetValueItemID(&f.context, 113, &v), E_NOTIMPL);
  // A copy of the context, so removing the session does not disturb the fixture.
  DalContext noSession = f.context;
  noSession.session = nullptr;
  v = MakeValue(DAL_TYPE_LONG);
  EXPECT_EQ(dalGetValueItemID(&noSession, 108, &v), E_POINTER);

  struct Pair {
    DWORD privateId, sessionId;
  } pairs[] = {{34, 108}, {35, 109}, {36, 110}, {38, 114}, {39, 115}, {40, 116}, {41, 117},
               {42, 118}, {43, 119}, {44, 120}, {91, 123}, {92, 124}};
  for (const Pair& p : pairs) {
    DalFixture g;
    OemPrivateDevmode* pd = g.Private();
    // Both low bits are set so that the single-flag items 35 and 36 have something to carry over;
    // the other fields get nonzero contents for the same reason.
    pd->jobFlags = 3;
    pd->jobType = 15;
    pd->jobLog = 20;
    std::memcpy(pd->userId, "user1", 6);
    std::memcpy(pd->userCode, "code1", 6);
    std::memcpy(pd->userName, "A Name", 7);
    std::memcpy(pd->jobId, "job-7", 6);
    std::memcpy(pd->jobPassword, "pw", 3);
    pd->field1016 = 5;
    pd->field1018 = 6;
    // Starts from an empty session, so whatever is found there later was put there by the copy.
    std::memset(&g.session, 0, sizeof g.session);
    ASSERT_EQ(dalCopyItem(&g.context, p.privateId, p.sessionId), S_OK) << p.privateId;
    // Read both sides back through the layer and compare.
    const DalItemEntry* pi = dalFindItem(p.privateId);
    // The type mask of the private row serves as the request type for both sides of the pair.
    DWORD type = pi->types;
    if (type == DAL_TYPE_STRING) {
      char narrow[32] = {};
      WCHAR wide[32] = {};
      DalValue a = MakeValue(type, Ptr(narrow), sizeof narrow);
      DalValue b = MakeValue(type, Ptr(wide), sizeof wide);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.privateId, &a), S_OK);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.sessionId, &b), S_OK);
      // The private block keeps UTF-8 and the session keeps wide text, so one side is converted
      // before comparing.
      EXPECT_EQ(KeshWideFromUtf8(narrow), std::u16string(wide)) << p.privateId;
      // And back: clear the private field first.
      std::vector<char> zero(32, 0);
      // Uses the size the getter reported, so the zeros cover the whole field; a shorter text
      // would be refused with S_FALSE.
      DalValue z = MakeValue(type, Ptr(zero.data()), a.needed);
      ASSERT_EQ(dalSetValueItemID(&g.context, p.privateId, &z), S_OK);
      ASSERT_EQ(dalCopyItem(&g.context, p.sessionId, p.privateId), S_OK);
      char again[32] = {};
      DalValue c = MakeValue(type, Ptr(again), sizeof again);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.privateId, &c), S_OK);
      EXPECT_STREQ(again, narrow);
    } else {
      // An on/off item is read by asking with the query code; the other types start from 0.
      DWORD query = type == DAL_TYPE_ONOFF ? (DWORD)DAL_ONOFF_QUERY : 0u;
      DalValue a = MakeValue(type, query), b = MakeValue(type, query);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.privateId, &a), S_OK);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.sessionId, &b), S_OK);
      EXPECT_EQ(a.value, b.value) << p.privateId;
      // Equality alone would also hold if both sides were 0 and nothing had been copied.
      EXPECT_NE(b.value, 0u) << p.privateId;
      // Back the other way after changing the session side.
      std::memset(&pd->jobFlags, 0, 4);
      pd->jobType = pd->jobLog = pd->field1016 = pd->field1018 = 0;
      ASSERT_EQ(dalCopyItem(&g.context, p.sessionId, p.privateId), S_OK);
      DalValue c = MakeValue(type, query);
      ASSERT_EQ(dalGetValueItemID(&g.context, p.privateId, &c), S_OK);
      EXPECT_EQ(c.value, b.value) << p.privateId;
    }
  }
}

TEST(DalSession, LongUserIdIsRefusedWithTheFieldIntact) {
  DalFixture f(0x5A);
  std::memcpy(f.Private()->userId, "old-id\0\0", 9);
  std::memset(f.session.userId, 0, sizeof f.session.userId);
  // With the terminator this needs 11 bytes, two more than the 9 of item 40.
  std::u16string id = u"\u00e9\u00e9\u00e9\u00e9\u00e9";  // 10 bytes in UTF-8
  // Copies the characters without a terminator; the zeros written just before supply it.
  std::memcpy(f.session.userId, id.c_str(), id.size() * 2);
  std::vector<BYTE> before = f.block;
  EXPECT_EQ(dalCopyItem(&f.context, 116, 40), E_FAIL);
  // Compares the whole block, so neither a shortened id nor a stray byte elsewhere goes unnoticed.
  EXPECT_EQ(f.block, before);
  // Four of them fit (8 bytes and the terminator).
  f.session.userId[4] = 0;
  EXPECT_EQ(dalCopyItem(&f.context, 116, 40), S_OK);
  EXPECT_EQ(std::string(f.Private()->userId), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  // The filler still stands in the neighbouring field, so the nine bytes that fit exactly did not
  // run over.
  EXPECT_EQ(f.Private()->userName[0], 0x5A);
}

TEST(DalModule, HostCheckIsOffInTheTestProgram) {
  DalFixture f;
  DalValue v = MakeValue(DAL_TYPE_ONOFF, DAL_ONOFF_QUERY);
  EXPECT_EQ(dalGetValueItemID(&f.context, 170, &v), S_OK);
  EXPECT_EQ(v.value >> 32, 0u);
  EXPECT_EQ(dalIsSplWow64Process(), 0);
  v = MakeValue(DAL_TYPE_HANDLE);
  // The test sets no printer handle, so the item reports E_POINTER instead of handing out a null
  // handle with S_OK.
  EXPECT_EQ(dalGetValueItemID(&f.context, 169, &v), E_POINTER);
  f.context.printer_name = nullptr;
  v = MakeValue(DAL_TYPE_STRING);
  EXPECT_EQ(dalGetValueItemID(&f.context, 168, &v), E_POINTER);
}
