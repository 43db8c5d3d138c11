// The Matrix syntax, transform attributes and MatrixTransform elements.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/xps/package/xps_ref.h"
#include "core/xps/page/xps_attrobj.h"
#include "core/xps/page/xps_matrix.h"
#include "tests/core/xps/xps_elements_env.h"

namespace {

// ---------------------------------------------------------------- matrices

struct MatrixCase {
  // Also the expected log text: a failing row must log its own string inside Illegal Matrix "...".
  const char* text;
  int32_t result;
  // Compared only when result is 0, so failing rows leave it empty.
  double m[6];
};

class MatrixTest : public XPSElementsTest {};

TEST_F(MatrixTest, MatrixSyntax) {
  const MatrixCase cases[] = {
      {"1,0,0,1,10,20", 0, {1, 0, 0, 1, 10, 20}},
      {"1 0 0 1 10 20", 0, {1, 0, 0, 1, 10, 20}},
      {"1, 0, 0, 1, 10, 20", 0, {1, 0, 0, 1, 10, 20}},   // blanks after the separators
      {"  0.5,-1e1,+2,.25,1e2,-3", 0, {0.5, -10, 2, 0.25, 100, -3}},
      {"0.1,0,0,0.1,0,0", 0, {double(0.1f), 0, 0, double(0.1f), 0, 0}},  // kept at float precision
      {"1 ,0,0,1,10,20", XPS_E_ATTRIBUTE, {}},            // a blank before a comma
      {"1,0,0,1,10", XPS_E_ATTRIBUTE, {}},
      {"", XPS_E_ATTRIBUTE, {}},
      {"a,b,c,d,e,f", XPS_E_ATTRIBUTE, {}},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared per case, since the checks below count messages: none on success, exactly one on
    // failure.
    messages_.clear();
    XPSMatrixValue v{};
    ASSERT_EQ(XPSParseMatrixAttribute(&parser_, c.text, &v), c.result);
    if (c.result == 0) {
      // Exact comparison works because the table holds float-representable values; plain 0.1 would
      // fail here, as it differs from double(0.1f).
      for (int i = 0; i < 6; ++i) EXPECT_EQ(v.m[i], c.m[i]) << i;
      EXPECT_TRUE(messages_.empty()) << Messages();
    } else {
      EXPECT_EQ(messages_.size(), 1u);
      EXPECT_TRUE(Logged(std::string("Illegal Matrix \"") + c.text + "\"")) << Messages();
    }
  }
}

TEST_F(MatrixTest, HugeNumbersBecomeInfinitiesNotUndefinedConversions) {
  XPSMatrixValue v{};
  // 1e300 is a valid double but far above the float maximum of about 3.4e38, so keeping float
  // precision gives an infinity with its sign, and the parse still succeeds.
  ASSERT_EQ(XPSParseMatrixString(&parser_, "1e300,0,0,-1e300,0,0", &v), 0);
  EXPECT_TRUE(std::isinf(v.m[0]) && v.m[0] > 0);
  EXPECT_TRUE(std::isinf(v.m[3]) && v.m[3] < 0);
}

TEST_F(MatrixTest, TransformAttributeMakesAMatrixObject) {
  void* slot = nullptr;
  ASSERT_EQ(XPSParseTransformAttribute(&parser_, "2,0,0,3,4,5", &slot), 0);
  auto* m = static_cast<XPSMtrix*>(slot);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->resource.kind, XPS_RESOURCE_TRANSFORM);
  // The slot holds the only reference, which the release below gives up.
  EXPECT_EQ(m->resource.ref.refCount, 1);
  EXPECT_EQ(m->resource.key, nullptr);
  EXPECT_EQ(m->matrix.a, 2.0f);
  EXPECT_EQ(m->matrix.d, 3.0f);
  EXPECT_EQ(m->matrix.tx, 4.0f);
  EXPECT_EQ(m->matrix.ty, 5.0f);
  EXPECT_EQ(m->matrix.serial, 0);
  EXPECT_EQ(XPSReleaseAttributeObject(&parser_, &slot), 0);
  EXPECT_EQ(slot, nullptr);
  // The first release set the slot to null, so a repeated release must be harmless and answer 0.
  EXPECT_EQ(XPSReleaseAttributeObject(&parser_, &slot), 0);  // an empty slot
}

TEST_F(MatrixTest, TransformAttributeFailures) {
  // A non-null marker, never dereferenced here: finding null afterwards proves that the failing
  // parse wrote the slot itself.
  void* slot = reinterpret_cast<void*>(1);
  EXPECT_EQ(XPSParseTransformAttribute(&parser_, "1,0,0,1", &slot), XPS_E_ATTRIBUTE);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(Logged("Illegal Matrix \"1,0,0,1\"")) << Messages();
  messages_.clear();
  // A budget of 0 fails the very first allocation; -1 lifts the limit again before anything else
  // needs the heap.
  KeshHeapFailAfter(ctx_.heap, 0);
  EXPECT_EQ(XPSParseTransformAttribute(&parser_, "1,0,0,1,0,0", &slot), XPS_E_MEMORY);
  KeshHeapFailAfter(ctx_.heap, -1);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(Logged("Failed to allocate memory for Matrix of XPSMtrix type")) << Messages();
}

}  // namespace
