// Element objects: the owner of a property element and the rule every
// property element follows, over a hand-built parse stack.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/xps/page/xps_canvas.h"
#include "core/xps/page/xps_path.h"
#include "core/xps/page/xps_resource.h"
#include "tests/core/xps/xps_markup_fixture.h"

namespace {

// Drives the property-element child handlers and the owner lookup directly, over a parse stack
// built by hand rather than by parsing markup. A test pushes an owner record, perhaps wrappers,
// then a property element, hands a counted reference to a handler, and checks the owner's slot,
// its present bit and the reported error. gDestroyed is shared between the tests and rises when a
// counted object loses its last reference, so a test sets it to 0 before counting. That count
// shows that a refused child was released by the handler, not left to the caller.
int gDestroyed = 0;

// ref has to stay the first member: the destroy callback casts the object pointer straight back to
// Counted, which works because both have the same address.
struct Counted {
  CoreRefObject ref;
};

// The new object carries one reference, which passes to the handler: on success it ends up in the
// owner's slot, on refusal the handler drops it and gDestroyed goes up.
CoreRefObject* NewCounted() {
  auto* c = new Counted;
  c->ref.refCount = 1;
  c->ref.destroy = [](void* o, void*, void*, void*) {
    ++gDestroyed;
    delete static_cast<Counted*>(o);
  };
  return &c->ref;
}

// Parse-stack entries with room for the largest record used here.
struct Stack {
  XPSParser parser{};
  // Owns the entries' memory. When the vector grows it moves the pointers, not the blocks, so
  // entries returned earlier stay valid as parents.
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  ParseStackEntry* Push(ParseStackEntry* parent, const XPSElementDescriptor* d, bool wrapper = false) {
    const size_t size = sizeof(ParseStackEntry) + 512;
    // The trailing () zeroes the block. The rule for a property given twice depends on it, since
    // present bits and slots must start out empty.
    blocks.emplace_back(new unsigned char[size + 16]());
    void* raw = blocks.back().get();
    size_t space = size + 16;
    // Aligning to 16 skips at most 15 bytes and the block has 16 to spare, so std::align cannot
    // fail here.
    auto* e = static_cast<ParseStackEntry*>(std::align(16, size, raw, space));
    e->parent = parent;
    e->passThrough = wrapper ? 1 : 0;
    e->record.descriptor = d;
    // The handlers start from parser.top, so the entry pushed last is the property element under
    // test.
    parser.top = e;
    return e;
  }
};

std::string Msg(int32_t code, const std::string& text) {
  return "(" + std::to_string(code) + ":" + XPSErrorCodeName(code) + "): " + text;
}

// A bit number, not a mask: the present word is tested against 1u << 1, which is 2.
constexpr uint32_t kClipBit = 1;
const char kTwice[] = "Canvas Clip attribute and Canvas.Clip element are mutually exclusive";

TEST(XPSElementObjects, OwnerIsTheNearestEntryThatIsNoWrapper) {
  Stack s;
  ParseStackEntry* canvas = s.Push(&s.parser.root, &XPSDesc_Canvas);
  ParseStackEntry* wrapper = s.Push(canvas, &XPSDesc_MCAlternateContent, true);
  // Two wrappers in a row make the lookup keep climbing; skipping a single level would stop at the
  // first wrapper.
  ParseStackEntry* choice = s.Push(wrapper, &XPSDesc_MCChoice, true);
  s.Push(choice, &XPSDesc_Canvas_Clip);
  EXPECT_EQ(XPSFindParentElement(&s.parser), canvas);
  // A property element directly at the root has no owner.
  Stack bare;
  bare.Push(&bare.parser.root, &XPSDesc_Canvas_Clip);
  EXPECT_EQ(XPSFindParentElement(&bare.parser), nullptr);
  EXPECT_EQ(XPSFindParentElement(nullptr), nullptr);
}

TEST(XPSElementObjects, PropertyElementFillsTheOwnersSlotOnce) {
  XPSMarkupEnv env;
  Stack s;
  s.parser.job = &env.job;
  ParseStackEntry* canvas = s.Push(&s.parser.root, &XPSDesc_Canvas);
  ParseStackEntry* wrapper = s.Push(canvas, &XPSDesc_MCAlternateContent, true);
  s.Push(wrapper, &XPSDesc_Canvas_Clip);
  // The element's own record overlays the generic one in the stack entry, so Clip and the present
  // bits can be read through it.
  auto* rec = reinterpret_cast<XPSCanvasRecord*>(&canvas->record);
  gDestroyed = 0;

  CoreRefObject* first = NewCounted();
  EXPECT_EQ(XPSPropertyElementAddChild(&s.parser, &XPSDesc_Canvas, kClipBit, first, "xps\\xps_canvas", kTwice), 0);
  EXPECT_EQ(rec->Clip, first);
  EXPECT_EQ(rec->common.present, 1u << kClipBit);
  EXPECT_TRUE(env.messages.empty());

  // Given twice: the text, 16, the second child released, the first kept.
  EXPECT_EQ(XPSPropertyElementAddChild(&s.parser, &XPSDesc_Canvas, kClipBit, NewCounted(), "xps\\xps_canvas", kTwice),
            XPS_E_ATTRIBUTE);
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(rec->Clip, first);
  EXPECT_EQ(env.messages, std::vector<std::string>{Msg(XPS_E_ATTRIBUTE, kTwice)});

  // Another owner than the handler's: 20, nothing reported, child released.
  EXPECT_EQ(XPSPropertyElementAddChild(&s.parser, &XPSDesc_Path, 3, NewCounted(), "xps\\xps_path", "x"),
            XPS_E_DATA_TYPE);
  EXPECT_EQ(gDestroyed, 2);
  // The count is still 1 from the duplicate before, which shows that a wrong owner adds no
  // message.
  EXPECT_EQ(env.messages.size(), 1u);
  // Nothing tears down the hand-built stack, so the reference kept in the slot is dropped here.
  XPSRelease(first);
  EXPECT_EQ(gDestroyed, 3);
}

TEST(XPSElementObjects, PropertyElementWithoutOwnerIsRefused) {
  Stack s;
  // The parser has no job in this test; the refusal for a missing owner has to work without one.
  s.Push(&s.parser.root, &XPSDesc_Canvas_Clip);
  gDestroyed = 0;
  EXPECT_EQ(XPSPropertyElementAddChild(&s.parser, &XPSDesc_Canvas, kClipBit, NewCounted(), "xps\\xps_canvas", kTwice),
            XPS_E_DATA_TYPE);
  EXPECT_EQ(gDestroyed, 1);
}

// Every property element of Path and Canvas: its owner, its bit and its text
// for a property given twice.
TEST(XPSElementObjects, PathAndCanvasPropertyElementsFollowTheRule) {
  struct Case {
    XPSChildHandler handler;
    const XPSElementDescriptor* owner;
    const XPSElementDescriptor* property;
    // Serves both as the bit in the record's present word and as the index into the owner's
    // attribute table.
    uint32_t bit;
    const char* text;
  } cases[] = {
      {XPSPath_DataAddChild, &XPSDesc_Path, &XPSDesc_Path_Data, 0,
       "Path Data attribute and Path.Data element are mutually exclusive"},
      {XPSPath_FillAddChild, &XPSDesc_Path, &XPSDesc_Path_Fill, 1,
       "Path Fill attribute and Path.Fill element are mutually exclusive"},
      {XPSPath_RenderTransformAddChild, &XPSDesc_Path, &XPSDesc_Path_RenderTransform, 2,
       "Path RenderTransform attribute and Path.RenderTransform element are mutually exclusive"},
      {XPSPath_ClipAddChild, &XPSDesc_Path, &XPSDesc_Path_Clip, 3,
       "Path Clip attribute and Path.Clip element are mutually exclusive"},
      {XPSPath_OpacityMaskAddChild, &XPSDesc_Path, &XPSDesc_Path_OpacityMask, 5,
       "Path OpacityMask attribute and Path.OpacityMask element are mutually exclusive"},
      {XPSPath_StrokeAddChild, &XPSDesc_Path, &XPSDesc_Path_Stroke, 6,
       "Path Stroke attribute and Path.Stroke element are mutually exclusive"},
      {XPSCanvas_RenderTransformAddChild, &XPSDesc_Canvas, &XPSDesc_Canvas_RenderTransform, 0,
       "Canvas RenderTransform attribute and Canvas.RenderTransform element are mutually exclusive"},
      {XPSCanvas_ClipAddChild, &XPSDesc_Canvas, &XPSDesc_Canvas_Clip, 1,
       "Canvas Clip attribute and Canvas.Clip element are mutually exclusive"},
      {XPSCanvas_OpacityMaskAddChild, &XPSDesc_Canvas, &XPSDesc_Canvas_OpacityMask, 3,
       "Canvas OpacityMask attribute and Canvas.OpacityMask element are mutually exclusive"},
  };
  for (const Case& c : cases) {
    XPSMarkupEnv env;
    Stack s;
    s.parser.job = &env.job;
    ParseStackEntry* owner = s.Push(&s.parser.root, c.owner);
    s.Push(owner, c.property);
    gDestroyed = 0;
    CoreRefObject* first = NewCounted();
    EXPECT_EQ(c.handler(&s.parser, nullptr, first), 0) << c.text;
    EXPECT_EQ(owner->record.present, 1u << c.bit) << c.text;
    // Finds the slot through the descriptor table instead of a named field, so a handler whose bit
    // and offset disagree fails here. For Path.Stroke, entry 6 gives the offset and the present
    // word must be 1u << 6.
    const XPSAttributeDescriptor& a = c.owner->attributes->attributes[c.bit];
    CoreRefObject* held = nullptr;
    memcpy(&held, reinterpret_cast<char*>(&owner->record) + a.offset, sizeof held);
    EXPECT_EQ(held, first) << c.text;
    EXPECT_EQ(c.handler(&s.parser, nullptr, NewCounted()), XPS_E_ATTRIBUTE) << c.text;
    EXPECT_EQ(gDestroyed, 1) << c.text;
    EXPECT_EQ(env.messages, std::vector<std::string>{Msg(XPS_E_ATTRIBUTE, c.text)});
    // Under the other element it is refused with 20.
    ParseStackEntry* wrong = s.Push(&s.parser.root, c.owner == &XPSDesc_Path ? &XPSDesc_Canvas : &XPSDesc_Path);
    // The stack now ends in the same property element below the other owner, so the handler's
    // lookup finds an element of the wrong kind.
    s.Push(wrong, c.property);
    EXPECT_EQ(c.handler(&s.parser, nullptr, NewCounted()), XPS_E_DATA_TYPE) << c.text;
    EXPECT_EQ(gDestroyed, 2) << c.text;
    XPSRelease(first);
  }
}

}  // namespace
