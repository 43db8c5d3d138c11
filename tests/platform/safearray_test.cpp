// SAFEARRAY and VarI4FromStr of the OLE Automation stand-in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/oleauto.h"

namespace {

// Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and .5 gives 0, while -2.51 is past
// the half and gives -3. Blanks are accepted around a number but not inside it, and digit grouping
// is refused.
TEST(VarI4FromStr, Texts) {
  struct Case {
    const char16_t* text;
    HRESULT hr;
    LONG value;
  } const cases[] = {
      {u"45", S_OK, 45},          {u"-100", S_OK, -100},        {u"  +7 ", S_OK, 7},
      {u"0", S_OK, 0},            {u"2147483647", S_OK, 2147483647}, {u"-2147483648", S_OK, -2147483647 - 1},
      {u"2.5", S_OK, 2},          {u"3.5", S_OK, 4},            {u"-2.51", S_OK, -3},
      {u".5", S_OK, 0},           {u"2147483648", DISP_E_OVERFLOW, 0}, {u"99999999999999", DISP_E_OVERFLOW, 0},
      {u"", DISP_E_TYPEMISMATCH, 0}, {u" ", DISP_E_TYPEMISMATCH, 0}, {u"abc", DISP_E_TYPEMISMATCH, 0},
      {u"12x", DISP_E_TYPEMISMATCH, 0}, {u"1 2", DISP_E_TYPEMISMATCH, 0}, {u"-", DISP_E_TYPEMISMATCH, 0},
      {u"0a0b", DISP_E_TYPEMISMATCH, 0}, {u"1,000", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // A marker that no row expects: on failure the output must keep it, so the value column counts
    // only in rows with S_OK.
    LONG value = 12345;
    EXPECT_EQ(VarI4FromStr(c.text, LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &value), c.hr);
    EXPECT_EQ(value, c.hr == S_OK ? c.value : 12345);
  }
  LONG value = 0;
  EXPECT_EQ(VarI4FromStr(nullptr, 0, 0, &value), E_INVALIDARG);
}

TEST(SafeArray, VectorOfStrings) {
  // Two elements from lower bound 3 make the valid indexes 3 and 4, so 2 and 5 below are the
  // nearest ones outside.
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 3, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), sizeof(BSTR));
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &upper), S_OK);
  EXPECT_EQ(lower, 3);
  EXPECT_EQ(upper, 4);
  // Dimensions are counted from 1, and a vector has just the one.
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lower), DISP_E_BADINDEX);

  BSTR text = SysAllocString(u"first");
  LONG at = 3;
  // For strings the BSTR itself is passed, not its address, whereas SafeArrayGetElement below
  // takes a pointer to one.
  EXPECT_EQ(SafeArrayPutElement(a, &at, text), S_OK);  // copied in
  SysFreeString(text);
  at = 4;
  // A null BSTR is a valid element, so storing it succeeds.
  EXPECT_EQ(SafeArrayPutElement(a, &at, nullptr), S_OK);
  at = 5;
  EXPECT_EQ(SafeArrayPutElement(a, &at, nullptr), DISP_E_BADINDEX);
  at = 2;
  BSTR out = nullptr;
  EXPECT_EQ(SafeArrayGetElement(a, &at, &out), DISP_E_BADINDEX);
  at = 3;
  // The caller receives a string of its own and has to free it.
  EXPECT_EQ(SafeArrayGetElement(a, &at, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"first");
  SysFreeString(out);
  // Replacing frees the old string (LeakSanitizer).
  text = SysAllocString(u"second");
  // The index is still 3, so this replaces "first".
  EXPECT_EQ(SafeArrayPutElement(a, &at, text), S_OK);
  SysFreeString(text);

  EXPECT_EQ(SafeArrayLock(a), S_OK);
  // A locked array refuses to be destroyed and stays usable, so the balancing unlock and the
  // second destroy can follow. One unlock too many is an error of its own.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(a), S_OK);
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
}

TEST(SafeArray, VariantsTwoDimensionsAndCopies) {
  // Each bound is the element count followed by the lower bound.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 1}};  // [0..1][1..3]
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(a, nullptr);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 1; j <= 3; ++j) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      // Gives each element its own letter: {0, 1} is 'a' + 0 + 1 = 'b' and {1, 3} is 'a' + 3 + 3 =
      // 'g'.
      v.bstrVal = SysAllocString(std::u16string(1, char16_t(u'a' + i * 3 + j)).c_str());
      LONG at[2] = {i, j};
      EXPECT_EQ(SafeArrayPutElement(a, at, &v), S_OK);
      // The array stored its own copy, so the local string is released on each pass.
      VariantClear(&v);
    }
  // The first index varies slowest in memory (the last bound is the first index's).
  void* data = nullptr;
  // Access also locks the array, so it has to be given back before the array can be freed through
  // the holder.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::u16string order;
  for (int k = 0; k < 6; ++k) order += static_cast<VARIANT*>(data)[k].bstrVal;
  EXPECT_EQ(order, u"bcdefg");
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);

  // A VARIANT holding the array copies and frees it whole.
  VARIANT holder, copy;
  VariantInit(&holder);
  VariantInit(&copy);
  holder.vt = VT_ARRAY | VT_VARIANT;
  // From here the holder owns the array, and clearing the holder frees it in place of
  // SafeArrayDestroy.
  holder.parray = a;
  ASSERT_EQ(VariantCopy(&copy, &holder), S_OK);
  ASSERT_NE(copy.parray, a);
  LONG at[2] = {1, 2};
  VARIANT element;
  VariantInit(&element);
  ASSERT_EQ(SafeArrayGetElement(copy.parray, at, &element), S_OK);
  // Index {1, 2} is 'a' + 3 + 2 = 'f', which shows that the copy kept both bounds and order.
  EXPECT_EQ(std::u16string(element.bstrVal), u"f");
  VariantClear(&element);
  EXPECT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
}

}  // namespace
