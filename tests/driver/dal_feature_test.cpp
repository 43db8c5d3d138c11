// Class-10 items: the checks the settings layer makes before the core driver
// is asked, against a recording double of the core-driver access.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/dal_feature.h"
#include "tests/driver/diag_capture.h"

namespace {

// One entry per call that reached the double, in call order. The item is 0 when the caller passed
// no table entry and the type is 0 when it passed no value, so a "supported" call records type 0.
struct Call {
  std::string what;
  DWORD item;
  DWORD type;
};
std::vector<Call> gCalls;
// Returned by each function of the double. Both tests share it and the first one never sets it, so
// a test that changes it has to put S_OK back before it ends.
HRESULT gAnswer = S_OK;

// Logs the call before answering, so a call shows up in gCalls even when gAnswer makes it fail.
HRESULT Record(const char* what, const DalItemEntry* item, const DalValue* value) {
  gCalls.push_back({what, item ? item->id : 0, value ? value->type : 0});
  return gAnswer;
}

}  // namespace

// The double, in place of the core-driver access.
HRESULT dalFeatureIsSupported(DalContext*, const DalItemEntry* item) { return Record("supported", item, nullptr); }
HRESULT dalFeatureGetValue(DalContext*, const DalItemEntry* item, DalValue* value) {
  return Record("get", item, value);
}
HRESULT dalFeatureSetValue(DalContext*, const DalItemEntry* item, DalValue* value) {
  return Record("set", item, value);
}
HRESULT dalFeatureGetCustomSize(DalContext*, const DalItemEntry* item, DalValue* value) {
  value->value = (2000ull << 32) | 1000;
  return Record("customsize", item, value);
}
// The 224 is written even when gAnswer is a failure. The second test relies on that to show that a
// failed read does not hand this number on.
HRESULT dalGetValueItemIDbyHelper(DalContext*, const DalItemEntry* item, const void*, DWORD, DalValue* value) {
  value->value = 224;
  return Record("byhelper", item, value);
}

// Runs each get, set or availability question against a hand-made context and compares both the
// result and whether the double was called. A refused case must leave gCalls empty, which proves
// that the check comes before any core-driver access.
TEST(DalFeature, ChecksBeforeTheCoreDriver) {
  int helper = 0, uiObject = 0, cuiParam = 0;
  enum Op { kGet, kSet, kSupported };
  // The rows pin the order of the checks. Item 306 read as a custom size gets through even with
  // kind 0 and no pointers, while any other use of 306 in the table fails with E_FAIL although
  // helper and kind are fine. For the other items a null helper gives E_POINTER, and kinds 0 and 5
  // give E_NOTIMPL with all pointers present. A set without cui_param is refused for kind 3 but
  // passes for kind 4.
  struct Case {
    const char* name;
    Op op;
    DWORD id;
    DWORD type;
    DWORD kind;
    bool hasHelper, hasUi, hasCui;
    HRESULT expected;
    const char* reached;  // the double's operation, or null
  } cases[] = {
      {"custom size without helper", kGet, 306, DAL_TYPE_CUSTOMSIZE, 0, false, false, false, S_OK, "customsize"},
      {"custom size, other type", kGet, 306, DAL_TYPE_OPTION, 8, true, false, false, E_FAIL, nullptr},
      {"custom size set", kSet, 306, DAL_TYPE_CUSTOMSIZE, 8, true, false, false, E_FAIL, nullptr},
      {"306 supported with helper", kSupported, 306, 0, 8, true, false, false, E_FAIL, nullptr},
      {"missing helper", kGet, 240, DAL_TYPE_OPTION, 8, false, false, false, E_POINTER, nullptr},
      {"missing helper, supported", kSupported, 240, 0, 8, false, false, false, E_POINTER, nullptr},
      {"kind 3 without ui object", kGet, 240, DAL_TYPE_OPTION, 3, true, false, false, E_POINTER, nullptr},
      {"kind 4 without ui object", kGet, 240, DAL_TYPE_OPTION, 4, true, false, false, E_POINTER, nullptr},
      {"kind 3 set without common-UI item", kSet, 240, DAL_TYPE_OPTION, 3, true, true, false, E_POINTER, nullptr},
      {"kind 4 set without common-UI item", kSet, 240, DAL_TYPE_OPTION, 4, true, true, false, S_OK, "set"},
      {"kind 3 get", kGet, 240, DAL_TYPE_WORD, 3, true, true, false, S_OK, "get"},
      {"kind 3 set", kSet, 240, DAL_TYPE_WORD, 3, true, true, true, S_OK, "set"},
      {"kind 8 get", kGet, 243, DAL_TYPE_OPTION, 8, true, false, false, S_OK, "get"},
      {"kind 9 set", kSet, 243, DAL_TYPE_STRING, 9, true, false, false, S_OK, "set"},
      {"kind 8 supported", kSupported, 238, 0, 8, true, false, false, S_OK, "supported"},
      {"kind 0", kGet, 243, DAL_TYPE_OPTION, 0, true, true, true, E_NOTIMPL, nullptr},
      {"kind 5", kSet, 243, DAL_TYPE_OPTION, 5, true, true, true, E_NOTIMPL, nullptr},
  };
  for (const Case& c : cases) {
    gCalls.clear();
    // A fresh context per case, so no pointer from the previous row can satisfy a check by
    // accident.
    DalContext context{};
    context.tag = DAL_UI_TAG;
    context.source_kind = c.kind;
    // The ints only lend their addresses as non-null pointers; the double ignores the context it
    // is given.
    context.helper = c.hasHelper ? &helper : nullptr;
    context.ui_object = c.hasUi ? &uiObject : nullptr;
    context.cui_param = c.hasCui ? &cuiParam : nullptr;
    DalValue v{};
    v.type = c.type;
    HRESULT hr = c.op == kGet   ? dalGetValueItemID(&context, c.id, &v)
                 : c.op == kSet ? dalSetValueItemID(&context, c.id, &v)
                                : dalIsItemSupported(&context, c.id);
    EXPECT_EQ(hr, c.expected) << c.name;
    if (c.reached) {
      // The size is asserted because the next lines read gCalls[0]; it also rules out a second
      // call for the same request.
      ASSERT_EQ(gCalls.size(), 1u) << c.name;
      EXPECT_EQ(gCalls[0].what, c.reached) << c.name;
      EXPECT_EQ(gCalls[0].item, c.id) << c.name;
      // An availability question carries no value record, so there is no type to compare.
      if (c.op != kSupported) {
        EXPECT_EQ(gCalls[0].type, c.type) << c.name;
      }
    } else {
      EXPECT_TRUE(gCalls.empty()) << c.name;
    }
  }
}

TEST(DalFeature, HelperItemReadsPagesPerSheet) {
  int helper = 0;
  DalContext context{};
  context.tag = DAL_UI_TAG;
  context.source_kind = DAL_SOURCE_HELPERUNI;
  context.helper = &helper;
  DEVMODEW dm{};
  WORD value = 0;
  // The log is global and still holds the last case of the other test, so it is emptied before
  // calls are counted.
  gCalls.clear();
  gAnswer = S_OK;
  EXPECT_EQ(dalGetHelperItem(&context, &dm, sizeof dm, &value), S_OK);
  EXPECT_EQ(value, 224);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].what, "byhelper");
  EXPECT_EQ(gCalls[0].item, 299u);
  DiagCapture capture;
  // The same variable is read again: it holds 224 from the first call and must drop to 0 when the
  // read fails.
  gAnswer = E_FAIL;
  EXPECT_EQ(dalGetHelperItem(&context, &dm, sizeof dm, &value), E_FAIL);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalGetValueItemIDbyHelper Error(299)\r\n"));
  // A failing feature get through a typed entry point.
  capture.Clear();
  // Starts at 1 so that the 0 expected below can only come from the failing get.
  WORD option = 1;
  EXPECT_EQ(dalGetOptionItem(&context, 299, &option), E_FAIL);
  EXPECT_EQ(option, 0);
  EXPECT_TRUE(capture.Contains("ERROR UI: dalGetValueItemID Error(299)\r\n"));
  gAnswer = S_OK;
}
