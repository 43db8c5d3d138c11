// The compositing tables of the transparency renderers and their names.
#include "core/xrender/dlxcomposite.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/xrender/dlxcomposite_tpl.h"
#include "core/xrender/dlxrender.h"

namespace {

// ---------------------------------------------------------------------------
// Names: the member, the row's kind, the colour source and alpha form, and
// Blend in the blending half of rows 0-2.

struct RoutineName {
  // The longest name, DLXRender3c16CompositeKnockoutNoBackdropPixelsAlphasShapes, takes 58
  // characters and a terminator. The names are built at compile time, so an overrun would stop the
  // build.
  char text[64];
};

constexpr const char* kRowKind[DLX_COMPOSITE_ROWS] = {"", "Knockout", "NoBackdrop", "KnockoutNoBackdrop"};
// The order is the encoding Composite decodes: position / 5 is the colour source, position % 5 the
// alpha form.
constexpr const char* kEntryKind[DLX_COMPOSITE_BLEND] = {
    "Const",  "ConstShape",  "ConstAlphas",  "ConstAlphasShape",  "ConstAlphasShapes",
    "Pixels", "PixelsShape", "PixelsAlphas", "PixelsAlphasShape", "PixelsAlphasShapes"};

// Leaves at on the terminator, so the next call overwrites it and the pieces join up.
constexpr void Append(RoutineName& name, size_t& at, const char* text) {
  for (; *text; ++text) name.text[at++] = *text;
  name.text[at] = 0;
}

constexpr RoutineName MakeName(const char* member, int index) {
  int row = index / DLX_COMPOSITE_ROW_ENTRIES, entry = index % DLX_COMPOSITE_ROW_ENTRIES;
  RoutineName name{};
  size_t at = 0;
  Append(name, at, member);
  Append(name, at, "Composite");
  Append(name, at, kRowKind[row]);
  Append(name, at, kEntryKind[entry % DLX_COMPOSITE_BLEND]);
  // Row 3 gets no suffix because its second half repeats the first, so both entries of a pair
  // share one name.
  if (entry >= DLX_COMPOSITE_BLEND && row != 3) Append(name, at, "Blend");
  return name;
}

template <size_t... I>
constexpr std::array<RoutineName, DLX_COMPOSITE_ENTRIES> MakeNames(const char* member, std::index_sequence<I...>) {
  return {MakeName(member, (int)I)...};
}

constexpr auto kNames1c8 = MakeNames("DLXRender1c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
constexpr auto kNames3c8 = MakeNames("DLXRender3c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
constexpr auto kNames4c8 = MakeNames("DLXRender4c8", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
constexpr auto kNames3c16 = MakeNames("DLXRender3c16", std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());

static_assert(std::string_view(kNames3c8[37].text) == "DLXRender3c8CompositeKnockoutPixelsAlphasBlend");
static_assert(std::string_view(kNames3c8[64].text) == "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes");
// 74 is row 3, entry 14, and 14 % 10 = 4, hence the same text as entry 64.
static_assert(std::string_view(kNames3c8[74].text) == "DLXRender3c8CompositeKnockoutNoBackdropConstAlphasShapes");

// ---------------------------------------------------------------------------
// The routines: one instance of the template per member and table position.

using dlxcomposite::PixelTraits;
using dlxcomposite::Routine;
using dlxcomposite::Span;

template <class P, int Row, bool Pixels, int Form>
Span<P> TakeSpan(DLXRender* r) {
  using T = typename P::T;
  Span<P> s;
  // Offsets count pixels, so colour planes are scaled by the component count while alpha and shape
  // planes are not. The cast to T comes first, which makes the step whole components for 16-bit
  // members too.
  s.color = reinterpret_cast<T*>(DLXRenderColor(r)) + (size_t)r->spanOffset * P::N;
  s.alpha = DLXRenderAlpha(r) + r->spanOffset;
  uint8_t* shape = DLXRenderShape(r);
  // A renderer may have no shape plane; the null is passed on rather than offset.
  s.shape = shape ? shape + r->spanOffset : nullptr;
  // Only row 1 hands over the backdrop's colour; its alpha goes to rows 0 and 1, the two with a
  // backdrop.
  s.backdropColor = Row == 1 ? reinterpret_cast<const T*>(r->backdropColor) + (size_t)r->backdropOffset * P::N : nullptr;
  s.backdropAlpha = Row <= 1 ? r->backdropAlpha + r->backdropOffset : nullptr;
  s.length = r->spanLength;
  s.source = reinterpret_cast<const T*>(r->colorPointer);
  s.opacity = r->alphaSpan.opacityPointer;
  s.shapes = r->alphaSpan.shapePointer;
  s.blend = r->blendFn;
  s.renderer = r;
  return s;
}

// Entry e of row `Row`: colour source and alpha form from e, blending in the
// second half of rows 0-2.
template <class P, int Row, int Entry>
void Composite(DLXRender* r) {
  // Entry 17 decodes to kind 7: per-pixel colour, form 2, and blending in rows 0-2.
  constexpr int kind = Entry % DLX_COMPOSITE_BLEND;
  constexpr bool pixels = kind >= DLX_COMPOSITE_SOURCE_ROW;
  constexpr int form = kind % DLX_COMPOSITE_SOURCE_ROW;
  constexpr bool blend = Entry >= DLX_COMPOSITE_BLEND && Row != 3;
  static_assert(Row != 3 || Entry < DLX_COMPOSITE_BLEND, "row 3 never blends");
  Span<P> s = TakeSpan<P, Row, pixels, form>(r);
  // On false the source pointers stay where they were.
  if (!Routine<P, Row, pixels, form, blend>::Run(s)) return;
  // A negative length must become 0 here, as converting it to size_t would throw the pointers far
  // out of range.
  size_t n = s.length > 0 ? (size_t)s.length : 0;
  // colorPointer advances in bytes, hence the sizeof: 10 pixels of three 16-bit components move it
  // by 60. A constant colour is not advanced, so the next span reads it again.
  if constexpr (pixels) r->colorPointer += n * P::N * sizeof(typename P::T);
  // Forms 2 to 4 read one opacity per pixel, and form 4 alone also reads one shape value per
  // pixel.
  if constexpr (form >= 2) r->alphaSpan.opacityPointer += n;
  if constexpr (form == 4) r->alphaSpan.shapePointer += n;
}

template <class P, size_t... I>
constexpr DLXCompositeTable MakeTable(std::index_sequence<I...>) {
  // Row 3's blending half holds the routines of its first half.
  return {{&Composite<P, (int)(I / DLX_COMPOSITE_ROW_ENTRIES),
                      (I / DLX_COMPOSITE_ROW_ENTRIES == 3 ? (int)(I % DLX_COMPOSITE_BLEND)
                                                          : (int)(I % DLX_COMPOSITE_ROW_ENTRIES))>...}};
}

template <int N, class T = uint8_t>
constexpr DLXCompositeTable MemberTable() {
  return MakeTable<PixelTraits<N, T>>(std::make_index_sequence<DLX_COMPOSITE_ENTRIES>());
}

struct Member {
  const DLXCompositeTable* table;
  const std::array<RoutineName, DLX_COMPOSITE_ENTRIES>* names;
};

const DLXCompositeTable kTable1c8 = MemberTable<1>();
const DLXCompositeTable kTable3c8 = MemberTable<3>();
const DLXCompositeTable kTable4c8 = MemberTable<4>();
const DLXCompositeTable kTable3c16 = MemberTable<3, uint16_t>();

// Pairs each table with its own names; a new member needs a line here, or both lookups below
// return null for it.
const Member kMembers[] = {
    {&kTable1c8, &kNames1c8}, {&kTable3c8, &kNames3c8}, {&kTable4c8, &kNames4c8}, {&kTable3c16, &kNames3c16}};

}  // namespace

const DLXCompositeTable& DLXRender1c8CompositeTable() { return kTable1c8; }
const DLXCompositeTable& DLXRender3c8CompositeTable() { return kTable3c8; }
const DLXCompositeTable& DLXRender4c8CompositeTable() { return kTable4c8; }
const DLXCompositeTable& DLXRender3c16CompositeTable() { return kTable3c16; }

// The table is recognised by address, so a copy with equal contents gives null.
const char* DLXCompositeEntryName(const DLXCompositeTable* table, int entry) {
  if (entry < 0 || entry >= DLX_COMPOSITE_ENTRIES) return nullptr;
  for (const Member& m : kMembers)
    if (m.table == table) return (*m.names)[entry].text;
  return nullptr;
}

const char* DLXCompositeName(DLXCompositeFn routine) {
  if (!routine) return nullptr;
  // Row 3 holds each routine twice; the search stops at the first position, and the second carries
  // the same name.
  for (const Member& m : kMembers)
    for (int e = 0; e < DLX_COMPOSITE_ENTRIES; ++e)
      if (m.table->entries[e] == routine) return (*m.names)[e].text;
  return nullptr;
}
